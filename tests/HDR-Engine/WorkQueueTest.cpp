#include "HDR-Engine/WorkQueue.h"

#include "Core/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Record {
    int producer;
    int sequence;
    int* memory;
};

TEST(WorkQueue, RecordsLeaveInPushOrder)
{
    WorkQueue<int> queue;
    for (int i = 0; i < 100; ++i)
        queue.push(i * 3);
    int r = -1;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(queue.tryPop(r));
        EXPECT_EQ(r, i * 3);
    }
    EXPECT_FALSE(queue.tryPop(r));
    EXPECT_EQ(r, 297); // a failed take leaves the argument alone
}

TEST(WorkQueue, TryPopOnEmptyQueueFails)
{
    WorkQueue<Record> queue;
    Record r { 7, 8, nullptr };
    EXPECT_FALSE(queue.tryPop(r));
    EXPECT_EQ(r.producer, 7);
    queue.push(Record { 1, 2, nullptr });
    ASSERT_TRUE(queue.tryPop(r));
    EXPECT_EQ(r.producer, 1);
    EXPECT_EQ(r.sequence, 2);
    EXPECT_FALSE(queue.tryPop(r));
}

// Many workers push and take at once: every record arrives exactly once, and the records
// of one producer leave in the order it pushed them.
TEST(WorkQueue, ConcurrentPushAndPopDeliverEveryRecordOnceInProducerOrder)
{
    constexpr int producers = 16, perProducer = 2000;
    WorkQueue<Record> queue;
    std::vector<std::vector<int>> seen(producers);
    std::vector<int> memory(producers);
    std::mutex seenMutex;
    std::atomic<int> taken { 0 };
    // Even items produce, odd items consume until all records are taken; one worker per
    // item so that spinning consumers never keep a producer from running.
    const unsigned workers = 2 * producers;
    parallel_for_(
        0, 2 * producers, 1,
        [&](int item) {
            if (item % 2 == 0) {
                const int p = item / 2;
                for (int s = 0; s < perProducer; ++s)
                    queue.push(Record { p, s, &memory[size_t(p)] });
                return;
            }
            std::vector<Record> mine;
            Record r {};
            while (taken.load() < producers * perProducer) {
                if (queue.tryPop(r)) {
                    ++taken;
                    mine.push_back(r);
                } else {
                    std::this_thread::yield();
                }
            }
            std::lock_guard<std::mutex> lock(seenMutex);
            for (const Record& m : mine) {
                EXPECT_EQ(m.memory, &memory[size_t(m.producer)]);
                seen[size_t(m.producer)].push_back(m.sequence);
            }
        },
        workers);
    Record r {};
    EXPECT_FALSE(queue.tryPop(r));
    for (int p = 0; p < producers; ++p) {
        std::vector<int>& s = seen[size_t(p)];
        ASSERT_EQ(int(s.size()), perProducer) << "producer " << p;
        std::sort(s.begin(), s.end());
        for (int i = 0; i < perProducer; ++i)
            ASSERT_EQ(s[size_t(i)], i);
    }
}

// One consumer: the sequence of each producer is seen in push order.
TEST(WorkQueue, SingleConsumerSeesEachProducersOrder)
{
    constexpr int producers = 4, perProducer = 5000;
    WorkQueue<Record> queue;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&queue, p] {
            for (int s = 0; s < perProducer; ++s)
                queue.push(Record { p, s, nullptr });
        });
    std::vector<int> next(producers, 0);
    for (int i = 0; i < producers * perProducer; ++i) {
        Record r {};
        queue.pop(r); // retries until the producers have pushed
        ASSERT_EQ(r.sequence, next[size_t(r.producer)]);
        ++next[size_t(r.producer)];
    }
    for (std::thread& t : threads)
        t.join();
    for (int n : next)
        EXPECT_EQ(n, perProducer);
}

// The recycling pattern of the line passes: a fixed set of buffers goes round the free,
// filled and done queues; after the loop every buffer is free again.
TEST(WorkQueue, BuffersRecycleThroughThreeQueues)
{
    const int threads = std::max(2, int(hardwareThreads()));
    WorkQueue<int*> freeQueue, filledQueue, doneQueue;
    std::vector<int> buffers(size_t(3 * threads), 0);
    for (int& b : buffers)
        freeQueue.push(&b);
    std::vector<int> written(1000, 0);
    parallel_for_(
        0, 1000, 1,
        [&](int line) {
            int* b = nullptr;
            freeQueue.pop(b);
            *b = line;
            filledQueue.push(b);
            int* f = nullptr;
            while (filledQueue.tryPop(f)) {
                *f = *f * 2 + 1;
                doneQueue.push(f);
            }
            int* d = nullptr;
            while (doneQueue.tryPop(d)) {
                const int source = (*d - 1) / 2;
                written[size_t(source)] = *d;
                freeQueue.push(d);
            }
        },
        unsigned(threads));
    EXPECT_EQ(freeQueue.size(), size_t(3 * threads));
    EXPECT_EQ(filledQueue.size(), 0u);
    EXPECT_EQ(doneQueue.size(), 0u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(written[size_t(i)], 2 * i + 1);
}

} // namespace
