#include "Widgets/MessageBox.h"
#include "Widgets/TextDialog.h"

#include "WidgetTestSupport.h"
#include "common/ModalAnswerer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

TEST(MessageBox, QuestionIgnoresEscape)
{
    {
        ModalAnswerer answerer;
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
        answerer.expectEscape();
        EXPECT_EQ(MessageBox::information(nullptr, "Done", "Saved.", Close), 0);
    }
    MessageBox box(nullptr, "Error", "Cannot open the file.", Close, Error);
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
    for (int i = 0; i < 40; ++i)
        text += "The picture could not be saved because the folder is full. ";
    MessageBox box(nullptr, "Error", text, Close, Error);
    box.show();
    auto* message = box.findChild<QLabel*>("message");
    ASSERT_TRUE(message);
    EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "text cut";
    EXPECT_GT(box.centralWidget()->height(), 62);
    EXPECT_EQ(box.centralWidget()->width(), 285);

    MessageBox small(nullptr, "Done", "Saved.", Close, Information);
    small.show();
    EXPECT_EQ(small.centralWidget()->size(), QSize(285, 62));
}

TEST(TextDialog, NullTextDisablesOkUntilTyped)
{
    TextDialog dialog(nullptr, "New preset", QString());
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    auto* edit = dialog.findChild<QLineEdit*>("lineEdit");
    ASSERT_TRUE(edit);
    QTest::keyClicks(edit, "a");
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_FALSE(dialog.okButton()->isEnabled());

    TextDialog empty(nullptr, "New preset", QString(""));
    EXPECT_TRUE(empty.okButton()->isEnabled());
}

TEST(TextDialog, ShowModalSelectsTheText)
{
    TextDialog dialog(nullptr, "New preset", "abc");
    auto* edit = dialog.findChild<QLineEdit*>("lineEdit");
    ASSERT_TRUE(edit);
    QString selected;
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
