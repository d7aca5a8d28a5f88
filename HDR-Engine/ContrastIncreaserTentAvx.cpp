// The increaser's tent over two fields of its line elements at once, for processors with
// AVX: the low field in the lower four lanes, the high field in the upper four. Every lane
// computes exactly what the four-wide tent computes on its field. Only called after the
// processor was checked.
#include "HDR-Engine/ContrastIncreaserRadii.h"
#include "HDR-Engine/TentWindow.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace {

// Eight lanes, at any address (the rings are 16-byte aligned).
struct Lanes8 {
    __m256_u v;
};

inline Lanes8 operator+(const Lanes8& a, const Lanes8& b)
{
    return { _mm256_add_ps(a.v, b.v) };
}
inline Lanes8 operator-(const Lanes8& a, const Lanes8& b)
{
    return { _mm256_sub_ps(a.v, b.v) };
}
inline Lanes8 operator*(float a, const Lanes8& b)
{
    return { _mm256_mul_ps(_mm256_set1_ps(a), b.v) };
}

} // namespace

void ContrastIncreaserRadii::tentPairAvx(float* fields, int n, int r, float* ring)
{
    constexpr int element = 16; // floats per line element
    auto sample
        = [fields, n](int p) { return Lanes8 { _mm256_loadu_ps(fields + ptrdiff_t(Tent::mirror(p, n)) * element) }; };
    auto store = [fields](int j, const Lanes8& v) { _mm256_storeu_ps(fields + ptrdiff_t(j) * element, v.v); };
    tentLine(n, r, reinterpret_cast<Lanes8*>(ring), sample, store);
}
