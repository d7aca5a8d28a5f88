/*
 * Checks progress cells, plain floats that several threads may add to at once without losing an
 * add. A null cell is accepted too: writes do nothing and reads give 0.
 */
#include "Core/Progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Steps whose sums stay exact in a float, so any lost add shows.
class ProgressAdd : public ::testing::TestWithParam<float> { };

TEST_P(ProgressAdd, ConcurrentAddsReachExactSum)
{
    const float step = GetParam();
    constexpr int threads = 8;
    constexpr int addsPerThread = 100000;
    float cell = 0.0f;
    std::atomic<int> ready { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // All workers start together so that their adds overlap.
            ++ready;
            // Spins until all eight workers have arrived.
            while (ready.load() < threads) { }
            for (int i = 0; i < addsPerThread; ++i)
                addProgress(&cell, step);
        });
    for (std::thread& w : workers)
        w.join();
    // The sums are 800000 and 200000, both below 2^24, where floats still hold these steps
    // exactly, so strict equality is fair.
    EXPECT_EQ(readProgress(&cell), step * float(threads * addsPerThread));
}

INSTANTIATE_TEST_SUITE_P(Steps, ProgressAdd, ::testing::Values(1.0f, 0.25f));

TEST(Progress, NullCellReportsNothing)
{
    addProgress(nullptr, 1.0f);
    setProgress(nullptr, 1.0f);
    EXPECT_EQ(readProgress(nullptr), 0.0f);
    float cell = 0.0f;
    // 0.5 and 0.25 are exact in binary.
    setProgress(&cell, 0.5f);
    addProgress(&cell, 0.25f);
    EXPECT_EQ(readProgress(&cell), 0.75f);
}

} // namespace
