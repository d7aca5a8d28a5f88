/*
 * Passes a single job slot between two threads with two semaphores: start gives it to the worker,
 * done gives it back with the result, so the slot needs no lock.
 */
#include "Widgets/SeparateThread.h"

#include <QCoreApplication>

#include <chrono>

SeparateThread::SeparateThread()
{
    worker = std::thread([this] { run(); });
}

SeparateThread::~SeparateThread()
{
    // Set before the release, so that the woken worker sees it and leaves.
    stop.store(true);
    start.release();
    worker.join();
}

void SeparateThread::run()
{
    while (!stop.load()) {
        start.acquire();
        if (stop.load())
            break;
        if (!job)
            continue;
        bool ok = false;
        try {
            ok = job();
        } catch (...) {
            ok = false;
        }
        result.store(ok);
        // Emptied before done is released, so the GUI thread may store the next job at once.
        job = nullptr;
        done.release();
    }
}

bool SeparateThread::operator()(std::function<bool()> const& newJob)
{
    if (working_ || !newJob)
        return false;
    working_ = true;
    job = newJob;
    start.release();
    // Polling keeps events flowing; the acquire() below then returns at once and leaves done at 0
    // for the next job.
    while (done.available() == 0) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done.acquire();
    working_ = false;
    return result.load();
}
