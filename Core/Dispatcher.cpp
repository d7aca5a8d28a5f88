#include "Core/Dispatcher.h"

#include <QCoreApplication>
#include <QSemaphore>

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
    if (timerId != 0) {
        killTimer(timerId);
        timerId = 0;
    }
}

void Dispatcher::addTask(const std::function<void()>& task)
{
    std::lock_guard<std::mutex> lock(mutex);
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

void invokeAndWait(const std::function<void()>& task, const std::shared_ptr<QSemaphore>& semaphore)
{
    Dispatcher::instance().addTask([task, semaphore] {
        task();
        semaphore->release(1);
    });
    semaphore->acquire(1);
}

bool isInvoked()
{
    return Dispatcher::instance().isInvoking();
}
