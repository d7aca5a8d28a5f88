#include "App/Startup.h"

#include "App/CommandLine.h"
#include "App/MacApplication.h"
#include "App/MainWindow.h"
#include "App/RunGuard.h"
#include "Core/Dispatcher.h"
#include "Imaging/IccProfile.h"
#include "Imaging/TempDirectory.h"
#include "Widgets/Settings.h"
#include "Widgets/Style.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Startup {

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

void addPluginFolder()
{
    QDir folder(QCoreApplication::applicationDirPath());
    if (folder.cdUp() && folder.cd("plugins"))
        QCoreApplication::addLibraryPath(folder.absolutePath());
}

void chooseTempDirectory()
{
    if (!Settings::value("systemTempDirectory", true).toBool()) {
        QString const chosen = Settings::value("tempDirectory", QString()).toString();
        if (chosen.isEmpty() || !QDir(chosen).exists()) {
            Settings::setValue("systemTempDirectory", true);
            Settings::setValue("tempDirectory", QString(""));
        }
    }
    if (Settings::value("systemTempDirectory", true).toBool())
        tempDirectory = QDir::tempPath();
    else
        tempDirectory = Settings::value("tempDirectory").toString();
}

void removeLostTmpFiles()
{
    QDir const folder(tempDirectory);
    QStringList const names = folder.entryList({ "ombrixp2-*" }, QDir::Dirs | QDir::NoSymLinks, QDir::Unsorted);
    QDateTime const limit = QDateTime::currentDateTime().addDays(-1);
    for (QString const& name : names) {
        QString const path = folder.absoluteFilePath(name);
        if (limit < QFileInfo(path).lastModified())
            continue;
        QDir lost(path);
        for (QString const& file : lost.entryList({ "*.*" }, QDir::Files))
            lost.remove(file);
        folder.rmdir(name);
    }
}

void initColorProfiles(QApplication& app)
{
    QWidget probe;
    probe.show();
    probe.restoreGeometry(Settings::value("MainWindow/geometry").toByteArray());
    int const x = probe.pos().x() + probe.width() / 2;
    int const y = probe.pos().y() + probe.height() / 2;
    IccProfile::readSystemProfiles(static_cast<unsigned long long>(probe.effectiveWinId()), x, y);
    setMonitorProfile(IccProfile::systemMonitorProfile_);
    setRgbMonitorTransform(true);
    app.setStyleSheet(defaultStyle());
    QApplication::setStyle("Windows");
    QApplication::setDoubleClickInterval(500);
    QApplication::setFont(interfaceFont());
}

namespace {

// The existing files among the program's own arguments (a file manager passes them so).
QStringList existingFiles(QStringList const& arguments)
{
    QStringList files;
    for (int i = 1; i < arguments.size(); ++i) {
        QFileInfo const info(arguments[i]);
        if (info.isFile())
            files << info.absoluteFilePath();
    }
    return files;
}

} // namespace

int runNormal(QApplication& app, CommandLine& commandLine)
{
    RunGuard guard("Ombrix Pro 2");
    if (!guard.tryToRun()) {
        if (!guard.sendToInstance(QCoreApplication::arguments(), QDir::currentPath())) {
            std::fprintf(stderr, "%s\n", qPrintable(guard.errorMessage()));
            return 1;
        }
        return 0;
    }
    initColorProfiles(app);
    Dispatcher::instance();
    int result = 0;
    {
        MainWindow window(nullptr);
        MacApplication::dropFiles = [&window](QStringList const& files) { window.dropFiles(files); };
        window.show();
        guard.asyncListening([&window](QStringList const& arguments, QString const& workingFolder) {
            QStringList const copy = arguments;
            QString const folder = workingFolder;
            invoke([&window, copy, folder] { window.performCommandLine(CommandLine(copy, false, folder)); });
        });
        window.setCommandLine(commandLine);
        QStringList const files = existingFiles(QCoreApplication::arguments());
        if (!files.isEmpty())
            invoke([&window, files] { window.dropFiles(files); });
        window.setFocus(Qt::OtherFocusReason);

        TerminationSignals terminationSignals([] {
            if (QWidget* frame = MainWindow::instance())
                frame->close();
        });
        result = app.exec();
        guard.release();
        Dispatcher::instance().stop();
    }
    return result;
}

namespace {
int signalPipe[2] = { -1, -1 };

void onTerminationSignal(int)
{
    char const byte = 1;
    ssize_t const written = ::write(signalPipe[1], &byte, 1);
    (void)written;
}
} // namespace

struct TerminationSignals::Private {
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
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) { }
        onSignal();
    });
    struct sigaction action { };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &d->oldTerm);
    sigaction(SIGINT, &action, &d->oldInt);
}

TerminationSignals::~TerminationSignals()
{
    if (d->notifier) {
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
