/*
 * Checks what modal message and text dialogs return, how a message box sizes itself and when a
 * text can be accepted. A modal call blocks until its dialog closes, so the tests first queue
 * clicks and key presses in a ModalAnswerer and then make the call, which returns a number for the
 * way it ended. Checks of layout and button state use dialogs built directly, or a callback that
 * runs while the box is open, and look up inner widgets by object name.
 */
#include "Widgets/MessageBox.h"
#include "Widgets/TextDialog.h"

#include "WidgetTestSupport.h"
#include "common/ModalAnswerer.h"

#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

TEST(MessageBox, QuestionIgnoresEscape)
{
    {
        ModalAnswerer answerer;
        // Both steps are meant for the same question: Escape must leave it open so that the click
        // can still end it with 2. If Escape closed it, the click would have no question left to
        // answer.
        answerer.expectEscape();
        answerer.expectClick("okButton");
        EXPECT_EQ(MessageBox::question(nullptr, "Closing application", "Save the picture?", YesNo), 2);
        EXPECT_EQ(answerer.answered(), 2) << "Escape left the question open";
    }

    ModalAnswerer no;
    no.expectClick("noButton");
    EXPECT_EQ(MessageBox::question(nullptr, "Closing application", "Save the picture?", YesNo), 3);
    EXPECT_TRUE(no.texts().value(0).contains("Save the picture?"));
    EXPECT_TRUE(no.texts().value(0).contains("Closing application"));
}

TEST(MessageBox, ErrorHasOneCloseButton)
{
    {
        ModalAnswerer answerer;
        answerer.expectClick("cancelButton");
        EXPECT_EQ(MessageBox::error(nullptr, "Error", "Cannot open the file.", Close), 0);
    }
    {
        ModalAnswerer answerer;
        // With Close as the only button Escape does end the box, with the same 0 as a click on
        // cancelButton.
        answerer.expectEscape();
        EXPECT_EQ(MessageBox::information(nullptr, "Done", "Saved.", Close), 0);
    }
    MessageBox box(nullptr, "Error", "Cannot open the file.", Close, Error);
    // A child of a hidden window is never visible, so the check of okButton means something only
    // once the box is shown.
    box.show();
    EXPECT_EQ(box.cancelButton()->text(), "Close");
    EXPECT_FALSE(box.okButton()->isVisible());
    auto* image = box.findChild<QLabel*>("image");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixmap(Qt::ReturnByValue).size(), QSize(32, 32));
}

// Used to take the first top-level widget from an empty list (a crash before any window exists).
TEST(MessageBox, WithoutAnyTopLevelWidget)
{
    // A window left behind by an earlier test in the same process would stop this test here.
    ASSERT_TRUE(QApplication::topLevelWidgets().isEmpty());
    MessageBox box("Title", "No window yet.", Close, Warning);
    EXPECT_EQ(box.parentWidget(), nullptr);
    ModalAnswerer answerer;
    answerer.expectClick("cancelButton");
    EXPECT_EQ(box.showModal(), 0);
}

// The content area used to stay 285 x 62 and cut a long text.
TEST(MessageBox, LongTextMakesTheBoxTaller)
{
    QString text;
    // 40 sentences of 59 characters make 2360, far more than fits in 285 x 62.
    for (int i = 0; i < 40; ++i)
        text += "The picture could not be saved because the folder is full. ";
    MessageBox box(nullptr, "Error", text, Close, Error);
    box.show();
    auto* message = box.findChild<QLabel*>("message");
    ASSERT_TRUE(message);
    // heightForWidth() is the height the wrapped text needs at the label's present width; a
    // smaller label would cut lines off.
    EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "text cut";
    EXPECT_GT(box.centralWidget()->height(), 62);
    EXPECT_EQ(box.centralWidget()->width(), 285);

    MessageBox small(nullptr, "Done", "Saved.", Close, Information);
    small.show();
    EXPECT_EQ(small.centralWidget()->size(), QSize(285, 62));
}

// A very long text used to make the box taller than the screen, its buttons out of reach.
TEST(MessageBox, VeryLongTextScrollsWithinTheScreen)
{
    QString text;
    for (int i = 1; i <= 300; ++i)
        text += QString("File %1 of the series could not be read. ").arg(i);
    struct Case {
        char const* name;
        QRect parent; // none when empty
    };
    Case const cases[] = { { "no parent", QRect() }, { "small window at the top left", QRect(0, 0, 300, 200) } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the if so that the parent outlives the modal call; it stays null for
        // the case without a parent, and get() then passes nullptr.
        std::unique_ptr<QWidget> window;
        if (!c.parent.isNull()) {
            window = std::make_unique<QWidget>();
            window->setGeometry(c.parent);
            window->show();
        }
        ModalAnswerer answerer;
        answerer.expect([&](QWidget* box) {
            // Both rectangles are in global coordinates: the screen without panels and the box
            // with its window frame.
            QRect const screen = box->screen()->availableGeometry();
            EXPECT_TRUE(screen.contains(box->frameGeometry()))
                << "box " << box->frameGeometry().y() << " + " << box->frameGeometry().height() << ", screen "
                << screen.height();
            auto* close = box->findChild<QPushButton*>("cancelButton");
            auto* message = box->findChild<QLabel*>("message");
            auto* area = box->findChild<QScrollArea*>();
            if (close && message && area) {
                EXPECT_TRUE(close->isVisible());
                EXPECT_TRUE(screen.contains(QRect(close->mapToGlobal(QPoint(0, 0)), close->size())));
                EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "text cut";
                QScrollBar* bar = area->verticalScrollBar();
                EXPECT_GT(bar->maximum(), 0);
                // At the end of the scroll range the label's lower edge must lie within the
                // viewport. For example, a label 3000 high in a viewport of 400 scrolls by 2600,
                // which puts its end at 400.
                bar->setValue(bar->maximum());
                EXPECT_LE(
                    message->mapTo(area->viewport(), QPoint(0, message->height())).y(), area->viewport()->height())
                    << "end of the text out of reach";
            } else {
                // An ASSERT here would return from the callback alone and skip close(), leaving
                // error() blocked, so missing widgets are reported this way.
                ADD_FAILURE() << "no Close button, message or scroll area";
            }
            box->close();
        });
        EXPECT_EQ(MessageBox::error(window.get(), "Error", text, Close), 0);
    }
}

TEST(TextDialog, NullTextDisablesOkUntilTyped)
{
    // QString() is null, which makes the dialog insist on text: OK goes off again when the field
    // is emptied.
    TextDialog dialog(nullptr, "New preset", QString());
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    auto* edit = dialog.findChild<QLineEdit*>("lineEdit");
    ASSERT_TRUE(edit);
    QTest::keyClicks(edit, "a");
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_FALSE(dialog.okButton()->isEnabled());

    // A text that is not null leaves OK enabled from the start.
    TextDialog empty(nullptr, "New preset", QString(""));
    EXPECT_TRUE(empty.okButton()->isEnabled());
}

TEST(TextDialog, ShowModalSelectsTheText)
{
    TextDialog dialog(nullptr, "New preset", "abc");
    auto* edit = dialog.findChild<QLineEdit*>("lineEdit");
    ASSERT_TRUE(edit);
    QString selected;
    // Queued before showModal() because that call blocks; the timer fires in its event loop.
    // Typing replaces a selection, so "abc" becomes "xy", while without one the old text would
    // remain in the result.
    QTimer::singleShot(0, [&] {
        selected = edit->selectedText();
        QTest::keyClicks(edit, "xy");
    });
    {
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        EXPECT_EQ(dialog.showModal(), 1);
        EXPECT_EQ(selected, "abc");
        EXPECT_EQ(dialog.text(), "xy");
    }

    ModalAnswerer cancel;
    cancel.expectClick("cancelButton");
    EXPECT_EQ(dialog.showModal(), 0);
}
