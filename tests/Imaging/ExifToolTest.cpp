// The ExifTool runner: working folder, reads, writes and the failures of the program.
#include "Imaging/support/StubExifTool.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/ExifTool.h"
#include "Imaging/IccProfile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

// Exercises the ExifTool runner on real JPEG files and on stubs that record their arguments or
// fail, covering profile reads, metadata reads and the replacement of a target picture. A test
// typically builds its files in a ScratchFolder, constructs a runner on a path, calls iccProfile,
// exifData or saveMetadata, then compares file bytes, tags or recorded arguments. The loaded
// profiles, tempDirectory, the current folder and the time limit are shared by the whole process,
// so a test that changes one of the last three sets it again afterwards. Tests that tell a failed
// read by its sRGB result need the profiles loaded first.
void loadProfiles()
{
    // A null sRGB means the profiles have not been read yet, so later tests in the same process
    // skip the read once it has succeeded.
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

// Not grey in fact: red rises by 1000 a column and green by 1000 a row over a constant blue.
// Column 31 gives 31000; a side longer than 66 pixels would wrap the 16-bit sample.
QImage grey(int w, int h)
{
    return makeImage(w, h, QImage::Format_RGB32, [](int x, int y, quint16 c[3]) {
        c[0] = quint16(x * 1000);
        c[1] = quint16(y * 1000);
        c[2] = 20000;
    });
}

// A JPEG with the ProPhoto profile and camera tags, GPS and orientation among them.
QString taggedJpeg(const ScratchFolder& dir, const QString& name)
{
    const QString path = dir.path(name);
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function with a
    // result. A failed step is therefore recorded and the path is returned all the same.
    EXPECT_TRUE(writeQImage(grey(24, 16), path, "JPEG", 90));
    // The "<=" option takes its value from a file, so the profile bytes are written beside the
    // picture first, and that file stays in the folder. The caller loads the profiles beforehand.
    EXPECT_TRUE(writeBytes(dir.path("prophoto.icc"), IccProfile::proPhoto().data));
    // The "#" makes ExifTool take 6 as the raw number instead of a printed description. Since
    // saveMetadata writes orientation 1, a source value of 6 lets a test tell a reset from a plain
    // copy.
    EXPECT_TRUE(tagWithExiftool(path,
        { "-icc_profile<=" + dir.path("prophoto.icc"), "-Make=Ombrix Camera Works", "-Model=Bracket 3",
            "-ExposureTime=0.01", "-Orientation#=6", "-GPSLatitude=47.5", "-GPSLatitudeRef=N" }));
    return path;
}

TEST(ExifToolTest, WorkingFolderLivesWithTheRunner)
{
    ScratchFolder dir;
    // Declared outside the block so that the path is still known once the runner's destructor has
    // run.
    QString folder;
    {
        ExifTool runner(dir.path("a.jpg"));
        EXPECT_EQ(runner.imageFile(), dir.path("a.jpg"));
        const QStringList made = dir.workFolders();
        ASSERT_EQ(made.size(), 1);
        EXPECT_TRUE(made.first().startsWith("ombrixp2-"));
        folder = dir.workRoot() + "/" + made.first();
        EXPECT_EQ(runner.tmpIccFile(), folder + "/colorprofile.icc");
        EXPECT_EQ(runner.tmpMetadataFile(), folder + "/metadata.mie");
        EXPECT_EQ(runner.tmpImageFile(), folder + "/image.tmp");
        // With a file inside, the folder can only vanish if the destructor removes its contents
        // too.
        ASSERT_TRUE(writeBytes(runner.tmpImageFile(), "x"));
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(dir.workFolders().isEmpty());
}

// One runner reads twice through the same output paths, so whatever the first round left there
// must not spoil the second.
TEST(ExifToolTest, ReadsProfileAndMetadataAgainAndAgain)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = taggedJpeg(dir, "tagged.jpg");
    const ExifTool runner(path);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const IccProfile profile = runner.iccProfile();
        EXPECT_EQ(profile.data, IccProfile::proPhoto().data);
        EXPECT_EQ(profile.path, runner.tmpIccFile());
        EXPECT_EQ(profile.rawId, RawIccNone);
        EXPECT_FALSE(profile.name.isEmpty());
        const QByteArray metadata = runner.exifData();
        EXPECT_FALSE(metadata.isEmpty());
        EXPECT_TRUE(metadata.contains("Ombrix Camera Works"));
    }
}

// A relative name with a leading dash would be parsed as an option if it were passed on as it
// stands. The runner turns it into an absolute path, which imageFile shows.
TEST(ExifToolTest, FileNamesThatLookLikeOptions)
{
    loadProfiles();
    ScratchFolder dir;
    taggedJpeg(dir, "-n.jpg");
    const QString old = QDir::currentPath();
    // From here until the folder is set back there is no assertion that could return early, so
    // results are collected first and compared after the old folder is restored.
    ASSERT_TRUE(QDir::setCurrent(dir.root()));
    const ExifTool runner("-n.jpg");
    const QByteArray metadata = runner.exifData();
    const IccProfile profile = runner.iccProfile();
    QDir::setCurrent(old);
    EXPECT_EQ(runner.imageFile(), dir.path("-n.jpg"));
    EXPECT_TRUE(metadata.contains("Ombrix Camera Works"));
    EXPECT_EQ(profile.data, IccProfile::proPhoto().data);
}

TEST(ExifToolTest, WithoutTheProgramNothingIsRead)
{
    loadProfiles();
    ScratchFolder dir;
    // The picture is tagged and its bytes are kept before NoExifTool hides the program.
    const QString path = taggedJpeg(dir, "tagged.jpg");
    const QByteArray before = fileBytes(path);
    NoExifTool none;
    EXPECT_TRUE(ExifTool::program().isEmpty());
    const ExifTool runner(path);
    EXPECT_FALSE(runner.execute({ "-ver" }));
    // The file carries ProPhoto, so an sRGB result shows the fallback and cannot be mistaken for a
    // successful read.
    EXPECT_EQ(runner.iccProfile().data, IccProfile::sRGB().data);
    EXPECT_TRUE(runner.exifData().isNull());
    // A new picture lies ready, so the unchanged target proves that replacement waits for the
    // tagging run to succeed.
    ASSERT_TRUE(writeBytes(runner.tmpImageFile(), "new picture"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runner.saveMetadata(IccProfile::sRGB().data, QByteArray(), true, true, false, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ExifTool: error saving metadata.\n");
    EXPECT_EQ(fileBytes(path), before);
}

TEST(ExifToolTest, WithoutWorkingFolderNothingIsWrittenAnywhere)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = taggedJpeg(dir, "tagged.jpg");
    const QByteArray before = fileBytes(path);
    // The working folder cannot be made: a file is in the way.
    ASSERT_TRUE(writeBytes(dir.path("missing"), "a file"));
    // A path below a regular file cannot be created whatever the user's rights, which makes the
    // failure repeatable even for root.
    const QString missing = dir.path("missing/deeper");
    const QString saved = tempDirectory;
    tempDirectory = missing;
    {
        const ExifTool runner(path);
        EXPECT_TRUE(runner.tmpIccFile().isEmpty());
        EXPECT_TRUE(runner.tmpMetadataFile().isEmpty());
        EXPECT_TRUE(runner.tmpImageFile().isEmpty());
        EXPECT_EQ(
            runner.workFolderError(), QString("Cannot make a working folder in %1: Not a directory").arg(missing));
        EXPECT_EQ(runner.iccProfile().data, IccProfile::sRGB().data);
        EXPECT_TRUE(runner.exifData().isNull());
        EXPECT_FALSE(runner.saveMetadata(IccProfile::sRGB().data, "meta", true, true, false, true));
        // With the last flag false the target itself would be tagged, with no temporary picture
        // involved; that path must refuse as well.
        EXPECT_FALSE(runner.saveMetadata(IccProfile::sRGB().data, "meta", true, true, false, false));
    }
    tempDirectory = saved;
    EXPECT_TRUE(QFileInfo(dir.path("missing")).isFile());
    // Joining an empty folder name to "/colorprofile.icc" gives a path in the file system's root,
    // and a bare name lands in the current folder. Both places are checked for strays.
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/colorprofile.icc"));
    EXPECT_FALSE(QFileInfo::exists("/colorprofile.icc"));
    EXPECT_EQ(fileBytes(path), before);
}

// Before main sets tempDirectory the runner works in the system's temporary folder.
// It used to make no folder then: the profile read gave sRGB instead of ProPhoto.
TEST(ExifToolTest, UnsetRootFallsBackToTheSystemTemporaryFolder)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = taggedJpeg(dir, "tagged.jpg");
    ASSERT_TRUE(QDir().mkpath(dir.path("system")));
    UnsetTempDirectory unset(dir.path("system"));
    QString folder;
    {
        const ExifTool runner(path);
        ASSERT_FALSE(runner.tmpIccFile().isEmpty());
        folder = QFileInfo(runner.tmpIccFile()).absolutePath();
        // The parent of the working folder is compared, since the folder's own name has a part
        // that is not known in advance.
        EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(dir.path("system")).absoluteFilePath());
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("ombrixp2-"));
        EXPECT_EQ(runner.iccProfile().data, IccProfile::proPhoto().data);
        EXPECT_TRUE(runner.exifData().contains("Ombrix Camera Works"));
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QDir(dir.path("system")).isEmpty());
}

// The recording stub succeeds without touching any picture, so the exact argument order can be
// compared, and the bytes of the target show only whether the runner moved the temporary picture
// over it.
TEST(ExifToolTest, ArgumentLists)
{
    loadProfiles();
    ScratchFolder dir;
    StubExifTool stub(StubExifTool::recorder());
    const QString target = dir.path("out.jpg");
    struct Case {
        const char* name;
        QByteArray metadata;
        // Passed to saveMetadata in this order. With replaceImage the temporary picture is tagged
        // and then takes the target's place; without it the target is tagged directly.
        bool storeExif, storeGps, panorama, replaceImage;
        QStringList middle; // between "-n" and the resolutions
    };
    // Order matters: ExifTool applies later assignments over the copied tags, so orientation 1
    // wins over the source's value and the copied thumbnail directory is dropped. "@META" is
    // swapped for the metadata file's name when the expected list is built.
    const QStringList copyGps { "-tagsfromfile", "@META", "-exif:all", "-gps:all", "-exif:Orientation=1",
        "-ifd1:all=" };
    // Differs from the list above only in "-gps:all=", which deletes the group instead of copying
    // it.
    const QStringList dropGps { "-tagsfromfile", "@META", "-exif:all", "-gps:all=", "-exif:Orientation=1",
        "-ifd1:all=" };
    const QStringList panorama { "-ProjectionType=equirectangular", "-UsePanoramaViewer=true" };
    // Copying needs both metadata and storeExif, whereas the panorama tags also appear with empty
    // metadata. The files hold plain text rather than pictures, so no pixel dimensions or
    // configuration are expected.
    const Case cases[] = {
        { "empty metadata", QByteArray(), true, true, false, true, {} },
        { "exif off", "MIE block", false, true, false, true, {} },
        { "exif with gps", "MIE block", true, true, false, true, copyGps },
        { "exif without gps", "MIE block", true, false, false, true, dropGps },
        { "panorama", "MIE block", true, true, true, true, copyGps + panorama },
        { "panorama only", QByteArray(), true, false, true, true, panorama },
        { "in place", "MIE block", true, true, false, false, copyGps },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew each round, because a replacing case leaves "new picture" behind.
        ASSERT_TRUE(writeBytes(target, "old picture"));
        const ExifTool runner(target);
        ASSERT_TRUE(writeBytes(runner.tmpImageFile(), "new picture"));
        EXPECT_TRUE(runner.saveMetadata("ICC bytes", c.metadata, c.storeExif, c.storeGps, c.panorama, c.replaceImage));
        QStringList expected { "-overwrite_original", "-icc_profile<=colorprofile.icc", "-n" };
        for (QString a : c.middle)
            expected << (a == "@META" ? QString("metadata.mie") : a);
        expected << "-XResolution=300"
                 << "-YResolution=300"
                 << "-software=Ombrix Pro 2.7" << (c.replaceImage ? runner.tmpImageFile() : target);
        EXPECT_EQ(stub.recordedArguments(), expected);
        EXPECT_EQ(fileBytes(runner.tmpIccFile()), QByteArray("ICC bytes"));
        // The metadata file is checked only in cases that copy from it.
        if (!c.middle.isEmpty() && c.middle.first() == "-tagsfromfile") {
            EXPECT_EQ(fileBytes(runner.tmpMetadataFile()), QByteArray("MIE block"));
        }
        EXPECT_EQ(fileBytes(target), QByteArray(c.replaceImage ? "new picture" : "old picture"));
    }

    const ExifTool reader(target);
    reader.iccProfile();
    // The recorder gives the latest run only, so each read is compared before the next one starts.
    EXPECT_EQ(stub.recordedArguments(),
        QStringList({ "-q", "-b", "-icc_profile", "-w", "icc", "-o", "colorprofile.icc", target }));
    reader.exifData();
    EXPECT_EQ(stub.recordedArguments(),
        QStringList({ "-q", "-b", "-exif:all", "-gps:all", "--subifd:all", "-o", "metadata.mie", target }));
}

// Copied metadata gets the pixel dimensions of the picture written into; the
// configuration that makes them LONG comes first, as the program requires.
TEST(ExifToolTest, ArgumentListsForAPicture)
{
    loadProfiles();
    ScratchFolder dir;
    StubExifTool stub(StubExifTool::recorder());
    const QString target = dir.path("out.jpg");
    struct Case {
        const char* name;
        QByteArray metadata;
        bool replaceImage;
        bool dimensions;
    };
    // The two pictures differ in size, 30 x 7 for the temporary one and 24 x 16 for the target, so
    // the expected dimensions reveal which file was measured.
    const Case cases[] = {
        { "replacing", "MIE block", true, true },
        { "in place", "MIE block", false, true },
        { "empty metadata", QByteArray(), true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExifTool runner(target);
        ASSERT_TRUE(writeQImage(grey(24, 16), target, "JPEG", 90));
        // The temporary name ends in ".tmp", so the format is given explicitly, and the runner has
        // to find the size from the content.
        ASSERT_TRUE(writeQImage(grey(30, 7), runner.tmpImageFile(), "TIFF"));
        EXPECT_TRUE(runner.saveMetadata("ICC bytes", c.metadata, true, true, false, c.replaceImage));
        QStringList expected;
        if (c.dimensions)
            expected << "-config" << runner.tmpConfigFile();
        expected << "-overwrite_original"
                 << "-icc_profile<=colorprofile.icc"
                 << "-n";
        if (!c.metadata.isEmpty())
            expected << "-tagsfromfile"
                     << "metadata.mie"
                     << "-exif:all"
                     << "-gps:all"
                     << "-exif:Orientation=1"
                     << "-ifd1:all=" << (c.replaceImage ? "-ExifImageWidth=30" : "-ExifImageWidth=24")
                     << (c.replaceImage ? "-ExifImageHeight=7" : "-ExifImageHeight=16");
        expected << "-XResolution=300"
                 << "-YResolution=300"
                 << "-software=Ombrix Pro 2.7" << (c.replaceImage ? runner.tmpImageFile() : target);
        EXPECT_EQ(stub.recordedArguments(), expected);
        if (c.dimensions) {
            // "int32u" is ExifTool's name for the EXIF type LONG.
            EXPECT_TRUE(fileBytes(runner.tmpConfigFile()).contains("'int32u'"));
        }
    }
}

struct FailureCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    QString body;
};

class ExifToolFailureTest : public ::testing::TestWithParam<FailureCase> {
protected:
    // Half a second lets the hanging stub run into the limit quickly; each call that starts it may
    // wait that long.
    void SetUp() override { ExifTool::setTimeLimit(500); }
    // The limit is static and would otherwise carry over into later tests. TearDown also runs
    // after a fatal assertion in the test body.
    void TearDown() override { ExifTool::setTimeLimit(30000); }
};

// Whichever way the program fails, the runner must answer alike: false, sRGB, null metadata, one
// line on stderr and an untouched target.
TEST_P(ExifToolFailureTest, FailureKeepsTheTarget)
{
    loadProfiles();
    ScratchFolder dir;
    const QString target = dir.path("out.jpg");
    ASSERT_TRUE(writeBytes(target, "old picture"));
    StubExifTool stub(GetParam().body);
    {
        const ExifTool runner(target);
        EXPECT_FALSE(runner.execute({ "-ver" }));
        EXPECT_EQ(runner.iccProfile().data, IccProfile::sRGB().data);
        EXPECT_TRUE(runner.exifData().isNull());
        ASSERT_TRUE(writeBytes(runner.tmpImageFile(), "new picture"));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(runner.saveMetadata("ICC", "MIE", true, true, false, true));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ExifTool: error saving metadata.\n");
        EXPECT_EQ(fileBytes(target), QByteArray("old picture"));
    }
    EXPECT_TRUE(dir.workFolders().isEmpty());
    // A run past the limit was killed (and reaped), not left running.
    if (const long long pid = stub.pid()) {
        // A killed process that nobody has waited for keeps its /proc entry as a zombie, so a
        // missing entry shows it was reaped too. A pid of 0 skips the check.
        EXPECT_FALSE(QFileInfo::exists(QString("/proc/%1").arg(pid))) << pid;
    }
}

INSTANTIATE_TEST_SUITE_P(Stubs, ExifToolFailureTest,
    ::testing::Values(FailureCase { "exit1", StubExifTool::failing() },
        FailureCase { "crash", StubExifTool::crashing() }, FailureCase { "hang", StubExifTool::hanging() }),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(ExifToolTest, RealProgramWritesTheTags)
{
    loadProfiles();
    ScratchFolder dir;
    ASSERT_FALSE(exiftoolProgram().isEmpty());
    const QString source = taggedJpeg(dir, "source.jpg");
    // The temporary runner and its working folder are gone after this statement; the returned
    // bytes serve both rounds.
    const QByteArray metadata = ExifTool(source).exifData();
    ASSERT_FALSE(metadata.isEmpty());

    for (bool storeGps : { true, false }) {
        SCOPED_TRACE(storeGps);
        // Neither target exists beforehand, so saveMetadata must also work when there is nothing
        // to replace.
        const QString target = dir.path(storeGps ? "with.jpg" : "without.jpg");
        {
            const ExifTool runner(target);
            ASSERT_TRUE(writeQImage(grey(32, 20), runner.tmpImageFile(), "JPEG", 90));
            ASSERT_TRUE(runner.saveMetadata(IccProfile::adobeRGB().data, metadata, true, storeGps, true, true));
        }
        // Adobe RGB differs from the source's ProPhoto, so the profile must have come from the
        // argument and not with the copied metadata.
        EXPECT_EQ(readIccBytes(target), IccProfile::adobeRGB().data);
        EXPECT_EQ(readTag(target, "Make"), QString("Ombrix Camera Works"));
        EXPECT_EQ(readTag(target, "Software"), QString("Ombrix Pro 2.7"));
        EXPECT_EQ(readTag(target, "Orientation"), QString("1"));
        EXPECT_EQ(readTag(target, "XResolution"), QString("300"));
        EXPECT_EQ(readTag(target, "ProjectionType"), QString("equirectangular"));
        // readTag gives a null string for a missing tag: with storeGps true the latitude must be
        // present, with false absent.
        EXPECT_EQ(readTag(target, "GPSLatitude").isNull(), !storeGps);
        EXPECT_TRUE(dir.workFolders().isEmpty());
    }
}

// The program reads the paths of -o, -tagsfromfile and "<=" as patterns; a working
// folder whose name holds pattern codes used to lose the profile and the metadata
// (with GPS) to a folder tree written elsewhere.
TEST(ExifToolTest, PatternCodesInTheWorkingFolderAreTakenLiterally)
{
    loadProfiles();
    ScratchFolder dir;
    const QString source = taggedJpeg(dir, "tagged.jpg");
    const QString root = dir.path("50% w %d %f %e %c %%");
    ASSERT_TRUE(QDir().mkpath(root));
    const QString saved = tempDirectory;
    tempDirectory = root;
    const QString target = dir.path("out.jpg");
    const QStringList before = QDir(dir.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // The current folder is listed as well, because an expanded relative pattern would put its
    // files there.
    const QStringList cwdBefore = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    {
        const ExifTool reader(source);
        ASSERT_TRUE(reader.tmpIccFile().startsWith(root + "/ombrixp2-"));
        EXPECT_EQ(reader.iccProfile().data, IccProfile::proPhoto().data);
        const QByteArray metadata = reader.exifData();
        EXPECT_TRUE(metadata.contains("Ombrix Camera Works"));

        // Both runners are alive at once, each with its own working folder under the same root.
        const ExifTool runner(target);
        ASSERT_TRUE(writeQImage(grey(32, 20), runner.tmpImageFile(), "JPEG", 90));
        EXPECT_TRUE(runner.saveMetadata(IccProfile::proPhoto().data, metadata, true, true, false, true));
    }
    tempDirectory = saved;
    EXPECT_EQ(readIccBytes(target), IccProfile::proPhoto().data);
    EXPECT_EQ(readTag(target, "Make"), QString("Ombrix Camera Works"));
    EXPECT_FALSE(readTag(target, "GPSLatitude").isNull());
    // Nothing but the saved picture appeared, and the working folders are gone.
    QStringList expected = before + QStringList("out.jpg");
    // entryList returns names in sorted order, while "out.jpg" was appended at the end.
    expected.sort();
    EXPECT_EQ(QDir(dir.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), expected);
    EXPECT_TRUE(QDir(root).isEmpty());
    EXPECT_EQ(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), cwdBefore);
}

// A rename cannot cross file systems, so with the working folder on another device the runner has
// to copy the picture to the target's side.
TEST(ExifToolTest, ReplacesAcrossFileSystems)
{
    loadProfiles();
    struct stat a, b;
    QTemporaryDir shm("/dev/shm/ombrix-test-XXXXXX");
    // Different device numbers prove that the two folders lie on separate file systems; otherwise
    // a plain rename would do and the test would show nothing.
    if (!shm.isValid() || stat("/dev/shm", &a) != 0 || stat(QFile::encodeName(QDir::tempPath()).constData(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    ScratchFolder dir;
    const QString saved = tempDirectory;
    tempDirectory = shm.path();
    const QString target = dir.path("target.jpg");
    ASSERT_TRUE(writeBytes(target, "old picture"));
    // The replaced file keeps its permission bits.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    QByteArray written;
    {
        const ExifTool runner(target);
        ASSERT_TRUE(runner.tmpImageFile().startsWith(shm.path()));
        ASSERT_TRUE(writeQImage(grey(16, 16), runner.tmpImageFile(), "JPEG", 90));
        ASSERT_TRUE(runner.saveMetadata(IccProfile::sRGB().data, QByteArray(), true, true, false, true));
    }
    tempDirectory = saved;
    EXPECT_EQ(readTag(target, "Software"), QString("Ombrix Pro 2.7"));
    EXPECT_EQ(readIccBytes(target), IccProfile::sRGB().data);
    struct stat mode;
    ASSERT_EQ(stat(QFile::encodeName(target).constData(), &mode), 0);
    // The mask removes the file type and keeps the permission bits; 0600 is the owner's read and
    // write set above.
    EXPECT_EQ(mode.st_mode & 07777, mode_t(0600));
    // Only the target is left in its folder: the copy went through a file beside it.
    const QStringList left = QDir(dir.root()).entryList(QDir::Files | QDir::Hidden);
    // The filter reduces the expected list to "target.jpg" alone, so any leftover copy, hidden
    // ones included, fails the comparison.
    EXPECT_EQ(left, QStringList({ "prophoto.icc", "target.jpg" }).filter("target"));
    EXPECT_TRUE(QDir(shm.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
