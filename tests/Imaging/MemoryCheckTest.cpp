// Pictures too large for the machine are refused with "Out of memory." from the size
// their file declares, before anything is allocated for them; a large panorama that
// fits still opens. The machine's memory is set by the tests, so that the cases do
// not depend on the machine that runs them.
#include "ImagePixels.h"
#include "Imaging/support/AllocationWatch.h"
#include "Imaging/support/DeceivingFiles.h"
#include "Imaging/support/DngWriter.h"
#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/MachineMemory.h"
#include "Imaging/support/RadianceWriter.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/MemoryCheck.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace TestSupport;

namespace {

constexpr qint64 MB = qint64(1) << 20;
constexpr qint64 GB = qint64(1) << 30;

using Machine = TestSupport::MachineMemory;

TEST(MemoryCheckTest, DecodingAndDocumentMustFit)
{
    const Machine machine(GB);
    struct Case {
        const char* name;
        double pixels, decodingBytes;
        bool fits;
    };
    const double document = MemoryCheck::documentBytesPerPixel;
    const Case cases[] = {
        { "nothing", 0.0, 0.0, true },
        { "small", 1e6, 12e6, true },
        { "document_alone_at_the_limit", double(GB) / document, 0.0, true },
        { "one_pixel_more", double(GB) / document + 1.0, 0.0, false },
        { "decoding_alone_too_much", 1.0, double(GB), false },
        { "both_at_the_limit", 1e6, double(GB) - 1e6 * document, true },
        { "both_one_byte_over", 1e6, double(GB) - 1e6 * document + 1.0, false },
        // 2^31 x 2^31 pixels, as a damaged header may declare: no overflow to a small number.
        { "far_beyond_int", std::ldexp(1.0, 62), std::ldexp(1.0, 62) * 12.0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoryCheck::fits(c.pixels, c.decodingBytes), c.fits);
    }
}

TEST(MemoryCheckTest, MachineMemoryIsThePhysicalMemoryUnlessSet)
{
    const qint64 physical = qint64(sysconf(_SC_PHYS_PAGES)) * qint64(sysconf(_SC_PAGESIZE));
    ASSERT_GT(physical, 0);
    EXPECT_EQ(MemoryCheck::machineMemory(), physical);
    {
        const Machine machine(3 * GB);
        EXPECT_EQ(MemoryCheck::machineMemory(), 3 * GB);
    }
    EXPECT_EQ(MemoryCheck::machineMemory(), physical);
}

// A 3000 x 1000 panorama in each format the readers take: smooth, so that it
// compresses, and the same in every reader.
constexpr int kWidth = 3000;
constexpr int kHeight = 1000;

double shade(int x, int y)
{
    return 0.2 + 0.6 * double(x) / kWidth * double(y + 200) / (kHeight + 200);
}

bool writeQt(const QString& path, const char* format, QImage::Format pixels)
{
    const QImage image = makeImage(kWidth, kHeight, pixels, [](int x, int y, quint16 rgb[3]) {
        for (int c = 0; c < 3; ++c)
            rgb[c] = quint16(65535.0 * shade(x, y) * (1.0 - 0.2 * c));
    });
    return writeQImage(image, path, format);
}

bool writePanoramaDng(const QString& path)
{
    DngSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.whiteLevel = 4095;
    spec.sample = [](int x, int y, int) { return uint16_t(4095.0 * shade(x, y)); };
    return writeDng(path, spec);
}

bool writePanoramaExr(const QString& path)
{
    ExrSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.half = true;
    spec.compression = Imf::ZIP_COMPRESSION;
    for (const char* name : { "B", "G", "R" }) {
        ExrChannel channel;
        channel.name = name;
        channel.values.reserve(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                channel.values.push_back(float(shade(x, y)));
        spec.channels.push_back(channel);
    }
    return writeExr(path, spec);
}

bool writePanoramaRadiance(const QString& path)
{
    QByteArray bytes = radianceHeader(kWidth, kHeight);
    std::vector<Rgbe> row(kWidth);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const float v = float(shade(x, y));
            row[size_t(x)] = toRgbe(v, v, v);
        }
        bytes += rleScanline(row);
    }
    return writeBytes(path, bytes);
}

struct Format {
    const char* name;
    const char* fileName;
    std::function<bool(const QString&)> write;
};

const std::vector<Format>& formats()
{
    static const std::vector<Format> table = {
        { "jpeg", "pano.jpg", [](const QString& p) { return writeQt(p, "jpeg", QImage::Format_RGB32); } },
        { "png_16_bit", "pano.png", [](const QString& p) { return writeQt(p, "png", QImage::Format_RGBA64); } },
        { "tiff", "pano.tif", [](const QString& p) { return writeQt(p, "tiff", QImage::Format_RGB32); } },
        { "dng", "pano.dng", writePanoramaDng },
        { "openexr", "pano.exr", writePanoramaExr },
        { "radiance", "pano.hdr", writePanoramaRadiance },
    };
    return table;
}

class PictureSizeTest : public ::testing::TestWithParam<Format> { };

// On a machine of 1 GB the panorama (3 megapixels) opens; on one of 64 MB, where its
// document alone (120 MB) cannot fit, it is refused before any buffer of its size
// exists. The readers used to decode it and leave the failure to the first
// allocation that could not be served.
TEST_P(PictureSizeTest, RefusedBeforeAllocationOnlyWhenItCannotFit)
{
    const Format& f = GetParam();
    ScratchFolder dir;
    const QString path = dir.path(f.fileName);
    ASSERT_TRUE(f.write(path));
    {
        const Machine machine(GB);
        const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
        EXPECT_EQ(image->width(), kWidth) << image->errorText.toStdString();
        EXPECT_EQ(image->height(), kHeight);
        EXPECT_TRUE(image->errorText.isEmpty());
    }
    {
        const Machine machine(64 * MB);
        AllocationWatch::reset();
        const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->height(), 0);
        EXPECT_EQ(image->errorText, QString("Out of memory."));
        // Nothing as large as one byte per pixel was asked for, but for the file's own bytes
        // (an uncompressed TIFF holds three a pixel), which are read whole before they are
        // judged and counted by the rule.
        if (AllocationWatch::available()) {
            const size_t fileBytes = size_t(QFileInfo(path).size());
            EXPECT_LT(AllocationWatch::largest(), std::max(size_t(kWidth) * kHeight, fileBytes + 64));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureSizeTest, ::testing::ValuesIn(formats()),
    [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

// A small JPEG whose frame header (SOF) declares width x height.
QByteArray jpegDeclaring(int width, int height, bool progressive)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(qRgb(90, 140, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    const char sof = progressive ? char(0xC2) : char(0xC0);
    const int at = bytes.indexOf(QByteArray("\xFF", 1) + sof);
    EXPECT_GT(at, 0);
    bytes[at + 5] = char(height >> 8);
    bytes[at + 6] = char(height & 0xFF);
    bytes[at + 7] = char(width >> 8);
    bytes[at + 8] = char(width & 0xFF);
    return bytes;
}

// Files of a few hundred bytes whose headers declare pictures no ordinary machine
// holds (libjpeg takes sides up to 65500). Qt's JPEG reader allocated 1.58 GB for the
// fuzzer's 924-byte file before it failed.
TEST(MemoryCheckTest, TinyFilesDeclaringHugePicturesAreRefusedUpFront)
{
    const Machine machine(16 * GB);
    struct Case {
        const char* name;
        const char* fileName;
        QByteArray bytes;
    };
    const Case cases[] = {
        { "jpeg_baseline", "a.jpg", jpegDeclaring(65000, 60000, false) },
        { "jpeg_progressive", "b.jpg", jpegDeclaring(65000, 60000, true) },
        { "jpeg_progressive_wide", "c.jpg", jpegDeclaring(65500, 6100, true) },
        // Qt's Netpbm reader answered no size for these, and the file was called unreadable.
        { "ppm_binary", "a.ppm", QByteArray("P6\n60000 60000\n255\n") + QByteArray(300, '\x40') },
        { "pgm_ascii_with_a_comment", "a.pgm", QByteArray("P2\n# big\n60000 60000\n255\n") + QByteArray(300, '7') },
        { "pbm_binary", "a.pbm", QByteArray("P4\n60000 60000\n") + QByteArray(300, '\x55') },
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 2048);
        const QString path = dir.path(c.fileName);
        ASSERT_TRUE(writeBytes(path, c.bytes));
        AllocationWatch::reset();
        const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, QString("Out of memory."));
        EXPECT_EQ(image->fileName, path);
        if (AllocationWatch::available()) {
            EXPECT_LT(AllocationWatch::largest(), size_t(64) * MB);
        }
    }
}

// A whole 24-bit bitmap of width x height stored top down (a negative height in its header).
QByteArray topDownBmp(int width, int height)
{
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    return bmpDeclaring(width, -height).left(54) + QByteArray(rowBytes * height, '\x60');
}

// Files whose decoder allocates a larger picture than Qt reports before decoding: the
// GIF's screen (Qt reports its first picture), the PNG inside an icon (Qt reports the
// directory's 256 x 256), the rows of a top-down bitmap (Qt reports a
// negative height, which skipped the check). Each opened, or was decoded at its full
// size, on a machine where it cannot fit.
TEST(MemoryCheckTest, TheSizeTheDecoderAllocatesIsChecked)
{
    const Machine machine(48 * MB);
    struct Case {
        const char* name;
        const char* fileName;
        QByteArray bytes;
    };
    const Case cases[] = {
        { "gif_screen_beyond_its_picture", "a.gif", gifScreen(4000, 4000) },
        { "png_in_an_icon", "a.ico", icoHolding(pngDeclaring(60000, 60000)) },
        { "bitmap_top_down", "a.bmp", topDownBmp(1000, 1000) },
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(c.fileName);
        ASSERT_TRUE(writeBytes(path, c.bytes));
        AllocationWatch::reset();
        const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, QString("Out of memory."));
        EXPECT_EQ(image->fileName, path);
        if (AllocationWatch::available()) {
            EXPECT_LT(AllocationWatch::largest(), size_t(8) * MB);
        }
    }
}

// A DWAB file of 20 rows: the library sets up its buffers for the whole chunk of 256 rows, 13
// times the picture's (the fuzzer's 1.4 KB file of 196617 x 20 pixels asked for 604 MB). It
// opened on a machine that holds the picture but not those buffers; a ZIP file of 16-row chunks
// still opens there.
TEST(MemoryCheckTest, AnExrShorterThanItsChunkCountsTheWholeChunk)
{
    const Machine machine(24 * MB);
    struct Case {
        const char* name;
        Imf::Compression compression;
        bool opens;
    };
    const Case cases[] = {
        { "dwab_chunk_of_256_rows", Imf::DWAB_COMPRESSION, false },
        { "zip_chunk_of_16_rows", Imf::ZIP_COMPRESSION, true },
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExrSpec spec;
        spec.width = 4096;
        spec.height = 20;
        spec.compression = c.compression;
        spec.channels = abgrChannels(spec.width, spec.height, [](int x, int, int) { return float(x % 7) / 7.0f; });
        const QString path = dir.path(QString("%1.exr").arg(c.name));
        ASSERT_TRUE(writeExr(path, spec));
        const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
        if (c.opens) {
            EXPECT_EQ(image->width(), spec.width) << image->errorText.toStdString();
        } else {
            EXPECT_EQ(image->width(), 0);
            EXPECT_EQ(image->errorText, QString("Out of memory."));
        }
    }
}

// An icon whose directory entry lies past the file's end, followed by a PNG: the fuzzer's
// 43-byte file made Qt's reader allocate the entry's declared 1.35 GB and read the PNG
// that follows the directory.
TEST(MemoryCheckTest, IconEntryPastTheFilesEndIsRefusedBeforeItsLengthIsAllocated)
{
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(qRgb(90, 120, 150));
    QByteArray png;
    QBuffer pngBuffer(&png);
    ASSERT_TRUE(pngBuffer.open(QIODevice::WriteOnly) && picture.save(&pngBuffer, "PNG"));
    const QByteArray entry = QByteArray("\x00\x60\x00\x00", 4) + littleEndian16(1) + littleEndian16(22)
        + littleEndian32(0x50890000u) + littleEndian32(0x0d474e4eu);
    ScratchFolder dir;
    const QString path = dir.path("a.ico");
    ASSERT_TRUE(writeBytes(path, littleEndian16(0) + littleEndian16(1) + littleEndian16(1) + entry + png));
    AllocationWatch::reset();
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->errorText, QString("Unable to read image data"));
    if (AllocationWatch::available()) {
        EXPECT_LT(AllocationWatch::largest(), size_t(8) * MB);
    }
}

// A picture one pixel high (or wide) is stored in whole 32 x 32 tiles, 32 times its
// pixel count, as its image and its document: the fuzzer's 2 KB OpenEXR file of
// 2,555,914 x 1 pixels passed the rule on a 512 MB machine and allocated 981 MB.
TEST(MemoryCheckTest, ThinPicturesCountTheirWholeTiles)
{
    constexpr int kLong = 1000000; // the widest PNG libpng takes
    struct Case {
        const char* name;
        const char* fileName;
        std::function<bool(const QString&)> write;
    };
    const Case cases[] = {
        { "openexr_one_row", "thin.exr",
            [](const QString& p) {
                ExrSpec spec;
                spec.width = kLong;
                spec.height = 1;
                spec.half = true;
                spec.compression = Imf::ZIP_COMPRESSION;
                spec.channels = abgrChannels(kLong, 1, [](int, int, int) { return 0.5f; });
                return writeExr(p, spec);
            } },
        { "radiance_one_column", "thin.hdr",
            [](const QString& p) {
                return writeBytes(p,
                    radianceHeader(1, kLong)
                        + plainScanline(std::vector<Rgbe>(size_t(kLong), toRgbe(0.5f, 0.5f, 0.5f))));
            } },
        { "png_one_row", "thin.png",
            [](const QString& p) {
                QImage image(kLong, 1, QImage::Format_RGB32);
                image.fill(qRgb(120, 120, 120));
                return writeQImage(image, p, "png");
            } },
    };
    ScratchFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(c.fileName);
        ASSERT_TRUE(c.write(path));
        const Machine machine(256 * MB);
        // Its pixels alone (a million, 40 MB as a document) would fit.
        ASSERT_TRUE(MemoryCheck::fits(double(kLong), double(kLong) * 24.0));
        AllocationWatch::reset();
        const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, QString("Out of memory."));
        if (AllocationWatch::available()) {
            EXPECT_LT(AllocationWatch::largest(), size_t(64) * MB);
        }
    }
}

} // namespace
