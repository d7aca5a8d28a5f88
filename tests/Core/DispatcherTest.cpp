#include "Core/Dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace {

// Runs the event loop until done() or a generous limit; the limit only guards against a hang.
template <class F> bool processUntil(F done, int limitMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

TEST(Dispatcher, TasksFromTwoThreadsRunOnMainThreadInPerThreadOrder)
{
    Dispatcher::instance();
    QThread* mainThread = QThread::currentThread();
    std::vector<std::pair<int, int>> ran; // (thread, sequence), touched only on the main thread
    std::atomic<bool> offMain { false };
    auto post = [&](int id) {
        for (int i = 0; i < 200; ++i)
            invoke([&, id, i] {
                if (QThread::currentThread() != mainThread)
                    offMain = true;
                ran.emplace_back(id, i);
            });
    };
    std::thread a(post, 0);
    std::thread b(post, 1);
    a.join();
    b.join();
    ASSERT_TRUE(processUntil([&] { return ran.size() == 400; }));
    EXPECT_FALSE(offMain.load());
    int next[2] = { 0, 0 };
    for (const auto& r : ran) {
        EXPECT_EQ(r.second, next[r.first]) << "thread " << r.first;
        next[r.first] = r.second + 1;
    }
}

TEST(Dispatcher, TaskPostedByTaskRunsInSameDrainAfterIt)
{
    std::vector<int> order;
    bool insideSeen = false;
    invoke([&] {
        order.push_back(1);
        insideSeen = isInvoked();
        invoke([&] { order.push_back(3); });
        order.push_back(2);
    });
    EXPECT_FALSE(isInvoked());
    ASSERT_TRUE(processUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
    EXPECT_TRUE(insideSeen);
}

TEST(Dispatcher, InvokeAndWaitReturnsAfterTaskRan)
{
    Dispatcher::instance();
    std::atomic<bool> taskRan { false };
    std::atomic<bool> ranBeforeReturn { false };
    std::atomic<bool> workerDone { false };
    std::thread worker([&] {
        invokeAndWait([&] { taskRan = true; });
        ranBeforeReturn = taskRan.load();
        workerDone = true;
    });
    ASSERT_TRUE(processUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_TRUE(ranBeforeReturn.load());
}

TEST(DispatcherDeathTest, StoppedDispatcherRunsNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process: stopping is final for the process.
    EXPECT_EXIT(
        {
            Dispatcher::instance().stop();
            bool ran = false;
            invoke([&] { ran = true; });
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 100)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::exit(ran ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs invokeAndWait on a worker after stop(); exits 0 when it returned without running
// the task, 1 when the task ran, 2 when it still blocks after a generous limit.
// queueFirst: the task is posted before stop() (given time to reach the queue).
[[noreturn]] void invokeAndWaitAroundStop(bool queueFirst)
{
    Dispatcher& dispatcher = Dispatcher::instance();
    if (!queueFirst)
        dispatcher.stop();
    std::atomic<bool> ran { false };
    std::atomic<bool> posting { false };
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread worker([&] {
        posting = true;
        invokeAndWait([&] { ran = true; });
        returned.set_value();
    });
    if (queueFirst) {
        while (!posting.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        dispatcher.stop();
    }
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        std::_Exit(2); // the worker is still blocked: leave without joining it
    worker.join();
    // Stopped for good: nothing runs later either.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 50)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::exit(ran.load() ? 1 : 0);
}

TEST(DispatcherDeathTest, InvokeAndWaitAfterStopReturnsWithoutRunning)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(invokeAndWaitAroundStop(false), ::testing::ExitedWithCode(0), "");
}

TEST(DispatcherDeathTest, StopReleasesWaiterOfQueuedTask)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(invokeAndWaitAroundStop(true), ::testing::ExitedWithCode(0), "");
}

} // namespace
