// The micro noise reduction's block loop for processors with AVX-512F.
#include "HDR-Engine/MicroNoiseBlock.h"
#include "HDR-Engine/MicroNoiseReductor.h"

// GCC 12's AVX-512 headers warn about their own undefined pass-through operands.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// Sixteen consecutive unsigned 16-bit values as floats.
inline __m512 load16(const unsigned short* p)
{
    // Zero extension comes first, so values from 32768 up stay positive, and every 16-bit value is
    // exact as a float. The load needs no alignment, which the shifted neighbour reads rely on.
    return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
}

} // namespace

void MicroNoiseBlock::blockAvx512(const unsigned short* input, unsigned short* output)
{
    constexpr int side = MicroNoiseReductor::inputSide, apron = MicroNoiseReductor::apron;
    constexpr int blockSize = MicroNoiseReductor::blockSize;
    const __m512 inv257 = _mm512_set1_ps(kInv257), four = _mm512_set1_ps(4.0f), sixteen = _mm512_set1_ps(16.0f);
    for (int y = 0; y < blockSize; ++y) {
        for (int x = 0; x < blockSize; x += 16) {
            const unsigned short* c = input + (y + apron) * side + x + apron;
            // The centre is divided by 257 but the neighbours are multiplied by the rounded
            // inverse, as in the four-lane loop; using one form for both could change results.
            const __m512 f = _mm512_add_ps(_mm512_div_ps(load16(c), _mm512_set1_ps(257.0f)), _mm512_set1_ps(0.001f));
            const __m512 f16 = _mm512_mul_ps(sixteen, f);
            __m512 acc = _mm512_setzero_ps();
            for (const auto& d : kDirections) {
                acc = _mm512_add_ps(acc, f16);
                // One step in the direction as an offset in the tile: (-1, 1) gives 128 - 1 = 127.
                const int stride = d[1] * side + d[0];
                for (int k = 1; k <= kDepth; ++k) {
                    const __m512 h = _mm512_mul_ps(load16(c + k * stride), inv257);
                    const __m512 diff = _mm512_sub_ps(f, h);
                    const __m512 num
                        = _mm512_mul_ps(_mm512_min_ps(f, h), _mm512_mul_ps(_mm512_set1_ps(kWeights.w[k]), diff));
                    // Multiply and add stay separate: a fused operation rounds once instead of
                    // twice and could differ from the four-lane loop.
                    const __m512 den
                        = _mm512_mul_ps(_mm512_max_ps(f, h), _mm512_add_ps(_mm512_mul_ps(diff, diff), four));
                    acc = _mm512_sub_ps(acc, _mm512_div_ps(num, den));
                }
            }
            __m512 v = _mm512_mul_ps(acc, _mm512_set1_ps(0.0078125f));
            v = _mm512_min_ps(_mm512_set1_ps(255.0f), v);
            v = _mm512_max_ps(v, _mm512_setzero_ps());
            // The clamped value is at most 255 * 257 = 65535, so the narrowing below, which keeps
            // the low 16 bits, loses nothing.
            const __m512i out = _mm512_cvttps_epi32(_mm512_mul_ps(v, _mm512_set1_ps(257.0f)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + y * blockSize + x), _mm512_cvtepi32_epi16(out));
        }
    }
}
