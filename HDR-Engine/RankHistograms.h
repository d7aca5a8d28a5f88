#pragma once

// Histogram matching by rank without sorting pixels.
//
// Ordering every pixel by a 16-bit key, ordering the target values and giving each
// run of equal keys the mean of the values at its ranks only needs the two
// histograms: a run is all pixels of one key, and the values at its ranks follow
// from the cumulative value counts. RankHistograms keeps one row of counters per
// pool worker, so that parallel pixel loops count without sharing.

#include <cstdint>
#include <vector>

class RankHistograms {
public:
    static constexpr int keys = 65536;

    // slots: independent histograms; each has one row per worker.
    explicit RankHistograms(int slots);

    // Zeroes every worker row of a slot (in parallel).
    void clear(int slot);
    // The row of the pool worker that calls it, inside a parallel_for_ run over
    // hardwareThreads() workers.
    uint32_t* row(int slot);
    // Sums the worker rows of a slot into counts (keys entries).
    void total(int slot, uint32_t* counts) const;

    // lut[k] := the mean of the values at the ranks of the pixels with key k (the
    // k-th run of the pixels ordered by key), a 64-bit sum and an integer division;
    // keys without pixels get 0. Both histograms count the same pixels.
    static void rankMeans(const uint32_t* keyCounts, const uint32_t* valueCounts, unsigned short* lut);

private:
    unsigned workers_;
    std::vector<uint32_t> rows_;
};
