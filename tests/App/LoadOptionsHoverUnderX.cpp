// On a real X server: the pointer is moved by the server and the click is pressed with
// xdotool, so the window system's own enter and leave events reach the dialogs. A button
// clicked to close a dialog must not look hovered when the dialog shows again with the
// pointer elsewhere.
#include "App/MainWindow.h"

#include "App/AppTest.h"
#include "SeriesFiles.h"
#include "common/FileDrop.h"
#include "common/ModalAnswerer.h"
#include "ui_MainWindow.h"

#include "Editor/ImageArea.h"

#include "Widgets/FramelessDialog.h"
#include "Widgets/Settings.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QImage look(QWidget* widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Moves the pointer on the X server and lets its crossing events arrive.
void movePointer(QPoint const& global)
{
    QCursor::setPos(global);
    QTest::qWait(200);
}

bool pressLeftButton()
{
    return QProcess::execute("xdotool", { "click", "1" }) == 0;
}

class LoadOptionsHoverTest : public AppTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        Settings::remove("LoaderDialog/sizeReduction");
        ASSERT_TRUE(folder.isValid());
        window = std::make_unique<MainWindow>(nullptr);
        window->setGeometry(100, 100, 1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The files dragged from a file manager and dropped on the canvas; the load options come
    // once the drop has returned.
    void dropOnCanvas(QStringList const& files)
    {
        QWidget* canvas = window->form()->imageArea;
        ASSERT_TRUE(FileDrop::drop(canvas, files, canvas->rect().center()));
    }

    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;
};

// Cancel clicked with the mouse, the pointer moved away, the series dropped again: the
// second showing draws Cancel as the first did before the pointer came near it.
TEST_F(LoadOptionsHoverTest, CancelClickedOnceIsNotDrawnHoveredAtTheNextShowing)
{
    QStringList const files = SeriesFiles::writeSeries(folder.path() + "/series");
    ASSERT_FALSE(files.contains(QString()));
    QPoint const away = window->mapToGlobal(QPoint(20, window->height() - 20));
    movePointer(away);

    QImage plain;
    ModalAnswerer answerer;
    answerer.expect([&](QWidget* modal) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(modal));
        QPushButton* cancel = static_cast<FramelessDialog*>(modal)->cancelButton();
        ASSERT_FALSE(modal->geometry().contains(away));
        QTest::qWait(200);
        plain = look(cancel);
        movePointer(cancel->mapToGlobal(cancel->rect().center()));
        ASSERT_TRUE(QTest::qWaitFor([cancel] { return cancel->underMouse(); }, 5000));
        // The premise: a hovered Cancel looks different.
        EXPECT_TRUE(look(cancel) != plain);
        ASSERT_TRUE(pressLeftButton());
        if (!QTest::qWaitFor([modal] { return !modal->isVisible(); }, 5000)) {
            ADD_FAILURE() << "the click did not close the dialog";
            cancel->click();
        }
    });
    dropOnCanvas(files);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.answered() == 1; }, 10000));
    ASSERT_FALSE(window->document());

    movePointer(away);
    answerer.expect([&](QWidget* modal) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(modal));
        QTest::qWait(200);
        auto* dialog = static_cast<FramelessDialog*>(modal);
        EXPECT_FALSE(dialog->cancelButton()->underMouse());
        EXPECT_TRUE(look(dialog->cancelButton()) == plain) << "Cancel is drawn in its hover colour";
        dialog->cancelButton()->click();
    });
    dropOnCanvas(files);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answerer.answered() == 2; }, 10000));
}

} // namespace
