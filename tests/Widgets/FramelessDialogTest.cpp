/*
 * Checks a frameless dialog both run modally with showModal() and merely shown with show().
 * showModal() blocks until the dialog is answered, so each modal test first queues its answers in
 * a ModalAnswerer, which then clicks, sends Escape or runs a callback from inside the dialog's
 * event loop. The result code follows from the button set together with the button, and a
 * closing() override or a receiver of the cancel signal can keep the dialog open. The remaining
 * tests cover button texts, dragging by the title strip and centring on the parent.
 */
#include "Widgets/FramelessDialog.h"

#include "WidgetTestSupport.h"
#include "common/ModalAnswerer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {

struct ButtonCase {
    DialogButtons set;
    char const* button; // object name, or "" for Escape
    int result;
};

// Vetoes Cancel in the closing() hook and lets other buttons through. The asked counter shows how
// often the hook was consulted.
class RefusingDialog : public FramelessDialog {
public:
    RefusingDialog()
        : FramelessDialog(nullptr, OkCancel)
    {
    }
    int asked = 0;

protected:
    bool closing(DialogButton button) override
    {
        ++asked;
        return button != Cancel;
    }
};

void sendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // Carries the same point in widget and in global coordinates, as a real mouse event does.
    QMouseEvent event(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

} // namespace

TEST(FramelessDialog, ResultCodesByButtonAndEscape)
{
    // The same button gives different codes in different sets: okButton is 1 in OkCancel, 2 in
    // YesNo and 4 in DownloadRemindSkip. Escape gives 0 even for YesNo, which shows no cancel
    // button.
    ButtonCase const cases[] = {
        { Close, "cancelButton", 0 },
        { Close, "", 0 },
        { OkCancel, "okButton", 1 },
        { OkCancel, "cancelButton", 0 },
        { OkCancel, "", 0 },
        { YesNo, "okButton", 2 },
        { YesNo, "noButton", 3 },
        { YesNo, "", 0 },
        { YesNoCancel, "okButton", 2 },
        { YesNoCancel, "noButton", 3 },
        { YesNoCancel, "cancelButton", 0 },
        { DownloadRemindSkip, "okButton", 4 },
        { DownloadRemindSkip, "noButton", 5 },
        { DownloadRemindSkip, "cancelButton", 6 },
    };
    for (ButtonCase const& c : cases) {
        FramelessDialog dialog(nullptr, c.set);
        // 9 is not an expected result in the table, so a leftover value cannot pass for an answer.
        dialog.setResult(9); // showModal resets it
        ModalAnswerer answerer;
        if (*c.button)
            answerer.expectClick(c.button);
        else
            answerer.expectEscape();
        EXPECT_EQ(dialog.showModal(), c.result) << "set " << c.set << " button '" << c.button << "'";
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_FALSE(dialog.isVisible());
    }
}

// A dialog counts as executing until its exec returns, also once its answer has hidden it;
// one whose parent closes meanwhile ends its exec without touching what was freed.
TEST(FramelessDialog, ExecutingUntilExecReturnsAndSafeWhenItsParentCloses)
{
    FramelessDialog dialog(nullptr, OkCancel);
    EXPECT_FALSE(dialog.isExecuting());
    bool executingAfterAnswer = false;
    ModalAnswerer answerer;
    // Runs while showModal() is still on the stack. The click hides the dialog, but its exec has
    // not returned yet, so it is executing and invisible at the same moment.
    answerer.expect([&](QWidget* modal) {
        static_cast<FramelessDialog*>(modal)->okButton()->click();
        executingAfterAnswer = dialog.isExecuting() && !dialog.isVisible();
    });
    dialog.showModal();
    EXPECT_TRUE(executingAfterAnswer);
    EXPECT_FALSE(dialog.isExecuting());

    auto* parent = new QWidget;
    // Created on the heap because the parent deletes it. A dialog on the stack would be destroyed
    // a second time at the end of the scope.
    QPointer<FramelessDialog> child = new FramelessDialog(parent, OkCancel);
    // Destroys the dialog in the middle of its own showModal(), which must still return, with 0.
    answerer.expect([&](QWidget*) { delete parent; });
    EXPECT_EQ(child->showModal(), 0);
    EXPECT_TRUE(child.isNull());
}

TEST(FramelessDialog, ButtonTextsPerSet)
{
    struct Case {
        DialogButtons set;
        char const* ok;
        char const* no;
        char const* cancel;
    };
    // A null text means that the button exists but is hidden in this set.
    Case const cases[] = {
        { Close, nullptr, nullptr, "Close" },
        { OkCancel, "OK", nullptr, "Cancel" },
        { YesNo, "Yes", "No", nullptr },
        { YesNoCancel, "Yes", "No", "Cancel" },
        { DownloadRemindSkip, "Download", "Remind later", "Skip" },
    };
    for (Case const& c : cases) {
        FramelessDialog dialog(nullptr, c.set);
        // isVisible() is true only if the parents are shown too, so the dialog has to be shown
        // before its buttons are checked.
        dialog.show();
        // A failed ASSERT leaves only this lambda, so the other buttons of the set are still
        // checked.
        auto check = [&](char const* name, char const* text) {
            auto* b = dialog.findChild<QPushButton*>(name);
            ASSERT_TRUE(b);
            EXPECT_EQ(b->isVisible(), text != nullptr) << c.set << " " << name;
            if (text) {
                EXPECT_EQ(b->text(), text);
                // 80 is the least width, and a longer text has to widen the button to its size
                // hint.
                EXPECT_GE(b->width(), 80);
                EXPECT_GE(b->width(), b->sizeHint().width()) << text << " is cut";
            }
        };
        check("okButton", c.ok);
        check("noButton", c.no);
        check("cancelButton", c.cancel);
        dialog.close();
    }
}

TEST(FramelessDialog, ClosingHookThatRefusesKeepsTheDialogOpen)
{
    RefusingDialog dialog;
    ModalAnswerer answerer;
    // All three answers go to a single showModal(). Escape and cancelButton both arrive in
    // closing() as Cancel and are refused; okButton is let through and gives 1, which makes three
    // questions in all.
    answerer.expectEscape();
    answerer.expectClick("cancelButton");
    answerer.expectClick("okButton");
    EXPECT_EQ(dialog.showModal(), 1);
    EXPECT_EQ(dialog.asked, 3);
    EXPECT_EQ(answerer.answered(), 3);
}

TEST(FramelessDialog, NonModalCancelClosesOnlyWhenTheReceiverAgrees)
{
    FramelessDialog dialog(nullptr, OkCancel);
    // A value other than 0 shows that the click sets the result even though the dialog stays open.
    dialog.setResult(5);
    dialog.show();
    dialog.cancelButton()->click();
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(dialog.isVisible()) << "no receiver: the signal returns false";

    bool answer = false;
    int calls = 0;
    // The signal has a return value, and the receiver's answer decides whether the dialog closes.
    // The button is disabled while the receiver runs and must be enabled again after a refusal.
    // Since answer is captured by reference, changing it below changes the next reply.
    QObject::connect(&dialog, &FramelessDialog::cancel, [&] {
        ++calls;
        EXPECT_FALSE(dialog.cancelButton()->isEnabled());
        return answer;
    });
    dialog.cancelButton()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.cancelButton()->isEnabled());
    answer = true;
    dialog.cancelButton()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(calls, 2);
}

TEST(FramelessDialog, TitleDragSkipsMovesAboveTheTop)
{
    FramelessDialog dialog(nullptr, OkCancel);
    dialog.show();
    dialog.move(100, 100);
    // The window system may apply a move later, and the drag below starts from this position.
    ASSERT_TRUE(processEventsUntil([&] { return dialog.frameGeometry().topLeft() == QPoint(100, 100); }));
    QPoint const grip(30, 5);
    sendMouse(&dialog, QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);

    auto dragTo = [&](QPoint globalTopLeft) {
        // The pointer keeps its offset from the dialog's corner: to bring the corner to (120, 60)
        // it goes to (150, 65), given the grip of (30, 5).
        QPoint const global = globalTopLeft + grip;
        QMouseEvent event(QEvent::MouseMove, QPointF(dialog.mapFromGlobal(global)), QPointF(global), Qt::NoButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &event);
        processEventsFor(5);
    };
    dragTo(QPoint(120, 60));
    EXPECT_EQ(dialog.frameGeometry().topLeft(), QPoint(120, 60));
    // A top of 4 lies just above the limit of 5. The whole move is dropped, x included, where
    // clamping would have given (130, 5).
    dragTo(QPoint(130, 4));
    EXPECT_EQ(dialog.frameGeometry().topLeft(), QPoint(120, 60)) << "skipped, not clamped to 5";
    dragTo(QPoint(140, 5));
    EXPECT_EQ(dialog.frameGeometry().topLeft(), QPoint(140, 5));
    sendMouse(&dialog, QEvent::MouseButtonRelease, grip, Qt::LeftButton, Qt::NoButton);
    // The simulated move still reports the left button as held, so it is the release that must
    // have ended the drag.
    dragTo(QPoint(200, 200));
    EXPECT_EQ(dialog.frameGeometry().topLeft(), QPoint(140, 5)) << "no drag after the release";

    // A press below the title strip never starts a drag.
    QPoint const below(30, dialog.height() - 10);
    sendMouse(&dialog, QEvent::MouseButtonPress, below, Qt::LeftButton, Qt::LeftButton);
    // Had the press started a drag, this move would take the dialog to (190, 55).
    QPoint const global = dialog.mapToGlobal(below) + QPoint(50, 50);
    QMouseEvent move(QEvent::MouseMove, QPointF(dialog.mapFromGlobal(global)), QPointF(global), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    processEventsFor(5);
    EXPECT_EQ(dialog.frameGeometry().topLeft(), QPoint(140, 5));
}

TEST(FramelessDialog, CentredOnItsParentAtEveryShow)
{
    QWidget parent;
    parent.setGeometry(50, 40, 600, 400);
    parent.show();
    FramelessDialog dialog(&parent, OkCancel);
    dialog.show();
    // The parent's area is taken in global coordinates, because the dialog is a window of its own.
    // For a parent at (50, 40), a dialog of 200 x 100 would land at (250, 190).
    QRect const expected = QStyle::alignedRect(
        Qt::LeftToRight, Qt::AlignCenter, dialog.size(), QRect(parent.mapToGlobal(QPoint(0, 0)), parent.size()));
    EXPECT_EQ(dialog.geometry(), expected);
    // Moves the dialog away before hiding it, so the second show() must centre it anew and not
    // reuse the old position.
    dialog.move(10, 10);
    dialog.hide();
    dialog.show();
    EXPECT_EQ(dialog.geometry(), expected);
}
