#pragma once

// SSEfloat: four single-precision floats handled as one value, one lane per
// pixel, line or channel. Only SSE2 instructions are used (every x86-64
// processor has them), so no run-time dispatch is needed.
//
// Comparisons return lane masks (all bits set where true) for select().
// clamp() turns a not-a-number into the lower bound, as the engine's
// clamps require.
//
// Files built for wider instruction sets include this header too. Every function is
// always inlined (SSE_INLINE), so no out-of-line copy exists that the linker could take
// from such a file for a caller on the baseline.

#if !defined(__SSE2__) && !defined(_M_X64)
#error "SSEfloat needs SSE2 (any x86-64 processor)"
#endif

#include <emmintrin.h>

#include <cstdint>

#define SSE_INLINE inline __attribute__((always_inline))

struct alignas(16) SSEfloat {
    __m128 v;

    SSEfloat() = default;
    SSE_INLINE SSEfloat(__m128 x)
        : v(x)
    {
    }
    SSE_INLINE explicit SSEfloat(float x)
        : v(_mm_set1_ps(x))
    {
    }
    SSE_INLINE SSEfloat(float a, float b, float c, float d)
        : v(_mm_setr_ps(a, b, c, d))
    {
    }

    SSE_INLINE static SSEfloat zero() { return _mm_setzero_ps(); }
    SSE_INLINE static SSEfloat load(const float* p) { return _mm_load_ps(p); }
    SSE_INLINE static SSEfloat loadUnaligned(const float* p) { return _mm_loadu_ps(p); }
    SSE_INLINE void store(float* p) const { _mm_store_ps(p, v); }

    // Four ints converted to float.
    SSE_INLINE static SSEfloat fromInts(int a, int b, int c, int d)
    {
        return _mm_cvtepi32_ps(_mm_setr_epi32(a, b, c, d));
    }
    // Four consecutive unsigned 16-bit values, zero-extended.
    SSE_INLINE static SSEfloat fromUShorts(const unsigned short* p)
    {
        const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, _mm_setzero_si128()));
    }

    SSE_INLINE float operator[](int i) const
    {
        alignas(16) float f[4];
        _mm_store_ps(f, v);
        return f[i & 3];
    }

    SSE_INLINE SSEfloat& operator+=(const SSEfloat& o)
    {
        v = _mm_add_ps(v, o.v);
        return *this;
    }
    SSE_INLINE SSEfloat& operator-=(const SSEfloat& o)
    {
        v = _mm_sub_ps(v, o.v);
        return *this;
    }
    SSE_INLINE SSEfloat& operator*=(const SSEfloat& o)
    {
        v = _mm_mul_ps(v, o.v);
        return *this;
    }
};

SSE_INLINE SSEfloat operator+(const SSEfloat& a, const SSEfloat& b)
{
    return _mm_add_ps(a.v, b.v);
}
SSE_INLINE SSEfloat operator-(const SSEfloat& a, const SSEfloat& b)
{
    return _mm_sub_ps(a.v, b.v);
}
SSE_INLINE SSEfloat operator*(const SSEfloat& a, const SSEfloat& b)
{
    return _mm_mul_ps(a.v, b.v);
}
SSE_INLINE SSEfloat operator/(const SSEfloat& a, const SSEfloat& b)
{
    return _mm_div_ps(a.v, b.v);
}
SSE_INLINE SSEfloat operator*(float a, const SSEfloat& b)
{
    return _mm_mul_ps(_mm_set1_ps(a), b.v);
}
SSE_INLINE SSEfloat operator*(const SSEfloat& a, float b)
{
    return _mm_mul_ps(a.v, _mm_set1_ps(b));
}
SSE_INLINE SSEfloat operator+(const SSEfloat& a, float b)
{
    return _mm_add_ps(a.v, _mm_set1_ps(b));
}
SSE_INLINE SSEfloat operator-(const SSEfloat& a, float b)
{
    return _mm_sub_ps(a.v, _mm_set1_ps(b));
}
SSE_INLINE SSEfloat operator-(float a, const SSEfloat& b)
{
    return _mm_sub_ps(_mm_set1_ps(a), b.v);
}
SSE_INLINE SSEfloat operator-(const SSEfloat& a)
{
    return _mm_xor_ps(a.v, _mm_set1_ps(-0.0f));
}

// min(a, b) and max(a, b) lane by lane; b is returned where either is a not-a-number.
SSE_INLINE SSEfloat min(const SSEfloat& a, const SSEfloat& b)
{
    return _mm_min_ps(a.v, b.v);
}
SSE_INLINE SSEfloat max(const SSEfloat& a, const SSEfloat& b)
{
    return _mm_max_ps(a.v, b.v);
}
SSE_INLINE SSEfloat abs(const SSEfloat& a)
{
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), a.v);
}

// hi where x > hi, then lo unless x > lo (a not-a-number becomes lo).
SSE_INLINE SSEfloat clamp(const SSEfloat& x, const SSEfloat& lo, const SSEfloat& hi)
{
    return _mm_max_ps(_mm_min_ps(hi.v, x.v), lo.v);
}
SSE_INLINE SSEfloat clamp(const SSEfloat& x, float lo, float hi)
{
    return clamp(x, SSEfloat(lo), SSEfloat(hi));
}

SSE_INLINE SSEfloat operator<(const SSEfloat& a, const SSEfloat& b)
{
    return _mm_cmplt_ps(a.v, b.v);
}
SSE_INLINE SSEfloat operator>(const SSEfloat& a, const SSEfloat& b)
{
    return _mm_cmpgt_ps(a.v, b.v);
}
SSE_INLINE SSEfloat operator<=(const SSEfloat& a, const SSEfloat& b)
{
    return _mm_cmple_ps(a.v, b.v);
}
SSE_INLINE SSEfloat operator>=(const SSEfloat& a, const SSEfloat& b)
{
    return _mm_cmpge_ps(a.v, b.v);
}

// Lanes of a where mask is set, else lanes of b.
SSE_INLINE SSEfloat select(const SSEfloat& mask, const SSEfloat& a, const SSEfloat& b)
{
    return _mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v));
}
// Lanes of a where mask is set, else 0.
SSE_INLINE SSEfloat maskAnd(const SSEfloat& mask, const SSEfloat& a)
{
    return _mm_and_ps(mask.v, a.v);
}

// Square root, correctly rounded (the same bits on every processor); 0 gives 0.
SSE_INLINE SSEfloat sqrt(const SSEfloat& a)
{
    return _mm_sqrt_ps(a.v);
}

// Truncation toward zero, back to float; arguments must lie in the int range.
SSE_INLINE SSEfloat truncate(const SSEfloat& a)
{
    return _mm_cvtepi32_ps(_mm_cvttps_epi32(a.v));
}

// Truncation toward zero into four ints; arguments must lie in the int range.
SSE_INLINE void truncateTo(const SSEfloat& a, int32_t out[4])
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(a.v));
}

// Lane 0 repeated in all four lanes.
SSE_INLINE SSEfloat broadcast0(const SSEfloat& a)
{
    return _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(0, 0, 0, 0));
}
