#pragma once

// The data-parallel loop and its reusable thread pools.
//
// parallel_for_ runs a body once per item value on a pool of exactly nThreads
// workers; the calling thread only waits. Pools are built on first demand for a
// worker count and kept until shutdown; a busy pool is never shared, so nested
// loops and loops started by several threads each get a pool of their own.
// A body's first exception is kept, the loop still finishes, and the exception
// is rethrown in the caller.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

class Parallel;

// Number of workers for a loop on all cores: the hardware threads this process may use, at least 1.
unsigned hardwareThreads();

void parallel_for_(int begin, int end, int step, std::function<void(int)>&& fn, unsigned nThreads);

namespace Detail {

// On a pool worker running bodies: its index in the pool and the pool; elsewhere 0 and null.
extern thread_local int parallelThreadNum_;
extern thread_local Parallel* threadParallel_;

// One parked worker of a pool.
class Thread {
public:
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void init(int index, Parallel* parallel);
    void set_task(std::vector<std::atomic<int>>* indices, int count, std::function<void(int)> task);
    void start();
    void wait();
    void destroy();

private:
    void loop();

    std::thread thread;
    std::mutex mutex;
    std::condition_variable condition;
    bool started = false;
    bool finished = false;
    bool stopping = false;
    std::function<void(int)> task;
    std::vector<std::atomic<int>>* indices = nullptr;
    int count = 0;
    int index = 0;
    Parallel* parallel = nullptr;
};

} // namespace Detail

// On a pool worker running bodies: its index in the pool, for per-worker slots; 0 elsewhere.
inline int workerIndex()
{
    return Detail::parallelThreadNum_;
}
// The pool whose worker runs the current body; null outside a pool.
inline Parallel* currentPool()
{
    return Detail::threadParallel_;
}

// One pool of workers.
class Parallel {
public:
    explicit Parallel(int n);
    ~Parallel();
    Parallel(const Parallel&) = delete;
    Parallel& operator=(const Parallel&) = delete;

    // Runs one loop; called only by parallel_for_ after it marked the pool busy.
    void _for_(int begin, int end, int step, std::function<void(int)>&& fn);

    int workerCount() const { return int(threads.size()); }

    std::vector<Detail::Thread> threads;
    // Free for loop bodies: they lock it around merging per-worker results.
    std::mutex mutex;
    std::vector<std::atomic<int>> indices;
    std::atomic<bool> busy { false };

private:
    friend class Detail::Thread;
    void keepException(std::exception_ptr e);

    std::mutex exceptionMutex_;
    std::exception_ptr exception_;
};

// The process-wide list of pools. main keeps one object of it so that the pools
// are stopped and joined as the last step of shutdown.
class Parallels {
public:
    Parallels() = default;
    ~Parallels();

    static void destroyAll();

    static std::list<Parallel> list_;
    static std::mutex mutex_;
};
