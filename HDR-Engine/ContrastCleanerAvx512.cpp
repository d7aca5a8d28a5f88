// The contrast cleaner's line code for processors with AVX-512F: four lines at once in
// the four 128-bit quarters of a sixteen-float vector, no FMA, so the same operations as
// the four-wide code, lane for lane.
#include "HDR-Engine/ContrastCleanerLine.h"

#include <algorithm>

// GCC 12 takes the undefined source vectors inside some AVX-512 intrinsics for
// uninitialized variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

using namespace ContrastCleanerLine;

namespace {

inline __m512 joinQuarters(const SSEfloat& a, const SSEfloat& b, const SSEfloat& c, const SSEfloat& d)
{
    const __m256 low = _mm256_insertf128_ps(_mm256_castps128_ps256(a.v), b.v, 1);
    const __m256 high = _mm256_insertf128_ps(_mm256_castps128_ps256(c.v), d.v, 1);
    return _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(low)), _mm256_castps_pd(high), 1));
}

inline __m512 absWide(__m512 x)
{
    return _mm512_castsi512_ps(_mm512_andnot_epi32(_mm512_castps_si512(_mm512_set1_ps(-0.0f)), _mm512_castps_si512(x)));
}

// limit() of the four-wide code, operation for operation.
inline __m512 limitAllowanceWide(__m512 v, __m512 previous, __m512 yRef, __m512 allowance)
{
    const __m512 sign = _mm512_set1_ps(-0.0f);
    const __m512 d = _mm512_sub_ps(v, previous);
    const __m512 negative
        = _mm512_castsi512_ps(_mm512_xor_epi32(_mm512_castps_si512(allowance), _mm512_castps_si512(sign)));
    const __m512 t = _mm512_add_ps(previous, _mm512_max_ps(_mm512_min_ps(allowance, d), negative));
    const __m512 below = _mm512_max_ps(v, _mm512_min_ps(t, yRef));
    const __m512 above = _mm512_min_ps(v, _mm512_max_ps(t, yRef));
    const __m512 inner = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, yRef, _CMP_GT_OS), v, above);
    return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, yRef, _CMP_LT_OS), inner, below);
}

// The same with the allowance (w dY + 1) dY of clear() and improve().
inline __m512 limitWide(__m512 v, __m512 previous, __m512 yPrevious, __m512 yRef, __m512 w)
{
    const __m512 dY = absWide(_mm512_sub_ps(yRef, yPrevious));
    const __m512 allowance = _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(w, dY), _mm512_set1_ps(1.0f)), dY);
    return limitAllowanceWide(v, previous, yRef, allowance);
}

inline __m512 coarseOf(ContrastCleaner::Input* const* line, int k)
{
    return joinQuarters(line[0][k].coarse, line[1][k].coarse, line[2][k].coarse, line[3][k].coarse);
}

inline void storeCleaned(ContrastCleaner::Input* const* line, int k, __m512 v)
{
    line[0][k].cleaned = _mm512_extractf32x4_ps(v, 0);
    line[1][k].cleaned = _mm512_extractf32x4_ps(v, 1);
    line[2][k].cleaned = _mm512_extractf32x4_ps(v, 2);
    line[3][k].cleaned = _mm512_extractf32x4_ps(v, 3);
}

// The change limit of improve() along records of four interleaved lines (point k of line
// j at record[j / 4][4 k + j % 4]); lanes whose line has no point k (or k + 1 on the way
// back) keep their values.
template <int R>
void improveRecordsOf(SSEfloat* const* record, const int* lengths, int longest, const SSEfloat& weights)
{
    const __m512 w = _mm512_broadcast_f32x4(weights.v);
    __m512i length[R];
    __m512 previous[R];
    for (int r = 0; r < R; ++r) {
        const int* l = lengths + 4 * r;
        length[r] = _mm512_setr_epi32(
            l[0], l[0], l[0], l[0], l[1], l[1], l[1], l[1], l[2], l[2], l[2], l[2], l[3], l[3], l[3], l[3]);
        previous[r] = _mm512_loadu_ps(reinterpret_cast<const float*>(record[r]));
    }
    auto point = [&](int r, int k, __mmask16 active) {
        float* p = reinterpret_cast<float*>(record[r] + 4 * k);
        const __m512 v = _mm512_loadu_ps(p);
        const __m512 limited = limitWide(v, previous[r], _mm512_permute_ps(previous[r], 0), _mm512_permute_ps(v, 0), w);
        previous[r] = _mm512_mask_blend_ps(active, v, limited);
        _mm512_storeu_ps(p, previous[r]);
    };
    for (int k = 1; k < longest; ++k) {
        const __m512i kk = _mm512_set1_epi32(k);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
            point(r, k, _mm512_cmpgt_epi32_mask(length[r], kk));
    }
    for (int r = 0; r < R; ++r)
        previous[r] = _mm512_loadu_ps(reinterpret_cast<const float*>(record[r] + 4 * (longest - 1)));
    for (int k = longest - 2; k >= 0; --k) {
        const __m512i kk = _mm512_set1_epi32(k + 1);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
            point(r, k, _mm512_cmpgt_epi32_mask(length[r], kk));
    }
}

} // namespace

// The rank transfer and the change limit of clear() for four lines of m[j] points (each at
// least 2), as ContrastCleanerAvx::clearPair() does for two: in step as far as all reach, then every longer
// line alone to its end and back, then all four back to the start.
void ContrastCleanerAvx512::clearQuad(
    ContrastCleaner::Input* const* line, const int* m, const SSEfloat (*first)[kWindow], const SSEfloat& weights)
{
    const int mMin = std::min(std::min(m[0], m[1]), std::min(m[2], m[3]));
    alignas(64) __m512 window[kWindow];
    for (int t = 0; t < kWindow; ++t)
        window[t] = joinQuarters(first[0][t], first[1][t], first[2][t], first[3][t]);
    const __m512i oneCount = _mm512_set1_epi32(1);
    for (int i = 0; i < mMin; ++i) {
        if (i > 0) {
            const __m512 out = coarseOf(line, std::max(i - 11, 0));
            const __m512 in
                = joinQuarters(line[0][std::min(i + 10, m[0] - 1)].coarse, line[1][std::min(i + 10, m[1] - 1)].coarse,
                    line[2][std::min(i + 10, m[2] - 1)].coarse, line[3][std::min(i + 10, m[3] - 1)].coarse);
            __m512 current = window[1];
            __m512 removed = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(current, out, _CMP_GT_OS), window[0], current);
            window[0] = _mm512_min_ps(removed, in);
#pragma GCC unroll 32
            for (int t = 1; t < kWindow - 1; ++t) {
                const __m512 next = window[t + 1];
                const __m512 r = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(next, out, _CMP_GT_OS), current, next);
                window[t] = _mm512_max_ps(removed, _mm512_min_ps(r, in));
                removed = r;
                current = next;
            }
            window[kWindow - 1] = _mm512_max_ps(removed, in);
        }
        // Ranks in lanes 0, 4, 8 and 12: one added where the entry is below the centre.
        const __m512 centre = _mm512_permute_ps(coarseOf(line, i), 0);
        __m512i below = _mm512_setzero_si512();
#pragma GCC unroll 32
        for (int t = 0; t < kWindow; ++t)
            below = _mm512_mask_add_epi32(below, _mm512_cmp_ps_mask(window[t], centre, _CMP_LT_OS), below, oneCount);
        alignas(64) int counts[16];
        _mm512_store_si512(counts, below);
        line[0][i].cleaned = _mm512_extractf32x4_ps(window[std::min(counts[0], kWindow - 1)], 0);
        line[1][i].cleaned = _mm512_extractf32x4_ps(window[std::min(counts[4], kWindow - 1)], 1);
        line[2][i].cleaned = _mm512_extractf32x4_ps(window[std::min(counts[8], kWindow - 1)], 2);
        line[3][i].cleaned = _mm512_extractf32x4_ps(window[std::min(counts[12], kWindow - 1)], 3);
    }
    for (int j = 0; j < 4; ++j)
        if (m[j] > mMin) {
            SSEfloat rest[kWindow];
            for (int t = 0; t < kWindow; ++t) {
                alignas(64) float f[16];
                _mm512_store_ps(f, window[t]);
                rest[t] = SSEfloat::load(f + 4 * j);
            }
            ContrastCleanerAvx::rankTransfer(line[j], m[j], rest, mMin);
        }

    const __m512 w = _mm512_broadcast_f32x4(weights.v);
    auto cleanedAt = [line](int k) {
        return joinQuarters(line[0][k].cleaned, line[1][k].cleaned, line[2][k].cleaned, line[3][k].cleaned);
    };
    auto luminance = [line](int k) { return _mm512_permute_ps(coarseOf(line, k), 0); };
    // The change limit from point from toward point to, one step at a time.
    auto sweep = [&](int from, int to, int step) {
        __m512 previous = cleanedAt(from), yPrevious = luminance(from);
        for (int k = from + step; k != to + step; k += step) {
            const __m512 yRef = luminance(k);
            previous = limitWide(cleanedAt(k), previous, yPrevious, yRef, w);
            storeCleaned(line, k, previous);
            yPrevious = yRef;
        }
    };
    sweep(0, mMin - 1, 1);
    for (int j = 0; j < 4; ++j)
        if (m[j] > mMin) {
            limitForward(line[j], mMin, m[j], weights);
            limitBackward(line[j], m[j] - 2, mMin - 1, weights);
        }
    sweep(mMin - 1, 0, -1);
}

void ContrastCleanerAvx512::improveRecords(
    SSEfloat* const* record, int records, const int* lengths, int longest, const SSEfloat& weights)
{
    switch (records) {
    case 1:
        improveRecordsOf<1>(record, lengths, longest, weights);
        break;
    case 2:
        improveRecordsOf<2>(record, lengths, longest, weights);
        break;
    case 3:
        improveRecordsOf<3>(record, lengths, longest, weights);
        break;
    default:
        improveRecordsOf<4>(record, lengths, longest, weights);
        break;
    }
}

// The change limit of reduceArtefacts() (see sweepBand()) on 32 lanes, two vectors of
// sixteen.
void ContrastCleanerAvx512::sweepBand(const float* y, float* d, int n)
{
    const __m512 sixteen = _mm512_set1_ps(16.0f);
    __m512 yPrevious[2], previous[2];
    for (int g = 0; g < 2; ++g) {
        yPrevious[g] = _mm512_loadu_ps(y + 16 * g);
        previous[g] = _mm512_loadu_ps(d + 16 * g);
    }
    auto at = [&](int i) {
        for (int g = 0; g < 2; ++g) {
            const size_t o = size_t(i) * 32 + size_t(16 * g);
            const __m512 yRef = _mm512_loadu_ps(y + o);
            const __m512 a = _mm512_mul_ps(sixteen, absWide(_mm512_sub_ps(yRef, yPrevious[g])));
            previous[g] = limitAllowanceWide(_mm512_loadu_ps(d + o), previous[g], yRef, a);
            _mm512_storeu_ps(d + o, previous[g]);
            yPrevious[g] = yRef;
        }
    };
    for (int i = 1; i < n; ++i)
        at(i);
    for (int i = n - 2; i >= 0; --i)
        at(i);
}
