#pragma once

// The main-thread task queue. Worker threads post closures with invoke(); the
// thread that first called Dispatcher::instance() (the GUI thread) runs them in
// posting order from a 5 ms timer. Posting only takes the queue's mutex.

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

class QSemaphore;

class Dispatcher : public QObject {
    Q_OBJECT
public:
    // The single dispatcher; the first call (on the main thread) creates it and starts its timer.
    static Dispatcher& instance();

    // Kills the timer: tasks still queued, and tasks posted later, never run; the
    // queued tasks are dropped at once.
    void stop();
    // Queues task; once the dispatcher is stopped the task is dropped.
    void addTask(const std::function<void()>& task);
    bool isInvoking() const { return invoking; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    Dispatcher();

    bool invoking = false;
    bool stopped = false; // guarded by mutex
    int timerId = 0;
    QList<std::function<void()>> tasks;
    std::mutex mutex;
};

// Posts a copy of task to the main thread and returns at once. task must not be empty.
void invoke(const std::function<void()>& task);
// Posts task and blocks until the main thread has run it. Never call it on the main thread.
// After stop() it returns without the task having run, also for a task already queued.
void invokeAndWait(const std::function<void()>& task);
void invokeAndWait(const std::function<void()>& task, const std::shared_ptr<QSemaphore>& semaphore);
// True inside a task that the dispatcher is running.
bool isInvoked();
