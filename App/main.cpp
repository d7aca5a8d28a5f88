/*
 * Refuses to start without a display, otherwise builds the application and returns the exit code
 * of Startup::run.
 */
#include "App/Application.h"
#include "App/Startup.h"
#include "Core/Parallel.h"

#include <cstdio>

int main(int argc, char** argv)
{
    Startup::raiseFileLimit();
    // Tested before app exists, because Qt aborts the process when it cannot open a display.
    if (!Startup::displayAvailable()) {
        std::fprintf(stderr,
            "ombrix-pro: no display found (DISPLAY is not set).\n"
            "Start it on a desktop, or without one under a virtual X server: xvfb-run -a %s\n",
            argv[0]);
        return 2;
    }
    Parallels parallels;
    // Qt reads this while constructing the application, so setting it later has no effect.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    Application app(argc, argv);
    Startup::addPluginFolder();
    return Startup::run(app, QCoreApplication::arguments());
}
