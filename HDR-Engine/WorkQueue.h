#pragma once

// WorkQueue<T>: a first-in first-out queue of small records handed between the
// workers of one parallel_for_ run. Every operation may be called from any
// thread; each holds only this queue's mutex. Nothing waits on the condition
// variable: pop() retries until a record is there, tryPop() fails at once on an
// empty queue. The records' memory belongs to whoever queued them.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

template <class T> class WorkQueue {
public:
    WorkQueue() = default;
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Appends r at the back.
    void push(const T& r)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(r);
        }
        condition_.notify_one();
    }

    // Takes the front record into r; false when the queue is empty.
    bool tryPop(T& r)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty())
            return false;
        r = queue_.front();
        queue_.pop_front();
        return true;
    }

    // Takes the front record into r, retrying until one is there.
    void pop(T& r)
    {
        while (!tryPop(r))
            std::this_thread::yield();
    }

    // Number of queued records (a snapshot).
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

private:
    std::deque<T> queue_;
    std::mutex mutex_;
    std::condition_variable condition_;
};
