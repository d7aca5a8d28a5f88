// Saving JPEG and TIFF files with profile and metadata, and keeping the old file on failure.
#include "ImagePixels.h"
#include "Imaging/support/StubExifTool.h"
#include "Imaging/support/TestFiles.h"
#include "common/LockedFolder.h"

#include "Imaging/ExifTool.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImageReader>
#include <QSize>

#include <csignal>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace TestSupport;

namespace {

// A non-null sRGB profile shows that an earlier test in the same process has already read the
// profiles, so the reading happens once per run however many tests call this. Tests call it before
// they save or compare, because they check files against the bytes of sRGB() and proPhoto().
void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

// Both slopes are gentle, so JPEG compression changes the samples little and a comparison with a
// small tolerance can pass. The sums must stay within a byte: at 40 x 30 the largest red is 40 + 3
// * 39 = 157 and the largest green 60 + 4 * 29 = 176.
std::shared_ptr<Image24> smooth24(int w, int h)
{
    auto image = std::make_shared<Image24>(w, h);
    fill<Px24>(*image, [](int x, int y) { return rgb<unsigned char>(40 + 3 * x, 60 + 4 * y, 120); });
    return image;
}

// The odd offsets and the hashed blue put detail in the low bytes, so a detour through 8 bits
// would show in an exact comparison. Red stays below 65536 up to a width of 44 (43 * 1500 + 7 =
// 64507) and green up to a height of 33; beyond that the casts wrap around.
std::shared_ptr<Image48> ramp48(int w, int h)
{
    auto image = std::make_shared<Image48>(w, h);
    fill<Px48>(*image, [](int x, int y) {
        return rgb<unsigned short>(uint16_t(x * 1500 + 7), uint16_t(y * 2000 + 3), uint16_t(hashXY(x, y)));
    });
    return image;
}

// Camera metadata of a JPEG that the real exiftool tagged, as the loader would keep it.
QByteArray cameraMetadata(const ScratchFolder& dir)
{
    const QString source = dir.path("camera.jpg");
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // QByteArray cannot do. A failure here is recorded and the caller goes on, so callers may
    // check the result for emptiness.
    EXPECT_TRUE(
        writeQImage(makeImage(16, 16, QImage::Format_RGB32, [](int, int, quint16 c[3]) { c[0] = c[1] = c[2] = 9000; }),
            source, "JPEG"));
    // The # after Orientation makes exiftool take 8 as the raw number and not as a description.
    // Orientation and GPS are set so that tests can see the first being replaced and the second
    // being kept or dropped.
    EXPECT_TRUE(tagWithExiftool(source,
        { "-Make=Ombrix Camera Works", "-Model=Bracket 3", "-ExposureTime=0.004", "-Orientation#=8",
            "-GPSLatitude=47.5", "-GPSLatitudeRef=N" }));
    return ExifTool(source).exifData();
}

TEST(ImageSaveTest, JpegCarriesProfileMetadataAndSoftware)
{
    loadProfiles();
    ScratchFolder dir;
    const QByteArray metadata = cameraMetadata(dir);
    ASSERT_FALSE(metadata.isEmpty());
    const std::shared_ptr<Image24> image = smooth24(40, 30);
    image->setExifData(metadata);
    const QString target = dir.path("out.jpg");
    // The error text is streamed into the assertion, so a failed save shows its reason in the test
    // log.
    ASSERT_TRUE(image->saveAsJpeg(target, 95, true, true, true, false)) << image->errorText.toStdString();
    EXPECT_TRUE(image->hasSaved());
    EXPECT_EQ(image->savedImageType(), SavedImageJpeg);
    EXPECT_EQ(image->fileName, target);
    EXPECT_EQ(image->jpegQuality, 95);

    // The picture was given no profile of its own, and the file must still carry sRGB, byte for
    // byte as the profile was read.
    EXPECT_EQ(readIccBytes(target), IccProfile::sRGB().fileData());
    EXPECT_EQ(readTag(target, "Make"), QString("Ombrix Camera Works"));
    EXPECT_EQ(readTag(target, "Model"), QString("Bracket 3"));
    EXPECT_EQ(readTag(target, "Software"), QString("Ombrix Pro 2.7"));
    // The camera metadata said 8. The saved pixels are already in their final position, so a
    // viewer that obeyed a copied 8 would turn the picture again.
    EXPECT_EQ(readTag(target, "Orientation"), QString("1"));
    EXPECT_EQ(readTag(target, "XResolution"), QString("300"));
    EXPECT_FALSE(readTag(target, "GPSLatitude").isNull());
    // readTag gives a null string for an absent tag. The panorama tag must not appear unless it
    // was asked for.
    EXPECT_TRUE(readTag(target, "ProjectionType").isNull());

    const QImage back(target);
    ASSERT_EQ(back.width(), 40);
    ASSERT_EQ(back.height(), 30);
    // JPEG is lossy, so each channel may differ by up to 8 of 255. Every third pixel in both
    // directions is enough to notice a shifted, turned or recoloured picture.
    for (int y = 0; y < 30; y += 3)
        for (int x = 0; x < 40; x += 3) {
            const QRgb q = back.pixel(x, y);
            const Px24 p = pixel(*image, x, y);
            EXPECT_NEAR(qRed(q), p.r, 8) << x << "," << y;
            EXPECT_NEAR(qGreen(q), p.g, 8) << x << "," << y;
            EXPECT_NEAR(qBlue(q), p.b, 8) << x << "," << y;
        }
    // Saving goes through a working folder, which must be gone once the save has ended.
    EXPECT_TRUE(dir.workFolders().isEmpty());
}

TEST(ImageSaveTest, SixteenBitTiffKeepsItsOwnProfileAndSamples)
{
    loadProfiles();
    ScratchFolder dir;
    const QByteArray metadata = cameraMetadata(dir);
    const std::shared_ptr<Image48> image = ramp48(33, 21);
    image->setIccProfile(IccProfile::proPhoto());
    image->setExifData(metadata);
    const QString target = dir.path("out.tif");
    // The switches after the path are, in order: 8 bits per sample, keep EXIF, keep GPS, convert
    // to sRGB, mark as panorama, and temporary save. With conversion off, the ProPhoto profile and
    // the samples must both come through unchanged.
    ASSERT_TRUE(image->saveAsTiff(target, false, true, true, false, false, false)) << image->errorText.toStdString();
    EXPECT_TRUE(image->depth16bit);
    EXPECT_EQ(image->savedImageType(), SavedImageTiff);

    EXPECT_EQ(readIccBytes(target), IccProfile::proPhoto().fileData());
    EXPECT_EQ(readTag(target, "BitsPerSample"), QString("16 16 16"));
    EXPECT_EQ(readTag(target, "Make"), QString("Ombrix Camera Works"));
    EXPECT_EQ(readTag(target, "Software"), QString("Ombrix Pro 2.7"));

    QImage back = QImageReader(target).read();
    ASSERT_EQ(back.width(), 33);
    // This format has a fixed layout of four 16-bit values per pixel, whatever format the reader
    // chose. Pixel x therefore starts at row[4 * x], and the fourth value is filler that is not
    // compared.
    back = back.convertToFormat(QImage::Format_RGBX64);
    for (int y = 0; y < 21; ++y) {
        const quint16* row = reinterpret_cast<const quint16*>(back.constScanLine(y));
        for (int x = 0; x < 33; ++x) {
            const Px48 p = pixel(*image, x, y);
            // The comparison is exact, since neither the 16-bit TIFF nor the unchanged profile
            // gives a reason for rounding. ASSERT stops at the first wrong sample and avoids
            // hundreds of messages.
            ASSERT_EQ(row[4 * x], p.r) << x << "," << y;
            ASSERT_EQ(row[4 * x + 1], p.g) << x << "," << y;
            ASSERT_EQ(row[4 * x + 2], p.b) << x << "," << y;
        }
    }
}

TEST(ImageSaveTest, ConversionToSrgbChangesPixelsAndProfile)
{
    loadProfiles();
    ScratchFolder dir;
    auto image = std::make_shared<Image48>(8, 8);
    fill<Px48>(*image, [](int, int) { return rgb<unsigned short>(50000, 8000, 8000); });
    image->setIccProfile(IccProfile::proPhoto());
    const QString target = dir.path("converted.tif");
    // The fourth switch is on here, unlike in the test that keeps ProPhoto. Both the profile and
    // the samples must change: a new profile on old samples would show wrong colours.
    ASSERT_TRUE(image->saveAsTiff(target, false, true, true, true, false, false));
    EXPECT_EQ(readIccBytes(target), IccProfile::sRGB().fileData());
    const QImage back = QImageReader(target).read().convertToFormat(QImage::Format_RGBX64);
    // All pixels are equal, so one in the middle will do. Index 4 * 4 + 1 = 17 is the green value
    // of pixel 4 in row 4, and it must have fallen from 8000 to below 7000.
    const quint16* row = reinterpret_cast<const quint16*>(back.constScanLine(4));
    // A saturated ProPhoto red lies outside sRGB: its green and blue drop.
    EXPECT_LT(row[4 * 4 + 1], 8000 - 1000);
}

TEST(ImageSaveTest, EightBitTiffGpsAndExifSwitches)
{
    loadProfiles();
    ScratchFolder dir;
    const QByteArray metadata = cameraMetadata(dir);
    const std::shared_ptr<Image24> image = smooth24(20, 10);
    image->setExifData(metadata);

    const QString noGps = dir.path("nogps.tif");
    ASSERT_TRUE(image->saveAsTiff(noGps, true, true, false, true, true, false));
    EXPECT_EQ(readTag(noGps, "BitsPerSample"), QString("8 8 8"));
    EXPECT_EQ(readTag(noGps, "Make"), QString("Ombrix Camera Works"));
    EXPECT_TRUE(readTag(noGps, "GPSLatitude").isNull());
    // Dropping GPS must remove the whole group, including its version tag, and not just the
    // coordinates.
    EXPECT_TRUE(readTag(noGps, "GPSVersionID").isNull());
    EXPECT_EQ(readTag(noGps, "ProjectionType"), QString("equirectangular"));

    const QString noExif = dir.path("noexif.jpg");
    ASSERT_TRUE(image->saveAsJpeg(noExif, 90, false, true, true, false));
    // The picture still holds the metadata, so the missing Make comes from the switch alone. The
    // program's own Software tag is written even without the camera's EXIF.
    EXPECT_TRUE(readTag(noExif, "Make").isNull());
    EXPECT_EQ(readTag(noExif, "Software"), QString("Ombrix Pro 2.7"));
}

// The type exiftool reports for a tag, e.g. "int32u"; empty when it is absent.
QString tagType(const QString& file, const QString& id)
{
    const QString out = QString::fromUtf8(runExiftool({ "-v3", QFileInfo(file).absoluteFilePath() }));
    const QString key = "- Tag " + id + " (";
    const int at = out.indexOf(key);
    if (at < 0)
        return QString();
    // For a line such as "- Tag 0xa002 (4 bytes, int32u[1])" the type lies between the comma with
    // its space and the bracket, which gives "int32u". If either mark is missing, the result is
    // empty, as for an absent tag.
    const int comma = out.indexOf(", ", at);
    const int bracket = out.indexOf('[', comma);
    return comma < 0 || bracket < 0 ? QString() : out.mid(comma + 2, bracket - comma - 2);
}

// A CR2 said 3504 x 2336 where the picture saved from it was 3522 x 2348; exiftool
// wrote the camera's numbers as SHORT, and libtiff ignores SHORT ones in a TIFF.
TEST(ImageSaveTest, PixelDimensionsAreThoseOfTheSavedPicture)
{
    loadProfiles();
    ScratchFolder dir;
    const QString source = dir.path("camera.jpg");
    ASSERT_TRUE(
        writeQImage(makeImage(16, 16, QImage::Format_RGB32, [](int, int, quint16 c[3]) { c[0] = c[1] = c[2] = 9000; }),
            source, "JPEG"));
    ASSERT_TRUE(
        tagWithExiftool(source, { "-Make=Ombrix Camera Works", "-ExifImageWidth=3504", "-ExifImageHeight=2336" }));
    // Makes sure that the wrong size really is in the source; otherwise the later checks could
    // pass without anything having been corrected.
    ASSERT_EQ(readTag(source, "ExifImageWidth"), QString("3504"));
    const QByteArray metadata = ExifTool(source).exifData();
    ASSERT_FALSE(metadata.isEmpty());

    struct Case {
        const char* name;
        bool jpeg, depth8bit;
    };
    const Case cases[] = { { "out.jpg", true, false }, { "out8.tif", false, true }, { "out16.tif", false, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // JPEG and 8-bit TIFF start from a 24-bit picture and 16-bit TIFF from a 48-bit one. For
        // JPEG the depth8bit field has no effect.
        const std::shared_ptr<Image> image
            = c.depth8bit || c.jpeg ? std::shared_ptr<Image>(smooth24(41, 27)) : std::shared_ptr<Image>(ramp48(41, 27));
        image->setExifData(metadata);
        const QString target = dir.path(c.name);
        ASSERT_TRUE(c.jpeg ? image->saveAsJpeg(target, 90, true, true, true, false)
                           : image->saveAsTiff(target, c.depth8bit, true, true, true, false, false))
            << image->errorText.toStdString();
        EXPECT_EQ(QImageReader(target).size(), QSize(41, 27));
        EXPECT_EQ(readTag(target, "Make"), QString("Ombrix Camera Works"));
        EXPECT_EQ(readTag(target, "ExifImageWidth"), QString("41"));
        EXPECT_EQ(readTag(target, "ExifImageHeight"), QString("27"));
        // 0xa002 and 0xa003 are the EXIF tags for the pixel width and height, and int32u is
        // exiftool's name for the LONG type. A right number stored as SHORT would still fail here.
        EXPECT_EQ(tagType(target, "0xa002"), QString("int32u"));
        EXPECT_EQ(tagType(target, "0xa003"), QString("int32u"));
        EXPECT_TRUE(dir.workFolders().isEmpty());
    }
}

// One way for exiftool to fail. The body is handed to StubExifTool, and the name becomes the end
// of the test's name, so it may hold only letters, digits and underscores.
struct FailureCase {
    const char* name;
    QString body;
};

class ImageSaveFailureTest : public ::testing::TestWithParam<FailureCase> {
protected:
    // The time limit is shared by the whole process. TearDown also runs after a failed ASSERT, so
    // later tests get the full limit back in either case.
    void TearDown() override { ExifTool::setTimeLimit(30000); }
};

TEST_P(ImageSaveFailureTest, OldFileStaysByteForByte)
{
    loadProfiles();
    ScratchFolder dir;
    const std::shared_ptr<Image24> image = smooth24(20, 10);
    const QString jpeg = dir.path("keep.jpg"), tiff = dir.path("keep.tif");
    ASSERT_TRUE(image->saveAsJpeg(jpeg, 90, true, true, true, false));
    ASSERT_TRUE(image->saveAsTiff(tiff, false, true, true, true, false, false));
    const QByteArray oldJpeg = fileBytes(jpeg), oldTiff = fileBytes(tiff);

    // This picture has another size than the stored ones, so even a partly successful save would
    // change the bytes compared at the end.
    const std::shared_ptr<Image24> other = smooth24(30, 30);
    // Only the stub runs under the short limit; the real program above had the full one.
    ExifTool::setTimeLimit(500);
    StubExifTool stub(GetParam().body);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(other->saveAsJpeg(jpeg, 90, true, true, true, false));
    EXPECT_EQ(other->errorText, QString("Error saving image."));
    // Cleared so that the next check proves that the TIFF save set the text itself and did not
    // inherit it from the JPEG save.
    other->errorText.clear();
    EXPECT_FALSE(other->saveAsTiff(tiff, false, true, true, true, false, false));
    EXPECT_EQ(other->errorText, QString("Error saving image."));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ExifTool: error saving metadata.\n"), std::string::npos);
    EXPECT_FALSE(other->hasSaved());
    EXPECT_EQ(fileBytes(jpeg), oldJpeg);
    EXPECT_EQ(fileBytes(tiff), oldTiff);
    EXPECT_TRUE(dir.workFolders().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Stubs, ImageSaveFailureTest,
    ::testing::Values(FailureCase { "exit1", StubExifTool::failing() },
        FailureCase { "crash", StubExifTool::crashing() }, FailureCase { "hang", StubExifTool::hanging() }),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(ImageSaveTest, UnwritableTemporaryKeepsTheTarget)
{
    loadProfiles();
    ScratchFolder dir;
    const std::shared_ptr<Image24> image = smooth24(20, 10);
    const QString target = dir.path("keep.jpg");
    ASSERT_TRUE(writeBytes(target, "old picture"));
    // The working folder cannot be made: a file is in the way.
    ASSERT_TRUE(writeBytes(dir.path("no"), "a file"));
    const QString saved = tempDirectory;
    // The path leads through a plain file, so making the folder fails with "Not a directory". The
    // global is put back right after the save, before the results are checked.
    tempDirectory = dir.path("no/such/folder");
    EXPECT_FALSE(image->saveAsJpeg(target, 90, true, true, true, false));
    tempDirectory = saved;
    EXPECT_EQ(image->errorText,
        QString("Error saving image.\n\nCannot make a working folder in %1: Not a directory.")
            .arg(dir.path("no/such/folder")));
    EXPECT_EQ(fileBytes(target), QByteArray("old picture"));
    // The file in the way must survive too; the save may not clear it to make room.
    EXPECT_TRUE(QFileInfo(dir.path("no")).isFile());

    // A target whose folder does not exist: nothing is written.
    EXPECT_FALSE(image->saveAsJpeg(dir.path("absent/out.jpg"), 90, true, true, true, false));
    EXPECT_EQ(
        image->errorText, QString("Error saving image.\n\nThe folder %1 does not exist.").arg(dir.path("absent")));
    EXPECT_TRUE(dir.workFolders().isEmpty());
}

struct SaveKind {
    const char* name;
    bool jpeg, depth8bit;
};
const SaveKind saveKinds[] = { { "jpeg", true, false }, { "tiff8", false, true }, { "tiff16", false, false } };

// Saves one picture in the given kind with the same switches each time, so tests that loop over
// saveKinds differ only in format and depth. Failure is reported through the result and the
// picture's errorText.
bool saveAs(Image& image, SaveKind const& kind, QString const& path)
{
    return kind.jpeg ? image.saveAsJpeg(path, 90, true, true, true, false)
                     : image.saveAsTiff(path, kind.depth8bit, true, true, true, false, false);
}

// The mask removes the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed stat gives mode_t(-1), which no masked mode can equal.
mode_t modeOf(QString const& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// A private picture stayed private only until it was saved over: the new file came with
// the working file's mode (readable by every user).
TEST(ImageSaveTest, ASavedOverFileKeepsItsPermissionsAndANewFileGetsTheUsualMode)
{
    loadProfiles();
    ScratchFolder dir;
    // The mask belongs to the process and varies between users. Fixing it at 022 makes the usual
    // mode of a new file 0666 without 022, which is 0644.
    const mode_t oldMask = ::umask(022);
    const std::shared_ptr<Image24> image = smooth24(20, 10);
    for (const SaveKind& kind : saveKinds) {
        SCOPED_TRACE(kind.name);
        const QString target = dir.path(QString(kind.name) + (kind.jpeg ? ".jpg" : ".tif"));
        // None of these modes is 0644, so a file that came out with the usual mode for new files
        // would be noticed.
        for (mode_t mode : { 0600, 0640, 0604 }) {
            SCOPED_TRACE(mode);
            ASSERT_TRUE(writeBytes(target, "old picture"));
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode), 0);
            ASSERT_TRUE(saveAs(*image, kind, target)) << image->errorText.toStdString();
            EXPECT_EQ(QImage(target).size(), QSize(20, 10));
            EXPECT_EQ(modeOf(target), mode);
        }
        // With the old file gone there are no permissions to take over, so the next save must give
        // the usual mode.
        ASSERT_TRUE(QFile::remove(target));
        ASSERT_TRUE(saveAs(*image, kind, target)) << image->errorText.toStdString();
        EXPECT_EQ(modeOf(target), mode_t(0644));
    }
    ::umask(oldMask);
    EXPECT_TRUE(dir.workFolders().isEmpty());
}

// A failed save used to say only "Error saving image."; it keeps that text first and adds
// the system's reason, and the old file stays as it was.
TEST(ImageSaveTest, AFailedSaveSaysWhy)
{
    loadProfiles();
    ScratchFolder dir;
    const std::shared_ptr<Image24> image = smooth24(20, 10);
    ASSERT_TRUE(QDir().mkpath(dir.path("locked")));
    const QString locked = dir.path("locked/keep.jpg");
    ASSERT_TRUE(writeBytes(locked, "old picture"));
    // The name has 304 characters with its ending, more than the 255 bytes that common file
    // systems allow.
    const QString tooLong = dir.path(QString(300, 'n') + ".jpg");

    for (const SaveKind& kind : saveKinds) {
        SCOPED_TRACE(kind.name);
        {
            // The braces end the lock before the later save to the same path, which must fail for
            // its own reason. If the lock reports no error number, there is no system text to
            // expect and the check is left out.
            LockedFolder lock(dir.path("locked"));
            if (lock.error() != 0) {
                EXPECT_FALSE(saveAs(*image, kind, locked));
                EXPECT_EQ(image->errorText, "Error saving image.\n\n" + qt_error_string(lock.error()) + ".");
                EXPECT_EQ(fileBytes(locked), QByteArray("old picture"));
            }
        }
        EXPECT_FALSE(saveAs(*image, kind, tooLong));
        // The text is compared whole without being cleared first, so each failed save must replace
        // the previous message and not add to it.
        EXPECT_EQ(image->errorText, QString("Error saving image.\n\nFile name too long."));

        // Writing the new picture fails (a full disk gives its own text the same way).
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with "File too large", which the save can report.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Only the soft limit is lowered, so the process can raise it again without special
        // rights. 100 bytes is too little for any of the three formats.
        small.rlim_cur = 100;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept until the limit and the handler are back, because the test
        // framework's own output to a file would fall under the limit as well.
        const bool ok = saveAs(*image, kind, locked);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(ok);
        EXPECT_EQ(image->errorText, QString("Error saving image.\n\nFile too large."));
        EXPECT_EQ(fileBytes(locked), QByteArray("old picture"));
    }
    EXPECT_TRUE(dir.workFolders().isEmpty());
    // Hidden entries are listed too, so a half-written file left beside the target would be found.
    EXPECT_EQ(QDir(dir.path("locked")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList("keep.jpg"));
}

// Saves before main sets tempDirectory work in the system's temporary folder; they
// used to fail with "Error saving image.".
TEST(ImageSaveTest, UnsetTempDirectorySavesThroughTheSystemTemporaryFolder)
{
    loadProfiles();
    ScratchFolder dir;
    ASSERT_TRUE(QDir().mkpath(dir.path("system")));
    UnsetTempDirectory unset(dir.path("system"));
    for (const char* name : { "out.jpg", "out.tif" }) {
        SCOPED_TRACE(name);
        const std::shared_ptr<Image24> image = smooth24(20, 10);
        const QString target = dir.path(name);
        const bool ok = QString(name).endsWith(".jpg")
            ? image->saveAsJpeg(target, 90, true, true, true, false)
            : image->saveAsTiff(target, true, true, true, true, false, false);
        ASSERT_TRUE(ok) << image->errorText.toStdString();
        EXPECT_EQ(QImage(target).size(), QSize(20, 10));
        EXPECT_FALSE(readIccBytes(target).isEmpty());
    }
    // The folder given to UnsetTempDirectory must be empty again after both saves.
    EXPECT_TRUE(QDir(dir.path("system")).isEmpty());
}

TEST(ImageSaveTest, SavedImageTypeAndSavingAgain)
{
    loadProfiles();
    ScratchFolder dir;
    const std::shared_ptr<Image24> image = smooth24(12, 12);
    EXPECT_EQ(image->savedImageType(), SavedImageNone);
    // Never saved: the parameters are missing, reported as a failure, not thrown.
    EXPECT_FALSE(image->save(false));
    EXPECT_EQ(image->errorText, QString("Parameters for saving not exist."));

    struct Case {
        const char* name;
        SavedImageType type;
    };
    // The type follows from the ending of the name: .jpg matches in either case, while .jpeg,
    // .tiff and .png count as no type.
    const Case cases[] = { { "a.jpg", SavedImageJpeg }, { "a.JPG", SavedImageJpeg }, { "a.tif", SavedImageTiff },
        { "a.obxx", SavedImageProject }, { "a.jpeg", SavedImageNone }, { "a.tiff", SavedImageNone },
        { "a.png", SavedImageNone } };
    // Setting the flag by hand lets the loop try names without writing files. It is cleared
    // afterwards so that the picture counts as unsaved again.
    image->saved = true;
    for (const Case& c : cases) {
        image->fileName = dir.path(c.name);
        EXPECT_EQ(image->savedImageType(), c.type) << c.name;
    }
    image->saved = false;

    for (const char* name : { "long.jpeg", "long.tiff" }) {
        SCOPED_TRACE(name);
        const std::shared_ptr<Image24> other = smooth24(12, 12);
        const bool jpeg = QString(name).endsWith("jpeg");
        ASSERT_TRUE(jpeg ? other->saveAsJpeg(dir.path(name), 80, true, true, true, false)
                         : other->saveAsTiff(dir.path(name), true, true, true, true, false, false));
        EXPECT_EQ(other->savedImageType(), SavedImageNone);
        // The first save works under any of these names, but saving again needs a type from the
        // ending and finds none. It must refuse and not guess.
        EXPECT_FALSE(other->save(false));
        EXPECT_EQ(other->errorText, QString("Parameters for saving not exist."));
    }

    const QString target = dir.path("again.jpg");
    ASSERT_TRUE(image->saveAsJpeg(target, 80, true, true, true, false));
    const QByteArray first = fileBytes(target);
    // Red at (5, 5) was 40 + 3 * 5 = 55 and is now 250. A value above 200 in the file therefore
    // proves that save() wrote the new pixels, using the remembered name and quality.
    fill<Px24>(*image, [](int, int) { return rgb<unsigned char>(250, 10, 10); });
    ASSERT_TRUE(image->save(false));
    EXPECT_EQ(image->jpegQuality, 80);
    EXPECT_NE(fileBytes(target), first);
    EXPECT_GT(qRed(QImage(target).pixel(5, 5)), 200);
}

TEST(ImageSaveTest, TemporaryTiffRestoresTheSettings)
{
    loadProfiles();
    ScratchFolder dir;
    const std::shared_ptr<Image24> image = smooth24(12, 12);
    ASSERT_TRUE(image->saveAsJpeg(dir.path("main.jpg"), 70, false, false, false, false));
    // The last switch marks a temporary save. The other settings are the opposite of those used
    // for the JPEG, so any that is not put back shows in the checks below.
    ASSERT_TRUE(image->saveAsTiff(dir.path("export.tif"), false, true, true, true, false, true));
    EXPECT_EQ(image->fileName, dir.path("main.jpg"));
    EXPECT_TRUE(image->hasSaved());
    EXPECT_FALSE(image->depth16bit);
    EXPECT_FALSE(image->storeExif);
    EXPECT_FALSE(image->storeGps);
    EXPECT_FALSE(image->convertToSrgb);
    EXPECT_EQ(image->jpegQuality, 70);
    // The export itself did use 16 bits; only the picture's remembered settings went back.
    EXPECT_EQ(readTag(dir.path("export.tif"), "BitsPerSample"), QString("16 16 16"));

    // A picture that was never saved must return to that state: no name, not marked as saved, and
    // the quality at 90.
    const std::shared_ptr<Image24> fresh = smooth24(12, 12);
    ASSERT_TRUE(fresh->saveAsTiff(dir.path("temp.tif"), true, true, true, true, false, true));
    EXPECT_FALSE(fresh->hasSaved());
    EXPECT_TRUE(fresh->fileName.isEmpty());
    EXPECT_EQ(fresh->jpegQuality, 90);
}

} // namespace
