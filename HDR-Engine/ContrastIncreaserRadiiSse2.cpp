// The radius loop for every x86-64 processor: one sample of four lanes per step.
#include "HDR-Engine/ContrastIncreaserRadii.h"

#include <emmintrin.h>

namespace ContrastIncreaserRadiiSse2 {

// Adapts a single SSE register to the operations the shared body expects, then compiles that body
// and publishes its two functions as a Build.
struct V {
    __m128 x;
    // The aligned load faults unless p is a multiple of 16.
    static V load(const SSEfloat* p) { return { _mm_load_ps(reinterpret_cast<const float*>(p)) }; }
    static V set1(float f) { return { _mm_set1_ps(f) }; }
    void store(SSEfloat* p) const { _mm_store_ps(reinterpret_cast<float*>(p), x); }
    static V blocks(const SSEfloat& a) { return { a.v }; }
    // Step drops out because sample 0 is the only one: f + 0 * step.
    static V ramp(float f, float) { return { _mm_set1_ps(f) }; }
};
inline V operator+(const V& a, const V& b)
{
    return { _mm_add_ps(a.x, b.x) };
}
inline V operator-(const V& a, const V& b)
{
    return { _mm_sub_ps(a.x, b.x) };
}
inline V operator*(const V& a, const V& b)
{
    return { _mm_mul_ps(a.x, b.x) };
}
inline V operator/(const V& a, const V& b)
{
    return { _mm_div_ps(a.x, b.x) };
}
// A NaN in either operand yields b, so operand order matters.
inline V vmin(const V& a, const V& b)
{
    return { _mm_min_ps(a.x, b.x) };
}
inline V vmax(const V& a, const V& b)
{
    return { _mm_max_ps(a.x, b.x) };
}
inline V less(const V& a, const V& b)
{
    return { _mm_cmplt_ps(a.x, b.x) };
}
// Blends bitwise, so each mask lane must be all ones or all zeros.
inline V select(const V& mask, const V& a, const V& b)
{
    return { _mm_or_ps(_mm_and_ps(mask.x, a.x), _mm_andnot_ps(mask.x, b.x)) };
}
inline V maskAnd(const V& mask, const V& a)
{
    return { _mm_and_ps(mask.x, a.x) };
}

} // namespace ContrastIncreaserRadiiSse2

#define RADII_NAMESPACE ContrastIncreaserRadiiSse2
// With width 1, sums accepts any count and interpolate leaves no remainder.
#define RADII_WIDTH 1
#include "HDR-Engine/ContrastIncreaserRadiiBody.h"

const ContrastIncreaserRadii::Build ContrastIncreaserRadii::sse2 { &ContrastIncreaserRadiiSse2::sums,
    &ContrastIncreaserRadiiSse2::interpolate, RADII_WIDTH };
