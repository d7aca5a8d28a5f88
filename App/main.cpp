#include "App/CommandLine.h"
#include "App/MacApplication.h"
#include "App/Startup.h"
#include "Core/Parallel.h"
#include "Widgets/PlatformPaths.h"
#include "Widgets/Settings.h"

#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

int main(int argc, char** argv)
{
    if (!Startup::displayAvailable()) {
        std::fprintf(stderr,
            "ombrix-pro: no display found (DISPLAY is not set).\n"
            "Start it on a desktop, or without one under a virtual X server: xvfb-run -a %s\n",
            argv[0]);
        return 2;
    }
    Parallels parallels;
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    MacApplication app(argc, argv);
    Startup::addPluginFolder();
    Startup::chooseTempDirectory();
    Startup::removeLostTmpFiles();

    QString const language = Settings::value("language", QLocale::system().name()).toString();
    QTranslator qtTranslator;
    qtTranslator.load("qt_" + language, QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    QCoreApplication::installTranslator(&qtTranslator);
    QTranslator translator;
    translator.load(language, PlatformPaths::languagesDirectory());
    QCoreApplication::installTranslator(&translator);

    CommandLine commandLine(QStringList { QString("") }, false);
    return Startup::runNormal(app, commandLine);
}
