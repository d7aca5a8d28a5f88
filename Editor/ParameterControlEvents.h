#pragma once

// Shared by the parameter rows: the event tests of their filters.

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace ParameterControlEvents {

inline bool isMouse(QEvent const* event, QEvent::Type type, Qt::MouseButton button)
{
    return event->type() == type && static_cast<QMouseEvent const*>(event)->button() == button;
}

// The background of a row counts only on its middle line, between label and slider.
inline bool onMiddleRow(QEvent const* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return qRound(static_cast<QMouseEvent const*>(event)->localPos().y()) == 14;
    case QEvent::Wheel:
        return qRound(static_cast<QWheelEvent const*>(event)->position().y()) == 14;
    default:
        return false;
    }
}

inline bool isUndoKey(QKeyEvent const* key, Qt::KeyboardModifiers modifiers)
{
    return key->key() == Qt::Key_Z && (key->modifiers() & ~Qt::KeypadModifier) == modifiers;
}

inline int clamped(int v, int min, int max)
{
    return v < min ? min : (v > max ? max : v);
}

} // namespace ParameterControlEvents
