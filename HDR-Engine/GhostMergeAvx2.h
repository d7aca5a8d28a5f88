#pragma once

// The ghost merge's per-tile loops built for AVX2 (GhostMergeAvx2.cpp); only called when
// Core/CpuFeatures.h says the processor has AVX2. The arrays are planar and 32-byte
// aligned; counts of 1024 cover a whole 32 x 32 tile.

namespace GhostMergeAvx2 {

// The darkening-curve search of the count listed pixels (order), at most maxCurveSteps
// steps each: n and f receive the curve result and its luminance.
void searchCurves(const float* const c[3], const float* d, const unsigned short* order, int count, float* const n[3],
    float* f, int maxCurveSteps);
// The curve result n (luminance f) scaled to the target d with the saturation of c, in place.
void finish(const float* const c[3], const float* d, float* const n[3], const float* f, int count);
// Samples to 0..1 (c / mx), targets to 0..1 (d / 65535), luminances f; 1024 pixels.
void prepare(float* const c[3], float* d, float* f, float mx);
// dark = trunc((dark / mx u + t (1 - u)) mx) limited to 0..mx, u = min(map, 1); 1024 pixels.
void blend(float* const dark[3], const float* map, const float* const t[3], float mx);

} // namespace GhostMergeAvx2
