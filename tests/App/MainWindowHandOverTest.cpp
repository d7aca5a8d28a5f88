// Lines handed over through the real single-instance guard while the window is busy: under
// a modal dialog, a file dialog, a question, a job or a held brush stroke the picture stays as
// it is, and the line is performed once the window is idle again. A line meeting the window's close is dropped;
// damaged messages leave the window taking lines.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "App/RunGuard.h"
#include "App/Startup.h"
#include "HandOverFrames.h"
#include "SeriesFiles.h"
#include "common/ModalAnswerer.h"
#include "common/NamedChild.h"

#include "Editor/ImageArea.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Panels/MasksPanel.h"
#include "Widgets/Settings.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

class MainWindowHandOverTest : public AppTest {
public:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        for (char const* key : { "externalEditor", "LoaderDialog/sizeReduction", "LoaderDialog/alignImages" })
            Settings::remove(key);
        Settings::setValue("destinationDirectory", folder.path());
        owner.reset();
        window = std::make_unique<MainWindow>(nullptr);
        owner = std::make_unique<RunGuard>("Ombrix Pro 2");
        ASSERT_TRUE(owner->tryToRun()) << qPrintable(owner->errorMessage());
        Startup::performHandOvers(*owner, *window);
        handed = SeriesFiles::writeSeries(folder.path() + "/handed", "b");
        picture = HDRImageTest::syntheticImage(48, 32);
        picture->fileName = folder.path() + "/exp3-HDR(4)";
        window->setImage(picture);
    }
    void TearDown() override { owner.reset(); }

    // A later launch with the handed series, as the program sends it; true when acknowledged.
    bool handOver()
    {
        RunGuard sender("Ombrix Pro 2");
        return sender.sendToInstance(QStringList { "ombrix-pro" } + handed, folder.path());
    }

    // Hands the line over from inside an open dialog or job, lets it arrive, and records
    // whether the window kept its picture and left its tools as they were.
    void handOverAndCheck()
    {
        bool const toolbar = window->form()->mainToolBar->isEnabled();
        ASSERT_TRUE(handOver());
        QTest::qWait(300);
        EXPECT_EQ(window->document(), picture);
        EXPECT_EQ(window->form()->mainToolBar->isEnabled(), toolbar);
        checkedInside = true;
    }

    // Types name into a file dialog's name field and presses Return.
    static void typeName(QWidget* modal, QString const& name)
    {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << "not a file dialog";
        auto* edit = namedChild<QLineEdit>(dialog, "fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, name);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<RunGuard> owner;
    QStringList handed;
    std::shared_ptr<HDRImage> picture;
    bool checkedInside = false;
};

struct BusyCase {
    char const* name;
    // Opens the dialog, question or job; the answerer's first answer meets it.
    char const* action;
    // The answers after the line arrived, up to the end of what the action opened.
    std::function<void(MainWindowHandOverTest&, ModalAnswerer&)> answer;
    // The save question the line asks once the window is idle (null: none).
    char const* question;
};

TEST_F(MainWindowHandOverTest, ALineArrivingWhileTheWindowIsBusyWaitsForIt)
{
    BusyCase const cases[] = {
        { "Save As file dialog", "actionSaveAs",
            [](MainWindowHandOverTest& t, ModalAnswerer& answerer) {
                answerer.expect([&t](QWidget* modal) {
                    t.handOverAndCheck();
                    typeName(modal, "kept.jpg");
                });
                answerer.expectClick("okButton"); // JPEG options: the save job runs
            },
            nullptr },
        { "external-editor chooser", "actionExternalEditor",
            [](MainWindowHandOverTest& t, ModalAnswerer& answerer) {
                answerer.expect([&t](QWidget* modal) {
                    t.handOverAndCheck();
                    qobject_cast<QFileDialog*>(modal)->reject();
                });
            },
            "Would you like to save the current project?" },
        { "save question of New", "actionNew",
            [](MainWindowHandOverTest& t, ModalAnswerer& answerer) {
                answerer.expect([&t](QWidget* modal) {
                    t.handOverAndCheck();
                    namedChild<QAbstractButton>(modal, "cancelButton")->click();
                });
            },
            "Would you like to save the current project?" },
        { "about box", "actionInfo",
            [](MainWindowHandOverTest& t, ModalAnswerer& answerer) {
                answerer.expect([&t](QWidget* modal) {
                    t.handOverAndCheck();
                    namedChild<QAbstractButton>(modal, "cancelButton")->click();
                });
            },
            "Would you like to save the current project?" },
    };
    for (BusyCase const& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ModalAnswerer answerer;
        c.answer(*this, answerer);
        namedChild<QAction>(window, c.action)->trigger();
        EXPECT_TRUE(checkedInside);
        EXPECT_EQ(window->document(), picture);

        // Idle again: the line is performed, its save question first.
        if (c.question)
            answerer.expectClick("noButton");
        answerer.expectClick("okButton"); // load options of the handed series
        ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
        EXPECT_EQ(window->document()->fileName, "b3-HDR(3)");
        if (c.question) {
            EXPECT_TRUE(answerer.texts().value(answerer.texts().size() - 2).contains(c.question));
        }
        EXPECT_TRUE(window->line().imageFromLine);
        TearDown();
        checkedInside = false;
    }
    EXPECT_TRUE(QFileInfo(folder.path() + "/kept.jpg").isFile());
}

// A line arriving during a job waits: the toolbar and closing stay disabled until the job ends.
TEST_F(MainWindowHandOverTest, ALineArrivingDuringAJobWaitsForItsEnd)
{
    ModalAnswerer answerer;
    std::atomic<bool> reached { false };
    QSemaphore release;
    window->geometryJobProbe = [&](bool done) {
        if (done)
            return;
        reached = true;
        release.acquire();
    };
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(reached); }, 20000));
        handOverAndCheck();
        EXPECT_FALSE(window->form()->mainToolBar->isEnabled());
        EXPECT_FALSE(window->form()->imageArea->isEnabled());
        release.release();
    });
    window->form()->actionRotateLeft->trigger();
    EXPECT_TRUE(checkedInside);
    EXPECT_EQ(window->document(), picture);
    EXPECT_TRUE(window->form()->imageArea->isEnabled());

    answerer.expectClick("noButton");
    answerer.expectClick("okButton");
    ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
    EXPECT_EQ(window->document()->fileName, "b3-HDR(3)");
}

// A line arriving while the mouse holds a brush stroke on the canvas waits for the release: no
// question cuts the stroke off, it paints to its end, and then the line is performed.
TEST_F(MainWindowHandOverTest, ALineArrivingDuringABrushStrokeWaitsForTheRelease)
{
    window->show();
    QWidget* frame = MainWindow::instance();
    ASSERT_NO_FATAL_FAILURE(waitActive(frame));
    Ui::MainWindow* ui = window->form();
    ui->imageArea->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, 5000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
    MasksPanel* masks = ui->masksPanel;
    int const slot = masks->tools().currentMask();
    ASSERT_GT(slot, 0);
    auto* brush = namedChild<QAbstractButton>(masks, "brushButton");
    ASSERT_NE(brush, nullptr);
    if (!brush->isChecked())
        QTest::mouseClick(brush, Qt::LeftButton, Qt::NoModifier, brush->rect().center());
    ASSERT_TRUE(brush->isChecked());

    // A stroke through the middle of the picture, from a to b.
    QWidget* area = ui->imageArea->imageAreaWidget();
    QPoint const a = area->rect().center() - QPoint(8, 0), b = area->rect().center() + QPoint(8, 0);
    QPoint pixelA, pixelB;
    ASSERT_TRUE(ui->imageArea->pixelUnder(area->mapTo(ui->imageArea, a), &pixelA));
    ASSERT_TRUE(ui->imageArea->pixelUnder(area->mapTo(ui->imageArea, b), &pixelB));
    auto maskAt = [&](QPoint pixel) {
        QImage mask(picture->width(), picture->height(), QImage::Format_Grayscale8);
        picture->copyMaskToGrayscale(slot, [&mask](int y) { return mask.scanLine(y); });
        return qGray(mask.pixel(pixel));
    };
    int const before = maskAt(pixelB);

    ModalAnswerer answerer;
    answerer.expectClick("noButton"); // save question
    answerer.expectClick("okButton"); // load options of the handed series
    QWindow* handle = frame->windowHandle();
    QTest::mouseMove(handle, area->mapTo(frame, a));
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, area->mapTo(frame, a));
    QTest::mouseMove(handle, area->mapTo(frame, (a + b) / 2));
    ASSERT_TRUE(handOver());
    QTest::qWait(300);
    EXPECT_EQ(answerer.answered(), 0) << "asked while the stroke was held";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(window->document(), picture);
    QTest::mouseMove(handle, area->mapTo(frame, b));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, area->mapTo(frame, b));
    EXPECT_GT(maskAt(pixelA), 0);
    EXPECT_GT(maskAt(pixelB), before) << "the stroke's end was not painted";

    // Released: the line asks, then loads.
    ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
    EXPECT_EQ(answerer.answered(), 2);
    EXPECT_EQ(window->document()->fileName, "b3-HDR(3)");
}

// A line meeting a closing window: handed over under the close's save question (answered No)
// or after the close, it brings no window back and loads nothing, so the program can end.
TEST_F(MainWindowHandOverTest, ALineMeetingTheCloseShowsNoWindow)
{
    for (bool const underTheQuestion : { true, false }) {
        SCOPED_TRACE(underTheQuestion ? "under the save question" : "after the close");
        SetUp();
        window->show();
        QWidget* frame = MainWindow::instance();
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));

        ModalAnswerer answerer;
        answerer.expect([&](QWidget* modal) {
            if (underTheQuestion)
                handOverAndCheck();
            namedChild<QAbstractButton>(modal, "noButton")->click();
        });
        EXPECT_TRUE(frame->close());
        EXPECT_EQ(answerer.answered(), 1);
        if (!underTheQuestion) {
            EXPECT_TRUE(handOver());
        }

        // A load performed anyway would open its options or make its picture by now.
        EXPECT_FALSE(QTest::qWaitFor([&] { return window->document() != picture || frame->isVisible(); }, 3000));
        EXPECT_EQ(answerer.answered(), 1);
        for (QWidget* widget : QApplication::topLevelWidgets())
            EXPECT_FALSE(widget->isVisible()) << qPrintable(widget->metaObject()->className());
        TearDown();
    }
}

// Damaged messages sent to the running window's socket are refused one by one; the window
// lives on and performs the good line that follows.
TEST_F(MainWindowHandOverTest, DamagedMessagesLeaveTheWindowTakingLines)
{
    window->show();
    for (HandOverFrames::Damaged const& damaged : HandOverFrames::damagedFrames())
        EXPECT_EQ(HandOverFrames::answerTo(owner->socketPath(), damaged.frame, 30000), 0) << damaged.name;
    QTest::qWait(300);
    EXPECT_EQ(window->document(), picture);

    ModalAnswerer answerer;
    answerer.expectClick("noButton"); // save question
    answerer.expectClick("okButton"); // load options of the handed series
    ASSERT_TRUE(handOver());
    ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
    EXPECT_EQ(window->document()->fileName, "b3-HDR(3)");
}

} // namespace
