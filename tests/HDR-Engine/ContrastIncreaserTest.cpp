/*
 * Checks the local-contrast stage at three depths: the level and radius tables, whole pixel
 * buffers, and single lines. The buffer tests build an image with the helpers of ContrastTest,
 * call increaseContrast and read back the three layer words, with the callback and the progress
 * counter as further inputs and outputs. The line tests fill the value fields by hand, then call
 * updateBuffer and the member increaseContrast in that order, since the radius loop reads the low
 * and high entries that updateBuffer derives. The last test recomputes such a line with scalar
 * code that follows the same sequence of updates.
 */
#include "HDR-Engine/ContrastIncreaser.h"

#include "HDR-Engine/ContrastTestBuffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace ContrastTest;

// The slopes in pairs a, b. With b equal to 1 the lines run along the height and |a| is the q
// below; otherwise they run along the width and |b| is q. The cancellation tests rely on { 0, 5 }
// being processed first.
const int kDirections[10][2]
    = { { 0, 5 }, { 0, 2 }, { 1, 1 }, { 2, 1 }, { 5, 1 }, { -6, 1 }, { -2, 1 }, { -1, 1 }, { 0, -2 }, { 0, -6 } };

// Line items of one direction: groups of four lines from one edge, and one group per
// four lines that start on the neighbouring edge every q points.
int itemsOfDirection(int a, int b, int w, int h)
{
    const bool vertical = b == 1;
    const int q = std::abs(vertical ? a : b);
    const int across = vertical ? w : h, along = vertical ? h : w;
    // Both counts round up, as a partly filled group of four is still an item. For 40 x 24 and {
    // 0, 5 }: first = 27 / 4 = 6, second = (40 - 5 + 19) / 20 = 2, so 8 items.
    const int first = (across + 3) / 4;
    const int second = along > q ? (along - q + 4 * q - 1) / (4 * q) : 0;
    return first + second;
}

// A callback with a fixed answer to the stage's question whether the run is still current.
std::function<bool()> always(bool value)
{
    return [value] { return value; };
}

// ---------------------------------------------------------------------------

TEST(ContrastIncreaser, LevelTable)
{
    for (int v = 0; v < 65536; ++v) {
        // The 0.1 avoids log(0) and keeps exact powers of two from being truncated one too low:
        // 8.1 gives 3.02, so t = 3 and level 1, while 7.1 gives 2.83 and level 0.
        const int t = int(std::log(v + 0.1) / std::log(2.0));
        ASSERT_EQ(ContrastIncreaser::levelOf(v), std::max(t, 2) - 2) << v;
    }
    EXPECT_EQ(ContrastIncreaser::levelOf(7), 0);
    EXPECT_EQ(ContrastIncreaser::levelOf(8), 1);
    EXPECT_EQ(ContrastIncreaser::levelOf(15), 1);
    EXPECT_EQ(ContrastIncreaser::levelOf(16), 2);
    EXPECT_EQ(ContrastIncreaser::levelOf(31), 2);
}

// Expected list for a square image: its radii in order, and how many of the first ones also serve
// the sharpening layer.
struct RadiusCase {
    int side;
    std::vector<int> radii;
    int small;
};

TEST(ContrastIncreaser, RadiusLists)
{
    // The radii stay strictly below the side: side 2 keeps 1 but not 2, side 1 keeps none, and 700
    // drops the 838 that 1066 still has. The sides 12 and 11 share their radii and differ in
    // small.
    const RadiusCase cases[] = {
        { 1066, { 1, 2, 4, 8, 14, 23, 37, 58, 92, 143, 223, 347, 540, 838 }, 10 },
        { 4000, {}, 10 }, // 14 entries, checked by count below
        { 2000, { 1, 3, 8, 15, 26, 43, 69, 109, 171, 268, 418, 651, 1012, 1571 }, 10 },
        { 700, { 1, 2, 4, 8, 14, 23, 37, 58, 92, 143, 223, 347, 540 }, 9 },
        { 12, { 1, 2, 4, 8 }, 1 },
        { 11, { 1, 2, 4, 8 }, 0 },
        { 2, { 1 }, 0 },
        { 1, {}, 0 },
        { 0, {}, 0 },
    };
    for (const RadiusCase& c : cases) {
        const ContrastIncreaser::RadiusList list = ContrastIncreaser::radiusList(c.side, c.side);
        if (c.side == 4000) {
            EXPECT_EQ(list.count, 14);
            EXPECT_EQ(list.small, 10);
            continue;
        }
        // An assertion that stops the test, because the loop below indexes c.radii with
        // list.count.
        ASSERT_EQ(list.count, int(c.radii.size())) << "side " << c.side;
        EXPECT_EQ(list.small, c.small) << "side " << c.side;
        // An empty list is expected to report level 0.
        int maxLevel = 0;
        for (int i = 0; i < list.count; ++i) {
            EXPECT_EQ(list.indexes[i].radius, c.radii[size_t(i)]) << "side " << c.side << " entry " << i;
            EXPECT_EQ(list.indexes[i].level, ContrastIncreaser::levelOf(c.radii[size_t(i)]));
            maxLevel = std::max(maxLevel, list.indexes[i].level);
        }
        EXPECT_EQ(list.maxLevel, maxLevel);
    }
}

// ---------------------------------------------------------------------------

struct SizeCase {
    const char* name;
    int w, h;
};

const SizeCase kSizes[] = {
    { "s64x48", 64, 48 },
    { "s37x23", 37, 23 },
    { "s3x40", 3, 40 },
    { "s40x3", 40, 3 },
    { "s12x12", 12, 12 },
    { "s130x20", 130, 20 },
    { "s1x1", 1, 1 },
    { "s1x9", 1, 9 },
    { "s9x1", 9, 1 },
    { "s5x7", 5, 7 },
    { "s6x6", 6, 6 },
};

class ContrastIncreaserSizes : public ::testing::TestWithParam<SizeCase> { };

// A uniform image gives each layer Y or one below it: this also checks that every pixel
// lies on exactly one line of each direction (a pixel visited twice or never would sum
// to a multiple of Y other than 10 Y), for sides narrower than the slopes and not
// multiples of four.
TEST_P(ContrastIncreaserSizes, UniformImageGivesLayersEqualToY)
{
    const SizeCase c = GetParam();
    // Each direction contributes a tenth of the layer, and truncation may lose one. Black admits
    // only 0, as a word cannot be negative.
    for (int v : { 0, 1000, 30000, 65535 }) {
        Buffer2D<PointHDR> b = setUpBuffer(c.w, c.h, [v](int, int) { return v; });
        increaseContrast(b, false, 0, 0, always(true), nullptr, 0.0f);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int layer = px(b, x, y).word(k);
                    ASSERT_TRUE(layer == v || layer == v - 1)
                        << c.name << " v " << v << " layer " << k << " at " << x << ", " << y << ": " << layer;
                }
    }
}

// Images smaller than the radius series: with no radius at all (a side of one pixel)
// every layer is the luminance; with no small radius (sides below 12) the sharpening
// layer Cs is the luminance. Formerly 0 / 0 made these layers 0.
TEST_P(ContrastIncreaserSizes, SmallImagesHaveDefinedLayers)
{
    const SizeCase c = GetParam();
    // Rises along both axes, so neighbours differ. The clamp matters for the 130 pixel wide case,
    // where row 0 would pass 65535 from x = 68 on.
    auto lum = [](int x, int y) { return std::min(65535, 5000 + 900 * x + 700 * y); };
    Buffer2D<PointHDR> b = setUpBuffer(c.w, c.h, lum);
    increaseContrast(b, false, 0, 0, always(true), nullptr, 0.0f);
    // The limits 2 and 12 below are those of the radius table: side 1 has an empty list, and sides
    // under 12 have small = 0.
    const int side = std::min(c.w, c.h);
    // These are sums over the same pixels, not means. The common divisor would cancel in the
    // comparison with 0.25 * meanY.
    double meanY = 0.0, mean[3] = { 0.0, 0.0, 0.0 };
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const PointHDR& p = px(b, x, y);
            if (side < 2) {
                ASSERT_EQ(p.layer0, p.Y) << c.name;
                ASSERT_EQ(p.layer1, p.Y) << c.name;
            }
            if (side < 12) {
                ASSERT_EQ(p.layer2, p.Y) << c.name << " at " << x << ", " << y;
            }
            meanY += p.Y;
            for (int k = 0; k < 3; ++k)
                mean[k] += p.word(k);
        }
    // The layers stay on the scale of the luminance on average.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(mean[k], meanY, 0.25 * meanY) << c.name << " layer " << k;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ContrastIncreaserSizes, ::testing::ValuesIn(kSizes),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

TEST(ContrastIncreaser, UniformPanoramaGivesLayersEqualToY)
{
    // The three sizes give different margins: 100 x 50 gets 32 on both axes, 36 x 40 gets mx = 0
    // and my = 32, and 20 x 20 gets none because its sides are below 33.
    for (const SizeCase c :
        { SizeCase { "p100x50", 100, 50 }, SizeCase { "p36x40", 36, 40 }, SizeCase { "p20x20", 20, 20 } }) {
        int mx, my;
        panoramaMargins(c.w, c.h, mx, my);
        Buffer2D<PointHDR> b = setUpPanorama(
            c.w, c.h, [](int, int) { return 41000; }, mx, my);
        increaseContrast(b, true, mx, my, always(true), nullptr, 0.0f);
        // The loops run over the enlarged buffer, so the margins must hold correct layers too.
        for (int y = 0; y < b.height_; ++y)
            for (int x = 0; x < b.width_; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int layer = px(b, x, y).word(k);
                    ASSERT_TRUE(layer == 41000 || layer == 40999) << c.name << " at " << x << ", " << y;
                }
    }
}

// Only the three layer words change, and two runs give the same bytes.
TEST(ContrastIncreaser, WritesOnlyTheLayersAndRepeatsExactly)
{
    for (bool panorama : { false, true }) {
        const int w = 150, h = 110;
        int mx = 0, my = 0;
        if (panorama)
            panoramaMargins(w, h, mx, my);
        // Builds the same image anew for each run, because a finished run has already changed the
        // layer words.
        auto make = [&] {
            return panorama ? setUpPanorama(
                       w, h, [](int x, int y) { return texture(x, y, 2); }, mx, my)
                            : setUpBuffer(w, h, [](int x, int y) { return texture(x, y, 2); });
        };
        Buffer2D<PointHDR> a = make();
        const std::vector<PointHDR> before = pixels(a);
        increaseContrast(a, panorama, mx, my, always(true), nullptr, 0.0f);
        const std::vector<PointHDR> after = pixels(a);
        // Words 0 to 2 are the layers; the comparison starts after them.
        for (size_t i = 0; i < after.size(); ++i)
            for (int k = 3; k < 16; ++k)
                ASSERT_EQ(after[i].word(k), before[i].word(k)) << "pixel " << i << " word " << k;
        Buffer2D<PointHDR> b = make();
        increaseContrast(b, panorama, mx, my, always(true), nullptr, 0.0f);
        EXPECT_TRUE(sameBytes(after, pixels(b))) << "panorama " << panorama;
    }
}

// Contrast rises: on a soft bright bump every layer lies above Y at the top, and the
// asymmetric layer falls below Y in the dark surroundings, so that the difference
// between the top and the surroundings grows.
TEST(ContrastIncreaser, LayersStretchAgainstTheSurroundings)
{
    const int w = 120, h = 120;
    // The centre has 42000. At (60, 100), 40 pixels away, exp(-1600 / 300) leaves about 145 of the
    // bump, so Y is 12144.
    auto lum = [](int x, int y) {
        const double d = std::hypot(x - 60.0, y - 60.0);
        return int(12000 + 30000 * std::exp(-d * d / 300.0));
    };
    Buffer2D<PointHDR> b = setUpBuffer(w, h, lum);
    increaseContrast(b, false, 0, 0, always(true), nullptr, 0.0f);
    const PointHDR& top = px(b, 60, 60);
    const PointHDR& dark = px(b, 60, 100);
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(top.word(k), top.Y) << "layer " << k;
    EXPECT_LT(dark.layer1, dark.Y);
    EXPECT_GT(top.layer1 - dark.layer1, top.Y - dark.Y);
    EXPECT_GT(top.layer2 - dark.layer2, top.Y - dark.Y);
}

// ---------------------------------------------------------------------------
// Cancellation and progress

TEST(ContrastIncreaser, StopAfterFirstDirectionLeavesOneTenth)
{
    const int w = 40, h = 24, v = 50000;
    Buffer2D<PointHDR> b = setUpBuffer(w, h, [](int, int) { return v; });
    // 8 items for this size. The callback is asked by pool workers at the same time, hence the
    // atomic counter.
    const int items = itemsOfDirection(0, 5, w, h);
    std::atomic<int> calls { 0 };
    // True for the items of the first direction, false when asked after it.
    std::function<bool()> current = [&] { return calls.fetch_add(1) < items; };
    increaseContrast(b, false, 0, 0, current, nullptr, 0.0f);
    EXPECT_EQ(calls.load(), items + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                const int layer = px(b, x, y).word(k);
                // One direction of ten: 50000 / 10 = 5000, or 49999 / 10 = 4999 when one was lost
                // to truncation before the division.
                ASSERT_TRUE(layer == v / 10 || layer == (v - 1) / 10) << x << ", " << y << ": " << layer;
            }
}

// Progress is added by the pool workers; every item adds the same step, so the total is
// exact whatever the order, and a lost update would show.
TEST(ContrastIncreaser, ProgressCountsEveryItem)
{
    struct Case {
        int w, h;
        bool current;
    };
    for (const Case c : { Case { 150, 97, true }, Case { 61, 200, true }, Case { 150, 97, false } }) {
        Buffer2D<PointHDR> b = setUpBuffer(c.w, c.h, [](int x, int y) { return texture(x, y); });
        const float amount = 1.0f / 153.0f;
        float progress = 0.25f;
        increaseContrast(b, false, 0, 0, always(c.current), &progress, amount);
        // A complete run adds amount, an equal part per item of the ten directions.
        int all = 0, items = 0;
        for (const auto& d : kDirections)
            all += itemsOfDirection(d[0], d[1], c.w, c.h);
        // The step is based on the full ten directions even for a run that stops early, so a
        // stopped run ends well short of amount.
        const float step = amount / float(all);
        for (const auto& d : kDirections) {
            items += itemsOfDirection(d[0], d[1], c.w, c.h);
            // Items still count their step when they are told to stop: 150 x 97 adds the 25 + 8 =
            // 33 steps of { 0, 5 }.
            if (!c.current)
                break; // the entry stops after the first direction
        }
        float expected = 0.25f;
        // Added one by one instead of multiplied, because the exact comparison needs the same
        // float rounding as the repeated additions in the stage.
        for (int i = 0; i < items; ++i)
            expected += step;
        EXPECT_EQ(progress, expected) << c.w << "x" << c.h << " current " << c.current;
        if (c.current) {
            EXPECT_NEAR(progress, 0.25f + amount, 0.01f * amount); // rounding of the many small steps
        }
        if (!c.current) {
            // No item has computed anything, so the layer keeps the 0 from the set-up.
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    ASSERT_EQ(px(b, x, y).layer0, 0);
        }
    }
}

// The largest radii of a long line reach the end of their pyramid level; what lies
// beyond it in the line buffer (left there by other lines) must not matter. Formerly
// one entry past the level was read, which gave not-a-numbers here.
TEST(ContrastIncreaser, FarRadiiStayInsideTheirPyramidLevel)
{
    const int w = 1000, h = 900;
    Buffer2D<PointHDR> b(w, h);
    const std::function<bool()> current = always(true);
    ContrastIncreaser increaser(b, false, 0, 0, current, nullptr, 0.0f);
    // The capacity equals length + 2 * msize + 32, here 1000 + 2 * 964 + 32 = 2960. Sample 0 of
    // the line lies at index msize.
    const int msize = h + 64, length = w, capacity = w + 2 * h + 160;
    std::vector<float> results[2];
    for (int run = 0; run < 2; ++run) {
        auto input = allocateAligned<ContrastIncreaser::Input>(size_t(capacity));
        auto output = allocateAligned<ContrastIncreaser::Output>(size_t(length));
        // Two kinds of garbage, since a minimum or maximum can swallow a not-a-number. A stray
        // read of 1e30 would then still make the two runs differ.
        const float garbage = run == 0 ? std::nanf("") : 1e30f;
        for (int i = 0; i < capacity; ++i) {
            // Only value gets real samples. updateBuffer has to overwrite whatever low and high
            // entries the radius loop goes on to read.
            input[size_t(i)].low = input[size_t(i)].high = input[size_t(i)].raw = SSEfloat(garbage);
            input[size_t(i)].value = SSEfloat(
                float(texture(i, 0, 3)), float(texture(i, 1, 3)), float(i % 300 * 200), float(65535 - i % 500 * 100));
        }
        increaser.updateBuffer(input.get(), length);
        increaser.increaseContrast(input.get(), output.get(), length);
        for (int i = 0; i < length; ++i)
            for (int lane = 0; lane < 4; ++lane)
                for (const SSEfloat* v :
                    { &output[size_t(i)].forAs, &output[size_t(i)].forCs, &output[size_t(i)].forDs }) {
                    ASSERT_TRUE(std::isfinite((*v)[lane])) << "sample " << i << " lane " << lane << " msize " << msize;
                    results[run].push_back((*v)[lane]);
                }
    }
    EXPECT_EQ(results[0], results[1]);
}

// ---------------------------------------------------------------------------
// The radius loop of one line against the formulas written out lane by lane.

float stretch(float h, float D, float U)
{
    // Maps h from the range D .. U to a wider one: h = D gives top, h = U gives min(D + d * d,
    // 255). With D = 90, U = 102, h = 100, d * d is 144, the ends become 0 and 234, and the result
    // is 195. U must exceed D, or the division fails; the callers keep at least 2 k between them.
    const float d = U - D;
    const float top = std::max(U - d * d, 0.0f);
    return (std::min(D + d * d, 255.0f) - top) * (h - D) / d + top;
}

TEST(ContrastIncreaser, RadiusLoopMatchesScalarFormulas)
{
    const int w = 300, h = 200;
    // The image only supplies the size; the samples are written into the line buffer below.
    Buffer2D<PointHDR> b = setUpBuffer(w, h, [](int, int) { return 1000; });
    const std::function<bool()> current = always(true);
    ContrastIncreaser increaser(b, false, 0, 0, current, nullptr, 0.0f);
    const ContrastIncreaser::RadiusList list = ContrastIncreaser::radiusList(200, 200);
    const int msize = 200 + 64, length = 300, size = length + 2 * msize;
    auto input = allocateAligned<ContrastIncreaser::Input>(size_t(size + 32));
    auto output = allocateAligned<ContrastIncreaser::Output>(size_t(length));
    // The lanes get differently scaled grain, plus a step of 20000 for 40 of every 97 samples, so
    // that both bounds move. low and high are left to updateBuffer.
    for (int i = 0; i < size + 32; ++i)
        for (int lane = 0; lane < 4; ++lane)
            reinterpret_cast<float*>(&input[size_t(i)].value)[lane]
                = float(texture(i, lane, 4) / (lane + 1) + (i % 97 < 40 ? 20000 : 0));
    increaser.updateBuffer(input.get(), length);
    increaser.increaseContrast(input.get(), output.get(), length);

    // The pyramid levels lie one after the other in the same array, each half as long. With size =
    // 828, level 1 takes entries 0 .. 413, level 2 414 .. 620 and level 3 621 .. 723. Level 0 is
    // the value field itself.
    int starts[32] = { 0 }, lasts[32] = { 0 };
    for (int level = 1, count = size / 2, start = 0; level <= list.maxLevel; ++level) {
        starts[level] = start;
        lasts[level] = start + count - 1;
        start += count;
        count /= 2;
    }
    // About 0.127 here. It serves both as the starting distance of the bounds from the sample and
    // as the weight per unit of radius.
    const float k = 1.0f / ((float(std::max(200, 700)) / 1066.0f) * 12.0f);
    for (int i = 0; i < length; ++i)
        for (int lane = 0; lane < 4; ++lane) {
            // Reads the pyramid that updateBuffer made, so this test compares the radius loop
            // alone and not the building of the levels.
            auto at = [&](int e, int field) {
                const ContrastIncreaser::Input& in = input[size_t(e)];
                return (field == 0 ? in.value : field == 1 ? in.low : in.high)[lane];
            };
            const int index = msize + i;
            // The factor is 1 / 257 and brings 0 .. 65535 to 0 .. 255; result multiplies by 257 to
            // go back.
            const float hh = at(index, 0) * 0.00389105058f;
            // The added 0.001 keeps the ratio O from becoming 0 / 0 in black. R falls from 1 in
            // black to 1 / 256 in white, which damps the reaction of bright samples.
            const float v = hh + 0.001f, t = hh / 255.0f, R = 1.0f / (hh * t + 1.0f);
            // Limits of a sharpening term. Both are 0 for black, so black stays black; for white
            // they are 127.5 and 255.
            const float wMax = std::min(255.0f, 1.35f * hh * (1.0f - t) + 255.0f * t * std::sqrt(t));
            const float xMin = 0.5f * hh * t + (1.0f - t) * std::max(hh - 45.0f, -(hh * t));
            // Running bounds, one pair per side of the sample and carried on from radius to
            // radius. They start k away from the sample so that stretch does not divide by zero.
            float aUp[2] = { hh + k, hh + k }, sUp[2] = { hh + k, hh + k }, aDown[2] = { hh - k, hh - k },
                  qDown[2] = { hh - k, hh - k };
            float l = 0.0f, o = 0.0f, mm = 0.0f;
            for (int j = 0; j < list.count; ++j) {
                const int L = list.indexes[j].level, r = list.indexes[j].radius;
                for (int side = 0; side < 2; ++side) {
                    const int p = side == 0 ? index + r : index - r;
                    float lo, hi;
                    if (L == 0) {
                        lo = hi = at(p, 0);
                    } else {
                        // The clamps hold both entries inside the level. For p = 287 at level 2, e
                        // = 414 + 71 = 485 and f = 3 / 4, so entry 486 counts three times as much
                        // as 485.
                        const int e = std::min(starts[L] + (p >> L), lasts[L]), e1 = std::min(e + 1, lasts[L]);
                        const float f = float(p - ((p >> L) << L)) / float(1 << L);
                        lo = (1.0f - f) * at(e, 1) + f * at(e1, 1);
                        hi = (1.0f - f) * at(e, 2) + f * at(e1, 2);
                    }
                    lo *= 0.00389105058f;
                    hi *= 0.00389105058f;
                    // O is near 1 where the surroundings match the sample and falls towards 0
                    // across a strong edge, so distant or similar points move the bounds more than
                    // points beyond an edge.
                    const float O = std::min(v, lo) / std::max(v, hi), P = (float(r) * k) * O;
                    // Both bounds move before stretch uses them, so a radius already affects its
                    // own term. Changing this order changes the sums.
                    if (lo < aDown[side])
                        aDown[side] -= P;
                    if (aUp[side] < hi)
                        aUp[side] += P;
                    l += stretch(hh, aDown[side], aUp[side]);
                    // V and q are taken from the bound before its update, as both branches below
                    // compare with the old value.
                    const float V = ((qDown[side] - lo) * R) * ((qDown[side] - lo) * R);
                    const float q = qDown[side];
                    // Falls by up to P towards a darker point but rises at only 1 / 120 of V times
                    // P, so a dark area is forgotten slowly.
                    qDown[side]
                        = q - (lo < q ? std::min(1.0f, V) : 0.0f) * P + (q < lo ? 0.00833333377f * V : 0.0f) * P;
                    if (sUp[side] < hi)
                        sUp[side] += std::min(1.0f, (hi - sUp[side]) * R) * P;
                    // The slow rise could carry the bound up to the sample; this restores the gap
                    // of k that stretch needs.
                    qDown[side] = std::min(qDown[side], hh - k);
                    o += stretch(hh, qDown[side], sUp[side]);
                    // Only the first radii sharpen, and the sum is later divided by 2 *
                    // list.small, which is not zero for a side of 200.
                    if (j < list.small)
                        mm += std::max(
                            xMin, std::min(hh + (hh - (lo + 3.0f * hi) * 0.25f) * std::min(1.5f, 2.5f * O), wMax));
                }
            }
            // Goes halfway from the sample to the average, clamps and scales back: hh = 100 with
            // an average of 140 gives 120, so 30840.
            auto result = [hh](float sum, float count) {
                return 257.0f * std::min(std::max((sum / count - hh) * 0.5f + hh, 0.0f), 255.0f);
            };
            // Twice the count, because a radius contributes one term per side.
            const float forAs = result(l, 2.0f * list.count), forDs = result(o, 2.0f * list.count);
            const float forCs = result(mm, 2.0f * list.small);
            EXPECT_NEAR(output[size_t(i)].forAs[lane], forAs, 0.02f) << i << " lane " << lane;
            EXPECT_NEAR(output[size_t(i)].forDs[lane], forDs, 0.02f) << i << " lane " << lane;
            // The square root of the sharpening limit is a 12-bit approximation.
            EXPECT_NEAR(output[size_t(i)].forCs[lane], forCs, 16.0f) << i << " lane " << lane;
        }
}

} // namespace
