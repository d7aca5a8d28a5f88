// Semi-automatic runs: the queue of merged images, the save steps the main window runs
// on its job thread, their return values, failures and cancellation.
#include "Core/Dispatcher.h"
#include "Dialogs/BatchProcessDialog.h"
#include "HDR-Engine/HDRImage.h"
#include "Imaging/IccProfile.h"
#include "Presets/Preset.h"
#include "Widgets/SeparateThread.h"
#include "Widgets/Settings.h"

#include "Dialogs/BatchDialogFixture.h"
#include "Dialogs/BatchTestFiles.h"
#include "common/ModalAnswerer.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

class SemiAutomatic : public BatchDialogFixture {
protected:
    void startRun(int series)
    {
        BatchTest::writeSeries(source, series, 1, "jpg");
        dialog->findChild<QLineEdit*>("sourceDirectory")->setText(source);
        dialog->findChild<QComboBox*>("sourceImageFormat")->setCurrentIndex(BatchSeries::SourceJpeg);
        dialog->findChild<QComboBox*>("exposuresNumber")->setCurrentIndex(1);
        dialog->findChild<QRadioButton*>("semiAutomaticMode")->setChecked(true);
        ModalAnswerer none;
        ASSERT_TRUE(dialog->checkParameters());
        dialog->start();
    }

    bool queued(int count)
    {
        return QTest::qWaitFor([&] { return dialog->batchWorker().queuedCount() >= count; }, 60000);
    }

    // What the main window does for the next-image command.
    bool save(std::shared_ptr<HDRImage> const& image, QString* error = nullptr)
    {
        auto look = current->clone();
        bool result = false;
        EXPECT_TRUE(job([&] {
            result = dialog->saveAndContinue(image, look, error);
            return true;
        }));
        return result;
    }

    QStringList results() const { return QDir(source + "/Ombrix_Result").entryList(QDir::Files, QDir::Name); }

    SeparateThread job;
};

} // namespace

TEST_F(SemiAutomatic, QueueBoundAndReturnValues)
{
    QSignalSpy processed(dialog.get(), &BatchProcessDialog::processedImage);
    QSignalSpy loading(dialog.get(), &BatchProcessDialog::loadingImages);
    QSignalSpy merging(dialog.get(), &BatchProcessDialog::mergingImages);
    QSignalSpy progressed(dialog.get(), &BatchProcessDialog::progressChanged);
    QSignalSpy completed(dialog.get(), &BatchProcessDialog::processCompleted);
    startRun(5);
    EXPECT_TRUE(dialog->batchWorker().semiAutomatic());
    // Three merged images wait for their saves, and the worker waits too.
    ASSERT_TRUE(queued(3));
    QTest::qWait(300);
    EXPECT_EQ(dialog->batchWorker().queuedCount(), 3);
    EXPECT_EQ(dialog->batchWorker().preparedCount(), 3);
    EXPECT_EQ(dialog->batchWorker().pendingSaves(), 3);
    EXPECT_EQ(processed.count(), 3);
    EXPECT_EQ(loading.count(), 3);
    EXPECT_EQ(merging.count(), 3);

    std::shared_ptr<HDRImage> first = dialog->hdrImage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fileName, "IMG_0001-HDR");
    EXPECT_EQ(first->width(), BatchTest::width);
    EXPECT_EQ(progressed.last(), QVariantList({ 1, 5 }));
    std::shared_ptr<HDRImage> second = dialog->hdrImage();
    std::shared_ptr<HDRImage> third = dialog->hdrImage();
    ASSERT_TRUE(second && third);
    EXPECT_EQ(progressed.last(), QVariantList({ 3, 5 }));
    EXPECT_FALSE(dialog->hdrImage());

    // Nothing waits and the worker goes on: the window waits for the next image.
    EXPECT_TRUE(save(first));
    ASSERT_TRUE(queued(4));
    // The next image is ready: false, and processedImage again.
    const int before = processed.count();
    EXPECT_FALSE(save(second));
    ASSERT_TRUE(QTest::qWaitFor([&] { return processed.count() >= before + 1; }, 10000));
    ASSERT_TRUE(queued(5));
    EXPECT_FALSE(save(third));
    std::shared_ptr<HDRImage> fourth = dialog->hdrImage();
    ASSERT_TRUE(fourth);
    EXPECT_FALSE(save(fourth));
    std::shared_ptr<HDRImage> fifth = dialog->hdrImage();
    ASSERT_TRUE(fifth);
    EXPECT_EQ(progressed.last(), QVariantList({ 5, 5 }));
    // The last series: false, and the run ends once.
    EXPECT_FALSE(save(fifth));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isRunning(); }, 10000));
    QTest::qWait(50);
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed[0], QVariantList({ 5, 0 }));
    EXPECT_EQ(results(),
        QStringList(
            { "IMG_0001-HDR.jpg", "IMG_0002-HDR.jpg", "IMG_0003-HDR.jpg", "IMG_0004-HDR.jpg", "IMG_0005-HDR.jpg" }));
    // A save after the end runs nothing.
    EXPECT_FALSE(save(fifth));
}

// A save that fails keeps its step and the image: the user's look can still be saved (the
// step was dropped, the run ended with the series counted as an error).
TEST_F(SemiAutomatic, FailedSaveKeepsTheLook)
{
    QSignalSpy completed(dialog.get(), &BatchProcessDialog::processCompleted);
    const QString blocker = source + "/Ombrix_Result/IMG_0001-HDR.jpg";
    startRun(1);
    ASSERT_TRUE(QDir().mkpath(blocker));
    ASSERT_TRUE(queued(1));
    std::shared_ptr<HDRImage> image = dialog->hdrImage();
    ASSERT_TRUE(image);
    QString error;
    EXPECT_FALSE(save(image, &error));
    EXPECT_TRUE(error.contains("IMG_0001-HDR.jpg")) << error.toStdString();
    QTest::qWait(50);
    EXPECT_TRUE(dialog->isRunning());
    EXPECT_EQ(dialog->batchWorker().pendingSaves(), 1);
    EXPECT_EQ(completed.count(), 0);

    ASSERT_TRUE(QDir(blocker).removeRecursively());
    error.clear();
    EXPECT_FALSE(save(image, &error));
    EXPECT_TRUE(error.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isRunning(); }, 10000));
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed[0], QVariantList({ 1, 0 }));
    EXPECT_EQ(results(), QStringList({ "IMG_0001-HDR.jpg" }));
}

// The end-of-run step of a cancelled run arrives after the next run has started: it must
// leave that run alone (it emptied its queues and marked it ended).
TEST_F(SemiAutomatic, LateEndOfACancelledRunLeavesTheNextRunAlone)
{
    QSignalSpy canceled(dialog.get(), &BatchProcessDialog::processCanceled);
    QSignalSpy completed(dialog.get(), &BatchProcessDialog::processCompleted);
    startRun(3);
    ASSERT_TRUE(queued(1));
    dialog->cancel();
    EXPECT_EQ(canceled.count(), 1);
    EXPECT_EQ(dialog->batchWorker().preparedCount(), 0);
    {
        ModalAnswerer none;
        ASSERT_TRUE(dialog->checkParameters());
    }
    dialog->start();
    ASSERT_TRUE(queued(3));
    QTest::qWait(100);
    EXPECT_TRUE(dialog->isRunning());
    EXPECT_EQ(dialog->batchWorker().preparedCount(), 3);
    EXPECT_EQ(dialog->batchWorker().pendingSaves(), 3);
    EXPECT_EQ(completed.count(), 0);
    for (int i = 0; i < 3; ++i) {
        std::shared_ptr<HDRImage> image = dialog->hdrImage();
        ASSERT_TRUE(image) << i;
        save(image);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isRunning(); }, 10000));
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed[0], QVariantList({ 3, 0 }));
}
