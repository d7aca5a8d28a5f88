/*
 * Puts a filter in front of the Qt message handler in use: offscreen notices are dropped, warnings
 * that hide a fault fail the running test, and everything but the notices is passed on.
 */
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

// The offscreen platform's notices of window calls it ignores, printed by the hundred.
bool isOffscreenNotice(QString const& message)
{
    return message.startsWith("This plugin does not support");
}

void handler(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    if (isOffscreenNotice(message))
        return;
    if (type != QtDebugMsg && type != QtInfoMsg && hidesFault(message))
        ADD_FAILURE() << "Qt warning: " << message.toStdString();
    if (previous)
        previous(type, context, message);
}

} // namespace

void installQtWarningGuard()
{
    // To be called once: a second call would store handler itself as previous, and it would then
    // call itself without end.
    previous = qInstallMessageHandler(handler);
}
