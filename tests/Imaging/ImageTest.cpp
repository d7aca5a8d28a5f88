// The abstract image: file kinds by suffix, defaults, profile and tinted icons.
#include "ImagePixels.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

namespace {

// Tests can run alone or in any order, so a test that compares profiles calls this first. The null
// check on sRGB keeps a second call from reading the system profiles again.
void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

TEST(ImageKindTest, SuffixPredicates)
{
    // The flags are filled by position, so a column added or moved here must be added or moved in
    // every row below.
    struct Case {
        const char* path;
        bool raw, exr, hdr, jpeg, tiff, png, obx, image;
    };
    // The rows fix three rules: case is ignored, the last suffix decides ("x.tar.exr" is exr,
    // "a.nef.txt" is nothing), and a bare "nef" without a dot has no suffix. An exr file counts as
    // hdr too, but a.HDR is not exr.
    const Case cases[] = {
        { "PHOTO.NEF", true, false, false, false, false, false, false, true },
        { "photo.Nef", true, false, false, false, false, false, false, true },
        { "/a/b/photo.nef", true, false, false, false, false, false, false, true },
        { "IMG_1.CR2", true, false, false, false, false, false, false, true },
        { "x.tar.exr", false, true, true, false, false, false, false, true },
        { "a.exr", false, true, true, false, false, false, false, true },
        { "a.HDR", false, false, true, false, false, false, false, true },
        { "a.jpg", false, false, false, true, false, false, false, true },
        { "a.JPEG", false, false, false, true, false, false, false, true },
        { "a.jpe", false, false, false, true, false, false, false, true },
        { "a.jfif", false, false, false, true, false, false, false, true },
        { "a.tif", false, false, false, false, true, false, false, true },
        { "a.TIFF", false, false, false, false, true, false, false, true },
        { "a.png", false, false, false, false, false, true, false, true },
        { "a.obxx", false, false, false, false, false, false, true, true },
        { "a.bmp", false, false, false, false, false, false, false, false },
        { "a.obx", false, false, false, false, false, false, false, false },
        { "nef", false, false, false, false, false, false, false, false },
        { "a.nef.txt", false, false, false, false, false, false, false, false },
        { "", false, false, false, false, false, false, false, false },
    };
    // The path is streamed into each check, so a failure names its row; the loop goes on to the
    // remaining rows.
    for (const Case& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(Image::isRaw(path), c.raw) << c.path;
        EXPECT_EQ(Image::isExr(path), c.exr) << c.path;
        EXPECT_EQ(Image::isHdr(path), c.hdr) << c.path;
        EXPECT_EQ(Image::isJpeg(path), c.jpeg) << c.path;
        EXPECT_EQ(Image::isTiff(path), c.tiff) << c.path;
        EXPECT_EQ(Image::isPng(path), c.png) << c.path;
        EXPECT_EQ(Image::isObx(path), c.obx) << c.path;
        EXPECT_EQ(Image::isImage(path), c.image) << c.path;
    }
}

TEST(ImageKindTest, AllRawSuffixes)
{
    const char* suffixes[] = { "3fr", "arw", "cf2", "cr2", "cr3", "crw", "dng", "erf", "fff", "mef", "mos", "mrw",
        "nef", "nrw", "orf", "pef", "raf", "raw", "rw2", "sr2", "srw", "x3f" };
    for (const char* s : suffixes) {
        const QString lower = QStringLiteral("img.") + QString::fromLatin1(s);
        EXPECT_TRUE(Image::isRaw(lower)) << s;
        // The whole name is put in capitals, so "img.3fr" is tried as "IMG.3FR" as well.
        EXPECT_TRUE(Image::isRaw(lower.toUpper())) << s;
        EXPECT_TRUE(Image::isImage(lower)) << s;
        EXPECT_FALSE(Image::isHdr(lower)) << s;
    }
    // A near miss of cr2 and cr3: the suffix has to match in full, not by its first letters.
    EXPECT_FALSE(Image::isRaw(QStringLiteral("img.cr4")));
}

TEST(ImageKindTest, InstancePredicatesUseFileName)
{
    // One object is renamed again and again, so the answers must follow the current fileName; a
    // kind remembered from the .ARW name would fail at the .exr one.
    Image24 image(1, 1);
    image.fileName = QStringLiteral("/photos/DSC_0001.ARW");
    EXPECT_TRUE(image.isRaw());
    EXPECT_FALSE(image.isHdr());
    EXPECT_FALSE(image.isTiff());
    image.fileName = QStringLiteral("/photos/pano.exr");
    EXPECT_TRUE(image.isExr());
    EXPECT_TRUE(image.isHdr());
    EXPECT_FALSE(image.isRaw());
    image.fileName = QStringLiteral("out.tiff");
    EXPECT_TRUE(image.isTiff());
    image.fileName = QStringLiteral("work.obxx");
    EXPECT_TRUE(image.isObx());
}

TEST(ImageKindTest, FileExistsOnlyForFiles)
{
    // The folder and what is in it are deleted when dir goes out of scope, so the test leaves
    // nothing behind.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/a.jpg";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    EXPECT_TRUE(Image::fileExists(file));
    EXPECT_FALSE(Image::fileExists(dir.path()));
    EXPECT_FALSE(Image::fileExists(dir.path() + "/missing.jpg"));
    // A folder with an image suffix: the name alone must not make it pass as a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.tif"));
    EXPECT_FALSE(Image::fileExists(dir.path() + "/folder.tif"));
}

TEST(ImageTest, DefaultFields)
{
    loadProfiles();
    // Without this stop, a machine with no sRGB profile could compare one empty profile with
    // another below and pass for nothing.
    ASSERT_FALSE(IccProfile::sRGB().isNull());
    Image24 image(2, 2);
    EXPECT_EQ(image.average, 0.0f);
    EXPECT_FALSE(image.histogramData.valid);
    EXPECT_TRUE(image.fileName.isEmpty());
    EXPECT_TRUE(image.projectFileName.isEmpty());
    EXPECT_FALSE(image.saved);
    EXPECT_FALSE(image.hasSaved());
    EXPECT_FALSE(image.projectSaved);
    EXPECT_FALSE(image.projectHasSaved());
    EXPECT_TRUE(image.errorText.isEmpty());
    EXPECT_EQ(image.iccProfile.data, IccProfile::sRGB().data);
    EXPECT_EQ(image.iccProfile.name, IccProfile::sRGB().name);
    EXPECT_EQ(image.iccProfile.rawId, RawIccSRGB);
    EXPECT_TRUE(image.exifData.isEmpty());
    EXPECT_EQ(image.jpegQuality, 90);
    EXPECT_FALSE(image.depth16bit);
    EXPECT_TRUE(image.storeExif);
    EXPECT_TRUE(image.storeGps);
    EXPECT_TRUE(image.convertToSrgb);
}

TEST(ImageTest, ProfileMetadataAndHistogramAccess)
{
    loadProfiles();
    Image48 image(3, 3);
    // The calls go through the abstract type and the results are read from the concrete object, so
    // both must share the same fields.
    Image& base = image;
    base.setIccProfile(IccProfile::adobeRGB());
    EXPECT_EQ(image.iccProfile.name, IccProfile::adobeRGB().name);
    EXPECT_EQ(image.iccProfile.path, IccProfile::adobeRGB().path);
    EXPECT_EQ(image.iccProfile.rawId, RawIccAdobeRGB);
    EXPECT_EQ(image.iccProfile.data, IccProfile::adobeRGB().data);
    // Shows that the profile really changed from the sRGB default; the checks above would also
    // hold if both profiles had the same data.
    EXPECT_NE(image.iccProfile.data, IccProfile::sRGB().data);

    // The length is given because the text holds zero bytes: 4 letters, 2 zeros and 3 letters make
    // 9. Without it the array would end at the first zero, with 4 bytes.
    image.setExifData(QByteArray("Exif\0\0abc", 9));
    EXPECT_EQ(image.exifData.size(), 9);

    image.histogramData.rScale = 0.25f;
    // Comparing addresses proves that histogram() hands out the field itself and not a copy.
    EXPECT_EQ(&base.histogram(), &image.histogramData);
    EXPECT_EQ(base.histogram().rScale, 0.25f);
}

// A 6 x 4 icon: the left half opaque white, the right half transparent.
QString writeIcon(const QTemporaryDir& dir)
{
    // The format has an alpha channel, and PNG keeps it without loss, so the edge between x = 2
    // and x = 3 stays sharp in the file.
    QImage icon(6, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            icon.setPixel(x, y, x < 3 ? 0xFFFFFFFFu : 0x00000000u);
    const QString path = dir.path() + "/icon.png";
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_TRUE(icon.save(path));
    return path;
}

// Converting first gives plain, not premultiplied, ARGB whatever format the pixmap uses on this
// platform.
int alphaAt(const QPixmap& pixmap, int x, int y)
{
    return qAlpha(pixmap.toImage().convertToFormat(QImage::Format_ARGB32).pixel(x, y));
}

// Pixmaps need a living QGuiApplication, so the test program must create one before these tests
// run.
TEST(ImageIconTest, PixmapKeepsShapeAndTakesColour)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = writeIcon(dir);
    const QPixmap p = Image::pixmap(path, 255, QColor(10, 200, 30));
    ASSERT_EQ(p.size(), QSize(6, 4));
    const QImage img = p.toImage().convertToFormat(QImage::Format_ARGB32);
    // The points lie on both sides of the edge: x = 0 and 2 are the ends of the opaque half, 3 and
    // 5 those of the transparent one. Where alpha is 0 the colour is not compared, as it cannot be
    // seen and may be lost.
    EXPECT_EQ(img.pixel(0, 0), qRgba(10, 200, 30, 255));
    EXPECT_EQ(img.pixel(2, 3), qRgba(10, 200, 30, 255));
    EXPECT_EQ(qAlpha(img.pixel(3, 0)), 0);
    EXPECT_EQ(qAlpha(img.pixel(5, 3)), 0);

    // Opacity 128 turns the icon's alpha 255 into 128 and leaves 0 at 0. Colour is left out here,
    // since premultiplied storage may round it at partial alpha.
    const QPixmap half = Image::pixmap(path, 128, QColor(10, 200, 30));
    EXPECT_EQ(alphaAt(half, 1, 1), 128);
    EXPECT_EQ(alphaAt(half, 4, 1), 0);
}

TEST(ImageIconTest, IconModesAndStates)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = writeIcon(dir);
    // The size of the icon file, so that nothing is scaled and the pixel positions match those
    // written.
    const QSize size(6, 4);
    // The three numbers are the alphas for normal, active and disabled, in that order, as the
    // checks below show.
    const QIcon icon = Image::icon(path, QColor(255, 0, 0), 100, 255, 50);
    EXPECT_EQ(alphaAt(icon.pixmap(size, QIcon::Normal, QIcon::Off), 0, 0), 100);
    EXPECT_EQ(alphaAt(icon.pixmap(size, QIcon::Active, QIcon::Off), 0, 0), 255);
    EXPECT_EQ(alphaAt(icon.pixmap(size, QIcon::Active, QIcon::On), 0, 0), 255);
    // Normal and on takes its alpha from the active value, not from the normal 100: nine tenths of
    // 255 is 229.5, cut to 229.
    EXPECT_EQ(alphaAt(icon.pixmap(size, QIcon::Normal, QIcon::On), 0, 0), 229);
    EXPECT_EQ(alphaAt(icon.pixmap(size, QIcon::Disabled, QIcon::Off), 0, 0), 50);
    EXPECT_EQ(alphaAt(icon.pixmap(size, QIcon::Disabled, QIcon::On), 0, 0), 50);
    EXPECT_EQ(alphaAt(icon.pixmap(size, QIcon::Normal, QIcon::On), 4, 0), 0);

    // Only the active alpha differs from the icon above. Nine tenths of 5 is 4.5, and the expected
    // 4 shows again that the fraction is dropped and not rounded up.
    const QIcon faint = Image::icon(path, QColor(255, 0, 0), 100, 5, 50);
    EXPECT_EQ(alphaAt(faint.pixmap(size, QIcon::Normal, QIcon::On), 0, 0), 4);
}

} // namespace
