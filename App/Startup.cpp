/*
 * Holds the steps that bring the process up and take it down again. A launch first tries to own
 * the instance; if another process does, it passes its command line over and ends. An owner
 * chooses the temporary folder, installs the translations and enters runOwner, which cleans up,
 * shows the window and runs the event loop. The order counts: removeLostTmpFiles works in the
 * folder that chooseTempDirectory has set, and the guard is released only after the loop has
 * ended. Termination signals reach that loop through a pipe and close the window.
 */
#include "App/Startup.h"

#include "App/CommandLine.h"
#include "App/MainWindow.h"
#include "App/RunGuard.h"
#include "App/WindowSettings.h"
#include "Core/Dispatcher.h"
#include "Imaging/IccProfile.h"
#include "Imaging/TempDirectory.h"
#include "Widgets/PlatformPaths.h"
#include "Widgets/ProgramSettings.h"
#include "Widgets/Style.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTranslator>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Startup {

void raiseFileLimit()
{
    rlimit limit {};
    // Nothing to do when the limit cannot be read or the soft limit already equals the hard one.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Only a failure under an unlimited hard limit goes on, since the system then refused
    // "unlimited" as a soft value. With a soft limit of 1024 and an nr_open of 1048576, the second
    // attempt asks for 1048576.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0 || limit.rlim_max != RLIM_INFINITY)
        return;
    // No process may have more descriptors than fs.nr_open, whatever its hard limit.
    if (std::FILE* file = std::fopen("/proc/sys/fs/nr_open", "re")) {
        unsigned long most = 0;
        // A value not above the current soft limit is ignored, so this never lowers it.
        if (std::fscanf(file, "%lu", &most) == 1 && most > limit.rlim_cur) {
            raised.rlim_cur = rlim_t(most);
            ::setrlimit(RLIMIT_NOFILE, &raised);
        }
        std::fclose(file);
    }
}

bool displayAvailable()
{
    // Only the variables are looked at; no connection is tried. A platform named for Qt counts
    // too, because one such as "offscreen" needs no display server.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

void addPluginFolder()
{
    QDir folder(QCoreApplication::applicationDirPath());
    // For a program in "/opt/x/bin" this adds "/opt/x/plugins". cd fails on a missing folder, and
    // then the library paths stay as they are.
    if (folder.cdUp() && folder.cd("plugins"))
        QCoreApplication::addLibraryPath(folder.absolutePath());
}

void chooseTempDirectory()
{
    Setting<bool> const& useSystemFolder = ProgramSettings::systemTempDirectory;
    Setting<QString> const& chosenFolder = ProgramSettings::tempDirectory;
    if (!useSystemFolder.value()) {
        QString const chosen = chosenFolder.value();
        if (chosen.isEmpty() || !QDir(chosen).exists()) {
            // Both settings are reset, so the fallback to the system's folder also holds for later
            // starts.
            useSystemFolder.setValue(true);
            chosenFolder.setValue(QString(""));
        }
    }
    // Read again, because the block above may just have switched it on.
    if (useSystemFolder.value())
        tempDirectory = QDir::tempPath();
    else
        tempDirectory = chosenFolder.value();
}

void removeLostTmpFiles()
{
    QDir const folder(tempDirectory);
    // Symbolic links are left out, so the cleaning does not follow one to a folder elsewhere.
    QStringList const names = folder.entryList({ "ombrixp2-*" }, QDir::Dirs | QDir::NoSymLinks, QDir::Unsorted);
    QDateTime const limit = QDateTime::currentDateTime().addDays(-1);
    for (QString const& name : names) {
        QString const path = folder.absoluteFilePath(name);
        // A folder changed within the last day is kept, since it may still be in use.
        if (limit < QFileInfo(path).lastModified())
            continue;
        QDir lost(path);
        for (QString const& file : lost.entryList({ "*.*" }, QDir::Files))
            lost.remove(file);
        // rmdir removes only an empty folder. One that still holds a subfolder, or a file without
        // a dot in its name, stays.
        folder.rmdir(name);
    }
}

void initColorProfiles(QApplication& app)
{
    // A throwaway window takes the saved geometry of the main window, so its centre tells which
    // monitor's profile to ask for. At x 100 with a width of 800, the point asked about is x 500.
    QWidget probe;
    probe.show();
    probe.restoreGeometry(WindowSettings::geometry.value());
    int const x = probe.pos().x() + probe.width() / 2;
    int const y = probe.pos().y() + probe.height() / 2;
    IccProfile::readSystemProfiles(static_cast<unsigned long long>(probe.effectiveWinId()), x, y);
    setMonitorProfile(IccProfile::systemMonitorProfile_);
    setRgbMonitorTransform(true);
    applyLook(app);
}

void applyLook(QApplication& app)
{
    app.setStyleSheet(defaultStyle());
    QApplication::setStyle("Windows");
    QApplication::setDoubleClickInterval(500);
    QApplication::setFont(interfaceFont());
}

// Tries to own first and sends only when that fails, so a line is never sent to this process
// itself. The message is written only for Failed and may be null.
Launch handOverOrOwn(
    RunGuard& guard, QStringList const& arguments, QString const& workingFolder, QString* message, int timeoutMs)
{
    if (guard.tryToRun())
        return Launch::Owner;
    // Why owning failed, when it was not simply another owner: kept, since the hand-over
    // attempt below would only say that nobody received the line.
    QString const reason = guard.errorMessage();
    if (guard.sendToInstance(arguments, workingFolder, timeoutMs))
        return Launch::HandedOver;
    // An empty reason means that another process held the lock, so the failed hand-over is the
    // error worth telling.
    if (message)
        *message = reason.isEmpty() ? guard.errorMessage() : reason;
    return Launch::Failed;
}

void performHandOvers(RunGuard& guard, MainWindow& window)
{
    // A line still queued when its window is gone is dropped, as one that meets the close is.
    QPointer<MainWindow> const target(&window);
    // The guard calls this on its listening thread, so it only copies the line and leaves the rest
    // to invoke; target is first tested inside the invoked function.
    guard.asyncListening([target](QStringList const& arguments, QString const& workingFolder) {
        QStringList const copy = arguments;
        QString const folder = workingFolder;
        invoke([target, copy, folder] {
            if (target)
                target->performCommandLine(CommandLine(copy, false, folder));
        });
    });
}

int run(QApplication& app, QStringList const& arguments)
{
    // A launch that hands over uses no settings, so it never waits on the settings file's
    // lock while other launches or the running instance write it.
    RunGuard guard("Ombrix Pro 2");
    QString message;
    // The current folder goes along because the running instance has its own, which may differ.
    switch (handOverOrOwn(guard, arguments, QDir::currentPath(), &message)) {
    case Launch::HandedOver:
        return 0;
    case Launch::Failed:
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return 1;
    case Launch::Owner:
        break;
    }

    chooseTempDirectory();
    QString const language = ProgramSettings::language.value();
    QTranslator qtTranslator;
    qtTranslator.load("qt_" + language, QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    QCoreApplication::installTranslator(&qtTranslator);
    QTranslator translator;
    translator.load(language, PlatformPaths::languagesDirectory());
    // Qt searches the translator installed last first, so the program's own texts win over Qt's.
    QCoreApplication::installTranslator(&translator);

    // The program's own line, parsed as a handed-over one: option values are never taken for photos.
    CommandLine commandLine(arguments, false);
    int const result = runOwner(app, guard, commandLine);
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::removeTranslator(&qtTranslator);
    return result;
}

int runOwner(QApplication& app, RunGuard& guard, CommandLine& commandLine)
{
    // Only the owner may clean up: the running instance's own folder ages too.
    removeLostTmpFiles();
    initColorProfiles(app);
    Dispatcher::instance();
    int result = 0;
    {
        // The inner scope destroys the window before runOwner returns, while the translators in
        // run are still installed.
        MainWindow window(nullptr);
        window.show();
        performHandOvers(guard, window);
        // The program's own line is performed after the first show, as a handed-over one is.
        window.setCommandLine(commandLine);
        window.setFocus(Qt::OtherFocusReason);

        // Declared after the window and so destroyed before it: the old signal handlers are back
        // before the window goes.
        TerminationSignals terminationSignals([] {
            if (QWidget* frame = MainWindow::instance())
                frame->close();
        });
        result = app.exec();
        // release waits for the listening thread to end, so no further line is passed on once the
        // dispatcher is stopped.
        guard.release();
        Dispatcher::instance().stop();
    }
    return result;
}

namespace {
// Read end first, then write end, or -1 without a pipe. It is global because a signal handler gets
// no pointer of ours, so only one TerminationSignals may exist at a time.
int signalPipe[2] = { -1, -1 };

// Only write is called, since little else is allowed inside a signal handler. If the pipe is full
// the byte is lost harmlessly: those waiting in it already wake the notifier.
void onTerminationSignal(int)
{
    char const byte = 1;
    ssize_t const written = ::write(signalPipe[1], &byte, 1);
    (void)written;
}
} // namespace

struct TerminationSignals::Private {
    // Stays empty when the pipe could not be made, which tells the destructor that no handlers
    // were installed.
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction oldTerm { };
    struct sigaction oldInt { };
};

TerminationSignals::TerminationSignals(std::function<void()> onSignal)
    : d(new Private)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    d->notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(d->notifier.get(), &QSocketNotifier::activated, [onSignal] {
        char buffer[16];
        // Empties the pipe, so several signals in quick succession cause one call. The read end
        // does not block, which ends the loop.
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) { }
        onSignal();
    });
    struct sigaction action { };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    // Installed last, when the pipe and its notifier are ready for the first byte.
    sigaction(SIGTERM, &action, &d->oldTerm);
    sigaction(SIGINT, &action, &d->oldInt);
}

TerminationSignals::~TerminationSignals()
{
    if (d->notifier) {
        // The old handlers return before the pipe is closed; otherwise a late signal could write
        // to a closed or reused descriptor.
        sigaction(SIGTERM, &d->oldTerm, nullptr);
        sigaction(SIGINT, &d->oldInt, nullptr);
        d->notifier.reset();
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
    delete d;
}

} // namespace Startup
