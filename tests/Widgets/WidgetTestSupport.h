#pragma once

// Helpers shared by the widget tests.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

// Processes events for the given time.
inline void processEventsFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Processes events until the condition holds or the time is up; returns the condition.
inline bool processEventsUntil(std::function<bool()> const& condition, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// Aborts the test program when it is still alive after the given time: a hang is a failure.
class Watchdog {
public:
    Watchdog(int seconds, char const* what)
        : thread([this, seconds, what] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!condition.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; })) {
                std::fprintf(stderr, "watchdog: %s did not finish within %d s\n", what, seconds);
                std::abort();
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        condition.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    std::thread thread;
};

// Runs this test program again with only the named tests, the variable OMBRIX_TEST_CHILD
// set and a settings file with the given text in its private home. Returns the exit code;
// the child's output goes to output.
int runChild(QString const& filter, QByteArray const& settingsText, QByteArray* output);
// True in a child started by runChild.
inline bool isChild()
{
    return std::getenv("OMBRIX_TEST_CHILD") != nullptr;
}
