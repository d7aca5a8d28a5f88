/*
 * Checks the eager resize and the fast sparse-grid copy of Buffer2D against formulas and
 * hand-worked pixels. patternRGB48 puts the same red values into a buffer and a plain float plane;
 * the resize runs on the first, referenceResize on the second, and the results must agree exactly.
 * Shrinking averages a window of bilinear samples, enlarging takes one sample, and a fast shrink
 * averages elements picked on a stepped grid. Other tests cover what surrounds the pixel values:
 * whole-tile copies, the spare byte, touched flags and elements outside the result.
 */
#include "Core/Buffer2D.h"
#include "HDR-Engine/PointHDR.h"
#include "Imaging/ColorRGB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using RGB24px = ColorRGB<unsigned char, false>;
using RGB32px = ColorRGB<unsigned char, true>;
using RGB48px = ColorRGB<unsigned short, false>;
using RGB96px = ColorRGB<float, false>;

// A plain row-major picture for the reference formulas.
struct Plane {
    int w, h;
    std::vector<float> v; // one channel
    // Does no clamping, so callers keep x and y inside the plane.
    float at(int x, int y) const { return v[size_t(y) * w + x]; }
};

// Returns the picture and overwrites red with its red channel. The values cover the 16-bit range,
// which a float holds exactly, so the plane loses nothing.
Buffer2D<RGB48px> patternRGB48(int w, int h, Plane& red)
{
    Buffer2D<RGB48px> b(w, h);
    red = { w, h, std::vector<float>(size_t(w) * h) };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned short r = (unsigned short)((x * 977 + y * 4099 + (x * y) % 13 * 1111) % 65536);
            b(x, y) = RGB48px { r, (unsigned short)(x * 300), (unsigned short)(y * 500) };
            red.v[size_t(y) * w + x] = r;
        }
    return b;
}

float bilinear(const Plane& p, int sx, int sy, float fx, float fy)
{
    // In the last column or row the neighbour is the element itself, so the blend there gives back
    // its value.
    const int sx1 = std::min(sx + 1, p.w - 1), sy1 = std::min(sy + 1, p.h - 1);
    const float top = p.at(sx1, sy) * fx + p.at(sx, sy) * (1.0f - fx);
    const float bottom = p.at(sx1, sy1) * fx + p.at(sx, sy1) * (1.0f - fx);
    return bottom * fy + top * (1.0f - fy);
}

// The eager resampling formulas, written out for one 16-bit channel.
unsigned short referenceResize(const Plane& p, float inv, int x, int y)
{
    // Positions are direct products here, not running sums, so they carry no error from one
    // element to the next.
    const float ux = float(x) * inv, uy = float(y) * inv;
    if (inv > 1.0f) {
        const int x0 = (int)ux, y0 = (int)uy;
        // The end is rounded to nearest and the window holds at least one column. At 0.75, x = 1
        // starts at 1.33 and ends at (int)3.17 = 3, so columns 1 and 2 are averaged.
        const int x1 = std::max(x0 + 1, (int)((inv + ux) + 0.5f));
        const int y1 = std::max(y0 + 1, (int)((inv + uy) + 0.5f));
        const float fx = ux - float(x0), fy = uy - float(y0);
        // Every sample in the window uses the same fractions fx and fy. Each is cut to an integer
        // before it is added, as is the mean at the end.
        float sum = 0;
        for (int sy = y0; sy < y1; ++sy)
            for (int sx = x0; sx < x1; ++sx)
                sum += float((unsigned short)(int)bilinear(p, sx, sy, fx, fy));
        return (unsigned short)(int)(sum / float((x1 - x0) * (y1 - y0)));
    }
    const int sx = (int)ux, sy = (int)uy;
    return (unsigned short)(int)bilinear(p, sx, sy, ux - float(sx), uy - float(sy));
}

class EagerResize : public ::testing::TestWithParam<float> { };

TEST_P(EagerResize, MatchesFormulasOnEveryElement)
{
    const float f = GetParam();
    Plane red;
    Buffer2D<RGB48px> src = patternRGB48(100, 70, red);
    // Sizes truncate: at 0.75 the result is 75 by 52, from 52.5.
    const int dw = (int)(100 * f), dh = (int)(70 * f);
    Buffer2D<RGB48px> dst(dw, dh);
    src.resizeTo(dst, f);
    const float inv = 1.0f / f;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            ASSERT_EQ(dst(x, y).r, referenceResize(red, inv, x, y)) << "f=" << f << " at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Factors, EagerResize, ::testing::Values(0.5f, 0.3f, 0.75f, 0.1f, 1.7f, 2.0f, 3.3f));

TEST(EagerResize, SmallCasesByHand)
{
    // 4 x 4 at 0.5: truncated mean of each 2 x 2 block.
    Buffer2D<RGB24px> s(4, 4);
    const unsigned char v[4][4] = { { 1, 2, 10, 11 }, { 2, 2, 12, 13 }, { 0, 0, 255, 255 }, { 0, 3, 255, 254 } };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            s(x, y) = RGB24px { v[y][x], 0, 0 };
    // Larger than the 2 by 2 result and zeroed, so that a write beyond the result would show.
    Buffer2D<RGB24px> half(4, 4);
    half.setZero();
    s.resizeTo(half, 0.5f);
    EXPECT_EQ(half(0, 0).r, 1); // (1 + 2 + 2 + 2) / 4 truncated
    EXPECT_EQ(half(1, 0).r, 11); // 46 / 4
    EXPECT_EQ(half(0, 1).r, 0); // 3 / 4
    EXPECT_EQ(half(1, 1).r, 254); // 1019 / 4
    EXPECT_EQ(half(2, 0).r, 0); // outside 2 x 2: untouched
    EXPECT_EQ(half(3, 3).r, 0);

    // 2 x 2 at 2: bilinear, right neighbour clamped.
    Buffer2D<RGB24px> two(2, 2);
    two(0, 0) = RGB24px { 10, 0, 0 };
    two(1, 0) = RGB24px { 21, 0, 0 };
    two(0, 1) = RGB24px { 30, 0, 0 };
    two(1, 1) = RGB24px { 40, 0, 0 };
    Buffer2D<RGB24px> up(4, 4);
    two.resizeTo(up, 2.0f);
    EXPECT_EQ(up(0, 0).r, 10);
    EXPECT_EQ(up(1, 0).r, 15); // 15.5 truncated
    EXPECT_EQ(up(2, 0).r, 21);
    EXPECT_EQ(up(3, 0).r, 21);

    // Into float: neighbours divided by 255 first, result not truncated.
    Buffer2D<RGB96px> upf(4, 4);
    two.resizeTo(upf, 2.0f);
    EXPECT_FLOAT_EQ(upf(1, 0).r, 15.5f / 255.0f);
}

TEST(EagerResize, ThreeQuarterWindows)
{
    // 4 x 4 at 0.75: windows (0,1), (1,3), (2,4) with fractions 0, 1/3, 2/3.
    Buffer2D<RGB96px> s2(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            s2(x, y) = RGB96px { float(x * 10), 0, 0 };
    Buffer2D<RGB96px> d2(3, 3);
    s2.resizeTo(d2, 0.75f);
    // Taken from the rounded floats 4/3 and 8/3, so the fractions carry about the same error as
    // the positions in the resize. All rows are equal, so only the column windows matter.
    const float f1 = 1.3333334f - 1.0f, f2 = 2.6666667f - 2.0f;
    EXPECT_FLOAT_EQ(d2(0, 0).r, 0.0f);
    // Window 1..2 from 1 + f1: samples 10 + 10 f1 and 20 + 10 f1.
    EXPECT_FLOAT_EQ(d2(1, 0).r, ((10 + 10 * f1) + (20 + 10 * f1)) / 2);
    // Window 2..3 from 2 + f2: the last sample's right neighbour is column 3 itself.
    EXPECT_FLOAT_EQ(d2(2, 0).r, ((20 + 10 * f2) + 30) / 2);
}

TEST(EagerResize, FactorOneCopiesWholeTiles)
{
    // 33 columns need two tiles, and most elements of the second lie outside the picture. The
    // checks read such elements to show that the tiles are converted whole.
    Buffer2D<RGB24px> s(33, 1);
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 1024; ++i)
            s.tile(t).data[i] = RGB24px { (unsigned char)i, 1, 2 };
    Buffer2D<RGB48px> d(33, 1);
    s.resizeTo(d, 1.0f);
    // Going from 8 to 16 bits multiplies by 257, so 255 becomes 65535. Index 1023 holds 1023 mod
    // 256 = 255.
    EXPECT_EQ(d.tile(1).data[1023].r, 255 * 257);
    Buffer2D<RGB48px> d2(33, 1);
    s.copyTo(d2, 1.0f, true);
    EXPECT_EQ(d2.tile(1).data[1000].r, (1000 & 255) * 257);
}

TEST(EagerResize, ZeroSizedResultWritesNothing)
{
    Buffer2D<RGB24px> s(3, 3);
    Buffer2D<RGB24px> d(1, 1);
    d(0, 0) = RGB24px { 7, 7, 7 };
    // 3 * 0.2 truncates to a size of zero.
    s.resizeTo(d, 0.2f);
    EXPECT_EQ(d(0, 0).r, 7);
}

TEST(EagerResize, PaddedDestinationGetsZeroSpare)
{
    Buffer2D<RGB32px> s(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            s(x, y) = RGB32px { 100, 100, 100, 200 };
    // The spare byte is 200 in the source and 77 in the destination beforehand, so a zero
    // afterwards was neither copied nor left over.
    for (float f : { 0.5f, 2.0f }) {
        Buffer2D<RGB32px> d((int)(8 * f), (int)(8 * f));
        for (int t = 0; t < d.tilesCount(); ++t)
            for (int i = 0; i < 1024; ++i)
                d.tile(t).data[i].spare = 77;
        s.resizeTo(d, f);
        EXPECT_EQ(d(0, 0).spare, 0);
        EXPECT_EQ(d(1, 1).r, 100);
        s.copyTo(d, f, f < 1);
        EXPECT_EQ(d(1, 1).spare, 0);
    }
}

// Sparse grid ---------------------------------------------------------------

TEST(SparseGrid, HalfAveragesEachBlock)
{
    Buffer2D<RGB24px> s(6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            s(x, y) = RGB24px { (unsigned char)(x * 7 + y * 40 + (x * y) % 3), 0, 0 };
    Buffer2D<RGB24px> d(3, 2);
    s.copyTo(d, 0.5f, true);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Both steps of a 2 by 2 block are sampled at this factor, so the sparse grid misses
            // nothing and the result is the exact truncated mean.
            const int sum
                = s(2 * x, 2 * y).r + s(2 * x + 1, 2 * y).r + s(2 * x, 2 * y + 1).r + s(2 * x + 1, 2 * y + 1).r;
            EXPECT_EQ(d(x, y).r, sum / 4);
        }
}

TEST(SparseGrid, QuarterSamplesTheSteppedColumns)
{
    // Steps at 0.25 are 2, 1, 2, 3, 1, 2, 1, 2: window 0..3 samples 0 and 2, window 4..7 samples 4, 5 and 7.
    Buffer2D<RGB48px> s(8, 8);
    // Red holds one bit per column and green one per row, so a sum reveals exactly which columns
    // and rows were sampled.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            s(x, y) = RGB48px { (unsigned short)(1u << x), (unsigned short)(1u << y), (unsigned short)(x + y) };
    Buffer2D<RGB48px> d(2, 2);
    s.copyTo(d, 0.25f, true);
    EXPECT_EQ(d(0, 0).r, (1 + 4) * 2 / 4); // 4 samples
    EXPECT_EQ(d(1, 0).r, (16 + 32 + 128) * 2 / 6); // 6 samples
    // Three columns on three rows give 528 / 9 = 58. Green gives the same, so rows are stepped
    // like columns.
    EXPECT_EQ(d(1, 1).r, (16 + 32 + 128) * 3 / 9); // 9 samples
    EXPECT_EQ(d(1, 1).g, (16 + 32 + 128) * 3 / 9);
}

TEST(SparseGrid, TouchedFlagIsOrOfSampledTiles)
{
    Buffer2D<PointHDR> s(128, 64); // 4 x 2 tiles
    s.setZero();
    Buffer2D<PointHDR> d(64, 32); // 2 x 1 tiles at 0.5
    // Both flags start true; tile 0 must lose its flag, so the old value does not enter the
    // result.
    d.tile(0).touched = true;
    d.tile(1).touched = true;
    s.tile(3).touched = true; // tile column 3, row 0: source columns 96..127
    s.copyTo(d, 0.5f, true);
    EXPECT_FALSE(d.tile(0).touched); // sampled source tiles 0, 1, 4, 5: none touched
    EXPECT_TRUE(d.tile(1).touched);
}

TEST(SparseGrid, PointHDRFieldsAndMasksAverageWithTruncation)
{
    Buffer2D<PointHDR> s(2, 2);
    s.setZero();
    const int y[4] = { 1000, 1001, 1001, 1001 };
    const int m[4] = { 255, 254, 254, 254 };
    for (int i = 0; i < 4; ++i) {
        PointHDR& p = s(i % 2, i / 2);
        // The sums are 4003 for Y, 1017 for the mask and 3 for tmpMask; a quarter of each is
        // truncated, not rounded.
        p.Y = (unsigned short)y[i];
        p.masks[11] = (unsigned char)m[i];
        p.tmpMask = (unsigned char)(i == 0 ? 3 : 0);
    }
    Buffer2D<PointHDR> d(1, 1);
    s.copyTo(d, 0.5f, true);
    EXPECT_EQ(d(0, 0).Y, 1000); // 4003 / 4 = 1000.75
    EXPECT_EQ(d(0, 0).masks[11], 254);
    EXPECT_EQ(d(0, 0).tmpMask, 0); // 0.75
    Buffer2D<PointHDR> r(1, 1);
    // At 0.5 the general resize covers the same four elements with zero fractions, so it agrees
    // with the fast copy.
    s.resizeTo(r, 0.5f);
    EXPECT_EQ(r(0, 0).Y, 1000);
    EXPECT_EQ(r(0, 0).masks[11], 254);
}

// An enlarging fast copy is the general resize: the sparse grid has no samples to average.
class FastEnlarge : public ::testing::TestWithParam<float> { };

TEST_P(FastEnlarge, EqualsGeneralResize)
{
    const float f = GetParam();
    Plane red;
    const Buffer2D<RGB48px> src = patternRGB48(45, 37, red);
    // At 1.01 the size stays 45 by 37, yet the factor is not 1, so positions still fall between
    // elements.
    const int dw = (int)(45 * f), dh = (int)(37 * f);
    Buffer2D<RGB48px> fast(dw, dh), general(dw, dh);
    src.copyTo(fast, f, true);
    src.resizeTo(general, f);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            ASSERT_EQ(fast(x, y).r, general(x, y).r) << "f=" << f << " at " << x << "," << y;
            ASSERT_EQ(fast(x, y).g, general(x, y).g) << "f=" << f << " at " << x << "," << y;
            ASSERT_EQ(fast(x, y).b, general(x, y).b) << "f=" << f << " at " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Factors, FastEnlarge, ::testing::Values(1.01f, 1.5f, 2.0f, 3.7f));

} // namespace
