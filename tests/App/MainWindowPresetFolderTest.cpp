// The window starts with a presets folder that holds hostile files beside good presets.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "common/HostilePresetFolder.h"

#include "Panels/PresetsPanel.h"
#include "Presets/Presets.h"
#include "Presets/XmlPreset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class MainWindowPresetFolderTest : public AppTest { };

// Runs only as the child of the test below: its catalogue is built when the window starts.
TEST_F(MainWindowPresetFolderTest, StartsWithHostileFilesChild)
{
    if (!std::getenv("OMBRIX_PRESET_FOLDER_CHILD"))
        GTEST_SKIP() << "runs as a child of MainWindowPresetFolderTest.StartsAndListsTheGoodPresets";
    QString const folder = Presets::path().absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    for (char const* name : { "Good", "Mine" }) {
        Preset preset { QString(name) };
        preset.predefined = false;
        preset.modified = true;
        ASSERT_TRUE(XmlPreset(preset).save(folder + "/" + name + ".prs"));
    }
    QFile good(folder + "/Good.prs");
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    ASSERT_FALSE(HostilePresetFolder::write(folder, good.readAll()).isEmpty());

    auto window = std::make_unique<MainWindow>(nullptr);
    window->show();
    QCoreApplication::processEvents();
    QStringList names;
    for (auto const& entry : window->form()->presetsPanel->presets)
        names << entry.first->name;
    EXPECT_EQ(names.join(","), "Default,Good,Interior,Landscape,LDR,Mine,Natural,Neutral,Night");
}

// A 50,000-deep preset, an entity expanding to 1.5 G characters, a 2 MiB preset, one with a
// document type, a link to /dev/zero, a FIFO, a link to it and a folder in the presets
// folder: the window starts and its presets panel holds the good presets and the predefined
// ones. (The deep file crashed the program at every start, the entity ended it with
// std::bad_alloc, the link to the FIFO kept it from starting.)
TEST_F(MainWindowPresetFolderTest, StartsAndListsTheGoodPresets)
{
    if (std::getenv("OMBRIX_PRESET_FOLDER_CHILD"))
        GTEST_SKIP();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OMBRIX_PRESET_FOLDER_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { "--gtest_filter=MainWindowPresetFolderTest.StartsWithHostileFilesChild" });
    // Only a guard against a hang.
    bool const finished = child.waitForFinished(120000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    QByteArray const output = child.readAll();
    ASSERT_TRUE(finished) << "the window did not start\n" << output.data();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.data();
    EXPECT_EQ(child.exitCode(), 0) << output.data();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.data();
}

} // namespace
