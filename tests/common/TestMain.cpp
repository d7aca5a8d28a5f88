// GoogleTest main for suites that need a Qt application object.
#include <gtest/gtest.h>

#ifdef OMBRIX_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#ifdef OMBRIX_TEST_PRIVATE_HOME
#include "common/QtWarningGuard.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QTemporaryDir>

#include <memory>

namespace {
std::unique_ptr<QTemporaryDir> privateHome;
// Registered before any function-local static (the settings store) is built, so it runs
// after their destructors have written their files.
void removePrivateHome()
{
    privateHome.reset();
}
} // namespace
#endif

#include <cstdlib>

int main(int argc, char** argv)
{
    // Test discovery runs the binary without the test environment.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifdef OMBRIX_TEST_PRIVATE_HOME
    // No test reads or writes the real user's settings, presets or temporary files:
    // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR point into a fresh folder, set
    // before the application object reads them.
    privateHome = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/ombrix-test-XXXXXX");
    if (!privateHome->isValid())
        return 1;
    std::atexit(removePrivateHome);
    QTemporaryDir* home = privateHome.get();
    QDir(home->path()).mkpath("config");
    QDir(home->path()).mkpath("data");
    QDir(home->path()).mkpath("tmp");
    setenv("HOME", qPrintable(home->path()), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(home->path() + "/config"), 1);
    setenv("XDG_DATA_HOME", qPrintable(home->path() + "/data"), 1);
    setenv("TMPDIR", qPrintable(home->path() + "/tmp"), 1);
    // A test that needs an existing settings file runs itself again with this variable
    // naming the file to start from.
    if (char const* seed = std::getenv("OMBRIX_TEST_SETTINGS_FILE")) {
        QDir(home->path()).mkpath("config/Ombrix");
        QFile::copy(QString::fromLocal8Bit(seed), home->path() + "/config/Ombrix/SettingsPro.ini");
    }
    installQtWarningGuard();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        TestApplication app(argc, argv);
#if defined(OMBRIX_TEST_PRIVATE_HOME) && defined(OMBRIX_TEST_GUI)
        QApplication::setFont(QFont("DejaVu Sans", 9));
#endif
        result = RUN_ALL_TESTS();
    }
    return result;
}
