/*
 * Merges a series of differently exposed pictures pair by pair, so that each darker picture keeps
 * its own pixels around highlights and takes the tone-matched content of the brighter one
 * elsewhere. For each pair, a blurred highlight map is built from the brighter picture, then
 * histograms of a combined key and of the darker luminance give a target luminance per key, and
 * finally each brighter pixel is brought to its target and blended into the darker picture. These
 * three stages share the map, keys and targets held by the merger, so their order is fixed. Work
 * runs in parallel over 32 by 32 tiles, and a cancel check sits between stages.
 */
#include "HDR-Engine/GhostMerge.h"

#include "Core/CpuFeatures.h"
#include "Core/Parallel.h"
#include "Core/Progress.h"
#include "Core/TileAccess.h"
#include "HDR-Engine/GhostMergeAvx2.h"
#include "HDR-Engine/SSEfloat.h"
#include "HDR-Engine/SeriesPixels.h"
#include "HDR-Engine/TentWindow.h"
#include "Imaging/Image.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Largest change of the darker luminance that still counts as the same content.
constexpr int outlierDistance = 13107;
// The curve search converges in well under a hundred steps on finite input.
constexpr int maxCurveSteps = 1000;

inline float sqrtPositive(float a)
{
    return a > 0.0f ? std::sqrt(a) : 0.0f;
}

// Map values stay positive normal floats (a NaN becomes the largest): min() passes
// FLT_MAX on for a NaN.
inline SSEfloat limitMap(const SSEfloat& v)
{
    return max(min(v, SSEfloat(FLT_MAX)), SSEfloat(FLT_MIN));
}

// Tent filter of radius r along up to four parallel lines of n positions, as the lanes of
// an SSEfloat. read(q, lane) gives position q after the edge rule, write(p, lane, v)
// stores a result. Each result is stored before the next position is read, so an
// in-place line whose edge rule comes back to stored places reads their blurred values.
template <class Read, class Write> void tentLines(int n, int r, int lanes, SSEfloat* ring, Read read, Write write)
{
    auto sample = [&](int q) {
        // Lanes without a line stay zero, so the last group of a picture whose size is not a
        // multiple of four can run through the same filter; store skips those lanes.
        alignas(16) float v[4] = {};
        for (int l = 0; l < lanes; ++l)
            v[l] = read(q, l);
        return SSEfloat::load(v);
    };
    auto store = [&](int p, const SSEfloat& v) {
        alignas(16) float o[4];
        limitMap(v).store(o);
        for (int l = 0; l < lanes; ++l)
            write(p, l, o[l]);
    };
    tentLine(n, r, ring, sample, store);
}

using Tent::mirror;

// Edge rule of a closed horizontal circle: with n = 100, position -1 reads 99 and 100 reads 0. A
// window longer than the line is clamped after one turn, so with n = 10 position -12 gives 0 and
// 25 gives 9, never an index outside the line.
inline int wrap(int q, int n)
{
    if (q < 0)
        return std::max(q + n, 0);
    if (q > n - 1)
        return std::min(q - n, n - 1);
    return q;
}

// The same tent filter on 32 parallel lines at once, in place, as eight groups of four
// lanes. line(p) points at the 32 values of position p (0 <= p < n); outside(q, g) gives
// the four values of group g at a position beyond either end.
template <class Line, class Outside> void tentBlock(int n, int r, SSEfloat* ring, Line line, Outside outside)
{
    // Positions inside the line skip the edge rule and load directly from the line; only the ends
    // pay for outside(). Group g covers lanes 4g to 4g + 3.
    auto sample = [&](int q, int g) {
        if (q >= 0 && q < n)
            return SSEfloat::loadUnaligned(line(q) + 4 * g);
        return outside(q, g);
    };
    auto store = [&](int p, int g, const SSEfloat& v) { _mm_storeu_ps(line(p) + 4 * g, limitMap(v).v); };
    tentWindow<8>(n, r, ring, sample, store);
}

// Rows 0 .. topRows - 1 and bottomStart .. h - 1 of a w-wide picture (get(x, y)), one
// after the other: what the 360 form reads beyond the top and the bottom.
template <class Get> std::vector<float> edgeRows(int w, int h, int topRows, int bottomStart, unsigned workers, Get get)
{
    // For a low picture the two ranges overlap, and a row in both is stored only in the top part.
    // With h = 20, topRows = 13 and bottomStart = 6, rows 6 to 12 stay zero in the bottom part, so
    // a reader must test y < topRows first.
    std::vector<float> edges(size_t(topRows + (h - bottomStart)) * size_t(w));
    parallel_for_(
        0, h, 1,
        [&](int y) {
            float* row = nullptr;
            if (y < topRows)
                row = edges.data() + size_t(y) * size_t(w);
            else if (y >= bottomStart)
                row = edges.data() + size_t(topRows + y - bottomStart) * size_t(w);
            else
                return;
            for (int x = 0; x < w; ++x)
                row[x] = get(x, y);
        },
        workers);
    return edges;
}

// In place on a float map: rows through a transposed copy of each tile row, columns
// one tile column (32 lanes) at a time.
void tentBlurInPlace(Buffer2D<float>& map, int r, bool wrapAround)
{
    const int w = map.width(), h = map.height();
    const int tilesX = map.tilesX_, tilesY = map.tilesY_;
    const unsigned workers = hardwareThreads();
    // Every window position holds eight groups of four lanes. Each worker gets its own ring and
    // line buffer, found through workerIndex(), so the tasks share no scratch memory. The size
    // depends on r alone, which lets the column pass reuse the rings.
    const size_t ringSize = size_t(2 * r + 1) * 8;
    std::vector<SSEfloat> rings(ringSize * workers);
    std::vector<float> lines(size_t(w) * 32 * workers);

    parallel_for_(
        0, tilesY, 1,
        [&](int ty) {
            SSEfloat* ring = rings.data() + ringSize * size_t(workerIndex());
            float* t = lines.data() + size_t(w) * 32 * size_t(workerIndex());
            for (int tx = 0; tx < tilesX; ++tx) {
                const float* tile = map.tile(tx * 32, ty * 32).data;
                const int columns = std::min(32, w - tx * 32);
                // Transposing puts the 32 rows of a tile row side by side: the value at column x,
                // row l goes to t[x * 32 + l], so one position of the filter is 32 adjacent
                // floats. Rows below the picture in the last tile row are filtered too, but lanes
                // never mix, so they cannot reach picture values.
                for (int l = 0; l < 32; ++l)
                    for (int c = 0; c < columns; ++c)
                        t[size_t(tx * 32 + c) * 32 + size_t(l)] = tile[l * 32 + c];
            }
            auto line = [t](int p) { return t + size_t(p) * 32; };
            auto outside = [&](int q, int g) {
                // The edge value comes from the same buffer that is being overwritten, so a
                // position that was already stored is read back blurred.
                return SSEfloat::loadUnaligned(line(wrapAround ? wrap(q, w) : mirror(q, w)) + 4 * g);
            };
            tentBlock(w, r, ring, line, outside);
            for (int tx = 0; tx < tilesX; ++tx) {
                float* tile = map.tile(tx * 32, ty * 32).data;
                const int columns = std::min(32, w - tx * 32);
                for (int l = 0; l < 32; ++l)
                    for (int c = 0; c < columns; ++c)
                        tile[l * 32 + c] = t[size_t(tx * 32 + c) * 32 + size_t(l)];
            }
        },
        workers);

    // The 360 form continues a column beyond the top and bottom in the mirrored
    // column, read from the horizontal result so that the outcome does not depend on
    // which columns are already blurred.
    const int topRows = wrapAround ? std::min(r + 1, h) : 0;
    const int bottomStart = wrapAround ? std::max(0, h - r - 2) : h;
    const std::vector<float> edges = wrapAround
        ? edgeRows(w, h, topRows, bottomStart, workers, [&](int x, int y) { return elementOf(map, x, y); })
        : std::vector<float>();

    parallel_for_(
        0, tilesX, 1,
        [&](int tx) {
            SSEfloat* ring = rings.data() + ringSize * size_t(workerIndex());
            auto line = [&](int p) { return map.tile(tx * 32, p).data + (p & 31) * 32; };
            auto outside = [&](int q, int g) {
                const int y = mirror(q, h);
                if (!wrapAround)
                    return SSEfloat::loadUnaligned(line(y) + 4 * g);
                const float* row
                    = edges.data() + (y < topRows ? size_t(y) : size_t(topRows + y - bottomStart)) * size_t(w);
                // Column x continues in column w - 1 - x. In the last tile column some lanes lie
                // right of the picture, and the clamp keeps their index valid: with w = 100, lane
                // x = 96 reads column 3 and lane x = 101 would read -2, so it reads 0.
                auto at = [&](int l) { return row[std::max(w - 1 - (tx * 32 + 4 * g + l), 0)]; };
                return SSEfloat(at(0), at(1), at(2), at(3));
            };
            tentBlock(h, r, ring, line, outside);
        },
        workers);
}

// Runs the tent filter over the rows and then over the columns of that result. Both buffers must
// have the same size, the radius must not be negative, and an empty picture is left alone.
template <class T> void tentBlur(Buffer2D<T> const& in, Buffer2D<T>& out, int radius, bool wrapAround)
{
    CORE_CHECK(in.width() == out.width() && in.height() == out.height(), "blur", "HDR-Engine/GhostMerge");
    CORE_CHECK(radius >= 0, "blur", "HDR-Engine/GhostMerge");
    const int w = in.width(), h = in.height();
    if (w <= 0 || h <= 0)
        return;
    // Only a float map blurred onto itself takes the block version, which works on the map's own
    // tiles. All other cases go through the element-wise passes below.
    if constexpr (std::is_same<T, float>::value) {
        if (in.data_ == out.data_) {
            tentBlurInPlace(out, radius, wrapAround);
            return;
        }
    }
    const int r = radius;
    const size_t ringSize = size_t(2 * r + 1);
    const unsigned workers = hardwareThreads();
    std::vector<SSEfloat> rings(ringSize * workers);

    parallel_for_(
        0, h, 4,
        [&](int y0) {
            SSEfloat* ring = rings.data() + ringSize * size_t(workerIndex());
            const int lanes = std::min(4, h - y0);
            // With separate buffers the row pass reads the untouched input even where the edge
            // rule leads back to finished positions, unlike the in-place version.
            auto read
                = [&](int q, int l) { return float(elementOf(in, wrapAround ? wrap(q, w) : mirror(q, w), y0 + l)); };
            auto write = [&](int p, int l, float v) { elementOf(out, p, y0 + l) = T(v); };
            tentLines(w, r, lanes, ring, read, write);
        },
        workers);

    // The 360 form continues a column beyond the top and bottom in the mirrored
    // column, read from the horizontal result so that the outcome does not depend on
    // which columns are already blurred.
    const int topRows = wrapAround ? std::min(r + 1, h) : 0;
    const int bottomStart = wrapAround ? std::max(0, h - r - 2) : h;
    const std::vector<float> edges = wrapAround
        ? edgeRows(w, h, topRows, bottomStart, workers, [&](int x, int y) { return float(elementOf(out, x, y)); })
        : std::vector<float>();
    // The top part has to be tested first, because edgeRows stores a row that belongs to both
    // parts only there.
    auto edgeValue = [&](int x, int y) {
        const size_t row = y < topRows ? size_t(y) : size_t(topRows + y - bottomStart);
        return edges[row * size_t(w) + size_t(x)];
    };

    // A task takes 32 columns, the width of a tile, so two tasks never write into the same tile.
    // Inside it the columns are filtered four at a time, in place on the result of the row pass.
    parallel_for_(
        0, w, 32,
        [&](int xg) {
            SSEfloat* ring = rings.data() + ringSize * size_t(workerIndex());
            const int xEnd = std::min(w, xg + 32);
            for (int x0 = xg; x0 < xEnd; x0 += 4) {
                const int lanes = std::min(4, xEnd - x0);
                auto read = [&](int q, int l) {
                    if (q >= 0 && q < h)
                        return float(elementOf(out, x0 + l, q));
                    if (!wrapAround)
                        return float(elementOf(out, x0 + l, mirror(q, h)));
                    return edgeValue(std::max(w - 1 - (x0 + l), 0), mirror(q, h));
                };
                auto write = [&](int p, int l, float v) { elementOf(out, x0 + l, p) = T(v); };
                tentLines(h, r, lanes, ring, read, write);
            }
        },
        workers);
}

// Per-type rules of the key and the darker luminance.
template <class T> struct MergeKeys {
    using S = PixelSamples<T>;

    static unsigned key(float darkerLuma, float brighterLuma)
    {
        if constexpr (S::isFloat) {
            const int64_t a = truncToInt(brighterLuma), b = truncToInt(darkerLuma * 2048.0f);
            return unsigned(uint64_t(a * 63487 + b) & 0xFFFFu);
        } else {
            // The brighter luminance supplies up to 63487 of the key and the darker one up to
            // 2048, together at most 65535, so the key fits 16 bits. With a sample maximum of
            // 65535 the product reaches 4160620545, which still fits 32 unsigned bits; a larger
            // factor could overflow.
            const uint32_t a = clampTruncate(brighterLuma, S::max);
            const uint32_t b = clampTruncate(darkerLuma * 2048.0f / S::max, 2048.0f);
            return ((a * 63487u) / uint32_t(S::max) + b) & 0xFFFFu;
        }
    }

    // Puts the darker luminance on a common 16-bit scale whatever the sample type, so that it can
    // index the value histogram and be compared with the targets. With a maximum of 255, a
    // luminance of 128 becomes 32896.
    static unsigned short luma16(float darkerLuma)
    {
        if constexpr (S::isFloat)
            return (unsigned short)(unsigned(truncToInt(darkerLuma * 65535.0f)) & 0xFFFFu);
        else
            return (unsigned short)clampTruncate(darkerLuma * 65535.0f / S::max, 65535.0f);
    }
};

// The weights add up to 1, so a grey pixel has its own value as luminance. luma4 adds the terms in
// the same order, which keeps the scalar and four-lane results equal; change both together.
inline float luma3(const float c[3])
{
    return (c[0] * 0.299f + c[1] * 0.587f) + c[2] * 0.114f;
}

// The spread of the channels relative to the largest one. Black gives 0 instead of a division by
// zero.
inline float saturation(const float c[3])
{
    const float hi = std::max(c[0], std::max(c[1], c[2]));
    const float lo = std::min(c[0], std::min(c[1], c[2]));
    return hi > 0.0f ? (hi - lo) / hi : 0.0f;
}

// The brighter pixel (0..1 channels) brought to luminance target with its saturation.
inline void convertPixel(const float c[3], float target, float t[3])
{
    const float e = saturation(c);
    const float f = luma3(c);
    float c1[3] = { c[0], c[1], c[2] };
    float f1 = f;
    if (f > target) {
        // Darkening curve (sqrt(c + g^2) - g)^2, g searched until the luminance fits.
        float g = 0.5f;
        // A larger g darkens more, so g grows by half while the result is too bright and is halved
        // when it is too dark. For grey 0.5 and target 0.1, g = 0.5 gives about 0.134, then g =
        // 0.75 gives about 0.079, and the next try is 0.375. A NaN would never meet the tolerance,
        // so it ends the search at once.
        for (int step = 0;; ++step) {
            const float g2 = g * g;
            for (int i = 0; i < 3; ++i) {
                const float s = sqrtPositive(c[i] + g2) - g;
                c1[i] = s * s;
            }
            f1 = luma3(c1);
            if (std::fabs(f1 - target) <= 0.004f || step >= maxCurveSteps || std::isnan(f1))
                break;
            g = f1 > target ? 1.5f * g : 0.5f * g;
        }
    }
    // Removes what the search tolerance left over, and also lifts pixels that were darker than the
    // target and skipped the curve. A black pixel has no colour to scale and stays black whatever
    // its target.
    const float s = f1 > 0.0f ? target / f1 : 0.0f;
    float c2[3];
    for (int i = 0; i < 3; ++i)
        c2[i] = c1[i] * s;
    const float e2 = saturation(c2);
    // b equals sqrt(e / e2), which goes only part of the way back to the original saturation: e =
    // 0.36 and e2 = 0.64 give 0.48 / 0.64 = 0.75. A grey result has e2 = 0, and b = 0 then leaves
    // the plain luminance m.
    const float b = e2 > 0.0f ? sqrtPositive(e * e2) / e2 : 0.0f;
    const float m = luma3(c2);
    for (int i = 0; i < 3; ++i) {
        // Stretching around m does not change the luminance, because the weights of luma3 add up
        // to 1; only the following limits can. Each comparison is written so that a NaN ends up as
        // 1.
        float v = (c2[i] - m) * b + m;
        v = v < 1.0f ? v : 1.0f;
        t[i] = v > 0.0f ? v : 0.0f;
    }
}

// The darker pixel keeps weight u = min(map, 1) of its own value; the rest is the
// converted brighter pixel t (0..1 channels).
template <class T> inline void blendPixel(T& p, float map, const float t[3])
{
    using S = PixelSamples<T>;
    // A map value of 1 or more keeps the darker pixel whole, while 0.25 takes a quarter of it and
    // three quarters of the converted one. Integer samples are brought to 0..1 for the mix and
    // scaled back, since t is already in that range.
    const float u = map < 1.0f ? map : 1.0f;
    if constexpr (S::isFloat) {
        p.r = p.r * u + t[0] * (1.0f - u);
        p.g = p.g * u + t[1] * (1.0f - u);
        p.b = p.b * u + t[2] * (1.0f - u);
    } else {
        p.r = S::store((float(p.r) / S::max * u + t[0] * (1.0f - u)) * S::max);
        p.g = S::store((float(p.g) / S::max * u + t[1] * (1.0f - u)) * S::max);
        p.b = S::store((float(p.b) / S::max * u + t[2] * (1.0f - u)) * S::max);
    }
}

#if defined(__SSE2__)
// convertPixel for four pixels at once, one per lane. A lane whose search has ended
// keeps its values while the others go on, so every lane gets the scalar result.
struct Lanes {
    __m128 v[3];
};

inline __m128 select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

inline __m128 luma4(const __m128 c[3])
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c[0], _mm_set1_ps(0.299f)), _mm_mul_ps(c[1], _mm_set1_ps(0.587f))),
        _mm_mul_ps(c[2], _mm_set1_ps(0.114f)));
}

// The square root of a negative lane is a NaN; the mask turns it into 0, as in sqrtPositive.
inline __m128 sqrtPositive4(__m128 a)
{
    return _mm_and_ps(_mm_cmpgt_ps(a, _mm_setzero_ps()), _mm_sqrt_ps(a));
}

inline __m128 saturation4(const __m128 c[3])
{
    const __m128 hi = _mm_max_ps(c[0], _mm_max_ps(c[1], c[2]));
    const __m128 lo = _mm_min_ps(c[0], _mm_min_ps(c[1], c[2]));
    return _mm_and_ps(_mm_cmpgt_ps(hi, _mm_setzero_ps()), _mm_div_ps(_mm_sub_ps(hi, lo), hi));
}

inline void convertPixels4(const __m128 c[3], __m128 target, __m128 t[3])
{
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 e = saturation4(c);
    const __m128 f = luma4(c);
    __m128 c1[3] = { c[0], c[1], c[2] };
    __m128 f1 = f;
    // Lanes at or below their target, or with a NaN luminance, start inactive and keep the pixel
    // itself, just as the scalar test f > target skips the curve.
    __m128 active = _mm_cmpgt_ps(f, target);
    __m128 g = _mm_set1_ps(0.5f);
    for (int step = 0; _mm_movemask_ps(active) != 0; ++step) {
        const __m128 g2 = _mm_mul_ps(g, g);
        __m128 c1n[3];
        for (int i = 0; i < 3; ++i) {
            const __m128 s = _mm_sub_ps(sqrtPositive4(_mm_add_ps(c[i], g2)), g);
            c1n[i] = _mm_mul_ps(s, s);
        }
        const __m128 fn = luma4(c1n);
        // The new values are taken over before active is updated. A lane that meets the tolerance
        // in this step therefore still receives its final curve result; the other way round it
        // would keep the one from the step before.
        for (int i = 0; i < 3; ++i)
            c1[i] = select(active, c1n[i], c1[i]);
        f1 = select(active, fn, f1);
        __m128 done = _mm_cmple_ps(_mm_and_ps(_mm_sub_ps(fn, target), absMask), _mm_set1_ps(0.004f));
        done = _mm_or_ps(done, _mm_cmpunord_ps(fn, fn));
        if (step >= maxCurveSteps)
            done = _mm_castsi128_ps(_mm_set1_epi32(-1));
        active = _mm_andnot_ps(done, active);
        const __m128 next
            = select(_mm_cmpgt_ps(fn, target), _mm_mul_ps(g, _mm_set1_ps(1.5f)), _mm_mul_ps(g, _mm_set1_ps(0.5f)));
        g = select(active, next, g);
    }
    // The division also runs for lanes where f1 is 0; the mask discards their infinity or NaN and
    // gives the scalar factor 0.
    const __m128 s = _mm_and_ps(_mm_cmpgt_ps(f1, zero), _mm_div_ps(target, f1));
    __m128 c2[3];
    for (int i = 0; i < 3; ++i)
        c2[i] = _mm_mul_ps(c1[i], s);
    const __m128 e2 = saturation4(c2);
    const __m128 b = _mm_and_ps(_mm_cmpgt_ps(e2, zero), _mm_div_ps(sqrtPositive4(_mm_mul_ps(e, e2)), e2));
    const __m128 m = luma4(c2);
    for (int i = 0; i < 3; ++i) {
        const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(c2[i], m), b), m);
        // The order of the operands matters: _mm_min_ps returns its second operand when one is a
        // NaN, so a NaN becomes 1 as in convertPixel.
        t[i] = _mm_max_ps(_mm_min_ps(v, one), zero);
    }
}
#endif

} // namespace

template <class T> void blur(Buffer2D<T> const& in, Buffer2D<T>& out, int radius)
{
    tentBlur(in, out, radius, false);
}

template <class T> void blur360(Buffer2D<T> const& in, Buffer2D<T>& out, int radius)
{
    tentBlur(in, out, radius, true);
}

// The templates are defined in this source file, so each sample type used elsewhere needs its own
// instantiation here, or the program does not link.
template void blur<float>(Buffer2D<float> const&, Buffer2D<float>&, int);
template void blur360<float>(Buffer2D<float> const&, Buffer2D<float>&, int);

// ---------------------------------------------------------------------------

Merger3::Merger3(
    int width, int height, bool panorama, std::function<bool()> const& isCurrent, float* progress, float progressStep)
    : imageWidth_(width)
    , imageHeight_(height)
    , panorama_(panorama)
    , highlightMap_(width, height)
    , darkLuma_(width, height)
    , keys_(width, height)
    , histograms_(2)
    , keyCounts_(RankHistograms::keys)
    , valueCounts_(RankHistograms::keys)
    , targets_(RankHistograms::keys)
    , progress_(progress)
    , progressStep_(progressStep)
    , isCurrent_(isCurrent)
{
}

void Merger3::step()
{
    addProgress(progress_, progressStep_);
}

// Calls body once per tile, in parallel, with the tile's index, its tile coordinates and the
// columns and rows that lie inside the picture. A picture 100 wide gives 32, 32, 32 and 4 columns.
// Bodies may run at the same time and must write only to their own tile or to data of their
// worker.
template <class Body> void Merger3::forTiles(Body const& body) const
{
    const int w = imageWidth_, h = imageHeight_;
    const int tilesX = highlightMap_.tilesX_, tiles = highlightMap_.tilesCount();
    if (w <= 0 || h <= 0)
        return;
    parallel_for_(
        0, tiles, 1,
        [&](int k) {
            const int tx = k % tilesX, ty = k / tilesX;
            body(k, tx, ty, std::min(32, w - tx * 32), std::min(32, h - ty * 32));
        },
        hardwareThreads());
}

// Leaves the result in darker. Only update writes to it, so a cancel noticed after the first or
// second stage leaves the picture as it was. Both pictures must have the same sample type, since
// the reference casts throw otherwise.
void Merger3::mergeDown(std::shared_ptr<Image> const& darker, std::shared_ptr<Image> const& brighter)
{
    withPixelType(darker->colorFormat(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        Buffer2D<T>& dark = dynamic_cast<Buffer2D<T>&>(*darker);
        const Buffer2D<T>& bright = dynamic_cast<const Buffer2D<T>&>(*brighter);
        createMap(bright);
        if (!isCurrent_())
            return;
        merge(dark, bright);
        if (!isCurrent_())
            return;
        update(dark, bright);
    });
}

template <class T> void Merger3::createMap(Buffer2D<T> const& brighter)
{
    using S = PixelSamples<T>;
    const int tilesX = highlightMap_.tilesX_;
    parallel_for_(
        0, highlightMap_.tilesCount(), 1,
        [&](int k) {
            const T* src = tileData(brighter, k % tilesX, k / tilesX);
            float* dst = highlightMap_.tile(k).data;
            for (int i = 0; i < 1024; ++i) {
                // The largest channel decides, so a single clipped colour marks the pixel. Up to
                // 0.7 the map is 0, at 0.8 it is 1 and at 0.9 it is 2. Above that the eighth power
                // takes over: 0.95 gives about 1526 and 1.0 gives 6561, so nearly clipped pixels
                // dominate their neighbourhood in the blur.
                const float m = S::largest(src[i]) / S::max;
                const float d = m - 0.7f;
                const float t = (d > 0.0f ? d : 0.0f) * 10.0f;
                float v = t;
                if (!(t <= 2.0f)) {
                    const float t2 = t * t, t4 = t2 * t2;
                    v = t4 * t4;
                }
                dst[i] = v;
            }
        },
        hardwareThreads());

    if (panorama_)
        blur360(highlightMap_, highlightMap_, 12);
    else
        blur(highlightMap_, highlightMap_, 12);
    parallel_for_(
        0, highlightMap_.tilesCount(), 1,
        [this](int k) {
            float* m = highlightMap_.tile(k).data;
            // Cutting the peaks to 2 before the second blur makes every strong highlight count the
            // same. As blendPixel treats everything from 1 up as full weight, a pixel with half
            // its window at 2 still keeps the darker picture entirely, and the fade begins further
            // out.
            for (int i = 0; i < 1024; ++i) {
                const float v = m[i] < 2.0f ? m[i] : 2.0f;
                m[i] = v > 0.0f ? v : 0.0f;
            }
        },
        hardwareThreads());
    if (panorama_)
        blur360(highlightMap_, highlightMap_, 32);
    else
        blur(highlightMap_, highlightMap_, 32);
    step();
}

// Ordering the pixels by key and the darker luminances by value, then giving every
// run of equal keys the mean of the values at its ranks, needs only the histograms
// of keys and values: the run of key k is every pixel with that key. Each pass's
// outlier replacement counts the values of the next pass as it goes.
template <class T> void Merger3::merge(Buffer2D<T> const& darker, Buffer2D<T> const& brighter)
{
    using S = PixelSamples<T>;
    enum { keySlot = 0, valueSlot = 1 };
    histograms_.clear(keySlot);
    histograms_.clear(valueSlot);
    forTiles([&](int k, int tx, int ty, int columns, int rows) {
        const T* dark = tileData(darker, tx, ty);
        const T* bright = tileData(brighter, tx, ty);
        unsigned short* luma = darkLuma_.tile(k).data;
        unsigned short* keys = keys_.tile(k).data;
        // The counts are incremented without any locking, so the rows must belong to the calling
        // worker alone and have to be fetched inside the tile body.
        uint32_t* keyRow = histograms_.row(keySlot);
        uint32_t* valueRow = histograms_.row(valueSlot);
        for (int r = 0; r < rows; ++r)
            for (int i = r * 32, e = i + columns; i < e; ++i) {
                const float l1 = S::luma(dark[i]);
                const unsigned key = MergeKeys<T>::key(l1, S::luma(bright[i]));
                const unsigned short d = MergeKeys<T>::luma16(l1);
                luma[i] = d;
                keys[i] = (unsigned short)key;
                ++keyRow[key];
                // Each pixel enters both histograms exactly once, so ranks in one match ranks in
                // the other. The first count uses the smaller of luminance and key, while luma
                // keeps the full luminance for the outlier test; later passes count luma itself.
                ++valueRow[std::min(unsigned(d), key)];
            }
    });
    // The keys do not change any more, so their total is formed once and serves all three passes.
    histograms_.total(keySlot, keyCounts_.data());
    if (!isCurrent_())
        return;
    step();

    for (int pass = 0; pass < 3; ++pass) {
        histograms_.total(valueSlot, valueCounts_.data());
        if (!isCurrent_())
            return;
        step();

        // If key 5 has two pixels and key 9 has one, and the sorted values are 10, 20 and 40, then
        // key 5 gets the mean 15 and key 9 gets 40.
        RankHistograms::rankMeans(keyCounts_.data(), valueCounts_.data(), targets_.data());

        // The last pass only computes targets, which update then reads; replacing values after it
        // would have no effect.
        if (pass < 2) {
            histograms_.clear(valueSlot);
            const unsigned short* target = targets_.data();
            forTiles([&](int k, int, int, int columns, int rows) {
                unsigned short* luma = darkLuma_.tile(k).data;
                const unsigned short* keys = keys_.tile(k).data;
                uint32_t* valueRow = histograms_.row(valueSlot);
                for (int r = 0; r < rows; ++r)
                    for (int i = r * 32, e = i + columns; i < e; ++i) {
                        const unsigned short t = target[keys[i]];
                        // A pixel far from its target probably shows other content in the two
                        // pictures, and its value would distort the next means. With target 30000,
                        // a luminance of 50000 is replaced, while 40000 differs by only 10000 and
                        // stays.
                        if (std::abs(int(luma[i]) - int(t)) > outlierDistance)
                            luma[i] = t;
                        ++valueRow[luma[i]];
                    }
            });
        }
        if (!isCurrent_())
            return;
        step();
    }
}

// Brings every brighter pixel to the target of its key and blends it into the darker picture, tile
// by tile. It needs the map from createMap and the keys and targets of a completed merge.
template <class T> void Merger3::update(Buffer2D<T>& darker, Buffer2D<T> const& brighter)
{
    using S = PixelSamples<T>;
    const bool wide = CpuFeatures::usable(Isa::Avx2);
    const unsigned short* targets = targets_.data();
    forTiles([&](int k, int tx, int ty, int columns, int rows) {
        T* dark = tileData(darker, tx, ty);
        const T* bright = tileData(brighter, tx, ty);
        const float* map = highlightMap_.tile(k).data;
        const unsigned short* keys = keys_.tile(k).data;
        // Planar 0..1 channels, targets and luminances of the tile; the curve result
        // starts as the pixel itself (no darkening needed).
        alignas(32) float c[3][1024], d[1024], n[3][1024], f[1024];
        unsigned short order[1024];
        for (int r = 0; r < 32; ++r)
            for (int i = r * 32, e = i + 32; i < e; ++i) {
                // Places outside the picture are set to zero, because the steps below work on all
                // 1024 places or on groups of four and would otherwise read uninitialised values.
                if (r < rows && i - r * 32 < columns) {
                    c[0][i] = float(bright[i].r);
                    c[1][i] = float(bright[i].g);
                    c[2][i] = float(bright[i].b);
                    d[i] = float(targets[keys[i]]);
                } else {
                    c[0][i] = c[1][i] = c[2][i] = d[i] = 0.0f;
                }
            }
        float* const cs[3] = { c[0], c[1], c[2] };
        float* const ns[3] = { n[0], n[1], n[2] };
        if (wide) {
            GhostMergeAvx2::prepare(cs, d, f, S::max);
        } else {
            for (int i = 0; i < 1024; ++i) {
                const float channels[3] = { c[0][i] / S::max, c[1][i] / S::max, c[2][i] / S::max };
                c[0][i] = channels[0];
                c[1][i] = channels[1];
                c[2][i] = channels[2];
                d[i] = d[i] / 65535.0f;
                f[i] = luma3(channels);
            }
        }
        // This copy must come after the scaling to 0..1, as pixels missing from the search list go
        // into finish with these values.
        std::copy(&c[0][0], &c[0][0] + 3 * 1024, &n[0][0]);
        int searched = 0;
        // Lists only pixels brighter than their target, the ones that need the darkening curve. At
        // most 1024 entries arise, and an index up to 1023 fits the 16-bit type.
        for (int r = 0; r < rows; ++r)
            for (int i = r * 32, e = i + columns; i < e; ++i)
                if (f[i] > d[i])
                    order[searched++] = (unsigned short)i;
        float converted[4][3];
        if (wide) {
            GhostMergeAvx2::searchCurves(cs, d, order, searched, ns, f, maxCurveSteps);
            GhostMergeAvx2::finish(cs, d, ns, f, 1024);
            if constexpr (!S::isFloat) {
                // The darker samples go through the same planar arrays.
                for (int r = 0; r < rows; ++r)
                    for (int i = r * 32, e = i + columns; i < e; ++i) {
                        // Overwriting c is possible only now, because finish still takes the
                        // brighter channels from it; ns holds the converted pixels from here on.
                        c[0][i] = float(dark[i].r);
                        c[1][i] = float(dark[i].g);
                        c[2][i] = float(dark[i].b);
                    }
                GhostMergeAvx2::blend(cs, map, ns, S::max);
                using Sample = decltype(dark[0].r);
                for (int r = 0; r < rows; ++r)
                    for (int i = r * 32, e = i + columns; i < e; ++i) {
                        dark[i].r = Sample(c[0][i]);
                        dark[i].g = Sample(c[1][i]);
                        dark[i].b = Sample(c[2][i]);
                    }
            } else {
                for (int r = 0; r < rows; ++r)
                    for (int i = r * 32, e = i + columns; i < e; ++i) {
                        const float t[3] = { n[0][i], n[1][i], n[2][i] };
                        blendPixel(dark[i], map[i], t);
                    }
            }
            return;
        }
        for (int r = 0; r < rows; ++r)
            for (int i0 = r * 32, e = i0 + columns; i0 < e; i0 += 4) {
                // The last group of a row may be partly outside the picture: with 30 columns it
                // starts at column 28 and has two valid lanes. All four are loaded, which stays
                // within the 32 places of the row, but only the valid ones are blended.
                const int lanes = std::min(4, e - i0);
#if defined(__SSE2__)
                const __m128 v[3] = { _mm_loadu_ps(c[0] + i0), _mm_loadu_ps(c[1] + i0), _mm_loadu_ps(c[2] + i0) };
                __m128 t[3];
                convertPixels4(v, _mm_loadu_ps(d + i0), t);
                alignas(16) float out[3][4];
                for (int q = 0; q < 3; ++q)
                    _mm_store_ps(out[q], t[q]);
                for (int l = 0; l < lanes; ++l)
                    for (int q = 0; q < 3; ++q)
                        converted[l][q] = out[q][l];
#else
                for (int l = 0; l < lanes; ++l) {
                    const float v[3] = { c[0][i0 + l], c[1][i0 + l], c[2][i0 + l] };
                    convertPixel(v, d[i0 + l], converted[l]);
                }
#endif
                for (int l = 0; l < lanes; ++l)
                    blendPixel(dark[i0 + l], map[i0 + l], converted[l]);
            }
    });
    step();
}

// ---------------------------------------------------------------------------

void mergeDown3(
    std::vector<std::shared_ptr<Image>>& images, bool panorama, std::function<bool()> const& isCurrent, float* progress)
{
    // A single picture has nothing to merge; returning early also avoids the division by zero that
    // n = 1 would cause in the progress step.
    const int n = int(images.size());
    if (n < 2)
        return;
    requireSeriesPixels(images);
    // Each pair reports nine steps, one from the map, seven from the histograms and one from the
    // blend, so a full run adds up to 0.9. Adding or removing a step() call changes that sum.
    const float progressStep = 1.0f / float(10 * n - 10);
    Merger3 merger(images[0]->width(), images[0]->height(), panorama, isCurrent, progress, progressStep);
    sortSeriesByAverage(images, true);
    for (int i = 1; i < n; ++i) {
        // The result moves along the series: the first picture is merged into the second, that
        // result into the third, and so on. The complete merge ends up in the last element of the
        // reordered vector, and the pictures between hold partial results. After a cancel the
        // series may be only partly merged.
        merger.mergeDown(images[size_t(i)], images[size_t(i - 1)]);
        if (!isCurrent())
            return;
    }
}
