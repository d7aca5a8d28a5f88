#include "Core/Dispatcher.h"

#include <QCoreApplication>
#include <QSemaphore>

#include <utility>

Dispatcher::Dispatcher()
{
    timerId = startTimer(5, Qt::CoarseTimer);
}

Dispatcher& Dispatcher::instance()
{
    static Dispatcher dispatcher;
    return dispatcher;
}

void Dispatcher::stop()
{
    QList<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        dropped.swap(tasks);
    }
    // The dropped tasks are destroyed outside the lock: that releases their waiters.
    dropped.clear();
    if (timerId != 0) {
        killTimer(timerId);
        timerId = 0;
    }
}

void Dispatcher::addTask(const std::function<void()>& task)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!stopped)
        tasks.append(task);
}

void Dispatcher::timerEvent(QTimerEvent*)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (tasks.isEmpty())
            return;
    }
    // Queued signal deliveries made before a task was posted run before that task.
    QCoreApplication::sendPostedEvents(nullptr, 0);
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (tasks.isEmpty())
                break;
            task = tasks.takeFirst();
        }
        invoking = true;
        task();
        invoking = false;
    }
}

void invoke(const std::function<void()>& task)
{
    Dispatcher::instance().addTask(task);
}

void invokeAndWait(const std::function<void()>& task)
{
    invokeAndWait(task, std::make_shared<QSemaphore>(0));
}

namespace {

// Releases the waiter when the last copy of its task goes: after the task ran, or
// unrun when a stopped dispatcher refused or dropped it.
class WaiterRelease {
public:
    explicit WaiterRelease(std::shared_ptr<QSemaphore> semaphore)
        : semaphore_(std::move(semaphore))
    {
    }
    ~WaiterRelease() { semaphore_->release(1); }
    WaiterRelease(const WaiterRelease&) = delete;
    WaiterRelease& operator=(const WaiterRelease&) = delete;

private:
    std::shared_ptr<QSemaphore> semaphore_;
};

} // namespace

void invokeAndWait(const std::function<void()>& task, const std::shared_ptr<QSemaphore>& semaphore)
{
    {
        auto release = std::make_shared<WaiterRelease>(semaphore);
        Dispatcher::instance().addTask([task, release] { task(); });
    }
    semaphore->acquire(1);
}

bool isInvoked()
{
    return Dispatcher::instance().isInvoking();
}
