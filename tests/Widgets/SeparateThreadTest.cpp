#include "Widgets/SeparateThread.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <memory>
#include <stdexcept>

TEST(SeparateThread, FailingThenSucceedingJob)
{
    Watchdog watchdog(30, "SeparateThread jobs");
    SeparateThread thread;
    EXPECT_FALSE(thread.working());
    bool sawWorking = false;
    EXPECT_FALSE(thread([&] { return false; }));
    QTimer::singleShot(0, [&] { sawWorking = thread.working(); });
    EXPECT_TRUE(thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    }));
    EXPECT_TRUE(sawWorking) << "events are processed while a job runs";
    EXPECT_FALSE(thread.working());
    EXPECT_FALSE(thread([]() -> bool { throw std::runtime_error("disk full"); }));
    EXPECT_TRUE(thread([] { return true; }));
}

// A second call from an event handled during the wait used to overwrite the running job
// and leave the first caller waiting for ever.
TEST(SeparateThread, RefusesASecondJobWhileOneRuns)
{
    Watchdog watchdog(30, "SeparateThread re-entry");
    SeparateThread thread;
    bool nestedResult = true;
    bool nestedRan = false;
    bool nestedCalled = false;
    QTimer::singleShot(20, [&] {
        nestedCalled = true;
        nestedResult = thread([&] {
            nestedRan = true;
            return true;
        });
    });
    EXPECT_TRUE(thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    }));
    ASSERT_TRUE(nestedCalled);
    EXPECT_FALSE(nestedResult);
    EXPECT_FALSE(nestedRan);
    EXPECT_TRUE(thread([] { return true; })) << "the thread still takes jobs";
}

namespace {
// Holds a token and takes its time to be destroyed.
struct SlowToDestroy {
    std::shared_ptr<int> token;
    ~SlowToDestroy()
    {
        if (token)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    SlowToDestroy(std::shared_ptr<int> t)
        : token(std::move(t))
    {
    }
    SlowToDestroy(SlowToDestroy const& other) = default;
};
} // namespace

// The worker used to destroy the job after releasing the caller, which could then return
// (and store the next job) while the old one was still being destroyed.
TEST(SeparateThread, JobIsDestroyedBeforeTheCallerReturns)
{
    Watchdog watchdog(30, "SeparateThread job destruction");
    SeparateThread thread;
    auto token = std::make_shared<int>(1);
    std::function<bool()> job = [slow = SlowToDestroy(token)] { return slow.token != nullptr; };
    ASSERT_EQ(token.use_count(), 2);
    EXPECT_TRUE(thread(job));
    EXPECT_EQ(token.use_count(), 2) << "the worker still held its copy of the job";
}

TEST(SeparateThread, IdleThreadIsDestroyedPromptly)
{
    Watchdog watchdog(10, "destroying an idle SeparateThread");
    for (int i = 0; i < 5; ++i) {
        SeparateThread thread;
        if (i % 2) {
            EXPECT_TRUE(thread([] { return true; }));
        }
    }
}
