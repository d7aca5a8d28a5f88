// A source picture opens with its own colour profile: read from the file itself where ExifTool
// skips the file or gives up, and dropped for sRGB, with a line in the log, only when it gives no
// usable colours. A monitor profile that gives none is not used either.
#include "Imaging/support/DeceivingFiles.h"
#include "Imaging/support/TestFiles.h"
#include "common/QtMessages.h"

#include "Imaging/ExifTool.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace TestSupport;

namespace {

constexpr qint64 MB = qint64(1) << 20;

void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

QByteArray saved(cmsHPROFILE h)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    QByteArray bytes(int(size), 0);
    cmsSaveProfileToMem(h, bytes.data(), &size);
    cmsCloseProfile(h);
    return bytes;
}

// An RGB profile of Adobe RGB's primaries made by Little CMS (not the built-in's bytes), with a
// copyright text of padding characters (a large profile for many), changed by alter before it is
// saved.
QByteArray adobeLikeProfile(int padding = 0, std::function<void(cmsHPROFILE)> const& alter = {})
{
    cmsCIExyY white = { 0.3127, 0.3290, 1.0 };
    cmsCIExyYTRIPLE primaries = { { 0.64, 0.33, 1.0 }, { 0.21, 0.71, 1.0 }, { 0.15, 0.06, 1.0 } };
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", "Test Adobe-like RGB");
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    if (padding > 0) {
        cmsMLU* text = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(text, "en", "US", QByteArray(padding, 'c').constData());
        cmsWriteTag(h, cmsSigCopyrightTag, text);
        cmsMLUfree(text);
    }
    if (alter)
        alter(h);
    return saved(h);
}

void writeColourants(cmsHPROFILE h, cmsCIEXYZ red, cmsCIEXYZ green, cmsCIEXYZ blue)
{
    cmsWriteTag(h, cmsSigRedColorantTag, &red);
    cmsWriteTag(h, cmsSigGreenColorantTag, &green);
    cmsWriteTag(h, cmsSigBlueColorantTag, &blue);
}

// Curves running from 1 down to 0: white comes out black.
void invertCurves(cmsHPROFILE h)
{
    const cmsUInt16Number down[2] = { 65535, 0 };
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, 2, down);
    cmsWriteTag(h, cmsSigRedTRCTag, curve);
    cmsWriteTag(h, cmsSigGreenTRCTag, curve);
    cmsWriteTag(h, cmsSigBlueTRCTag, curve);
    cmsFreeToneCurve(curve);
}

// A 16 x 16 grey PNG carrying profile (when not null) in its iCCP chunk, with text chunks of
// 15 bytes each before the profile and after the picture.
QByteArray pngWithProfile(QByteArray const& profile, int textBefore = 0, int textAfter = 0)
{
    QByteArray rows;
    for (int y = 0; y < 16; ++y)
        rows += QByteArray(1, '\0') + QByteArray(48, char(100));
    const QByteArray header = bigEndian32(16) + bigEndian32(16) + QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray text = pngChunk("tEXt", QByteArray("Comment\0abcdefg", 15));
    QByteArray file = QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header) + text.repeated(textBefore);
    if (!profile.isNull())
        file += pngChunk("iCCP", QByteArray("icc\0\0", 5) + qCompress(profile).mid(4));
    return file + pngChunk("IDAT", qCompress(rows).mid(4)) + text.repeated(textAfter) + pngChunk("IEND", QByteArray());
}

bool anyLine(QStringList const& lines, QStringList const& parts)
{
    return std::any_of(lines.begin(), lines.end(), [&parts](QString const& line) {
        return std::all_of(parts.begin(), parts.end(), [&line](QString const& part) { return line.contains(part); });
    });
}

// 400,000 tiny text chunks (11 MB): ExifTool ran into its limits in both its runs (37 s), and the
// picture opened with sRGB without a word. ExifTool is not started for it; the profile comes from
// the file, and the log says what was skipped.
TEST(SourceProfileTest, PngOfCountlessTextChunksOpensWithItsOwnProfile)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = dir.path("chunks.png");
    const QByteArray profile = adobeLikeProfile();
    const QByteArray file = pngWithProfile(profile, 200000, 200000);
    ASSERT_GT(file.size(), 10 * MB);
    ASSERT_TRUE(writeBytes(path, file));

    QtMessages log;
    ImageLoader loader(nullptr);
    ASSERT_TRUE(loader.load({ path }, IccProfile(), 1.0f)) << loader.errorText.toStdString();
    ASSERT_EQ(loader.images.size(), 1u);
    EXPECT_EQ(loader.images[0]->width(), 16);
    EXPECT_EQ(loader.iccProfile.data, profile);
    EXPECT_EQ(loader.iccProfile.name, "Test Adobe-like RGB");
    EXPECT_TRUE(loader.exifData.isEmpty());
    const QStringList lines = log.texts();
    EXPECT_TRUE(anyLine(lines, { path, "more than 4096 ancillary chunks", "metadata is skipped" }))
        << lines.join("\n").toStdString();
    EXPECT_TRUE(anyLine(lines, { path, "read from the file" })) << lines.join("\n").toStdString();
}

// Hundreds of text chunks are still metadata ExifTool reads.
TEST(SourceProfileTest, PngOfHundredsOfTextChunksIsGivenToExifTool)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = dir.path("text.png");
    ASSERT_TRUE(writeBytes(path, pngWithProfile(adobeLikeProfile(), 300, 300)));
    QtMessages log;
    ImageLoader loader(nullptr);
    ASSERT_TRUE(loader.load({ path }, IccProfile(), 1.0f)) << loader.errorText.toStdString();
    EXPECT_EQ(loader.iccProfile.name, "Test Adobe-like RGB");
    EXPECT_EQ(log.texts(), QStringList());
}

// ExifTool gives up (here: too little address space to start): the profile is read from the
// PNG's chunk, the JPEG's segments (two: the profile takes more than one) or the TIFF's tag.
TEST(SourceProfileTest, ProfileIsReadFromTheFileWhenExifToolGivesUp)
{
    loadProfiles();
    ScratchFolder dir;
    const QByteArray large = adobeLikeProfile(40000);
    ASSERT_GT(large.size(), 70000);
    ASSERT_TRUE(writeBytes(dir.path("large.icc"), large));
    const QImage picture
        = makeImage(16, 16, QImage::Format_RGB32, [](int, int, quint16 c[3]) { c[0] = c[1] = c[2] = 30000; });
    struct Case {
        const char* name;
        QByteArray profile;
    };
    const Case cases[] = { { "png", adobeLikeProfile() }, { "jpg", large }, { "tif", large } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(QString("picture.") + c.name);
        if (QByteArray(c.name) == "png") {
            ASSERT_TRUE(writeBytes(path, pngWithProfile(c.profile)));
        } else {
            ASSERT_TRUE(writeQImage(picture, path, QByteArray(c.name) == "jpg" ? "JPEG" : "TIFF"));
            ASSERT_TRUE(tagWithExiftool(path, { "-icc_profile<=" + dir.path("large.icc") }));
            ASSERT_EQ(readIccBytes(path), c.profile);
        }

        const ExifTool::Limits defaults = ExifTool::readLimits();
        ExifTool::setReadLimits({ 16 * MB, defaults.fileBytes });
        QtMessages log;
        ImageLoader loader(nullptr);
        const bool loaded = loader.load({ path }, IccProfile(), 1.0f);
        ExifTool::setReadLimits(defaults);
        ASSERT_TRUE(loaded) << loader.errorText.toStdString();
        EXPECT_EQ(loader.iccProfile.data, c.profile);
        EXPECT_TRUE(anyLine(log.texts(), { path, "read from the file" })) << log.texts().join("\n").toStdString();
    }
}

// JPEG profile segments that do not make a whole profile (one of two, or numbered against a count
// of none) are dropped with a word where ExifTool gives up.
TEST(SourceProfileTest, JpegProfilePiecesThatDoNotFitAreDropped)
{
    loadProfiles();
    ScratchFolder dir;
    const QByteArray profile = adobeLikeProfile();
    const QByteArray jpeg = qtEncoded(16, 16, "JPEG");
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
    const auto segment = [](int number, int count, QByteArray const& data) {
        const QByteArray body = QByteArray("ICC_PROFILE\0", 12) + char(number) + char(count) + data;
        return QByteArray("\xFF\xE2", 2) + char((body.size() + 2) >> 8) + char((body.size() + 2) & 0xFF) + body;
    };
    struct Case {
        const char* name;
        QByteArray segments;
    };
    const Case cases[] = {
        { "one of two", segment(1, 2, profile.left(profile.size() / 2)) },
        { "count of none", segment(1, 0, profile) },
        { "twice the first", segment(1, 2, profile.left(100)) + segment(1, 2, profile.mid(100)) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(QString(c.name).replace(' ', '-') + ".jpg");
        ASSERT_TRUE(writeBytes(path, jpeg.left(2) + c.segments + jpeg.mid(2)));
        const ExifTool::Limits defaults = ExifTool::readLimits();
        ExifTool::setReadLimits({ 16 * MB, defaults.fileBytes });
        QtMessages log;
        ImageLoader loader(nullptr);
        const bool loaded = loader.load({ path }, IccProfile(), 1.0f);
        ExifTool::setReadLimits(defaults);
        ASSERT_TRUE(loaded) << loader.errorText.toStdString();
        EXPECT_EQ(loader.iccProfile.data, IccProfile::sRGB().data);
        EXPECT_TRUE(anyLine(log.texts(), { path, "dropped: its pieces do not fit together" }))
            << log.texts().join("\n").toStdString();
    }
}

// A profile the file carries but that gives no colours is dropped for sRGB, with the reason in
// the log; as a monitor profile it is not used (the picture is shown as on an sRGB monitor).
TEST(SourceProfileTest, ProfilesGivingNoColoursAreDroppedWithAWord)
{
    loadProfiles();
    ScratchFolder dir;
    const cmsCIEXYZ zero = { 0, 0, 0 };
    const cmsCIEXYZ red = { 0.6097, 0.3111, 0.0195 };
    const cmsCIEXYZ blue = { 0.1492, 0.0632, 0.7446 };
    struct Case {
        const char* name;
        QByteArray profile;
        const char* reason; // null: the profile is kept
    };
    const Case cases[] = {
        { "sound", adobeLikeProfile(), nullptr },
        { "zero matrix", adobeLikeProfile(0, [&](cmsHPROFILE h) { writeColourants(h, zero, zero, zero); }),
            "it maps white to black" },
        { "white to black", adobeLikeProfile(0, invertCurves), "it maps white to black" },
        { "red as green", adobeLikeProfile(0, [&](cmsHPROFILE h) { writeColourants(h, red, red, blue); }),
            "it cannot be inverted" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(QString(c.name).replace(' ', '-') + ".png");
        ASSERT_TRUE(writeBytes(path, pngWithProfile(c.profile)));
        {
            QtMessages log;
            ImageLoader loader(nullptr);
            ASSERT_TRUE(loader.load({ path }, IccProfile(), 1.0f)) << loader.errorText.toStdString();
            EXPECT_EQ(loader.iccProfile.data, c.reason ? IccProfile::sRGB().data : c.profile);
            if (c.reason)
                EXPECT_TRUE(anyLine(log.texts(), { path, "dropped", c.reason, "sRGB" }))
                    << log.texts().join("\n").toStdString();
            else
                EXPECT_EQ(log.texts(), QStringList());
        }

        // The same profile for the monitor: an sRGB picture's red stays as it is unless the
        // profile is sound (Adobe RGB holds it with less red).
        QtMessages monitorLog;
        setMonitorProfile(IccProfile::fromMem(c.profile, QString()));
        setIccImageTransform(IccProfile::sRGB());
        ASSERT_TRUE(bool(iccImageConverter()));
        unsigned short shown[3] = { 65535, 0, 0 };
        iccImageConverter()(shown, 1);
        if (c.reason) {
            EXPECT_GT(shown[0], 65000);
            EXPECT_LT(shown[1], 500);
            EXPECT_TRUE(anyLine(monitorLog.texts(), { "monitor profile", "not used", c.reason, "sRGB" }))
                << monitorLog.texts().join("\n").toStdString();
        } else {
            EXPECT_LT(shown[0], 60000);
            EXPECT_EQ(monitorLog.texts(), QStringList());
        }
        setMonitorProfile(IccProfile::sRGB());
    }
}

} // namespace
