#pragma once

// Shared by the parameter rows: the event tests of their filters and what the filters pass on.

#include "Editor/HistoryTools.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSlider>
#include <QSpinBox>
#include <QWheelEvent>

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

// A key without Shift or Ctrl on the slider goes to the spin box, all selected, so that typing
// replaces the value; answers whether it went.
inline bool typeIntoSpinBox(QKeyEvent const* key, QSpinBox* spinBox)
{
    if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    spinBox->selectAll();
    spinBox->setFocus();
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
    QApplication::sendEvent(spinBox, &copy);
    return true;
}

// A number typed on the slider is for its spin box, ahead of any window shortcut on the same
// key: the slider takes the shortcut-override event of a digit or sign without Shift or Ctrl.
inline bool claimsTypedNumber(QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    auto const* key = static_cast<QKeyEvent const*>(event);
    if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    int const k = key->key();
    if ((k < Qt::Key_0 || k > Qt::Key_9) && k != Qt::Key_Minus && k != Qt::Key_Plus)
        return false;
    event->accept();
    return true;
}

// In the spin box Ctrl+Z undoes, Ctrl+Shift+Z redoes (both consumed) and leaving it ends the edit.
inline bool spinBoxHistoryEvent(QEvent const* event, HistoryTools const& tools)
{
    if (event->type() == QEvent::KeyPress) {
        auto const* key = static_cast<QKeyEvent const*>(event);
        if (isUndoKey(key, Qt::ControlModifier)) {
            tools.undo();
            return true;
        }
        if (isUndoKey(key, Qt::ShiftModifier | Qt::ControlModifier)) {
            tools.redo();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        tools.endUpdate();
    }
    return false;
}

// A wheel turned over the label or the row turns the slider, as if over its centre.
inline void wheelSlider(QWheelEvent const* wheel, QSlider* slider)
{
    QWheelEvent copy(QPointF(slider->width() / 2, slider->height() / 2), wheel->globalPosition(), wheel->pixelDelta(),
        wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted());
    QApplication::sendEvent(slider, &copy);
}

} // namespace ParameterControlEvents
