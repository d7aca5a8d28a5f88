/*
 * Turns the per-worker counts of a finished pass into one smoothed histogram with its display
 * scales. The worker arrays are summed first, the sums are then averaged over neighbouring bins,
 * and the scales come from the smoothed bins, so the steps depend on this order.
 */
#include "Imaging/Histogram.h"

#include <algorithm>
#include <array>

void Histogram::finish(const std::vector<Bin>& perWorker, int workers)
{
    Bin merged[256];
    std::copy(perWorker.begin(), perWorker.begin() + 256, merged);
    for (int k = 1; k < workers; ++k) {
        const Bin* a = perWorker.data() + size_t(k) * 256;
        for (int i = 0; i < 256; ++i) {
            merged[i].r += a[i].r;
            merged[i].g += a[i].g;
            merged[i].b += a[i].b;
            merged[i].y += a[i].y;
        }
    }

    // The end bins lack a neighbour on one side, so they keep their plain counts.
    bins[0] = merged[0];
    bins[255] = merged[255];
    for (int i = 1; i < 255; ++i) {
        bins[i].r = (merged[i - 1].r + merged[i].r + merged[i + 1].r) / 3.0f;
        bins[i].g = (merged[i - 1].g + merged[i].g + merged[i + 1].g) / 3.0f;
        bins[i].b = (merged[i - 1].b + merged[i].b + merged[i + 1].b) / 3.0f;
        bins[i].y = (merged[i - 1].y + merged[i].y + merged[i + 1].y) / 3.0f;
    }

    // Scales: the sixth-largest bin when at least 16 bins are occupied, else the largest.
    std::array<std::array<float, 256>, 5> sorted;
    for (int i = 0; i < 256; ++i) {
        sorted[0][size_t(i)] = std::max(std::max(bins[i].r, bins[i].g), bins[i].b);
        sorted[1][size_t(i)] = bins[i].r;
        sorted[2][size_t(i)] = bins[i].g;
        sorted[3][size_t(i)] = bins[i].b;
        sorted[4][size_t(i)] = bins[i].y;
    }
    float scales[5];
    for (size_t k = 0; k < 5; ++k) {
        std::array<float, 256>& s = sorted[k];
        std::sort(s.begin(), s.end());
        // After the ascending sort s[240] is the sixteenth-largest value. With s[240] at 0 and a
        // largest bin of 500 the scale is 0.002; an empty channel gets 0.
        const float v = s[240] > 0.0f ? s[250] : s[255];
        scales[k] = v != 0.0f ? 1.0f / v : 0.0f;
    }
    rgbScale = scales[0];
    rScale = scales[1];
    gScale = scales[2];
    bScale = scales[3];
    yScale = scales[4];
    valid = true;
}
