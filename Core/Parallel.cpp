/*
 * Runs an integer loop on parked worker threads. parallel_for_ claims an idle pool of the wanted
 * size, or adds one, and the pool's _for_ writes the loop values into an array of atomics that its
 * workers share. Each worker scans that array from the start and claims a slot by swapping in
 * INT_MIN, so quick workers take more items. For each loop the calls on a worker must run
 * set_task, start, wait.
 */
#include "Core/Parallel.h"

#include <climits>

#include <sched.h>

namespace Detail {
thread_local int parallelThreadNum_ = 0;
thread_local Parallel* threadParallel_ = nullptr;
} // namespace Detail

std::mutex Parallels::mutex_;
std::list<Parallel> Parallels::list_;

unsigned hardwareThreads()
{
    // The processors this process may run on (taskset, container limits), else all of them.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return unsigned(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

void parallel_for_(int begin, int end, int step, std::function<void(int)>&& fn, unsigned nThreads)
{
    Parallel* pool = nullptr;
    {
        // Search and marking share one lock, so two callers cannot claim the same pool. The
        // pointer stays good after unlocking because std::list does not move its elements when
        // another pool is appended.
        std::lock_guard<std::mutex> lock(Parallels::mutex_);
        for (Parallel& p : Parallels::list_) {
            if (!p.busy.load() && p.workerCount() == int(nThreads)) {
                pool = &p;
                break;
            }
        }
        if (!pool) {
            Parallels::list_.emplace_back(int(nThreads));
            pool = &Parallels::list_.back();
        }
        pool->busy.store(true);
    }
    // Frees the pool even when _for_ rethrows a body's exception.
    struct Release {
        Parallel* pool;
        ~Release() { pool->busy.store(false); }
    } release { pool };
    pool->_for_(begin, end, step, std::move(fn));
}

// ---------------------------------------------------------------------------

Parallel::Parallel(int n)
    : threads(size_t(n > 0 ? n : 0))
{
    for (int i = 0; i < int(threads.size()); ++i)
        threads[size_t(i)].init(i, this);
}

Parallel::~Parallel()
{
    indices.clear();
    for (auto it = threads.rbegin(); it != threads.rend(); ++it)
        it->destroy();
}

void Parallel::keepException(std::exception_ptr e)
{
    std::lock_guard<std::mutex> lock(exceptionMutex_);
    if (!exception_)
        exception_ = e;
}

void Parallel::_for_(int begin, int end, int step, std::function<void(int)>&& fn)
{
    if (step == 0)
        return;
    // 64-bit arithmetic: the distance between begin and end may exceed int.
    long long n = 0;
    // Rounds up to count a last partial step: 0 to 10 by 3 gives (10 + 2) / 3 = 4 values, 0, 3, 6
    // and 9; 10 down to 0 by -4 gives (10 + 3) / 4 = 3, namely 10, 6 and 2.
    if (step > 0 && end > begin)
        n = ((long long)end - begin + step - 1) / step;
    else if (step < 0 && begin > end)
        n = ((long long)begin - end + (-(long long)step) - 1) / (-(long long)step);
    if (n <= 0 || threads.empty())
        return;

    if (indices.size() < size_t(n))
        indices = std::vector<std::atomic<int>>(size_t(n));

    // Each worker gets its own copy of fn and keeps it until its next set_task, so whatever the
    // body captured by value lives on after the loop.
    for (Detail::Thread& t : threads)
        t.set_task(&indices, int(n), fn);
    // Relaxed stores are enough: start() then takes each worker's mutex, which makes them visible
    // to it.
    for (long long i = 0; i < n; ++i)
        indices[size_t(i)].store(int(begin + i * step), std::memory_order_relaxed);
    for (Detail::Thread& t : threads)
        t.start();
    for (Detail::Thread& t : threads)
        t.wait();

    std::exception_ptr e;
    {
        std::lock_guard<std::mutex> lock(exceptionMutex_);
        std::swap(e, exception_);
    }
    if (e)
        std::rethrow_exception(e);
}

// ---------------------------------------------------------------------------

Parallels::~Parallels()
{
    destroyAll();
}

void Parallels::destroyAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    list_.clear();
}

// ---------------------------------------------------------------------------

namespace Detail {

Thread::Thread()
{
    // Started in the body, not the initializer list: loop() uses the mutex, condition and flags,
    // which are declared after thread and so are constructed later.
    thread = std::thread(&Thread::loop, this);
}

Thread::~Thread()
{
    destroy();
}

void Thread::init(int index_, Parallel* parallel_)
{
    index = index_;
    parallel = parallel_;
}

void Thread::set_task(std::vector<std::atomic<int>>* indices_, int count_, std::function<void(int)> task_)
{
    std::lock_guard<std::mutex> lock(mutex);
    indices = indices_;
    count = count_;
    task = std::move(task_);
}

void Thread::start()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    condition.notify_one();
}

void Thread::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return finished; });
    finished = false;
}

void Thread::destroy()
{
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // loop() sleeps until started is set, so stopping alone would not wake it and join() would
        // hang.
        started = true;
        stopping = true;
    }
    condition.notify_all();
    thread.join();
}

void Thread::loop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        condition.wait(lock, [this] { return started; });
        if (stopping)
            return;
        parallelThreadNum_ = index;
        threadParallel_ = parallel;
        std::vector<std::atomic<int>>& list = *indices;
        for (int i = 0; i < count; ++i) {
            if (list[size_t(i)].load() == INT_MIN)
                continue;
            int value = list[size_t(i)].exchange(INT_MIN);
            if (value == INT_MIN)
                continue;
            try {
                task(value);
            } catch (...) {
                parallel->keepException(std::current_exception());
            }
        }
        // Cleared before the next wait, or the same task would run again. A start() that slips in
        // while the lock is released is not lost, since the wait tests the flag before sleeping.
        started = false;
        finished = true;
        lock.unlock();
        condition.notify_all();
        lock.lock();
    }
}

} // namespace Detail
