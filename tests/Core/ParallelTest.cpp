/*
 * Exercises parallel_for_ and the list of worker pools behind it. Loop bodies record the values,
 * pools and worker indices they see, and the checks run once the loop has returned. Pools outlive
 * their loops and are picked by worker count, so several tests ask for a count of their own (11,
 * 13) and then count the pools of that size. A new test that used one of those counts would upset
 * them.
 */
#include "Core/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Items finish in no fixed order, so the values are sorted before they are returned. Duplicates
// are kept, so a value that ran twice shows up in the comparison.
std::vector<int> runItems(int begin, int end, int step, unsigned threads)
{
    std::mutex m;
    std::vector<int> seen;
    parallel_for_(
        begin, end, step,
        [&](int v) {
            std::lock_guard<std::mutex> lock(m);
            seen.push_back(v);
        },
        threads);
    // No lock is needed here: parallel_for_ has returned, so no body is still appending.
    std::sort(seen.begin(), seen.end());
    return seen;
}

int poolsOfSize(int n)
{
    // The pool list is shared by all callers, so it is walked under its own mutex.
    std::lock_guard<std::mutex> lock(Parallels::mutex_);
    return int(std::count_if(
        Parallels::list_.begin(), Parallels::list_.end(), [n](const Parallel& p) { return p.workerCount() == n; }));
}

struct ItemCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    int begin, end, step;
    unsigned threads;
    std::vector<int> expected; // sorted
};

class ParallelItems : public ::testing::TestWithParam<ItemCase> { };

TEST_P(ParallelItems, RunsEachValueOnce)
{
    const ItemCase& c = GetParam();
    EXPECT_EQ(runItems(c.begin, c.end, c.step, c.threads), c.expected);
}

// The end is exclusive in both directions: 9 down to -1 by -2 gives 9, 7, 5, 3, 1. A range that
// the step leads away from, or a zero step, runs nothing. In wideRange the distance is 4000000000,
// more than a 32-bit int holds, while each value itself still fits.
const ItemCase kItemCases[] = {
    { "up", 0, 10, 1, 4, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
    { "step3", 0, 10, 3, 4, { 0, 3, 6, 9 } },
    { "down", 9, -1, -1, 4, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
    { "down2", 9, -1, -2, 4, { 1, 3, 5, 7, 9 } },
    { "emptyUp", 5, 5, 1, 4, {} },
    { "emptyStep4", 5, 5, 4, 4, {} },
    { "emptyDown", 5, 5, -1, 4, {} },
    { "reversedPositive", 10, 0, 1, 4, {} },
    { "reversedNegative", 0, 10, -1, 4, {} },
    { "stepZero", 0, 10, 0, 4, {} },
    { "fewerItemsThanWorkers", 0, 3, 1, 8, { 0, 1, 2 } },
    { "singleWorker", -3, 3, 2, 1, { -3, -1, 1 } },
    { "wideRange", -2000000000, 2000000000, 1000000000, 3, { -2000000000, -1000000000, 0, 1000000000 } },
};

INSTANTIATE_TEST_SUITE_P(Cases, ParallelItems, ::testing::ValuesIn(kItemCases),
    [](const ::testing::TestParamInfo<ItemCase>& info) { return info.param.name; });

TEST(Parallel, HardwareThreadsIsAtLeastOne)
{
    EXPECT_GE(hardwareThreads(), 1u);
}

TEST(Parallel, ShorterLoopReusesLongerItemList)
{
    // 11 workers: a size no other test uses, so the pool is this test's own.
    EXPECT_EQ(runItems(0, 1000, 1, 11).size(), 1000u);
    // Three items after a thousand on the same pool: leftovers of the longer loop would appear as
    // extra values.
    EXPECT_EQ(runItems(100, 103, 1, 11), (std::vector<int> { 100, 101, 102 }));
    EXPECT_EQ(poolsOfSize(11), 1);
}

TEST(Parallel, NestedLoopRunsOnSecondPool)
{
    // The counts below hold only if no pool of 13 workers exists yet.
    ASSERT_EQ(poolsOfSize(13), 0);
    std::atomic<int> inner { 0 };
    Parallel* outerPool = nullptr;
    Parallel* innerPool = nullptr;
    parallel_for_(
        0, 1, 1,
        [&](int) {
            outerPool = currentPool();
            // The outer pool is busy with this very item, so the inner loop has to get another one
            // of the same size.
            parallel_for_(
                0, 50, 1,
                [&](int) {
                    innerPool = currentPool();
                    ++inner;
                },
                13);
        },
        13);
    EXPECT_EQ(inner.load(), 50);
    EXPECT_NE(outerPool, innerPool);
    EXPECT_EQ(poolsOfSize(13), 2);
    // Both pools are idle again: a further loop of that size builds nothing new.
    runItems(0, 5, 1, 13);
    EXPECT_EQ(poolsOfSize(13), 2);
}

TEST(Parallel, ThreadLocalsInsideAndOutsideBodies)
{
    EXPECT_EQ(workerIndex(), 0);
    EXPECT_EQ(currentPool(), nullptr);
    const unsigned n = 6;
    std::mutex m;
    std::set<Parallel*> pools;
    std::vector<int> nums;
    parallel_for_(
        0, 200, 1,
        [&](int) {
            std::lock_guard<std::mutex> lock(m);
            pools.insert(currentPool());
            nums.push_back(workerIndex());
        },
        n);
    // All 200 items ran on one pool; the dereferences below need this entry.
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_NE(*pools.begin(), nullptr);
    EXPECT_EQ((*pools.begin())->workerCount(), int(n));
    for (int v : nums) {
        EXPECT_GE(v, 0);
        EXPECT_LT(v, int(n));
    }
    // Running a loop leaves the calling thread's own index and pool as they were before it.
    EXPECT_EQ(workerIndex(), 0);
    EXPECT_EQ(currentPool(), nullptr);
}

TEST(Parallel, ConcurrentCallersGetTheirOwnPools)
{
    Parallel* poolA = nullptr;
    Parallel* poolB = nullptr;
    // The two callers ask for different sizes, so their pools differ whether or not the loops
    // overlap in time.
    std::thread a([&] {
        parallel_for_(
            0, 1, 1, [&](int) { poolA = currentPool(); }, 4);
    });
    std::thread b([&] {
        parallel_for_(
            0, 1, 1, [&](int) { poolB = currentPool(); }, 8);
    });
    // Both threads are joined before the pointers are read. The pools are still alive then, since
    // the list keeps them after their callers end.
    a.join();
    b.join();
    EXPECT_NE(poolA, poolB);
    EXPECT_EQ(poolA->workerCount(), 4);
    EXPECT_EQ(poolB->workerCount(), 8);
    Parallel* again = nullptr;
    parallel_for_(
        0, 1, 1, [&](int) { again = currentPool(); }, 4);
    // The first idle pool of four workers in the list is taken.
    EXPECT_EQ(again->workerCount(), 4);
}

TEST(Parallel, ExceptionReachesCallerAfterLoopFinishes)
{
    std::atomic<int> ran { 0 };
    try {
        parallel_for_(
            0, 100, 1,
            [&](int v) {
                // Counted before the throw, so item 37 is included and the total below is the full
                // 100.
                ++ran;
                if (v == 37)
                    throw std::runtime_error("item 37 failed");
            },
            4);
        FAIL() << "no exception reached the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 37 failed");
    }
    EXPECT_EQ(ran.load(), 100);
    // The pool is usable again and carries no stale exception.
    EXPECT_NO_THROW(EXPECT_EQ(runItems(0, 10, 1, 4).size(), 10u));
}

TEST(Parallel, OnlyFirstOfSeveralExceptionsIsRethrown)
{
    int caught = 0;
    try {
        parallel_for_(
            0, 64, 1, [](int) { throw std::logic_error("every item"); }, 4);
    } catch (const std::logic_error&) {
        ++caught;
    }
    EXPECT_EQ(caught, 1);
    // A leftover exception from the 64 throwing items would escape here and fail the test.
    EXPECT_EQ(runItems(0, 3, 1, 4).size(), 3u);
}

} // namespace
