#pragma once

// Mouse events sent straight to one widget, for the chart tests: press, move and release at
// widget positions, with the buttons held as a real mouse would report them.

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

// A modal dialog opens and closes while a button is held, as a handed-over line's message
// may: every other window is blocked meanwhile and never sees the release.
inline void dialogUnderAHeldButton()
{
    QDialog dialog;
    dialog.setModal(true);
    QTimer::singleShot(0, &dialog, &QDialog::reject);
    dialog.exec();
}

class WidgetMouse {
public:
    // target may still be under construction; it is used only by the calls below.
    explicit WidgetMouse(QWidget& target)
        : target(target)
    {
    }

    void mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint pos)
    {
        QMouseEvent event(type, pos, target.mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&target, &event);
    }
    void hover(QPoint pos) { mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, pos); }
    void click(QPoint pos, Qt::MouseButton button = Qt::LeftButton)
    {
        hover(pos);
        mouse(QEvent::MouseButtonPress, button, button, pos);
        mouse(QEvent::MouseButtonRelease, button, Qt::NoButton, pos);
    }
    // Press at from and move to to, without a release.
    void hold(QPoint from, QPoint to)
    {
        hover(from);
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, to);
    }
    void drag(QPoint from, QPoint to)
    {
        hover(from);
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, to);
        mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, to);
    }

private:
    QWidget& target;
};
