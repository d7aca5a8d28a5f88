// TIFF files whose tags claim far more than the file holds: thousands of tags pointing at one
// block, one tag of gigabytes, chains and sub-directories repeating them. libtiff copies every
// tag of a directory it reads, and several readers read the first one: such a file of a few
// hundred kilobytes took gigabytes and minutes. They are refused before any library opens
// them; TIFFs with large metadata, profiles and sub-directories, as cameras, scanners and
// Photoshop write them, still open.
#include "ImagePixels.h"
#include "Imaging/support/AllocationWatch.h"
#include "Imaging/support/FileBytes.h"
#include "Imaging/support/MachineMemory.h"
#include "Imaging/support/TestFiles.h"
#include "Imaging/support/TiffLayout.h"

#include "Imaging/EmbeddedIccProfile.h"
#include "Imaging/EmbeddedMetadataCheck.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"
#include "Imaging/SeriesMemory.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

using namespace TestSupport;

namespace {

constexpr quint64 kStripAt = 0x100; // the 8 x 8 picture's one strip
constexpr quint64 kFirstAt = 0x400; // the first directory
constexpr quint64 kBlockAt = 0x20000; // a value block, after directories of 4096 entries
constexpr quint64 kBlockBytes = 256 * 1024;
constexpr quint16 kPrivateTag = 60000; // tags no reader knows

struct Form {
    bool bigEndian;
    bool bigTiff;
};

// The tags of an 8 x 8 RGB picture in one uncompressed strip, with extra, sorted by tag.
std::vector<TiffEntry> pictureTags(std::vector<TiffEntry> extra = {})
{
    std::vector<TiffEntry> tags = {
        tiffValue(256, tiffTypeLong, 8),
        tiffValue(257, tiffTypeLong, 8),
        tiffValue(258, tiffTypeShort, 8),
        tiffValue(259, tiffTypeShort, 1),
        tiffValue(262, tiffTypeShort, 2),
        tiffValue(273, tiffTypeLong, kStripAt),
        tiffValue(277, tiffTypeShort, 3),
        tiffValue(278, tiffTypeLong, 8),
        tiffValue(279, tiffTypeLong, 192),
        tiffValue(284, tiffTypeShort, 1),
    };
    tags.insert(tags.end(), extra.begin(), extra.end());
    std::stable_sort(tags.begin(), tags.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    return tags;
}

QByteArray strip()
{
    QByteArray pixels;
    for (int i = 0; i < 64; ++i)
        pixels += QByteArray("\xC8\x64\x32", 3); // 200, 100, 50
    return pixels;
}

// A layout holding the picture's strip, its first directory at kFirstAt.
TiffLayout pictureLayout(Form form)
{
    TiffLayout t(form.bigEndian, form.bigTiff);
    t.setFirst(kFirstAt);
    t.put(kStripAt, strip());
    return t;
}

// count private tags of kBlockBytes each, all pointing at the one block at kBlockAt.
std::vector<TiffEntry> sharingTags(int count)
{
    std::vector<TiffEntry> tags;
    for (int i = 0; i < count; ++i)
        tags.push_back(tiffBlock(quint16(kPrivateTag + i), tiffTypeUndefined, kBlockBytes, kBlockAt));
    return tags;
}

QByteArray block(quint64 bytes, char fill)
{
    return QByteArray(int(bytes), fill);
}

// The first directory: the picture and count tags sharing one block of 256 KB.
QByteArray sharedBlock(Form form, int count)
{
    TiffLayout t = pictureLayout(form);
    t.directory(kFirstAt, pictureTags(sharingTags(count)));
    t.put(kBlockAt, block(kBlockBytes, 'x'));
    return t.bytes();
}

// The picture and one tag of count values of the type, far more than the file holds.
QByteArray hugeTag(Form form, quint16 type, quint64 count)
{
    TiffLayout t = pictureLayout(form);
    t.directory(kFirstAt, pictureTags({ tiffBlock(kPrivateTag, type, count, 0x1000) }));
    t.put(0x1000, block(0x4000, 'h'));
    return t.bytes();
}

// The picture, then a chain of directories of one tag each, all pointing at one block.
QByteArray chain(Form form, int directories)
{
    TiffLayout t = pictureLayout(form);
    const quint64 step = t.directoryBytes(1) + 2;
    const auto at = [step](int i) { return 0x2000 + quint64(i) * step; };
    t.directory(kFirstAt, pictureTags(), at(0));
    for (int i = 0; i < directories; ++i)
        t.directory(at(i), sharingTags(1), i + 1 < directories ? at(i + 1) : 0);
    t.put(std::max<quint64>(kBlockAt, at(directories) + 64), block(kBlockBytes, 'c'));
    return t.bytes();
}

// A chain of tiny directories of one inline tag each: only their number is wrong.
QByteArray longChain(Form form, int directories)
{
    TiffLayout t = pictureLayout(form);
    const quint64 step = t.directoryBytes(1);
    const auto at = [step](int i) { return 0x2000 + quint64(i) * step; };
    t.directory(kFirstAt, pictureTags(), at(0));
    for (int i = 0; i < directories; ++i)
        t.directory(at(i), { tiffValue(kPrivateTag, tiffTypeShort, 1) }, i + 1 < directories ? at(i + 1) : 0);
    return t.bytes();
}

// The picture and an EXIF directory of count tags sharing one block; with interop, the EXIF
// directory holds only a pointer to an interoperability directory that holds them.
QByteArray exifAbuse(Form form, int count, bool interop)
{
    TiffLayout t = pictureLayout(form);
    t.directory(kFirstAt, pictureTags({ tiffValue(34665, tiffTypeLong, 0x8000) }));
    if (interop) {
        t.directory(0x8000, { tiffValue(33434, tiffTypeLong, 1), tiffValue(40965, tiffTypeIfd, 0x9000) });
        t.directory(0x9000, sharingTags(count));
    } else {
        t.directory(0x8000, sharingTags(count));
    }
    t.put(kBlockAt, block(kBlockBytes, 'e'));
    return t.bytes();
}

// The picture with count sub-directories (tag 330), each of one tag pointing at one block.
QByteArray subDirectories(Form form, int count)
{
    TiffLayout t = pictureLayout(form);
    const quint64 step = t.directoryBytes(1) + 2;
    TiffEntry pointers { 330, tiffTypeLong, quint64(count), {}, 0x1000 };
    for (int i = 0; i < count; ++i) {
        pointers.values.push_back(0x4000 + quint64(i) * step);
        t.directory(0x4000 + quint64(i) * step, sharingTags(1));
    }
    t.directory(kFirstAt, pictureTags({ pointers }));
    t.put(kBlockAt, block(kBlockBytes, 's'));
    return t.bytes();
}

// A picture with one tag of the given bytes of its own, as Photoshop keeps its layers
// (ImageSourceData, 37724).
QByteArray largeOwnTag(Form form, quint64 bytes)
{
    TiffLayout t = pictureLayout(form);
    t.directory(kFirstAt, pictureTags({ tiffBlock(37724, tiffTypeUndefined, bytes, 0x1000) }));
    t.put(0x1000, block(bytes, 'p'));
    return t.bytes();
}

// Metadata as cameras and scanners write it, each block its own: description, make and
// model, resolutions sharing one rational, a 2 MB XMP packet, IPTC, Photoshop resources,
// a 1 MB colour profile, an EXIF directory with a 1 MB maker note and an interoperability
// directory, a GPS directory, a sub-directory with a preview, and a thumbnail directory
// chained to the first.
QByteArray cameraTiff(Form form)
{
    TiffLayout t = pictureLayout(form);
    quint64 next = 0x10000;
    const auto place = [&t, &next](quint64 bytes, char fill) {
        const quint64 at = next;
        t.put(at, block(bytes, fill));
        next += (bytes + 15) & ~quint64(15);
        return at;
    };
    const QByteArray description = "A bracketed exposure of a church interior";
    const quint64 descriptionAt = next;
    t.put(descriptionAt, description + '\0');
    next += 64;
    const quint64 resolutionAt = next;
    t.put(resolutionAt, t.number(300, 4) + t.number(1, 4));
    next += 16;
    const quint64 xmp = place(2 << 20, ' ');
    t.put(xmp, "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>");
    const quint64 iptc = place(64 * 1024, 'i');
    const quint64 photoshop = place(512 * 1024, 'r');
    const quint64 profile = place(1 << 20, 'c');
    const quint64 makerNote = place(1 << 20, 'm');
    const quint64 comment = place(64 * 1024, 'u');
    const quint64 gpsLatitude = place(24, '\x01');
    const quint64 thumbnail = place(8 * 1024, 't');
    const quint64 exifAt = 0x800, interopAt = 0xA00, gpsAt = 0xB00, previewAt = 0xC00, thumbAt = 0xE00;
    t.directory(kFirstAt,
        pictureTags({
            TiffEntry { 270, tiffTypeAscii, quint64(description.size() + 1), {}, descriptionAt },
            TiffEntry { 271, tiffTypeAscii, 4, { 'O', 'm', 'b', 0 }, 0 },
            TiffEntry { 282, tiffTypeRational, 1, {}, resolutionAt },
            TiffEntry { 283, tiffTypeRational, 1, {}, resolutionAt },
            tiffValue(296, tiffTypeShort, 2),
            tiffValue(330, tiffTypeLong, previewAt),
            tiffBlock(700, tiffTypeByte, 2 << 20, xmp),
            tiffBlock(33723, tiffTypeLong, 16 * 1024, iptc),
            tiffBlock(34377, tiffTypeByte, 512 * 1024, photoshop),
            tiffValue(34665, tiffTypeLong, exifAt),
            tiffBlock(34675, tiffTypeUndefined, 1 << 20, profile),
            tiffValue(34853, tiffTypeLong, gpsAt),
        }),
        thumbAt);
    t.directory(exifAt,
        {
            tiffValue(34855, tiffTypeShort, 200),
            tiffBlock(37500, tiffTypeUndefined, 1 << 20, makerNote),
            tiffBlock(37510, tiffTypeUndefined, 64 * 1024, comment),
            tiffValue(40965, tiffTypeLong, interopAt),
        });
    t.directory(interopAt, { TiffEntry { 1, tiffTypeAscii, 4, { 'R', '9', '8', 0 }, 0 } });
    t.directory(
        gpsAt, { TiffEntry { 0, tiffTypeByte, 4, { 2, 3, 0, 0 }, 0 }, tiffBlock(2, tiffTypeRational, 3, gpsLatitude) });
    t.put(0x300, strip());
    t.directory(previewAt,
        {
            tiffValue(254, tiffTypeLong, 1),
            tiffValue(256, tiffTypeLong, 8),
            tiffValue(257, tiffTypeLong, 8),
            tiffValue(258, tiffTypeShort, 8),
            tiffValue(259, tiffTypeShort, 1),
            tiffValue(262, tiffTypeShort, 2),
            tiffValue(273, tiffTypeLong, 0x300),
            tiffValue(277, tiffTypeShort, 3),
            tiffValue(279, tiffTypeLong, 192),
        });
    t.directory(thumbAt,
        { tiffValue(259, tiffTypeShort, 6), tiffValue(513, tiffTypeLong, thumbnail),
            tiffValue(514, tiffTypeLong, 8 * 1024) });
    return t.bytes();
}

// A picture whose chain, EXIF pointer and sub-directory all lead back to the first directory.
QByteArray loops(Form form)
{
    TiffLayout t = pictureLayout(form);
    t.directory(kFirstAt,
        pictureTags({ tiffValue(330, tiffTypeLong, kFirstAt), tiffValue(34665, tiffTypeLong, 0x1000) }), 0x800);
    t.directory(0x800, { tiffValue(kPrivateTag, tiffTypeShort, 1) }, kFirstAt);
    t.directory(0x1000, { tiffValue(40965, tiffTypeLong, kFirstAt) }, 0);
    return t.bytes();
}

// Pages of a document that all point at one 1 MB colour profile, as some writers share it.
QByteArray sharedProfile(Form form, int pages)
{
    TiffLayout t = pictureLayout(form);
    const quint64 step = t.directoryBytes(1) + 2;
    t.directory(kFirstAt, pictureTags({ tiffBlock(34675, tiffTypeUndefined, 1 << 20, 0x10000) }), 0x2000);
    for (int i = 0; i < pages; ++i)
        t.directory(0x2000 + quint64(i) * step, { tiffBlock(34675, tiffTypeUndefined, 1 << 20, 0x10000) },
            i + 1 < pages ? 0x2000 + quint64(i + 1) * step : 0);
    t.put(0x10000, block(1 << 20, 'c'));
    return t.bytes();
}

const Form kLittle { false, false };
const Form kBig { true, false };
const Form kBigTiffLittle { false, true };
const Form kBigTiffBig { true, true };

struct RefusedCase {
    const char* name;
    std::function<QByteArray()> file;
    const char* text; // the start of the refusal
    qint64 machine = 0; // the machine's memory when not the real one
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c)
{
    return os << c.name;
}

const char* const kClaims = "The tags of the TIFF file would take ";

class TiffRefusedTest : public ::testing::TestWithParam<RefusedCase> { };

// As on a 2 GB machine: before the refusal the first file took 2.7 GB and two minutes.
TEST_P(TiffRefusedTest, RefusedWithinSecondsAndLittleMemory)
{
    const RefusedCase& c = GetParam();
    ScratchFolder dir;
    const QString path = dir.path("attack.tif");
    ASSERT_TRUE(writeBytes(path, c.file()));
    MachineMemory machine(c.machine > 0 ? c.machine : qint64(2) << 30);
    AllocationWatch::reset();
    QElapsedTimer timer;
    timer.start();
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    EXPECT_LT(timer.elapsed(), 20000);
    if (AllocationWatch::available()) {
        EXPECT_LT(AllocationWatch::total(), size_t(64) << 20);
    }
    EXPECT_EQ(image->width(), 0);
    EXPECT_TRUE(image->errorText.startsWith(QString(c.text))) << image->errorText.toStdString();
    EXPECT_EQ(image->fileName, path);
}

INSTANTIATE_TEST_SUITE_P(Files, TiffRefusedTest,
    ::testing::Values(RefusedCase { "4000 tags share a block", [] { return sharedBlock(kLittle, 4000); }, kClaims },
        RefusedCase { "big-endian tags share a block", [] { return sharedBlock(kBig, 1000); }, kClaims },
        RefusedCase { "BigTIFF tags share a block", [] { return sharedBlock(kBigTiffLittle, 1000); }, kClaims },
        RefusedCase { "big-endian BigTIFF tags share a block", [] { return sharedBlock(kBigTiffBig, 1000); }, kClaims },
        RefusedCase { "one tag of 2 GB", [] { return hugeTag(kLittle, tiffTypeUndefined, 0x7FFFFFFF); }, kClaims },
        RefusedCase { "one tag of 32 GB", [] { return hugeTag(kBig, tiffTypeDouble, 0xFFFFFFFF); }, kClaims },
        RefusedCase {
            "one BigTIFF tag of 8 TB", [] { return hugeTag(kBigTiffBig, tiffTypeLong8, quint64(1) << 40); }, kClaims },
        RefusedCase { "a chain of 400 directories shares a block", [] { return chain(kLittle, 400); }, kClaims },
        RefusedCase { "a big-endian chain shares a block", [] { return chain(kBig, 400); }, kClaims },
        RefusedCase {
            "an EXIF directory of 200 tags shares a block", [] { return exifAbuse(kLittle, 200, false); }, kClaims },
        RefusedCase {
            "an interoperability directory shares a block", [] { return exifAbuse(kBig, 200, true); }, kClaims },
        RefusedCase { "200 sub-directories share a block", [] { return subDirectories(kLittle, 200); }, kClaims },
        RefusedCase { "a chain of 20000 directories", [] { return longChain(kLittle, 20000); },
            "The TIFF file holds more than 16384 directories." },
        RefusedCase { "a 40 MB tag on a machine of 96 MB", [] { return largeOwnTag(kLittle, 40 << 20); },
            "Out of memory.", qint64(96) << 20 }),
    [](const ::testing::TestParamInfo<RefusedCase>& info) {
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(uchar(ch)); }, '_');
        return name;
    });

struct OpenedCase {
    const char* name;
    std::function<QByteArray()> file;
};

std::ostream& operator<<(std::ostream& os, const OpenedCase& c)
{
    return os << c.name;
}

class TiffOpenedTest : public ::testing::TestWithParam<OpenedCase> { };

TEST_P(TiffOpenedTest, OpensWithItsPixels)
{
    ScratchFolder dir;
    const QString path = dir.path("photo.tif");
    ASSERT_TRUE(writeBytes(path, GetParam().file()));
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    ASSERT_EQ(image->width(), 8) << image->errorText.toStdString();
    ASSERT_EQ(image->height(), 8);
    const auto& picture = dynamic_cast<const Image24&>(*image);
    EXPECT_TRUE(samePixel(pixel(picture, 3, 5), rgb<unsigned char>(200, 100, 50)));
}

INSTANTIATE_TEST_SUITE_P(Files, TiffOpenedTest,
    ::testing::Values(OpenedCase { "camera little-endian", [] { return cameraTiff(kLittle); } },
        OpenedCase { "camera big-endian", [] { return cameraTiff(kBig); } },
        OpenedCase { "Photoshop layers of 40 MB", [] { return largeOwnTag(kLittle, 40 << 20); } },
        OpenedCase { "directories that loop", [] { return loops(kLittle); } },
        OpenedCase { "20 pages share a profile", [] { return sharedProfile(kBig, 20); } },
        OpenedCase { "a chain of 2000 directories", [] { return longChain(kLittle, 2000); } }),
    [](const ::testing::TestParamInfo<OpenedCase>& info) {
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(uchar(ch)); }, '_');
        return name;
    });

// The user's way: the file dropped on the window, alone or in a series, is refused by name
// before ExifTool or any reader opens it.
TEST(TiffDirectoryLoaderTest, SeriesRefusesTheFileByName)
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
    ScratchFolder dir;
    const QString attack = dir.path("many.tif");
    ASSERT_TRUE(writeBytes(attack, sharedBlock(kLittle, 1000)));
    const QString camera = dir.path("camera.tif");
    ASSERT_TRUE(writeBytes(camera, cameraTiff(kBig)));
    const QString expected
        = "Cannot open many.tif: The tags of the TIFF file would take 250.0 MB, but the file holds only 0.3 MB "
          "of their data.";
    MachineMemory machine(qint64(2) << 30);
    for (const QStringList& files : { QStringList { attack }, QStringList { camera, attack } }) {
        ImageLoader loader(nullptr);
        AllocationWatch::reset();
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(loader.load(files, IccProfile(), 1.0f));
        EXPECT_LT(timer.elapsed(), 20000);
        if (AllocationWatch::available()) {
            EXPECT_LT(AllocationWatch::total(), size_t(64) << 20);
        }
        EXPECT_TRUE(loader.images.empty());
        EXPECT_EQ(loader.errorText, expected);
    }
    ImageLoader loader(nullptr);
    ASSERT_TRUE(loader.load({ camera }, IccProfile(), 1.0f)) << loader.errorText.toStdString();
    ASSERT_EQ(loader.images.size(), 1u);
    EXPECT_EQ(loader.images.front()->width(), 8);
}

// The readers that open a TIFF outside the picture's reader refuse it as well.
TEST(TiffDirectoryLoaderTest, ProfileMetadataAndSizeReadersLeaveItAlone)
{
    ScratchFolder dir;
    const QString attack = dir.path("many.tif");
    ASSERT_TRUE(writeBytes(attack, sharedBlock(kBig, 1000)));
    AllocationWatch::reset();
    EXPECT_TRUE(EmbeddedIccProfile::read(attack).refusal.startsWith("its TIFF directory is not read: "));
    EXPECT_TRUE(EmbeddedMetadataCheck::refusal(attack).startsWith("its TIFF tags would take 250.0 MB"));
    EXPECT_FALSE(SeriesMemory::declared(attack, 1.0f).known());
    if (AllocationWatch::available()) {
        EXPECT_LT(AllocationWatch::total(), size_t(64) << 20);
    }
    const QString camera = dir.path("camera.tif");
    ASSERT_TRUE(writeBytes(camera, cameraTiff(kLittle)));
    EXPECT_TRUE(EmbeddedIccProfile::read(camera).refusal.isNull());
    EXPECT_EQ(EmbeddedIccProfile::read(camera).data.size(), 1 << 20);
    EXPECT_TRUE(EmbeddedMetadataCheck::fits(camera));
    EXPECT_TRUE(SeriesMemory::declared(camera, 1.0f).known());
}

} // namespace
