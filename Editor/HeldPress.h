#pragma once

// A dialog that opens under a held mouse button takes its release. The charts end their edit
// with the release they would have had, at the place the pointer is now.

#include <QCursor>
#include <QMouseEvent>
#include <QWidget>

inline QMouseEvent releaseUnderPointer(QWidget const& widget)
{
    QPoint const at = widget.mapFromGlobal(QCursor::pos());
    return QMouseEvent(
        QEvent::MouseButtonRelease, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
}
