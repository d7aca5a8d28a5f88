#include "HDR-Engine/BlurFilter.h"

#include "HDR-Engine/ContrastTestBuffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ContrastTest;
namespace Wd = PointHDRWord;

// ---------------------------------------------------------------------------
// Reference: every output as a direct tent-weighted sum (in double precision), with
// the sampling rules of the running window written out position by position:
// positions -r .. r are read before anything is stored (p < 0 through the boundary
// rule, 0 <= p <= r from position min(p, n - 1)); a position p > r is read after
// output p - r - 1 has been stored (inside the line from p itself, beyond its end
// through the boundary rule), so an in-place pass sees its own results there.

struct Line {
    int n;
    std::vector<double> old; // the line before the pass
    bool inPlace; // results overwrite the samples
    std::function<int(int p)> positionOf; // boundary rule for p outside 0 .. n - 1
    std::function<bool(int p)> outside; // samples outside the line read elsewhere
    std::function<double(int p)> outsideValue;
};

std::vector<double> referenceLine(const Line& line, int r, double lo, double hi)
{
    const int n = line.n;
    std::vector<double> out(size_t(n), 0.0);
    const double f = 1.0 / (double(r + 1) * double(r + 1));
    auto value = [&](int p) {
        const int stored = p <= r ? 0 : p - r;
        const bool primedInside = p >= 0 && p <= r;
        if (!primedInside && (p < 0 || p > n - 1) && line.outside && line.outside(p))
            return line.outsideValue(p);
        int q;
        if (p < 0)
            q = line.positionOf(p);
        else if (p <= r)
            q = std::min(p, n - 1);
        else if (p <= n - 1)
            q = p;
        else
            q = line.positionOf(p);
        return (line.inPlace && q < stored) ? out[size_t(q)] : line.old[size_t(q)];
    };
    for (int j = 0; j < n; ++j) {
        double acc = 0.0;
        for (int d = -r; d <= r; ++d)
            acc += double(r + 1 - std::abs(d)) * value(j + d);
        double v = acc * f;
        v = std::min(std::max(v, lo), hi);
        out[size_t(j)] = std::trunc(v);
    }
    return out;
}

int mirror(int p, int n)
{
    if (p < 0)
        return std::min(-p, n - 1);
    if (p > n - 1)
        return std::max(0, 2 * (n - 1) - p);
    return p;
}

// Field values of a word as read by the filter.
double readWord(const PointHDR& p, int word, bool isSigned)
{
    return isSigned ? double(p.signedWord(word)) : double(p.word(word));
}

// The 2D reference of blur2D on a copy of the buffer; returns dst values, row by row.
std::vector<double> reference2D(
    const Buffer2D<PointHDR>& b, int src, int dst, bool isSigned, int r, bool panorama, int marginX, int marginY)
{
    const int w = b.width_, h = b.height_;
    const double lo = isSigned ? -32768.0 : 0.0, hi = isSigned ? 32767.0 : 65535.0;
    std::vector<double> field(size_t(w) * size_t(h));
    // Horizontal pass.
    const int period = w - marginX;
    for (int y = 0; y < h; ++y) {
        Line line;
        line.n = w;
        line.inPlace = src == dst;
        for (int x = 0; x < w; ++x)
            line.old.push_back(readWord(px(b, x, y), src, isSigned));
        if (panorama)
            line.positionOf
                = [w, period](int p) { return p < 0 ? std::max(0, p + period) : std::min(p - period, w - 1); };
        else
            line.positionOf = [w](int p) { return mirror(p, w); };
        const std::vector<double> out = referenceLine(line, r, lo, hi);
        for (int x = 0; x < w; ++x)
            field[size_t(y) * size_t(w) + size_t(x)] = out[size_t(x)];
    }
    // Vertical pass, in place; across the poles from the horizontal result.
    const std::vector<double> afterHorizontal = field;
    const int half = (w - marginX) / 2;
    for (int x = 0; x < w; ++x) {
        Line line;
        line.n = h;
        line.inPlace = true;
        for (int y = 0; y < h; ++y)
            line.old.push_back(afterHorizontal[size_t(y) * size_t(w) + size_t(x)]);
        line.positionOf = [h](int p) { return mirror(p, h); };
        if (panorama) {
            int shifted = x + half;
            if (shifted >= w)
                shifted = (shifted + marginX) % w;
            line.outside = [](int) { return true; };
            line.outsideValue = [&, shifted](int p) {
                const int row = p < 0 ? std::min(marginY - p, h - 1) : std::max(0, 2 * (h - 1) - marginY - p);
                return afterHorizontal[size_t(row) * size_t(w) + size_t(shifted)];
            };
        }
        const std::vector<double> out = referenceLine(line, r, lo, hi);
        for (int y = 0; y < h; ++y)
            field[size_t(y) * size_t(w) + size_t(x)] = out[size_t(y)];
    }
    return field;
}

// ---------------------------------------------------------------------------

enum class Pair { YtoS, StoS, CsToFBs, FYtoFY };

struct Case {
    const char* name;
    int w, h, radius;
    bool panorama;
    int marginX, marginY;
    Pair pair;
};

void runBlur(Pair pair, bool panorama, Buffer2D<PointHDR>& b, int mx, int my, int r)
{
    switch (pair) {
    case Pair::YtoS:
        if (panorama)
            BlurFilter360<unsigned short, PointHDR, Wd::Y, Wd::S>::blur2D(b, b, mx, my, r);
        else
            BlurFilter<unsigned short, PointHDR, Wd::Y, Wd::S>::blur2D(b, b, r);
        break;
    case Pair::StoS:
        if (panorama)
            BlurFilter360<unsigned short, PointHDR, Wd::S, Wd::S>::blur2D(b, b, mx, my, r);
        else
            BlurFilter<unsigned short, PointHDR, Wd::S, Wd::S>::blur2D(b, b, r);
        break;
    case Pair::CsToFBs:
        if (panorama)
            BlurFilter360<short, PointHDR, Wd::Cs, Wd::FBs>::blur2D(b, b, mx, my, r);
        else
            BlurFilter<short, PointHDR, Wd::Cs, Wd::FBs>::blur2D(b, b, r);
        break;
    case Pair::FYtoFY:
        if (panorama)
            BlurFilter360<unsigned short, PointHDR, Wd::FY, Wd::FY>::blur2D(b, b, mx, my, r);
        else
            BlurFilter<unsigned short, PointHDR, Wd::FY, Wd::FY>::blur2D(b, b, r);
        break;
    }
}

void words(Pair pair, int& src, int& dst, bool& isSigned)
{
    switch (pair) {
    case Pair::YtoS:
        src = Wd::Y, dst = Wd::S, isSigned = false;
        break;
    case Pair::StoS:
        src = dst = Wd::S, isSigned = false;
        break;
    case Pair::CsToFBs:
        src = Wd::Cs, dst = Wd::FBs, isSigned = true;
        break;
    case Pair::FYtoFY:
        src = dst = Wd::FY, isSigned = false;
        break;
    }
}

// A textured buffer with every word set, signed values in word 2.
Buffer2D<PointHDR> texturedBuffer(int w, int h)
{
    Buffer2D<PointHDR> b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            PointHDR& p = px(b, x, y);
            for (int k = 0; k < 16; ++k)
                p.setWord(k, (unsigned short)texture(x + 3 * k, y + k, k + 1));
            p.setSignedWord(Wd::Cs, short(texture(x, y, 99) - 32768));
            // Large flat areas mixed with sharp edges.
            if ((x / 7 + y / 5) % 3 == 0)
                p.setWord(Wd::Y, 65535);
        }
    return b;
}

class BlurFilterReference : public ::testing::TestWithParam<Case> { };

TEST_P(BlurFilterReference, MatchesDirectWeightedSums)
{
    const Case c = GetParam();
    Buffer2D<PointHDR> b = texturedBuffer(c.w, c.h);
    const std::vector<PointHDR> before = pixels(b);
    int src = 0, dst = 0;
    bool isSigned = false;
    words(c.pair, src, dst, isSigned);
    const std::vector<double> expected = reference2D(b, src, dst, isSigned, c.radius, c.panorama, c.marginX, c.marginY);

    runBlur(c.pair, c.panorama, b, c.marginX, c.marginY, c.radius);

    int worst = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const PointHDR& p = px(b, x, y);
            const int got = isSigned ? int(p.signedWord(dst)) : int(p.word(dst));
            const int want = int(expected[size_t(y) * size_t(c.w) + size_t(x)]);
            // Running single-precision sums may cross a truncation boundary.
            const int diff = std::abs(got - want);
            worst = std::max(worst, diff);
            ASSERT_LE(diff, 1) << c.name << " at (" << x << ", " << y << "): " << got << " vs " << want;
            const PointHDR& o = before[size_t(y) * size_t(c.w) + size_t(x)];
            for (int k = 0; k < 16; ++k) {
                if (k != dst) {
                    ASSERT_EQ(p.word(k), o.word(k))
                        << c.name << " word " << k << " changed at (" << x << ", " << y << ")";
                }
            }
        }
    RecordProperty("worst", worst);
}

const Case kCases[] = {
    { "plain_r1", 37, 29, 1, false, 0, 0, Pair::YtoS },
    { "plain_r3", 37, 29, 3, false, 0, 0, Pair::YtoS },
    { "plain_r7_inplace", 64, 40, 7, false, 0, 0, Pair::StoS },
    { "plain_r5_signed", 45, 33, 5, false, 0, 0, Pair::CsToFBs },
    { "plain_r6_fy", 50, 21, 6, false, 0, 0, Pair::FYtoFY },
    { "plain_radius_above_sides", 13, 9, 20, false, 0, 0, Pair::YtoS },
    { "plain_radius_above_sides_inplace", 9, 13, 17, false, 0, 0, Pair::StoS },
    { "plain_radius_equals_side", 8, 8, 8, false, 0, 0, Pair::CsToFBs },
    { "plain_1x1", 1, 1, 1, false, 0, 0, Pair::YtoS },
    { "plain_1x7", 1, 7, 3, false, 0, 0, Pair::YtoS },
    { "plain_5x1", 5, 1, 2, false, 0, 0, Pair::StoS },
    { "plain_6x6", 6, 6, 6, false, 0, 0, Pair::YtoS },
    { "pano_r1_nomargins", 36, 30, 1, true, 0, 0, Pair::YtoS },
    { "pano_r4_nomargins_inplace", 36, 30, 4, true, 0, 0, Pair::StoS },
    { "pano_r3_margins", 70, 50, 3, true, 32, 8, Pair::YtoS },
    { "pano_r9_margins_signed", 70, 50, 9, true, 32, 8, Pair::CsToFBs },
    { "pano_r6_margins_inplace", 66, 47, 6, true, 32, 5, Pair::FYtoFY },
    { "pano_radius_above_sides", 11, 9, 25, true, 3, 2, Pair::YtoS },
    { "pano_1x1", 1, 1, 2, true, 0, 0, Pair::StoS },
};

INSTANTIATE_TEST_SUITE_P(Cases, BlurFilterReference, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The edge outputs with radius 1, written out.
TEST(BlurFilter, RadiusOneEdgeOutputs)
{
    const int w = 9, h = 6;
    Buffer2D<PointHDR> b = setUpBuffer(w, h, [](int x, int y) { return 1000 * x + 37 * y * y + 11; });
    std::vector<std::vector<int>> s(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s[size_t(y)][size_t(x)] = px(b, x, y).word(Wd::Y);
    BlurFilter<unsigned short, PointHDR, Wd::Y, Wd::S>::blur2D(b, b, 1);
    // Horizontal results first, then the vertical pass in place.
    std::vector<std::vector<int>> hz(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int l = s[size_t(y)][size_t(mirror(x - 1, w))], r = s[size_t(y)][size_t(mirror(x + 1, w))];
            hz[size_t(y)][size_t(x)] = (l + 2 * s[size_t(y)][size_t(x)] + r) / 4;
        }
    for (int x = 0; x < w; ++x) {
        // Row 0: (2 s(0) + 2 s(1)) / 4 of the column.
        EXPECT_EQ(px(b, x, 0).word(Wd::S), (2 * hz[0][size_t(x)] + 2 * hz[1][size_t(x)]) / 4) << x;
        // Last row, in place: (s(n - 2) + 2 s(n - 1) + o(n - 2)) / 4.
        const int o = px(b, x, h - 2).word(Wd::S);
        EXPECT_EQ(
            px(b, x, h - 1).word(Wd::S), (hz[size_t(h - 2)][size_t(x)] + 2 * hz[size_t(h - 1)][size_t(x)] + o) / 4)
            << x;
    }
}

// Lanes beyond the last row or column of the image never influence image pixels.
TEST(BlurFilter, ElementsBeyondTheImageDoNotMatter)
{
    for (bool panorama : { false, true }) {
        const int w = 45, h = 37;
        Buffer2D<PointHDR> a = texturedBuffer(w, h);
        Buffer2D<PointHDR> b = texturedBuffer(w, h);
        for (int t = 0; t < b.tilesX_ * b.tilesY_; ++t)
            for (int i = 0; i < 1024; ++i) {
                const int x = (t % b.tilesX_) * 32 + (i & 31), y = (t / b.tilesX_) * 32 + (i >> 5);
                if (x >= w || y >= h) {
                    for (int k = 0; k < 16; ++k)
                        b.tiles_.get()[t].data[i].setWord(k, (unsigned short)(40000 + 17 * i + k));
                }
            }
        runBlur(Pair::StoS, panorama, a, 13, 4, 5);
        runBlur(Pair::StoS, panorama, b, 13, 4, 5);
        EXPECT_TRUE(sameBytes(pixels(a), pixels(b))) << "panorama " << panorama;
    }
}

// A constant line through the running window: single-precision sums make radius 282
// one lower, while 70 and 564 keep the value.
TEST(BlurFilter, ConstantLineThroughTheRunningWindow)
{
    struct Expect {
        int radius;
        int value;
    };
    for (const Expect e : { Expect { 282, 65534 }, Expect { 70, 65535 }, Expect { 564, 65535 } }) {
        const int n = 1500;
        std::vector<SSEfloat> ring(size_t(2 * e.radius + 1));
        std::vector<int> out(size_t(n), -1);
        tentLine(
            n, e.radius, ring.data(), [](int) { return SSEfloat(65535.0f); },
            [&](int j, const SSEfloat& v) { out[size_t(j)] = int(std::min(std::max(v[0], 0.0f), 65535.0f)); });
        for (int j = 0; j < n; ++j)
            ASSERT_EQ(out[size_t(j)], e.value) << "radius " << e.radius << " position " << j;
    }
}

// Panorama rows are periodic: with the margins set up as copies of the last columns,
// every margin column comes out exactly as the image column it repeats, and with no
// margins a cyclic shift of the input shifts the output the same way.
TEST(BlurFilter360, MarginColumnsMatchTheColumnsTheyRepeat)
{
    const int w = 100, h = 60;
    int mx, my;
    panoramaMargins(w, h, mx, my);
    ASSERT_EQ(mx, 32);
    Buffer2D<PointHDR> b = setUpPanorama(
        w, h, [](int x, int y) { return texture(x, y); }, mx, my);
    const int W = b.width_, H = b.height_;
    BlurFilter360<unsigned short, PointHDR, Wd::Y, Wd::S>::blur2D(b, b, mx, my, 9);
    for (int y = 0; y < H; ++y)
        for (int a = 0; a < mx; ++a)
            ASSERT_EQ(px(b, a, y).word(Wd::S), px(b, W - mx + a, y).word(Wd::S)) << a << ", " << y;
}

TEST(BlurFilter360, CyclicShiftCommutesWithTheBlur)
{
    const int w = 48, h = 36, shift = 13;
    auto lum = [](int x, int y) { return texture(x, y, 5); };
    Buffer2D<PointHDR> a = setUpBuffer(w, h, lum);
    Buffer2D<PointHDR> b = setUpBuffer(w, h, [&](int x, int y) { return lum((x + shift) % w, y); });
    BlurFilter360<unsigned short, PointHDR, Wd::Y, Wd::S>::blur2D(a, a, 0, 0, 7);
    BlurFilter360<unsigned short, PointHDR, Wd::Y, Wd::S>::blur2D(b, b, 0, 0, 7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(px(b, x, y).word(Wd::S), px(a, (x + shift) % w, y).word(Wd::S)) << x << ", " << y;
}

// Samples across the poles come from a copy taken before the vertical pass, so repeated
// runs on all cores give the same bytes.
TEST(BlurFilter360, RepeatedRunsAreBitIdentical)
{
    const int w = 200, h = 90;
    int mx, my;
    panoramaMargins(w, h, mx, my);
    auto lum = [](int x, int y) { return texture(x, y, 3); };
    std::vector<PointHDR> first;
    for (int run = 0; run < 4; ++run) {
        Buffer2D<PointHDR> b = setUpPanorama(w, h, lum, mx, my);
        BlurFilter360<unsigned short, PointHDR, Wd::FY, Wd::FY>::blur2D(b, b, mx, my, 40);
        BlurFilter360<unsigned short, PointHDR, Wd::FY, Wd::FY>::blur2D(b, b, mx, my, 3);
        if (run == 0)
            first = pixels(b);
        else
            ASSERT_TRUE(sameBytes(first, pixels(b))) << "run " << run;
    }
}

// ---------------------------------------------------------------------------
// Steps fused into a blur: the same bytes, beyond-image elements included, as the
// steps run over all tiles before and after the blur. The per-element steps rewrite the
// source word and other words; the per-row step reads a word of its neighbours that
// neither the blur nor the step writes.

struct FusedCase {
    int width;
    int height;
    int radius;
    bool panorama;
};

void fill(Buffer2D<PointHDR>& b)
{
    TileBuffer<PointHDR>* tiles = b.tiles_.get();
    for (int t = 0; t < b.tilesX_ * b.tilesY_; ++t)
        for (int i = 0; i < 1024; ++i)
            for (int w = 0; w < 16; ++w)
                tiles[t].data[i].setWord(w, (unsigned short)((t * 7919 + i * 131 + w * 977) % 65536));
}

std::vector<unsigned char> storage(const Buffer2D<PointHDR>& b)
{
    std::vector<unsigned char> bytes;
    for (int t = 0; t < b.tilesX_ * b.tilesY_; ++t) {
        const unsigned char* q = reinterpret_cast<const unsigned char*>(b.tiles_.get()[t].data);
        bytes.insert(bytes.end(), q, q + 1024 * sizeof(PointHDR));
    }
    return bytes;
}

void forAllTiles(Buffer2D<PointHDR>& b, const std::function<void(PointHDR&)>& f)
{
    for (int t = 0; t < b.tilesX_ * b.tilesY_; ++t)
        for (int i = 0; i < 1024; ++i)
            f(b.tiles_.get()[t].data[i]);
}

class FusedSteps : public ::testing::TestWithParam<FusedCase> { };

TEST_P(FusedSteps, SameBytesAsSeparateSteps)
{
    const FusedCase c = GetParam();
    const int mx = c.panorama ? 6 : 0, my = c.panorama ? 4 : 0;
    // Source word 1 (Ds), destination word 3 (FBs); pre rewrites the source from word 7.
    auto pre = [](PointHDR& p) {
        p.setWord(1, (unsigned short)(p.word(7) * 3 + p.word(1)));
        p.setWord(12, (unsigned short)(p.word(12) ^ 0x5a5a));
    };
    auto post = [](PointHDR& p) {
        p.setWord(2, (unsigned short)(p.word(3) / 3 + p.word(2) / 2));
        p.setWord(3, (unsigned short)(p.word(3) ^ p.word(9)));
    };
    auto blurPlain = [&](Buffer2D<PointHDR>& b) {
        if (c.panorama)
            BlurFilter360<short, PointHDR, Wd::Ds, Wd::FBs>::blur2D(b, b, mx, my, c.radius);
        else
            BlurFilter<short, PointHDR, Wd::Ds, Wd::FBs>::blur2D(b, b, c.radius);
    };
    Buffer2D<PointHDR> a(c.width, c.height), b(c.width, c.height);
    fill(a);
    fill(b);
    forAllTiles(a, pre);
    blurPlain(a);
    forAllTiles(a, post);
    if (c.panorama)
        BlurFilter360<short, PointHDR, Wd::Ds, Wd::FBs>::blur2D(b, b, mx, my, c.radius, pre, post);
    else
        BlurFilter<short, PointHDR, Wd::Ds, Wd::FBs>::blur2D(b, b, c.radius, pre, post);
    EXPECT_TRUE(storage(a) == storage(b));

    // A per-row step: word 4 of the image pixels from word 9 of the pixel and of its
    // neighbours on either side (clamped), after the in-place blur of word 3.
    const int W = c.width, H = c.height;
    auto neighbours = [W, H](const Buffer2D<PointHDR>& buf, int x, int y) {
        const int l = std::max(x - 1, 0), r = std::min(x + 1, W - 1), u = std::max(y - 1, 0);
        return (unsigned short)(px(buf, l, y).word(9) + 2 * px(buf, r, y).word(9) + 3 * px(buf, x, u).word(9)
            + px(buf, x, y).word(3));
    };
    fill(a);
    fill(b);
    if (c.panorama)
        BlurFilter360<unsigned short, PointHDR, Wd::FY, Wd::FY>::blur2D(a, a, mx, my, c.radius);
    else
        BlurFilter<unsigned short, PointHDR, Wd::FY, Wd::FY>::blur2D(a, a, c.radius);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            px(a, x, y).setWord(4, neighbours(a, x, y));
    const Buffer2D<PointHDR>* target = &b;
    auto rowStep = [&](PointHDR* e, int x, int y, int count) {
        for (int i = 0; i < count; ++i)
            if (x + i < W && y < H)
                e[i].setWord(4, neighbours(*target, x + i, y));
    };
    if (c.panorama)
        BlurFilter360<unsigned short, PointHDR, Wd::FY, Wd::FY>::blur2D(
            b, b, mx, my, c.radius, BlurDetail::NoStep(), rowStep);
    else
        BlurFilter<unsigned short, PointHDR, Wd::FY, Wd::FY>::blur2D(b, b, c.radius, BlurDetail::NoStep(), rowStep);
    EXPECT_TRUE(storage(a) == storage(b));
}

const FusedCase kFusedCases[] = {
    { 37, 45, 1, false },
    { 37, 45, 6, false },
    { 64, 64, 3, false },
    { 100, 7, 40, false },
    { 5, 90, 2, false },
    { 70, 33, 100, false },
    { 96, 50, 4, true },
    { 61, 40, 30, true },
    { 40, 64, 1, true },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, FusedSteps, ::testing::ValuesIn(kFusedCases), [](const ::testing::TestParamInfo<FusedCase>& info) {
        const FusedCase& c = info.param;
        return std::string(c.panorama ? "panorama" : "plain") + std::to_string(c.width) + "x" + std::to_string(c.height)
            + "r" + std::to_string(c.radius);
    });

} // namespace
