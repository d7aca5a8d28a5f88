/*
 * Plays the user's part whenever a popup or a modal dialog stands open, and now and then disturbs
 * the window at random. tick() finds what has to be answered, lets a random number of ticks go by,
 * then hands over to the popup or the dialog answerer, which makes its random choices at once and
 * leaves the clicking to post(). While the posted flag is up tick() does nothing, so it does not
 * stack a second action on a waiting one. Answers draw from one random source and disturbances
 * from another. The wait and the count of tries belong to one target and start afresh when the
 * target changes.
 */
#include "App/WindowExerciser.h"

#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/WindowExerciserSupport.h"
#include "Widgets/ProgressDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

// Dialogs, popups and busy times: a timer that answers what opens, and now and then acts
// while a job runs. It never blocks: every action is posted and runs from the event loop,
// so a dialog that an answer opens is answered in turn.

using namespace ExerciserSupport;

// The flag falls before the action runs, not after: an action that opens a modal dialog may not
// return until that dialog is closed, and with the flag still up tick() would not answer it.
// Having this as the timer's context drops the action if the exerciser is destroyed first.
void WindowExerciser::post(std::function<void()> action)
{
    posted = true;
    QTimer::singleShot(0, this, [this, action] {
        posted = false;
        action();
    });
}

void WindowExerciser::tick()
{
    if (posted || !window)
        return;
    noteSize();
    QWidget* popup = QApplication::activePopupWidget();
    QWidget* modal = QApplication::activeModalWidget();
    // A popup goes first because it takes the input even when a dialog opened it, as with the list
    // of a combo box. A modal widget that is not visible counts as nothing to answer.
    QWidget* target = popup ? popup : (modal && modal->isVisible() ? modal : nullptr);
    if (!target) {
        // Forgetting the target here gives the next dialog a fresh wait and a fresh count, even if
        // it is the same object shown again.
        answering = nullptr;
        // The user's hand is on a drag the exerciser holds: no click of theirs meets the window now.
        if (!idle() && QGuiApplication::mouseButtons() == Qt::NoButton && chance(busy, 0.004))
            busyAction();
        return;
    }
    if (target != answering) {
        answering = target;
        // With 3 drawn, this tick and the next two return below and the fourth answers; with 0
        // this very tick does.
        answerIn = uniform(answers, 0, 12);
        answerTries = 0;
    }
    if (answerIn-- > 0) {
        if (chance(busy, 0.004))
            busyAction();
        return;
    }
    answerIn = uniform(answers, 2, 10);
    // Tries 1 to 25 are answered; the 26th reports the failure and closes the target by force.
    // Tries that end without an action count too.
    if (++answerTries > 25) {
        // Nothing a user does closes it: that is a fault of its own.
        fail(QString("a %1 could not be closed").arg(target->metaObject()->className()));
        QPointer<QWidget> stuck(target);
        post([stuck] {
            if (stuck)
                stuck->close();
        });
        return;
    }
    if (popup)
        answerPopup(popup);
    else
        answerModal(modal);
}

// Draws one kind of answer and posts it. The dialog can vanish between the draw and the action, so
// each lambda holds a QPointer and does nothing once it is null.
void WindowExerciser::answerModal(QWidget* modal)
{
    QPointer<QWidget> dialog(modal);
    if (auto* files = qobject_cast<QFileDialog*>(modal)) {
        // A real file dialog (from a dialog's browse button) is left without choosing:
        // its own buttons would make folders wherever it points.
        note("  file dialog cancelled");
        QPointer<QFileDialog> guarded(files);
        post([guarded] {
            if (guarded)
                guarded->reject();
        });
        return;
    }
    if (chance(answers, 0.08)) {
        handOver(answers);
        return;
    }
    QStringList labels;
    for (auto* label : modal->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            labels << label->text().left(80);
    // Of the ten values, 0 and 1 change a control, 2 presses Escape, 3 presses Return and 4 to 9
    // click a button.
    int const kind = uniform(answers, 0, 9);
    if (kind < 2) {
        // A control inside the dialog is changed first.
        std::vector<QWidget*> controls;
        // Plain buttons whose object name ends in "Button" are kept out here, as the last part of
        // the method takes them for the dialog's answers; other buttons count as controls.
        for (QWidget* w : reachableOf<QWidget>(modal))
            if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w) || qobject_cast<QComboBox*>(w)
                || qobject_cast<QSpinBox*>(w)
                || (qobject_cast<QAbstractButton*>(w) && !w->objectName().endsWith("Button")))
                controls.push_back(w);
        if (controls.empty())
            return;
        QPointer<QWidget> control = oneOf(answers, controls);
        // Drawn now and reduced later, when the control's range is read: a combo box with 3
        // entries and value 7 goes to index 1, a spin box from 5 to 14 and value 23 goes to 5 + 23
        // % 10 = 8.
        int const value = uniform(answers, 0, 1000);
        note(QString("  in %1: %2 \"%3\"")
                 .arg(modal->metaObject()->className(), control->metaObject()->className(), control->objectName()));
        post([control, value] {
            if (!control)
                return;
            if (auto* combo = qobject_cast<QComboBox*>(control.data()); combo && combo->count() > 0)
                combo->setCurrentIndex(value % combo->count());
            else if (auto* spin = qobject_cast<QSpinBox*>(control.data()))
                spin->setValue(spin->minimum() + value % (spin->maximum() - spin->minimum() + 1));
            else if (auto* button = qobject_cast<QAbstractButton*>(control.data()))
                QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        });
        return;
    }
    if (kind < 4) {
        int const code = kind == 2 ? Qt::Key_Escape : Qt::Key_Return;
        note(QString("  %1 answered with %2: %3")
                 .arg(modal->metaObject()->className(), kind == 2 ? "Escape" : "Return", labels.join(" | ")));
        post([dialog, code] {
            if (!dialog)
                return;
            // The key goes where typing would go, but only within this dialog; with the focus
            // elsewhere it goes to the dialog itself.
            QWidget* focus = QApplication::focusWidget();
            QWidget* target = focus && dialog->isAncestorOf(focus) ? focus : dialog.data();
            QTest::keyClick(target, Qt::Key(code));
        });
        return;
    }
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* button : reachableOf<QAbstractButton>(modal))
        if (button->isEnabled() && button->objectName().endsWith("Button"))
            buttons.push_back(button);
    if (buttons.empty())
        return;
    QPointer<QAbstractButton> button = oneOf(answers, buttons);
    note(QString("  %1 answered with %2: %3")
             .arg(modal->metaObject()->className(), button->objectName(), labels.join(" | ")));
    post([button] {
        if (button)
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    });
}

void WindowExerciser::answerPopup(QWidget* popup)
{
    QPointer<QWidget> guarded(popup);
    if (auto* menu = qobject_cast<QMenu*>(popup)) {
        std::vector<QAction*> items;
        for (QAction* action : menu->actions())
            if (action->isVisible() && action->isEnabled() && !action->isSeparator())
                items.push_back(action);
        if (!items.empty() && chance(answers, 0.6)) {
            QAction* item = oneOf(answers, items);
            QPoint const at = menu->actionGeometry(item).center();
            note("  menu item: " + item->text());
            post([guarded, at] {
                if (guarded)
                    QTest::mouseClick(guarded, Qt::LeftButton, Qt::NoModifier, at);
            });
            return;
        }
    }
    if (chance(answers, 0.5)) {
        QPoint const at = anyPoint(answers, popup);
        note(QString("  click in %1").arg(popup->metaObject()->className()));
        post([guarded, at] {
            if (!guarded)
                return;
            // The event goes to the very widget named, without Qt looking for the child under the
            // point, so the child is found here and the point moved into its coordinates.
            QWidget* child = guarded->childAt(at);
            QWidget* target = child ? child : guarded.data();
            QPoint const local = target->mapFrom(guarded, at);
            QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, local);
            if (guarded)
                QTest::mouseRelease(target == guarded || guarded->isAncestorOf(target) ? target : guarded.data(),
                    Qt::LeftButton, Qt::NoModifier, local);
        });
        return;
    }
    note(QString("  %1 closed with Escape").arg(popup->metaObject()->className()));
    post([guarded] {
        if (guarded)
            QTest::keyClick(guarded, Qt::Key_Escape);
    });
}

void WindowExerciser::busyAction()
{
    switch (uniform(busy, 0, 7)) {
    case 0:
    case 1:
        handOver(busy);
        break;
    case 2: {
        std::vector<KeyPress> const keys { { Qt::Key_Escape, {} }, { Qt::Key_Return, {} }, { Qt::Key_N, {} },
            { Qt::Key_Z, Qt::ControlModifier }, { Qt::Key_S, Qt::ControlModifier }, { Qt::Key_N, Qt::ControlModifier },
            { Qt::Key_B, Qt::ControlModifier } };
        KeyPress const press = oneOf(busy, keys);
        note(QString("  busy: key %1").arg(QKeySequence(press.key | int(press.modifiers)).toString()));
        post([this, press] { key(press.key, press.modifiers); });
        break;
    }
    case 3:
        for (ProgressDialog* progress : window->findChildren<ProgressDialog*>())
            if (progress->isVisible()) {
                std::vector<QAbstractButton*> const buttons = reachableOf<QAbstractButton>(progress);
                if (buttons.empty())
                    break;
                QPointer<QAbstractButton> cancel = buttons.front();
                note("  busy: progress cancelled");
                post([cancel] {
                    if (cancel)
                        QTest::mouseClick(cancel, Qt::LeftButton);
                });
                break;
            }
        break;
    case 4: {
        std::vector<QWidget*> const widgets = reachableOf<QWidget>(window->form()->centralWidget);
        if (widgets.empty())
            break;
        QPointer<QWidget> target = oneOf(busy, widgets);
        QPoint const at = anyPoint(busy, target);
        note("  busy: click on the window");
        post([this, target, at] {
            if (target)
                click(target, at);
        });
        break;
    }
    default:
        break;
    }
}
