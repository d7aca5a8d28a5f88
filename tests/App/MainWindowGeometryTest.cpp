// The main window hands the picture to an external editor, turns it and mirrors it.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "Editor/ImageArea.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Panels/MasksPanel.h"
#include "Widgets/Settings.h"
#include "common/ModalAnswerer.h"
#include "common/NamedChild.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Triggers the window's turn, mirror and external editor actions and compares what comes out:
// rendered colours, mask bytes, labels, change flags and exported files. The fixture builds a
// window holding a small picture with a painted mask and replaces the file chooser with one that
// records its arguments. A shell script stands in for the editor and leaves its arguments in a
// file the tests wait for. Tests of the background job install a probe that holds the job's thread
// while a timer on the GUI thread looks at, or changes, the window.
constexpr int W = 72;
// Unequal sides make a quarter turn show in the size: 72x40 becomes 40x72, while mirroring keeps
// 72x40.
constexpr int H = 40;

// Every rendered colour and the stored bytes of mask 1, row by row.
struct Snapshot {
    // Both vectors are row-major, so pixel (x, y) sits at index y * width + x.
    int width = 0;
    int height = 0;
    std::vector<unsigned int> rendered;
    std::vector<unsigned char> mask;

    // Copies everything out of the image, so a snapshot keeps its values when the same image
    // object is later turned in place.
    static Snapshot of(HDRImage const& image)
    {
        Snapshot s;
        s.width = image.width();
        s.height = image.height();
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                s.rendered.push_back(image.rgbPoint(x, y, nullptr));
        std::vector<unsigned char> rows(size_t(s.width) * size_t(s.height));
        // The callback gives the address each mask row is written to. At width 72, row 2 starts
        // 144 bytes in, so the rows lie end to end without padding.
        image.copyMaskToGrayscale(1, [&](int y) { return rows.data() + size_t(y) * size_t(s.width); });
        s.mask = rows;
        return s;
    }
    // Has no range check, so x and y must lie inside the snapshot's own size. At width 72, pixel
    // (9, 7) is byte 7 * 72 + 9 = 513.
    unsigned char maskAt(int x, int y) const { return mask[size_t(y) * size_t(width) + size_t(x)]; }
    bool operator==(Snapshot const& o) const
    {
        // The sizes must be compared too: 72x40 and 40x72 both hold 2880 values, so a uniform
        // picture would otherwise equal its own quarter turn.
        return width == o.width && height == o.height && rendered == o.rendered && mask == o.mask;
    }
};

class MainWindowGeometryTest : public AppTest {
protected:
    // Some tests call this again to start each case from a fresh window and picture. The scratch
    // folder and the chooser's counters are not reset by that.
    void SetUp() override
    {
        // An editor stored by an earlier test would be used without asking, and the tests that
        // count chooser calls would fail.
        Settings::remove("externalEditor");
        window = std::make_unique<MainWindow>(nullptr);
        // An asymmetric picture with a brush dab near its top-left corner in mask 1.
        std::shared_ptr<HDRImage> picture = HDRImageTest::syntheticImage(W, H);
        // The name has no suffix and contains parentheses. exportPath() expects the same name with
        // ".tif" added, in the working folder instead of /photos.
        picture->fileName = "/photos/Sunset-HDR(3)";
        // Mask 1 has to be current before the dab is drawn, because Snapshot and the mask tests
        // read that mask.
        picture->setCurrentMask(1);
        picture->toolStrength = 1.0f;
        picture->drawBrush(9.0f, 7.0f, 6.0f, 1.0f);
        picture->updateCurrentMask();
        picture->setMaskInit(1, true);
        picture->setParameters(HDRImageTest::lookParameters());
        window->setImage(picture);
        // Stands in for the system's file dialog, so no modal window opens. An empty
        // chooserAnswer, the default, acts as a cancelled dialog.
        window->fileDialogs.openFileName
            = [this](QWidget*, QString const& caption, QString const& folder, QString const& filter, QString*) {
                  ++chooserCalls;
                  chooserCaption = caption;
                  chooserFolder = folder;
                  chooserFilter = filter;
                  return chooserAnswer;
              };
    }

    QString dimensions() const { return namedChild<QLabel>(window, "labelDimensions")->text(); }
    QString exportPath() const { return window->workingFolder() + "/Sunset-HDR(3).tif"; }

    // A script that writes its arguments, one a line, into argsFile.
    QString makeEditor()
    {
        QString const path = scratch.filePath("editor.sh");
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes to a ".part" file and then renames it, so once args.txt exists it is
        // complete and a waiting test cannot read half of it. The "%1" is replaced by the path in
        // all three places, while "%s" is left for the shell's printf.
        script.write(
            QString("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part'\nmv '%1.part' '%1'\n").arg(argsFile()).toUtf8());
        // Closing flushes the buffered text, so the script is whole on disk before anything starts
        // it.
        script.close();
        // Without the execute permission the system would refuse to start the script.
        script.setPermissions(script.permissions() | QFile::ExeOwner);
        return path;
    }
    QString argsFile() const { return scratch.filePath("args.txt"); }
    // The editor's arguments once it has run, or empty after a minute.
    QStringList editorArguments() const
    {
        QElapsedTimer clock;
        clock.start();
        // The file's existence is the signal, so a test that runs the editor twice must delete the
        // first file or this returns the old arguments at once. qWait keeps the window's events
        // running meanwhile.
        while (!QFile::exists(argsFile()) && clock.elapsed() < 60000)
            QTest::qWait(10);
        QFile file(argsFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The newline after the last argument would give an empty extra entry, hence
        // SkipEmptyParts. An empty argument would be dropped as well.
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    std::unique_ptr<MainWindow> window;
    QTemporaryDir scratch;
    QString chooserAnswer;
    int chooserCalls = 0;
    QString chooserCaption, chooserFolder, chooserFilter;
};

using Turn = void (*)(Ui::MainWindow*);

// Two commands that should cancel each other out. swapsSize tells whether the first one alone
// exchanges width and height.
struct TurnCase {
    char const* name;
    Turn first;
    Turn second;
    bool swapsSize;
};

// Compares the picture before, between and after two opposite commands. The middle comparison
// matters: if the commands did nothing, the first and last snapshots would match as well.
TEST_F(MainWindowGeometryTest, TurningThereAndBackGivesThePictureAndItsMaskBack)
{
    TurnCase const cases[] = {
        { "left, right", [](Ui::MainWindow* ui) { ui->actionRotateLeft->trigger(); },
            [](Ui::MainWindow* ui) { ui->actionRotateRight->trigger(); }, true },
        { "right, left", [](Ui::MainWindow* ui) { ui->actionRotateRight->trigger(); },
            [](Ui::MainWindow* ui) { ui->actionRotateLeft->trigger(); }, true },
        { "horizontal twice", [](Ui::MainWindow* ui) { ui->actionFlipHorizontal->trigger(); },
            [](Ui::MainWindow* ui) { ui->actionFlipHorizontal->trigger(); }, false },
        { "vertical twice", [](Ui::MainWindow* ui) { ui->actionFlipVertical->trigger(); },
            [](Ui::MainWindow* ui) { ui->actionFlipVertical->trigger(); }, false },
    };
    for (TurnCase const& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case uses the window gtest's own SetUp call has just built; later cases need a
        // new one.
        if (&c != cases)
            SetUp();
        HDRImage* const document = window->document().get();
        Snapshot const before = Snapshot::of(*document);
        QString const size = dimensions();
        EXPECT_TRUE(size.startsWith("72x40")) << size.toStdString();
        // The flags are kept as they are now, whatever their values, because going there and back
        // must restore them rather than clear them.
        bool const imageModified = window->imageIsModified(), projectModified = window->projectIsModified();

        c.first(window->form());
        // The turn changes the document in place, so the pointer taken above stays valid for the
        // later snapshots.
        EXPECT_EQ(window->document().get(), document);
        Snapshot const between = Snapshot::of(*document);
        EXPECT_FALSE(between == before);
        EXPECT_TRUE(dimensions().startsWith(c.swapsSize ? "40x72" : "72x40")) << dimensions().toStdString();
        ASSERT_TRUE(window->preview());
        // The preview must follow the document's new size; at 40x72 a preview still 72 wide would
        // be a stale one.
        EXPECT_EQ(window->preview()->width(), document->width());
        EXPECT_EQ(window->preview()->height(), document->height());

        c.second(window->form());
        EXPECT_TRUE(Snapshot::of(*document) == before);
        EXPECT_TRUE(dimensions().startsWith("72x40")) << dimensions().toStdString();
        EXPECT_EQ(window->imageIsModified(), imageModified);
        EXPECT_EQ(window->projectIsModified(), projectModified);
        // Turning adds no entry to this history list.
        EXPECT_EQ(window->form()->historyPanel->list(0)->count(), 0);
        // The toolbar and the canvas must accept input again once the command has returned.
        EXPECT_TRUE(window->form()->mainToolBar->isEnabled());
        EXPECT_TRUE(window->form()->imageArea->isEnabled());
    }
}

// A turn is a change to save. Turning a saved project once changed neither flag, so that
// closing the window afterwards asked nothing and the turn was lost.
TEST_F(MainWindowGeometryTest, ATurnedPictureIsAChangeToSave)
{
    char const* const turns[]
        = { "actionRotateLeft", "actionRotateRight", "actionFlipHorizontal", "actionFlipVertical" };
    for (char const* turn : turns) {
        SCOPED_TRACE(turn);
        SetUp();
        // An empty name acts as a cancelled save dialog, so no real dialog can hold up the test.
        window->fileDialogs.saveFileName
            = [](QWidget*, QString const&, QString const&, QString const&, QString*) { return QString(); };
        window->saveProject(scratch.filePath("turned.obxx"));
        // Reports a successful save to the window directly, through the slot's name, so the test
        // starts from a window without changes. The two assertions below confirm that it worked.
        QMetaObject::invokeMethod(window.get(), "savingCompleted", Q_ARG(bool, true), Q_ARG(QString, QString()));
        ASSERT_FALSE(window->projectIsModified());
        ASSERT_FALSE(window->imageIsModified());
        {
            // With nothing changed, checkSave must return true without a question, so this
            // answerer is given no answers.
            ModalAnswerer none;
            ASSERT_TRUE(window->checkSave("Closing application"));
        }

        namedChild<QAction>(window, turn)->trigger();
        EXPECT_TRUE(window->imageIsModified());
        EXPECT_TRUE(window->projectIsModified());
        ModalAnswerer answerer;
        // Cancel makes checkSave return false, which is what stops the window from closing. The
        // text then shows that the question was about the project.
        answerer.expectClick("cancelButton");
        EXPECT_FALSE(window->checkSave("Closing application"));
        ASSERT_EQ(answerer.texts().size(), 1);
        EXPECT_TRUE(answerer.texts()[0].contains("Would you like to save changes in the project?"))
            << answerer.texts()[0].toStdString();
    }
}

// Checks the direction of each command pixel by pixel, which the there-and-back test cannot do:
// swapping left and right would still pass there.
TEST_F(MainWindowGeometryTest, EachCommandMovesTheMaskWhereItsPixelGoes)
{
    struct Case {
        char const* action;
        int width, height;
        // Where pixel (x, y) of the 72 x 40 picture lands.
        QPoint (*target)(int x, int y);
    };
    // Pixel (9, 7), for example, goes to (7, 62) on a left turn, (32, 9) on a right turn, (62, 7)
    // when mirrored horizontally and (9, 32) vertically.
    Case const cases[] = {
        { "actionRotateLeft", H, W, [](int x, int y) { return QPoint(y, W - 1 - x); } },
        { "actionRotateRight", H, W, [](int x, int y) { return QPoint(H - 1 - y, x); } },
        { "actionFlipHorizontal", W, H, [](int x, int y) { return QPoint(W - 1 - x, y); } },
        { "actionFlipVertical", W, H, [](int x, int y) { return QPoint(x, H - 1 - y); } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.action);
        if (&c != cases)
            SetUp();
        Snapshot const before = Snapshot::of(*window->document());
        namedChild<QAction>(window, c.action)->trigger();
        Snapshot const after = Snapshot::of(*window->document());
        // The size has to be right before the loop, since maskAt indexes with the new width and
        // does not check its range.
        ASSERT_EQ(after.width, c.width);
        ASSERT_EQ(after.height, c.height);
        int covered = 0, wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                QPoint const t = c.target(x, y);
                // Counts the painted pixels. On an empty mask all the bytes would match and the
                // comparison would prove nothing, so more than 50 are required.
                covered += before.maskAt(x, y) > 0;
                wrong += after.maskAt(t.x(), t.y()) != before.maskAt(x, y);
            }
        EXPECT_GT(covered, 50);
        EXPECT_EQ(wrong, 0);
    }
}

// Delivers the event straight to the widget, before returning. pos is in the target's own
// coordinates. button is the one that changed and buttons are those held afterwards, so a release
// passes LeftButton and then NoButton.
void sendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint pos)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A gradient still being placed is committed to its mask and turns with the picture.
TEST_F(MainWindowGeometryTest, APendingGradientIsCommittedBeforeTurning)
{
    // The window must be shown and laid out first, because the positions below are computed from
    // the widgets' real geometry.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainWindow::instance()));
    Ui::MainWindow* ui = window->form();
    namedChild<QToolButton>(ui->masksPanel, "newButton")->click();
    namedChild<QToolButton>(ui->masksPanel, "linearGradientButton")->click();
    ImageArea* canvas = ui->imageArea;
    HDRImage* document = window->document().get();
    // Read after the new mask was made, so it is that mask's number; 0 would mean that no mask is
    // selected for the gradient.
    int const slot = document->currentMask;
    ASSERT_GT(slot, 0);
    // The picture is shown at 100 % in the middle: from x = 16 (in the mask) to x = 56 (out).
    QWidget* surface = canvas->imageAreaWidget();
    // The surface's centre is picture column 36, expressed in the canvas's coordinates because
    // that is where the events go. Twenty pixels either side give columns 16 and 56.
    QPoint const middle = surface->mapTo(canvas, surface->rect().center());
    QPoint const a = middle - QPoint(20, 0), b = middle + QPoint(20, 0);
    sendMouse(canvas, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, a);
    sendMouse(canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, a);
    sendMouse(canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, middle);
    sendMouse(canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, b);
    sendMouse(canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, b);
    // Releasing the button leaves the gradient pending, so it is not yet in the mask when the turn
    // starts.
    ASSERT_TRUE(canvas->MaskTools::LinearGradient::pending());

    ui->actionRotateRight->trigger();
    EXPECT_FALSE(canvas->MaskTools::LinearGradient::pending());
    ASSERT_EQ(document->width(), H);
    std::vector<unsigned char> rows(size_t(H) * size_t(W));
    // The picture is now 40 wide and 72 high, so the row stride is H, not W.
    document->copyMaskToGrayscale(slot, [&](int y) { return rows.data() + size_t(y) * size_t(H); });
    // After a right turn the old left column is the top row and the old right column the bottom row.
    int top = 0, bottom = 0;
    for (int x = 0; x < H; ++x) {
        top += rows[size_t(x)];
        bottom += rows[size_t(W - 1) * size_t(H) + size_t(x)];
    }
    // The old left column lies outside the gradient's start, so it is fully in the mask: 40 pixels
    // averaging over 200 of 255 give a sum above 8000. The old right column lies past its end and
    // must be exactly 0.
    EXPECT_GT(top, 200 * H);
    EXPECT_EQ(bottom, 0);
}

// The job turns the document it was given and builds the new preview for itself; the window's
// preview is replaced on the GUI thread only after the job has returned. Meanwhile the canvas
// holds nothing it could paint or read from the moving pixels.
TEST_F(MainWindowGeometryTest, ThePreviewIsReplacedOnlyAfterTheJob)
{
    std::shared_ptr<HDRImage> const oldPreview = window->preview();
    // These two are shared by the job's thread and the GUI thread, so they are atomic. The plain
    // flags below are touched on the GUI thread alone.
    std::atomic<bool> done { false }, release { false };
    bool checked = false, sameDuringJob = false, canvasLetGo = false;
    ImageArea* canvas = window->form()->imageArea;
    window->geometryJobProbe = [&](bool finished) {
        // Waits for the call made after the job's work but before the job returns, the last moment
        // at which the old preview must still be in place.
        if (!finished)
            return;
        done = true;
        // Keeps the job from returning until the timer has looked at the window.
        while (!release)
            QThread::msleep(1);
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!done)
            return;
        // Both halves are needed: the window still holds the same preview object, and that object
        // has not been turned itself, as its width is still 72.
        sameDuringJob = window->preview() == oldPreview && oldPreview->width() == W;
        canvasLetGo = !canvas->MaskTools::Tool::fullImage && !canvas->MaskTools::Tool::displayImage;
        checked = true;
        release = true;
        poll.stop();
    });
    poll.start(1);
    // The action returns after the job, yet handles events while it waits. That lets the timer
    // run; otherwise the probe would wait for ever.
    window->form()->actionRotateLeft->trigger();
    ASSERT_TRUE(checked);
    EXPECT_TRUE(sameDuringJob);
    EXPECT_TRUE(canvasLetGo);
    // The canvas gets the same document back afterwards, together with a new preview of the turned
    // size.
    EXPECT_EQ(canvas->MaskTools::Tool::fullImage, window->document());
    ASSERT_NE(window->preview(), oldPreview);
    EXPECT_EQ(window->preview()->width(), H);
    EXPECT_EQ(window->preview()->height(), W);
}

// During a turn the canvas goes on showing the picture as it was, its own pixels unchanged,
// not the empty canvas; the turned picture replaces it when the job returns. The panels keep
// showing their previews meanwhile.
TEST_F(MainWindowGeometryTest, TheCanvasShowsThePictureUntilTheTurnedOneReplacesIt)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainWindow::instance()));
    ImageArea* canvas = window->form()->imageArea;
    // Gives pending layout and paint events time to finish, so the first frame is a settled one.
    QTest::qWait(20);
    QImage const before = canvas->grab().toImage();
    std::atomic<bool> started { false }, release { false };
    window->geometryJobProbe = [&](bool finished) {
        // This test holds the job at its start, so the canvas is grabbed while the turn is under
        // way.
        if (finished)
            return;
        started = true;
        while (!release)
            QThread::msleep(1);
    };
    QImage during;
    bool canvasLetGo = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started)
            return;
        // What a repaint now puts on the screen, while the job moves the pixels.
        canvas->repaint();
        during = canvas->grab().toImage();
        canvasLetGo = !canvas->MaskTools::Tool::fullImage;
        release = true;
        poll.stop();
    });
    poll.start(1);
    window->form()->actionRotateLeft->trigger();
    ASSERT_TRUE(release);
    // The probe refers to local variables of this test, so it is removed once they have served.
    window->geometryJobProbe = nullptr;
    EXPECT_TRUE(canvasLetGo);
    EXPECT_TRUE(during == before) << "the canvas did not show the picture during the turn";
    QTest::qWait(20);
    QImage const after = canvas->grab().toImage();
    EXPECT_FALSE(after == before) << "the turned picture did not replace the last frame";

    // Neither frame is the empty canvas.
    canvas->clearImage();
    QImage const empty = canvas->grab().toImage();
    EXPECT_FALSE(before == empty);
    EXPECT_FALSE(after == empty);
}

// chooserAnswer is still empty, so the choice counts as cancelled: the chooser opens once, and no
// setting, copy or message follows.
TEST_F(MainWindowGeometryTest, NoEditorAndACancelledChoiceDoNothing)
{
    ModalAnswerer answerer;
    window->form()->actionExternalEditor->trigger();
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_EQ(chooserCaption, "External editor");
    EXPECT_EQ(chooserFilter, "Executive files (*)");
    EXPECT_FALSE(Settings::contains("externalEditor"));
    EXPECT_FALSE(QFile::exists(exportPath()));
    EXPECT_EQ(answerer.answered(), 0);
}

// The stored editor itself need not exist, just its folder: "gimp-like" is not created yet is
// offered, while "gone/editor" falls back to the desktop, or to home if there is no desktop
// folder.
TEST_F(MainWindowGeometryTest, TheChooserStartsAtTheStoredEditorWhileItsFolderExists)
{
    QString const desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QString const start = QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
    struct Case {
        QString stored;
        QString expected;
    };
    Case const cases[] = {
        { scratch.filePath("gimp-like"), scratch.filePath("gimp-like") },
        { scratch.filePath("gone/editor"), start },
        { QString(), start },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        // A null string stands for no stored setting at all.
        if (c.stored.isNull())
            Settings::remove("externalEditor");
        else
            Settings::setValue("externalEditor", c.stored);
        window->form()->actionExternalEditorPath->trigger();
        EXPECT_EQ(chooserFolder, c.expected);
        // The chooser was cancelled, so the stored value must be unchanged.
        EXPECT_EQ(Settings::value("externalEditor").toString(), c.stored);
    }
}

// The chosen file exists but has no execute permission. It must be refused before it is stored and
// before a copy is written.
TEST_F(MainWindowGeometryTest, AFileThatCannotBeStartedIsRefused)
{
    QString const text = scratch.filePath("notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    chooserAnswer = text;
    ModalAnswerer answerer;
    answerer.expectClick("cancelButton");
    window->form()->actionExternalEditor->trigger();
    EXPECT_EQ(answerer.answered(), 1);
    EXPECT_TRUE(answerer.texts().value(0).contains(text)) << answerer.texts().value(0).toStdString();
    EXPECT_FALSE(Settings::contains("externalEditor"));
    EXPECT_FALSE(QFile::exists(exportPath()));
}

// The first use asks for the editor, stores it and opens the picture in it at once: a
// 16-bit TIFF copy in the working folder, the picture's own file and state untouched.
TEST_F(MainWindowGeometryTest, ChoosingAnEditorStoresItAndOpensTheCopyInIt)
{
    QString const editor = makeEditor();
    chooserAnswer = editor;
    HDRImage* document = window->document().get();
    bool const saved = document->hasSaved();
    // Exporting is not saving, so these values must be the same afterwards.
    bool const imageModified = window->imageIsModified(), projectModified = window->projectIsModified();

    ModalAnswerer answerer;
    window->form()->actionExternalEditor->trigger();
    EXPECT_EQ(Settings::value("externalEditor").toString(), editor);
    QStringList const arguments = editorArguments();
    ASSERT_EQ(arguments.size(), 1) << arguments.join(" | ").toStdString();
    EXPECT_EQ(arguments[0], exportPath());
    // An absolute path works whatever folder the editor starts in.
    EXPECT_TRUE(QFileInfo(arguments[0]).isAbsolute());
    QImageReader reader(arguments[0]);
    EXPECT_EQ(reader.format(), "tiff");
    QImage const copy = reader.read();
    EXPECT_EQ(copy.size(), QSize(W, H));
    // A 64-bit pixel is four channels of 16 bits; an 8-bit copy would load with 32 or fewer.
    EXPECT_EQ(copy.depth(), 64) << "not 16 bits per sample";
    EXPECT_EQ(document->fileName, "/photos/Sunset-HDR(3)");
    EXPECT_EQ(document->hasSaved(), saved);
    EXPECT_EQ(window->imageIsModified(), imageModified);
    EXPECT_EQ(window->projectIsModified(), projectModified);
    EXPECT_EQ(answerer.answered(), 0);

    // A second export writes the same file again and asks nothing.
    QFile::remove(argsFile());
    QFile stale(exportPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The old copy is spoiled on purpose: reading a 72x40 image from this path later proves that
    // the second export rewrote it.
    stale.write("stale");
    stale.close();
    window->form()->actionExternalEditor->trigger();
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_EQ(editorArguments(), QStringList { exportPath() });
    EXPECT_EQ(QImage(exportPath()).size(), QSize(W, H));
    // One file in all: the second export replaced the first instead of adding another under a new
    // name.
    EXPECT_EQ(QDir(window->workingFolder()).entryList({ "*.tif" }, QDir::Files).size(), 1);
}

// The copy is written before the editor is started, so a failed start still leaves a complete
// copy. The stored path is used as it is, without opening the chooser.
TEST_F(MainWindowGeometryTest, AMissingEditorIsReportedAfterTheCopyWasWritten)
{
    Settings::setValue("externalEditor", scratch.filePath("gone/editor"));
    ModalAnswerer answerer;
    answerer.expectClick("cancelButton");
    window->form()->actionExternalEditor->trigger();
    EXPECT_EQ(answerer.answered(), 1);
    // value(0) gives an empty string if no message appeared, so the check fails instead of reading
    // past the end.
    EXPECT_TRUE(answerer.texts().value(0).contains("Failed to open the external editor."));
    EXPECT_TRUE(answerer.texts().value(0).contains("Running external editor"));
    EXPECT_EQ(chooserCalls, 0);
    EXPECT_EQ(QImage(exportPath()).size(), QSize(W, H));
}

TEST_F(MainWindowGeometryTest, ACopyThatCannotBeWrittenIsReported)
{
    Settings::setValue("externalEditor", makeEditor());
    // A folder where the copy should go.
    ASSERT_TRUE(QDir().mkpath(exportPath()));
    ModalAnswerer answerer;
    answerer.expectClick("cancelButton");
    window->form()->actionExternalEditor->trigger();
    EXPECT_EQ(answerer.answered(), 1);
    EXPECT_TRUE(answerer.texts().value(0).contains("Failed to save the image."));
    // Gives an editor started by mistake time to write its arguments before the check that it did
    // not run.
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(argsFile()));
}

// The copy shows the adjustments as they were when the command was given, whatever changes
// while the job writes it.
TEST_F(MainWindowGeometryTest, TheCopyIgnoresAdjustmentsChangedDuringTheJob)
{
    // The first export, with the adjustments unchanged, gives the reference. Its files are then
    // removed so that the next export cannot be mistaken for it.
    Settings::setValue("externalEditor", makeEditor());
    window->form()->actionExternalEditor->trigger();
    ASSERT_FALSE(editorArguments().isEmpty());
    QImage const reference(exportPath());
    ASSERT_FALSE(reference.isNull());
    QFile::remove(argsFile());
    QFile::remove(exportPath());

    std::atomic<bool> started { false }, release { false };
    window->geometryJobProbe = [&](bool finished) {
        // Holds the job before it does its work, so the change below arrives ahead of the
        // rendering.
        if (finished)
            return;
        started = true;
        while (!release)
            QThread::msleep(1);
    };
    int const brightness = window->preset()->parameters[MaskPreset::Brightness];
    bool canvasTakesInput = true;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started)
            return;
        // No stroke can reach the masks being written either.
        canvasTakesInput = window->form()->imageArea->isEnabled();
        // Changes the window's live setting. The copy still equals the reference if the job works
        // from values taken when the command was given.
        window->preset()->parameters[MaskPreset::Brightness] = 100;
        release = true;
        poll.stop();
    });
    poll.start(1);
    window->form()->actionExternalEditor->trigger();
    ASSERT_TRUE(release);
    ASSERT_FALSE(editorArguments().isEmpty());
    QImage const copy(exportPath());
    EXPECT_TRUE(copy == reference);
    EXPECT_FALSE(canvasTakesInput);
    EXPECT_TRUE(window->form()->imageArea->isEnabled());

    // The changed adjustment does show in the next copy.
    ASSERT_NE(brightness, 100);
    window->geometryJobProbe = nullptr;
    QFile::remove(argsFile());
    window->form()->actionExternalEditor->trigger();
    ASSERT_FALSE(editorArguments().isEmpty());
    EXPECT_FALSE(QImage(exportPath()) == reference);
}

// The editor starts from the window's thread after the job: forked from the job's thread,
// the child could inherit an allocator lock held by another thread and hang before exec
// (the window then stayed busy for good).
TEST_F(MainWindowGeometryTest, TheEditorStartsOnlyAfterTheJob)
{
    Settings::setValue("externalEditor", makeEditor());
    // Plain flags are enough here: the job's thread writes them, and the test reads them after the
    // action, and so the job, has finished.
    bool startedDuringJob = false, jobEnded = false;
    window->geometryJobProbe = [&](bool finished) {
        if (!finished)
            return;
        jobEnded = true;
        QElapsedTimer clock;
        clock.start();
        // Stays in the job for up to a second, so an editor started too early has time to leave
        // its file and be noticed.
        while (!startedDuringJob && clock.elapsed() < 1000) {
            startedDuringJob = QFile::exists(argsFile());
            QThread::msleep(5);
        }
    };
    window->form()->actionExternalEditor->trigger();
    // Shows that the probe really ran; otherwise startedDuringJob would be false for want of a
    // check.
    EXPECT_TRUE(jobEnded);
    EXPECT_FALSE(startedDuringJob);
    ASSERT_FALSE(editorArguments().isEmpty());
    EXPECT_EQ(editorArguments(), QStringList { exportPath() });
    window->geometryJobProbe = nullptr;
}

// The copy is of the picture shown when the command was given, even when another takes its
// place while the job writes.
TEST_F(MainWindowGeometryTest, TheCopyIsOfThePictureTheCommandWasGivenFor)
{
    Settings::setValue("externalEditor", makeEditor());
    std::atomic<bool> started { false }, release { false };
    window->geometryJobProbe = [&](bool finished) {
        if (finished)
            return;
        started = true;
        while (!release)
            QThread::msleep(1);
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started)
            return;
        // Replaces the document while the job is held. The new size tells the two apart: a copy of
        // the wrong picture would be 24x24 instead of 72x40.
        window->setImage(HDRImageTest::syntheticImage(24, 24));
        release = true;
        poll.stop();
    });
    poll.start(1);
    window->form()->actionExternalEditor->trigger();
    ASSERT_TRUE(release);
    ASSERT_FALSE(editorArguments().isEmpty());
    EXPECT_EQ(QImage(exportPath()).size(), QSize(W, H));
}

} // namespace
