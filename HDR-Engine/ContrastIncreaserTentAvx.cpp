// The increaser's tent over two fields of its line elements at once, for processors with
// AVX: the low field in the lower four lanes, the high field in the upper four. Every lane
// computes exactly what the four-wide tent computes on its field. Only called after the
// processor was checked.
#include "HDR-Engine/BlurFilter.h"
#include "HDR-Engine/ContrastIncreaserRadii.h"

#include <algorithm>
#include <cstdint>
#include <immintrin.h>

using BlurDetail::mirror;

void ContrastIncreaserRadii::tentPairAvx(float* fields, int n, int r, float* ring)
{
    constexpr int element = 16; // floats per line element
    auto sample = [fields, n](int p) { return _mm256_loadu_ps(fields + ptrdiff_t(mirror(p, n)) * element); };
    auto slot = [ring](int i) { return ring + ptrdiff_t(i) * 8; };
    const int K = 2 * r + 1;
    const float f = 1.0f / float(int64_t(r + 1) * int64_t(r + 1));
    __m256 acc = _mm256_setzero_ps(), N = _mm256_setzero_ps(), P = _mm256_setzero_ps();
    for (int i = 0; i <= r; ++i) {
        const __m256 a = sample(i - r);
        _mm256_storeu_ps(slot(i), a);
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(float(i + 1)), a));
        if (i >= 1) {
            const __m256 b = sample(std::min(i, n - 1));
            _mm256_storeu_ps(slot(r + i), b);
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(float(r + 1 - i)), b));
            P = _mm256_add_ps(P, b);
        }
        N = _mm256_add_ps(N, a);
    }
    const __m256 factor = _mm256_set1_ps(f);
    int pos = r;
    for (int j = 0; j < n; ++j) {
        _mm256_storeu_ps(fields + ptrdiff_t(j) * element, _mm256_mul_ps(factor, acc));
        if (j == n - 1)
            break;
        int idx = pos - r;
        if (idx < 0)
            idx += K;
        const __m256 old = _mm256_loadu_ps(slot(idx));
        const __m256 incoming = sample(j + r + 1);
        acc = _mm256_add_ps(_mm256_sub_ps(acc, N), _mm256_add_ps(P, incoming));
        _mm256_storeu_ps(slot(idx), incoming);
        pos = pos + 1 == K ? 0 : pos + 1;
        const __m256 x = _mm256_loadu_ps(slot(pos));
        N = _mm256_add_ps(_mm256_sub_ps(N, old), x);
        P = _mm256_sub_ps(_mm256_add_ps(P, incoming), x);
    }
}
