// The main window's road from files to an editable picture: drops, the load options, the
// series checks, the remembered folders, failures and the preview scale.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "App/DesktopFolder.h"
#include "Imaging/support/DngWriter.h"
#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/MachineMemory.h"
#include "Imaging/support/RadianceWriter.h"
#include "Imaging/support/StubExifTool.h"
#include "SeriesFiles.h"
#include "common/FileDrop.h"
#include "common/ModalAnswerer.h"
#include "common/NamedChild.h"
#include "common/QtMessages.h"

#include "Core/Progress.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Presets/Presets.h"
#include "Widgets/FramelessDialog.h"
#include "Widgets/ProgressDialog.h"
#include "Widgets/Settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>

namespace {

class MainWindowLoadingTest : public AppTest {
protected:
    void SetUp() override
    {
        for (char const* key : { "imagesDirectory", "destinationDirectory", "projectDirectory", "loadImagesFilter",
                 "LoaderDialog/sizeReduction", "LoaderDialog/alignImages", "LoaderDialog/removeGhosts",
                 "LoaderDialog/panoramaMode", "LoaderDialog/autoLuminance" })
            Settings::remove(key);
        ASSERT_TRUE(folder.isValid());
        window = std::make_unique<MainWindow>(nullptr);
    }

    QString path(QString const& name) const { return folder.path() + "/" + name; }

    // A drag over the canvas; true when the canvas would take the drop.
    bool dragAccepted(QStringList const& files)
    {
        return FileDrop::dragOver(window->form()->imageArea, files, QPoint(10, 10));
    }

    void dropOnCanvas(QStringList const& files)
    {
        ASSERT_TRUE(dragAccepted(files));
        FileDrop::drop(window->form()->imageArea, files, QPoint(10, 10));
    }

    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;
};

// Runs check on the next modal widget, then closes it with the named button.
void inspectModal(std::function<void(QWidget*)> check, QString const& button)
{
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, check, button] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        check(modal);
        if (auto* b = namedChild<QAbstractButton>(modal, button))
            b->click();
        else
            modal->close();
    });
    timer->start();
}

// A series dropped on the canvas, the options accepted: the created picture is shown with the
// adjustments of the preset being edited, none of its masks, and every image tool enabled.
TEST_F(MainWindowLoadingTest, DroppedSeriesBecomesTheEditedPicture)
{
    QStringList const files = SeriesFiles::writeSeries(path("series"));
    ASSERT_FALSE(files.contains(QString()));
    window->preset()->parameters[MaskPreset::Brightness] = 37;
    auto mask = std::make_shared<MaskPreset>();
    mask->maskIndex = 1;
    window->preset()->masks.push_back(mask);
    window->setModified(false, false);
    Ui::MainWindow* ui = window->form();

    ModalAnswerer answerer;
    answerer.expectClick("okButton");
    dropOnCanvas(files);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SeriesFiles::progressShown(*window); }, 10000));
    EXPECT_FALSE(ui->mainToolBar->isEnabled());
    EXPECT_FALSE(dragAccepted(files)); // no second drop while this one loads
    ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
    EXPECT_EQ(answerer.answered(), 1);

    std::shared_ptr<HDRImage> const& image = window->document();
    EXPECT_GT(image->width(), 80);
    EXPECT_GT(image->height(), 50);
    EXPECT_EQ(image->fileName, "shot3-HDR(3)");
    ASSERT_TRUE(window->preview());
    EXPECT_EQ(window->preview()->width(), image->width());
    EXPECT_EQ(ui->imageArea->document(), image);

    EXPECT_TRUE(window->imageIsModified());
    EXPECT_TRUE(window->projectIsModified());
    EXPECT_TRUE(window->preset()->masks.empty());
    EXPECT_EQ(window->preset()->parameters[MaskPreset::Brightness], 37);
    EXPECT_EQ(Presets::current, window->preset());

    for (QAction* action : { ui->actionSave, ui->actionSaveAs, ui->actionSaveProject, ui->actionExternalEditor,
             ui->actionImageColorProfile, ui->actionFitToScreen, ui->actionRotateLeft, ui->actionShowNeutral })
        EXPECT_TRUE(action->isEnabled()) << qPrintable(action->objectName());
    EXPECT_FALSE(ui->actionUndo->isEnabled());
    EXPECT_FALSE(ui->actionRedo->isEnabled());
    EXPECT_TRUE(ui->historyPanel->isEnabled());
    EXPECT_TRUE(ui->mainToolBar->isEnabled());
    EXPECT_FALSE(SeriesFiles::progressShown(*window));
    EXPECT_TRUE(dragAccepted(files));

    QString const embedded = "Embedded: " + image->iccProfile.name;
    EXPECT_FALSE(image->iccProfile.name.isEmpty());
    EXPECT_EQ(window->imageMenu()->actions().value(0)->text(), embedded);
    EXPECT_TRUE(window->imageMenu()->actions().value(0)->isChecked());
    EXPECT_EQ(ui->actionImageColorProfile->toolTip(), "Image color profile\n" + embedded);

    // The series' own folder is remembered for images, results and projects.
    EXPECT_EQ(Settings::value("imagesDirectory").toString(), path("series"));
}

struct SuffixCase {
    char const* name;
    QStringList files;
    bool refused;
    bool single;
};

// Suffixes are compared without case; a Radiance or OpenEXR file comes alone.
TEST_F(MainWindowLoadingTest, SeriesSuffixesDecideWhatIsLoaded)
{
    SuffixCase const cases[] = {
        { "jpg and jpeg", { "a.jpg", "b.jpeg" }, true, false },
        { "jpg and JPG", { "a.jpg", "b.JPG" }, false, false },
        { "hdr and hdr", { "a.hdr", "b.hdr" }, false, true },
        { "tif and png", { "a.tif", "b.png" }, true, false },
        { "image then project", { "a.jpg", "p.obxx" }, true, false },
    };
    for (SuffixCase const& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList files;
        for (QString const& name : c.files)
            files << path(name);
        window->setImage(HDRImageTest::syntheticImage(40, 30));
        window->setModified(false, false); // saved: nothing to ask before it is dropped
        std::shared_ptr<HDRImage> const before = window->document();
        if (c.refused) {
            ModalAnswerer answerer;
            answerer.expectClick("cancelButton");
            window->dropFiles(files);
            ASSERT_EQ(answerer.texts().size(), 1);
            EXPECT_TRUE(answerer.texts()[0].contains("Load images"));
            EXPECT_TRUE(answerer.texts()[0].contains("Different image formats."));
            EXPECT_EQ(window->document(), before);
        } else {
            bool alignable = false;
            bool asked = false;
            inspectModal(
                [&](QWidget* dialog) {
                    asked = true;
                    alignable = namedChild<QCheckBox>(dialog, "alignImages")->isEnabled();
                },
                "cancelButton");
            window->dropFiles(files);
            EXPECT_TRUE(asked);
            EXPECT_EQ(alignable, !c.single);
            EXPECT_FALSE(window->document());
        }
    }
}

// A float picture with infinite and not-a-number samples, as renderers write them for the sun,
// opens and becomes the edited picture in seconds; so does the brightest Radiance picture.
TEST_F(MainWindowLoadingTest, FloatPicturesWithNonFiniteSamplesOpen)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* name;
        bool half;
        float (*sample)(int i, int c); // sample c of pixel i of a 16 x 16 picture
    };
    Case const cases[] = {
        { "float, one +Inf", false, [](int i, int c) { return i == 100 ? inf : 0.05f * float((i + c) % 40); } },
        { "half, one +Inf", true, [](int i, int c) { return i == 100 ? inf : 0.05f * float((i + c) % 40); } },
        { "float, a quarter +Inf, -Inf and NaN", false,
            [](int i, int c) {
                float const special[] = { inf, -inf, nan };
                return (i + c) % 4 == 0 ? special[(i / 4) % 3] : 0.05f * float((i + c) % 40);
            } },
        { "half, a quarter +Inf, -Inf and NaN", true,
            [](int i, int c) {
                float const special[] = { inf, -inf, nan };
                return (i + c) % 4 == 0 ? special[(i / 4) % 3] : 0.05f * float((i + c) % 40);
            } },
    };
    QStringList files;
    for (Case const& c : cases) {
        TestSupport::ExrSpec spec;
        spec.width = 16;
        spec.height = 16;
        spec.half = c.half;
        spec.channels = { { "R", {} }, { "G", {} }, { "B", {} } };
        for (int i = 0; i < 256; ++i)
            for (int k = 0; k < 3; ++k)
                spec.channels[size_t(k)].values.push_back(c.sample(i, k));
        files << path(QString("%1.exr").arg(files.size()));
        ASSERT_TRUE(TestSupport::writeExr(files.back(), spec));
    }
    // Every sample at the largest value RGBE holds, just below the float limit.
    std::vector<std::vector<TestSupport::Rgbe>> const brightest(
        16, std::vector<TestSupport::Rgbe>(16, { 255, 255, 255, 255 }));
    files << path("brightest.hdr");
    ASSERT_TRUE(TestSupport::writeBytes(files.back(), TestSupport::radianceFile(brightest, true)));

    for (int k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(k < 4 ? cases[k].name : "brightest Radiance");
        window->setModified(false, false); // saved: nothing to ask before the next drop
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        window->dropFiles({ files[k] });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return window->document() && window->document()->fileName == QFileInfo(files[k]).baseName() + "-HDR";
            },
            60000))
            << "no picture";
        ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
        EXPECT_EQ(window->document()->width(), 16);
        EXPECT_EQ(window->document()->height(), 16);
        EXPECT_FALSE(SeriesFiles::progressShown(*window));
    }
}

// Cancelling the options leaves the window empty, ready for the next drop; a series from
// another folder moves the three remembered folders there first.
TEST_F(MainWindowLoadingTest, CancelledOptionsLeaveTheWindowEmptyAndMoveTheFolders)
{
    QStringList const files = SeriesFiles::writeSeries(path("elsewhere"));
    window->setImage(HDRImageTest::syntheticImage(40, 30));
    window->setModified(false, false); // saved: nothing to ask before it is dropped
    {
        ModalAnswerer answerer;
        answerer.expectClick("cancelButton");
        window->dropFiles(files);
        EXPECT_EQ(answerer.answered(), 1);
    }
    EXPECT_FALSE(window->document());
    EXPECT_FALSE(window->form()->actionSave->isEnabled());
    EXPECT_FALSE(window->form()->historyPanel->isEnabled());
    EXPECT_FALSE(SeriesFiles::progressShown(*window));
    EXPECT_TRUE(dragAccepted(files));
    for (char const* key : { "imagesDirectory", "destinationDirectory", "projectDirectory" })
        EXPECT_EQ(Settings::value(key).toString(), path("elsewhere")) << key;

    // The next window starts from there: the New dialog opens in that folder.
    MainWindow next(nullptr);
    QString asked;
    next.fileDialogs.openFileNames = [&](QWidget*, QString const&, QString const& dir, QString const&, QString*) {
        asked = dir;
        return QStringList();
    };
    next.form()->actionNew->trigger();
    EXPECT_EQ(asked, path("elsewhere"));
}

// Ctrl+O while a series loads drops that load; cancelling the options then leaves no
// progress display behind and the window usable and closable.
TEST_F(MainWindowLoadingTest, NewDuringALoadCancelledLeavesNoProgressBehind)
{
    QStringList const running = SeriesFiles::writeSeries(path("running"));
    QStringList const other = SeriesFiles::writeSeries(path("other"), "o");
    window->fileDialogs.openFileNames
        = [&](QWidget*, QString const&, QString const&, QString const&, QString*) { return other; };
    ModalAnswerer answerer;
    answerer.expectClick("okButton");
    window->dropFiles(running);
    ASSERT_TRUE(SeriesFiles::progressShown(*window));
    answerer.expectClick("cancelButton");
    emit window->openShortcut()->activated();
    EXPECT_EQ(answerer.answered(), 2);
    EXPECT_FALSE(SeriesFiles::progressShown(*window));
    EXPECT_TRUE(window->form()->mainToolBar->isEnabled());
    EXPECT_TRUE(dragAccepted(other));
    QTest::qWait(300); // the dropped load reports nothing
    EXPECT_FALSE(window->document());
    EXPECT_FALSE(SeriesFiles::progressShown(*window));
}

// A RAW series cancelled on its progress dialog while it is decoded: the given-up decoding
// moves the bar no more, and the window closes cleanly while it may still run.
TEST_F(MainWindowLoadingTest, ALoadCancelledOnItsProgressMovesTheBarNoMore)
{
    QStringList const files = TestSupport::writeDngSeries(folder.path(), 2);
    ASSERT_FALSE(files.isEmpty());
    ModalAnswerer answerer;
    answerer.expectClick("okButton");
    window->dropFiles(files);
    ProgressDialog* const progress = SeriesFiles::shownProgress(*window);
    ASSERT_TRUE(progress);
    float* const cell = progress->progressValuePointer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readProgress(cell) > 0.0f; }, 60000));

    QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
    float const atCancel = readProgress(cell);
    EXPECT_LT(atCancel, 0.5f) << "the decoding ended before the cancel";
    EXPECT_FALSE(SeriesFiles::progressShown(*window));
    EXPECT_FALSE(QTest::qWaitFor([&] { return readProgress(cell) != atCancel; }, 2000))
        << "the bar went on to " << readProgress(cell);
    EXPECT_FALSE(window->document());
    window.reset();
}

// A load given up on its progress dialog while ExifTool still reads the picture's metadata:
// the window does not go before the given-up load has wound down, since that load still
// uses the program's thread pools and dispatcher, which end with the process.
TEST_F(MainWindowLoadingTest, AGivenUpLoadHasWoundDownWhenTheWindowIsGone)
{
    QString const marker = path("metadata-read");
    TestSupport::StubExifTool slowExifTool(QString("sleep 2\n: > '%1'").arg(marker));
    QString const picture = SeriesFiles::writeExposure(path("one.jpg"), 1.0f);
    ASSERT_FALSE(picture.isEmpty());
    ModalAnswerer answerer;
    answerer.expectClick("okButton");
    window->dropFiles({ picture });
    ProgressDialog* const progress = SeriesFiles::shownProgress(*window);
    ASSERT_TRUE(progress);
    QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(SeriesFiles::progressShown(*window));
    EXPECT_FALSE(window->document());
    ASSERT_FALSE(QFile::exists(marker)) << "the metadata was read before the cancel";

    window.reset();
    EXPECT_TRUE(QFile::exists(marker)) << "the window went while its given-up load still ran";
}

// New asks with the image filters, remembers the chosen filter even when cancelled, and
// falls back to the Desktop when the remembered folder is gone.
TEST_F(MainWindowLoadingTest, NewAsksForImagesAndRemembersTheFilter)
{
    DesktopFolder const desktop;
    Settings::setValue("imagesDirectory", path("gone"));
    MainWindow fresh(nullptr);
    QString caption, dir, filters;
    fresh.fileDialogs.openFileNames
        = [&](QWidget*, QString const& c, QString const& d, QString const& f, QString* selected) {
              caption = c;
              dir = d;
              filters = f;
              *selected = "PNG (*.png)";
              return QStringList();
          };
    fresh.form()->actionNew->trigger();
    EXPECT_EQ(caption, "Open images");
    EXPECT_EQ(dir, desktop.path());
    QStringList const entries = filters.split(";;");
    ASSERT_EQ(entries.size(), 6);
    EXPECT_TRUE(entries[0].startsWith("All images (*.exr *.hdr *.jpg "));
    EXPECT_TRUE(entries[0].endsWith(" *.srw *.x3f)"));
    EXPECT_EQ(entries[1], "TIFF (*.tif *.tiff)");
    EXPECT_EQ(entries[2], "JPEG (*.jpg *.jpeg *.jpe *.jfif)");
    EXPECT_EQ(entries[3], "PNG (*.png)");
    EXPECT_EQ(entries[4], "HDR (*.exr *.hdr)");
    EXPECT_TRUE(entries[5].startsWith("RAW (*.3fr *.arw "));
    EXPECT_EQ(Settings::value("loadImagesFilter").toString(), "PNG (*.png)");
    EXPECT_FALSE(fresh.document());
}

// The real Open dialog lists, under each of its filters, exactly the files of that kind.
TEST_F(MainWindowLoadingTest, TheOpenDialogListsTheFilesOfEachFilter)
{
    QDir const images(path("listed"));
    ASSERT_TRUE(QDir().mkpath(images.path()));
    QStringList const names { "a.jpg", "b.jpeg", "c.tif", "d.tiff", "e.png", "f.exr", "g.hdr", "h.cr2", "i.nef",
        "j.dng", "notes.txt" };
    for (QString const& name : names) {
        QFile file(images.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Settings::setValue("imagesDirectory", images.path());
    MainWindow fresh(nullptr);
    struct Listing {
        char const* filter;
        QStringList files;
    } const listings[] = {
        { "All images",
            { "a.jpg", "b.jpeg", "c.tif", "d.tiff", "e.png", "f.exr", "g.hdr", "h.cr2", "i.nef", "j.dng" } },
        { "TIFF", { "c.tif", "d.tiff" } },
        { "JPEG", { "a.jpg", "b.jpeg" } },
        { "PNG", { "e.png" } },
        { "HDR", { "f.exr", "g.hdr" } },
        { "RAW", { "h.cr2", "i.nef", "j.dng" } },
    };
    ModalAnswerer answerer;
    answerer.expect([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        auto* view = namedChild<QListView>(dialog, "listView");
        ASSERT_NE(view, nullptr);
        auto listed = [view] {
            QStringList files;
            QModelIndex const root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row)
                files << view->model()->index(row, 0, root).data().toString();
            files.sort();
            return files;
        };
        for (Listing const& listing : listings) {
            QString const name
                = dialog->nameFilters().filter(QRegularExpression("^" + QString(listing.filter) + " \\(")).value(0);
            ASSERT_FALSE(name.isEmpty()) << listing.filter;
            dialog->selectNameFilter(name);
            EXPECT_TRUE(QTest::qWaitFor([&] { return listed() == listing.files; }, 30000))
                << listing.filter << ": " << qPrintable(listed().join(", "));
        }
        dialog->reject();
    });
    fresh.form()->actionNew->trigger();
    EXPECT_EQ(answerer.answered(), 1);
}

// While New is disabled a drop does nothing. A drop during a job waits: nothing is asked
// and the picture stays until the job has ended; then it is performed, save question first.
TEST_F(MainWindowLoadingTest, DropsWaitForAJobAndAreRefusedWhileNewIsDisabled)
{
    QStringList const files = SeriesFiles::writeSeries(path("refused"));
    window->setImage(HDRImageTest::syntheticImage(40, 30));
    std::shared_ptr<HDRImage> const before = window->document();
    ModalAnswerer answerer; // fails the test on any modal dialog

    window->form()->actionNew->setEnabled(false);
    EXPECT_FALSE(dragAccepted(files));
    window->dropFiles(files);
    EXPECT_EQ(window->document(), before);
    window->form()->actionNew->setEnabled(true);

    std::atomic<bool> release { false };
    bool accepted = true;
    bool keptDuringTheJob = false;
    QTimer::singleShot(0, [&] {
        // The job runner disables New as well; only the job thread matters here.
        window->form()->actionNew->setEnabled(true);
        accepted = dragAccepted(files);
        window->dropFiles(files);
        QTest::qWait(100);
        keptDuringTheJob
            = window->document() == before && answerer.answered() == 0 && !window->form()->mainToolBar->isEnabled();
        release = true;
    });
    window->runJob("Saving", false, [&] {
        while (!release)
            QThread::msleep(1);
        return true;
    });
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(keptDuringTheJob);
    EXPECT_EQ(window->document(), before);

    answerer.expectClick("cancelButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.answered() == 1; }, 10000));
    EXPECT_TRUE(answerer.texts()[0].contains("Create image"));
    EXPECT_EQ(window->document(), before);
}

struct FailureCase {
    char const* name;
    std::function<QStringList(QString const&)> write;
    char const* text; // null: the loader's own text
    int named; // the file of the series the text names, or -1
};

TEST_F(MainWindowLoadingTest, LoaderFailuresLeaveTheWindowEmpty)
{
    FailureCase const cases[] = {
        { "unreadable file",
            [](QString const& dir) {
                QStringList files = SeriesFiles::writeSeries(dir + "/broken");
                QFile file(files[1]);
                file.open(QIODevice::WriteOnly | QIODevice::Truncate);
                file.write("not a picture");
                return files;
            },
            nullptr, 1 },
        { "different sizes",
            [](QString const& dir) {
                QStringList files = SeriesFiles::writeSeries(dir + "/sizes");
                SeriesFiles::writeExposure(files[2], 4.0f, QSize(60, 40));
                return files;
            },
            "Different size of images.", -1 },
        // LibRaw overruns a buffer on this file and glibc ends the process it runs in.
        { "RAW file that ends LibRaw's process",
            [](QString const& dir) {
                QString const file = dir + "/hasselblad.dng";
                QFile raw(file);
                raw.open(QIODevice::WriteOnly | QIODevice::Truncate);
                raw.write(TestSupport::hasselbladLongModelBytes());
                return QStringList { file };
            },
            "Cannot decode the raw image.", 0 },
    };
    for (FailureCase const& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList const files = c.write(folder.path());
        window->setImage(HDRImageTest::syntheticImage(40, 30));
        window->setModified(false, false); // saved: nothing to ask before it is dropped
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        answerer.expectClick("cancelButton");
        window->dropFiles(files);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.answered() == 2; }, 60000));
        QString const box = answerer.texts().value(1);
        EXPECT_TRUE(box.startsWith("Create image")) << qPrintable(box);
        if (c.text)
            EXPECT_TRUE(box.contains(c.text)) << qPrintable(box);
        else
            EXPECT_GT(box.size(), QString("Create image\n").size()) << qPrintable(box);
        if (c.named >= 0) {
            EXPECT_TRUE(box.contains(QFileInfo(files[c.named]).fileName())) << qPrintable(box);
        }
        EXPECT_FALSE(window->document());
        EXPECT_FALSE(SeriesFiles::progressShown(*window));
        EXPECT_TRUE(window->form()->mainToolBar->isEnabled());
        EXPECT_TRUE(dragAccepted(files));
    }
}

// On a small machine twelve 640 x 480 exposures, each of which opens alone, are refused together
// with "Out of memory." before they are decoded, and the window stays empty; three small
// exposures then open on the same machine. The twelve used to be merged regardless.
TEST_F(MainWindowLoadingTest, ASeriesTheMachineCannotHoldIsRefusedAndOneItCanOpens)
{
    QDir().mkpath(path("large"));
    QStringList large;
    for (int i = 0; i < 12; ++i)
        large << SeriesFiles::writeExposure(
            path(QString("large/frame%1.jpg").arg(i, 2, 10, QChar('0'))), 0.25f * float(i + 1), QSize(640, 480));
    ASSERT_FALSE(large.contains(QString()));
    QStringList const small = SeriesFiles::writeSeries(path("small"));
    ASSERT_FALSE(small.contains(QString()));
    // A 640 x 480 frame takes about 17.5 MB to open alone, the twelve about 29.5 MB.
    TestSupport::MachineMemory const machine(qint64(24) << 20);
    {
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        answerer.expectClick("cancelButton");
        dropOnCanvas(large);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.answered() == 2; }, 60000));
        QString const box = answerer.texts().value(1);
        EXPECT_TRUE(box.startsWith("Create image")) << qPrintable(box);
        EXPECT_TRUE(box.contains("Out of memory.")) << qPrintable(box);
        EXPECT_FALSE(window->document());
        EXPECT_TRUE(window->form()->mainToolBar->isEnabled());
    }
    ModalAnswerer answerer;
    answerer.expectClick("okButton");
    dropOnCanvas(small);
    ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
    EXPECT_EQ(window->document()->fileName, "shot3-HDR(3)");
}

// The preview's longest side is at most 512 pixels; smaller pictures keep their size.
TEST_F(MainWindowLoadingTest, PreviewIsAtMost512PixelsWide)
{
    struct Case {
        int width, height, previewWidth, previewHeight;
    } const cases[] = { { 1600, 1200, 512, 384 }, { 400, 300, 400, 300 }, { 600, 1024, 300, 512 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.width);
        window->setImage(HDRImageTest::syntheticImage(c.width, c.height));
        ASSERT_TRUE(window->preview());
        EXPECT_EQ(window->preview()->width(), c.previewWidth);
        EXPECT_EQ(window->preview()->height(), c.previewHeight);
        window->closeImage();
    }
}

// A series dropped while Open images asks waits for the window. It still waits while the
// load options it met are answered and events go on before their dialog has returned: only
// then does the window start the first load, and the dropped series comes after it.
TEST_F(MainWindowLoadingTest, ADropWaitingForTheWindowWaitsUntilTheLoadOptionsHaveReturned)
{
    QStringList const opened = SeriesFiles::writeSeries(path("opened"));
    QStringList const dropped = SeriesFiles::writeSeries(path("dropped"), "d");
    window->fileDialogs.openFileNames = [&](QWidget*, QString const&, QString const&, QString const&, QString*) {
        dropOnCanvas(dropped);
        QApplication::processEvents();
        return opened;
    };
    QtMessages messages;
    ModalAnswerer answerer;
    answerer.expect([&](QWidget* modal) {
        static_cast<FramelessDialog*>(modal)->okButton()->click();
        QTest::qWait(200); // events keep coming before the dialog's own loop has ended
    });
    answerer.expectClick("okButton"); // the dropped series' load options, after the first load
    window->form()->actionNew->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.answered() == 2; }, 60000));
    ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isBusy() && !window->hasWaitingWork(); }, 60000));
    EXPECT_FALSE(messages.texts().join("\n").contains("exec")) << qPrintable(messages.texts().join("\n"));
    EXPECT_EQ(window->document()->fileName, "d3-HDR(3)") << "the dropped series is the last picture";
}

} // namespace
