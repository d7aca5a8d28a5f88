// TIFF files whose directory is whole but whose strips hold too little: libtiff decodes a
// JPEG strip that ends early into a whole picture and only warns. The reader refuses them,
// and the compressions and samples it cannot check or hold, whatever integer type their tags
// are written in, and opens what photographers save with the pixels they hold.
#include "Imaging/support/JpegFiles.h"
#include "Imaging/support/TestFiles.h"
#include "Imaging/support/TiffFiles.h"

#include "ImagePixels.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
    bool short_ = false, quint16 bits = 8)
{
    TiffSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.rowsPerStrip = rowsPerStrip;
    spec.compression = compression;
    spec.bitsPerSample = bits;
    for (int y = 0; y < kHeight; y += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, kHeight - y);
        const QByteArray samples = bits == 16 ? rgbSamples16(photo(), y, rows) : rgbSamples(photo(), y, rows);
        spec.strips.push_back(code(short_ && y == rowsPerStrip ? halfOf(samples) : samples));
    }
    return spec;
}

// The picture in tiles of 64 x 64, each coded by code, those at the right and bottom edges
// padded with black.
TiffSpec tiled(quint16 compression, const std::function<QByteArray(const QByteArray&)>& code, quint16 bits = 8)
{
    TiffSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.tileWidth = spec.tileHeight = 64;
    spec.compression = compression;
    spec.bitsPerSample = bits;
    const QImage padded = photo().copy(0, 0, 448, 320);
    for (int y = 0; y < kHeight; y += 64)
        for (int x = 0; x < kWidth; x += 64) {
            const QImage tile = padded.copy(x, y, 64, 64);
            spec.strips.push_back(code(bits == 16 ? rgbSamples16(tile, 0, 64) : rgbSamples(tile, 0, 64)));
        }
    return spec;
}

// The picture as 32-bit floating-point samples from 0 to 1, in strips of 16 rows.
TiffSpec floating()
{
    TiffSpec spec = stripped(tiffNone, 16, [](const QByteArray& samples) {
        QByteArray coded;
        for (char v : samples) {
            const float f = float(uchar(v)) / 255.0f;
            quint32 word = 0;
            std::memcpy(&word, &f, sizeof word);
            coded += littleEndian32(word);
        }
        return coded;
    });
    spec.bitsPerSample = 32;
    spec.sampleFormat = 3;
    return spec;
}

// TIFF integer types: tags may be written in any of them.
enum TiffType : quint16 { tiffByte = 1, tiffShort = 3, tiffLong = 4, tiffSByte = 6, tiffSShort = 8, tiffSLong = 9 };

enum TiffTag : quint16 {
    tagWidth = 256,
    tagHeight = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagPlanarConfiguration = 284,
    tagTileWidth = 322,
};

TiffSpec typed(TiffSpec spec, std::map<quint16, quint16> const& types, int extraByteCounts = 0)
{
    spec.types = types;
    spec.extraByteCounts = extraByteCounts;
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

// JPEG tiles of 128 x 128, those at the right and bottom edges padded with the picture's
// last column and row, as libjpeg pads a picture's last blocks.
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
        for (int x = 0; x < kWidth; x += 128) {
            QImage tile(128, 128, QImage::Format_RGB32);
            for (int j = 0; j < 128; ++j)
                for (int i = 0; i < 128; ++i)
                    tile.setPixel(i, j, photo().pixel(std::min(x + i, kWidth - 1), std::min(y + j, kHeight - 1)));
            spec.strips.push_back(libjpegFile(tile, coding));
        }
    return spec;
}

TiffSpec withStrip(TiffSpec spec, int index, const std::function<QByteArray(const QByteArray&)>& change)
{
    spec.strips[index] = change(spec.strips[index]);
    return spec;
}

enum class Pixels {
    same, // as the photo, sample for sample
    close, // as the photo coded in one JPEG: every band of rows within a level of it on average
};

struct TiffCase {
    const char* name;
    std::function<QByteArray()> bytes;
    const char* refusal; // null: the file opens
    Pixels pixels = Pixels::same;
};

void PrintTo(const TiffCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr const char* kUnreadable = "Unable to read image data";
constexpr const char* kUnsupported = "Unsupported image format";
constexpr const char* kOpens = nullptr;

const auto plain = [](const QByteArray& b) { return b; };

const std::map<quint16, quint16> kCompressionSShort { { tagCompression, tiffSShort } };
const std::map<quint16, quint16> kCompressionByte { { tagCompression, tiffByte } };
const std::map<quint16, quint16> kCompressionSLong { { tagCompression, tiffSLong } };
const std::map<quint16, quint16> kWidthSShort { { tagWidth, tiffSShort } };
// Every small-valued tag in another integer type.
const std::map<quint16, quint16> kAllOdd { { tagWidth, tiffSShort }, { tagHeight, tiffSLong },
    { tagBitsPerSample, tiffByte }, { tagCompression, tiffSLong }, { tagPhotometric, tiffSByte },
    { tagSamplesPerPixel, tiffSShort }, { tagRowsPerStrip, tiffSShort }, { tagPlanarConfiguration, tiffLong },
    { tagTileWidth, tiffSShort } };

// Before the check, the JPEG strips cut in half opened grey below the cut and the other
// codings opened or failed as libtiff chose. Before libtiff read the directory for the
// check, the cut JPEG strips with a tag in another integer type or one byte count too many
// opened grey below the cut, the old-style JPEG and fax files with their compression in a
// signed long opened, and the floating-point file was called unreadable.
const TiffCase kCases[] = {
    { "jpeg_in_one_strip", [] { return tiffFile(jpegStripped(kHeight)); }, kOpens, Pixels::close },
    { "jpeg_in_one_strip_cut_in_half", [] { return tiffFile(withStrip(jpegStripped(kHeight), 0, jpegCutInItsData)); },
        kUnreadable },
    { "jpeg_in_strips", [] { return tiffFile(jpegStripped(32)); }, kOpens, Pixels::close },
    { "jpeg_in_strips_one_cut_in_half", [] { return tiffFile(withStrip(jpegStripped(32), 3, jpegCutInItsData)); },
        kUnreadable },
    { "jpeg_in_strips_with_tables", [] { return tiffFile(jpegStrippedWithTables(32)); }, kOpens, Pixels::close },
    { "jpeg_in_strips_with_tables_one_cut_in_half",
        [] { return tiffFile(withStrip(jpegStrippedWithTables(32), 5, jpegCutInItsData)); }, kUnreadable },
    { "jpeg_in_tiles", [] { return tiffFile(jpegTiled()); }, kOpens, Pixels::close },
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
    // Tags of other integer types and counts, read as libtiff reads them.
    { "jpeg_in_strips_one_cut_in_half_compression_sshort",
        [] { return tiffFile(typed(withStrip(jpegStripped(32), 3, jpegCutInItsData), kCompressionSShort)); },
        kUnreadable },
    { "jpeg_in_strips_one_cut_in_half_compression_byte",
        [] { return tiffFile(typed(withStrip(jpegStripped(32), 3, jpegCutInItsData), kCompressionByte)); },
        kUnreadable },
    { "jpeg_in_strips_one_cut_in_half_compression_slong",
        [] { return tiffFile(typed(withStrip(jpegStripped(32), 3, jpegCutInItsData), kCompressionSLong)); },
        kUnreadable },
    { "jpeg_in_strips_one_cut_in_half_width_sshort",
        [] { return tiffFile(typed(withStrip(jpegStripped(32), 3, jpegCutInItsData), kWidthSShort)); }, kUnreadable },
    { "jpeg_in_strips_one_cut_in_half_one_byte_count_too_many",
        [] { return tiffFile(typed(withStrip(jpegStripped(32), 3, jpegCutInItsData), {}, 1)); }, kUnreadable },
    { "jpeg_in_one_strip_cut_in_half_compression_slong",
        [] { return tiffFile(typed(withStrip(jpegStripped(kHeight), 0, jpegCutInItsData), kCompressionSLong)); },
        kUnreadable },
    { "jpeg_in_tiles_one_cut_in_half_all_tags_odd",
        [] { return tiffFile(typed(withStrip(jpegTiled(), 6, jpegCutInItsData), kAllOdd)); }, kUnreadable },
    { "old_style_jpeg_compression_slong",
        [] {
            TiffSpec spec = jpegStripped(kHeight);
            spec.compression = tiffOldJpeg;
            return tiffFile(typed(spec, kCompressionSLong));
        },
        kUnsupported },
    { "fax_compression_slong", [] { return tiffFile(typed(stripped(tiffFax4, 16, plain), kCompressionSLong)); },
        kUnsupported },
    { "jpeg_in_strips_compression_sshort", [] { return tiffFile(typed(jpegStripped(32), kCompressionSShort)); }, kOpens,
        Pixels::close },
    { "jpeg_in_strips_compression_byte", [] { return tiffFile(typed(jpegStripped(32), kCompressionByte)); }, kOpens,
        Pixels::close },
    { "jpeg_in_strips_width_sshort_one_byte_count_too_many",
        [] { return tiffFile(typed(jpegStripped(32), kWidthSShort, 1)); }, kOpens, Pixels::close },
    { "jpeg_in_strips_with_tables_all_tags_odd", [] { return tiffFile(typed(jpegStrippedWithTables(32), kAllOdd)); },
        kOpens, Pixels::close },
    { "jpeg_in_tiles_all_tags_odd", [] { return tiffFile(typed(jpegTiled(), kAllOdd)); }, kOpens, Pixels::close },
    { "uncompressed_all_tags_odd", [] { return tiffFile(typed(stripped(tiffNone, 16, plain), kAllOdd)); }, kOpens },
    { "uncompressed_16_bit", [] { return tiffFile(stripped(tiffNone, 16, plain, false, 16)); }, kOpens },
    { "uncompressed_16_bit_all_tags_odd",
        [] { return tiffFile(typed(stripped(tiffNone, 16, plain, false, 16), kAllOdd)); }, kOpens },
    { "uncompressed_tiles", [] { return tiffFile(tiled(tiffNone, plain)); }, kOpens },
    { "lzw_compression_byte", [] { return tiffFile(typed(stripped(tiffLzw, 16, lzw), kCompressionByte)); }, kOpens },
    { "lzw_16_bit_all_tags_odd", [] { return tiffFile(typed(stripped(tiffLzw, 16, lzw, false, 16), kAllOdd)); },
        kOpens },
    { "deflate_compression_sshort",
        [] { return tiffFile(typed(stripped(tiffDeflate, 16, deflated), kCompressionSShort)); }, kOpens },
    { "deflate_tiles_16_bit_all_tags_odd", [] { return tiffFile(typed(tiled(tiffDeflate, deflated, 16), kAllOdd)); },
        kOpens },
    { "packbits_width_sshort_one_byte_count_too_many",
        [] { return tiffFile(typed(stripped(tiffPackBits, 16, packBits), kWidthSShort, 1)); }, kOpens },
    { "packbits_tiles_all_tags_odd", [] { return tiffFile(typed(tiled(tiffPackBits, packBits), kAllOdd)); }, kOpens },
    // Samples Qt's reader cannot hold.
    { "floating_point", [] { return tiffFile(floating()); }, kUnsupported },
    { "floating_point_deflate",
        [] {
            TiffSpec spec = floating();
            spec.compression = tiffDeflate;
            for (QByteArray& strip : spec.strips)
                strip = deflated(strip);
            return tiffFile(spec);
        },
        kUnsupported },
};

// The photo coded as the JPEG strips and tiles are, decoded by libjpeg: their blocks are
// the same, only the chroma next to a strip's edge may differ.
const QImage& photoAsJpeg()
{
    static const QImage picture = [] {
        JpegCoding coding;
        coding.jfif = false;
        return QImage::fromData(libjpegFile(photo(), coding)).convertToFormat(QImage::Format_RGB32);
    }();
    return picture;
}

// The loaded picture against the photo: sample for sample (16-bit samples as 8-bit ones
// times 257), or, after JPEG coding, each band of 8 rows within a level on average, so
// that a band filled grey or black shows.
void expectPhoto(const Image& image, Pixels pixels)
{
    const QImage source = pixels == Pixels::same ? photo().convertToFormat(QImage::Format_RGB32) : photoAsJpeg();
    const auto* eight = dynamic_cast<const Image24*>(&image);
    const auto* sixteen = dynamic_cast<const Image48*>(&image);
    ASSERT_TRUE(eight || sixteen);
    const auto sample = [&](int x, int y, int channel) {
        if (sixteen) {
            const Px48& p = pixel(*sixteen, x, y);
            return channel == 0 ? p.r : channel == 1 ? p.g : p.b;
        }
        const Px24& p = pixel(*eight, x, y);
        return static_cast<unsigned short>((channel == 0 ? p.r : channel == 1 ? p.g : p.b) * 257);
    };
    const auto expected = [&](int x, int y, int channel) {
        const QRgb q = source.pixel(x, y);
        return (channel == 0 ? qRed(q) : channel == 1 ? qGreen(q) : qBlue(q)) * 257;
    };
    int wrong = 0;
    for (int band = 0; band < kHeight; band += 8) {
        const int end = std::min(band + 8, kHeight);
        double difference = 0.0;
        for (int y = band; y < end; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int channel = 0; channel < 3; ++channel) {
                    const int d = std::abs(int(sample(x, y, channel)) - expected(x, y, channel));
                    difference += d;
                    if (pixels == Pixels::same && d != 0 && wrong++ < 5)
                        ADD_FAILURE() << "sample " << channel << " at " << x << "," << y << " is "
                                      << sample(x, y, channel) << ", not " << expected(x, y, channel);
                }
        const double levels = difference / (double(end - band) * kWidth * 3) / 257.0;
        EXPECT_LT(levels, pixels == Pixels::same ? 0.5 : 1.0) << "rows " << band << " to " << end - 1;
    }
}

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
        ASSERT_EQ(image->width(), kWidth) << image->errorText.toStdString();
        ASSERT_EQ(image->height(), kHeight);
        EXPECT_TRUE(image->errorText.isEmpty());
        expectPhoto(*image, c.pixels);
    } else {
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, QString(c.refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TiffFileCheckTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<TiffCase>& info) { return std::string(info.param.name); });

} // namespace
