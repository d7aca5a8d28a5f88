#pragma once

// Synthetic pixel buffers for the local-contrast tests: the state in which the
// pixel set-up hands a buffer to the stage, built here independently.

#include "Core/Buffer2D.h"
#include "HDR-Engine/PointHDR.h"

#include <cstring>
#include <functional>
#include <vector>

namespace ContrastTest {

using LumFn = std::function<int(int x, int y)>;

inline PointHDR& px(Buffer2D<PointHDR>& b, int x, int y)
{
    return elementOf(b, x, y);
}

inline const PointHDR& px(const Buffer2D<PointHDR>& b, int x, int y)
{
    return b.tiles_.get()[(y >> 5) * b.tilesX_ + (x >> 5)].data[((y & 31) << 5) | (x & 31)];
}

inline unsigned short chromaR(int x, int y)
{
    return (unsigned short)(30000 + 7 * x + 3 * y);
}

inline unsigned short chromaB(int x, int y)
{
    return (unsigned short)(35000 - 5 * x + 2 * y);
}

inline void setUpPixel(PointHDR& p, int l, unsigned short cr, unsigned short cb)
{
    p.setWord(8, (unsigned short)l);
    p.setWord(3, (unsigned short)l);
    p.setWord(7, (unsigned short)l);
    p.setWord(5, cr);
    p.setWord(6, cb);
}

// Luminance in words 3, 7 and 8, a chroma pattern in words 5 and 6, everything else 0.
inline Buffer2D<PointHDR> setUpBuffer(int w, int h, const LumFn& lum)
{
    Buffer2D<PointHDR> b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            setUpPixel(px(b, x, y), lum(x, y), chromaR(x, y), chromaB(x, y));
    return b;
}

// The controller's panorama margins for an image of w x h.
inline void panoramaMargins(int w, int h, int& mx, int& my)
{
    mx = my = 0;
    if (w >= 33 && h >= 33) {
        mx = int(((unsigned(w) / 40u) + 31u) & ~31u);
        my = int(((unsigned(h) / 40u) + 31u) & ~31u);
    }
}

// A panorama image of w x h with its margins: the left margin repeats the last columns,
// the rows above and below repeat the edge rows shifted by half the width.
inline Buffer2D<PointHDR> setUpPanorama(int w, int h, const LumFn& lum, int mx, int my)
{
    const int W = w + mx, H = h + 2 * my;
    Buffer2D<PointHDR> b(W, H);
    auto from = [&](PointHDR& p, int x, int y) { setUpPixel(p, lum(x, y), chromaR(x, y), chromaB(x, y)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            from(px(b, x + mx, y + my), x, y);
    for (int a = 0; a < my; ++a)
        for (int i = 0; i < w; ++i) {
            const int s = (i + w - w / 2) % w;
            from(px(b, i + mx, a), s, my - 1 - a);
            from(px(b, i + mx, h + my + a), s, h - 1 - a);
        }
    for (int a = 0; a < mx; ++a)
        for (int r = 0; r < H; ++r)
            px(b, a, r) = px(b, W - mx + a, r);
    return b;
}

// The image pixels, row by row.
inline std::vector<PointHDR> pixels(const Buffer2D<PointHDR>& b)
{
    std::vector<PointHDR> v;
    v.reserve(size_t(b.width_) * size_t(b.height_));
    for (int y = 0; y < b.height_; ++y)
        for (int x = 0; x < b.width_; ++x)
            v.push_back(px(b, x, y));
    return v;
}

inline bool sameBytes(const std::vector<PointHDR>& a, const std::vector<PointHDR>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PointHDR)) == 0;
}

// Deterministic texture: a smooth ramp plus a hashed grain, in 0 .. 65535.
inline int texture(int x, int y, int seed = 1)
{
    unsigned v = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(seed) * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    const int grain = int(v % 4001u) - 2000;
    const int ramp = 8000 + (x * 331 + y * 197) % 40000;
    const int l = ramp + grain;
    return l < 0 ? 0 : (l > 65535 ? 65535 : l);
}

} // namespace ContrastTest
