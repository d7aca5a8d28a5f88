#pragma once

// The steps of the program's start and end that main runs, kept apart so that tests can run
// them one by one.

#include <QString>

#include <functional>

class CommandLine;
class QApplication;

namespace Startup {

// True when Qt can open a window: a display is named, or QT_QPA_PLATFORM names a platform.
bool displayAvailable();
// Adds the "plugins" folder beside the program to Qt's plug-in paths when it exists.
void addPluginFolder();
// Sets tempDirectory from "systemTempDirectory" and "tempDirectory", falling back to the
// system's temporary folder (and resetting both keys) when the chosen folder has gone.
void chooseTempDirectory();
// Deletes "ombrixp2-" working folders under tempDirectory last modified a day or more ago.
void removeLostTmpFiles();
// Monitor profile of the display the main window will appear on, style and font.
void initColorProfiles(QApplication& app);
// Runs the program: hands the launch over to a running instance, or shows the main window
// and runs the event loop. Returns the exit code.
int runNormal(QApplication& app, CommandLine& commandLine);

// SIGTERM and SIGINT reach the event loop through a self-pipe; onSignal runs on the GUI
// thread. Only one handler exists at a time; it is removed when the object goes.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(TerminationSignals const&) = delete;
    TerminationSignals& operator=(TerminationSignals const&) = delete;

private:
    struct Private;
    Private* d;
};

} // namespace Startup
