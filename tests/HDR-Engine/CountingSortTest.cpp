/*
 * Checks the counting sort of pixel records and of 16-bit values against std::sort, and checks
 * that rank means taken from histograms equal those taken from sorted data. The record tests build
 * input with records(), sort it into a second vector and compare it with promisedOrder(), which
 * works out the chunk length from the worker count, so the expected order depends on the machine.
 * The rank tests send the same keys and values through meansBySorting() and meansByHistograms()
 * and compare the two tables. Random inputs come from seeded generators, so a failing case can be
 * repeated.
 */
#include "HDR-Engine/CountingSort.h"
#include "HDR-Engine/PixelRecord.h"
#include "HDR-Engine/RankHistograms.h"

#include "Core/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

namespace {

// The order the record sort promises: keys ascending; among equal keys chunk by
// chunk (one chunk per worker, a multiple of 8 long), each chunk's records reversed.
std::vector<PixelRecord> promisedOrder(const std::vector<PixelRecord>& input)
{
    const size_t n = input.size();
    const size_t tasks = hardwareThreads();
    // Rounds down to a multiple of 8 after adding 8, which gives at least n / tasks + 1: the
    // chunks cover the input, and the length is never 0 even for n = 0. With n = 5000 and 8
    // workers, 625 + 8 = 633 becomes 632, so seven full chunks and one of 576. This must stay the
    // same formula as the sort's own, or the expected order shifts.
    const size_t chunk = ((n / tasks) + 8) & ~size_t(7);
    std::vector<size_t> index(n);
    for (size_t i = 0; i < n; ++i)
        index[i] = i;
    // Sorts indices instead of records, because the tie-break needs each record's position in the
    // input.
    std::sort(index.begin(), index.end(), [&](size_t a, size_t b) {
        // The last tuple member is swapped between the two sides, so within one chunk the larger
        // index comes first. Indices are unique, which leaves no ties for the unstable std::sort
        // to settle its own way.
        return std::make_tuple(input[a].key(), a / chunk, b) < std::make_tuple(input[b].key(), b / chunk, a);
    });
    std::vector<PixelRecord> out;
    for (size_t i : index)
        out.push_back(input[i]);
    return out;
}

// Key distributions: the whole 16-bit range, four values with long runs, a single run, and only
// the two ends of the range.
enum class Keys { Random, Few, Equal, Extremes };

// The index is split at 70001 so that x passes 16 bits in long inputs: record 70000 gets x =
// 70000, y = 0, and record 70001 gets x = 0, y = 1. Inputs above 65536 records therefore also
// carry coordinates too wide for a 16-bit field.
std::vector<PixelRecord> records(size_t n, Keys keys, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<PixelRecord> v;
    for (size_t i = 0; i < n; ++i) {
        unsigned key = 0;
        switch (keys) {
        case Keys::Random:
            key = rng() & 0xFFFF;
            break;
        case Keys::Few:
            key = rng() % 4;
            break;
        case Keys::Equal:
            key = 777;
            break;
        case Keys::Extremes:
            key = (rng() & 1) ? 65535 : 0;
            break;
        }
        // Distinct coordinates make every record identifiable.
        v.push_back(PixelRecord::make(unsigned(i % 70001), unsigned(i / 70001), key));
    }
    return v;
}

struct SortCase {
    size_t n;
    Keys keys;
};

class RecordSort : public ::testing::TestWithParam<SortCase> { };

TEST_P(RecordSort, MatchesStdSortAndThePromisedOrderWithinChunks)
{
    const SortCase c = GetParam();
    const std::vector<PixelRecord> input = records(c.n, c.keys, unsigned(c.n) * 7 + 1);
    const std::vector<PixelRecord> before = input;
    // The filler has a y that records() does not reach at these sizes, so an output slot the sort
    // skipped cannot pass for a real record.
    std::vector<PixelRecord> out(c.n, PixelRecord { 0xDEADBEEFull });
    CountingSort<PixelRecord>::sort(input.begin(), input.end(), out.begin());

    std::vector<unsigned> keys, expectedKeys;
    for (const PixelRecord& r : out)
        keys.push_back(r.key());
    for (const PixelRecord& r : input)
        expectedKeys.push_back(r.key());
    std::sort(expectedKeys.begin(), expectedKeys.end());
    // Keys alone are compared first, so a plain sorting error shows up apart from a wrong order
    // among equal keys.
    EXPECT_EQ(keys, expectedKeys);

    const std::vector<PixelRecord> promised = promisedOrder(input);
    ASSERT_EQ(out.size(), promised.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i].bits, promised[i].bits) << "at " << i;
    // The sort writes to a separate range and must leave its source as it was.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(input[i].bits, before[i].bits);
}

// Sizes 7, 8 and 9 sit around the chunk granularity of 8, and the small ones leave workers without
// a chunk on machines with several threads. 12345, 4099 and 300007 are not multiples of 8, so
// their last chunk is partial.
INSTANTIATE_TEST_SUITE_P(Sizes, RecordSort,
    ::testing::Values(SortCase { 0, Keys::Random }, SortCase { 1, Keys::Random }, SortCase { 2, Keys::Equal },
        SortCase { 7, Keys::Random }, SortCase { 8, Keys::Few }, SortCase { 9, Keys::Equal },
        SortCase { 100, Keys::Few }, SortCase { 1000, Keys::Equal }, SortCase { 12345, Keys::Random },
        SortCase { 4099, Keys::Extremes }, SortCase { 300007, Keys::Random }, SortCase { 300007, Keys::Few }));

// The output has three slots although nothing is sorted, so a stray write would change one of the
// 42s.
TEST(RecordSort, EmptyRangeWritesNothing)
{
    std::vector<PixelRecord> input;
    std::vector<PixelRecord> out(3, PixelRecord { 42 });
    CountingSort<PixelRecord>::sort(input.begin(), input.end(), out.begin());
    for (const PixelRecord& r : out)
        EXPECT_EQ(r.bits, 42u);
}

TEST(RecordSort, EqualKeysComeChunkByChunkEachReversed)
{
    const size_t n = 5000;
    const std::vector<PixelRecord> input = records(n, Keys::Equal, 3);
    std::vector<PixelRecord> out(n);
    CountingSort<PixelRecord>::sort(input.begin(), input.end(), out.begin());
    // On a single thread the chunk is 5008, longer than the input, which is why the checks below
    // clamp it to n.
    const size_t chunk = ((n / hardwareThreads()) + 8) & ~size_t(7);
    // The first record of the output is the last of chunk 0.
    EXPECT_EQ(out[0].bits, input[std::min(chunk, n) - 1].bits);
    // The first input record closes chunk 0's reversed run.
    EXPECT_EQ(out[std::min(chunk, n) - 1].bits, input[0].bits);
}

// Four records always fit in one chunk of 8, and the distinct keys make the result independent of
// chunking.
TEST(RecordSort, ExtremeKeysGoToTheEnds)
{
    std::vector<PixelRecord> input = { PixelRecord::make(1, 0, 300), PixelRecord::make(2, 0, 65535),
        PixelRecord::make(3, 0, 0), PixelRecord::make(4, 0, 9) };
    std::vector<PixelRecord> out(4);
    CountingSort<PixelRecord>::sort(input.begin(), input.end(), out.begin());
    EXPECT_EQ(out.front().x(), 3u);
    EXPECT_EQ(out.back().x(), 2u);
}

// Covers the in-place form of the sort, which takes one range and no output. Equal values cannot
// be told apart, so std::sort gives the full expected result.
class ValueSort : public ::testing::TestWithParam<SortCase> { };

TEST_P(ValueSort, SortsInPlaceLikeStdSort)
{
    const SortCase c = GetParam();
    std::vector<unsigned short> values;
    for (const PixelRecord& r : records(c.n, c.keys, unsigned(c.n) + 11))
        values.push_back((unsigned short)r.key());
    std::vector<unsigned short> expected = values;
    std::sort(expected.begin(), expected.end());
    CountingSort<unsigned short>::sort(values.begin(), values.end());
    EXPECT_EQ(values, expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ValueSort,
    ::testing::Values(SortCase { 0, Keys::Random }, SortCase { 1, Keys::Random }, SortCase { 3, Keys::Random },
        SortCase { 8, Keys::Random }, SortCase { 9, Keys::Few }, SortCase { 1000, Keys::Equal },
        SortCase { 4099, Keys::Extremes }, SortCase { 250003, Keys::Random }));

TEST(ValueSort, SortsASubrangeOnly)
{
    // The outer values are on the wrong sides, the largest in front and the smallest at the back,
    // so a sort that ran one element too far would move them.
    std::vector<unsigned short> values = { 9, 5, 4, 3, 2, 1, 0 };
    CountingSort<unsigned short>::sort(values.begin() + 1, values.end() - 1);
    EXPECT_EQ(values, (std::vector<unsigned short> { 9, 1, 2, 3, 4, 5, 0 }));
}

TEST(PixelRecord, KeepsTheLayoutForSmallCoordinatesAndWidensLargeOnes)
{
    const PixelRecord small = PixelRecord::make(0x1234, 0xABCD, 0xBEEF);
    // Pins the packed form: x in bits 0 to 15, y in bits 16 to 31, the key from bit 32.
    EXPECT_EQ(small.bits, 0x0000BEEFABCD1234ull);
    // x = 70000 needs 17 bits and y = 16777215 needs 24. Only the accessors are checked here, so
    // the place of the extra bits stays open.
    const PixelRecord wide = PixelRecord::make(70000, 16777215, 65535);
    EXPECT_EQ(wide.x(), 70000u);
    EXPECT_EQ(wide.y(), 16777215u);
    EXPECT_EQ(wide.key(), 65535u);
    EXPECT_EQ(CountingSort<PixelRecord>::key(wide), 65535u);
}

// ---------------------------------------------------------------------------
// Matching by rank from histograms gives what sorting gives: order the pixels by
// key and the values ascending, then every run of equal keys takes the mean of the
// values at its ranks.

std::vector<unsigned short> meansBySorting(const std::vector<unsigned short>& keys, std::vector<unsigned short> values)
{
    const size_t n = keys.size();
    std::vector<PixelRecord> points(n), sorted(n);
    for (size_t i = 0; i < n; ++i)
        points[i] = PixelRecord::make(unsigned(i % 1000), unsigned(i / 1000), keys[i]);
    // Only the keys of the sorted records are read afterwards, so the order among equal keys has
    // no effect on the means.
    CountingSort<PixelRecord>::sort(points.begin(), points.end(), sorted.begin());
    CountingSort<unsigned short>::sort(values.begin(), values.end());
    std::vector<unsigned short> lut(65536, 0);
    // k is the first rank of a run and e ends one past it. Sorted keys 3, 3, 9 with values 10, 21,
    // 30 give lut[3] = 31 / 2 = 15, rounded down, and lut[9] = 30. The sum is 64 bits wide because
    // more than 65537 values of 65535 would overflow 32 bits.
    for (size_t k = 0; k < n;) {
        size_t e = k;
        uint64_t sum = 0;
        while (e < n && sorted[e].key() == sorted[k].key())
            sum += values[e++];
        lut[sorted[k].key()] = (unsigned short)(sum / (e - k));
        k = e;
    }
    return lut;
}

std::vector<unsigned short> meansByHistograms(
    const std::vector<unsigned short>& keys, const std::vector<unsigned short>& values)
{
    // Counted in parallel through the per-worker rows, as the pixel loops do.
    RankHistograms histograms(2);
    // Histogram 0 counts keys and histogram 1 counts values. Both are cleared before counting, so
    // with no pixels the totals are still defined.
    histograms.clear(0);
    histograms.clear(1);
    const int n = int(keys.size());
    if (n > 0)
        parallel_for_(
            0, n, 64,
            [&](int i0) {
                // The rows are fetched inside the body because they belong to the worker running
                // this block; the plain increments below would race on a shared row.
                uint32_t* k = histograms.row(0);
                uint32_t* v = histograms.row(1);
                for (int i = i0; i < std::min(n, i0 + 64); ++i) {
                    ++k[keys[size_t(i)]];
                    ++v[values[size_t(i)]];
                }
            },
            hardwareThreads());
    std::vector<uint32_t> keyCounts(65536), valueCounts(65536);
    histograms.total(0, keyCounts.data());
    histograms.total(1, valueCounts.data());
    std::vector<unsigned short> lut(65536);
    RankHistograms::rankMeans(keyCounts.data(), valueCounts.data(), lut.data());
    return lut;
}

// valueSpread is used as a divisor, so it must be above 0. A small spread gives many equal values,
// 65536 the full 16-bit range.
struct RankCase {
    size_t n;
    Keys keys;
    int valueSpread; // values in 0 .. valueSpread - 1
};

class RankMeans : public ::testing::TestWithParam<RankCase> { };

TEST_P(RankMeans, EqualTheMeansOfTheSortedValuesPerRunOfKeys)
{
    const RankCase c = GetParam();
    std::mt19937 rng(unsigned(c.n) * 13 + 5);
    std::vector<unsigned short> keys, values;
    for (const PixelRecord& r : records(c.n, c.keys, unsigned(c.n) + 3)) {
        keys.push_back((unsigned short)r.key());
        values.push_back((unsigned short)(rng() % unsigned(c.valueSpread)));
    }
    const std::vector<unsigned short> expected = meansBySorting(keys, values);
    const std::vector<unsigned short> got = meansByHistograms(keys, values);
    std::vector<bool> used(65536, false);
    for (unsigned short k : keys)
        used[k] = true;
    // Compares only keys that occur. The match is exact, so both ways must round the mean down
    // alike.
    for (size_t k = 0; k < 65536; ++k) {
        if (used[k]) {
            ASSERT_EQ(got[k], expected[k]) << "key " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RankMeans,
    ::testing::Values(RankCase { 1, Keys::Random, 65536 }, RankCase { 2, Keys::Equal, 65536 },
        RankCase { 9, Keys::Few, 7 }, RankCase { 1000, Keys::Random, 65536 }, RankCase { 4099, Keys::Extremes, 3 },
        RankCase { 100000, Keys::Few, 65536 }, RankCase { 200003, Keys::Random, 500 }));

TEST(RankMeans, KeysWithoutPixelsGetZeroAndEmptyInputIsHarmless)
{
    // With n = 0 the counting loop is skipped and the means are taken from empty histograms.
    const std::vector<unsigned short> got = meansByHistograms({}, {});
    for (unsigned short v : got)
        ASSERT_EQ(v, 0);
    // Keys 3 and 9: ranks 0..1 take the two smallest values (10, 20), ranks 2..3 the others.
    const std::vector<unsigned short> lut = meansByHistograms({ 9, 3, 9, 3 }, { 40, 10, 30, 20 });
    EXPECT_EQ(lut[3], 15);
    EXPECT_EQ(lut[9], 35);
    EXPECT_EQ(lut[4], 0);
}

} // namespace
