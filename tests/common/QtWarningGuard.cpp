#include "common/QtWarningGuard.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

namespace {

QtMessageHandler previous = nullptr;

bool hidesFault(QString const& message)
{
    return (message.contains("Could not parse") && message.contains("stylesheet"))
        || message.contains("connectSlotsByName: No matching signal") || message.startsWith("QObject::connect");
}

void handler(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && hidesFault(message))
        ADD_FAILURE() << "Qt warning: " << message.toStdString();
    if (previous)
        previous(type, context, message);
}

} // namespace

void installQtWarningGuard()
{
    previous = qInstallMessageHandler(handler);
}
