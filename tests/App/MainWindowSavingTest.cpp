// Save, Save As, saving to a handed-over output path and the question before the picture is dropped.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "App/DesktopFolder.h"
#include "Dialogs/SaveJpegDialog.h"
#include "Dialogs/SaveTiffDialog.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Imaging/ExifTool.h"
#include "Imaging/TempDirectory.h"
#include "Widgets/Settings.h"
#include "common/ModalAnswerer.h"
#include "common/NamedChild.h"
#include "common/OrdinaryUser.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Saves pictures through the window's actions and checks the files on disk, the flags of the
// window, the remembered settings and the messages shown. SetUp removes stored options before it
// builds the window and replaces the save dialog by a function that notes each request in asked,
// may report another filter and replies from answers. Option dialogs, message boxes and questions
// are real and are answered by a ModalAnswerer set up before the action. A picture can also belong
// to a command line with an output path, which changes where Save writes and what checkSave asks.
class MainWindowSavingTest : public AppTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Options stored earlier would change the start values of the dialogs, so they are removed
        // before the window is built.
        for (char const* key : { "destinationDirectory", "JpegDialog/quality", "JpegDialog/storeExif",
                 "JpegDialog/storeGps", "JpegDialog/convertToSrgb", "TiffDialog/depth8bit" })
            Settings::remove(key);
        window = std::make_unique<MainWindow>(nullptr);
        // The Save As dialog answers with the next queued name (null: cancelled).
        window->fileDialogs.saveFileName = [this](QWidget*, QString const& caption, QString const& proposal,
                                               QString const& filters, QString* selected) {
            // The preselected filter is the fourth part; a bar cannot stand for a missing pointer,
            // so "-" is noted when none was passed.
            asked << caption + "|" + proposal + "|" + filters + "|" + (selected ? *selected : QString("-"));
            // Reports a filter as if it had been chosen in the dialog. When nextFilter is empty
            // the preselected one is left as it is.
            if (selected && !nextFilter.isEmpty())
                *selected = nextFilter;
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
    }

    std::shared_ptr<HDRImage> show(int width = 64, int height = 48)
    {
        auto image = HDRImageTest::syntheticImage(width, height);
        window->setImage(image);
        return image;
    }

    QString path(QString const& name) const { return dir.filePath(name); }

    void trigger(char const* action) { namedChild<QAction>(window, action)->trigger(); }

    // A line as handed over by a later launch whose image is now shown.
    static CommandLine lineImage(QStringList const& words)
    {
        // The program name comes first, as in the arguments of a real start, and the words of the
        // test follow it.
        CommandLine line(QStringList { "ombrix-pro" } + words, false);
        line.taken = true;
        // Ties the shown picture to this line; without an image from the line, its output path is
        // not used by Save.
        line.imageFromLine = true;
        return line;
    }

    // Qt's own name for the format, such as "jpeg" for x.JPG, and empty when Qt cannot read the
    // file.
    static QByteArray format(QString const& file) { return QImageReader(file).format(); }

    // A tag as exiftool reads it; empty when exiftool cannot run.
    static QString tag(QString const& file, QString const& name)
    {
        QProcess process;
        // The option -s given three times makes exiftool print the bare value without the name of
        // the tag.
        process.start(ExifTool::program(), { "-s", "-s", "-s", "-" + name, file });
        if (!process.waitForStarted(30000) || !process.waitForFinished(60000) || process.exitCode() != 0)
            return QString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // Declared before the window, so the folder outlives it when the members are destroyed in
    // reverse order.
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    QStringList answers;
    QStringList asked;
    // Stays in force for the dialogs that follow until a test clears it, unlike answers, which are
    // used up one at a time.
    QString nextFilter;
};

TEST_F(MainWindowSavingTest, SaveOfANeverSavedPictureAsksForANameAndCancelWritesNothing)
{
    DesktopFolder const desktop;
    show();
    nextFilter = "JPEG (*.jpg)";
    trigger("actionSave");
    ASSERT_EQ(asked.size(), 1);
    QStringList const parts = asked[0].split('|');
    EXPECT_EQ(parts[0], "Save image");
    // No folder is remembered and the picture has no name, so the proposal is the Desktop with
    // nothing after the slash.
    EXPECT_EQ(parts[1], desktop.path() + "/");
    EXPECT_EQ(parts[2], "TIFF (*.tif);;JPEG (*.jpg)");
    EXPECT_TRUE(window->imageIsModified());
    EXPECT_FALSE(window->document()->hasSaved());
    // The filter is written also when the dialog was cancelled, and offered again next time.
    EXPECT_EQ(Settings::value("imagesFilter").toString(), "JPEG (*.jpg)");
    // From here the recording function leaves the filter alone, so the fourth part below shows
    // what the window itself preselected.
    nextFilter.clear();
    trigger("actionSaveAs");
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1].split('|')[3], "JPEG (*.jpg)");
}

TEST_F(MainWindowSavingTest, SaveAsOpensInTheDesktopWhenTheRememberedFolderIsGone)
{
    DesktopFolder const desktop;
    QString const gone = path("gone");
    Settings::setValue("destinationDirectory", gone);
    // Copied before the window that holds it is replaced. The function refers to the fixture and
    // not to the window, so it stays valid for the new one.
    auto saveFileName = window->fileDialogs.saveFileName;
    window = std::make_unique<MainWindow>(nullptr);
    window->fileDialogs.saveFileName = saveFileName;
    auto image = show();
    image->fileName = "/series/IMG_0042-HDR.tif";
    trigger("actionSaveAs");
    ASSERT_EQ(asked.size(), 1);
    // The proposal drops the suffix: IMG_0042-HDR.tif becomes IMG_0042-HDR, since the type is
    // chosen in the dialog.
    EXPECT_EQ(asked[0].split('|')[1], desktop.path() + "/IMG_0042-HDR");
    // Falling back to the Desktop does not overwrite the remembered folder.
    EXPECT_EQ(Settings::value("destinationDirectory").toString(), gone);
}

TEST_F(MainWindowSavingTest, SaveAsJpegUsesTheDialogOptionsAndSaveWritesTheSameFileAgain)
{
    auto image = show(96, 64);
    auto* jpegDialog = window->findChild<SaveJpegDialog*>();
    ASSERT_NE(jpegDialog, nullptr);
    // Set before the option dialog opens, and confirmed there with OK. The low quality gives a
    // file size that serves below to recognise the same options.
    namedChild<QSpinBox>(jpegDialog, "qualitySpinBox")->setValue(15);
    // The capital suffix shows that case makes no difference to the choice of the JPEG format.
    QString const target = path("x.JPG");
    answers << target;
    ModalAnswerer answerer;
    answerer.expectClick("okButton");
    trigger("actionSaveAs");
    ASSERT_EQ(answerer.answered(), 1);
    ASSERT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(format(target), "jpeg");
    EXPECT_FALSE(window->imageIsModified());
    EXPECT_EQ(image->jpegQuality, 15);
    EXPECT_EQ(Settings::value("destinationDirectory").toString(), dir.path());
    // Noted for the second save: the same picture written with another quality would hardly give
    // the same number of bytes.
    qint64 const lowQuality = QFileInfo(target).size();

    // Save writes x.JPG again as JPEG, without a dialog, with the options of the last save.
    ASSERT_TRUE(QFile::remove(target));
    trigger("actionSave");
    // Still one request, so Save took the name from the save before.
    EXPECT_EQ(asked.size(), 1);
    ASSERT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(format(target), "jpeg");
    EXPECT_EQ(QFileInfo(target).size(), lowQuality);
    QImage const written(target);
    EXPECT_EQ(written.size(), QSize(96, 64));

    // The next Save As proposes the remembered folder and the file's base name.
    trigger("actionSaveAs");
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1].split('|')[1], dir.path() + "/x");
}

TEST_F(MainWindowSavingTest, SaveAsTiffUsesTheDialogDepth)
{
    show();
    auto* tiffDialog = window->findChild<SaveTiffDialog*>();
    ASSERT_NE(tiffDialog, nullptr);
    struct Case {
        char const* button;
        // Qt loads a TIFF with 8 bits per channel as RGB32 and one with 16 bits as RGBX64, so the
        // loaded format tells which depth was written.
        QImage::Format format;
    } const cases[] = { { "depth8bit", QImage::Format_RGB32 }, { "depth16bit", QImage::Format_RGBX64 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.button);
        auto* depth = namedChild<QRadioButton>(tiffDialog, c.button);
        ASSERT_NE(depth, nullptr);
        // Radio buttons exclude each other, so checking one is enough to change the depth in the
        // next round.
        depth->setChecked(true);
        QString const target = path(QString(c.button) + ".tif");
        answers << target;
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        trigger("actionSaveAs");
        ASSERT_TRUE(QFileInfo::exists(target));
        EXPECT_EQ(format(target), "tiff");
        EXPECT_EQ(QImage(target).format(), c.format);
        EXPECT_FALSE(window->imageIsModified());
    }
}

TEST_F(MainWindowSavingTest, SaveAsWithAnotherSuffixIsRefusedWithAMessage)
{
    show();
    // The long spellings .jpeg and .tiff are refused as well; the two accepted suffixes are .jpg
    // and .tif.
    for (char const* name : { "x.png", "x.jpeg", "x.tiff" }) {
        SCOPED_TRACE(name);
        // A new folder for each name, so that both the missing file and the remembered folder are
        // checked for this round alone.
        QTemporaryDir folder;
        QString const target = folder.filePath(name);
        answers << target;
        ModalAnswerer answerer;
        answerer.expectClick("cancelButton");
        trigger("actionSaveAs");
        // One box only: the refusal comes before any option dialog.
        ASSERT_EQ(answerer.texts().size(), 1);
        EXPECT_TRUE(answerer.texts()[0].contains("Saving image")) << answerer.texts()[0].toStdString();
        EXPECT_TRUE(answerer.texts()[0].contains("Only JPEG (.jpg) and TIFF (.tif) files can be saved."));
        EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(window->imageIsModified());
        // The folder chosen in the dialog is remembered although nothing was written to it.
        EXPECT_EQ(Settings::value("destinationDirectory").toString(), folder.path());
    }
}

// Through the real file dialog: the proposed name has no suffix, and accepting it (or any
// name without one) saves with the suffix of the chosen type.
TEST_F(MainWindowSavingTest, SaveAsThroughTheFileDialogAddsTheChosenTypesSuffix)
{
    struct Case {
        char const* filter;
        char const* typed; // null: the proposed name as it stands
        char const* options; // the option dialog's button
        char const* written;
    } const cases[] = {
        { "JPEG (*.jpg)", nullptr, "okButton", "exp3-HDR(4).jpg" },
        { "TIFF (*.tif)", nullptr, "okButton", "exp3-HDR(4).tif" },
        { "JPEG (*.jpg)", "typed", "okButton", "typed.jpg" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + (c.typed ? " typed" : ""));
        QTemporaryDir folder;
        Settings::setValue("destinationDirectory", folder.path());
        // A window of its own, whose save dialog is not replaced, so the real one opens. It is
        // built after the folder was put into the settings.
        MainWindow fresh(nullptr);
        auto image = HDRImageTest::syntheticImage(64, 48);
        image->fileName = "/series/exp3-HDR(4)";
        fresh.setImage(image);
        ModalAnswerer answerer;
        // Expectations are met in order: first the file dialog, then the option dialog for the
        // chosen type.
        answerer.expect([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            // An ASSERT in here leaves this function only and not the test, so the number of
            // answers is checked again afterwards.
            ASSERT_NE(dialog, nullptr);
            auto* edit = namedChild<QLineEdit>(dialog, "fileNameEdit");
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->text(), "exp3-HDR(4)");
            // The filter decides which suffix is added to a name that has none.
            dialog->selectNameFilter(c.filter);
            if (c.typed) {
                edit->selectAll();
                QTest::keyClicks(edit, c.typed);
            }
            QTest::keyClick(edit, Qt::Key_Return);
        });
        answerer.expectClick(c.options);
        fresh.form()->actionSaveAs->trigger();
        EXPECT_EQ(answerer.answered(), 2) << qPrintable(answerer.texts().join(" | "));
        // Compares the whole listing, so a second file, for example one without the suffix, would
        // fail the test too.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList { c.written });
        EXPECT_FALSE(fresh.imageIsModified());
    }
}

TEST_F(MainWindowSavingTest, AFailedSaveShowsTheImageErrorAndKeepsThePictureModified)
{
    auto image = show();
    answers << path("missing/folder/x.jpg");
    ModalAnswerer answerer;
    // The options are asked for before the file is written, so the failure comes as the second box
    // and has index 1 below.
    answerer.expectClick("okButton");
    answerer.expectClick("cancelButton");
    trigger("actionSaveAs");
    ASSERT_EQ(answerer.texts().size(), 2);
    // Comes before the search for this text, because an empty text would be found in any message.
    EXPECT_FALSE(image->errorText.isEmpty());
    EXPECT_TRUE(answerer.texts()[1].contains("Saving image"));
    EXPECT_TRUE(answerer.texts()[1].contains(image->errorText)) << answerer.texts()[1].toStdString();
    // The reason follows the message.
    EXPECT_TRUE(answerer.texts()[1].contains("Error saving image.\n\nThe folder "
        + QFileInfo(path("missing/folder")).absoluteFilePath() + " does not exist."))
        << answerer.texts()[1].toStdString();
    EXPECT_TRUE(window->imageIsModified());
    EXPECT_FALSE(image->hasSaved());
}

// The three kinds of save as the window runs them: the first through its "as" command,
// the second to the same file again.
struct KindOfSave {
    char const* name;
    char const* saveAs;
    char const* save;
    // Projects have no options, so null also marks the project case where a test has to tell them
    // apart.
    char const* options; // the option dialog's button; null: none
    char const* title;
    // The first paragraph of the message; the reason follows after an empty line.
    char const* failure;
};
KindOfSave const kindsOfSave[] = {
    { "x.jpg", "actionSaveAs", "actionSave", "okButton", "Saving image", "Error saving image." },
    { "x.tif", "actionSaveAs", "actionSave", "okButton", "Saving image", "Error saving image." },
    { "x.obxx", "actionSaveProjectAs", "actionSaveProject", nullptr, "Saving project", "Error writing file." },
};

// A JPEG or TIFF that its user may not write was replaced without a word, where the
// project was refused.
TEST_F(MainWindowSavingTest, SavingOverAFileThatMayNotBeWrittenIsRefusedWithItsName)
{
    using namespace TestSupport;
    auto const ids = OrdinaryUser::ids();
    QString const work = path("work");
    ASSERT_TRUE(QDir().mkpath(work));
    OpenFolder const open(dir.path());
    OpenFolder const openWork(work);
    // Puts the global folder back when the test ends, also when an ASSERT returns early. It reads
    // the old value as it is built, so it has to be declared before tempDirectory is changed.
    struct KeptTempDirectory {
        QString const old = tempDirectory;
        ~KeptTempDirectory() { tempDirectory = old; }
    } const kept;
    tempDirectory = work;
    for (KindOfSave const& c : kindsOfSave) {
        SCOPED_TRACE(c.name);
        show();
        QString const target = QFileInfo(path(c.name)).absoluteFilePath();
        answers << target;
        {
            // Lives only in this block, so that it is gone before the second answerer below is
            // made.
            ModalAnswerer options;
            if (c.options)
                options.expectClick(c.options);
            trigger(c.saveAs);
        }
        ASSERT_TRUE(QFileInfo::exists(target));
        QByteArray const name = QFile::encodeName(target);
        // The file goes to the ordinary user and then gets mode 0400. As its owner that user may
        // read it but not write it, which makes the mode the reason for the refusal.
        ASSERT_EQ(::chown(name.constData(), ids.first, ids.second), 0);
        ASSERT_EQ(::chmod(name.constData(), 0400), 0);
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray const before = file.readAll();
        file.close();

        ModalAnswerer answerer;
        answerer.expectClick("cancelButton");
        {
            // Covers the save alone. The checks after the block run again as the user who started
            // the test.
            OrdinaryUser const user;
            ASSERT_TRUE(user.valid());
            // The second save goes to the same file without a dialog, so the error is the only
            // box.
            trigger(c.save);
        }
        ASSERT_EQ(answerer.texts().size(), 1);
        EXPECT_TRUE(answerer.texts()[0].contains(c.title)) << answerer.texts()[0].toStdString();
        EXPECT_TRUE(
            answerer.texts()[0].contains(QString("%1\n\nExisting file %2 is not writable.").arg(c.failure, target)))
            << answerer.texts()[0].toStdString();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        struct stat st;
        ASSERT_EQ(::stat(name.constData(), &st), 0);
        // The mask removes the bits for the file type: a regular file reports 0100400, of which
        // 0400 is left. An unchanged mode and content show that the file was not replaced.
        EXPECT_EQ(st.st_mode & 07777, mode_t(0400));
    }
}

// With the working folder on the target's file system, a picture saved to a symbolic link
// replaced the link by a file and left the linked file as it was.
TEST_F(MainWindowSavingTest, SavingToASymbolicLinkWritesTheLinkedFile)
{
    ASSERT_TRUE(QDir().mkpath(path("real")));
    for (KindOfSave const& c : kindsOfSave) {
        SCOPED_TRACE(c.name);
        auto image = show();
        QString const link = path(c.name), real = path(QString("real/") + c.name);
        QFile old(real);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Three bytes that are neither a picture nor a project, so reading a size of 64 by 48
        // later proves that the linked file was written.
        old.write("old");
        old.close();
        // The target is relative and is resolved from the folder of the link, which leads to the
        // file just created under real.
        ASSERT_TRUE(QFile::link(QString("real/") + c.name, link));
        answers << link;
        ModalAnswerer answerer;
        if (c.options)
            answerer.expectClick(c.options);
        trigger(c.saveAs);
        // Checks that no message appeared besides the option dialog, and for a project that there
        // was no box at all.
        EXPECT_EQ(answerer.answered(), c.options ? 1 : 0) << qPrintable(answerer.texts().join(" | "));
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(real).absoluteFilePath());
        if (c.options) {
            EXPECT_EQ(QImageReader(real).size(), QSize(64, 48));
        } else {
            // Qt cannot read a project, so this one is opened by the program's own reader.
            EXPECT_EQ(HDRImage::fromFile(real)->width(), 64);
        }
    }
}

// One command line and the file expected from it. The words are added after the output path, and
// pixels is the format in which Qt loads the result.
struct LineCase {
    char const* name;
    QStringList words;
    QByteArray format;
    QImage::Format pixels;
};

// The options come from the line and not from a dialog: a .tif is written with 16 bits per channel
// unless -tiff8 is given, and a JPEG without further words gets quality 90.
TEST_F(MainWindowSavingTest, SaveOfALinePictureWritesTheOutputPathWithoutADialog)
{
    LineCase const cases[] = {
        { "out.jpg", {}, "jpeg", QImage::Format_RGB32 },
        { "out.tif", {}, "tiff", QImage::Format_RGBX64 },
        { "out8.tif", { "-tiff8" }, "tiff", QImage::Format_RGB32 },
    };
    for (LineCase const& c : cases) {
        SCOPED_TRACE(c.name);
        show();
        QString const out = path(c.name);
        window->setCommandLine(lineImage(QStringList { "-x1", "-o", out } + c.words));
        // Every Save of that picture writes the output path again.
        for (int round = 0; round < 2; ++round) {
            // Removed before each round, so that its existence afterwards shows that this very
            // Save wrote it.
            QFile::remove(out);
            trigger("actionSave");
            ASSERT_TRUE(QFileInfo::exists(out));
            EXPECT_EQ(format(out), c.format);
            EXPECT_EQ(QImage(out).format(), c.pixels);
            EXPECT_FALSE(window->imageIsModified());
        }
        // The tags can be read only where exiftool is installed; elsewhere the files are still
        // checked without them.
        if (!ExifTool::program().isEmpty()) {
            EXPECT_TRUE(tag(out, "Software").startsWith("Ombrix Pro ")) << tag(out, "Software").toStdString();
            EXPECT_FALSE(tag(out, "ICC_Profile:ProfileDescription").isEmpty());
        }
        if (c.format == "jpeg") {
            EXPECT_EQ(window->document()->jpegQuality, 90);
        }
        EXPECT_TRUE(asked.isEmpty());
    }
}

// A small program that writes its arguments to a file, standing in for an image editor.
QString writeEditor(QString const& folder, QString const& argumentsFile)
{
    QString const script = folder + "/editor.sh";
    QFile file(script);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The script writes to a .part file and renames it at the end, so a test waiting for the name
    // never reads a half-written list. Each argument takes one line, and arg() replaces all three
    // places of %1 at once.
    file.write(
        QString("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n").arg(argumentsFile).toUtf8());
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return script;
}

// Looks every 20 ms for up to 20 seconds and lets the window handle events meanwhile. After that
// it returns an empty text, so a missing file fails the comparison and does not hang the test.
QString waitForFile(QString const& file)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(file) && timer.elapsed() < 20000)
        QTest::qWait(20);
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
}

TEST_F(MainWindowSavingTest, TheLineEditorReceivesTheAbsoluteOutputPathAfterEverySave)
{
    QString const arguments = path("arguments.txt");
    QString const editor = writeEditor(dir.path(), arguments);
    show();
    // Relative words of a handed-over line are taken from the launch's working folder.
    CommandLine line(QStringList { "ombrix-pro", "-o", "sub dir/out.jpg", "-ee", "editor.sh" }, false, dir.path());
    line.taken = line.imageFromLine = true;
    // The folder has to exist before saving. The space in its name would show a path split in two,
    // as the script would then write two lines.
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub dir"));
    window->setCommandLine(line);
    QString const out = path("sub dir/out.jpg");
    for (int round = 0; round < 2; ++round) {
        // The list of the first round has to go, or the wait below would end at once with the old
        // content.
        QFile::remove(arguments);
        trigger("actionSave");
        EXPECT_EQ(format(out), "jpeg");
        EXPECT_EQ(waitForFile(arguments), out + "\n");
        EXPECT_FALSE(window->imageIsModified());
    }
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(MainWindowSavingTest, AnEditorThatCannotStartIsReportedAfterTheFileWasWritten)
{
    show();
    QString const out = path("out.jpg");
    window->setCommandLine(lineImage({ "-o", out, "-ee", path("no-such-editor") }));
    ModalAnswerer answerer;
    answerer.expectClick("cancelButton");
    trigger("actionSave");
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_TRUE(answerer.texts()[0].contains("Running external editor"));
    EXPECT_TRUE(answerer.texts()[0].contains("Failed to open the external editor."));
    // The editor starts after the file is complete, so its failure undoes nothing: the file stays
    // and the picture counts as saved.
    EXPECT_EQ(format(out), "jpeg");
    EXPECT_FALSE(window->imageIsModified());
}

TEST_F(MainWindowSavingTest, ALineHandedOverWhileSavingChangesNeitherTheFileNorTheEditorStart)
{
    QString const arguments = path("arguments.txt");
    QString const editor = writeEditor(dir.path(), arguments);
    // A larger picture than elsewhere gives the save job more to do while the new line arrives.
    show(1600, 1200);
    QString const out = path("out.jpg"), other = path("other.tif");
    window->setCommandLine(lineImage({ "-o", out, "-ee", editor }));
    bool replaced = false;
    // Arrives while the save job runs (the window keeps processing events meanwhile).
    QTimer::singleShot(0, window.get(), [&] {
        window->setCommandLine(lineImage({ "-o", other }));
        // The preset changes during the save as well, not only the line.
        window->preset()->parameters[MaskPreset::Brightness] = 100;
        replaced = true;
    });
    trigger("actionSave");
    // Proves that the timer fired before the action returned, so the change did fall into the
    // save.
    ASSERT_TRUE(replaced);
    EXPECT_EQ(format(out), "jpeg");
    // The save keeps to the line it started with: the new output path is not written, and the
    // editor of the old line gets the old path.
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_EQ(waitForFile(arguments), out + "\n");
}

// The question before an operation drops the picture.
struct QuestionCase {
    char const* name;
    bool fromLine; // a handed-over line with an output path
    bool imageSaved; // S
    bool projectSaved; // P
    bool imageModified;
    bool projectModified;
    char const* button; // answer, or nullptr when no question is expected
    char const* question;
    // True means the caller may go on and drop the picture; Cancel gives false.
    bool result;
    char const* written; // file that the answer writes, or nullptr
};

TEST_F(MainWindowSavingTest, CheckSaveAsksTheRightQuestionAndActsOnTheAnswer)
{
    char const* const image = "Would you like to save image?";
    char const* const changes = "Would you like to save changes in the project?";
    char const* const project = "Would you like to save the current project?";
    // With a line, an image never saved is asked about even when unchanged; once it is saved, only
    // a saved project with changes leads to a question. Without a line, a saved project is judged
    // by its own flag, and otherwise the image flag decides. The question then is about the image
    // if that was saved before, and about the project if nothing was. So "unchanged, no project"
    // asks nothing although its project flag is set.
    QuestionCase const cases[] = {
        { "line, never saved, unchanged", true, false, false, false, false, "okButton", image, true, "out.jpg" },
        { "line, never saved, cancel", true, false, false, true, true, "cancelButton", image, false, nullptr },
        { "line, never saved, no", true, false, false, true, true, "noButton", image, true, nullptr },
        { "line, saved, no project", true, true, false, true, true, nullptr, nullptr, true, nullptr },
        { "line, saved, project unchanged", true, true, true, true, false, nullptr, nullptr, true, nullptr },
        { "line, saved, project changed", true, true, true, true, true, "okButton", changes, true, "p.obxx" },
        { "unchanged, no project", false, false, false, false, true, nullptr, nullptr, true, nullptr },
        { "project unchanged", false, false, true, true, false, nullptr, nullptr, true, nullptr },
        { "saved image changed", false, true, false, true, true, "okButton", image, true, "x.jpg" },
        { "saved image changed, no", false, true, false, true, true, "noButton", image, true, nullptr },
        { "saved image changed, cancel", false, true, false, true, false, "cancelButton", image, false, nullptr },
        { "project changed", false, true, true, false, true, "okButton", changes, true, "p.obxx" },
        { "project changed, cancel", false, false, true, true, true, "cancelButton", changes, false, nullptr },
        { "never saved, changed", false, false, false, true, true, "okButton", project, true, "q.obxx" },
        { "never saved, changed, no", false, false, false, true, true, "noButton", project, true, nullptr },
    };
    for (QuestionCase const& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        window->closeImage();
        auto picture = show();
        // Reports a successful save to the window by calling its slot by name, which clears the
        // image flag without writing a file.
        if (!c.imageModified)
            QMetaObject::invokeMethod(window.get(), "savingCompleted", Q_ARG(bool, true), Q_ARG(QString, QString()));
        // The project flag is cleared by a real save, whose file is removed again below before the
        // listing is taken.
        if (!c.projectModified)
            window->saveProject(folder.filePath("start.obxx"));
        ASSERT_EQ(window->imageIsModified(), c.imageModified);
        ASSERT_EQ(window->projectIsModified(), c.projectModified);
        // Set by hand after the steps above, since a real save may have changed these fields, and
        // they must match the case exactly.
        picture->saved = c.imageSaved;
        picture->projectSaved = c.projectSaved;
        picture->fileName = folder.filePath("x.jpg");
        picture->projectFileName = folder.filePath("p.obxx");
        window->setCommandLine(c.fromLine ? lineImage({ "-o", folder.filePath("out.jpg") }) : CommandLine());
        // Used only where a never saved project asks for a name. In the other cases it stays in
        // the queue and is cleared at the end of the round.
        answers << folder.filePath("q.obxx");
        QFile::remove(folder.filePath("start.obxx"));

        ModalAnswerer answerer;
        if (c.button)
            answerer.expectClick(c.button);
        EXPECT_EQ(window->checkSave("Closing application"), c.result);
        if (c.question) {
            ASSERT_EQ(answerer.texts().size(), 1);
            EXPECT_TRUE(answerer.texts()[0].contains(c.question)) << answerer.texts()[0].toStdString();
            EXPECT_TRUE(answerer.texts()[0].contains("Closing application"));
        }
        QStringList const files = QDir(folder.path()).entryList(QDir::Files);
        // The listing must hold exactly the expected file, or nothing at all where the answer
        // writes none.
        EXPECT_EQ(files, c.written ? QStringList { c.written } : QStringList()) << files.join(", ").toStdString();
        answers.clear();
    }
}

TEST_F(MainWindowSavingTest, CheckSaveStopsWhenTheSaveItAskedForDidNotHappen)
{
    // No image: nothing to ask.
    EXPECT_TRUE(window->checkSave("Create image"));

    // Yes to saving a never-saved project, then the name dialog is cancelled.
    show();
    ModalAnswerer answerer;
    answerer.expectClick("okButton");
    // Yes leads to the name dialog, which is cancelled as no name is queued. The result is false,
    // so the caller does not drop a picture that was not saved.
    EXPECT_FALSE(window->checkSave("Open project"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("Save image|"));
    EXPECT_TRUE(window->projectIsModified());

    // Yes to saving to a line's output path that cannot be written: the failure is shown.
    window->setCommandLine(lineImage({ "-o", path("missing/out.jpg") }));
    answerer.expectClick("okButton");
    answerer.expectClick("cancelButton");
    EXPECT_FALSE(window->checkSave("Batch process"));
    // The answerer goes on counting from above: the first question, the second question and then
    // the error, which has index 2.
    ASSERT_EQ(answerer.texts().size(), 3);
    EXPECT_TRUE(answerer.texts()[2].contains("Saving image"));
    EXPECT_TRUE(window->imageIsModified());
}

} // namespace
