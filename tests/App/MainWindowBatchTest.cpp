// Batch runs seen from the main window: the tool bar and its actions during and after a run,
// the semi-automatic hand-shake of shown, saved and closed pictures, stopping and the end.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "App/RunGuard.h"
#include "App/Startup.h"
#include "Dialogs/BatchProcessDialog.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Panels/HistoryWidget.h"
#include "Widgets/BusyDialog.h"
#include "Widgets/ProgressDialog.h"
#include "Widgets/Settings.h"
#include "common/NamedChild.h"

#include "Dialogs/BatchTestFiles.h"
#include "common/FileDrop.h"
#include "common/ModalAnswerer.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int runTimeout = 120000;

class MainWindowBatchTest : public AppTest {
protected:
    void SetUp() override
    {
        Settings::remove("BatchProcess");
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath("source");
        ASSERT_TRUE(QDir().mkpath(source));
        ASSERT_EQ(BatchTest::writeSeries(source, 2, 3, "jpg").size(), 6);
        window = std::make_unique<MainWindow>(nullptr);
        batch = window->findChild<BatchProcessDialog*>();
        ASSERT_TRUE(batch);
        ui = window->form();
        // Created right after the window's own progress dialog.
        QList<ProgressDialog*> const progressDialogs = window->findChildren<ProgressDialog*>();
        ASSERT_EQ(progressDialogs.size(), 2);
        progressDialog = progressDialogs[1];
        busy = window->findChild<BusyDialog*>();
        ASSERT_TRUE(busy);
    }

    void TearDown() override
    {
        window.reset();
        QTest::qWait(20);
    }

    // Two series of three JPEG exposures into JPEG results, in the given mode.
    void choose(bool semiAutomatic)
    {
        namedChild<QLineEdit>(batch, "sourceDirectory")->setText(source);
        namedChild<QComboBox>(batch, "sourceImageFormat")->setCurrentIndex(BatchSeries::SourceJpeg);
        namedChild<QComboBox>(batch, "exposuresNumber")->setCurrentIndex(3);
        namedChild<QComboBox>(batch, "destinationImageFormat")->setCurrentIndex(BatchSeries::Jpeg);
        namedChild<QCheckBox>(batch, "alignImages")->setChecked(false);
        namedChild<QCheckBox>(batch, "storeExif")->setChecked(false);
        namedChild<QRadioButton>(batch, semiAutomatic ? "semiAutomaticMode" : "automaticMode")->setChecked(true);
    }

    // Opens the batch dialog from the window and presses Start.
    void start()
    {
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        ui->actionBatchProcess->trigger();
        ASSERT_TRUE(batch->isRunning());
    }

    bool waitForImage() const
    {
        return QTest::qWaitFor([this] { return window->document() != nullptr; }, runTimeout);
    }

    QStringList historyRows() const
    {
        QStringList rows;
        HistoryWidget* list = ui->historyPanel->list(0);
        for (int row = 0; row < list->count(); ++row)
            rows << list->item(row)->text();
        return rows;
    }

    QStringList results() const { return QDir(source + "/Ombrix_Result").entryList(QDir::Files, QDir::Name); }

    // The action states of a window without a run.
    void expectIdle() const
    {
        EXPECT_FALSE(ui->actionStopBatchProcess->isEnabled());
        EXPECT_FALSE(ui->actionBatchProcess->isChecked());
        EXPECT_TRUE(ui->actionBatchProcess->isVisible());
        EXPECT_FALSE(ui->actionNextSeriesImage->isVisible());
        EXPECT_TRUE(ui->actionNew->isEnabled());
        EXPECT_TRUE(ui->actionOpenProject->isEnabled());
        EXPECT_EQ(window->batchProgress()->value(), 0);
        EXPECT_FALSE(window->batchProgress()->isEnabled());
        EXPECT_FALSE(progressDialog->isVisible());
    }

    // The action states during a semi-automatic run.
    void expectSemiAutomatic() const
    {
        EXPECT_TRUE(ui->actionStopBatchProcess->isEnabled());
        EXPECT_TRUE(ui->actionBatchProcess->isChecked());
        EXPECT_FALSE(ui->actionBatchProcess->isVisible());
        EXPECT_TRUE(ui->actionNextSeriesImage->isVisible());
        EXPECT_TRUE(ui->actionNextSeriesImage->isChecked());
        EXPECT_FALSE(ui->actionNew->isEnabled());
        EXPECT_FALSE(ui->actionOpenProject->isEnabled());
        EXPECT_TRUE(window->batchProgress()->isEnabled());
    }

    // "Processing next image", with the events that the save posts handled inside the save's
    // waiting loop, where the picture is still shown.
    void nextImage()
    {
        // Not the pending count: the worker may queue the next series' step as soon as this
        // one is dropped, leaving the count where it was.
        int const saved = batch->batchWorker().savedCount();
        QTimer inSave;
        inSave.setInterval(1);
        bool waited = false;
        QObject::connect(&inSave, &QTimer::timeout, [&] {
            if (!busy->isVisible() || waited)
                return;
            waited = true;
            EXPECT_TRUE(QTest::qWaitFor([&] { return batch->batchWorker().savedCount() > saved; }, runTimeout));
            // The save step holds this lock until it has been dropped and has posted its events.
            batch->batchWorker().pendingSaves();
            QTest::qWait(50);
        });
        inSave.start();
        ui->actionNextSeriesImage->trigger();
        EXPECT_TRUE(waited);
    }

    QTemporaryDir dir;
    QString source;
    std::unique_ptr<MainWindow> window;
    BatchProcessDialog* batch = nullptr;
    Ui::MainWindow* ui = nullptr;
    ProgressDialog* progressDialog = nullptr;
    BusyDialog* busy = nullptr;
};

} // namespace

// Both results are written; the bar follows every progress step, the actions the run.
TEST_F(MainWindowBatchTest, AutomaticRunWritesBothResultsAndEndsWithTheCount)
{
    choose(false);
    int progressSteps = 0;
    int mismatches = 0;
    int runStateMismatches = 0;
    QObject::connect(batch, &BatchProcessDialog::progressChanged, window.get(), [&](int value, int maximum) {
        ++progressSteps;
        QProgressBar* bar = window->batchProgress();
        if (bar->maximum() != maximum || bar->value() != value)
            ++mismatches;
        if (batch->isRunning()
            && !(bar->isEnabled() && ui->actionBatchProcess->isChecked() && ui->actionBatchProcess->isVisible()
                && ui->actionStopBatchProcess->isEnabled() && !ui->actionNextSeriesImage->isVisible()
                && ui->actionNew->isEnabled() && ui->actionOpenProject->isEnabled()))
            ++runStateMismatches;
    });
    start();
    ModalAnswerer end;
    end.expectClick("cancelButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return end.answered() == 1; }, runTimeout));
    EXPECT_FALSE(batch->isRunning());
    EXPECT_GE(progressSteps, 3);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(runStateMismatches, 0);
    EXPECT_TRUE(end.texts().value(0).contains("Batch processing completed.\r\nGenerated images 2, errors 0."))
        << end.texts().value(0).toStdString();
    expectIdle();
    ASSERT_EQ(results(), QStringList({ "IMG_0003-HDR(3).jpg", "IMG_0006-HDR(3).jpg" }));
    for (QString const& name : results())
        EXPECT_EQ(
            QImageReader(source + "/Ombrix_Result/" + name).read().size(), QSize(BatchTest::width, BatchTest::height))
            << name.toStdString();
}

// Each merged image is shown for editing, saved by "Processing next image", and followed by
// the next one, also when its announcement came while the save was still running.
TEST_F(MainWindowBatchTest, SemiAutomaticRunShowsSavesAndClosesEachImage)
{
    // Stage messages: the progress dialog and a disabled tool bar only while no picture is shown.
    struct Stage {
        bool picture;
        bool dialogShown;
        bool toolBarEnabled;
        QString label;
    };
    std::vector<Stage> stages;
    QObject::connect(batch, &BatchProcessDialog::mergingImages, window.get(), [&] {
        stages.push_back({ window->document() != nullptr, progressDialog->isVisible(), ui->mainToolBar->isEnabled(),
            namedChild<QLabel>(progressDialog, "label")->text() });
    });
    // The picture open before the run is closed when it starts; the masks of the settings go.
    window->setImage(HDRImageTest::syntheticImage(32, 24));
    window->setModified(false, false); // saved: nothing to ask before it is dropped
    window->preset()->masks.push_back(std::make_shared<MaskPreset>("Sky", 1, 0));
    choose(true);
    start();
    EXPECT_FALSE(window->document() && window->document()->width() == 32);
    expectSemiAutomatic();

    ASSERT_TRUE(waitForImage());
    std::shared_ptr<HDRImage> const first = window->document();
    EXPECT_EQ(first->width(), BatchTest::width);
    EXPECT_EQ(historyRows(), QStringList({ "Create image" }));
    EXPECT_TRUE(window->preset()->masks.empty());
    QString const embedded = "Embedded: " + first->iccProfile.name;
    EXPECT_FALSE(first->iccProfile.name.isEmpty());
    EXPECT_EQ(ui->actionImageColorProfile->toolTip(), "Image color profile\n" + embedded);
    EXPECT_EQ(window->imageMenu()->actions().value(0)->text(), embedded);
    EXPECT_TRUE(window->imageMenu()->actions().value(0)->isChecked());
    EXPECT_TRUE(ui->actionSave->isEnabled());
    EXPECT_FALSE(progressDialog->isVisible());
    EXPECT_EQ(window->batchProgress()->value(), 1);
    EXPECT_EQ(window->batchProgress()->maximum(), 2);

    // The second image arrives while the first is edited and waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return batch->hasQueuedImage(); }, runTimeout));
    QTest::qWait(100);
    EXPECT_EQ(window->document(), first);
    EXPECT_TRUE(ui->mainToolBar->isEnabled());
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_FALSE(stages[0].picture);
    EXPECT_TRUE(stages[0].dialogShown);
    EXPECT_FALSE(stages[0].toolBarEnabled);
    EXPECT_EQ(stages[0].label, "Merging images...");
    EXPECT_TRUE(stages[1].picture);
    EXPECT_FALSE(stages[1].dialogShown);
    EXPECT_TRUE(stages[1].toolBarEnabled);
    EXPECT_EQ(stages[1].label, "Merging images...");

    // Triggering Batch again reopens the dialog and keeps the check mark.
    {
        ModalAnswerer answerer;
        answerer.expectEscape();
        ui->actionBatchProcess->trigger();
    }
    EXPECT_TRUE(ui->actionBatchProcess->isChecked());
    EXPECT_TRUE(batch->isRunning());

    nextImage();
    EXPECT_EQ(results(), QStringList({ "IMG_0003-HDR(3).jpg" }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->document() != nullptr; }, 60000))
        << "the queued image was never shown";
    EXPECT_NE(window->document(), first);
    EXPECT_EQ(historyRows(), QStringList({ "Create image" }));
    EXPECT_EQ(window->batchProgress()->value(), 2);
    EXPECT_FALSE(busy->isVisible());
    EXPECT_FALSE(progressDialog->isVisible());
    expectSemiAutomatic();

    // The last image: saved, closed, no progress dialog, then the completion message.
    ModalAnswerer end;
    end.expectClick("cancelButton");
    nextImage();
    EXPECT_FALSE(window->document());
    EXPECT_FALSE(busy->isVisible());
    EXPECT_FALSE(progressDialog->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return end.answered() == 1; }, 10000));
    EXPECT_TRUE(end.texts().value(0).contains("Batch processing completed.\r\nGenerated images 2, errors 0."))
        << end.texts().value(0).toStdString();
    EXPECT_FALSE(batch->isRunning());
    expectIdle();
    EXPECT_EQ(results(), QStringList({ "IMG_0003-HDR(3).jpg", "IMG_0006-HDR(3).jpg" }));
}

// Stop and the progress dialog's Cancel ask first: No keeps the run, Yes cancels it.
TEST_F(MainWindowBatchTest, StopAndCancelAskBeforeEndingTheRun)
{
    choose(true);
    start();
    ASSERT_TRUE(waitForImage());
    {
        ModalAnswerer answerer;
        answerer.expectClick("noButton");
        ui->actionStopBatchProcess->trigger();
        EXPECT_TRUE(answerer.texts().value(0).contains("Do you want to stop the batch processing?"));
    }
    EXPECT_TRUE(batch->isRunning());
    expectSemiAutomatic();

    // The progress dialog as the window shows it while waiting for an image.
    progressDialog->show();
    {
        ModalAnswerer answerer;
        answerer.expectClick("noButton");
        progressDialog->cancelButton()->click();
    }
    EXPECT_TRUE(progressDialog->isVisible());
    EXPECT_TRUE(batch->isRunning());
    {
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        progressDialog->cancelButton()->click();
    }
    EXPECT_FALSE(batch->isRunning());
    EXPECT_FALSE(window->document());
    expectIdle();

    // Stop answered Yes: the run ends, the picture shown stays open.
    start();
    ASSERT_TRUE(waitForImage());
    {
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        ui->actionStopBatchProcess->trigger();
    }
    EXPECT_FALSE(batch->isRunning());
    EXPECT_TRUE(window->document());
    expectIdle();
    EXPECT_TRUE(results().isEmpty());
}

// A run that ends while the Stop question is open closes the question, which said that the
// run goes on, before the completion message; nothing is left to answer and nothing stopped.
TEST_F(MainWindowBatchTest, RunEndingUnderTheStopQuestionClosesIt)
{
    choose(false);
    start();
    ModalAnswerer answerer;
    answerer.expectToCloseByItself(runTimeout);
    answerer.expectClick("cancelButton");
    ui->actionStopBatchProcess->trigger();
    ASSERT_EQ(answerer.texts().size(), 2);
    EXPECT_TRUE(answerer.texts()[0].contains("Do you want to stop the batch processing?\nThe processing goes on"))
        << answerer.texts()[0].toStdString();
    EXPECT_TRUE(answerer.texts()[1].contains("Batch processing completed.\r\nGenerated images 2, errors 0."))
        << answerer.texts()[1].toStdString();
    EXPECT_FALSE(batch->isRunning());
    expectIdle();
    EXPECT_EQ(results(), QStringList({ "IMG_0003-HDR(3).jpg", "IMG_0006-HDR(3).jpg" }));
}

// A save that fails says why and keeps the picture open; the next try saves and goes on.
TEST_F(MainWindowBatchTest, FailedSaveKeepsThePictureOpen)
{
    choose(true);
    start();
    QString const blocker = source + "/Ombrix_Result/IMG_0003-HDR(3).jpg";
    ASSERT_TRUE(QDir().mkpath(blocker));
    ASSERT_TRUE(waitForImage());
    std::shared_ptr<HDRImage> const first = window->document();
    {
        ModalAnswerer answerer;
        answerer.expectClick("cancelButton");
        ui->actionNextSeriesImage->trigger();
        EXPECT_TRUE(answerer.texts().value(0).contains("IMG_0003-HDR(3).jpg"))
            << answerer.texts().value(0).toStdString();
    }
    EXPECT_EQ(window->document(), first);
    EXPECT_TRUE(ui->actionSave->isEnabled());
    EXPECT_TRUE(batch->isRunning());
    expectSemiAutomatic();

    ASSERT_TRUE(QDir(blocker).removeRecursively());
    ui->actionNextSeriesImage->trigger();
    EXPECT_EQ(results(), QStringList({ "IMG_0003-HDR(3).jpg" }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->document() != nullptr; }, runTimeout));
    EXPECT_NE(window->document(), first);
    ModalAnswerer answerer;
    answerer.expectClick("okButton");
    ui->actionStopBatchProcess->trigger();
    EXPECT_FALSE(batch->isRunning());
    expectIdle();
}

// A semi-automatic run asks about an unsaved picture first; Cancel keeps the run from
// starting and the picture open, No closes the picture and lets the run start.
TEST_F(MainWindowBatchTest, SaveQuestionDecidesWhetherASemiAutomaticRunStarts)
{
    for (bool cancel : { true, false }) {
        SCOPED_TRACE(cancel ? "Cancel" : "No");
        window->setImage(HDRImageTest::syntheticImage(32, 24));
        std::shared_ptr<HDRImage> const before = window->document();
        bool starts = !cancel;
        ModalAnswerer answerer;
        answerer.expectClick(cancel ? "cancelButton" : "noButton");
        // What the batch dialog asks before it starts a semi-automatic run.
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "initializeSemiAutomaticMode", Q_RETURN_ARG(bool, starts)));
        ASSERT_EQ(answerer.texts().size(), 1);
        EXPECT_TRUE(answerer.texts()[0].startsWith("Batch process")) << answerer.texts()[0].toStdString();
        EXPECT_TRUE(answerer.texts()[0].contains("Would you like to save the current project?"));
        EXPECT_EQ(starts, !cancel);
        EXPECT_EQ(window->document() == before, cancel);
    }
}

namespace {

// A series file handed over by a later launch or dropped on the canvas while the run's
// picture is open for editing.
struct Arrival {
    char const* name;
    std::function<bool(MainWindow&, QString const& folder)> deliver;
};

} // namespace

// What arrives during a semi-automatic run waits for its end: the run's picture stays, each
// result written is the run's own picture, and the waiting load is performed afterwards.
TEST_F(MainWindowBatchTest, ALineOrADropDuringASemiAutomaticRunWaitsForItsEnd)
{
    char const* const key = "Ombrix Pro batch hand-over";
    Arrival const arrivals[] = {
        { "line handed over",
            [key](MainWindow&, QString const& folder) {
                RunGuard sender(key);
                return sender.sendToInstance({ "ombrix-pro", "small.jpg" }, folder);
            } },
        { "drop on the canvas",
            [](MainWindow& target, QString const& folder) {
                return FileDrop::drop(target.form()->imageArea, { folder + "/small.jpg" }, QPoint(10, 10));
            } },
    };
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(QColor(150, 110, 70));
    ASSERT_TRUE(small.save(dir.filePath("small.jpg")));
    for (Arrival const& arrival : arrivals) {
        SCOPED_TRACE(arrival.name);
        window.reset();
        ASSERT_TRUE(QDir(source + "/Ombrix_Result").removeRecursively());
        Settings::remove("LoaderDialog"); // full size
        SetUp();
        RunGuard owner(key);
        ASSERT_TRUE(owner.tryToRun()) << qPrintable(owner.errorMessage());
        Startup::performHandOvers(owner, *window);
        choose(true);
        start();
        ASSERT_TRUE(waitForImage());
        std::shared_ptr<HDRImage> const first = window->document();
        {
            ModalAnswerer none; // no save question, no load options while the run goes on
            ASSERT_TRUE(arrival.deliver(*window, dir.path()));
            QTest::qWait(300);
            EXPECT_EQ(window->document(), first);
            EXPECT_TRUE(window->hasWaitingWork());
            expectSemiAutomatic();
        }

        nextImage();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->document() && window->document() != first; }, runTimeout));
        EXPECT_TRUE(window->hasWaitingWork());
        ModalAnswerer answerer;
        answerer.expectClick("cancelButton"); // the end of the run
        answerer.expectClick("okButton"); // load options of the waiting file
        nextImage();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->document() && window->document()->width() == small.width(); }, runTimeout));
        EXPECT_FALSE(window->hasWaitingWork());
        ASSERT_EQ(answerer.texts().size(), 2);
        EXPECT_TRUE(answerer.texts()[0].contains("Generated images 2, errors 0.")) << answerer.texts()[0].toStdString();
        expectIdle();
        ASSERT_EQ(results(), QStringList({ "IMG_0003-HDR(3).jpg", "IMG_0006-HDR(3).jpg" }));
        for (QString const& name : results())
            EXPECT_EQ(QImageReader(source + "/Ombrix_Result/" + name).read().size(),
                QSize(BatchTest::width, BatchTest::height))
                << name.toStdString();
    }
}
