/*
 * Gives each pixel the mean of the target values at the ranks of its run of equal keys. The sorted
 * records are cut into one chunk per worker, and both borders of a chunk move on to the next key
 * change. Neighbouring chunks compute the same border, so a run falls to one worker; a chunk that
 * lies inside a longer run ends up empty.
 */
#include "HDR-Engine/RankMatching.h"

#include "Core/Parallel.h"

#include <algorithm>
#include <cstdint>

void assignRanks(const std::vector<PixelRecord>& sorted, const std::vector<unsigned short>& values,
                 Buffer2D<unsigned short>& target)
{
    const size_t count = std::min(sorted.size(), values.size());
    if (count == 0)
        return;
    const unsigned chunks = hardwareThreads();
    // The + 1 lets the last chunk reach the end: 10 records on 4 workers give length 3 and borders
    // 0, 3, 6, 9, 10.
    const size_t length = count / chunks + 1;
    const PixelRecord* points = sorted.data();
    const unsigned short* v = values.data();
    // First position at or after p where a new run of equal keys starts.
    auto runStart = [points, count](size_t p) {
        if (p == 0 || p >= count)
            return std::min(p, count);
        const unsigned previous = points[p - 1].key();
        while (p < count && points[p].key() == previous)
            ++p;
        return p;
    };
    parallel_for_(0, int(chunks), 1, [&](int j) {
        const size_t begin = runStart(std::min(count, size_t(j) * length));
        const size_t end = runStart(std::min(count, (size_t(j) + 1) * length));
        size_t k = begin;
        while (k < end) {
            const unsigned key = points[k].key();
            size_t e = k;
            uint64_t sum = 0;
            while (e < end && points[e].key() == key)
                sum += v[e++];
            const unsigned short mean = (unsigned short)(sum / uint64_t(e - k));
            for (size_t i = k; i < e; ++i)
                elementOf(target, int(points[i].x()), int(points[i].y())) = mean;
            k = e;
        }
    }, chunks);
}
