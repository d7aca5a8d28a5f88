#pragma once

// One persistent worker thread for short blocking jobs of the GUI thread. operator() hands
// a job over and waits for its bool result while the GUI thread keeps processing events.

#include <QSemaphore>

#include <atomic>
#include <functional>
#include <thread>

class SeparateThread {
public:
    SeparateThread();
    // Stops and joins the worker; returns promptly when it is idle.
    ~SeparateThread();
    SeparateThread(SeparateThread const&) = delete;
    SeparateThread& operator=(SeparateThread const&) = delete;

    // GUI thread. Runs job on the worker and returns its result once it has finished.
    // While a job runs (a call from an event handled during the wait) it refuses the new
    // job and returns false at once, leaving the running job untouched. A job that throws
    // counts as failed.
    bool operator()(std::function<bool()> const& job);
    // GUI thread: true from the moment operator() is entered until it returns.
    bool working() const { return working_; }

private:
    void run();

    std::thread worker;
    QSemaphore start;
    QSemaphore done;
    std::atomic<bool> stop { false };
    std::atomic<bool> result { false };
    std::function<bool()> job;
    bool working_ = false;
};
