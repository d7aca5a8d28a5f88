#include "Widgets/Settings.h"
#include "Widgets/PlatformPaths.h"

#include "WidgetTestSupport.h"
#include "common/QtMessages.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

struct TestSettings : Settings {
    TestSettings(QString const& path, QString const& languages)
        : Settings(path, languages)
    {
    }
    int version() const { return oldVersion_; }
    Languages const& list() const { return languages_; }
};

// Compiles a translation with the given (context, source, translation) entries to a .qm file.
bool writeQm(QString const& qmPath, QList<QStringList> const& entries)
{
    QString ts = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n";
    for (QStringList const& e : entries)
        ts += QString("<context><name>%1</name><message><source>%2</source><translation>%3</translation>"
                      "</message></context>\n")
                  .arg(e[0], e[1], e[2]);
    ts += "</TS>\n";
    QString const tsPath = qmPath + ".ts";
    QFile file(tsPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(ts.toUtf8());
    file.close();
    QProcess lrelease;
    lrelease.start(
        QLibraryInfo::location(QLibraryInfo::BinariesPath) + "/lrelease", { "-silent", tsPath, "-qm", qmPath });
    bool const ok = lrelease.waitForFinished(60000) && lrelease.exitCode() == 0 && QFile::exists(qmPath);
    QFile::remove(tsPath);
    return ok;
}

// The process's resident memory in bytes: "VmRSS" or "VmHWM" (its peak) from /proc; writing
// 5 to clear_refs starts the peak again from the current size.
qint64 residentBytes(char const* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray const& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

bool restartPeak()
{
    QFile refs("/proc/self/clear_refs");
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace

TEST(Settings, FreshHomeGivesVersionZeroAndWritesTwo)
{
    ASSERT_TRUE(QDir::homePath().contains("ombrix-test-")) << "tests must run in a private home";
    EXPECT_EQ(Settings::oldVersion(), 0);
    QSettings file(PlatformPaths::settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(file.value("version").toInt(), 2) << "written at once, not at exit";
    EXPECT_TRUE(PlatformPaths::settingsFile().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    EXPECT_TRUE(PlatformPaths::settingsFile().endsWith("/Ombrix/SettingsPro.ini"));
}

TEST(Settings, AbsentKeyGivesExactlyTheDefault)
{
    EXPECT_EQ(Settings::value("Absent/key", QVariant(42)), QVariant(42));
    EXPECT_FALSE(Settings::value("Absent/key").isValid());
    Settings::setValue("Test/number", 7);
    EXPECT_TRUE(Settings::contains("Test/number"));
    EXPECT_EQ(Settings::value("Test/number", 0).toInt(), 7);
    Settings::remove("Test");
    EXPECT_FALSE(Settings::contains("Test/number"));
}

TEST(Settings, OlderFileKeepsItsVersionForTheRun)
{
    QTemporaryDir dir;
    QString const path = dir.filePath("Ombrix/SettingsPro.ini");
    {
        QSettings old(path, QSettings::IniFormat);
        old.setValue("version", 1);
    }
    TestSettings settings(path, dir.filePath("none"));
    EXPECT_EQ(settings.version(), 1);
    QSettings file(path, QSettings::IniFormat);
    EXPECT_EQ(file.value("version").toInt(), 2);
}

// The settings file's place holds a FIFO or a file far larger than settings: the store starts
// from the defaults, keeps its values for the run, and leaves the file as it was. (The FIFO's
// open waited for a writer for ever; the 32 MiB file was read, its version taken, and then
// rewritten.)
TEST(Settings, FileThatIsNoSmallRegularFileIsNotUsed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const fifo = dir.filePath("fifo.ini");
    QString const large = dir.filePath("large.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    qint64 const largeSize = qint64(32) << 20;
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nversion=1\n;");
        ASSERT_TRUE(file.resize(largeSize));
    }
    for (QString const& path : { fifo, large }) {
        SCOPED_TRACE(path.toStdString());
        {
            TestSettings settings(path, dir.filePath("none"));
            EXPECT_EQ(settings.version(), 0);
            settings.QSettings::setValue("Test/number", 5);
            EXPECT_EQ(settings.QSettings::value("Test/number").toInt(), 5);
        }
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(S_ISFIFO(st.st_mode), path == fifo);
        if (path == large) {
            EXPECT_EQ(qint64(st.st_size), largeSize);
        }
    }
}

// The process-wide store of a child started with a version 1 file.
TEST(SettingsChild, OldVersionOfTheStore)
{
    if (!isChild())
        GTEST_SKIP() << "runs as a child of Settings.StoreReadsAnOlderFile";
    EXPECT_EQ(Settings::oldVersion(), 1);
    EXPECT_TRUE(Settings::isFirstRun());
    QSettings file(PlatformPaths::settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(file.value("version").toInt(), 2);
}

TEST(Settings, StoreReadsAnOlderFile)
{
    if (isChild())
        GTEST_SKIP();
    QByteArray output;
    EXPECT_EQ(runChild("SettingsChild.OldVersionOfTheStore", "[General]\nversion=1\n", &output), 0) << output.data();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.data();
}

TEST(Settings, LanguagesFromTranslationFiles)
{
    QTemporaryDir dir;
    if (!writeQm(dir.filePath("de.qm"), { { "MainWindow", "English", "Deutsch" } }))
        GTEST_SKIP() << "lrelease is not installed";
    ASSERT_TRUE(writeQm(dir.filePath("fr.qm"), { { "Other", "English", "Anglais" } }));
    ASSERT_TRUE(writeQm(dir.filePath("EN.qm"), { { "MainWindow", "English", "English (file)" } }));
    QFile broken(dir.filePath("xx.qm"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a translation");
    broken.close();
    QFile other(dir.filePath("readme.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    Settings::Languages const list = Settings::readLanguages(dir.path());
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], std::make_pair(QString("de"), QString("Deutsch")));
    EXPECT_EQ(list[1].first, "en");
    EXPECT_EQ(list[2].first, "en");
    EXPECT_TRUE((list[1].second == "English" && list[2].second == "English (file)")
        || (list[2].second == "English" && list[1].second == "English (file)"));
    EXPECT_EQ(list[3], std::make_pair(QString("fr"), QString("fr")));
    EXPECT_EQ(list[4], std::make_pair(QString("xx"), QString("xx")));

    TestSettings settings(dir.filePath("settings.ini"), dir.path());
    EXPECT_EQ(settings.list(), list);
}

TEST(Settings, MissingLanguagesFolderGivesEnglishOnly)
{
    Settings::Languages const list = Settings::readLanguages("/nonexistent/languages");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], std::make_pair(QString("en"), QString("English")));
    ASSERT_FALSE(Settings::languages().empty());
}

// A settings file whose values hold stored objects ("@Variant(...)"): an 8000 x 8000 picture as
// its version (QSettings decoded it into 256 MB while reading the file), a colour, a map and a
// list of colours. Those keys are dropped with a line each in the log and read as their
// defaults, the store starts in its usual memory, and every value of the kinds the program
// stores is kept, also text that merely looks like a variant. The file is written back without
// the dropped values.
TEST(Settings, StoredObjectsInTheFileAreDroppedBeforeItIsRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const path = dir.filePath("SettingsPro.ini");
    QByteArray const geometry("\x01\xd9\xd0\xcb\x00\x03\x00\x00", 8);
    {
        QImage picture(8000, 8000, QImage::Format_RGB32);
        picture.fill(qRgb(10, 120, 200));
        QSettings file(path, QSettings::IniFormat);
        file.setValue("version", picture);
        file.setValue("Window/color", QColor(Qt::red));
        file.setValue("Window/map", QVariantMap { { "a", 1 } });
        file.setValue("Window/colors", QVariantList { QColor(Qt::red), QColor(Qt::blue) });
        file.setValue("Window/geometry", geometry);
        file.setValue("Window/maximized", true);
        file.setValue("Dialog/count", 7);
        file.setValue("Dialog/folder", "/photos/@Variant(1)");
        file.setValue("Dialog/text", "@Variant(not stored)");
        file.setValue("Dialog/files", QStringList { "a.jpg", "b.jpg" });
        file.sync();
        ASSERT_EQ(file.status(), QSettings::NoError);
    }
    QByteArray written;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        written = file.readAll();
    }
    ASSERT_TRUE(written.contains("version=\"@Variant(") && written.contains("colors=@Variant("))
        << written.left(400).data();

    QtMessages messages;
    ASSERT_TRUE(restartPeak());
    qint64 const before = residentBytes("VmRSS");
    {
        TestSettings settings(path, dir.filePath("none"));
        qint64 const grown = residentBytes("VmHWM") - before;
        EXPECT_LT(grown, qint64(64) << 20) << "the store grew by " << grown / (1 << 20) << " MiB";
        EXPECT_EQ(settings.version(), 0);
        for (char const* key : { "Window/color", "Window/map", "Window/colors" })
            EXPECT_FALSE(settings.QSettings::contains(key)) << key;
        EXPECT_EQ(settings.QSettings::value("Window/geometry").toByteArray(), geometry);
        EXPECT_TRUE(settings.QSettings::value("Window/maximized").toBool());
        EXPECT_EQ(settings.QSettings::value("Dialog/count").toInt(), 7);
        EXPECT_EQ(settings.QSettings::value("Dialog/folder").toString(), "/photos/@Variant(1)");
        EXPECT_EQ(settings.QSettings::value("Dialog/text").toString(), "@Variant(not stored)");
        EXPECT_EQ(settings.QSettings::value("Dialog/files").toStringList(), QStringList({ "a.jpg", "b.jpg" }));
    }
    QStringList dropped;
    for (QString const& text : messages.texts())
        if (text.startsWith("Settings value "))
            dropped << text.section(' ', 2, 2);
    dropped.sort();
    EXPECT_EQ(dropped, QStringList({ "Window/color", "Window/colors", "Window/map", "version" }));

    QSettings file(path, QSettings::IniFormat);
    EXPECT_EQ(file.value("version").toInt(), 2);
    EXPECT_EQ(file.value("Dialog/count").toInt(), 7);
    EXPECT_FALSE(file.contains("Window/color"));
    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    QByteArray const rewritten = text.readAll();
    EXPECT_FALSE(rewritten.contains("=\"@Variant(") || rewritten.contains("=@Variant(")) << rewritten.data();
    EXPECT_TRUE(rewritten.contains("folder=/photos/@Variant(1)")) << rewritten.data();
}
