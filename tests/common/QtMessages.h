#pragma once

// Every message Qt prints while the object lives (from any thread), the offscreen platform's
// notices aside; each goes on to the handler installed before.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QtMessages {
public:
    QtMessages()
    {
        current = this;
        previous = qInstallMessageHandler(record);
    }
    ~QtMessages()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    QtMessages(QtMessages const&) = delete;
    QtMessages& operator=(QtMessages const&) = delete;

    QStringList texts() const
    {
        QMutexLocker lock(&mutex);
        return recorded;
    }

private:
    static void record(QtMsgType type, QMessageLogContext const& context, QString const& message)
    {
        if (!message.startsWith("This plugin does not support")) {
            QMutexLocker lock(&current->mutex);
            current->recorded << message;
        }
        if (current->previous)
            current->previous(type, context, message);
    }

    static inline QtMessages* current = nullptr;
    QtMessageHandler previous = nullptr;
    mutable QMutex mutex;
    QStringList recorded;
};
