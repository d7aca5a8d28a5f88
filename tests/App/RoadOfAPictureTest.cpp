// The road of a picture through the whole window, on generated files: a dropped series is
// merged, edited, undone and redone from the keyboard, masked, saved as JPEG and 16-bit TIFF,
// kept as a project and reopened, rotated there and back, and two series run as a batch.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "App/RoadSupport.h"
#include "common/FileDrop.h"
#include "common/ModalAnswerer.h"
#include "common/NamedChild.h"

#include "Editor/ImageArea.h"
#include "Editor/ParameterLCHControlEx.h"
#include "Editor/Slider.h"
#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Imaging/ExifTool.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Panels/MasksPanel.h"
#include "Presets/Preset.h"
#include "Widgets/Settings.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRgba64>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Output of exiftool for arguments; empty when it cannot run.
QByteArray exiftool(QStringList const& arguments)
{
    QProcess process;
    process.start(ExifTool::program(), arguments);
    if (!process.waitForStarted(30000) || !process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

QString tag(QString const& file, QString const& name)
{
    return QString::fromUtf8(exiftool({ "-s", "-s", "-s", "-" + name, file })).trimmed();
}

// The whole picture rendered with its own parameters and masks, as bytes.
QByteArray rendered(HDRImage const& image)
{
    const std::unique_ptr<ImageRGB<HDRImage::RenderPixel>> pixels = image.renderForSave(image.parameters);
    QByteArray bytes;
    for (int y = 0; y < pixels->height(); ++y)
        for (int x = 0; x < pixels->width(); ++x) {
            const HDRImage::RenderPixel& p = (*pixels)(x, y);
            bytes.append(char(p.r)).append(char(p.g)).append(char(p.b));
        }
    return bytes;
}

// Coverage 0..255 of mask slot at (x, y).
int coverage(HDRImage const& image, int slot, int x, int y)
{
    HDRImageTest::Rows32 rows(image.width(), image.height());
    image.copyMaskToRGB32(slot, rows.callback());
    return int(rows.at(x, y) >> 24);
}

// Mean grey of the middle quarter of a widget's painted pixels.
double meanGrey(QWidget* widget)
{
    const QImage shot = widget->grab().toImage();
    const QRect middle(shot.width() * 3 / 8, shot.height() * 3 / 8, shot.width() / 4, shot.height() / 4);
    double sum = 0.0;
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x)
            sum += qGray(shot.pixel(x, y));
    return sum / double(middle.width() * middle.height());
}

void mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QCursor::setPos(w->mapToGlobal(p));
    QMouseEvent event(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Runs act on the next modal widget once it is shown (for dialogs whose fields a test fills);
// the polling timer belongs to owner.
void onNextModal(QObject* owner, std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start();
}

class RoadOfAPicture : public AppTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Settings::remove("LoaderDialog"); // full size
        series = Road::writeSeries(dir.filePath("series"));
        ASSERT_EQ(series.size(), 3);
    }

    void TearDown() override
    {
        window.reset();
        QTest::qWait(20);
    }

    // A shown window whose file dialogs answer from saveName and openName.
    void openWindow()
    {
        window = std::make_unique<MainWindow>(nullptr);
        window->fileDialogs.saveFileName
            = [this](QWidget*, QString const& caption, QString const& proposal, QString const&, QString*) {
                  asked << caption + " | " + proposal;
                  return saveName;
              };
        window->fileDialogs.openFileName
            = [this](QWidget*, QString const& caption, QString const&, QString const&, QString*) {
                  asked << caption;
                  return openName;
              };
        window->fileDialogs.openFileNames
            = [this](QWidget*, QString const&, QString const&, QString const&, QString*) { return series; };
        window->show();
        frame = MainWindow::instance();
        ASSERT_NE(frame, nullptr);
        frame->showNormal();
        frame->setGeometry(40, 30, 1400, 900);
        QApplication::setActiveWindow(frame);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        QTest::qWait(50);
    }

    Ui::MainWindow* ui() const { return window->form(); }

    QStringList rows(int list = 0) const
    {
        QStringList texts;
        HistoryWidget* widget = ui()->historyPanel->list(list);
        for (int i = 0; i < widget->count(); ++i)
            texts << widget->item(i)->text();
        return texts;
    }

    bool dropOnCanvas(QStringList const& files) { return FileDrop::drop(ui()->imageArea, files, QPoint(50, 50)); }

    // Drops the series, accepts the load options and waits for the merged picture.
    void createFromSeries(QStringList const& files)
    {
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        ASSERT_TRUE(dropOnCanvas(files));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rows().contains("Create image"); }, 120000))
            << "no \"Create image\" in the history; dialogs seen: " << answerer.texts().join(" / ").toStdString();
        EXPECT_EQ(answerer.answered(), 1);
        ASSERT_TRUE(window->document());
    }

    void stroke(QPoint from, QPoint to)
    {
        QWidget* canvas = ui()->imageArea;
        mouse(canvas, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
        mouse(canvas, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 8; ++i)
            mouse(canvas, QEvent::MouseMove, from + (to - from) * i / 8, Qt::NoButton, Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    void keys(int key, Qt::KeyboardModifiers modifiers)
    {
        QApplication::setActiveWindow(frame);
        QTest::keyClick(ui()->imageArea, Qt::Key(key), modifiers);
        QTest::qWait(20);
    }

    // Save As with saveName, the option dialog accepted; waits for the job.
    void saveAs(QString const& name)
    {
        saveName = name;
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        ui()->actionSaveAs->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(name) && !window->imageIsModified(); }, 60000))
            << name.toStdString() << " was not written";
        EXPECT_EQ(answerer.answered(), 1);
    }

    QTemporaryDir dir;
    QStringList series;
    std::unique_ptr<MainWindow> window;
    QWidget* frame = nullptr;
    QString saveName;
    QString openName;
    QStringList asked;
};

// The generated series is what the window loads: three decodable exposures that merge.
TEST_F(RoadOfAPicture, GeneratedSeriesLoadsAndMerges)
{
    ImageLoader loader(nullptr);
    ASSERT_TRUE(loader.load(series, IccProfile(), 1.0f)) << loader.errorText.toStdString();
    ASSERT_EQ(loader.images.size(), 3u);
    EXPECT_TRUE(loader.sameImagesSize());
    HDREngine engine;
    engine.setSourceImages(loader.images);
    ASSERT_TRUE(engine.createHDRImage(false, false, true)) << engine.errorText.toStdString();
    ASSERT_TRUE(engine.hdrImage);
    EXPECT_EQ(engine.hdrImage->width(), Road::width);
    EXPECT_EQ(engine.hdrImage->height(), Road::height);
    engine.hdrImage->setParameters(Parameters::neutral());
    // The ground ramp runs dark to bright from left to right; the sun is the brightest spot.
    auto grey = [&](int x, int y) { return qGray(QRgb(engine.hdrImage->rgbPoint(x, y, nullptr)) | 0xff000000u); };
    EXPECT_LT(grey(10, 110) + 20, grey(150, 110));
    EXPECT_GT(grey(40, 36), grey(120, 20));
}

TEST_F(RoadOfAPicture, FromDroppedSeriesToReopenedProject)
{
    if (ExifTool::program().isEmpty())
        GTEST_SKIP() << "exiftool is not installed";
    ASSERT_NO_FATAL_FAILURE(openWindow());

    // Drop and create.
    ASSERT_NO_FATAL_FAILURE(createFromSeries(series));
    EXPECT_EQ(window->document()->width(), Road::width);
    EXPECT_EQ(window->document()->height(), Road::height);
    EXPECT_EQ(rows(), QStringList { "Create image" });
    EXPECT_TRUE(ui()->actionSaveAs->isEnabled());
    QTest::qWait(200);

    // Brightness: one row more, a brighter canvas and picture.
    const double canvasBefore = meanGrey(ui()->imageArea);
    const QByteArray pictureBefore = rendered(*window->document());
    Slider* slider = namedChild<Slider>(namedChild<ParameterLCHControlEx>(ui()->basicPanel, "brightness"), "slider");
    ASSERT_NE(slider, nullptr);
    const QPoint knob(slider->width() * 4 / 5, slider->height() / 2);
    mouse(slider, QEvent::MouseButtonPress, knob, Qt::LeftButton, Qt::LeftButton);
    mouse(slider, QEvent::MouseButtonRelease, knob, Qt::LeftButton, Qt::NoButton);
    ASSERT_GT(slider->value(), 0);
    EXPECT_GT(window->preset()->parameters[MaskPreset::Brightness], 0);
    ASSERT_EQ(rows().size(), 2) << rows().join(" / ").toStdString();
    EXPECT_TRUE(rows().at(1).startsWith("Brightness")) << rows().at(1).toStdString();
    QTest::qWait(200);
    EXPECT_GT(meanGrey(ui()->imageArea), canvasBefore + 5.0);
    EXPECT_NE(rendered(*window->document()), pictureBefore);
    EXPECT_TRUE(window->imageIsModified());

    // Undo and redo from the keyboard: the picture as before the move, then as after it.
    const QByteArray pictureAfter = rendered(*window->document());
    keys(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window->preset()->parameters[MaskPreset::Brightness], 0) << "Ctrl+Z did not undo";
    EXPECT_EQ(ui()->historyPanel->list(0)->currentRow(), 0);
    EXPECT_EQ(rendered(*window->document()), pictureBefore);
    keys(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_GT(window->preset()->parameters[MaskPreset::Brightness], 0) << "Ctrl+Shift+Z did not redo";
    EXPECT_EQ(ui()->historyPanel->list(0)->currentRow(), 1);
    EXPECT_EQ(rendered(*window->document()), pictureAfter);
    EXPECT_EQ(rows().size(), 2);

    // A mask and a brush stroke across the middle of the picture.
    namedChild<QToolButton>(ui()->masksPanel, "newButton")->click();
    auto* brush = namedChild<QToolButton>(ui()->masksPanel, "brushButton");
    if (!brush->isChecked())
        brush->click();
    const int slot = ui()->masksPanel->tools().currentMask();
    ASSERT_GT(slot, 0);
    const QPoint middle = ui()->imageArea->rect().center();
    stroke(middle - QPoint(40, 0), middle + QPoint(40, 0));
    const int cx = Road::width / 2, cy = Road::height / 2;
    EXPECT_GT(coverage(*window->document(), slot, cx, cy), 200);
    EXPECT_LT(coverage(*window->document(), slot, cx, 3) + 100, coverage(*window->document(), slot, cx, cy));
    ASSERT_EQ(window->preset()->masks.size(), 1u);

    // JPEG and 16-bit TIFF, each with its size, the picture's profile and our software tag.
    Settings::setValue("TiffDialog/depth8bit", false);
    const QString jpeg = dir.filePath("road.jpg");
    const QString tiff = dir.filePath("road.tif");
    ASSERT_NO_FATAL_FAILURE(saveAs(jpeg));
    ASSERT_NO_FATAL_FAILURE(saveAs(tiff));
    const QByteArray shown = rendered(*window->document());
    const QImage j = QImageReader(jpeg).read();
    EXPECT_EQ(j.size(), QSize(Road::width, Road::height));
    const QImage t = QImageReader(tiff).read();
    ASSERT_EQ(t.size(), QSize(Road::width, Road::height));
    EXPECT_EQ(t.depth(), 64) << "not 16 bits per sample";
    const QImage t64 = t.convertToFormat(QImage::Format_RGBX64);
    int mismatches = 0;
    for (int y = 0; y < Road::height; ++y) {
        const QRgba64* row = reinterpret_cast<QRgba64 const*>(t64.constScanLine(y));
        for (int x = 0; x < Road::width; ++x) {
            const int i = 3 * (y * Road::width + x);
            mismatches += row[x].red() != quint8(shown[i]) * 257 || row[x].green() != quint8(shown[i + 1]) * 257
                || row[x].blue() != quint8(shown[i + 2]) * 257;
        }
    }
    EXPECT_EQ(mismatches, 0) << "the TIFF is not the picture shown";
    for (QString const& file : { jpeg, tiff }) {
        EXPECT_FALSE(exiftool({ "-b", "-ICC_Profile", file }).isEmpty()) << file.toStdString();
        EXPECT_FALSE(tag(file, "ICC_Profile:ProfileDescription").isEmpty()) << file.toStdString();
        EXPECT_TRUE(tag(file, "Software").startsWith("Ombrix Pro ")) << tag(file, "Software").toStdString();
    }
    EXPECT_EQ(tag(tiff, "BitsPerSample"), "16 16 16");

    // The project, then a fresh window that opens it by a drop.
    const QString project = dir.filePath("road.obxx");
    saveName = project;
    ui()->actionSaveProject->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->projectIsModified(); }, 60000)) << "the project was not saved";
    ASSERT_TRUE(QFileInfo::exists(project));
    const QStringList historyBefore = rows();
    const int listOfMask = ui()->historyPanel->shownList();
    const QStringList maskHistoryBefore = rows(listOfMask);
    const QString presetName = window->preset()->name;
    const int brightness = window->preset()->parameters[MaskPreset::Brightness];
    const QByteArray before = rendered(*window->document());
    const int covered = coverage(*window->document(), slot, cx, cy);
    {
        ModalAnswerer none; // nothing is left to ask about
        frame->close();
        window.reset();
    }

    ASSERT_NO_FATAL_FAILURE(openWindow());
    {
        ModalAnswerer none;
        ASSERT_TRUE(dropOnCanvas({ project }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->document() != nullptr; }, 60000))
            << "the project did not open: " << none.texts().join(" / ").toStdString();
    }
    EXPECT_FALSE(window->projectIsModified());
    EXPECT_FALSE(window->batchProgress()->isEnabled()) << "no batch runs";
    EXPECT_EQ(window->preset()->name, presetName);
    EXPECT_EQ(window->preset()->parameters[MaskPreset::Brightness], brightness);
    ASSERT_EQ(window->preset()->masks.size(), 1u);
    EXPECT_EQ(rows(), historyBefore);
    EXPECT_EQ(rows(listOfMask), maskHistoryBefore);
    EXPECT_EQ(coverage(*window->document(), slot, cx, cy), covered);
    EXPECT_EQ(rendered(*window->document()), before) << "the reopened project renders other pixels";

    // Rotate left, then right: the picture as it was.
    ui()->actionRotateLeft->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->document()->width() == Road::height; }, 30000));
    EXPECT_EQ(window->document()->height(), Road::width);
    ui()->actionRotateRight->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->document()->width() == Road::width; }, 30000));
    EXPECT_EQ(rendered(*window->document()), before) << "left then right changed the pixels";
}

// Rotating a merged picture with a painted mask left, then right, gives the same pixels and
// mask back; the rotation is one job of the window.
TEST_F(RoadOfAPicture, RotateLeftThenRightGivesThePictureBack)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_NO_FATAL_FAILURE(createFromSeries(series));
    namedChild<QToolButton>(ui()->masksPanel, "newButton")->click();
    auto* brush = namedChild<QToolButton>(ui()->masksPanel, "brushButton");
    if (!brush->isChecked())
        brush->click();
    const int slot = ui()->masksPanel->tools().currentMask();
    const QPoint middle = ui()->imageArea->rect().center();
    stroke(middle - QPoint(60, 10), middle + QPoint(10, 10));
    const QByteArray before = rendered(*window->document());
    const int covered = coverage(*window->document(), slot, 60, 60);
    ASSERT_GT(covered, 200);

    ui()->actionRotateLeft->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->document()->width() == Road::height; }, 30000));
    EXPECT_EQ(window->document()->height(), Road::width);
    // (60, 60) turned left lies at (60, 160 - 1 - 60).
    EXPECT_EQ(coverage(*window->document(), slot, 60, Road::width - 1 - 60), covered);
    EXPECT_NE(rendered(*window->document()), before);
    ui()->actionRotateRight->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->document()->width() == Road::width; }, 30000));
    EXPECT_EQ(coverage(*window->document(), slot, 60, 60), covered);
    EXPECT_EQ(rendered(*window->document()), before) << "left then right changed the pixels";
}

// An automatic batch of two series started from the window: both results and the closing note.
TEST_F(RoadOfAPicture, AutomaticBatchOfTwoSeries)
{
    const QString source = dir.filePath("batch");
    ASSERT_EQ(Road::writeSeries(source, "IMG_", 2).size(), 6);
    ASSERT_NO_FATAL_FAILURE(openWindow());

    // The closing note is answered once the batch dialog itself has closed.
    std::unique_ptr<ModalAnswerer> completion;
    onNextModal(window.get(), [&](QWidget* dialog) {
        auto* folder = namedChild<QLineEdit>(dialog, "sourceDirectory");
        auto* format = namedChild<QComboBox>(dialog, "sourceImageFormat");
        auto* exposures = namedChild<QComboBox>(dialog, "exposuresNumber");
        auto* destination = namedChild<QComboBox>(dialog, "destinationImageFormat");
        auto* automatic = namedChild<QAbstractButton>(dialog, "automaticMode");
        auto* start = namedChild<QPushButton>(dialog, "okButton");
        if (!folder || !format || !exposures || !destination || !automatic || !start) {
            ADD_FAILURE() << "not the batch dialog";
            dialog->close();
            return;
        }
        folder->setText(source);
        format->setCurrentIndex(2); // JPEG
        exposures->setCurrentIndex(3); // three
        destination->setCurrentIndex(0); // JPEG
        automatic->click();
        start->click();
        completion = std::make_unique<ModalAnswerer>();
        completion->expectClick("cancelButton");
    });
    ui()->actionBatchProcess->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completion && completion->answered() == 1; }, 120000))
        << "the run did not complete";
    EXPECT_TRUE(completion->texts().value(0).contains("Generated images 2, errors 0."))
        << completion->texts().value(0).toStdString();

    const QString out = source + "/Ombrix_Result";
    const QStringList results = QDir(out).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(results, QStringList({ "IMG_0003-HDR(3).jpg", "IMG_0006-HDR(3).jpg" }));
    for (QString const& name : results) {
        const QImage image = QImageReader(out + "/" + name).read();
        EXPECT_EQ(image.size(), QSize(Road::width, Road::height)) << name.toStdString();
        EXPECT_LT(qGray(image.pixel(10, 110)) + 20, qGray(image.pixel(150, 110))) << name.toStdString();
        if (!ExifTool::program().isEmpty()) {
            EXPECT_TRUE(tag(out + "/" + name, "Software").startsWith("Ombrix Pro ")) << name.toStdString();
        }
    }
    EXPECT_FALSE(ui()->actionStopBatchProcess->isEnabled());
    EXPECT_FALSE(ui()->actionBatchProcess->isChecked());
    completion.reset();
}

} // namespace
