#pragma once

// What the contrast cleaner's line code shares with its instruction-set variants
// (ContrastCleanerAvx.cpp, ContrastCleanerAvx512.cpp): the four-wide change limit, which
// every file compiles on its own (internal linkage, so no variant's copy replaces the
// baseline's), and the variants' entries. The variants compute exactly what the
// four-wide code computes; they are called only when Core/CpuFeatures.h allows them.

#include "HDR-Engine/ContrastCleaner.h"
#include "HDR-Engine/SSEfloat.h"

namespace ContrastCleanerLine {

// Entries of the rank transfer's sliding window.
constexpr int kWindow = 21;

namespace {

// Moves v toward its processed neighbour p, never past the luminance yRef and never
// further than the neighbour plus the allowance a permits.
inline SSEfloat limit(const SSEfloat& v, const SSEfloat& p, const SSEfloat& yRef, const SSEfloat& a)
{
    const SSEfloat t = p + clamp(v - p, -a, a);
    const SSEfloat below = max(v, min(t, yRef));
    const SSEfloat above = min(v, max(t, yRef));
    return select(v < yRef, below, select(v > yRef, above, v));
}

// The change limit of clear() along the cleaned line, forward over k = from .. to - 1 and
// backward over k = from .. downTo.
inline void limitForward(ContrastCleaner::Input* input, int from, int to, const SSEfloat& weights)
{
    const SSEfloat one(1.0f);
    for (int k = from; k < to; ++k) {
        const SSEfloat yRef = broadcast0(input[k].coarse);
        const SSEfloat dY = abs(yRef - broadcast0(input[k - 1].coarse));
        input[k].cleaned = limit(input[k].cleaned, input[k - 1].cleaned, yRef, (weights * dY + one) * dY);
    }
}

inline void limitBackward(ContrastCleaner::Input* input, int from, int downTo, const SSEfloat& weights)
{
    const SSEfloat one(1.0f);
    for (int k = from; k >= downTo; --k) {
        const SSEfloat yRef = broadcast0(input[k].coarse);
        const SSEfloat dY = abs(yRef - broadcast0(input[k + 1].coarse));
        input[k].cleaned = limit(input[k].cleaned, input[k + 1].cleaned, yRef, (weights * dY + one) * dY);
    }
}

} // namespace

} // namespace ContrastCleanerLine

namespace ContrastCleanerAvx {

// The rank transfer of clear() over points start .. m - 1 of one line, the window
// holding point start - 1's entries.
void rankTransfer(ContrastCleaner::Input* input, int m, SSEfloat* window, int start);
// The rank transfer and the change limit of clear() for two lines of ma and mb points
// (both at least 2), from their initial windows.
void clearPair(ContrastCleaner::Input* a, int ma, ContrastCleaner::Input* b, int mb, const SSEfloat* windowA,
    const SSEfloat* windowB, const SSEfloat& weights);

} // namespace ContrastCleanerAvx

namespace ContrastCleanerAvx512 {

// clearPair() for four lines of m[j] points (each at least 2).
void clearQuad(ContrastCleaner::Input* const* line, const int* m, const SSEfloat (*first)[ContrastCleanerLine::kWindow],
    const SSEfloat& weights);
// The change limit of improve() along records (1 to 4 of them) of four interleaved lines
// (point k of line j at record[j / 4][4 k + j % 4]).
void improveRecords(SSEfloat* const* record, int records, const int* lengths, int longest, const SSEfloat& weights);
// The change limit of reduceArtefacts() on 32 lanes: y[32 i + l], d[32 i + l].
void sweepBand(const float* y, float* d, int n);

} // namespace ContrastCleanerAvx512
