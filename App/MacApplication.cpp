/*
 * Collects file-open events and hands them over together: the first one starts a zero timer, which
 * fires once the waiting events are handled.
 */
#include "App/MacApplication.h"

#include <QFileOpenEvent>
#include <QTimerEvent>

std::function<void(QStringList const&)> MacApplication::dropFiles;

MacApplication::MacApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

MacApplication::~MacApplication() = default;

bool MacApplication::event(QEvent* e)
{
    if (e->type() == QEvent::FileOpen) {
        pendingFiles << static_cast<QFileOpenEvent*>(e)->file();
        // Further files join the batch while the timer is pending.
        if (timerId == 0)
            timerId = startTimer(0, Qt::CoarseTimer);
    }
    return QApplication::event(e);
}

void MacApplication::timerEvent(QTimerEvent* e)
{
    QObject::timerEvent(e);
    if (e->timerId() != timerId)
        return;
    killTimer(timerId);
    timerId = 0;
    if (dropFiles)
        dropFiles(pendingFiles);
    // The batch is dropped even when dropFiles is not set.
    pendingFiles.clear();
}
