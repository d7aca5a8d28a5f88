// The contrast cleaner's line code for processors with AVX: blends and three-operand
// forms, no FMA, so the results are those of the four-wide code.
#include "HDR-Engine/ContrastCleanerLine.h"

#include <algorithm>
#include <immintrin.h>

using namespace ContrastCleanerLine;

namespace {

// Lanes of a where mask is set, else lanes of b (bitwise, as select() of SSEfloat).
inline __m256 select8(__m256 mask, __m256 a, __m256 b)
{
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}

inline __m256 joinHalves(const SSEfloat& a, const SSEfloat& b)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(a.v), b.v, 1);
}

} // namespace

void ContrastCleanerAvx::rankTransfer(ContrastCleaner::Input* input, int m, SSEfloat* window, int start)
{
    for (int i = start; i < m; ++i) {
        if (i > 0) {
            const __m128 out = input[std::max(i - 11, 0)].coarse.v, in = input[std::min(i + 10, m - 1)].coarse.v;
            __m128 current = window[1].v;
            __m128 removed = _mm_blendv_ps(window[0].v, current, _mm_cmpgt_ps(current, out));
            window[0].v = _mm_min_ps(removed, in);
#pragma GCC unroll 32
            for (int t = 1; t < kWindow - 1; ++t) {
                const __m128 next = window[t + 1].v;
                const __m128 r = _mm_blendv_ps(current, next, _mm_cmpgt_ps(next, out));
                window[t].v = _mm_max_ps(removed, _mm_min_ps(r, in));
                removed = r;
                current = next;
            }
            window[kWindow - 1].v = _mm_max_ps(removed, in);
        }
        // Rank of the luminance in its sorted lane: the compare masks are -1 where below.
        const __m128 c = input[i].coarse.v;
        const __m128 centre = _mm_shuffle_ps(c, c, _MM_SHUFFLE(0, 0, 0, 0));
        __m128i below = _mm_setzero_si128();
#pragma GCC unroll 32
        for (int t = 0; t < kWindow; ++t)
            below = _mm_sub_epi32(below, _mm_castps_si128(_mm_cmplt_ps(window[t].v, centre)));
        const int j = _mm_cvtsi128_si32(below);
        input[i].cleaned = window[std::min(j, kWindow - 1)];
    }
}

// The rank transfer and the change limit of clear() for two lines of ma and mb points (both
// at least 2) at once, one line in each half of an eight-float vector, as far as both
// reach; the longer line finishes alone. Every half computes exactly what the four-wide
// code computes for its line; two lines in step shorten the serial chains.
void ContrastCleanerAvx::clearPair(ContrastCleaner::Input* a, int ma, ContrastCleaner::Input* b, int mb,
    const SSEfloat* windowA, const SSEfloat* windowB, const SSEfloat& weights)
{
    const int m = std::min(ma, mb);
    ContrastCleaner::Input* longer = ma > mb ? a : b;
    const int mLonger = std::max(ma, mb);
    __m256 window[kWindow];
    for (int t = 0; t < kWindow; ++t)
        window[t] = joinHalves(windowA[t], windowB[t]);
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int i = 0; i < m; ++i) {
        if (i > 0) {
            const int leaving = std::max(i - 11, 0);
            const __m256 out = joinHalves(a[leaving].coarse, b[leaving].coarse);
            const __m256 in = joinHalves(a[std::min(i + 10, ma - 1)].coarse, b[std::min(i + 10, mb - 1)].coarse);
            __m256 current = window[1];
            __m256 removed = select8(_mm256_cmp_ps(current, out, _CMP_GT_OS), current, window[0]);
            window[0] = _mm256_min_ps(removed, in);
#pragma GCC unroll 32
            for (int t = 1; t < kWindow - 1; ++t) {
                const __m256 next = window[t + 1];
                const __m256 r = select8(_mm256_cmp_ps(next, out, _CMP_GT_OS), next, current);
                window[t] = _mm256_max_ps(removed, _mm256_min_ps(r, in));
                removed = r;
                current = next;
            }
            window[kWindow - 1] = _mm256_max_ps(removed, in);
        }
        // Ranks in lanes 0 and 4, counted in three independent sums (exact small integers).
        const __m256 centre = _mm256_permute_ps(joinHalves(a[i].coarse, b[i].coarse), 0);
        __m256 below[3] = { _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps() };
#pragma GCC unroll 32
        for (int t = 0; t < kWindow; ++t)
            below[t % 3]
                = _mm256_add_ps(below[t % 3], _mm256_and_ps(_mm256_cmp_ps(window[t], centre, _CMP_LT_OS), one));
        const __m256 total = _mm256_add_ps(_mm256_add_ps(below[0], below[1]), below[2]);
        const int ja = std::min(_mm_cvttss_si32(_mm256_castps256_ps128(total)), kWindow - 1);
        const int jb = std::min(_mm_cvttss_si32(_mm256_extractf128_ps(total, 1)), kWindow - 1);
        a[i].cleaned = _mm256_castps256_ps128(window[ja]);
        b[i].cleaned = _mm256_extractf128_ps(window[jb], 1);
    }
    if (mLonger > m) {
        SSEfloat rest[kWindow];
        for (int t = 0; t < kWindow; ++t)
            rest[t] = longer == a ? _mm256_castps256_ps128(window[t]) : _mm256_extractf128_ps(window[t], 1);
        rankTransfer(longer, mLonger, rest, m);
    }

    const __m256 w = joinHalves(weights, weights), sign = _mm256_set1_ps(-0.0f);
    auto luminance = [a, b](int k) { return _mm256_permute_ps(joinHalves(a[k].coarse, b[k].coarse), 0); };
    // limit() of the four-wide code, operation for operation.
    auto step = [&](int k, __m256 previous, __m256 yPrevious, __m256 yRef) {
        const __m256 v = joinHalves(a[k].cleaned, b[k].cleaned);
        const __m256 dY = _mm256_andnot_ps(sign, _mm256_sub_ps(yRef, yPrevious));
        const __m256 allowance = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(w, dY), one), dY);
        const __m256 d = _mm256_sub_ps(v, previous);
        const __m256 t
            = _mm256_add_ps(previous, _mm256_max_ps(_mm256_min_ps(allowance, d), _mm256_xor_ps(allowance, sign)));
        const __m256 below = _mm256_max_ps(v, _mm256_min_ps(t, yRef));
        const __m256 above = _mm256_min_ps(v, _mm256_max_ps(t, yRef));
        const __m256 result
            = select8(_mm256_cmp_ps(v, yRef, _CMP_LT_OS), below, select8(_mm256_cmp_ps(v, yRef, _CMP_GT_OS), above, v));
        a[k].cleaned = _mm256_castps256_ps128(result);
        b[k].cleaned = _mm256_extractf128_ps(result, 1);
        return result;
    };
    __m256 previous = joinHalves(a[0].cleaned, b[0].cleaned), yPrevious = luminance(0);
    for (int k = 1; k < m; ++k) {
        const __m256 yRef = luminance(k);
        previous = step(k, previous, yPrevious, yRef);
        yPrevious = yRef;
    }
    // The longer line's own points: to its end, and back to where the other line ends.
    limitForward(longer, m, mLonger, weights);
    limitBackward(longer, mLonger - 2, m - 1, weights);
    previous = joinHalves(a[m - 1].cleaned, b[m - 1].cleaned), yPrevious = luminance(m - 1);
    for (int k = m - 2; k >= 0; --k) {
        const __m256 yRef = luminance(k);
        previous = step(k, previous, yPrevious, yRef);
        yPrevious = yRef;
    }
}
