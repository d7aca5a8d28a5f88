#pragma once

// Starts a program that lives on without this one (an external image editor). Unlike
// QProcess::startDetached in Qt 5, whose child allocates between fork and exec, nothing runs in
// the child but the exec: a lock that another thread held at that moment cannot stop it.

#include <QString>
#include <QStringList>

namespace DetachedProcess {

// Starts program (searched in PATH when it names no folder) with arguments in a session of
// its own; false when it could not be run. The child is reaped when it ends.
bool start(QString const& program, QStringList const& arguments);

} // namespace DetachedProcess
