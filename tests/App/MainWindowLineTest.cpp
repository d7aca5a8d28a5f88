// Command lines handed over to the running window: what they load, with which preset and
// options, and how they meet a load that is already running.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "SeriesFiles.h"
#include "common/ModalAnswerer.h"

#include "App/CommandLine.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Widgets/Settings.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class MainWindowLineTest : public AppTest {
protected:
    void SetUp() override
    {
        for (char const* key : { "LoaderDialog/sizeReduction", "LoaderDialog/alignImages", "LoaderDialog/removeGhosts",
                 "LoaderDialog/panoramaMode", "LoaderDialog/autoLuminance" })
            Settings::remove(key);
        ASSERT_TRUE(folder.isValid());
        window = std::make_unique<MainWindow>(nullptr);
    }

    // Hands line to the window and waits until it has been performed (up to its first step that
    // runs in the background).
    void perform(CommandLine const& line)
    {
        window->performCommandLine(line);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->hasWaitingWork(); }, 20000));
    }

    // A handed-over line: the program path, then words.
    static CommandLine line(QStringList const& words)
    {
        return CommandLine(QStringList { "ombrix-pro" } + words, false);
    }

    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;
};

// A second launch without arguments only raises the window: the picture and the line that
// steers its saves stay.
TEST_F(MainWindowLineTest, LaunchWithoutArgumentsChangesNothing)
{
    window->setImage(HDRImageTest::syntheticImage(40, 30));
    std::shared_ptr<HDRImage> const before = window->document();
    QString const output = folder.path() + "/out.jpg";
    window->setCommandLine(line({ "-o", output }));
    ModalAnswerer answerer;
    perform(line({}));
    EXPECT_EQ(window->document(), before);
    EXPECT_EQ(window->line().outputPath, output);
    EXPECT_FALSE(window->line().noArguments);
    EXPECT_EQ(answerer.answered(), 0);
}

// A second launch raises the window as it is: moved, resized or maximised it stays so; a
// minimised one comes back.
TEST_F(MainWindowLineTest, ALaunchRaisesTheWindowAsItIs)
{
    window->show();
    QWidget* frame = MainWindow::instance();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    frame->setGeometry(QRect(frame->x() + 37, frame->y() + 21, frame->width() - 90, frame->height() - 60));
    QRect const placed = frame->geometry();
    perform(line({}));
    QTest::qWait(50);
    EXPECT_EQ(frame->geometry(), placed);
    EXPECT_EQ(frame->windowState(), Qt::WindowNoState);

    frame->setWindowState(Qt::WindowMaximized);
    perform(line({}));
    QTest::qWait(50);
    EXPECT_EQ(frame->windowState(), Qt::WindowMaximized);

    frame->setWindowState(Qt::WindowMinimized);
    perform(line({}));
    QTest::qWait(50);
    EXPECT_FALSE(frame->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(frame->isVisible());
}

// -night with files: the options dialog is asked and the Night preset is the preset edited.
TEST_F(MainWindowLineTest, PresetOfTheLineIsEditedAfterTheOptions)
{
    QStringList const files = SeriesFiles::writeSeries(folder.path() + "/night", "n");
    ModalAnswerer answerer;
    answerer.expectClick("okButton");
    perform(line(QStringList { "-night" } + files));
    EXPECT_EQ(answerer.answered(), 1);
    EXPECT_EQ(window->preset()->name, "Night"); // before the load has even finished
    ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
    EXPECT_EQ(window->preset()->name, "Night");
    EXPECT_EQ(window->document()->fileName, "n3-HDR(3)");
    EXPECT_TRUE(window->line().taken);
    EXPECT_TRUE(window->line().imageFromLine);

    // Closing the picture forgets the line.
    window->closeImage();
    EXPECT_FALSE(window->line().imageFromLine);
    EXPECT_TRUE(window->line().files.isEmpty());
}

// A processing option skips the dialog; -x2 loads at half size.
TEST_F(MainWindowLineTest, ProcessingOptionSkipsTheDialog)
{
    QStringList const files = SeriesFiles::writeSeries(folder.path() + "/half", "h");
    ModalAnswerer answerer; // no dialog expected
    perform(line(QStringList { "-x2", "-da" } + files));
    ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
    EXPECT_EQ(window->document()->width(), 48);
    EXPECT_EQ(window->document()->height(), 32);
    EXPECT_EQ(window->preset()->name, "Default");
    EXPECT_EQ(answerer.answered(), 0);
}

// An invalid line says why under "Create image"; the picture shown stays, with its own line.
TEST_F(MainWindowLineTest, InvalidLineShowsItsMessage)
{
    window->setImage(HDRImageTest::syntheticImage(40, 30));
    window->setModified(false, false); // saved: nothing to ask before it is dropped
    CommandLine own = line({ "-o", folder.path() + "/own.jpg" });
    own.taken = own.imageFromLine = true;
    window->setCommandLine(own);
    std::shared_ptr<HDRImage> const before = window->document();
    ModalAnswerer answerer;
    answerer.expectClick("cancelButton");
    perform(line({ "missing.jpg" }));
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_TRUE(answerer.texts()[0].contains("Create image"));
    EXPECT_TRUE(answerer.texts()[0].contains("\"missing.jpg\" file does not exist."))
        << qPrintable(answerer.texts()[0]);
    EXPECT_EQ(window->document(), before);
    EXPECT_EQ(window->line().outputPath, own.outputPath);
    EXPECT_TRUE(window->line().imageFromLine);
}

// A line belongs to the picture it loads. A line whose save question is cancelled, whose files
// are refused or whose load options are cancelled is forgotten: the picture shown keeps its own
// line, and a later, unrelated drop gets no preset, options or output path from it.
TEST_F(MainWindowLineTest, ALineThatLoadedNothingIsForgotten)
{
    QStringList const series = SeriesFiles::writeSeries(folder.path() + "/series", "s");
    QStringList const mixed { series[0], SeriesFiles::writeExposure(folder.path() + "/odd.png", 1.0f) };
    QString const lineOutput = folder.path() + "/line-out.jpg";
    QString const ownOutput = folder.path() + "/own.jpg";
    struct Case {
        char const* name;
        QStringList files;
        QStringList answers; // buttons, in order
        char const* text; // in the last box
    } const cases[] = {
        { "save question cancelled", series, { "cancelButton" }, "Would you like to save" },
        { "files refused", mixed, { "noButton", "cancelButton" }, "Different image formats." },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<MainWindow>(nullptr);
        window->setImage(HDRImageTest::syntheticImage(40, 30));
        CommandLine own = line({ "-o", ownOutput });
        own.taken = own.imageFromLine = true;
        window->setCommandLine(own);
        ModalAnswerer answerer;
        for (QString const& button : c.answers)
            answerer.expectClick(button);
        perform(line(QStringList { "-x2", "-night", "-o", lineOutput } + c.files));
        ASSERT_EQ(answerer.answered(), c.answers.size());
        EXPECT_TRUE(answerer.texts().last().contains(c.text)) << qPrintable(answerer.texts().last());
        EXPECT_EQ(window->line().outputPath, ownOutput);
        EXPECT_TRUE(window->line().imageFromLine);
        EXPECT_EQ(window->preset()->name, "Default");
    }

    // Load options cancelled: nothing is loaded and the line goes with the closed picture.
    {
        window = std::make_unique<MainWindow>(nullptr);
        ModalAnswerer answerer;
        answerer.expectClick("cancelButton");
        perform(line(QStringList { "-night", "-o", lineOutput } + series));
        EXPECT_EQ(answerer.answered(), 1);
        EXPECT_FALSE(window->line().taken);
        EXPECT_TRUE(window->line().outputPath.isNull());
        EXPECT_EQ(window->preset()->name, "Default");
    }

    // The user's own drop afterwards: the options dialog is asked, and Save asks for a name.
    ModalAnswerer answerer;
    answerer.expectClick("okButton");
    window->dropFiles(series);
    ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
    EXPECT_EQ(answerer.answered(), 1);
    EXPECT_FALSE(window->line().imageFromLine);
    EXPECT_TRUE(window->line().outputPath.isNull());
    int asked = 0;
    window->fileDialogs.saveFileName = [&](QWidget*, QString const&, QString const&, QString const&, QString*) {
        ++asked;
        return QString();
    };
    window->form()->actionSave->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(QFileInfo::exists(lineOutput));
}

// A line arriving while a series loads asks first: No keeps the running load and drops the
// line, Yes stops it and loads the line's files.
TEST_F(MainWindowLineTest, LineDuringALoadAsksToCancelIt)
{
    for (bool stop : { false, true }) {
        SCOPED_TRACE(stop ? "Yes" : "No");
        window = std::make_unique<MainWindow>(nullptr);
        QString const tag = stop ? "yes" : "no";
        QStringList const running = SeriesFiles::writeSeries(folder.path() + "/running-" + tag, "a");
        QStringList const handed = SeriesFiles::writeSeries(folder.path() + "/handed-" + tag, "b");
        ModalAnswerer answerer;
        answerer.expectClick("okButton"); // options of the running load
        window->dropFiles(running);
        ASSERT_TRUE(SeriesFiles::progressShown(*window));

        answerer.expectClick(stop ? "okButton" : "noButton");
        if (stop)
            answerer.expectClick("okButton"); // options of the handed-over files
        perform(line(handed));
        EXPECT_TRUE(answerer.texts().value(1).contains("Do you want to cancel the current process?"));
        ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
        EXPECT_EQ(window->document()->fileName, stop ? "b3-HDR(3)" : "a3-HDR(3)");
        EXPECT_EQ(window->line().imageFromLine, stop);
        EXPECT_EQ(window->line().files.isEmpty(), !stop);
        EXPECT_EQ(answerer.answered(), stop ? 3 : 2);
    }
}

} // namespace
