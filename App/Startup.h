#pragma once

// The steps of the program's start and end that main runs, kept apart so that tests can run
// them one by one.

#include <QString>

#include <functional>

class CommandLine;
class MainWindow;
class QApplication;
class QStringList;
class RunGuard;

namespace Startup {

// Raises the soft limit of open files to the hard one (to the system's most when the hard
// one is unlimited), so that many open pictures and connections do not run out of them.
void raiseFileLimit();
// True when Qt can open a window: a display is named, or QT_QPA_PLATFORM names a platform.
bool displayAvailable();
// Adds the "plugins" folder beside the program to Qt's plug-in paths when it exists.
void addPluginFolder();
// Sets tempDirectory from "systemTempDirectory" and "tempDirectory", falling back to the
// system's temporary folder (and resetting both keys) when the chosen folder has gone.
void chooseTempDirectory();
// Deletes "ombrixp2-" working folders under tempDirectory last modified a day or more ago.
void removeLostTmpFiles();
// Monitor profile of the display the main window will appear on, then applyLook.
void initColorProfiles(QApplication& app);
// The program's style sheet, widget style, double-click interval and font.
void applyLook(QApplication& app);
enum class Launch { Owner, HandedOver, Failed };
// Owns the instance, or hands arguments and workingFolder over to the owner. Failed: message
// says why (the reason owning failed, when there was one).
Launch handOverOrOwn(RunGuard& guard, QStringList const& arguments, QString const& workingFolder, QString* message,
    int timeoutMs = 30000);
// Lines received by the owner's guard are parsed and performed by window on the GUI thread.
void performHandOvers(RunGuard& guard, MainWindow& window);
// Runs the program as the owner of guard: removes lost working folders, shows the main
// window, performs commandLine after the first show and runs the event loop. Returns the
// exit code.
int runOwner(QApplication& app, RunGuard& guard, CommandLine& commandLine);
// What main runs once the application object exists: hands the program's own command line
// (arguments, program path first) over to a running instance before any setting is read;
// as the owner, the temporary folder, the translations and runOwner.
int run(QApplication& app, QStringList const& arguments);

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
