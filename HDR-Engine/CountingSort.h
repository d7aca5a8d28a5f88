#pragma once

// CountingSort<T>: sorts large arrays by a 16-bit key in linear time on all cores.
//
// The primary template moves 64-bit records whose key lies in bits 32-47 (see
// PixelRecord) into an output range; CountingSort<unsigned short> sorts 16-bit
// values in place. The input is cut into one chunk per worker; among equal keys
// the records of chunk 0 come first, then those of chunk 1 and so on, each chunk's
// records in reverse order. The record sort is therefore not stable.
// Counters are 32 bits: a range of 2^32 elements or more is refused.

#include "Core/Parallel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace Detail {

// Chunks of the input: one per task, each a multiple of 8 elements long.
struct CountingSortChunks {
    explicit CountingSortChunks(size_t count)
        : n(count)
        , tasks(hardwareThreads())
        , length(((count / tasks) + 8) & ~size_t(7))
    {
        if (count > size_t(UINT32_MAX))
            throw std::length_error("CountingSort: too many elements");
    }
    size_t begin(int task) const { return std::min(n, size_t(task) * length); }
    size_t end(int task) const { return std::min(n, (size_t(task) + 1) * length); }

    size_t n;
    unsigned tasks;
    size_t length;
};

constexpr size_t countingSortKeys = 65536;

} // namespace Detail

template <class T> class CountingSort {
public:
    static_assert(
        sizeof(T) == 8 && std::is_trivially_copyable<T>::value, "records are 64-bit with the key in bits 32-47");

    static unsigned key(const T& record)
    {
        uint64_t bits;
        std::memcpy(&bits, &record, sizeof(bits));
        return unsigned(bits >> 32) & 0xFFFFu;
    }

    // Writes the records of [first, last) into [out, out + (last - first)) in
    // ascending key order; the ranges must not overlap.
    template <class It, class Out> static void sort(const It& first, const It& last, const Out& out)
    {
        using Detail::countingSortKeys;
        const size_t n = size_t(last - first);
        if (n == 0)
            return;
        const Detail::CountingSortChunks chunks(n);
        const int tasks = int(chunks.tasks);
        std::vector<uint32_t> prefix(countingSortKeys + 1, 0);
        std::vector<uint32_t> counts(size_t(tasks) * countingSortKeys, 0);
        uint32_t* count = counts.data();
        uint32_t* pre = prefix.data();

        parallel_for_(
            0, tasks, 1,
            [&chunks, &first, count](int a) {
                uint32_t* row = count + size_t(a) * countingSortKeys;
                const size_t e = chunks.end(a);
                for (size_t i = chunks.begin(a); i < e; ++i)
                    ++row[key(first[std::ptrdiff_t(i)])];
            },
            chunks.tasks);

        // Rows made cumulative over the chunks, per key range.
        const size_t perTask = (size_t(tasks) + countingSortKeys - 1) / size_t(tasks);
        parallel_for_(
            0, tasks, 1,
            [tasks, perTask, count, pre](int b) {
                const size_t k0 = std::min(countingSortKeys, size_t(b) * perTask);
                const size_t k1 = std::min(countingSortKeys, k0 + perTask);
                for (int j = 1; j < tasks; ++j) {
                    uint32_t* row = count + size_t(j) * countingSortKeys;
                    const uint32_t* previous = row - countingSortKeys;
                    for (size_t k = k0; k < k1; ++k)
                        row[k] += previous[k];
                }
                const uint32_t* last = count + size_t(tasks - 1) * countingSortKeys;
                for (size_t k = k0; k < k1; ++k)
                    pre[k + 1] = last[k];
            },
            chunks.tasks);

        pre[0] = 0;
        for (size_t k = 1; k < countingSortKeys; ++k)
            pre[k] += pre[k - 1];

        parallel_for_(
            0, tasks, 1,
            [&chunks, &first, &out, count, pre](int a) {
                uint32_t* row = count + size_t(a) * countingSortKeys;
                const size_t e = chunks.end(a);
                for (size_t i = chunks.begin(a); i < e; ++i) {
                    const T& record = first[std::ptrdiff_t(i)];
                    const unsigned k = key(record);
                    --row[k];
                    out[std::ptrdiff_t(pre[k]) + std::ptrdiff_t(row[k])] = record;
                }
            },
            chunks.tasks);
    }
};

template <> class CountingSort<unsigned short> {
public:
    // Sorts the values of [first, last) ascending in place.
    template <class It> static void sort(const It& first, const It& last)
    {
        using Detail::countingSortKeys;
        const size_t n = size_t(last - first);
        if (n == 0)
            return;
        const Detail::CountingSortChunks chunks(n);
        const int tasks = int(chunks.tasks);
        std::vector<uint32_t> prefix(countingSortKeys + 1, 0);
        std::vector<uint32_t> counts(size_t(tasks) * countingSortKeys, 0);
        std::vector<uint32_t> offsets(size_t(tasks) * countingSortKeys, 0);
        uint32_t* count = counts.data();
        uint32_t* offset = offsets.data();
        uint32_t* pre = prefix.data();

        parallel_for_(
            0, tasks, 1,
            [&chunks, &first, count](int a) {
                uint32_t* row = count + size_t(a) * countingSortKeys;
                const size_t e = chunks.end(a);
                for (size_t i = chunks.begin(a); i < e; ++i)
                    ++row[unsigned(first[std::ptrdiff_t(i)])];
            },
            chunks.tasks);

        // Exclusive offsets of every chunk within each value's run.
        const size_t perTask = (size_t(tasks) + countingSortKeys - 1) / size_t(tasks);
        parallel_for_(
            0, tasks, 1,
            [tasks, perTask, count, offset, pre](int b) {
                const size_t k0 = std::min(countingSortKeys, size_t(b) * perTask);
                const size_t k1 = std::min(countingSortKeys, k0 + perTask);
                for (int j = 1; j < tasks; ++j) {
                    uint32_t* row = offset + size_t(j) * countingSortKeys;
                    const uint32_t* previous = row - countingSortKeys;
                    const uint32_t* previousCount = count + size_t(j - 1) * countingSortKeys;
                    for (size_t k = k0; k < k1; ++k)
                        row[k] = previous[k] + previousCount[k];
                }
                const uint32_t* lastOffset = offset + size_t(tasks - 1) * countingSortKeys;
                const uint32_t* lastCount = count + size_t(tasks - 1) * countingSortKeys;
                for (size_t k = k0; k < k1; ++k)
                    pre[k + 1] = lastOffset[k] + lastCount[k];
            },
            chunks.tasks);

        pre[0] = 0;
        for (size_t k = 1; k < countingSortKeys; ++k)
            pre[k] += pre[k - 1];

        parallel_for_(
            0, tasks, 1,
            [&first, count, offset, pre](int a) {
                const uint32_t* row = count + size_t(a) * countingSortKeys;
                const uint32_t* rowOffset = offset + size_t(a) * countingSortKeys;
                for (size_t k = 0; k < countingSortKeys; ++k) {
                    const uint32_t c = row[k];
                    if (c == 0)
                        continue;
                    std::fill_n(first + std::ptrdiff_t(pre[k]) + std::ptrdiff_t(rowOffset[k]), c, (unsigned short)k);
                }
            },
            chunks.tasks);
    }
};
