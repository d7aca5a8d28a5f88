// Damaged image files found while fuzzing the readers, kept as regression cases.
#include "Imaging/support/AllocationWatch.h"
#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

QByteArray radiance(int width, int height, int dataBytes)
{
    return QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ") + QByteArray::number(height) + " +X "
        + QByteArray::number(width) + "\n" + QByteArray(dataBytes, '\x07');
}

// A small valid OpenEXR file: 10 x height R, G, B halves, tiled in 4 x 4 tiles or scanline.
QByteArray exr(bool tiled, Imf::Compression compression = Imf::NO_COMPRESSION, int height = 7)
{
    ExrSpec spec;
    spec.compression = compression;
    spec.width = 10;
    spec.height = height;
    spec.half = true;
    spec.tiled = tiled;
    spec.tileSize = 4;
    for (const char* name : { "B", "G", "R" })
        spec.channels.push_back({ name, std::vector<float>(size_t(10 * height), 0.5f) });
    QTemporaryDir dir;
    const QString path = dir.path() + "/f.exr";
    EXPECT_TRUE(writeExr(path, spec));
    return fileBytes(path);
}

// The file with its "tiles" attribute (x size, y size, mode) given a new value of any length.
QByteArray withTiles(QByteArray file, const QByteArray& value)
{
    const QByteArray key("tiles\0tiledesc\0", 15);
    const int at = file.indexOf(key);
    EXPECT_GT(at, 0);
    QByteArray size(4, '\0');
    for (int i = 0; i < 4; ++i)
        size[i] = char((value.size() >> (8 * i)) & 0xFF);
    return file.replace(at + key.size(), 4 + 9, size + value);
}

QByteArray tileDescription(quint32 x, quint32 y, char mode)
{
    QByteArray value;
    for (quint32 v : { x, y })
        for (int i = 0; i < 4; ++i)
            value.append(char((v >> (8 * i)) & 0xFF));
    value.append(mode);
    return value;
}

// The file with one more string attribute at the end of its header; the offset
// table (8-byte file offsets up to the first chunk) moves its chunks along.
QByteArray withAttribute(QByteArray file, const char* name, const QByteArray& text)
{
    const int end = exrHeaderEnd(file);
    EXPECT_GT(end, 0);
    QByteArray attribute = QByteArray(name) + '\0' + "string" + '\0';
    for (int i = 0; i < 4; ++i)
        attribute.append(char((text.size() >> (8 * i)) & 0xFF));
    attribute += text;
    file.insert(end, attribute);
    const auto entry = [&file](int at) {
        quint64 v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | uchar(file[at + i]);
        return v;
    };
    const int table = end + attribute.size() + 1;
    const quint64 firstChunk = entry(table) + quint64(attribute.size());
    for (int at = table; quint64(at) < firstChunk && at + 8 <= file.size(); at += 8) {
        const quint64 moved = entry(at) + quint64(attribute.size());
        for (int i = 0; i < 8; ++i)
            file[at + i] = char((moved >> (8 * i)) & 0xFF);
    }
    return file;
}

// The file with the data window's max x and max y (dataWindow: min x, min y, max x, max y).
QByteArray withDataWindowMax(QByteArray file, qint32 maxX, qint32 maxY)
{
    const QByteArray key("dataWindow\0box2i\0", 17);
    const int at = file.indexOf(key);
    EXPECT_GT(at, 0);
    const int max = at + key.size() + 4 + 8;
    for (int i = 0; i < 4; ++i) {
        file[max + i] = char((quint32(maxX) >> (8 * i)) & 0xFF);
        file[max + 4 + i] = char((quint32(maxY) >> (8 * i)) & 0xFF);
    }
    return file;
}

struct Damage {
    const char* name;
    const char* fileName;
    std::function<QByteArray()> bytes;
    const char* refusal; // the error text; null: the file loads
};

constexpr const char* kUnreadable = "Unable to read image data";
constexpr const char* kCannotOpen = "Cannot open the image file.";
constexpr const char* kLoads = nullptr;

// 1000 x 1000 pixels at 12 bytes a scanline (a pixel repeated 231 + 3 * 256 times), then
// bytes after the picture up to size.
QByteArray radianceOfRepeats(int size)
{
    QByteArray file = QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1000 +X 1000\n");
    const int header = file.size();
    for (int y = 0; y < 1000; ++y)
        file += QByteArray("\x40\x50\x60\x80\x01\x01\x01\xE7\x01\x01\x01\x03", 12);
    return file + QByteArray(header + size - file.size(), '\x07');
}

// A grey JPEG whose frame names its component 42 while the scan codes component 1.
QByteArray jpegScanOfAnUnknownComponent()
{
    QImage image(9, 7, QImage::Format_Grayscale8);
    image.fill(100);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, "JPEG").write(image));
    QByteArray file = buffer.data();
    const int frame = file.indexOf("\xFF\xC0");
    EXPECT_GT(frame, 0);
    file[frame + 10] = char(42);
    return file;
}

// Radiance: a resolution line far beyond the data. The fuzzer's file said
// "-Y 5 +X 333333333" in 200 bytes, and the reader allocated and cleared 20 GB;
// the 2000 x 2000 case loaded as a black picture of 48 MB. A file that holds too few
// bytes for its scanlines is refused as one that lacks part of its picture.
const Damage kDamages[] = {
    { "radiance_far_too_few_bytes", "a.hdr", [] { return radiance(2000, 2000, 100); }, kUnreadable },
    { "radiance_one_byte_below_the_bound", "b.hdr", [] { return radianceOfRepeats(1000000 / 64 - 1); }, kUnreadable },
    { "radiance_at_the_bound", "c.hdr", [] { return radianceOfRepeats(1000000 / 64); }, kLoads },
    { "radiance_small_without_data", "d.hdr", [] { return radiance(256, 256, 0); }, kUnreadable },
    // OpenEXR headers on which the former OpenEXR library stopped the program with an
    // assert (or divided by zero) instead of reporting an error. The fuzzer's file had a
    // 13-byte "tiles".
    { "exr_tiles_of_13_bytes", "e.exr",
        [] { return withTiles(exr(true), tileDescription(4, 4, 0) + QByteArray(4, '\0')); }, kCannotOpen },
    { "exr_tiles_of_8_bytes", "f.exr", [] { return withTiles(exr(true), tileDescription(4, 4, 0).left(8)); },
        kCannotOpen },
    { "exr_unknown_level_mode", "g.exr", [] { return withTiles(exr(true), tileDescription(4, 4, 3)); }, kCannotOpen },
    { "exr_zero_tile_width", "i.exr", [] { return withTiles(exr(true), tileDescription(0, 4, 0)); }, kCannotOpen },
    { "exr_scanline_file_typed_tiled", "j.exr", [] { return withAttribute(exr(false), "type", "tiledimage"); },
        kCannotOpen },
    { "exr_tiled_file_typed_scanline", "k.exr", [] { return withAttribute(exr(true), "type", "scanlineimage"); },
        kCannotOpen },
    { "exr_unknown_type", "l.exr", [] { return withAttribute(exr(false), "type", "hologram"); }, kCannotOpen },
    // A data window far beyond what the file can hold. The fuzzer's 2.6 kB PIZ file said
    // 589825 x 40 (two blocks of 32 lines); the former library allocated three planes of
    // 94 MB and decoded for 20 s before it failed.
    { "exr_window_far_beyond_the_file", "o.exr",
        [] { return withDataWindowMax(exr(false, Imf::PIZ_COMPRESSION, 40), 589824, 39); }, kCannotOpen },
    // Qt's JPEG reader answered the pixel format of this header with an uninitialised
    // value once the size came from the file's frame (the fuzzer's file of 356 bytes).
    { "jpeg_scan_of_an_unknown_component", "p.jpg", jpegScanOfAnUnknownComponent, kUnreadable },
    // The consistent types still load.
    { "exr_scanline_file_typed_scanline", "m.exr", [] { return withAttribute(exr(false), "type", "scanlineimage"); },
        kLoads },
    { "exr_tiled_file_typed_tiled", "n.exr", [] { return withAttribute(exr(true), "type", "tiledimage"); }, kLoads },
};

// None of these files of a few kilobytes may ask for more than 64 MB at once.
constexpr size_t allocationLimit = size_t(64) << 20;

class ReaderDamageRegressionTest : public ::testing::TestWithParam<Damage> { };

TEST_P(ReaderDamageRegressionTest, RefusedOrLoadedWithoutHarm)
{
    const Damage& d = GetParam();
    ScratchFolder dir;
    const QString path = dir.path(d.fileName);
    ASSERT_TRUE(writeBytes(path, d.bytes()));
    AllocationWatch::reset();
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    ASSERT_NE(image, nullptr);
    if (AllocationWatch::available()) {
        EXPECT_LT(AllocationWatch::largest(), allocationLimit);
    }
    if (!d.refusal) {
        EXPECT_GT(image->width(), 0) << image->errorText.toStdString();
        EXPECT_TRUE(image->errorText.isEmpty());
    } else {
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->height(), 0);
        EXPECT_EQ(image->errorText, QString(d.refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderDamageRegressionTest, ::testing::ValuesIn(kDamages),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

} // namespace
