/*
 * Drives the small widgets with Qt events and checks what they select, hold, focus or paint. In
 * the focus tests a focus change leaves its select or deselect task with the Dispatcher, and the
 * effect shows only after runPosted has let the event loop run. The order of key presses, deletes
 * and runPosted calls is therefore what those tests are about. The button tests instead grab the
 * widget into an image and compare pixels or whole pictures between states.
 */
#include "Widgets/ComboBox.h"
#include "Widgets/FramelessDialog.h"
#include "Widgets/IccPalette.h"
#include "Widgets/LineEdit.h"
#include "Widgets/PushButton.h"
#include "Widgets/SpinBox.h"

#include "Core/Dispatcher.h"

#include "WidgetTestSupport.h"
#include "common/ModalAnswerer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A mouse focus reason: QLineEdit itself selects all only for keyboard reasons.
void sendFocus(QWidget* w, QEvent::Type type)
{
    QFocusEvent event(type, Qt::MouseFocusReason);
    // sendEvent runs the handlers before it returns, so the event can live on the stack, while
    // work the handlers post is still pending when the caller goes on.
    QApplication::sendEvent(w, &event);
}

// Lets the dispatcher run the posted tasks.
void runPosted()
{
    Dispatcher::instance();
    processEventsFor(30);
}

QIcon squareIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(4, 4, 8, 8, Qt::black);
    return QIcon(pixmap);
}

// The most common colour of the icon's centre in a grab of the button.
QColor iconCentre(PushButton& button)
{
    // A single pixel is read: a 60x30 button at pixel ratio 1 gives (30, 15), inside the black
    // square of a centred 16x16 icon.
    QImage const image = button.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

TEST(LineEdit, FocusSelectsAllAndLeavingDeselects)
{
    Dispatcher::instance();
    LineEdit edit(nullptr);
    edit.setText("Sky mask");
    edit.setCursorPosition(3);
    sendFocus(&edit, QEvent::FocusIn);
    EXPECT_TRUE(edit.selectedText().isEmpty()) << "posted, not done inside the handler";
    runPosted();
    EXPECT_EQ(edit.selectedText(), "Sky mask");
    sendFocus(&edit, QEvent::FocusOut);
    runPosted();
    EXPECT_TRUE(edit.selectedText().isEmpty());
}

// The posted selection used to call into a destroyed widget (heap-use-after-free).
TEST(LineEdit, PostedSelectionAfterTheWidgetIsGone)
{
    Dispatcher::instance();
    auto* edit = new LineEdit(nullptr);
    edit->setText("Mask 1");
    // No event loop runs between the focus events and the delete, so tasks they post are still
    // waiting when the widget goes, and runPosted meets them afterwards.
    sendFocus(edit, QEvent::FocusIn);
    sendFocus(edit, QEvent::FocusOut);
    delete edit;
    runPosted();
    auto* spin = new SpinBox(nullptr);
    sendFocus(spin, QEvent::FocusIn);
    sendFocus(spin, QEvent::FocusOut);
    delete spin;
    runPosted();
    SUCCEED();
}

TEST(SpinBox, FocusSelectsTypingReplacesReturnMovesOn)
{
    Dispatcher::instance();
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* spin = new SpinBox(&form);
    auto* edit = new LineEdit(&form);
    layout->addWidget(spin);
    layout->addWidget(edit);
    spin->setRange(-100, 100);
    spin->setValue(42);
    form.show();
    QApplication::setActiveWindow(&form);
    spin->setFocus(Qt::TabFocusReason);
    runPosted();
    EXPECT_EQ(spin->findChild<QLineEdit*>()->selectedText(), "42");
    // With 42 selected, the 1 replaces it and the 7 is appended, giving 17; without the selection
    // the old digits would stay in the text.
    QTest::keyClicks(spin, "17");
    EXPECT_EQ(spin->value(), 17);
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_TRUE(edit->hasFocus());
}

// A number typed at once after the focus arrives (a key handed on from a slider) is kept: the
// posted selection no longer selects the first digit for the second to replace.
TEST(SpinBox, DigitsTypedBeforeThePostedSelectionMakeOneNumber)
{
    Dispatcher::instance();
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* spin = new SpinBox(&form);
    layout->addWidget(spin);
    spin->setRange(-100, 100);
    spin->setValue(-54);
    form.show();
    QApplication::setActiveWindow(&form);
    // Selecting by hand lets the 4 replace -54 before the posted task has run.
    spin->selectAll();
    spin->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(spin, Qt::Key_4);
    // The pending task runs between the digits: if it selected the 4, the 5 would replace it and
    // the value would be 5 instead of 45.
    runPosted();
    QTest::keyClick(spin, Qt::Key_5);
    EXPECT_EQ(spin->value(), 45);
}

// Return in a field used to go on to the dialog and press its default button (OK).
TEST(SmallWidgets, ReturnInAFieldKeepsTheDialogOpen)
{
    Dispatcher::instance();
    for (bool const spinBox : { true, false }) {
        SCOPED_TRACE(spinBox ? "SpinBox" : "LineEdit");
        FramelessDialog dialog(nullptr, OkCancel);
        auto* layout = new QVBoxLayout(dialog.centralWidget());
        auto* spin = new SpinBox(dialog.centralWidget());
        auto* edit = new LineEdit(dialog.centralWidget());
        layout->addWidget(spin);
        layout->addWidget(edit);
        spin->setRange(1, 100);
        spin->setValue(90);
        QWidget* field = spinBox ? static_cast<QWidget*>(spin) : edit;
        // Return moves one step on: from the spin box to the line edit, and from the line edit to
        // the OK button.
        QWidget* next = spinBox ? static_cast<QWidget*>(edit) : dialog.okButton();

        bool openAfterReturn = false;
        QWidget* focusAfterReturn = nullptr;
        ModalAnswerer answerer;
        // The checks follow showModal directly, so the typing has to be registered beforehand and
        // happen while the dialog is open.
        answerer.expect([&](QWidget*) {
            QApplication::setActiveWindow(field->window());
            field->setFocus(Qt::TabFocusReason);
            EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 5000));
            QTest::keyClicks(QApplication::focusWidget(), "75");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            // Both results are recorded before Cancel is clicked, because closing the dialog hides
            // it and moves the focus.
            openAfterReturn = dialog.isVisible();
            focusAfterReturn = QApplication::focusWidget();
            if (dialog.isVisible())
                dialog.cancelButton()->click();
        });
        dialog.showModal();
        EXPECT_TRUE(openAfterReturn) << "Return pressed the default button";
        EXPECT_EQ(focusAfterReturn, next);
        EXPECT_EQ(spinBox ? spin->text() : edit->text(), "75");
    }
}

TEST(ComboBox, PopupItemSpacing)
{
    ComboBox combo(nullptr);
    auto* list = qobject_cast<QListView*>(combo.view());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->spacing(), 1);
}

TEST(PushButton, IconTakesTheTextAlphas)
{
    PushButton button(nullptr);
    // The icon is black, yet its centre reads 170, 50 or 210: only its shape counts, and the
    // button's state picks the alpha of the white.
    button.setIcon(squareIcon());
    button.setIconSize(QSize(16, 16));
    button.setFlat(true);
    button.resize(60, 30);
    button.setStyleSheet("QPushButton { background: black; border: none; }");
    // Over black, white at alpha a shows as grey a.
    EXPECT_EQ(iconCentre(button).red(), 170);
    button.setEnabled(false);
    EXPECT_EQ(iconCentre(button).red(), 50);
    button.setEnabled(true);
    // The attribute marks the button as hovered without a real pointer; it is enabled again first
    // so that only hovering differs from the first reading.
    button.setAttribute(Qt::WA_UnderMouse);
    EXPECT_EQ(iconCentre(button).red(), 210);
}

TEST(PushButton, FocusOutlineOnlyWithKeyboardFocus)
{
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* button = new PushButton(&form);
    auto* other = new PushButton(&form);
    button->setText("OK");
    button->setMinimumSize(80, 26);
    layout->addWidget(button);
    layout->addWidget(other);
    form.show();
    QApplication::setActiveWindow(&form);
    other->setFocus(Qt::TabFocusReason);
    QImage const plain = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    QImage const focused = button->grab().toImage();
    EXPECT_NE(focused, plain) << "outline drawn";
    button->setAttribute(Qt::WA_UnderMouse);
    QImage const hovered = button->grab().toImage();
    // Hover is cleared first because it changes the picture too. Changing the policy does not take
    // the focus away, so the button is then focused without a policy and must look as it did
    // unfocused.
    button->setAttribute(Qt::WA_UnderMouse, false);
    button->setFocusPolicy(Qt::NoFocus);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(button->grab().toImage(), plain) << "no outline without a focus policy";
    EXPECT_NE(hovered, focused);
}
