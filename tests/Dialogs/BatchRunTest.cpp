// Batch runs on generated folders: automatic and semi-automatic, names, progress, errors,
// cancellation, and the run's hold on the presets.
#include "Core/Dispatcher.h"
#include "Dialogs/BatchProcessDialog.h"
#include "Dialogs/PresetsList.h"
#include "HDR-Engine/HDRImage.h"
#include "Imaging/ExifTool.h"
#include "Imaging/IccProfile.h"
#include "Presets/PresetHistory.h"
#include "Presets/Presets.h"
#include "Widgets/Settings.h"

#include "Dialogs/BatchDialogFixture.h"
#include "Dialogs/BatchTestFiles.h"
#include "Imaging/support/MachineMemory.h"
#include "common/ModalAnswerer.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

class BatchRun : public BatchDialogFixture {
protected:
    template <class W> W* child(char const* name)
    {
        W* w = dialog->findChild<W*>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }

    // Source folder, source format, exposures index, destination format.
    void choose(int sourceFormat, int exposures, int format)
    {
        child<QLineEdit>("sourceDirectory")->setText(source);
        child<QComboBox>("sourceImageFormat")->setCurrentIndex(sourceFormat);
        child<QComboBox>("exposuresNumber")->setCurrentIndex(exposures);
        child<QComboBox>("destinationImageFormat")->setCurrentIndex(format);
    }

    void startRun()
    {
        ModalAnswerer none;
        ASSERT_TRUE(dialog->checkParameters());
        dialog->start();
    }

    bool waitForEnd(int timeout = 120000)
    {
        return QTest::qWaitFor([this] { return !dialog->isRunning(); }, timeout);
    }

    QStringList results(QString const& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

    static QSize imageSize(QString const& path)
    {
        QImageReader reader(path);
        const QImage image = reader.read();
        return image.size();
    }
};

} // namespace

// Two series of three JPEG exposures, started with Start: two results and the completion.
TEST_F(BatchRun, AutomaticJpegFromTheDialog)
{
    ASSERT_EQ(BatchTest::writeSeries(source, 2, 3, "jpg").size(), 6);
    choose(BatchSeries::SourceJpeg, 3, BatchSeries::Jpeg);
    QSignalSpy started(dialog.get(), &BatchProcessDialog::processStarted);
    QSignalSpy completed(dialog.get(), &BatchProcessDialog::processCompleted);
    QSignalSpy progressed(dialog.get(), &BatchProcessDialog::progressChanged);
    {
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        EXPECT_EQ(dialog->FramelessDialog::showModal(), 1);
    }
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(dialog->okButton()->text(), "Stop");
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed[0], QVariantList({ 2, 0 }));
    const QString out = source + "/Ombrix_Result";
    EXPECT_EQ(results(out), QStringList({ "IMG_0003-HDR(3).jpg", "IMG_0006-HDR(3).jpg" }));
    for (QString const& name : results(out)) {
        const QImage image = QImageReader(out + "/" + name).read();
        ASSERT_EQ(image.size(), QSize(BatchTest::width, BatchTest::height)) << name.toStdString();
        // The scene's ramp runs dark to bright from left to right, below the bright patch.
        EXPECT_LT(qGray(image.pixel(4, 40)) + 20, qGray(image.pixel(36, 40))) << name.toStdString();
    }
    // Alignment on: four steps per series, the bar reaches 8 of 8 and returns to 0 of 100.
    ASSERT_GE(progressed.count(), 3);
    EXPECT_EQ(progressed.first(), QVariantList({ 0, 8 }));
    EXPECT_EQ(progressed[progressed.count() - 2], QVariantList({ 8, 8 }));
    EXPECT_EQ(progressed.last(), QVariantList({ 0, 100 }));
    EXPECT_EQ(dialog->okButton()->text(), "Start");
    EXPECT_TRUE(child<QWidget>("sourceBox")->isEnabled());
    EXPECT_EQ(Settings::value("BatchProcess/sourceDirectory").toString(), source);
}

// Stop in the dialog asks, saying that the run goes on meanwhile; a run that ends before the
// answer closes the question and the dialog offers Start again, nothing cancelled.
TEST_F(BatchRun, RunEndingUnderTheStopQuestionClosesIt)
{
    ASSERT_EQ(BatchTest::writeSeries(source, 2, 3, "jpg").size(), 6);
    choose(BatchSeries::SourceJpeg, 3, BatchSeries::Jpeg);
    QSignalSpy completed(dialog.get(), &BatchProcessDialog::processCompleted);
    QSignalSpy canceled(dialog.get(), &BatchProcessDialog::processCanceled);
    startRun();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    ASSERT_EQ(dialog->okButton()->text(), "Stop");
    {
        ModalAnswerer answerer;
        answerer.expectToCloseByItself(60000);
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        EXPECT_TRUE(answerer.texts().value(0).contains(
            "Do you want to stop the batch processing?\nThe processing goes on until you answer."))
            << answerer.texts().value(0).toStdString();
    }
    EXPECT_FALSE(dialog->isRunning());
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(canceled.count(), 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->okButton()->text(), "Start");
    EXPECT_EQ(results(source + "/Ombrix_Result"), QStringList({ "IMG_0003-HDR(3).jpg", "IMG_0006-HDR(3).jpg" }));
    dialog->hide();
}

// Exposures numbered IMG_8 to IMG_13 without leading zeros, three per series: the series are
// IMG_8 to IMG_10 and IMG_11 to IMG_13, as the numbers run, not as the names sort as text.
TEST_F(BatchRun, NumberedNamesGroupInNumericOrder)
{
    for (QString const& name : BatchTest::writeSeries(source, 2, 3, "jpg", "IMG_", 8))
        ASSERT_TRUE(QFile::rename(source + "/" + name, source + QString("/IMG_%1.jpg").arg(name.mid(4, 4).toInt())));
    choose(BatchSeries::SourceJpeg, 3, BatchSeries::Jpeg);
    {
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        EXPECT_EQ(dialog->FramelessDialog::showModal(), 1);
    }
    ASSERT_TRUE(waitForEnd());
    QStringList expected;
    for (int n = 8; n <= 13; ++n)
        expected << source + QString("/IMG_%1.jpg").arg(n);
    EXPECT_EQ(dialog->parameters().files, expected);
    EXPECT_EQ(results(source + "/Ombrix_Result"), QStringList({ "IMG_10-HDR(3).jpg", "IMG_13-HDR(3).jpg" }));
}

// 16-bit TIFF series, several presets (one with a name no file may carry), results in
// another location: a project with the first preset and one TIFF per preset.
TEST_F(BatchRun, SeveralPresetsIntoAnotherLocation)
{
    ASSERT_EQ(BatchTest::writeSeries(source, 1, 2, "tif").size(), 2);
    auto dusk = std::make_shared<Preset>("Sky/Dusk");
    Presets::add(dusk);
    const QString out = dir.filePath("elsewhere");
    QDir().mkpath(out);
    choose(BatchSeries::SourceTiff, 2, BatchSeries::ProjectTiff16);
    child<QRadioButton>("destinationAnotherLocation")->setChecked(true);
    child<QLineEdit>("destinationDirectory")->setText(out);
    child<QCheckBox>("alignImages")->setChecked(false);
    dialog->findChild<PresetsList*>("presetsList")->setPresets({ "Night", "Sky/Dusk" });
    QSignalSpy completed(dialog.get(), &BatchProcessDialog::processCompleted);
    startRun();
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed[0], QVariantList({ 1, 0 }));
    // Preset names are made safe for a file name ("Sky/Dusk" named a missing folder, the
    // save failed and the series was counted as an error).
    EXPECT_EQ(results(out),
        QStringList({ "IMG_0002-HDR(2).obxx", "IMG_0002-HDR(2)_Night.tif", "IMG_0002-HDR(2)_Sky_Dusk.tif",
            "IMG_0002-HDR(2)_[current].tif" }));
    QImageReader reader(out + "/IMG_0002-HDR(2)_Night.tif");
    const QImage tiff = reader.read();
    EXPECT_EQ(tiff.size(), QSize(BatchTest::width, BatchTest::height));
    EXPECT_TRUE(tiff.format() == QImage::Format_RGBX64 || tiff.format() == QImage::Format_RGBA64) << tiff.format();
    const std::shared_ptr<HDRImage> project = HDRImage::fromFile(out + "/IMG_0002-HDR(2).obxx");
    ASSERT_GT(project->width(), 0);
    ASSERT_TRUE(project->presetHistory);
    ASSERT_EQ(project->presetHistory->presetList.size(), 1);
    EXPECT_EQ(project->presetHistory->presetList[0].historyText, "Create image");
    Presets::remove(dusk);
}

// The run works on its own copies of the presets: the catalogue's preset is never written
// from the worker (its history text became "Create image").
TEST_F(BatchRun, CataloguePresetsAreNotWritten)
{
    ASSERT_EQ(BatchTest::writeSeries(source, 1, 1, "jpg").size(), 1);
    choose(BatchSeries::SourceJpeg, 1, BatchSeries::ProjectJpeg);
    child<QCheckBox>("currentPreset")->setChecked(false);
    dialog->findChild<PresetsList*>("presetsList")->setPresets({ "Night" });
    const QString before = Presets::night()->historyText;
    ASSERT_NE(before, "Create image");
    startRun();
    ASSERT_EQ(dialog->parameters().presets.at(0), Presets::night());
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(Presets::night()->historyText, before);
    EXPECT_EQ(results(source + "/Ombrix_Result"), QStringList({ "IMG_0001-HDR.jpg", "IMG_0001-HDR.obxx" }));
}

// HDR sources, one series per file, named by series number.
TEST_F(BatchRun, ExrAndRadianceByNumber)
{
    ASSERT_TRUE(BatchTest::writeExr(source + "/a.exr"));
    ASSERT_TRUE(BatchTest::writeRadiance(source + "/b.hdr"));
    choose(BatchSeries::SourceHdr, 3, BatchSeries::Tiff8);
    child<QRadioButton>("filenameNumber")->setChecked(true);
    QSignalSpy completed(dialog.get(), &BatchProcessDialog::processCompleted);
    startRun();
    EXPECT_EQ(dialog->parameters().exposures, 1);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed[0], QVariantList({ 2, 0 }));
    EXPECT_EQ(results(source + "/Ombrix_Result"), QStringList({ "001.tif", "002.tif" }));
}

// A series that fails to load is counted and the bar still reaches its end.
TEST_F(BatchRun, FailedSeriesIsCounted)
{
    BatchTest::writeSeries(source, 3, 1, "jpg");
    QFile broken(source + "/IMG_0002.jpg");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a picture");
    broken.close();
    choose(BatchSeries::SourceJpeg, 1, BatchSeries::Jpeg);
    QSignalSpy completed(dialog.get(), &BatchProcessDialog::processCompleted);
    QSignalSpy progressed(dialog.get(), &BatchProcessDialog::progressChanged);
    startRun();
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed[0], QVariantList({ 2, 1 }));
    EXPECT_EQ(progressed[progressed.count() - 2], QVariantList({ 9, 9 }));
    EXPECT_EQ(results(source + "/Ombrix_Result"), QStringList({ "IMG_0001-HDR.jpg", "IMG_0003-HDR.jpg" }));
}

// On a small machine a series of three 1280 x 960 exposures, each of which opens alone, cannot
// be kept, aligned and merged: it is counted as failed before it is decoded, and the next
// series, of 640 x 480 exposures, is processed. The first used to be merged as well.
TEST_F(BatchRun, SeriesTooLargeForTheMachineIsCountedAndTheNextIsProcessed)
{
    for (int first : { 1, 4 }) {
        Bracket::NumberedFiles files;
        files.series = 1;
        files.exposures = 3;
        files.first = first;
        const QSize size = first == 1 ? QSize(1280, 960) : QSize(640, 480);
        const Bracket::Scene scene = [size](float x, float y) {
            return BatchTest::sceneAt(x * BatchTest::width / size.width(), y * BatchTest::height / size.height());
        };
        ASSERT_EQ(Bracket::writeNumbered(source, files, size, scene, { Bracket::Curve::Gamma22 }).size(), 3);
    }
    choose(BatchSeries::SourceJpeg, 3, BatchSeries::Jpeg);
    QSignalSpy completed(dialog.get(), &BatchProcessDialog::processCompleted);
    // A 1280 x 960 frame takes about 70 MB to open alone, its series about 85 MB.
    const TestSupport::MachineMemory machine(qint64(75) << 20);
    startRun();
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed[0], QVariantList({ 1, 1 }));
    EXPECT_EQ(results(source + "/Ombrix_Result"), QStringList({ "IMG_0006-HDR(3).jpg" }));
}

// A pipe and a link to a device named as photographs, beside good files: the link is
// refused at once as the series it makes; ExifTool, which read the device until its time
// limit, never starts on it. The time limit is lifted, so a wait would outlast the test.
TEST_F(BatchRun, DeviceAndPipeBesideGoodFilesAreRefusedAtOnce)
{
    BatchTest::writeSeries(source, 2, 1, "jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(source + "/IMG_0003.jpg").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", source + "/IMG_0004.jpg"));
    const int timeLimit = ExifTool::timeLimit();
    ExifTool::setTimeLimit(24 * 3600 * 1000);
    choose(BatchSeries::SourceJpeg, 1, BatchSeries::Jpeg);
    QSignalSpy completed(dialog.get(), &BatchProcessDialog::processCompleted);
    startRun();
    const bool ended = waitForEnd(24 * 3600 * 1000);
    ExifTool::setTimeLimit(timeLimit);
    ASSERT_TRUE(ended);
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed[0], QVariantList({ 2, 1 }));
    EXPECT_EQ(results(source + "/Ombrix_Result"), QStringList({ "IMG_0001-HDR.jpg", "IMG_0002-HDR.jpg" }));
}

// Cancel while the run goes: no completion, the bar back at 0, and every file in the
// destination a complete picture.
TEST_F(BatchRun, CancelMidRun)
{
    BatchTest::writeSeries(source, 6, 3, "jpg");
    choose(BatchSeries::SourceJpeg, 3, BatchSeries::Jpeg);
    QSignalSpy completed(dialog.get(), &BatchProcessDialog::processCompleted);
    QSignalSpy canceled(dialog.get(), &BatchProcessDialog::processCanceled);
    QSignalSpy progressed(dialog.get(), &BatchProcessDialog::progressChanged);
    startRun();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !progressed.isEmpty() && progressed.last()[0].toInt() >= 5; }, 60000));
    dialog->cancel();
    EXPECT_FALSE(dialog->isRunning());
    EXPECT_EQ(canceled.count(), 1);
    EXPECT_EQ(progressed.last(), QVariantList({ 0, 100 }));
    QTest::qWait(100);
    EXPECT_EQ(completed.count(), 0);
    EXPECT_EQ(progressed.last(), QVariantList({ 0, 100 })) << "a late progress closure moved the bar";
    const QString out = source + "/Ombrix_Result";
    const QStringList files = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_GE(files.size(), 1);
    EXPECT_LT(files.size(), 6);
    for (QString const& name : files) {
        EXPECT_TRUE(name.endsWith("-HDR(3).jpg")) << name.toStdString();
        EXPECT_EQ(imageSize(out + "/" + name), QSize(BatchTest::width, BatchTest::height)) << name.toStdString();
    }
    EXPECT_EQ(dialog->okButton()->text(), "Start");
}
