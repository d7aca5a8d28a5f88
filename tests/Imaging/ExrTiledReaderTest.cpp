// The OpenEXR reader on tiled single-part files: the tiles of the full-resolution
// level make the image; damaged grids, multi-part and deep files are refused.
#include "ImagePixels.h"
#include "Imaging/support/AllocationWatch.h"
#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/MachineMemory.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/MemoryCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// Every sample differs by pixel and channel and is exact in half floats:
// a tile put in the wrong place or a sample read from the wrong row shows.
float sample(int x, int y, int channel)
{
    return float(x + 32 * y) / 16.0f + 0.25f * float(channel);
}

ExrSpec tiledSpec(int w, int h, int tileSize, bool half, Imf::Compression compression)
{
    ExrSpec spec;
    spec.width = w;
    spec.height = h;
    spec.half = half;
    spec.tiled = true;
    spec.tileSize = tileSize;
    spec.compression = compression;
    spec.channels = abgrChannels(w, h, sample);
    return spec;
}

struct TiledCase {
    const char* name;
    int width, height, tileSize;
    bool half;
    Imf::Compression compression;
};

class ExrTiledReaderTest : public ::testing::TestWithParam<TiledCase> { };

// These files used to fail with "Cannot open the image file.".
TEST_P(ExrTiledReaderTest, TilesMakeTheImage)
{
    const TiledCase& c = GetParam();
    ScratchFolder dir;
    const QString path = dir.path("tiled.exr");
    ASSERT_TRUE(writeExr(path, tiledSpec(c.width, c.height, c.tileSize, c.half, c.compression)));
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    ASSERT_EQ(image->width(), c.width) << image->errorText.toStdString();
    ASSERT_EQ(image->height(), c.height);
    ASSERT_EQ(image->colorFormat(), RGB96);
    EXPECT_TRUE(image->errorText.isEmpty());
    EXPECT_EQ(image->fileName, path);
    const Image96& im = dynamic_cast<const Image96&>(*image);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            ASSERT_TRUE(samePixel(pixel(im, x, y), rgb<float>(sample(x, y, 0), sample(x, y, 1), sample(x, y, 2))))
                << x << "," << y << ": " << pixel(im, x, y).r << " " << pixel(im, x, y).g << " " << pixel(im, x, y).b;
}

INSTANTIATE_TEST_SUITE_P(Files, ExrTiledReaderTest,
    ::testing::Values(TiledCase { "half_none_4", 10, 7, 4, true, Imf::NO_COMPRESSION },
        TiledCase { "float_none_3", 11, 8, 3, false, Imf::NO_COMPRESSION },
        TiledCase { "half_rle_4", 9, 10, 4, true, Imf::RLE_COMPRESSION },
        TiledCase { "half_zips_5", 13, 9, 5, true, Imf::ZIPS_COMPRESSION },
        TiledCase { "float_zip_6", 20, 13, 6, false, Imf::ZIP_COMPRESSION },
        TiledCase { "half_piz_5", 13, 9, 5, true, Imf::PIZ_COMPRESSION },
        TiledCase { "float_piz_8", 17, 16, 8, false, Imf::PIZ_COMPRESSION },
        TiledCase { "half_divides_4", 8, 12, 4, true, Imf::ZIP_COMPRESSION },
        TiledCase { "half_one_tile", 7, 7, 7, true, Imf::NO_COMPRESSION }),
    [](const ::testing::TestParamInfo<TiledCase>& info) { return std::string(info.param.name); });

// File offset of the chunk of tile number tile, from the offset table (8-byte
// little-endian entries) that follows the header.
int tileChunkOffset(const QByteArray& file, int tile)
{
    const int entry = exrHeaderEnd(file) + 1 + 8 * tile;
    if (entry <= 0 || entry + 3 > file.size())
        return -1;
    const uchar* b = reinterpret_cast<const uchar*>(file.constData()) + entry;
    return int(b[0] | b[1] << 8 | b[2] << 16);
}

// The bytes, written as a file, are refused as one that cannot be opened.
void expectRefused(const ScratchFolder& dir, const QByteArray& bytes)
{
    ASSERT_TRUE(writeBytes(dir.path("bad.exr"), bytes));
    const std::shared_ptr<Image> image = Image::create(dir.path("bad.exr"), false, IccProfile());
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->height(), 0);
    EXPECT_EQ(image->errorText, QString("Cannot open the image file."));
}

// Damaged tiled files end as "Cannot open the image file."; grids whose tiles do not
// cover the image once used to leave pixels unread.
TEST(ExrTiledReaderTest, DamagedAndUnsupportedFilesAreRefused)
{
    ScratchFolder dir;
    ASSERT_TRUE(writeExr(dir.path("good.exr"), tiledSpec(10, 7, 4, true, Imf::NO_COMPRESSION)));
    const QByteArray good = fileBytes(dir.path("good.exr"));
    ASSERT_EQ(Image::create(dir.path("good.exr"), false, IccProfile())->width(), 10);

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    std::vector<Case> cases;
    // Version bits 11 (deep) and 12 (multi-part) on a tiled file.
    for (char flag : { char(0x08), char(0x10) }) {
        QByteArray b = good;
        b[5] = char(b[5] | flag);
        cases.push_back({ flag == 0x08 ? "deep_flag" : "multipart_flag", b });
    }
    {
        // The second tile claims the place of the first: (0, 0) is stored twice, (1, 0) never.
        QByteArray b = good;
        const int chunk = tileChunkOffset(good, 1);
        ASSERT_GT(chunk, 0);
        ASSERT_LT(chunk + 4, b.size());
        ASSERT_EQ(b[chunk], char(1)); // tile x of the second tile
        b[chunk] = 0;
        cases.push_back({ "tile_twice", b });
    }
    cases.push_back({ "cut_in_tiles", good.left(good.size() - 40) });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(dir, c.bytes);
    }
}

// The offset table (one 8-byte little-endian entry per tile, after the header) with
// entry tile set to value.
QByteArray withTileOffset(QByteArray file, int tile, quint64 value)
{
    const int entry = exrHeaderEnd(file) + 1 + 8 * tile;
    for (int i = 0; i < 8; ++i)
        file[entry + i] = char((value >> (8 * i)) & 0xFF);
    return file;
}

quint64 tileOffset(const QByteArray& file, int tile)
{
    const int entry = exrHeaderEnd(file) + 1 + 8 * tile;
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | uchar(file[entry + i]);
    return value;
}

// A tiled PIZ file of 13 x 9 pixels in 5 x 5 tiles whose offset table is damaged. The
// former reader read out of bounds inside its library (SIGSEGV) on such a file.
TEST(ExrTiledReaderTest, DamagedOffsetsOfPizTilesAreRefused)
{
    ScratchFolder dir;
    ASSERT_TRUE(writeExr(dir.path("good.exr"), tiledSpec(13, 9, 5, true, Imf::PIZ_COMPRESSION)));
    const QByteArray good = fileBytes(dir.path("good.exr"));
    ASSERT_EQ(Image::create(dir.path("good.exr"), false, IccProfile())->width(), 13);
    ASSERT_GT(exrHeaderEnd(good), 0);
    constexpr int tiles = 3 * 2;
    const quint64 first = tileOffset(good, 0), last = tileOffset(good, tiles - 1);
    ASSERT_LT(first, last);

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QByteArray swapped = withTileOffset(good, 0, tileOffset(good, 1));
    swapped = withTileOffset(swapped, 1, first);
    // The fuzzer's file: the last tile's offset missing (0), the first chunk empty and the
    // 16 bytes after its header zero. The former library rebuilt the table from that and
    // read out of bounds.
    QByteArray emptyFirst = withTileOffset(good, tiles - 1, 0);
    for (int i = 16; i < 16 + 4 + 16; ++i)
        emptyFirst[int(first) + i] = 0;
    QByteArray allFirst = good;
    for (int t = 1; t < tiles; ++t)
        allFirst = withTileOffset(allFirst, t, first);
    const Case cases[] = {
        { "first_empty_last_missing", emptyFirst },
        { "swapped", swapped },
        { "all_the_first", allFirst },
        { "inside_a_chunk", withTileOffset(good, 2, tileOffset(good, 2) + 3) },
        { "into_the_header", withTileOffset(good, 0, 8) },
        { "into_the_table", withTileOffset(good, 4, quint64(exrHeaderEnd(good)) + 1) },
        { "last_past_the_end", withTileOffset(good, tiles - 1, quint64(good.size()) + 1000) },
        { "last_at_the_end", withTileOffset(good, tiles - 1, quint64(good.size()) - 4) },
        { "negative", withTileOffset(good, 3, ~quint64(0)) },
        { "huge", withTileOffset(good, 1, quint64(1) << 62) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(dir, c.bytes);
    }

    // The first tile's entry at every offset from the table through the first two
    // chunks, and around the end: refused, or the picture as written. An entry 6 bytes
    // early, in the table, gave a wrong picture as if it were whole.
    std::vector<quint64> offsets;
    for (quint64 offset = quint64(exrHeaderEnd(good)) - 8; offset < tileOffset(good, 2) + 8; ++offset)
        offsets.push_back(offset);
    for (quint64 offset = quint64(good.size()) - 24; offset < quint64(good.size()) + 8; ++offset)
        offsets.push_back(offset);
    for (quint64 offset : offsets) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(writeBytes(dir.path("bad.exr"), withTileOffset(good, 0, offset)));
        const std::shared_ptr<Image> image = Image::create(dir.path("bad.exr"), false, IccProfile());
        if (image->width() == 0) {
            ASSERT_EQ(image->errorText, QString("Cannot open the image file."));
            continue;
        }
        ASSERT_EQ(image->width(), 13);
        const Image96& im = dynamic_cast<const Image96&>(*image);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_TRUE(samePixel(pixel(im, x, y), rgb<float>(sample(x, y, 0), sample(x, y, 1), sample(x, y, 2))));
    }
}

// The fuzzer's file: 13 x 9 pixels in B44 whose header declares tiles of 1024 x 131076.
// The library sets up buffers of whole declared tiles (805 MB here) while the level's
// own tile sizes are cut to the picture; the reader must count the declared ones.
TEST(ExrTiledReaderTest, TilesDeclaredFarPastThePictureAreCountedWhole)
{
    ScratchFolder dir;
    ASSERT_TRUE(writeExr(dir.path("good.exr"), tiledSpec(13, 9, 16, true, Imf::B44_COMPRESSION)));
    QByteArray bytes = fileBytes(dir.path("good.exr"));
    ASSERT_EQ(Image::create(dir.path("good.exr"), false, IccProfile())->width(), 13);
    // The "tiles" attribute: its size, then x size and y size (4 bytes each, little-endian).
    const QByteArray attribute("tiles\0tiledesc\0", 15);
    const int at = bytes.indexOf(attribute);
    ASSERT_GT(at, 0);
    const int sizes = at + attribute.size() + 4;
    const quint32 declared[2] = { 1024, 131076 };
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[sizes + 4 * i + b] = char((declared[i] >> (8 * b)) & 0xFF);
    ASSERT_TRUE(writeBytes(dir.path("tall_tiles.exr"), bytes));

    const TestSupport::MachineMemory machine(qint64(512) << 20);
    AllocationWatch::reset();
    const std::shared_ptr<Image> image = Image::create(dir.path("tall_tiles.exr"), false, IccProfile());
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->errorText, QString("Out of memory."));
    if (AllocationWatch::available()) {
        EXPECT_LT(AllocationWatch::largest(), size_t(64) << 20);
    }
}

} // namespace
