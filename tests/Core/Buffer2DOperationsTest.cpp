/*
 * Checks the Buffer2D operations that work on a whole buffer: clearing, flipping, copy
 * construction and moving. The flip tests compare against an untouched copy of a patterned buffer.
 * The lazy cases set lazy_ by hand after filling the pixels, then check whether the operation
 * moves data, resets tile state or carries the flag along.
 */
#include "Core/Buffer2D.h"
#include "HDR-Engine/PointHDR.h"
#include "Imaging/ColorRGB.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

void fillPattern(Buffer2D<PointHDR>& b)
{
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            // Byte i holds x * 13 + y * 29 + i modulo 256, so neighbours differ in every byte: by
            // 13 along a row, by 29 down a column.
            PointHDR& p = b(x, y);
            for (int i = 0; i < 32; ++i)
                p.setByte(i, (unsigned char)(x * 13 + y * 29 + i));
        }
}

unsigned char firstByte(const Buffer2D<PointHDR>& b, int x, int y)
{
    return b(x, y).byte(0);
}

TEST(Buffer2DOperations, SetZeroClearsOverhangAndKeepsFlags)
{
    Buffer2D<unsigned char> b(33, 2);
    for (int t = 0; t < b.tilesCount(); ++t) {
        std::memset(b.tile(t).data, 0xAB, 1024);
        b.tile(t).touched = true;
        b.tile(t).version = 5;
    }
    b.setZero();
    for (int t = 0; t < b.tilesCount(); ++t) {
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(b.tile(t).data[i], 0);
        EXPECT_TRUE(b.tile(t).touched);
        EXPECT_EQ(b.tile(t).version, 5);
    }
    // A zero width gives no tiles at all, and both operations must cope with that.
    Buffer2D<bool> empty(0, 7);
    empty.setZero();
    empty.flipHorizontal();
    EXPECT_EQ(empty.tilesCount(), 0);
}

struct FlipCase {
    int w, h;
};

class Buffer2DFlip : public ::testing::TestWithParam<FlipCase> { };

TEST_P(Buffer2DFlip, MirrorsAndRestores)
{
    const int w = GetParam().w, h = GetParam().h;
    Buffer2D<PointHDR> b(w, h);
    fillPattern(b);
    Buffer2D<PointHDR> original(w, h);
    b.copyTo(original);

    b.flipHorizontal();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(std::memcmp(&b(x, y), &original(w - 1 - x, y), 32), 0);
    b.flipHorizontal();
    // This starts from the twice-flipped buffer, so the vertical check also fails if the second
    // horizontal flip did not restore it.
    b.flipVertical();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(std::memcmp(&b(x, y), &original(x, h - 1 - y), 32), 0);
    b.flipVertical();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(firstByte(b, x, y), firstByte(original, x, y));
}

// 33 x 35 crosses tile edges with partly used tiles and has a middle row and column; 64 fills two
// tile columns exactly.
INSTANTIATE_TEST_SUITE_P(Sizes, Buffer2DFlip,
    ::testing::Values(FlipCase { 1, 1 }, FlipCase { 1, 5 }, FlipCase { 5, 1 }, FlipCase { 33, 35 }, FlipCase { 64, 7 },
        FlipCase { 2, 2 }));

TEST(Buffer2DOperations, FlipOfLazyBufferOnlyClearsTiles)
{
    Buffer2D<PointHDR> b(40, 40);
    fillPattern(b);
    const unsigned char before = firstByte(b, 0, 0);
    b.lazy_ = true;
    for (int t = 0; t < b.tilesCount(); ++t) {
        b.tile(t).initialized = true;
        b.tile(t).version = 3;
    }
    b.flipHorizontal();
    for (int t = 0; t < b.tilesCount(); ++t) {
        EXPECT_FALSE(b.tile(t).initialized);
        EXPECT_EQ(b.tile(t).version, 0);
    }
    // Read from the tile storage, since the tiles now count as uninitialized. Had the flip moved
    // elements, this byte would be 39 * 13 mod 256 = 251 instead of 0.
    EXPECT_EQ(b.tile(0).data[0].byte(0), before);
}

TEST(Buffer2DOperations, CopyConstructorOfLazyBufferIsEager)
{
    using Px = ColorRGB<unsigned short, false>;
    Buffer2D<Px> src(50, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            src(x, y) = Px { (unsigned short)x, (unsigned short)y, 3 };
    src.lazy_ = true;
    // It writes nothing, so the pixels stored above stay valid even if the copy runs it.
    src.setTileInitializer([](TileBuffer<Px>&, int, int, int, int) {});
    Buffer2D<Px> copy(src);
    EXPECT_FALSE(copy.lazy_);
    EXPECT_FALSE(static_cast<bool>(copy.tileInitializer_));
    EXPECT_NE(copy.tile(0).data, src.tile(0).data);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(copy(x, y).r, x);
}

TEST(Buffer2DOperations, MoveKeepsLazyFlag)
{
    Buffer2D<unsigned char> b(3, 3);
    b.lazy_ = true;
    Buffer2D<unsigned char> moved(std::move(b));
    EXPECT_TRUE(moved.lazy_);
    EXPECT_EQ(moved.width(), 3);
}

} // namespace
