// The ghost merge's per-tile loops for processors with AVX2, eight pixels per vector:
// the same operations in the same order as the four-lane loops, so the same results.
#include "HDR-Engine/GhostMergeAvx2.h"

#include <immintrin.h>

// The darkening-curve search of the listed pixels, eight at a time. A lane whose
// search ends takes the next listed pixel at once, so no lane idles while others
// search on. Every pixel goes through the same steps as in convertPixel: c, d are
// the planar channels (0..1) and targets, n and f receive the curve result and its
// luminance.
void GhostMergeAvx2::searchCurves(const float* const c[3], const float* d, const unsigned short* order, int count,
    float* const n[3], float* f, int maxCurveSteps)
{
    if (count <= 0)
        return;
    const __m256 zero = _mm256_setzero_ps();
    const __m256 kr = _mm256_set1_ps(0.299f), kg = _mm256_set1_ps(0.587f), kb = _mm256_set1_ps(0.114f);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 tolerance = _mm256_set1_ps(0.004f), up = _mm256_set1_ps(1.5f), down = _mm256_set1_ps(0.5f);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lastStep = _mm256_set1_epi32(maxCurveSteps - 1);
    alignas(32) float in[4][8] = {};
    int index[8] = {};
    int next = 0, live = 0;
    for (int l = 0; l < 8 && next < count; ++l) {
        const int i = order[next++];
        index[l] = i;
        in[0][l] = c[0][i];
        in[1][l] = c[1][i];
        in[2][l] = c[2][i];
        in[3][l] = d[i];
        live |= 1 << l;
    }
    __m256 v[3] = { _mm256_load_ps(in[0]), _mm256_load_ps(in[1]), _mm256_load_ps(in[2]) };
    __m256 target = _mm256_load_ps(in[3]);
    __m256 g = _mm256_set1_ps(0.5f);
    __m256i steps = _mm256_setzero_si256();
    alignas(32) float out[4][8];
    while (live != 0) {
        const __m256 g2 = _mm256_mul_ps(g, g);
        __m256 r[3];
        for (int k = 0; k < 3; ++k) {
            const __m256 a = _mm256_add_ps(v[k], g2);
            const __m256 s = _mm256_sub_ps(_mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_GT_OQ), _mm256_sqrt_ps(a)), g);
            r[k] = _mm256_mul_ps(s, s);
        }
        const __m256 fn
            = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r[0], kr), _mm256_mul_ps(r[1], kg)), _mm256_mul_ps(r[2], kb));
        __m256 done = _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(fn, target), absMask), tolerance, _CMP_LE_OQ);
        done = _mm256_or_ps(done, _mm256_cmp_ps(fn, fn, _CMP_UNORD_Q));
        done = _mm256_or_ps(done, _mm256_castsi256_ps(_mm256_cmpgt_epi32(steps, lastStep)));
        g = _mm256_blendv_ps(_mm256_mul_ps(g, down), _mm256_mul_ps(g, up), _mm256_cmp_ps(fn, target, _CMP_GT_OQ));
        steps = _mm256_add_epi32(steps, _mm256_set1_epi32(1));
        int ended = _mm256_movemask_ps(done) & live;
        if (ended == 0)
            continue;
        _mm256_store_ps(out[0], r[0]);
        _mm256_store_ps(out[1], r[1]);
        _mm256_store_ps(out[2], r[2]);
        _mm256_store_ps(out[3], fn);
        while (ended != 0) {
            const int l = __builtin_ctz(unsigned(ended));
            ended &= ended - 1;
            const int i = index[l];
            n[0][i] = out[0][l];
            n[1][i] = out[1][l];
            n[2][i] = out[2][l];
            f[i] = out[3][l];
            if (next == count) {
                live &= ~(1 << l);
                continue;
            }
            const int j = order[next++];
            index[l] = j;
            const __m256 lane = _mm256_castsi256_ps(_mm256_cmpeq_epi32(lanes, _mm256_set1_epi32(l)));
            v[0] = _mm256_blendv_ps(v[0], _mm256_set1_ps(c[0][j]), lane);
            v[1] = _mm256_blendv_ps(v[1], _mm256_set1_ps(c[1][j]), lane);
            v[2] = _mm256_blendv_ps(v[2], _mm256_set1_ps(c[2][j]), lane);
            target = _mm256_blendv_ps(target, _mm256_set1_ps(d[j]), lane);
            g = _mm256_blendv_ps(g, _mm256_set1_ps(0.5f), lane);
            steps = _mm256_andnot_si256(_mm256_castps_si256(lane), steps);
        }
    }
}

// Steps 4 and 5 of the conversion for a whole tile: the curve result n (luminance f)
// scaled to the target d with the saturation of the brighter pixel c; the result
// replaces n. Same operations as convertPixels4.
void GhostMergeAvx2::finish(const float* const c[3], const float* d, float* const n[3], const float* f, int count)
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 kr = _mm256_set1_ps(0.299f), kg = _mm256_set1_ps(0.587f), kb = _mm256_set1_ps(0.114f);
    for (int i = 0; i < count; i += 8) {
        const __m256 c0 = _mm256_load_ps(c[0] + i), c1 = _mm256_load_ps(c[1] + i), c2 = _mm256_load_ps(c[2] + i);
        const __m256 hi = _mm256_max_ps(c0, _mm256_max_ps(c1, c2));
        const __m256 lo = _mm256_min_ps(c0, _mm256_min_ps(c1, c2));
        const __m256 e = _mm256_and_ps(_mm256_cmp_ps(hi, zero, _CMP_GT_OQ), _mm256_div_ps(_mm256_sub_ps(hi, lo), hi));
        const __m256 f1 = _mm256_load_ps(f + i);
        const __m256 s = _mm256_and_ps(_mm256_cmp_ps(f1, zero, _CMP_GT_OQ), _mm256_div_ps(_mm256_load_ps(d + i), f1));
        __m256 x[3];
        for (int k = 0; k < 3; ++k)
            x[k] = _mm256_mul_ps(_mm256_load_ps(n[k] + i), s);
        const __m256 hi2 = _mm256_max_ps(x[0], _mm256_max_ps(x[1], x[2]));
        const __m256 lo2 = _mm256_min_ps(x[0], _mm256_min_ps(x[1], x[2]));
        const __m256 e2
            = _mm256_and_ps(_mm256_cmp_ps(hi2, zero, _CMP_GT_OQ), _mm256_div_ps(_mm256_sub_ps(hi2, lo2), hi2));
        const __m256 ee = _mm256_mul_ps(e, e2);
        const __m256 root = _mm256_and_ps(_mm256_cmp_ps(ee, zero, _CMP_GT_OQ), _mm256_sqrt_ps(ee));
        const __m256 b = _mm256_and_ps(_mm256_cmp_ps(e2, zero, _CMP_GT_OQ), _mm256_div_ps(root, e2));
        const __m256 m
            = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x[0], kr), _mm256_mul_ps(x[1], kg)), _mm256_mul_ps(x[2], kb));
        for (int k = 0; k < 3; ++k) {
            const __m256 t = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(x[k], m), b), m);
            _mm256_store_ps(n[k] + i, _mm256_max_ps(_mm256_min_ps(t, one), zero));
        }
    }
}
// Samples to the 0..1 scale (c / mx), targets to 0..1 (d / 65535), luminances f.
void GhostMergeAvx2::prepare(float* const c[3], float* d, float* f, float mx)
{
    const __m256 scale = _mm256_set1_ps(mx), full = _mm256_set1_ps(65535.0f);
    const __m256 kr = _mm256_set1_ps(0.299f), kg = _mm256_set1_ps(0.587f), kb = _mm256_set1_ps(0.114f);
    for (int i = 0; i < 1024; i += 8) {
        const __m256 r = _mm256_div_ps(_mm256_load_ps(c[0] + i), scale);
        const __m256 g = _mm256_div_ps(_mm256_load_ps(c[1] + i), scale);
        const __m256 b = _mm256_div_ps(_mm256_load_ps(c[2] + i), scale);
        _mm256_store_ps(c[0] + i, r);
        _mm256_store_ps(c[1] + i, g);
        _mm256_store_ps(c[2] + i, b);
        _mm256_store_ps(d + i, _mm256_div_ps(_mm256_load_ps(d + i), full));
        _mm256_store_ps(
            f + i, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r, kr), _mm256_mul_ps(g, kg)), _mm256_mul_ps(b, kb)));
    }
}

// The blend of integer samples: dark holds the darker samples as floats and
// receives trunc((dark / mx x u + t x (1 - u)) x mx) limited to 0..mx, u = min(map, 1).
void GhostMergeAvx2::blend(float* const dark[3], const float* map, const float* const t[3], float mx)
{
    const __m256 scale = _mm256_set1_ps(mx), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    for (int i = 0; i < 1024; i += 8) {
        const __m256 u = _mm256_min_ps(_mm256_loadu_ps(map + i), one);
        const __m256 w = _mm256_sub_ps(one, u);
        for (int k = 0; k < 3; ++k) {
            const __m256 own = _mm256_mul_ps(_mm256_div_ps(_mm256_load_ps(dark[k] + i), scale), u);
            __m256 v = _mm256_mul_ps(_mm256_add_ps(own, _mm256_mul_ps(_mm256_load_ps(t[k] + i), w)), scale);
            v = _mm256_min_ps(_mm256_max_ps(v, zero), scale);
            _mm256_store_ps(dark[k] + i, _mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
        }
    }
}
