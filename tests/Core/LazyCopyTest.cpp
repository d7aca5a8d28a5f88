/*
 * Checks buffers whose plain or resized copies are worked out tile by tile, on first read. A test
 * fills a source, attaches a destination with clone, copyTo or resizeTo, then reads elements and
 * compares them with a reference formula, a hand-worked value or the general resize. Tiles are 32
 * by 32, and their initialized and touched flags show when a tile was filled and from what. Order
 * matters: a change to the source shows only in destination tiles that have not been read yet or
 * have been cleared since.
 */
#include "Core/Buffer2D.h"
#include "HDR-Engine/PointHDR.h"
#include "Imaging/ColorRGB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using RGB24px = ColorRGB<unsigned char, false>;
using RGB48px = ColorRGB<unsigned short, false>;

// Values lie in 0..4999, so a float holds each one exactly and none is negative. The (x * y) % 7
// term keeps the picture from being a plain slope.
LazyBuffer2D<int> intPattern(int w, int h)
{
    LazyBuffer2D<int> b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b(x, y) = (x * 37 + y * 101 + (x * y) % 7 * 13) % 5000;
    return b;
}

// The lazy resampling formulas for int elements: positions are running sums restarted per tile.
int referenceLazyResize(const LazyBuffer2D<int>& s, float inv, int x, int y)
{
    const int W = s.width(), H = s.height();
    // Starts at the tile's first column and adds inv once per step instead of multiplying, because
    // repeated float addition rounds differently. For x = 35 that is 32 * inv plus inv three
    // times.
    float sx = float(x / 32 * 32) * inv;
    for (int i = 0; i < x % 32; ++i)
        sx += inv;
    float sy = float(y / 32 * 32) * inv;
    for (int i = 0; i < y % 32; ++i)
        sy += inv;
    const int ix = (int)sx, iy = (int)sy;
    const float fx = sx - float(ix), fy = sy - float(iy);
    auto sample = [&](int px, int py) {
        // At the right and bottom edges the neighbour is the element itself, so this read stays
        // inside the source.
        const int px1 = std::min(px + 1, W - 1), py1 = std::min(py + 1, H - 1);
        const float top = float(s(px1, py)) * fx + float(s(px, py)) * (1.0f - fx);
        const float bottom = float(s(px1, py1)) * fx + float(s(px, py1)) * (1.0f - fx);
        return bottom * fy + top * (1.0f - fy);
    };
    if (inv > 1.0f) {
        // The window is half-open and its end truncates: with inv = 2 and sx = 4 it covers columns
        // 4 and 5.
        const int x1 = (int)(sx + inv), y1 = (int)(sy + inv);
        // Each sample is cut to int before it is added and the mean is cut again. Summing the raw
        // floats could give a different result.
        float sum = 0;
        for (int py = iy; py < y1; ++py)
            for (int px = ix; px < x1; ++px)
                sum += float((int)sample(px, py));
        return (int)(sum / float((x1 - ix) * (y1 - iy)));
    }
    return (int)sample(ix, iy);
}

class LazyResize : public ::testing::TestWithParam<float> { };

TEST_P(LazyResize, MatchesRunningSumFormulas)
{
    const float f = GetParam();
    LazyBuffer2D<int> src = intPattern(90, 75);
    std::shared_ptr<LazyBuffer2D<int>> dst = src.clone(f, false);
    // The sizes are asserted first because the loops below run over them. They truncate: 75 rows
    // at 0.5 give 37.
    ASSERT_EQ(dst->width(), (int)(90 * f));
    ASSERT_EQ(dst->height(), (int)(75 * f));
    const float inv = 1.0f / f;
    for (int y = 0; y < dst->height(); ++y)
        for (int x = 0; x < dst->width(); ++x)
            ASSERT_EQ((*dst)(x, y), referenceLazyResize(src, inv, x, y)) << "f=" << f << " " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Factors, LazyResize, ::testing::Values(0.5f, 0.3f, 0.7f, 1.5f, 2.0f));

// An enlarging fast copy is the general resize: the sparse grid has no samples to average.
class LazyFastEnlarge : public ::testing::TestWithParam<float> { };

TEST_P(LazyFastEnlarge, EqualsGeneralResize)
{
    const float f = GetParam();
    const LazyBuffer2D<int> src = intPattern(45, 37);
    std::shared_ptr<LazyBuffer2D<int>> fast = src.clone(f, true);
    std::shared_ptr<LazyBuffer2D<int>> general = src.clone(f, false);
    ASSERT_EQ(fast->width(), general->width());
    ASSERT_EQ(fast->height(), general->height());
    for (int y = 0; y < fast->height(); ++y)
        for (int x = 0; x < fast->width(); ++x)
            ASSERT_EQ((*fast)(x, y), (*general)(x, y)) << "f=" << f << " at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Factors, LazyFastEnlarge, ::testing::Values(1.01f, 1.5f, 2.0f, 3.7f));

TEST(LazyCopy, NothingIsComputedUntilRead)
{
    LazyBuffer2D<int> src = intPattern(100, 100);
    LazyBuffer2D<int> dst(50, 50);
    static_cast<const LazyBuffer2D<int>&>(src).copyTo(dst, 0.5f, true);
    // The 50 by 50 destination has 2 by 2 tiles. Looking at a tile must not fill it, or this check
    // would itself set the flag.
    for (int t = 0; t < dst.tilesCount(); ++t)
        EXPECT_FALSE(dst.tile(t).initialized);
    (void)dst(40, 3);
    // The read at (40, 3) fills the tile that starts at column 32 and leaves the first tile alone.
    EXPECT_TRUE(dst.tile(40, 3).initialized);
    EXPECT_FALSE(dst.tile(0, 0).initialized);
}

TEST(LazyCopy, HalfShrinkAveragesBlocksExactly)
{
    LazyBuffer2D<RGB24px> src(2, 2);
    src(0, 0) = RGB24px { 1, 0, 0 };
    src(1, 0) = RGB24px { 2, 0, 0 };
    src(0, 1) = RGB24px { 2, 0, 0 };
    src(1, 1) = RGB24px { 2, 0, 0 };
    LazyBuffer2D<RGB24px> dst(1, 1);
    // With inv = 2 the window starts at 0 with zero fractions, so the four elements enter the mean
    // unblended.
    src.resizeTo(dst, 0.5f);
    EXPECT_EQ(dst(0, 0).r, 1); // 7 / 4 truncated
}

TEST(LazyCopy, EnlargeByTwo)
{
    LazyBuffer2D<RGB24px> src(3, 1);
    src(0, 0) = RGB24px { 10, 0, 0 };
    src(1, 0) = RGB24px { 21, 0, 0 };
    src(2, 0) = RGB24px { 50, 0, 0 };
    LazyBuffer2D<RGB24px> dst(6, 2);
    src.resizeTo(dst, 2.0f);
    // Position 1 * 0.5 lies halfway between 10 and 21, which gives 15.5, truncated.
    EXPECT_EQ(dst(1, 0).r, 15);
    EXPECT_EQ(dst(4, 0).r, 50);
    EXPECT_EQ(dst(5, 0).r, 50); // last two from the last column alone
    // The source has a single row, so the lower neighbour is clamped to row 0.
    EXPECT_EQ(dst(5, 1).r, 50);
}

TEST(LazyCopy, SparseGridQuarterAndTouchedFlag)
{
    LazyBuffer2D<RGB48px> src(64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            src(x, y) = RGB48px { (unsigned short)(x < 8 ? 1u << x : 0), 0, 0 };
    src.tile(1).touched = true; // columns 32..63
    LazyBuffer2D<RGB48px> dst(16, 8);
    dst.tile(0).touched = true;
    static_cast<const LazyBuffer2D<RGB48px>&>(src).copyTo(dst, 0.25f, true);
    // Columns 0 and 2 on two rows give 10 / 4 = 2; columns 4, 5 and 7 on two rows give 352 / 6 =
    // 58.
    EXPECT_EQ(dst(0, 0).r, (1 + 4) * 2 / 4);
    EXPECT_EQ(dst(1, 0).r, (16 + 32 + 128) * 2 / 6);
    EXPECT_TRUE(dst.tile(0).touched); // one sampled source tile is touched

    src.tile(1).touched = false;
    LazyBuffer2D<RGB48px> dst2(16, 8);
    // Starting from true shows that filling the tile overwrites the flag instead of adding to it.
    // The fill happens at the read, so the read must come before the check.
    dst2.tile(0).touched = true;
    static_cast<const LazyBuffer2D<RGB48px>&>(src).copyTo(dst2, 0.25f, true);
    (void)dst2(0, 0);
    EXPECT_FALSE(dst2.tile(0).touched);
}

TEST(LazyCopy, KeepsSourceStorageAliveAndFollowsClear)
{
    auto src = std::make_unique<LazyBuffer2D<int>>(intPattern(40, 40));
    LazyBuffer2D<int> dst(40, 40);
    src->copyTo(dst);
    // This read fixes the values of the first tile, so the later write of -1 to the source stays
    // unseen there.
    EXPECT_EQ(dst(5, 5), (*src)(5, 5));
    (*src)(39, 39) = 4321;
    // Tile (32, 32) was not read yet, so it sees the change.
    EXPECT_EQ(dst(39, 39), 4321);
    (*src)(5, 5) = -1;
    EXPECT_NE(dst(5, 5), -1);
    // Clearing drops the computed values but keeps the link to the source, so the next read
    // computes them again.
    dst.clear();
    EXPECT_EQ(dst(5, 5), -1);
    src.reset();
    dst.clear();
    EXPECT_EQ(dst(39, 39), 4321); // read from storage the initializer still owns
}

TEST(LazyCopy, PointHDRFastFactorOneIsWholeCopy)
{
    LazyBuffer2D<PointHDR> src(33, 33);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 33; ++x) {
            // At most 32032, which fits 16 bits; the mask sum is at most 64. Column 32 and row 32
            // reach into further tiles.
            src(x, y).Y = (unsigned short)(x * 1000 + y);
            src(x, y).masks[3] = (unsigned char)(x + y);
        }
    LazyBuffer2D<PointHDR> dst(33, 33);
    src.copyTo(dst, 1.0f, true);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 33; ++x) {
            ASSERT_EQ(dst(x, y).Y, x * 1000 + y);
            ASSERT_EQ(dst(x, y).masks[3], x + y);
        }
}

TEST(LazyCopy, EagerAndLazyShrinkDifferByDesign)
{
    // At 0.75 the eager window ends at (int)(pos + inv + 0.5), the lazy one at (int)(pos + inv).
    Buffer2D<RGB24px> eagerSrc(4, 4);
    LazyBuffer2D<RGB24px> lazySrc(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            eagerSrc(x, y) = RGB24px { (unsigned char)(x * 60), 0, 0 };
            lazySrc(x, y) = RGB24px { (unsigned char)(x * 60), 0, 0 };
        }
    Buffer2D<RGB24px> eager(3, 3);
    eagerSrc.resizeTo(eager, 0.75f);
    LazyBuffer2D<RGB24px> lazy(3, 3);
    lazySrc.resizeTo(lazy, 0.75f);
    EXPECT_EQ(lazy(0, 0).r, 0);
    // Element 1 starts at 1.33. The eager window ends at (int)3.17 = 3 and averages columns 1 and
    // 2 to about 110; the lazy one ends at (int)2.67 = 2 and keeps column 1 alone, about 80.
    EXPECT_NE(eager(1, 0).r, lazy(1, 0).r);
}

} // namespace
