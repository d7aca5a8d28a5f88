#include "Widgets/Settings.h"
#include "Widgets/PlatformPaths.h"

#include "WidgetTestSupport.h"
#include "common/QtMessages.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDataStream>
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

// The value text of a stored object as QSettings spells it: the QVariant's stream (version
// Qt_4_0), each byte escaped.
QByteArray variantText(QVariant const& value)
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << value;
    QByteArray text = "@Variant(";
    for (char const byte : stream)
        text += "\\x" + QByteArray::number(uchar(byte), 16);
    return text + ')';
}

// A settings file whose version is a stored 8000 x 8000 picture (QSettings decodes it into
// 256 MB while it reads the file) and which holds a stored colour, spelt four ways as QSettings
// reads them: as QSettings writes it, with '@' escaped, continued after a backslash, and with
// lone CRs as line ends. Each time the store starts in its usual memory, the two keys are
// dropped with a line each in the log and read as their defaults, every plain value is kept
// (also text that merely looks like a stored object), and the file is written back without
// them, readable by QSettings.
TEST(Settings, StoredObjectsInAnySpellingAreNotRead)
{
    QByteArray picture;
    {
        QImage image(8000, 8000, QImage::Format_RGB32);
        image.fill(qRgb(10, 120, 200));
        picture = variantText(QVariant::fromValue(image));
    }
    QByteArray const color = variantText(QVariant::fromValue(QColor(Qt::red)));
    QByteArray const geometry("\x01\xd9\xd0\xcb\x00\x03\x00\x00", 8);
    QByteArray const rest = "[Window]\ncolor=\"" + color
        + "\"\ngeometry=\"@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3\\0\\0)\"\n"
        + "count=7\nfolder=/photos/@Variant(1)\ntext=@@Variant(not stored)\nfiles=a.jpg, b.jpg\n";
    struct Spelling {
        char const* name;
        QByteArray text;
    };
    QByteArray const quoted = '"' + picture + '"';
    QByteArray escaped = quoted;
    escaped.replace(1, 1, "\\x40");
    QByteArray carriageReturns = "[General]\nversion=" + quoted + "\n" + rest;
    carriageReturns.replace('\n', '\r');
    Spelling const spellings[] = {
        { "as written", "[General]\nversion=" + quoted + "\n" + rest },
        { "escaped @", "[General]\nversion=" + escaped + "\n" + rest },
        { "continued line", "[General]\nversion=\\\n" + quoted + "\n" + rest },
        { "lone CRs", carriageReturns },
    };
    picture.clear();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (Spelling const& spelling : spellings) {
        SCOPED_TRACE(spelling.name);
        QString const path = dir.filePath(QString("%1.ini").arg(spelling.name));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(spelling.text), spelling.text.size());
        }
        QtMessages messages;
        ASSERT_TRUE(restartPeak());
        qint64 const before = residentBytes("VmRSS");
        {
            TestSettings settings(path, dir.filePath("none"));
            qint64 const grown = residentBytes("VmHWM") - before;
            EXPECT_LT(grown, qint64(64) << 20) << "the store grew by " << grown / (1 << 20) << " MiB";
            EXPECT_EQ(settings.version(), 0);
            EXPECT_FALSE(settings.QSettings::contains("Window/color"));
            EXPECT_EQ(settings.QSettings::value("Window/geometry").toByteArray(), geometry);
            EXPECT_EQ(settings.QSettings::value("Window/count").toInt(), 7);
            EXPECT_EQ(settings.QSettings::value("Window/folder").toString(), "/photos/@Variant(1)");
            EXPECT_EQ(settings.QSettings::value("Window/text").toString(), "@Variant(not stored)");
            EXPECT_EQ(settings.QSettings::value("Window/files").toStringList(), QStringList({ "a.jpg", "b.jpg" }));
        }
        QStringList dropped;
        for (QString const& text : messages.texts())
            if (text.startsWith("Settings value "))
                dropped << text.section(' ', 2, 2);
        dropped.sort();
        EXPECT_EQ(dropped.join(", ").toStdString(), "Window/color, version");

        QString const copy = path + ".copy";
        ASSERT_TRUE(QFile::copy(path, copy));
        QSettings file(copy, QSettings::IniFormat);
        EXPECT_EQ(file.value("version").toString(), "2");
        EXPECT_FALSE(file.contains("Window/color"));
        EXPECT_EQ(file.value("Window/geometry").toByteArray(), geometry);
        EXPECT_EQ(file.value("Window/text").toString(), "@Variant(not stored)");
    }
}

// A settings file that QSettings wrote with values of every kind the program stores, under the
// program's keys: the store reads each value as QSettings reads it, and writes the file back
// byte for byte as it was.
TEST(Settings, FileQSettingsWroteIsReadAndWrittenBackAsItWas)
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    QVariantMap const values {
        { "version", 2 },
        { "language", "pt_BR" },
        { "systemTempDirectory", false },
        { "tempDirectory", QString::fromUtf8(" /home/anna/Fotos Über €/tmp, old; \"x\" ") },
        { "imagesDirectory", "@home" },
        { "loadImagesFilter", "Images (*.jpg *.tif);;All files (*)" },
        { "externalEditor", QString("tab\tnew line\nnul") + QChar(0) + "9" },
        { "Style/palette", 1 },
        { "FrameWindow/geometry", bytes },
        { "FrameWindow/state", QByteArray() },
        { "MainWindow/geometry", QByteArray("\x01\xd9\xd0\xcb\x00\x03\x00\x00\x00\x00\x00\x32", 12) },
        { "MainWindow/backgroundColor", -3 },
        { "BatchProcess/presets", QStringList { "Natural", " spaced ", "a,b", "@at", "" } },
        { "BatchProcess/empty", QStringList() },
        { "BatchProcess/one", QStringList { "single" } },
        { "General/key", true },
        { "Group/sub/key%name", 12345678 },
        { "Absent/value", QVariant() },
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const written = dir.filePath("written.ini");
    {
        QSettings file(written, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            file.setValue(it.key(), it.value());
    }
    QFile text(written);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    QByteArray const original = text.readAll();
    // Opened fresh, so that each reads the file's text.
    QString const forQt = dir.filePath("qt.ini");
    QString const forStore = dir.filePath("store.ini");
    ASSERT_TRUE(QFile::copy(written, forQt) && QFile::copy(written, forStore));

    QSettings qt(forQt, QSettings::IniFormat);
    {
        TestSettings settings(forStore, dir.filePath("none"));
        EXPECT_EQ(settings.version(), 2);
        EXPECT_EQ(settings.allKeys(), qt.allKeys());
        for (QString const& key : qt.allKeys()) {
            if (key == "version")
                continue; // written as a number at once
            QVariant const stored = settings.QSettings::value(key);
            EXPECT_EQ(stored.userType(), qt.value(key).userType()) << key.toStdString();
            EXPECT_EQ(stored, qt.value(key)) << key.toStdString();
        }
        EXPECT_EQ(settings.QSettings::value("FrameWindow/geometry").toByteArray(), bytes);
        EXPECT_EQ(settings.QSettings::value("BatchProcess/presets").toStringList(),
            values["BatchProcess/presets"].toStringList());
        EXPECT_EQ(settings.QSettings::value("externalEditor").toString(), values["externalEditor"].toString());
    }
    QFile rewritten(forStore);
    ASSERT_TRUE(rewritten.open(QIODevice::ReadOnly));
    EXPECT_EQ(rewritten.readAll(), original);
}
