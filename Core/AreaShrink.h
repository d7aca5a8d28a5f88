#pragma once

// The shrinking half of Buffer2D::resizeTo: each destination element is the mean of the
// bilinear samples at the source elements of its window, every sample stored as the element
// type keeps it (ResampleChannels put, then get) before it is added.
//
// The walk gives every float the same operations in the same order as sampling each window
// element by element, but shares the work: a source row segment is converted to channels once,
// its horizontal interpolations once per destination column, and each interpolated row serves
// as the bottom of one sample row and the top of the next. A channel type may add two hooks
// that do all channels at once with the same results: channels(e, out) for get of every
// channel, addStored(sums, values) for put-then-get of every channel added to its sum.

#include "Core/ElementTraits.h"
#include "Core/Parallel.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

namespace Detail {

template <class Ch, class = void> struct HasChannels : std::false_type {
};
template <class Ch> struct HasChannels<Ch, std::void_t<decltype(&Ch::channels)>> : std::true_type {
};
template <class Ch, class = void> struct HasAddStored : std::false_type {
};
template <class Ch> struct HasAddStored<Ch, std::void_t<decltype(&Ch::addStored)>> : std::true_type {
};

// Every channel of s, converted to D, as float.
template <class S, class D> inline void channelsOf(const S& s, float* out)
{
    using Ch = ResampleChannels<D>;
    auto get = [out](const D& e) {
        if constexpr (HasChannels<Ch>::value) {
            Ch::channels(e, out);
        } else {
            for (int k = 0; k < Ch::count; ++k)
                out[k] = Ch::get(e, k);
        }
    };
    if constexpr (std::is_same_v<S, D>) {
        get(s);
    } else {
        D d;
        ElementConversion<S, D>::convert(s, d);
        get(d);
    }
}

// Adds each value to its sum as an element of D stores it.
template <class D> inline void addStored(float* sums, const float* values)
{
    using Ch = ResampleChannels<D>;
    if constexpr (HasAddStored<Ch>::value) {
        Ch::addStored(sums, values);
    } else {
        for (int k = 0; k < Ch::count; ++k) {
            D v {};
            Ch::put(v, k, values[k]);
            sums[k] += Ch::get(v, k);
        }
    }
}

// The sources [first, end) of destination column or row d and the sample's fraction.
struct ShrinkWindow {
    int first, end;
    float fraction;
};

inline ShrinkWindow shrinkWindow(int d, float inv, int size)
{
    const float u = float(d) * inv;
    const int first = (int)u;
    const int end = std::min(std::max(first + 1, (int)((inv + u) + 0.5f)), std::max(size, first + 1));
    return { first, end, u - float(first) };
}

// Area means of a W x H source (read(x, y) gives an S) into dw x dh elements of D
// (write(x, y, d)) for the inverse factor inv above 1, destination rows on all cores.
template <class S, class D, class Read, class Write>
void shrinkAreaMeans(int W, int H, int dw, int dh, float inv, Read read, Write write)
{
    using Ch = ResampleChannels<D>;
    constexpr int n = Ch::count;
    std::vector<ShrinkWindow> columns(size_t(dw > 0 ? dw : 0));
    for (int x = 0; x < dw; ++x)
        columns[size_t(x)] = shrinkWindow(x, inv, W);
    // Destination columns in blocks whose windows span about 256 source columns, so that a
    // block's interpolated rows stay in the cache.
    std::vector<int> blocks;
    for (int x = 0; x < dw;) {
        blocks.push_back(x);
        const int limit = columns[size_t(x)].first + 256;
        do
            ++x;
        while (x < dw && columns[size_t(x)].end <= limit);
    }
    blocks.push_back(dw);
    parallel_for_(
        0, dh, 1,
        [&](int y) {
            const ShrinkWindow rows = shrinkWindow(y, inv, H);
            const float fy = rows.fraction, gy = 1.0f - fy;
            std::vector<float> source, line, sums;
            for (size_t b = 0; b + 1 < blocks.size(); ++b) {
                const int bx0 = blocks[b], bx1 = blocks[b + 1];
                const int sa = columns[size_t(bx0)].first;
                int sb = sa;
                size_t samples = 0;
                for (int x = bx0; x < bx1; ++x) {
                    const ShrinkWindow& c = columns[size_t(x)];
                    sb = std::max(sb, std::min(c.end, W - 1));
                    samples += size_t(c.end - c.first);
                }
                source.resize(size_t(sb - sa + 1) * n);
                line.resize(samples * n);
                sums.assign(size_t(bx1 - bx0) * n, 0.0f);
                // Converts source row r and asks for the next row's elements meanwhile.
                auto convert = [&](int r) {
                    const int next = std::min(r + 1, H - 1);
                    for (int sx = sa; sx <= sb; ++sx) {
                        __builtin_prefetch(&read(sx, next));
                        channelsOf<S, D>(read(sx, r), &source[size_t(sx - sa) * n]);
                    }
                };
                // line holds the horizontal interpolations of the top row at every sample of
                // the block; each sample row's bottom takes its place as the next row's top.
                convert(rows.first);
                float* t = line.data();
                for (int x = bx0; x < bx1; ++x) {
                    const ShrinkWindow& c = columns[size_t(x)];
                    const float fx = c.fraction, gx = 1.0f - fx;
                    for (int sx = c.first; sx < c.end; ++sx, t += n) {
                        const float* a = &source[size_t(sx - sa) * n];
                        const float* e = &source[size_t(std::min(sx + 1, W - 1) - sa) * n];
                        for (int k = 0; k < n; ++k)
                            t[k] = e[k] * fx + a[k] * gx;
                    }
                }
                for (int sy = rows.first; sy < rows.end; ++sy) {
                    convert(std::min(sy + 1, H - 1));
                    t = line.data();
                    for (int x = bx0; x < bx1; ++x) {
                        const ShrinkWindow& c = columns[size_t(x)];
                        const float fx = c.fraction, gx = 1.0f - fx;
                        float sum[n];
                        std::copy_n(&sums[size_t(x - bx0) * n], n, sum);
                        for (int sx = c.first; sx < c.end; ++sx, t += n) {
                            const float* a = &source[size_t(sx - sa) * n];
                            const float* e = &source[size_t(std::min(sx + 1, W - 1) - sa) * n];
                            float v[n];
                            for (int k = 0; k < n; ++k) {
                                const float bottom = e[k] * fx + a[k] * gx;
                                v[k] = bottom * fy + t[k] * gy;
                                t[k] = bottom;
                            }
                            addStored<D>(sum, v);
                        }
                        std::copy_n(sum, n, &sums[size_t(x - bx0) * n]);
                    }
                }
                for (int x = bx0; x < bx1; ++x) {
                    const ShrinkWindow& c = columns[size_t(x)];
                    const float* s = &sums[size_t(x - bx0) * n];
                    const float count = float((c.end - c.first) * (rows.end - rows.first));
                    D out {};
                    if (Ch::reciprocalMean) {
                        const float r = 1.0f / count;
                        for (int k = 0; k < n; ++k)
                            Ch::put(out, k, s[k] * r);
                    } else {
                        for (int k = 0; k < n; ++k)
                            Ch::put(out, k, s[k] / count);
                    }
                    write(x, y, out);
                }
            }
        },
        hardwareThreads());
}

} // namespace Detail
