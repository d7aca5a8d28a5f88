// The radius loop for processors with AVX-512F: four samples of four lanes per step.
// Only called after the processor was checked. Built without FMA contraction, so that
// every lane computes exactly what the four-wide loop computes.
#include "HDR-Engine/ContrastIncreaserRadii.h"

// GCC 12 takes the undefined source vector of some intrinsics (_mm512_min_ps,
// _mm512_broadcast_f32x4) for an uninitialized variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

namespace ContrastIncreaserRadiiAvx512 {

struct V {
    __m512 x;
    static V load(const SSEfloat* p) { return { _mm512_loadu_ps(reinterpret_cast<const float*>(p)) }; }
    static V set1(float f) { return { _mm512_set1_ps(f) }; }
    void store(SSEfloat* p) const { _mm512_storeu_ps(reinterpret_cast<float*>(p), x); }
    static V blocks(const SSEfloat& a) { return { _mm512_broadcast_f32x4(a.v) }; }
    static V ramp(float f, float step)
    {
        return { _mm512_setr_ps(f, f, f, f, f + step, f + step, f + step, f + step, f + 2.0f * step, f + 2.0f * step,
            f + 2.0f * step, f + 2.0f * step, f + 3.0f * step, f + 3.0f * step, f + 3.0f * step, f + 3.0f * step) };
    }
};
inline V operator+(const V& a, const V& b)
{
    return { _mm512_add_ps(a.x, b.x) };
}
inline V operator-(const V& a, const V& b)
{
    return { _mm512_sub_ps(a.x, b.x) };
}
inline V operator*(const V& a, const V& b)
{
    return { _mm512_mul_ps(a.x, b.x) };
}
inline V operator/(const V& a, const V& b)
{
    return { _mm512_div_ps(a.x, b.x) };
}
inline V vmin(const V& a, const V& b)
{
    return { _mm512_min_ps(a.x, b.x) };
}
inline V vmax(const V& a, const V& b)
{
    return { _mm512_max_ps(a.x, b.x) };
}
inline __mmask16 less(const V& a, const V& b)
{
    return _mm512_cmp_ps_mask(a.x, b.x, _CMP_LT_OS);
}
inline V select(__mmask16 mask, const V& a, const V& b)
{
    return { _mm512_mask_blend_ps(mask, b.x, a.x) };
}
// Zero (all bits clear) where the mask is clear, as the and with a comparison mask gives.
inline V maskAnd(__mmask16 mask, const V& a)
{
    return { _mm512_maskz_mov_ps(mask, a.x) };
}

} // namespace ContrastIncreaserRadiiAvx512

#define RADII_NAMESPACE ContrastIncreaserRadiiAvx512
#define RADII_WIDTH 4
#include "HDR-Engine/ContrastIncreaserRadiiBody.h"

const ContrastIncreaserRadii::Build ContrastIncreaserRadii::avx512 { &ContrastIncreaserRadiiAvx512::sums,
    &ContrastIncreaserRadiiAvx512::interpolate, RADII_WIDTH };
