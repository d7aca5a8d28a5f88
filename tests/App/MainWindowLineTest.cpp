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
    window->performCommandLine(line({}));
    EXPECT_EQ(window->document(), before);
    EXPECT_EQ(window->line().outputPath, output);
    EXPECT_FALSE(window->line().noArguments);
    EXPECT_EQ(answerer.answered(), 0);
}

// -night with files: the options dialog is asked and the Night preset is the preset edited.
TEST_F(MainWindowLineTest, PresetOfTheLineIsEditedAfterTheOptions)
{
    QStringList const files = SeriesFiles::writeSeries(folder.path() + "/night", "n");
    ModalAnswerer answerer;
    answerer.expectClick("okButton");
    window->performCommandLine(line(QStringList { "-night" } + files));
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
    window->performCommandLine(line(QStringList { "-x2", "-da" } + files));
    ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
    EXPECT_EQ(window->document()->width(), 48);
    EXPECT_EQ(window->document()->height(), 32);
    EXPECT_EQ(window->preset()->name, "Default");
    EXPECT_EQ(answerer.answered(), 0);
}

// An invalid line says why under "Create image"; the picture shown stays.
TEST_F(MainWindowLineTest, InvalidLineShowsItsMessage)
{
    window->setImage(HDRImageTest::syntheticImage(40, 30));
    window->setModified(false, false); // saved: nothing to ask before it is dropped
    std::shared_ptr<HDRImage> const before = window->document();
    ModalAnswerer answerer;
    answerer.expectClick("cancelButton");
    window->performCommandLine(line({ "missing.jpg" }));
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_TRUE(answerer.texts()[0].contains("Create image"));
    EXPECT_TRUE(answerer.texts()[0].contains("\"missing.jpg\" file does not exist."))
        << qPrintable(answerer.texts()[0]);
    EXPECT_EQ(window->document(), before);
    EXPECT_FALSE(window->line().valid);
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
        window->performCommandLine(line(handed));
        EXPECT_TRUE(answerer.texts().value(1).contains("Do you want to cancel the current process?"));
        ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
        EXPECT_EQ(window->document()->fileName, stop ? "b3-HDR(3)" : "a3-HDR(3)");
        EXPECT_EQ(window->line().imageFromLine, stop);
        EXPECT_EQ(window->line().files.isEmpty(), !stop);
        EXPECT_EQ(answerer.answered(), stop ? 3 : 2);
    }
}

} // namespace
