#include "Widgets/SpinBox.h"

#include "Core/Dispatcher.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

SpinBox::SpinBox(QWidget* parent)
    : QSpinBox(parent)
{
}

// Posted like LineEdit's selection; the task does nothing once the spin box is gone, nor
// once a key has been typed into it.
void SpinBox::focusInEvent(QFocusEvent* event)
{
    QAbstractSpinBox::focusInEvent(event);
    typedSinceFocus = false;
    QPointer<SpinBox> self(this);
    invoke([self] {
        if (self && !self->typedSinceFocus)
            self->selectAll();
    });
}

void SpinBox::focusOutEvent(QFocusEvent* event)
{
    QAbstractSpinBox::focusOutEvent(event);
    QPointer<SpinBox> self(this);
    invoke([self] {
        if (self)
            self->lineEdit()->deselect();
    });
}

void SpinBox::keyPressEvent(QKeyEvent* event)
{
    typedSinceFocus = true;
    QAbstractSpinBox::keyPressEvent(event);
    // The base ignores Return, which would then press a dialog's default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        focusNextPrevChild(true);
        event->accept();
    }
}
