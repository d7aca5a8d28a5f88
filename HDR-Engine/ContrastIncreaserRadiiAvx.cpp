// The radius loop for processors with AVX: two samples of four lanes per step. Only
// called after the processor was checked. Built without FMA contraction, so that every
// lane computes exactly what the four-wide loop computes.
#include "HDR-Engine/ContrastIncreaserRadii.h"

#include <immintrin.h>

namespace ContrastIncreaserRadiiAvx {

struct V {
    __m256 x;
    static V load(const SSEfloat* p) { return { _mm256_loadu_ps(reinterpret_cast<const float*>(p)) }; }
    static V set1(float f) { return { _mm256_set1_ps(f) }; }
    void store(SSEfloat* p) const { _mm256_storeu_ps(reinterpret_cast<float*>(p), x); }
    static V blocks(const SSEfloat& a) { return { _mm256_insertf128_ps(_mm256_castps128_ps256(a.v), a.v, 1) }; }
    static V ramp(float f, float step) { return { _mm256_insertf128_ps(_mm256_set1_ps(f), _mm_set1_ps(f + step), 1) }; }
};
inline V operator+(const V& a, const V& b)
{
    return { _mm256_add_ps(a.x, b.x) };
}
inline V operator-(const V& a, const V& b)
{
    return { _mm256_sub_ps(a.x, b.x) };
}
inline V operator*(const V& a, const V& b)
{
    return { _mm256_mul_ps(a.x, b.x) };
}
inline V operator/(const V& a, const V& b)
{
    return { _mm256_div_ps(a.x, b.x) };
}
inline V vmin(const V& a, const V& b)
{
    return { _mm256_min_ps(a.x, b.x) };
}
inline V vmax(const V& a, const V& b)
{
    return { _mm256_max_ps(a.x, b.x) };
}
inline V less(const V& a, const V& b)
{
    return { _mm256_cmp_ps(a.x, b.x, _CMP_LT_OS) };
}
inline V select(const V& mask, const V& a, const V& b)
{
    return { _mm256_or_ps(_mm256_and_ps(mask.x, a.x), _mm256_andnot_ps(mask.x, b.x)) };
}
inline V maskAnd(const V& mask, const V& a)
{
    return { _mm256_and_ps(mask.x, a.x) };
}

} // namespace ContrastIncreaserRadiiAvx

#define RADII_NAMESPACE ContrastIncreaserRadiiAvx
#define RADII_WIDTH 2
#include "HDR-Engine/ContrastIncreaserRadiiBody.h"

const ContrastIncreaserRadii::Build ContrastIncreaserRadii::avx { &ContrastIncreaserRadiiAvx::sums,
    &ContrastIncreaserRadiiAvx::interpolate, RADII_WIDTH };
