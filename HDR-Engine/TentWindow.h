#pragma once

// The tent (triangular) filter of radius r as a running window: one sample enters
// and one leaves per output, so every output costs the same whatever the radius.
//
// tentWindow() runs it along lines of n positions for any lane type L: SSEfloat (four
// lines at once), an eight-wide AVX vector, several of them side by side. L needs L{}
// (zero), L + L, L - L and float * L, lane by lane; every lane then sees the same
// operations in the same order, whatever the width.
//
// Everything here is static or a template and uses no library header, so that a
// file built for a wider instruction set gets its own copies and never replaces
// the baseline ones at link time.

#include <cstdint>

namespace Tent {

// Mirror about the edge pixel, without repeating it: -1 reads 1, n reads n - 2.
static inline int mirror(int p, int n)
{
    if (p < 0)
        return -p < n - 1 ? -p : n - 1;
    if (p > n - 1)
        return 2 * (n - 1) - p > 0 ? 2 * (n - 1) - p : 0;
    return p;
}

// 1 / (r + 1)^2 in single precision.
static inline float factor(int r)
{
    return 1.0f / float(int64_t(r + 1) * int64_t(r + 1));
}

} // namespace Tent

// tentWindow<G>(n, r, ring, sample, store) runs G groups of lanes side by side in
// lockstep (the columns of a tile, a block of lines), per group exactly as alone.
// sample(p, g) returns group g's lanes at position p after the line's boundary rule (it
// is only asked for positions -r .. n + r); store(j, g, v) receives group g's output j as
// f * (weighted sum), unclamped. The samples of a position entering the window are
// fetched after all groups of the previous output have been stored, so an in-place
// filter reads its own results where the boundary rule folds back. ring holds G (2r + 1)
// entries.
template <int G, class L, class Sample, class Store>
static inline void tentWindow(int n, int r, L* ring, Sample&& sample, Store&& store)
{
    const int K = 2 * r + 1;
    const float f = Tent::factor(r);
    L acc[G], N[G], P[G];
    for (int g = 0; g < G; ++g)
        acc[g] = N[g] = P[g] = L {};
    for (int i = 0; i <= r; ++i) {
        for (int g = 0; g < G; ++g) {
            L& left = ring[i * G + g];
            left = sample(i - r, g);
            acc[g] = acc[g] + float(i + 1) * left;
            if (i >= 1) {
                // The right half is primed with positions clamped to the line, no boundary rule.
                L& right = ring[(r + i) * G + g];
                right = sample(i < n - 1 ? i : n - 1, g);
                acc[g] = acc[g] + float(r + 1 - i) * right;
                P[g] = P[g] + right;
            }
            N[g] = N[g] + left;
        }
    }
    int pos = r;
    for (int j = 0; j < n; ++j) {
        for (int g = 0; g < G; ++g)
            store(j, g, f * acc[g]);
        if (j == n - 1)
            break;
        int idx = pos - r;
        if (idx < 0)
            idx += K;
        const int next = pos + 1 == K ? 0 : pos + 1;
        for (int g = 0; g < G; ++g) {
            const L old = ring[idx * G + g];
            const L incoming = sample(j + r + 1, g);
            acc[g] = (acc[g] - N[g]) + (P[g] + incoming);
            ring[idx * G + g] = incoming;
            const L x = ring[next * G + g];
            N[g] = (N[g] - old) + x;
            P[g] = (P[g] + incoming) - x;
        }
        pos = next;
    }
}

// One group: sample(p) and store(j, v); ring holds 2r + 1 entries.
template <class L, class Sample, class Store>
static inline void tentLine(int n, int r, L* ring, Sample&& sample, Store&& store)
{
    tentWindow<1>(
        n, r, ring, [&](int p, int) { return sample(p); }, [&](int j, int, const L& v) { store(j, v); });
}
