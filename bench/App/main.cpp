// Benchmark entry for the main window: a private home folder (the window reads and writes
// its settings, presets and temporary files there), a widget application object, offscreen.
#include "common/BenchMain.h"

#include "Core/Dispatcher.h"
#include "Imaging/IccProfile.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

void releaseOpenPictureScene();
void releaseTurnCommandScene();
void releaseTurnInWindowScene();

namespace {

std::unique_ptr<QTemporaryDir> home;

// Registered before the settings store (a function-local static) exists, so it runs after
// the store has written its file.
void removeHome()
{
    home.reset();
}

} // namespace

int main(int argc, char** argv)
{
    home = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/ombrix-bench-XXXXXX");
    if (!home->isValid())
        return 1;
    std::atexit(removeHome);
    for (char const* folder : { "config", "data", "tmp" })
        QDir(home->path()).mkpath(folder);
    setenv("HOME", qPrintable(home->path()), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(home->path() + "/config"), 1);
    setenv("XDG_DATA_HOME", qPrintable(home->path() + "/data"), 1);
    setenv("TMPDIR", qPrintable(home->path() + "/tmp"), 1);
    return runBenchmarks<QApplication>(
        argc, argv,
        [] {
            Dispatcher::instance();
            IccProfile::readSystemProfiles(0, 0, 0);
        },
        [] {
            releaseOpenPictureScene();
            releaseTurnCommandScene();
            releaseTurnInWindowScene();
        });
}
