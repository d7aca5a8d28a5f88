#include "Widgets/LineEdit.h"

#include "Core/Dispatcher.h"

#include <QKeyEvent>
#include <QPointer>

LineEdit::LineEdit(QWidget* parent)
    : QLineEdit(parent)
{
}

// The selection is posted so that it follows the event that moved the focus (a click
// would otherwise place a bare cursor); the widget may be gone when the task runs.
void LineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    QPointer<LineEdit> self(this);
    invoke([self] {
        if (self)
            self->selectAll();
    });
}

void LineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    QPointer<LineEdit> self(this);
    invoke([self] {
        if (self)
            self->deselect();
    });
}

void LineEdit::keyPressEvent(QKeyEvent* event)
{
    QLineEdit::keyPressEvent(event);
    // The base ignores Return, which would then press a dialog's default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        focusNextPrevChild(true);
        event->accept();
    }
}
