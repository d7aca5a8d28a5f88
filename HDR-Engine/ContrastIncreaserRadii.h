#pragma once

// The increaser's radius loop over a block of samples of one line, built once per
// instruction set (SSE2, AVX, AVX-512). Every build applies the same single-precision
// operations in the same order to every lane; the wider ones only handle two or four
// neighbouring samples per vector, so all of them give identical results.

#include "HDR-Engine/SSEfloat.h"

#include <type_traits>

namespace ContrastIncreaserRadii {

// Samples 0 .. count - 1 of a block (count rounded up to the build's width; the arrays
// hold that many). h .. xMin are the per-sample constants; lo[2 j + side] and
// hi[2 j + side] point at the scaled envelope samples that radius j reaches on that side
// (forward 0, backward 1) from sample 0. The sums l, o and mm are written per sample.
struct Args {
    const SSEfloat* h;
    const SSEfloat* v;
    const SSEfloat* R;
    const SSEfloat* wMax;
    const SSEfloat* xMin;
    const SSEfloat* const* lo;
    const SSEfloat* const* hi;
    const float* rk; // radius j times k
    int n;
    int smallCount;
    float k;
    SSEfloat* l;
    SSEfloat* o;
    SSEfloat* mm;
};

// One run of positions sharing the level entries low0/low1 and high0/high1: position c
// gets lo[c] = ((1 - f) low0 + f low1) / 257 and hi[c] likewise, f = f0 + c step (all
// exact multiples of step below 1). Handles the first positions of the run in whole
// steps of the build's width and returns how many it did.
using Interpolate = int (*)(SSEfloat* lo, SSEfloat* hi, const SSEfloat& low0, const SSEfloat& low1,
    const SSEfloat& high0, const SSEfloat& high1, float f0, float step, int count);

// One build of the loop: the sums of count samples (a multiple of width), the envelope
// interpolation, and the samples it handles per step.
struct Build {
    void (*sums)(const Args& args, int count);
    Interpolate interpolate;
    int width;
};

extern const Build sse2;
extern const Build avx;
extern const Build avx512;

// The line tent (radius r, mirror boundary, in place) over n line elements of 16 floats,
// from fields: floats 0..3 (the low field) and 4..7 (the high field) of every element,
// both at once; ring holds 8 (2 r + 1) floats.
void tentPairAvx(float* fields, int n, int r, float* ring);

} // namespace ContrastIncreaserRadii
