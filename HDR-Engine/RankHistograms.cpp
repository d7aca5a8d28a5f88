/*
 * Counts pixels per 16-bit key in one row of counters per pool worker and turns two summed
 * histograms into a rank-matching table. The rows lie slot by slot, then worker by worker in one
 * vector, so clear(), row() and total() share the same index arithmetic. A slot is cleared, filled
 * through row() inside a parallel loop and summed by total() once that loop has ended; rankMeans()
 * works on the sums alone.
 */
#include "HDR-Engine/RankHistograms.h"

#include "Core/Parallel.h"

#include <algorithm>
#include <cstring>

RankHistograms::RankHistograms(int slots)
    : workers_(hardwareThreads())
    , rows_(size_t(slots) * workers_ * keys)
{
}

void RankHistograms::clear(int slot)
{
    uint32_t* base = rows_.data() + size_t(slot) * workers_ * keys;
    parallel_for_(
        0, int(workers_), 1, [base](int w) { std::memset(base + size_t(w) * keys, 0, keys * sizeof(uint32_t)); },
        workers_);
}

uint32_t* RankHistograms::row(int slot)
{
    // Limited so that the pointer stays within the rows of this slot.
    const unsigned w = std::min(unsigned(workerIndex()), workers_ - 1);
    return rows_.data() + (size_t(slot) * workers_ + w) * keys;
}

void RankHistograms::total(int slot, uint32_t* counts) const
{
    const uint32_t* base = rows_.data() + size_t(slot) * workers_ * keys;
    const unsigned workers = workers_;
    const int parts = int(workers);
    // Rounded up so that the parts cover every key: six workers get 10923 keys each, and the last
    // stops at 65536 after 10921.
    const int span = (keys + parts - 1) / parts;
    parallel_for_(
        0, parts, 1,
        [=](int p) {
            const int k0 = std::min(keys, p * span), k1 = std::min(keys, k0 + span);
            std::memcpy(counts + k0, base + k0, size_t(k1 - k0) * sizeof(uint32_t));
            for (unsigned w = 1; w < workers; ++w) {
                const uint32_t* r = base + size_t(w) * keys;
                for (int k = k0; k < k1; ++k)
                    counts[k] += r[k];
            }
        },
        workers_);
}

void RankHistograms::rankMeans(const uint32_t* keyCounts, const uint32_t* valueCounts, unsigned short* lut)
{
    // value and left carry over from key to key, so both histograms are walked once. With key
    // counts 2, 1 and value counts 1, 2, key 0 takes the values 0 and 1 (mean 0 after the integer
    // division) and key 1 the remaining 1.
    int value = 0;
    uint32_t left = valueCounts[0];
    for (int k = 0; k < keys; ++k) {
        uint32_t need = keyCounts[k];
        if (need == 0) {
            lut[k] = 0;
            continue;
        }
        uint64_t sum = 0;
        uint32_t taken = 0;
        while (need > 0) {
            while (left == 0 && value + 1 < keys)
                left = valueCounts[++value];
            if (left == 0)
                break;
            const uint32_t take = std::min(need, left);
            sum += uint64_t(take) * uint64_t(value);
            taken += take;
            need -= take;
            left -= take;
        }
        lut[k] = taken > 0 ? (unsigned short)(sum / keyCounts[k]) : 0;
    }
}
