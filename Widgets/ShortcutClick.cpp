#include "Widgets/ShortcutClick.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QShortcutEvent>

namespace {

class ShortcutClicker : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Shortcut)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        auto const* shortcut = static_cast<QShortcutEvent*>(event);
        // An ambiguous key is left to the button, which then only takes the focus.
        if (!button || shortcut->isAmbiguous() || shortcut->key() != button->shortcut())
            return false;
        // A drag holds the mouse (a slider, a curve, a stroke): the key does nothing, so that
        // the drag ends on what it began on.
        if (QGuiApplication::mouseButtons() == Qt::NoButton)
            button->click();
        return true;
    }
};

} // namespace

void clickOnShortcutAtOnce(QAbstractButton* button)
{
    button->installEventFilter(new ShortcutClicker(button));
}
