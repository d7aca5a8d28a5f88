// Start-up steps: the temporary folder choice, the removal of lost working folders, the
// plug-in paths, the interface font and the termination signals.
#include "App/Startup.h"

#include "App/MainWindow.h"
#include "App/RunGuard.h"
#include "SeriesFiles.h"
#include "common/ModalAnswerer.h"

#include "Imaging/TempDirectory.h"
#include "Widgets/Settings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QMutex>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/time.h>

namespace {

// SetUp clears both stored settings, so each test begins with no folder chosen, and TearDown puts
// the global tempDirectory back. The settings themselves stay as the test left them until the next
// SetUp.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = tempDirectory;
        Settings::remove("systemTempDirectory");
        Settings::remove("tempDirectory");
    }
    void TearDown() override { tempDirectory = saved; }

    // ReadWrite creates the file when it is missing. An ASSERT in here ends just this helper, so
    // the calling test goes on with the failure recorded.
    static void touch(QString const& path, QDateTime const& time)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }

    // Works on folders and links as well as files, since it goes by path and opens nothing.
    // lutimes changes a link's own times, where utimes would change those of its target.
    static void setTime(QString const& path, QDateTime const& time)
    {
        // The first entry is the access time, the second the modification time. Fractions of a
        // second are dropped, so a set time can lie up to a second before the one asked for.
        timeval const t[2] = { { time.toSecsSinceEpoch(), 0 }, { time.toSecsSinceEpoch(), 0 } };
        ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), t), 0) << qPrintable(path);
    }

    QString saved;
};

TEST_F(StartupTest, MissingChosenTempFolderFallsBackToTheSystemFolder)
{
    QTemporaryDir root;
    Settings::setValue("systemTempDirectory", false);
    Settings::setValue("tempDirectory", root.path() + "/gone");
    Startup::chooseTempDirectory();
    EXPECT_EQ(tempDirectory, QDir::tempPath());
    EXPECT_TRUE(Settings::value("systemTempDirectory").toBool());
    EXPECT_EQ(Settings::value("tempDirectory").toString(), "");

    // The counterpart: a chosen folder that exists is used, and neither setting is touched.
    Settings::setValue("systemTempDirectory", false);
    Settings::setValue("tempDirectory", root.path());
    Startup::chooseTempDirectory();
    EXPECT_EQ(tempDirectory, root.path());
    EXPECT_FALSE(Settings::value("systemTempDirectory").toBool());
    EXPECT_EQ(Settings::value("tempDirectory").toString(), root.path());
}

TEST_F(StartupTest, RemovesOnlyWorkingFoldersADayOld)
{
    QTemporaryDir root;
    QDir dir(root.path());
    QDateTime const now = QDateTime::currentDateTime();
    for (char const* name : { "ombrixp2-old", "ombrixp2-young", "ombrixp2-kept", "other-old" })
        ASSERT_TRUE(dir.mkdir(name));
    // The files inside are new, so the age that counts here is the folder's own.
    touch(root.path() + "/ombrixp2-old/a.jpg", now);
    touch(root.path() + "/ombrixp2-kept/a.tif", now);
    touch(root.path() + "/ombrixp2-kept/nodot", now);
    // A plain file three days old with the same name prefix: it must survive because it is not a
    // folder.
    touch(root.path() + "/ombrixp2-file", now.addDays(-3));
    ASSERT_TRUE(QFile::link(root.path() + "/other-old", root.path() + "/ombrixp2-link"));
    // The ages are set after the files and the link are made, because a new entry renews its
    // folder's modification time. Five seconds beyond a day keep the rounding in setTime away from
    // the limit.
    for (char const* name : { "ombrixp2-old", "ombrixp2-kept", "other-old", "ombrixp2-link" })
        setTime(root.path() + "/" + name, now.addDays(-1).addSecs(-5));
    // 23 * 3600 is 82800 seconds, an hour short of a day.
    setTime(root.path() + "/ombrixp2-young", now.addSecs(-23 * 3600));
    tempDirectory = root.path();
    Startup::removeLostTmpFiles();
    EXPECT_FALSE(dir.exists("ombrixp2-old"));
    EXPECT_TRUE(dir.exists("ombrixp2-young"));
    EXPECT_TRUE(dir.exists("ombrixp2-kept/nodot"));
    // The files are judged one by one: a.tif goes, while nodot, which has no suffix, stays and its
    // folder with it.
    EXPECT_FALSE(dir.exists("ombrixp2-kept/a.tif"));
    EXPECT_TRUE(dir.exists("ombrixp2-file"));
    // Asks about the link itself. QDir::exists would follow it and answer for other-old.
    EXPECT_TRUE(QFileInfo(root.path() + "/ombrixp2-link").isSymLink());
    EXPECT_TRUE(dir.exists("other-old"));
}

TEST_F(StartupTest, PluginPathsAreExtendedNeverReplaced)
{
    QStringList const before = QCoreApplication::libraryPaths();
    Startup::addPluginFolder();
    QStringList const after = QCoreApplication::libraryPaths();
    for (QString const& path : before)
        EXPECT_TRUE(after.contains(path)) << qPrintable(path);
}

TEST_F(StartupTest, InterfaceFontIsDejaVuSansWhateverTheDesktopFont)
{
    QFont const savedFont = QApplication::font();
    QString const savedSheet = qApp->styleSheet();
    QString const savedStyle = QApplication::style()->objectName();
    // The desktop's own font, as Qt takes it over at start.
    QApplication::setFont(QFont("DejaVu Serif", 14));

    Startup::initColorProfiles(*qobject_cast<QApplication*>(qApp));
    // Both values are taken before the old look is put back, so the checks below still see what
    // initColorProfiles chose.
    QFont const font = QApplication::font();
    QFontInfo const info(font);

    qApp->setStyleSheet(savedSheet);
    QApplication::setStyle(savedStyle);
    QApplication::setFont(savedFont);
    EXPECT_EQ(font.family(), "DejaVu Sans");
    // QFont repeats the family that was asked for; QFontInfo names the one the system really
    // found. Without the font installed the check above passes and this one fails.
    EXPECT_EQ(info.family(), "DejaVu Sans") << "fonts-dejavu-core is not installed";
    // pixelSize is -1 for a font sized in points, so this also proves that the size was set in
    // pixels.
    EXPECT_EQ(font.pixelSize(), 11);
}

TEST_F(StartupTest, TerminationSignalReachesTheEventLoop)
{
    int calls = 0;
    {
        // The handler has to exist before the signal is raised, as SIGTERM would otherwise end the
        // test process. The callback is awaited through qWaitFor, which runs the event loop.
        Startup::TerminationSignals handler([&] { ++calls; });
        ::raise(SIGTERM);
        EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 5000));
    }
    EXPECT_EQ(calls, 1);
}

// A later launch hands its own arguments over and ends with 0, leaving the running
// instance's working folder alone however old it is.
TEST_F(StartupTest, ALaterLaunchHandsOverAndRemovesNothing)
{
    RunGuard owner("Ombrix Pro 2");
    ASSERT_TRUE(owner.tryToRun());
    // Guards received, which the listener fills and the test reads, in case the two run on
    // different threads.
    QMutex mutex;
    QStringList received;
    owner.asyncListening([&](QStringList const& arguments, QString const&) {
        QMutexLocker lock(&mutex);
        received = arguments;
    });
    QDir const tmp(QDir::tempPath());
    ASSERT_TRUE(tmp.mkpath("ombrixp2-running"));
    // Two days is past the age at which removeLostTmpFiles takes a folder, so the folder's
    // survival shows that run() returned without that clean-up.
    setTime(tmp.filePath("ombrixp2-running"), QDateTime::currentDateTime().addDays(-2));

    auto& app = static_cast<QApplication&>(*QCoreApplication::instance());
    EXPECT_EQ(Startup::run(app, { "ombrix-pro", "-x2" }), 0);
    EXPECT_TRUE(tmp.exists("ombrixp2-running"));
    QMutexLocker lock(&mutex);
    // Read straight after run() with no waiting: the owner must have the arguments by the time the
    // later launch ends.
    EXPECT_EQ(received, (QStringList { "ombrix-pro", "-x2" }));
}

// When owning fails for a reason of its own, that reason is what the launch reports.
TEST_F(StartupTest, AFailedOwnershipKeepsItsReason)
{
    QString const planted = QDir::tempPath() + "/ombrix-planted";
    QFile::remove(planted); // left by an earlier run outside the test command's own temporary folder
    ASSERT_TRUE(QFile::link(QDir::tempPath(), planted));
    RunGuard guard("Ombrix Pro 2", "planted");
    QString message;
    EXPECT_EQ(Startup::handOverOrOwn(guard, { "ombrix-pro" }, QString(), &message, 2000), Startup::Launch::Failed);
    EXPECT_TRUE(message.contains("does not belong to this user")) << qPrintable(message);
    QFile::remove(planted);
}

// The program's own line is performed as a handed-over one: option values ("-ee /bin/true")
// are not photos, so the series loads after its options dialog.
TEST_F(StartupTest, TheFirstInstancePerformsItsOwnLine)
{
    QTemporaryDir folder;
    QStringList const series = SeriesFiles::writeSeries(folder.path(), "own");
    ModalAnswerer answerer;
    answerer.expectClick("okButton"); // load options
    MainWindow const* shown = nullptr;
    QTimer poll;
    // run() does not return while its event loop is going, so the checks are made from this timer,
    // which then ends the loop with 0. Until the series has loaded, each tick finds the condition
    // false and does nothing.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = widget->findChild<MainWindow*>())
                shown = window;
        if (shown && shown->document() && SeriesFiles::historyTexts(*shown) == QStringList { "Create image" }) {
            EXPECT_EQ(shown->document()->fileName, "own3-HDR(3)");
            EXPECT_EQ(shown->line().externalEditor, "/bin/true");
            EXPECT_TRUE(shown->line().imageFromLine);
            QCoreApplication::exit(0);
        }
    });
    poll.start(50);
    // If the series never loads, the loop ends with 7 after two minutes, and the comparison with 0
    // below fails instead of the test hanging.
    QTimer::singleShot(120000, [] { QCoreApplication::exit(7); });
    auto& app = static_cast<QApplication&>(*QCoreApplication::instance());
    EXPECT_EQ(Startup::run(app, QStringList { "ombrix-pro", "-ee", "/bin/true" } + series), 0);
    EXPECT_EQ(answerer.answered(), 1);
    if (!answerer.texts().isEmpty()) {
        EXPECT_FALSE(answerer.texts()[0].contains("Different image formats.")) << qPrintable(answerer.texts()[0]);
    }
}

} // namespace
