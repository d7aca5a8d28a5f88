// TIFF files whose directory is whole but whose strips hold too little: libtiff decodes a
// JPEG strip that ends early into a whole picture and only warns. The reader refuses them,
// and the compressions it cannot check, and opens what photographers save.
#include "Imaging/support/JpegFiles.h"
#include "Imaging/support/TestFiles.h"
#include "Imaging/support/TiffFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

using namespace TestSupport;

namespace {

constexpr int kWidth = 400, kHeight = 300;

const QImage& photo()
{
    static const QImage picture = detailedPicture(kWidth, kHeight);
    return picture;
}

QByteArray halfOf(const QByteArray& bytes)
{
    return bytes.left(bytes.size() / 2);
}

// The picture in strips of rowsPerStrip rows, each coded by code; short: strip 1 holds
// the coding of half its rows.
TiffSpec stripped(quint16 compression, int rowsPerStrip, const std::function<QByteArray(const QByteArray&)>& code,
    bool short_ = false)
{
    TiffSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.rowsPerStrip = rowsPerStrip;
    spec.compression = compression;
    for (int y = 0; y < kHeight; y += rowsPerStrip) {
        const QByteArray samples = rgbSamples(photo(), y, std::min(rowsPerStrip, kHeight - y));
        spec.strips.push_back(code(short_ && y == rowsPerStrip ? halfOf(samples) : samples));
    }
    return spec;
}

// JPEG strips as libtiff writes them: YCbCr, each strip a JPEG of its rows.
TiffSpec jpegStripped(int rowsPerStrip)
{
    TiffSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.rowsPerStrip = rowsPerStrip;
    spec.compression = tiffJpeg;
    spec.photometric = 6;
    JpegCoding coding;
    coding.jfif = false;
    for (int y = 0; y < kHeight; y += rowsPerStrip)
        spec.strips.push_back(libjpegFile(photo().copy(0, y, kWidth, std::min(rowsPerStrip, kHeight - y)), coding));
    return spec;
}

// The same with the tables in the directory and the strips abbreviated.
TiffSpec jpegStrippedWithTables(int rowsPerStrip)
{
    TiffSpec spec = jpegStripped(rowsPerStrip);
    const QByteArray first = spec.strips[0];
    const int frame = jpegMarker(first, 0xC0);
    const int huffman = jpegMarker(first, 0xC4);
    const int scan = jpegMarker(first, 0xDA);
    // SOI, DQT ... up to the frame, then the Huffman tables up to the scan, then EOI.
    spec.jpegTables = first.left(frame) + first.mid(huffman, scan - huffman) + QByteArray("\xFF\xD9", 2);
    for (QByteArray& strip : spec.strips) {
        const int f = jpegMarker(strip, 0xC0), h = jpegMarker(strip, 0xC4), s = jpegMarker(strip, 0xDA);
        strip = QByteArray("\xFF\xD8", 2) + strip.mid(f, h - f) + strip.mid(s);
    }
    return spec;
}

// JPEG tiles of 128 x 128, those at the right and bottom edges padded with black.
TiffSpec jpegTiled()
{
    TiffSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.tileWidth = spec.tileHeight = 128;
    spec.compression = tiffJpeg;
    spec.photometric = 6;
    JpegCoding coding;
    coding.jfif = false;
    for (int y = 0; y < kHeight; y += 128)
        for (int x = 0; x < kWidth; x += 128)
            spec.strips.push_back(libjpegFile(photo().copy(x, y, 128, 128), coding));
    return spec;
}

TiffSpec withStrip(TiffSpec spec, int index, const std::function<QByteArray(const QByteArray&)>& change)
{
    spec.strips[index] = change(spec.strips[index]);
    return spec;
}

struct TiffCase {
    const char* name;
    std::function<QByteArray()> bytes;
    const char* refusal; // null: the file opens
};

void PrintTo(const TiffCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr const char* kUnreadable = "Unable to read image data";
constexpr const char* kUnsupported = "Unsupported image format";
constexpr const char* kOpens = nullptr;

const auto plain = [](const QByteArray& b) { return b; };

// Before the check, the JPEG strips cut in half opened grey below the cut and the other
// codings opened or failed as libtiff chose.
const TiffCase kCases[] = {
    { "jpeg_in_one_strip", [] { return tiffFile(jpegStripped(kHeight)); }, kOpens },
    { "jpeg_in_one_strip_cut_in_half", [] { return tiffFile(withStrip(jpegStripped(kHeight), 0, jpegCutInItsData)); },
        kUnreadable },
    { "jpeg_in_strips", [] { return tiffFile(jpegStripped(32)); }, kOpens },
    { "jpeg_in_strips_one_cut_in_half", [] { return tiffFile(withStrip(jpegStripped(32), 3, jpegCutInItsData)); },
        kUnreadable },
    { "jpeg_in_strips_with_tables", [] { return tiffFile(jpegStrippedWithTables(32)); }, kOpens },
    { "jpeg_in_strips_with_tables_one_cut_in_half",
        [] { return tiffFile(withStrip(jpegStrippedWithTables(32), 5, jpegCutInItsData)); }, kUnreadable },
    { "jpeg_in_tiles", [] { return tiffFile(jpegTiled()); }, kOpens },
    { "jpeg_in_tiles_one_cut_in_half", [] { return tiffFile(withStrip(jpegTiled(), 6, jpegCutInItsData)); },
        kUnreadable },
    { "jpeg_strip_of_a_smaller_frame",
        [] {
            return tiffFile(
                withStrip(jpegStripped(32), 2, [](const QByteArray& s) { return jpegFramed(s, kWidth, 8); }));
        },
        kUnreadable },
    { "uncompressed", [] { return tiffFile(stripped(tiffNone, 16, plain)); }, kOpens },
    { "uncompressed_short_strip", [] { return tiffFile(stripped(tiffNone, 16, plain, true)); }, kUnreadable },
    { "lzw", [] { return tiffFile(stripped(tiffLzw, 16, lzw)); }, kOpens },
    { "lzw_short_strip", [] { return tiffFile(stripped(tiffLzw, 16, lzw, true)); }, kUnreadable },
    { "deflate", [] { return tiffFile(stripped(tiffDeflate, 16, deflated)); }, kOpens },
    { "deflate_short_strip", [] { return tiffFile(stripped(tiffDeflate, 16, deflated, true)); }, kUnreadable },
    { "packbits", [] { return tiffFile(stripped(tiffPackBits, 16, packBits)); }, kOpens },
    { "packbits_short_strip", [] { return tiffFile(stripped(tiffPackBits, 16, packBits, true)); }, kUnreadable },
    // Codings whose short data cannot be told.
    { "old_style_jpeg",
        [] {
            TiffSpec spec = jpegStripped(kHeight);
            spec.compression = tiffOldJpeg;
            return tiffFile(spec);
        },
        kUnsupported },
    { "fax", [] { return tiffFile(stripped(tiffFax4, 16, plain)); }, kUnsupported },
};

class TiffFileCheckTest : public ::testing::TestWithParam<TiffCase> { };

TEST_P(TiffFileCheckTest, ShortStripsAreRefused)
{
    const TiffCase& c = GetParam();
    ScratchFolder dir;
    const QString path = dir.path("a.tif");
    ASSERT_TRUE(writeBytes(path, c.bytes()));
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->fileName, path);
    if (!c.refusal) {
        EXPECT_EQ(image->width(), kWidth) << image->errorText.toStdString();
        EXPECT_EQ(image->height(), kHeight);
        EXPECT_TRUE(image->errorText.isEmpty());
    } else {
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, QString(c.refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TiffFileCheckTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<TiffCase>& info) { return std::string(info.param.name); });

} // namespace
