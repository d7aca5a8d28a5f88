/*
 * Checks how Buffer2D::copyTo converts samples and where it puts them. The conversion tests send
 * one value at a time through throughCopy, so each is tested on the path of a whole copy. The copy
 * tests mostly derive pixel values from coordinates or element indices, which makes a misplaced
 * element visible. The death tests at the end pin the conditions that stop the program when a
 * region or destination does not fit.
 */
#include "Core/Buffer2D.h"
#include "HDR-Engine/PointHDR.h"
#include "Imaging/ColorRGB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using RGB24px = ColorRGB<unsigned char, false>;
using RGB32px = ColorRGB<unsigned char, true>;
using RGB48px = ColorRGB<unsigned short, false>;
using RGB96px = ColorRGB<float, false>;

// The parameter type comes from the r member and cannot be deduced, so callers must name T; an int
// argument is converted to the channel type on entry.
template <class T> T grey(decltype(T {}.r) v)
{
    T p {};
    p.r = p.g = p.b = v;
    return p;
}

// One sample through a one-element whole copy, so the table is checked through the buffers.
template <class S, class D> D throughCopy(const S& s)
{
    Buffer2D<S> src(1, 1);
    src(0, 0) = s;
    Buffer2D<D> dst(1, 1);
    src.copyTo(dst);
    return dst(0, 0);
}

// Expected values are ints after truncation and wrapping: 0.5 times 255 is 127.5 and gives 127,
// 0.5 times 65535 is 32767.5 and gives 32767.
struct FloatCase {
    float in;
    int to8;
    int to16;
};

TEST(SampleConversion, FloatTruncatesAndWrapsWithoutClamping)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FloatCase cases[] = {
        { 0.0f, 0, 0 }, { 0.5f, 127, 32767 }, { 1.0f, 255, 65535 },
        { 1.5f, 126, 32766 }, // 382 mod 256, 98302 mod 65536
        { -0.5f, 129, 32769 }, // -127 mod 256, -32767 mod 65536
        { nan, 0, 0 }, { 1e30f, 0, 0 }, // outside the int range
    };
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.in);
        RGB96px s { c.in, c.in, c.in };
        EXPECT_EQ((throughCopy<RGB96px, RGB24px>(s).r), c.to8);
        EXPECT_EQ((throughCopy<RGB96px, RGB32px>(s).g), c.to8);
        EXPECT_EQ((throughCopy<RGB96px, RGB48px>(s).b), c.to16);
    }
}

TEST(SampleConversion, SixteenToEightRoundsIntoRgb24AndTruncatesIntoRgb32)
{
    struct Case {
        unsigned short in;
        int to24, to32;
    };
    // The columns part by half a step of 257: 129 rounds to (129 + 128) / 257 = 1 but truncates to
    // 129 / 257 = 0, and 32895 gives 128 against 127.
    const Case cases[]
        = { { 0, 0, 0 }, { 128, 0, 0 }, { 129, 1, 0 }, { 128 * 257 - 1, 128, 127 }, { 65535, 255, 255 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ((throughCopy<RGB48px, RGB24px>(grey<RGB48px>(c.in)).r), c.to24);
        EXPECT_EQ((throughCopy<RGB48px, RGB32px>(grey<RGB48px>(c.in)).r), c.to32);
    }
}

TEST(SampleConversion, WideningConversions)
{
    for (int v : { 0, 1, 127, 255 }) {
        // The factor 257 maps 255 to exactly 65535. The float results are compared without
        // tolerance, so even a last-bit difference from the plain division fails.
        EXPECT_EQ((throughCopy<RGB24px, RGB48px>(grey<RGB24px>(v)).g), v * 257);
        EXPECT_EQ((throughCopy<RGB24px, RGB96px>(grey<RGB24px>(v)).g), float(v) / 255.0f);
        EXPECT_EQ((throughCopy<RGB48px, RGB96px>(grey<RGB48px>(v * 257)).g), float(v * 257) / 65535.0f);
    }
    EXPECT_EQ((throughCopy<RGB24px, RGB96px>(grey<RGB24px>(255)).r), 1.0f);
}

TEST(SampleConversion, SpareByteOfPaddedDestination)
{
    RGB32px padded { 10, 20, 30, 99 };
    // The spare byte survives a copy between padded types; a source without one must leave 0
    // there.
    EXPECT_EQ((throughCopy<RGB32px, RGB32px>(padded).spare), 99);
    EXPECT_EQ((throughCopy<RGB24px, RGB32px>(RGB24px { 1, 2, 3 }).spare), 0);
    EXPECT_EQ((throughCopy<RGB48px, RGB32px>(grey<RGB48px>(4000)).spare), 0);
    EXPECT_EQ((throughCopy<RGB96px, RGB32px>(grey<RGB96px>(0.3f)).spare), 0);
    RGB24px dropped = throughCopy<RGB32px, RGB24px>(padded);
    EXPECT_EQ(dropped.r, 10);
    EXPECT_EQ(dropped.b, 30);
}

TEST(Buffer2DCopy, WholeCopyConvertsOverhangToo)
{
    Buffer2D<RGB24px> src(33, 1);
    Buffer2D<RGB48px> dst(33, 1);
    ASSERT_EQ(src.tilesCount(), 2);
    // All 1024 elements of both tiles are filled, though only 33 are visible. The t * 7 shift
    // makes the tiles differ, so swapped tiles would fail.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 1024; ++i)
            src.tile(t).data[i] = grey<RGB24px>((unsigned char)((i + t * 7) & 255));
    src.copyTo(dst);
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(dst.tile(t).data[i].g, ((i + t * 7) & 255) * 257) << t << ":" << i;
}

TEST(Buffer2DCopy, SameTypeCopyIsBitExactForPointHDR)
{
    Buffer2D<PointHDR> src(40, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 40; ++x)
            for (int b = 0; b < 32; ++b)
                reinterpret_cast<unsigned char*>(&src(x, y))[b] = (unsigned char)(x * 31 + y * 7 + b);
    Buffer2D<PointHDR> dst(40, 3);
    src.copyTo(dst);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(std::memcmp(&src(x, y), &dst(x, y), 32), 0);
}

// A source trimmed by cropSize keeps its old tile grid; tiles pair by position.
TEST(Buffer2DCopy, DifferentTileGridsPairTilesByPosition)
{
    Buffer2D<RGB48px> src(70, 70); // 3 x 3 tiles
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 70; ++x)
            src(x, y) = RGB48px { (unsigned short)x, (unsigned short)y, 5 };
    // The size drops to 40 x 40 but 3 tile columns remain, so the tile at column 0, row 1 has flat
    // index 3 here and 2 in the 2 x 2 destination.
    src.cropSize(40, 40);
    Buffer2D<RGB96px> small(40, 40); // 2 x 2 tiles: pairing by flat index ran past its table
    src.copyTo(small);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            ASSERT_EQ(small(x, y).r, float(x) / 65535.0f) << x << "," << y;
            ASSERT_EQ(small(x, y).g, float(y) / 65535.0f) << x << "," << y;
        }

    Buffer2D<RGB24px> narrow(40, 40); // 2 x 2 tiles
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            narrow(x, y) = RGB24px { (unsigned char)x, (unsigned char)y, 1 };
    Buffer2D<RGB24px> wide(100, 40); // 4 x 2 tiles: flat index k would land in another column
    // The last check needs these zeros: flat pairing would put narrow's tile 2 at x 64 to 95 of
    // wide and leave 6 at (70, 5).
    wide.setZero();
    narrow.copyTo(wide);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            ASSERT_EQ(wide(x, y).r, x);
            ASSERT_EQ(wide(x, y).g, y);
        }
    EXPECT_EQ(wide(70, 5).r, 0);
}

TEST(Buffer2DCopy, RegionCopy)
{
    Buffer2D<RGB24px> src(100, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            src(x, y) = RGB24px { (unsigned char)x, (unsigned char)y, 9 };
    Buffer2D<RGB48px> dst(40, 40);
    // Arguments are source x, source y, width and height. Neither origin is a multiple of 32, so
    // one destination tile draws on several source tiles; (39, 39) comes from (49, 59).
    src.copyTo(dst, 10, 20, 40, 40);
    EXPECT_EQ(dst(0, 0).r, 10 * 257);
    EXPECT_EQ(dst(0, 0).g, 20 * 257);
    EXPECT_EQ(dst(39, 39).r, 49 * 257);
    EXPECT_EQ(dst(39, 39).g, 59 * 257);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(dst(x, y).r, (10 + x) * 257);

    // Edge-aligned region and an empty region.
    Buffer2D<RGB24px> edge(10, 5);
    src.copyTo(edge, 90, 95, 10, 5);
    EXPECT_EQ(edge(9, 4).r, 99);
    Buffer2D<RGB24px> untouched(4, 4);
    untouched.setZero();
    // A zero width or height is accepted and writes nothing.
    src.copyTo(untouched, 0, 0, 0, 4);
    src.copyTo(untouched, 0, 0, 4, 0);
    EXPECT_EQ(untouched(0, 0).r, 0);
    EXPECT_EQ(untouched(3, 3).g, 0);
}

TEST(Buffer2DCopy, RegionOutsideLeavesRestOfDestinationAlone)
{
    Buffer2D<RGB24px> src(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            src(x, y) = RGB24px { 200, 200, 200 };
    Buffer2D<RGB24px> dst(8, 8);
    dst.setZero();
    src.copyTo(dst, 2, 2, 3, 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(dst(x, y).r, (x < 3 && y < 4) ? 200 : 0) << x << "," << y;
}

TEST(Buffer2DCopyDeathTest, RegionPreconditions)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Buffer2D<RGB24px> src(10, 10);
    Buffer2D<RGB24px> dst(10, 10);
    // The patterns are regular expressions, hence the escaped plus and parentheses. The second
    // call fails because 0 + 11 exceeds the source width of 10.
    EXPECT_DEATH(src.copyTo(dst, -1, 0, 5, 5), "srcX >= 0 && srcX \\+ width <= this->width\\(\\)");
    EXPECT_DEATH(src.copyTo(dst, 0, 0, 11, 5), "srcX >= 0 && srcX \\+ width <= this->width\\(\\)");
    Buffer2D<RGB24px> small(5, 10);
    // A whole copy needs a destination at least as wide as the source.
    EXPECT_DEATH(src.copyTo(small), "this->width_ <= buffer.width\\(\\)");
}

} // namespace
