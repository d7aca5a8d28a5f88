#pragma once

// Failure messages that carry the system's reason: the message first, then a blank
// line and the reason ("Error saving image.\n\nNo space left on device.").

#include <QString>

// message alone when reason is empty; otherwise the reason follows it, with a capital
// first letter and a closing full stop.
QString withReason(QString const& message, QString const& reason);

// The system's text for an errno value ("Permission denied").
QString systemReason(int error);
