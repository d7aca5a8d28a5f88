// What a JPEG, TIFF or project save does to the file it replaces: its group and mode,
// a file that may not be written, a symbolic link, and folders that went away.
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Imaging/IccProfile.h"
#include "Imaging/TempDirectory.h"
#include "Presets/Preset.h"
#include "Presets/PresetHistory.h"
#include "common/OrdinaryUser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

enum class Kind { Jpeg, Tiff, Project };

struct SaveKind {
    const char* name;
    Kind kind;
    const char* suffix;
    const char* failure; // the text a failed save starts with
};

const SaveKind kinds[] = {
    { "jpeg", Kind::Jpeg, ".jpg", "Error saving image." },
    { "tiff", Kind::Tiff, ".tif", "Error saving image." },
    { "project", Kind::Project, ".obxx", "Error writing file." },
};

bool save(HDRImage& image, Kind kind, QString const& path)
{
    const Parameters parameters = Preset("P");
    switch (kind) {
    case Kind::Jpeg:
        return image.saveAsJpeg(path, 90, true, true, true, parameters);
    case Kind::Tiff:
        return image.saveAsTiff(path, true, true, true, true, parameters, false);
    case Kind::Project:
        return image.saveObx(path, std::make_shared<Preset>("P"), std::make_shared<PresetHistory>(), nullptr);
    }
    return false;
}

// The file holds what a save of that kind writes.
bool holdsASave(Kind kind, QString const& path)
{
    if (kind == Kind::Project)
        return HDRImage::fromFile(path)->width() == 40;
    return QImageReader(path).size() == QSize(40, 30);
}

QByteArray fileBytes(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(QString const& path, QByteArray const& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

struct stat statOf(QString const& path)
{
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// What a symbolic link says, as it says it.
QString linkText(QString const& path)
{
    char text[4096];
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    return size < 0 ? QString() : QFile::decodeName(QByteArray(text, int(size)));
}

QStringList entries(QString const& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A scratch folder open to the ordinary user, with the working folders in "work" below it
// (or in the folder given) for the object's life.
class SaveFolder {
public:
    explicit SaveFolder(QString const& workRoot = QString())
        : saved_(tempDirectory)
    {
        if (IccProfile::sRGB().isNull())
            IccProfile::readSystemProfiles();
        tempDirectory = workRoot.isEmpty() ? path("work") : workRoot;
        QDir().mkpath(tempDirectory);
        open_ = std::make_unique<OpenFolder>(dir_.path());
        work_ = std::make_unique<OpenFolder>(tempDirectory);
    }
    ~SaveFolder() { tempDirectory = saved_; }
    SaveFolder(SaveFolder const&) = delete;
    SaveFolder& operator=(SaveFolder const&) = delete;

    QString root() const { return QDir(dir_.path()).absolutePath(); }
    QString path(QString const& name) const { return root() + "/" + name; }
    QString work() const { return tempDirectory; }

private:
    QTemporaryDir dir_;
    QString saved_;
    std::unique_ptr<OpenFolder> open_;
    std::unique_ptr<OpenFolder> work_;
};

std::vector<gid_t> groupsOfThisProcess()
{
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) != count)
        groups.clear();
    return groups;
}

// A group the ordinary user belongs to besides its own: "users" given to nobody by the
// super-user, or another group of the user running the test; -1 when there is none.
gid_t sharedGroup()
{
    const gid_t own = OrdinaryUser::ids().second;
    if (::geteuid() == 0) {
        const group* users = ::getgrnam("users");
        return users && users->gr_gid != own ? users->gr_gid : gid_t(-1);
    }
    for (gid_t g : groupsOfThisProcess())
        if (g != own)
            return g;
    return gid_t(-1);
}

// A group the ordinary user does not belong to.
gid_t strangersGroup(gid_t shared)
{
    const std::vector<gid_t> mine = groupsOfThisProcess();
    for (gid_t g : { gid_t(0), gid_t(4), gid_t(50), gid_t(60) }) {
        const bool member = ::geteuid() == 0 ? g == shared || g == OrdinaryUser::ids().second
                                             : std::find(mine.begin(), mine.end(), g) != mine.end();
        if (!member && g != shared)
            return g;
    }
    return gid_t(-1);
}

// A picture shared by a group came back in the user's own group; in a setgid folder a
// new picture took the working folder's group.
TEST(SavingOverAFile, TheReplacedFileKeepsItsGroupAndModeAndANewFileTakesTheFolders)
{
    const gid_t shared = sharedGroup();
    if (shared == gid_t(-1))
        GTEST_SKIP() << "the ordinary user belongs to no second group";
    const gid_t stranger = strangersGroup(shared);
    const auto ids = OrdinaryUser::ids();
    auto image = HDRImageTest::syntheticImage(40, 30);
    for (const SaveKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        SaveFolder dir;
        ASSERT_TRUE(QDir().mkpath(dir.path("team")));
        const QByteArray team = QFile::encodeName(dir.path("team"));
        ASSERT_EQ(::chown(team.constData(), uid_t(-1), shared), 0);
        OpenFolder setgid(dir.path("team"), true);

        struct Case {
            const char* what;
            QString target;
            gid_t group; // the file's group before; -1: no file
            mode_t mode;
            gid_t expected;
        } const cases[] = {
            { "a file of the user's group", dir.path(QString("shared") + kind.suffix), shared, 0640, shared },
            { "a file of a group the user is not in", dir.path(QString("strange") + kind.suffix), stranger, 0660,
                ids.second },
            { "a new file in a setgid folder", dir.path(QString("team/new") + kind.suffix), gid_t(-1), 0, shared },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.what);
            // Only the super-user can give a file a group its owner is not in.
            if (c.target.contains("/strange") && (stranger == gid_t(-1) || ::geteuid() != 0))
                continue;
            const QByteArray name = QFile::encodeName(c.target);
            if (c.group != gid_t(-1)) {
                ASSERT_TRUE(writeBytes(c.target, "old"));
                ASSERT_EQ(::chown(name.constData(), ids.first, c.group), 0);
                ASSERT_EQ(::chmod(name.constData(), c.mode), 0);
            }
            bool saved = false;
            {
                OrdinaryUser user({ shared });
                ASSERT_TRUE(user.valid());
                saved = save(*image, kind.kind, c.target);
            }
            ASSERT_TRUE(saved) << image->errorText.toStdString();
            EXPECT_TRUE(holdsASave(kind.kind, c.target));
            const struct stat st = statOf(c.target);
            EXPECT_EQ(st.st_gid, c.expected);
            EXPECT_EQ(st.st_uid, ids.first);
            if (c.group != gid_t(-1)) {
                EXPECT_EQ(st.st_mode & 07777, c.mode);
            }
        }
    }
}

// A picture that may not be written was replaced without a word, where a project was refused.
TEST(SavingOverAFile, AFileThatMayNotBeWrittenIsRefusedByEveryKind)
{
    const auto ids = OrdinaryUser::ids();
    auto image = HDRImageTest::syntheticImage(40, 30);
    for (const SaveKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        SaveFolder dir;
        const QString locked = dir.path(QString("locked") + kind.suffix);
        const QString link = dir.path(QString("link") + kind.suffix);
        ASSERT_TRUE(writeBytes(locked, "old"));
        ASSERT_EQ(::chown(QFile::encodeName(locked).constData(), ids.first, ids.second), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0400), 0);
        ASSERT_TRUE(QFile::link(QFileInfo(locked).fileName(), link));
        const QStringList before = entries(dir.root());
        for (QString const& target : { locked, link }) {
            SCOPED_TRACE(target.toStdString());
            bool saved = true;
            {
                OrdinaryUser user;
                ASSERT_TRUE(user.valid());
                saved = save(*image, kind.kind, target);
            }
            EXPECT_FALSE(saved);
            // The text names the file that stopped the save.
            EXPECT_EQ(image->errorText.toStdString(),
                QString("%1\n\nExisting file %2 is not writable.").arg(kind.failure, locked).toStdString());
            EXPECT_EQ(fileBytes(locked), QByteArray("old"));
            EXPECT_EQ(statOf(locked).st_mode & 07777, mode_t(0400));
            EXPECT_TRUE(QFileInfo(link).isSymLink());
            EXPECT_EQ(entries(dir.root()), before);
        }
    }
}

struct LinkPlace {
    const char* name;
    bool otherFileSystem; // the working folder on another file system than the target
};

class SavingThroughALink : public ::testing::TestWithParam<LinkPlace> { };

// With the working folder on the target's file system the link became a regular file and
// the linked file kept its old content.
TEST_P(SavingThroughALink, TheLinkStaysAndTheLinkedFileIsWritten)
{
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/ombrix-save-XXXXXX"));
    if (GetParam().otherFileSystem) {
        QTemporaryDir probe;
        if (!elsewhere.isValid()
            || statOf(elsewhere.path()).st_dev == statOf(QFileInfo(probe.path()).absolutePath()).st_dev)
            GTEST_SKIP() << "no second file system (/dev/shm) beside the temporary folder on this machine";
    }
    auto image = HDRImageTest::syntheticImage(40, 30);
    for (const SaveKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        SaveFolder dir(GetParam().otherFileSystem ? elsewhere.path() + "/work" : QString());
        ASSERT_TRUE(QDir().mkpath(dir.path("real")));
        const QString suffix = kind.suffix;
        struct Case {
            const char* what;
            QString link;
            QString linksTo; // as the link says
            QString file; // the file written
            bool exists;
        } const cases[] = {
            { "absolute link", dir.path("absolute" + suffix), dir.path("real/a" + suffix), dir.path("real/a" + suffix),
                true },
            { "relative link", dir.path("relative" + suffix), "real/b" + suffix, dir.path("real/b" + suffix), true },
            { "link to a link", dir.path("twice" + suffix), "relative" + suffix, dir.path("real/b" + suffix), true },
            { "dangling link", dir.path("dangling" + suffix), "real/c" + suffix, dir.path("real/c" + suffix), false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.exists && !QFileInfo::exists(c.file)) {
                ASSERT_TRUE(writeBytes(c.file, "old"));
                ASSERT_EQ(::chmod(QFile::encodeName(c.file).constData(), 0604), 0);
            }
            ASSERT_EQ(::symlink(QFile::encodeName(c.linksTo).constData(), QFile::encodeName(c.link).constData()), 0);
            ASSERT_TRUE(save(*image, kind.kind, c.link)) << image->errorText.toStdString();
            EXPECT_TRUE(QFileInfo(c.link).isSymLink());
            EXPECT_EQ(linkText(c.link).toStdString(), c.linksTo.toStdString());
            EXPECT_TRUE(holdsASave(kind.kind, c.file));
            if (c.exists) {
                EXPECT_EQ(statOf(c.file).st_mode & 07777, mode_t(0604));
            }
        }
        EXPECT_EQ(entries(dir.path("real")), QStringList({ "a" + suffix, "b" + suffix, "c" + suffix }));
        EXPECT_TRUE(entries(dir.work()).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(WorkingFolder, SavingThroughALink,
    ::testing::Values(LinkPlace { "onTheTargetsFileSystem", false }, LinkPlace { "onAnotherFileSystem", true }),
    [](const ::testing::TestParamInfo<LinkPlace>& info) { return std::string(info.param.name); });

// When the working folder or the target's folder went away during the session, a picture
// save said only "Error saving image.", and every later save failed too.
TEST(SavingOverAFile, FoldersThatWentAwayAreMadeAgainOrNamed)
{
    auto image = HDRImageTest::syntheticImage(40, 30);
    for (const SaveKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        SaveFolder dir;
        const QString target = dir.path(QString("out/picture") + kind.suffix);
        ASSERT_TRUE(QDir().mkpath(dir.path("out")));
        ASSERT_TRUE(save(*image, kind.kind, target)) << image->errorText.toStdString();

        // The working folder is made again.
        ASSERT_TRUE(QDir(dir.work()).removeRecursively());
        ASSERT_TRUE(save(*image, kind.kind, target)) << image->errorText.toStdString();
        EXPECT_TRUE(holdsASave(kind.kind, target));
        if (kind.kind != Kind::Project) {
            EXPECT_TRUE(QFileInfo(dir.work()).isDir());
            EXPECT_TRUE(entries(dir.work()).isEmpty());
        }

        // The target's folder has gone: the text names it, and the save works once it is back.
        ASSERT_TRUE(QDir(dir.path("out")).removeRecursively());
        EXPECT_FALSE(save(*image, kind.kind, target));
        EXPECT_EQ(image->errorText.toStdString(),
            QString("%1\n\nThe folder %2 does not exist.").arg(kind.failure, dir.path("out")).toStdString());
        EXPECT_FALSE(QFileInfo::exists(dir.path("out")));
        ASSERT_TRUE(QDir().mkpath(dir.path("out")));
        ASSERT_TRUE(save(*image, kind.kind, target)) << image->errorText.toStdString();
        EXPECT_TRUE(holdsASave(kind.kind, target));
        EXPECT_TRUE(entries(dir.work()).isEmpty());
    }
}

// A working folder that cannot be made again (a file is in its way) is named with the reason,
// and the target stays as it was.
TEST(SavingOverAFile, AWorkingFolderThatCannotBeMadeIsNamed)
{
    auto image = HDRImageTest::syntheticImage(40, 30);
    for (const SaveKind& kind : kinds) {
        if (kind.kind == Kind::Project)
            continue; // a project is written without a working folder
        SCOPED_TRACE(kind.name);
        SaveFolder dir;
        ASSERT_TRUE(writeBytes(dir.path("file"), "in the way"));
        const QString work = tempDirectory;
        tempDirectory = dir.path("file/work");
        const QString target = dir.path(QString("keep") + kind.suffix);
        ASSERT_TRUE(writeBytes(target, "old"));
        const bool saved = save(*image, kind.kind, target);
        tempDirectory = work;
        EXPECT_FALSE(saved);
        EXPECT_EQ(image->errorText.toStdString(),
            QString("Error saving image.\n\nCannot make a working folder in %1: Not a directory.")
                .arg(dir.path("file/work"))
                .toStdString());
        EXPECT_EQ(fileBytes(target), QByteArray("old"));
    }
}

} // namespace
