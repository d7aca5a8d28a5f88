// Row exports: 32-bit through the display table or a row transform, 48-bit, 96-bit,
// region geometry and the scroll-strip form.
#include "ImagePixels.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using RowTransform = std::function<void(unsigned short*, int)>;
using RowTransformF = std::function<void(float*, int)>;

// Destination rows of 32-bit words, prefilled with a sentinel; records which rows were asked for.
struct Rows32 {
    // Each row gets one word more than the width. It must keep the sentinel, so writing past the
    // end of a row shows up as a changed value.
    Rows32(int width, int height, uint32_t sentinel = 0xDEADBEEFu)
        : words(size_t(height), std::vector<uint32_t>(size_t(width) + 1, sentinel))
    {
    }
    // The returned function points back to this object, which therefore has to stay in place until
    // the export is done.
    std::function<unsigned char*(int)> function()
    {
        return [this](int y) {
            // Rows may be asked for from several threads at once, and the map must not be changed
            // by two of them together.
            std::lock_guard<std::mutex> lock(mutex);
            ++asked[y];
            return reinterpret_cast<unsigned char*>(words[size_t(y)].data());
        };
    }
    uint32_t at(int x, int y) const { return words[size_t(y)][size_t(x)]; }

    std::vector<std::vector<uint32_t>> words;
    // How often each row was requested. Reading a missing row with [] would add it, so tests for
    // rows never requested use count().
    std::map<int, int> asked;
    std::mutex mutex;
};

// The counterpart of Rows32 for 16-bit and float samples. The width is given in samples, so a
// pixel takes 3 or, with alpha, 4; one spare sample again guards the end.
template <class S> struct RowsOf {
    RowsOf(int samplesPerRow, int height, S sentinel)
        : samples(size_t(height), std::vector<S>(size_t(samplesPerRow) + 1, sentinel))
    {
    }
    std::function<S*(int)> function()
    {
        // Nothing is recorded here, so no lock is needed: rows are separate vectors that already
        // have their full size.
        return [this](int y) { return samples[size_t(y)].data(); };
    }
    std::vector<std::vector<S>> samples;
};

// A display table whose entry is recognisable from its index.
const std::vector<unsigned int>& testLut()
{
    // Built once and shared, as it has 2^24 entries.
    static const std::vector<unsigned int> lut = [] {
        std::vector<unsigned int> t(size_t(1) << 24);
        // The XOR gives each index its own value, and the top byte 0x5A sets table output apart
        // from the 0xFF of the other paths. Index 0, for example, gives 0x5AA5A5A5.
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = 0x5A000000u | unsigned(i ^ 0x00A5A5A5u);
        return t;
    }();
    return lut;
}

unsigned int lutEntry(unsigned r, unsigned g, unsigned b)
{
    return testLut()[(r << 16) | (g << 8) | b];
}

unsigned int* lutData()
{
    // Drops const for the export's table parameter. The table is shared by the tests, so a write
    // through this pointer would disturb the others.
    return const_cast<unsigned int*>(testLut().data());
}

// Changes nothing but is not empty, so it sends an export down the transform path, which an empty
// RowTransform() does not.
const RowTransform identity = [](unsigned short*, int) {};

TEST(ImageExportTest, EightBitPixelDirect)
{
    Image24 image(1, 1);
    pixel(image, 0, 0) = rgb<unsigned char>(10, 20, 30);
    Rows32 rows(1, 1);
    image.copyToRGB32(rows.function(), RowTransform());
    // 10, 20 and 30 are 0x0A, 0x14 and 0x1E, below an opaque top byte.
    EXPECT_EQ(rows.at(0, 0), 0xFF0A141Eu);
    // Checks the order in memory as well: blue, green, red, alpha, as a little-endian machine
    // stores the word.
    unsigned char bytes[4];
    std::memcpy(bytes, &rows.words[0][0], 4);
    EXPECT_EQ(bytes[0], 30);
    EXPECT_EQ(bytes[1], 20);
    EXPECT_EQ(bytes[2], 10);
    EXPECT_EQ(bytes[3], 255);
    EXPECT_EQ(rows.at(1, 0), 0xDEADBEEFu);

    RowsOf<unsigned short> rows48(3, 1, 7);
    image.copyToRGB48(rows48.function(), RowTransform(), false);
    // 8-bit samples are widened by 257, so 10 becomes 2570; the final 7 is the untouched guard.
    EXPECT_EQ(rows48.samples[0], (std::vector<unsigned short> { 2570, 5140, 7710, 7 }));
}

TEST(ImageExportTest, AlphaAddsAFourthSample)
{
    Image48 image(2, 1);
    pixel(image, 0, 0) = rgb<unsigned short>(1, 2, 3);
    pixel(image, 1, 0) = rgb<unsigned short>(4, 5, 6);
    RowsOf<unsigned short> with(8, 1, 9);
    image.copyToRGB48(with.function(), RowTransform(), true);
    EXPECT_EQ(with.samples[0], (std::vector<unsigned short> { 1, 2, 3, 65535, 4, 5, 6, 65535, 9 }));
    RowsOf<unsigned short> without(6, 1, 9);
    image.copyToRGB48(without.function(), RowTransform(), false);
    EXPECT_EQ(without.samples[0], (std::vector<unsigned short> { 1, 2, 3, 4, 5, 6, 9 }));
    // A transform works on triples, so the fourth sample has to be added on this path too and must
    // not shift the next pixel.
    RowsOf<unsigned short> transformed(8, 1, 9);
    image.copyToRGB48(transformed.function(), identity, true);
    EXPECT_EQ(transformed.samples[0], (std::vector<unsigned short> { 1, 2, 3, 65535, 4, 5, 6, 65535, 9 }));
}

// 16-bit samples to 8 bits: rounded on the direct path and through the table, truncated after a transform.
TEST(ImageExportTest, SixteenBitRoundingDiffersByPath)
{
    Image48 image(2, 1);
    pixel(image, 0, 0) = rgb<unsigned short>(128, 129, 257);
    pixel(image, 1, 0) = rgb<unsigned short>(65535, 32895, 32896);

    // Rounded as (v + 128) / 257: 128 gives 0, 129 gives 1, and 32895 gives 128.
    Rows32 direct(2, 1);
    image.copyToRGB32(direct.function(), RowTransform());
    EXPECT_EQ(direct.at(0, 0), 0xFF000101u);
    EXPECT_EQ(direct.at(1, 0), 0xFFFF8080u);

    // Truncated as v / 257, so 129 now gives 0 and 32895 gives 127, each one lower than on the
    // direct path.
    Rows32 transformed(2, 1);
    image.copyToRGB32(transformed.function(), identity);
    EXPECT_EQ(transformed.at(0, 0), 0xFF000001u);
    EXPECT_EQ(transformed.at(1, 0), 0xFFFF7F80u);

    Rows32 table(2, 1);
    image.copyToRGB32(table.function(), lutData());
    EXPECT_EQ(table.at(0, 0), lutEntry(0, 1, 1));
    EXPECT_EQ(table.at(1, 0), lutEntry(255, 128, 128));
}

TEST(ImageExportTest, FloatSamples)
{
    Image96 image(2, 1);
    pixel(image, 0, 0) = rgb<float>(1.0f, 0.5f, 0.0f);
    pixel(image, 1, 0) = rgb<float>(1.5f, 0.25f, -0.0f);

    Rows32 direct(2, 1);
    image.copyToRGB32(direct.function(), RowTransform());
    // Float samples are scaled and truncated: 0.5 * 255 = 127.5 becomes 127, or 0x7F.
    EXPECT_EQ(direct.at(0, 0), 0xFFFF7F00u);
    // Values above 1 are not clamped: 1.5 * 255 gives 382, whose low 8 bits are 382 - 256 = 126.
    EXPECT_EQ(direct.at(1, 0) & 0x00FF0000u, 126u << 16);

    RowsOf<unsigned short> rows48(6, 1, 0);
    image.copyToRGB48(rows48.function(), RowTransform(), false);
    EXPECT_EQ(rows48.samples[0][0], 65535);
    // 0.5 * 65535 = 32767.5, truncated as well.
    EXPECT_EQ(rows48.samples[0][1], 32767);
    EXPECT_EQ(rows48.samples[0][2], 0);

    Rows32 table(2, 1);
    image.copyToRGB32(table.function(), lutData());
    EXPECT_EQ(table.at(0, 0), lutEntry(255, 127, 0));
    EXPECT_EQ(table.at(1, 0), lutEntry(126, 63, 0));

    RowsOf<float> rows96(6, 1, -1.0f);
    image.copyToRGB96(rows96.function(), RowTransformF());
    // Float to float passes values through, even 1.5. The comparison treats -0.0 and 0.0 as equal,
    // so the sign of zero is not tested.
    EXPECT_EQ(rows96.samples[0], (std::vector<float> { 1.0f, 0.5f, 0.0f, 1.5f, 0.25f, -0.0f, -1.0f }));
}

TEST(ImageExportTest, NinetySixBitFromIntegerFormats)
{
    Image24 a(1, 1);
    pixel(a, 0, 0) = rgb<unsigned char>(255, 51, 0);
    RowsOf<float> ra(3, 1, -1.0f);
    a.copyToRGB96(ra.function(), RowTransformF());
    EXPECT_EQ(ra.samples[0][0], 1.0f);
    // Integers are divided by their largest value, 255 here and 65535 for the 16-bit image, so
    // full scale is exactly 1.
    EXPECT_EQ(ra.samples[0][1], 51.0f / 255.0f);
    EXPECT_EQ(ra.samples[0][2], 0.0f);

    Image48 b(1, 1);
    pixel(b, 0, 0) = rgb<unsigned short>(65535, 1000, 0);
    RowsOf<float> rb(3, 1, -1.0f);
    int calls = 0;
    // The transform gets floats that are already scaled and changes them in place; blue goes in as
    // 0 and must arrive as 0.75. The image has a single row, so the plain counter is enough.
    b.copyToRGB96(rb.function(), [&calls](float* row, int count) {
        ++calls;
        EXPECT_EQ(count, 1);
        row[2] = 0.75f;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rb.samples[0][0], 1.0f);
    EXPECT_EQ(rb.samples[0][1], 1000.0f / 65535.0f);
    EXPECT_EQ(rb.samples[0][2], 0.75f);
    EXPECT_EQ(rb.samples[0][3], -1.0f);
}

// A transform sees the pixels as 16-bit triples; its result is narrowed by truncation.
TEST(ImageExportTest, TransformSeesWidenedSamples)
{
    Image24 image(3, 2);
    fill<Px24>(
        image, [](int x, int y) { return rgb<unsigned char>((unsigned char)(x + 1), (unsigned char)(y + 1), 200); });
    std::vector<std::vector<unsigned short>> seen(2);
    std::mutex m;
    RowTransform record = [&](unsigned short* row, int count) {
        std::lock_guard<std::mutex> lock(m);
        std::vector<unsigned short> v(row, row + 3 * count);
        // Rows may come in any order, so the green sample tells them apart: it is y + 1 widened,
        // thus 257 for row 0 and 514 for row 1.
        seen[v[1] == 257 ? 0 : 1] = v;
        // 256 is one less than an 8-bit step, so truncation gives back the old value. Rounding
        // would not: (257 + 256 + 128) / 257 = 2 instead of 1.
        for (int i = 0; i < 3 * count; ++i)
            row[i] = (unsigned short)(row[i] + 256);
    };
    Rows32 rows(3, 2);
    image.copyToRGB32(rows.function(), record);
    EXPECT_EQ(seen[0], (std::vector<unsigned short> { 257, 257, 51400, 514, 257, 51400, 771, 257, 51400 }));
    EXPECT_EQ(seen[1][1], 514);
    // (257 + 256) / 257 = 1, (514 + 256) / 257 = 2, (51400 + 256) / 257 = 200
    EXPECT_EQ(rows.at(0, 0), 0xFF0101C8u);
    EXPECT_EQ(rows.at(1, 0), 0xFF0201C8u);
    EXPECT_EQ(rows.at(2, 1), 0xFF0302C8u);
}

TEST(ImageExportTest, PaddedImageIgnoresSpareBytes)
{
    Image24 plain(40, 35);
    Image32 padded(40, 35);
    fill<Px24>(plain, [](int x, int y) {
        const uint32_t h = hashXY(x, y);
        return rgb<unsigned char>((unsigned char)h, (unsigned char)(h >> 8), (unsigned char)(h >> 16));
    });
    fill<Px32>(padded, [](int x, int y) {
        const uint32_t h = hashXY(x, y);
        // Same colours as the plain image, but the spare byte varies from pixel to pixel, so using
        // it anywhere would make the outputs differ.
        return rgbx((unsigned char)h, (unsigned char)(h >> 8), (unsigned char)(h >> 16), (unsigned char)(h >> 24));
    });
    Rows32 a(40, 35), b(40, 35), c(40, 35), d(40, 35);
    plain.copyToRGB32(a.function(), RowTransform());
    padded.copyToRGB32(b.function(), RowTransform());
    plain.copyToRGB32(c.function(), lutData());
    padded.copyToRGB32(d.function(), lutData());
    EXPECT_EQ(a.words, b.words);
    EXPECT_EQ(c.words, d.words);
    // Ties one pixel to the table itself; the comparisons above would also hold if both images
    // were exported wrongly in the same way.
    EXPECT_EQ(c.at(7, 9), lutEntry(pixel(plain, 7, 9).r, pixel(plain, 7, 9).g, pixel(plain, 7, 9).b));
}

TEST(ImageExportTest, EmptyImageNeverAsksForRows)
{
    Image24 image(0, 0);
    int calls = 0;
    // Returns null, so a row must be neither requested nor written. The three calls take the
    // table, transform and direct paths.
    auto rowFunction = [&calls](int) -> unsigned char* {
        ++calls;
        return nullptr;
    };
    image.copyToRGB32(rowFunction, lutData());
    image.copyToRGB32(rowFunction, identity);
    image.copyToRGB32(rowFunction, RowTransform());
    EXPECT_EQ(calls, 0);
}

// Destination column i reads source column (int)((srcX + i) * scaleFactor).
TEST(ImageExportTest, RegionGeometry)
{
    Image24 image(16, 8);
    fill<Px24>(image, [](int x, int y) { return rgb<unsigned char>((unsigned char)x, (unsigned char)y, 0); });
    // Red holds the source column and green the source row, so the output shows which source pixel
    // was read.
    auto columns = [](const Rows32& r, int n, int y) {
        std::vector<int> v;
        for (int i = 0; i < n; ++i)
            v.push_back(int((r.at(i, y) >> 16) & 255));
        return v;
    };
    Rows32 enlarged(4, 2);
    // The offset is in destination pixels and is scaled too: (3 + i) * 0.5 gives 1.5, 2, 2.5 and
    // 3, cut to 1, 2, 2 and 3.
    image.copyToRGB32(enlarged.function(), 3, 0, 4, 2, 0.5f, RowTransform());
    EXPECT_EQ(columns(enlarged, 4, 0), (std::vector<int> { 1, 2, 2, 3 }));

    Rows32 reduced(3, 4);
    // Factor 2 takes every second pixel: columns 0, 2 and 4, and for the last row 3 * 2 = 6.
    image.copyToRGB32(reduced.function(), 0, 0, 3, 4, 2.0f, lutData());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reduced.at(i, 0), lutEntry(unsigned(2 * i), 0, 0));
    EXPECT_EQ(reduced.at(2, 3), lutEntry(4, 6, 0));

    // Rows map the same way.
    Rows32 rows(2, 3);
    // Rows (3 + y) * 0.5 are 1.5, 2 and 2.5, so 1, 2 and 2. Both columns, 2 * 0.5 and 3 * 0.5,
    // fall on source column 1.
    image.copyToRGB32(rows.function(), 2, 3, 2, 3, 0.5f, identity);
    EXPECT_EQ(rows.at(0, 0), 0xFF010100u);
    EXPECT_EQ(rows.at(0, 1), 0xFF010200u);
    EXPECT_EQ(rows.at(1, 2), 0xFF010200u);

    RowsOf<unsigned short> r48(6, 2, 0);
    // Columns 2 * 3 = 6 and 3 * 3 = 9, rows 0 and 3, each widened by 257.
    image.copyToRGB48(r48.function(), 2, 0, 2, 2, 3.0f, RowTransform(), false);
    EXPECT_EQ(r48.samples[0][0], 6 * 257);
    EXPECT_EQ(r48.samples[0][1], 0);
    EXPECT_EQ(r48.samples[0][3], 9 * 257);
    EXPECT_EQ(r48.samples[1][1], 3 * 257);
    EXPECT_EQ(r48.samples[1][4], 3 * 257);

    RowsOf<float> r96(3, 1, 0.0f);
    image.copyToRGB96(r96.function(), 5, 7, 1, 1, 1.0f, RowTransformF());
    EXPECT_EQ(r96.samples[0][0], 5.0f / 255.0f);
    EXPECT_EQ(r96.samples[0][1], 7.0f / 255.0f);
}

TEST(ImageExportTest, ScrollStripLeavesUntouchedBytesAlone)
{
    Image48 image(64, 40);
    // Multiples of 257 come back as exactly x and y, so rounding plays no part in the expected
    // entries.
    fill<Px48>(image,
        [](int x, int y) { return rgb<unsigned short>((unsigned short)(x * 257), (unsigned short)(y * 257), 0); });
    const int width = 30, height = 20;
    Rows32 strip(width, height, 0x11111111u);
    // The first pair is where output starts within the strip, the second the source offset of the
    // whole strip. Skipping columns does not move the picture: the first pixel written, (10, 5),
    // shows source pixel (14, 7).
    image.copyToRGB32(strip.function(), 10, 5, 4, 2, width, height, 1.0f, lutData());
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(strip.asked.count(y), 0u) << y;
    for (int y = 5; y < height; ++y) {
        EXPECT_EQ(strip.asked[y], 1) << y;
        // In rows that are produced, the columns left of the start belong to what is already on
        // screen and must survive.
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(strip.at(x, y), 0x11111111u) << x << "," << y;
        for (int x = 10; x < width; ++x)
            ASSERT_EQ(strip.at(x, y), lutEntry(unsigned(4 + x), unsigned(2 + y), 0)) << x << "," << y;
        EXPECT_EQ(strip.at(width, y), 0x11111111u);
    }
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(strip.at(x, y), 0x11111111u);

    // With px = py = 0 it is the seven-argument form.
    Rows32 whole(width, height), full(width, height);
    image.copyToRGB32(whole.function(), 0, 0, 4, 2, width, height, 1.5f, lutData());
    image.copyToRGB32(full.function(), 4, 2, width, height, 1.5f, lutData());
    EXPECT_EQ(whole.words, full.words);
}

TEST(ImageExportTest, ScrollStripWithNothingToProduce)
{
    Image24 image(8, 8);
    fill<Px24>(image, [](int, int) { return rgb<unsigned char>(1, 1, 1); });
    Rows32 rows(4, 4, 3);
    // Starting at column 4 of 4 leaves no pixels, yet the four rows are still requested; nothing
    // may be written to them.
    image.copyToRGB32(rows.function(), 4, 0, 0, 0, 4, 4, 1.0f, lutData());
    EXPECT_EQ(rows.asked.size(), 4u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(rows.at(x, y), 3u);
    Rows32 none(4, 4, 3);
    // Starting at row 4 of 4 leaves no rows, so none is requested.
    image.copyToRGB32(none.function(), 0, 4, 0, 0, 4, 4, 1.0f, lutData());
    EXPECT_TRUE(none.asked.empty());
}

// The transform runs before the row is asked for, with the pixel count of the row.
TEST(ImageExportTest, TransformRunsBeforeRowFunction)
{
    Image24 image(6, 5);
    // Green carries the row number, so the transform, which is not told the row, can name it in
    // its event.
    fill<Px24>(image, [](int, int y) { return rgb<unsigned char>(0, (unsigned char)y, 0); });
    std::mutex m;
    std::vector<std::string> events;
    RowTransform transform = [&](unsigned short* row, int count) {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("t" + std::to_string(row[1] / 257) + ":" + std::to_string(count));
    };
    Rows32 rows(3, 5);
    auto rowFunction = [&](int y) {
        // The same lock as in the transform, so the list gives one common order of events.
        std::lock_guard<std::mutex> lock(m);
        events.push_back("r" + std::to_string(y));
        return reinterpret_cast<unsigned char*>(rows.words[size_t(y)].data());
    };
    image.copyToRGB32(rowFunction, 1, 0, 3, 5, 1.0f, transform);
    ASSERT_EQ(events.size(), 10u);
    for (int y = 0; y < 5; ++y) {
        // The event "t2:3" means that row 2 was transformed with 3 pixels. Rows may interleave, so
        // the order is compared within a row and not across the list.
        auto t = std::find(events.begin(), events.end(), "t" + std::to_string(y) + ":3");
        auto r = std::find(events.begin(), events.end(), "r" + std::to_string(y));
        ASSERT_NE(t, events.end());
        ASSERT_NE(r, events.end());
        EXPECT_LT(t - events.begin(), r - events.begin());
    }
}

TEST(ImageExportTest, ZeroWidthStillAsksForEveryRow)
{
    Image48 image(5, 5);
    fill<Px48>(image, [](int, int) { return rgb<unsigned short>(1, 1, 1); });
    std::atomic<int> transforms { 0 }, rowCalls { 0 };
    std::atomic<int> counts { 0 };
    RowTransform transform = [&](unsigned short*, int count) {
        ++transforms;
        counts += count;
    };
    // One word can serve as every row because a width of 0 must write nothing.
    uint32_t sink = 0xABCDEF01u;
    auto rowFunction = [&](int) {
        ++rowCalls;
        return reinterpret_cast<unsigned char*>(&sink);
    };
    image.copyToRGB32(rowFunction, 0, 0, 0, 3, 1.0f, transform);
    // An empty row still makes the full round of calls, with a pixel count of 0, so a transform
    // has to accept that count.
    EXPECT_EQ(transforms.load(), 3);
    EXPECT_EQ(rowCalls.load(), 3);
    EXPECT_EQ(counts.load(), 0);
    EXPECT_EQ(sink, 0xABCDEF01u);

    std::atomic<int> rows48 { 0 };
    // Repeats this for the 48-bit form with alpha, where the fourth sample must not be written for
    // a missing pixel either.
    unsigned short sink48[4] = { 5, 5, 5, 5 };
    image.copyToRGB48(
        [&](int) {
            ++rows48;
            return sink48;
        },
        0, 0, 0, 3, 1.0f, RowTransform(), true);
    EXPECT_EQ(rows48.load(), 3);
    EXPECT_EQ(sink48[0], 5);
}

TEST(ImageExportTest, LazyImageExportsItsComputedTiles)
{
    Image32 source(150, 90);
    fill<Px32>(source, [](int x, int y) {
        const uint32_t h = hashXY(x, y, 5);
        return rgbx((unsigned char)h, (unsigned char)(h >> 8), (unsigned char)(h >> 16), 0);
    });
    std::shared_ptr<Image> lazy = source.lazyClone(0.5f, false);
    // The eager clone is the reference: computing pixels during the export must give the same
    // result as computing them beforehand.
    std::shared_ptr<Image> eager = source.clone(0.5f, false);
    ASSERT_EQ(lazy->width(), 75);
    Rows32 a(75, 45), b(75, 45);
    lazy->copyToRGB32(a.function(), RowTransform());
    eager->copyToRGB32(b.function(), RowTransform());
    EXPECT_EQ(a.words, b.words);

    // A new clone is needed, since exporting the first one whole has already computed its tiles.
    std::shared_ptr<Image> lazyRegion = source.lazyClone(0.5f, false);
    Rows32 c(20, 10), d(20, 10);
    lazyRegion->copyToRGB32(c.function(), 40, 30, 20, 10, 1.0f, lutData());
    eager->copyToRGB32(d.function(), 40, 30, 20, 10, 1.0f, lutData());
    EXPECT_EQ(c.words, d.words);
    // The region begins at column 40, row 30, and exporting it must not compute tile 0.
    EXPECT_FALSE(dynamic_cast<Image32&>(*lazyRegion).tile(0).initialized);
}

// Whole-image export into a QImage scan line, the way saving and the canvas use it.
TEST(ImageExportTest, FillsQImageRows)
{
    Image48 image(37, 29);
    fill<Px48>(image, [](int x, int y) {
        // The largest values, 36 * 1700 = 61200 and 28 * 2200 = 61600, still fit 16 bits.
        return rgb<unsigned short>((unsigned short)(x * 1700), (unsigned short)(y * 2200), 40000);
    });
    QImage out(37, 29, QImage::Format_RGB32);
    image.copyToRGB32([&out](int y) { return out.scanLine(y); }, RowTransform());
    EXPECT_EQ(out.pixel(0, 0), qRgb(0, 0, (40000 + 128) / 257));
    // The direct path rounds: (61200 + 128) / 257 = 238.
    EXPECT_EQ(out.pixel(36, 28), qRgb((36 * 1700 + 128) / 257, (28 * 2200 + 128) / 257, (40000 + 128) / 257));

    // This format has four 16-bit samples per pixel, so the export must be asked for alpha; with
    // triples the pixels would not line up.
    QImage out64(37, 29, QImage::Format_RGBX64);
    image.copyToRGB48(
        [&out64](int y) { return reinterpret_cast<unsigned short*>(out64.scanLine(y)); }, RowTransform(), true);
    const QRgba64 p = out64.pixelColor(36, 28).rgba64();
    EXPECT_EQ(p.red(), 36 * 1700);
    EXPECT_EQ(p.green(), 28 * 2200);
    EXPECT_EQ(p.blue(), 40000);
    EXPECT_EQ(p.alpha(), 65535);
}

using ImageExportDeathTest = ::testing::Test;

TEST_F(ImageExportDeathTest, RegionOutsideTheImageStops)
{
    // Runs each dying statement in a newly started process, since forking is unreliable once other
    // threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Image24 image(10, 10);
    Rows32 rows(11, 11);
    // The pattern is a regular expression matched against the text of the failed assertion, so
    // brackets and plus signs are escaped. Rewording the condition in the code breaks the match.
    EXPECT_DEATH(image.copyToRGB32(rows.function(), 0, 0, 11, 1, 1.0f, lutData()),
        "\\(int\\)\\(\\(srcX \\+ width\\) \\* scaleFactor\\) <= this->width\\(\\)");
    // Rows 5 to 10 are one too many for a height of 10: (5 + 6) * 1 = 11.
    EXPECT_DEATH(image.copyToRGB32(rows.function(), 0, 5, 1, 6, 1.0f, RowTransform()),
        "\\(int\\)\\(\\(srcY \\+ height\\) \\* scaleFactor\\) <= this->height\\(\\)");
    EXPECT_DEATH(image.copyToRGB32(rows.function(), 0, 0, -1, 1, 1.0f, RowTransform()), "width >= 0");
    RowsOf<unsigned short> r48(30, 11, 0);
    EXPECT_DEATH(image.copyToRGB48(r48.function(), 0, 0, 1, -2, 1.0f, RowTransform(), false), "copyToRGB48");
    // With a factor below 1 the last column read must still lie inside.
    EXPECT_DEATH(image.copyToRGB32(rows.function(), 0, 0, 21, 1, 0.5f, lutData()), "copyToRGB32");
    // The strip form reads from the table, so a null table must stop it before the first pixel.
    EXPECT_DEATH(image.copyToRGB32(rows.function(), 0, 0, 0, 0, 1, 1, 1.0f, nullptr), "lut != nullptr");
}

} // namespace
