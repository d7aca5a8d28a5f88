#include "HDR-Engine/LocalContrastStage.h"

#include "HDR-Engine/ContrastTestBuffers.h"
#include "HDR-Engine/MicroNoiseReductor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ContrastTest;
using namespace LocalContrastStep;

std::function<bool()> always(bool value)
{
    return [value] { return value; };
}

const float kStep = 1.0f / 153.0f;

// ---------------------------------------------------------------------------
// Radii and per-pixel steps against the formulas.

TEST(LocalContrastStage, Radii)
{
    struct Case {
        int w, h, small, middle, large;
    };
    for (const Case c :
        { Case { 6000, 4000, 70, 282, 564 }, Case { 4000, 6000, 70, 282, 564 }, Case { 56, 80, 1, 3, 7 },
            Case { 7, 300, 1, 1, 1 }, Case { 1, 1, 1, 1, 1 }, Case { 4128, 2128, 37, 150, 300 } }) {
        const LocalContrastRadii r = localContrastRadii(c.w, c.h);
        EXPECT_EQ(r.small, c.small) << c.w << "x" << c.h;
        EXPECT_EQ(r.middle, c.middle) << c.w << "x" << c.h;
        EXPECT_EQ(r.large, c.large) << c.w << "x" << c.h;
    }
}

PointHDR record(std::initializer_list<std::pair<int, int>> words)
{
    PointHDR p {};
    for (const auto& w : words)
        p.setWord(w.first, (unsigned short)w.second);
    return p;
}

TEST(LocalContrastStep, T4LimitsLayerTwoToFourTimesTheLuminance)
{
    // FG = 0 gives a = 1: v = FBs + Y.
    PointHDR p = record({ { 7, 1000 }, { 4, 0 }, { 2, 0 }, { 3, 4000 } });
    t4(p);
    EXPECT_EQ(p.word(2), 4000); // v = 5000, limited to 4 Y
    PointHDR q = record({ { 7, 65000 }, { 4, 0 } });
    q.setSignedWord(3, -32768);
    q.setSignedWord(2, -32768);
    t4(q);
    // v = 65000 - 32768 = 32232; the fall is limited to 65535 - 4 (65535 - Y).
    EXPECT_EQ(q.word(2), 65535 - 4 * 535);
    // With FG large, a tends to 0 and Cs dominates.
    PointHDR r = record({ { 7, 20000 }, { 4, 60000 } });
    r.setSignedWord(2, 3000);
    r.setSignedWord(3, -3000);
    t4(r);
    const float a = 1.0f / (60000.0f / (20000.0f * 0.015625f + 1.0f) + 1.0f);
    EXPECT_EQ(r.word(2), int((1.0f - a) * 3000.0f + a * -3000.0f + 20000.0f));
}

TEST(LocalContrastStep, T10DetailLayer)
{
    struct Case {
        int y, estimate, average, expected;
    };
    for (const Case c : { Case { 30000, 12345, 12345, 30000 }, Case { 30000, 20000, 10000, 34761 },
             Case { 30000, 0, 10000, 25238 }, Case { 64000, 65535, 0, 65535 }, Case { 10, 0, 65535, 0 } }) {
        PointHDR p = record({ { 7, c.y }, { 8, c.estimate }, { 9, c.average }, { 10, 77 }, { 15, 99 } });
        for (int b = 16; b < 32; ++b)
            p.setByte(b, 0xAB);
        p.setWord(8, (unsigned short)c.estimate);
        p.setWord(9, (unsigned short)c.average);
        t10(p);
        EXPECT_EQ(p.word(3), c.expected) << c.estimate << " - " << c.average;
        for (int w = 8; w < 16; ++w)
            EXPECT_EQ(p.word(w), 0);
    }
}

TEST(LocalContrastStep, T8WithZeroOrNegativeDivisorStaysInRange)
{
    // D = 2 Y - L2 + 1024 = 0 and below; G = 0 and G > 0.
    for (int g : { 0, 500 }) {
        for (int l2 : { 3024, 5000, 65535 }) {
            PointHDR p = record({ { 7, 1000 }, { 8, 1200 }, { 2, l2 }, { 1, 900 }, { 4, g } });
            p.setSignedWord(0, 300);
            p.setSignedWord(3, -200);
            t8(p);
            EXPECT_EQ(p.word(7), 1200);
            EXPECT_EQ(p.word(8), 1100);
            EXPECT_EQ(p.word(9), 1100);
            EXPECT_EQ(p.word(3), 1100);
        }
    }
    // A regular case written out.
    PointHDR p = record({ { 7, 20000 }, { 8, 20500 }, { 2, 26000 }, { 1, 21000 }, { 4, 800 } });
    p.setSignedWord(0, 1500);
    p.setSignedWord(3, 700);
    t8(p);
    const float Y = 20000, Y0 = 20500, L1 = 21000, G = 800, A = 1500, Bs = 700;
    const float D = 2 * 20000 - 26000 + 1024;
    const float a = 1.0f / (G * G / D / 17.0f + 1.0f), b = (1 - a) * A + a * Bs;
    const int m = 65535 - std::min(65535 - 26000, 4 * (65535 - 20000));
    const float o = clampf((2 * Y - m) / 65535.0f, 0, 1), q = 1 - o, s = (1 - q) * q + q;
    const float V0 = float(int(clampf(Y + s * (A + b), 0, std::min(65535.0f, 1.2f * Y))));
    const float V1 = float(int(clampf(L1 - s * b, 0, 65535))), gg = Y0 - Y;
    EXPECT_EQ(p.word(0), int(V0 + 1.5f * gg));
    EXPECT_EQ(p.word(2), int(m + 1.1f * gg));
    EXPECT_EQ(p.word(1), int(V1 + (V1 + 1) * gg / (Y0 + 1)));
}

TEST(LocalContrastStep, RowStepMovesTowardTwiceTheAverageWithinTheNeighbours)
{
    // Neighbours all equal to c: the limit interval is the point c itself.
    const int same[8] = { 20000, 20000, 20000, 20000, 20000, 20000, 20000, 20000 };
    // p = 2 c - FY = 25000, e = 21000: the step reaches p (B = 25000); F = c.
    EXPECT_EQ(rowStep(3, 20000, 15000, 21000, same), (25000 + 2 * 20000) / 3);
    // Wide neighbours: F = B, out = B.
    const int wide[8] = { 0, 65535, 0, 65535, 0, 65535, 0, 65535 };
    for (int k : { 1, 5 }) {
        const int c = 30000, fy = 29000, e = 28000;
        const int p = 2 * c - fy;
        const float t = float(p - e);
        const int B = int(std::min(t * t / 800.0f * k * k + e, float(p)));
        EXPECT_EQ(rowStep(k, c, fy, e, wide), B);
    }
    // One-sided neighbourhood: a higher estimate is pulled to the largest limited value.
    const int mixed[8] = { 30500, 29500, 30200, 29900, 30100, 29000, 31000, 30000 };
    const int c = 30000, B = 33000;
    const int e = B, fy = 2 * c - B; // p = B and t = 0: B stays
    auto lim = [c](int b, int n) { return std::clamp(b, std::min(n, 2 * c - n), std::max(n, 2 * c - n)); };
    const int H = lim(lim(B, 30500), 29500), V = lim(lim(B, 30200), 29900);
    const int D1 = lim(lim(B, 30100), 29000), D2 = lim(lim(B, 31000), 30000);
    const int F = std::max(std::max(H, V), std::max(D1, D2));
    EXPECT_EQ(rowStep(2, c, fy, e, mixed), (B + 2 * F) / 3);
}

// The four-lane row step against the scalar one: random values over the whole range,
// values at the ends of it, and ties between the estimate, the target and the neighbours.
TEST(LocalContrastStep, FourLaneRowStepMatchesTheScalarOne)
{
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const int ends[] = { 0, 1, 2, 32767, 32768, 65534, 65535 };
    auto value = [&](int mode) {
        switch (mode) {
        case 0:
            return int(next() % 65536);
        case 1:
            return ends[next() % 7];
        default:
            return 30000 + int(next() % 7); // close values: ties and small gaps
        }
    };
    int mismatches = 0;
    for (int trial = 0; trial < 40000; ++trial) {
        const int mode = trial % 3;
        const int k = 1 + trial % 5;
        int c[4], fy[4], e[4], n[8][4];
        for (int l = 0; l < 4; ++l) {
            c[l] = value(mode);
            fy[l] = value(mode);
            e[l] = value(mode);
            for (int m = 0; m < 8; ++m)
                n[m][l] = value(mode);
        }
        auto lanes = [](const int* v) { return SSEfloat::fromInts(v[0], v[1], v[2], v[3]); };
        SSEfloat nv[8];
        for (int m = 0; m < 8; ++m)
            nv[m] = lanes(n[m]);
        int32_t out[4];
        rowStep4(k, lanes(c), lanes(fy), lanes(e), nv, out);
        for (int l = 0; l < 4; ++l) {
            const int scalarN[8] = { n[0][l], n[1][l], n[2][l], n[3][l], n[4][l], n[5][l], n[6][l], n[7][l] };
            const int expected = rowStep(k, c[l], fy[l], e[l], scalarN);
            if ((unsigned short)out[l] != (unsigned short)expected && ++mismatches <= 5)
                ADD_FAILURE() << "k " << k << " c " << c[l] << " fy " << fy[l] << " e " << e[l] << ": " << out[l]
                              << " instead of " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------------------
// The whole stage.

struct SizeCase {
    const char* name;
    int w, h;
    bool panorama;
};

const SizeCase kSizes[] = {
    { "s1x1", 1, 1, false },
    { "s5x7", 5, 7, false },
    { "s6x6", 6, 6, false },
    { "s7x3", 7, 3, false },
    { "s1x40", 1, 40, false },
    { "s40x33", 40, 33, false },
    { "s100x80", 100, 80, false },
    { "p100x50", 100, 50, true },
    { "p20x20", 20, 20, true },
    { "p35x70", 35, 70, true },
};

Buffer2D<PointHDR> stageInput(const SizeCase& c, const LumFn& lum, int& mx, int& my)
{
    mx = my = 0;
    if (!c.panorama)
        return setUpBuffer(c.w, c.h, lum);
    panoramaMargins(c.w, c.h, mx, my);
    return setUpPanorama(c.w, c.h, lum, mx, my);
}

class LocalContrastStageSizes : public ::testing::TestWithParam<SizeCase> { };

// Words 8..15 end as 0, Y as on entry, the chroma unchanged, and every layer stays in a
// band around the luminance (images below the windows included: formerly the sharpening
// layer of such images came out of 0 / 0 and pulled layer 2 far away from Y).
TEST_P(LocalContrastStageSizes, HandsOverTheRecordsTheRendererNeeds)
{
    const SizeCase c = GetParam();
    auto lum = [](int x, int y) { return 6000 + (x * 977 + y * 1553) % 30000; };
    int mx, my;
    Buffer2D<PointHDR> b = stageInput(c, lum, mx, my);
    const std::vector<PointHDR> before = pixels(b);
    float progress = 0.0f;
    runLocalContrastStage(b, c.panorama, mx, my, always(true), &progress, kStep);
    const std::vector<PointHDR> after = pixels(b);
    for (size_t i = 0; i < after.size(); ++i) {
        const PointHDR& p = after[i];
        for (int w = 8; w < 16; ++w)
            ASSERT_EQ(p.word(w), 0) << c.name << " pixel " << i << " word " << w;
        ASSERT_EQ(p.Y, before[i].Y) << c.name;
        ASSERT_EQ(p.Cr, before[i].Cr) << c.name;
        ASSERT_EQ(p.Cb, before[i].Cb) << c.name;
        for (int k = 0; k < 4; ++k)
            ASSERT_LE(std::abs(int(p.word(k)) - int(p.Y)), 30000) << c.name << " pixel " << i << " word " << k;
    }
    EXPECT_GT(progress, 22.0f * kStep);
}

// A flat image keeps layers and detail at the luminance, within a few steps.
TEST_P(LocalContrastStageSizes, FlatImageKeepsLayersAtTheLuminance)
{
    const SizeCase c = GetParam();
    for (int v : { 0, 20000, 65535 }) {
        int mx, my;
        Buffer2D<PointHDR> b = stageInput(
            c, [v](int, int) { return v; }, mx, my);
        runLocalContrastStage(b, c.panorama, mx, my, always(true), nullptr, kStep);
        for (int y = 0; y < b.height_; ++y)
            for (int x = 0; x < b.width_; ++x) {
                const PointHDR& p = px(b, x, y);
                ASSERT_EQ(p.Y, v);
                for (int k = 0; k < 4; ++k)
                    ASSERT_LE(std::abs(int(p.word(k)) - v), 8)
                        << c.name << " v " << v << " word " << k << " at " << x << ", " << y << ": " << p.word(k);
            }
    }
}

// Two runs on all cores give the same bytes.
TEST_P(LocalContrastStageSizes, RepeatedRunsAreBitIdentical)
{
    const SizeCase c = GetParam();
    auto lum = [](int x, int y) { return texture(x, y, 12); };
    int mx, my;
    Buffer2D<PointHDR> a = stageInput(c, lum, mx, my);
    Buffer2D<PointHDR> b = stageInput(c, lum, mx, my);
    runLocalContrastStage(a, c.panorama, mx, my, always(true), nullptr, kStep);
    runLocalContrastStage(b, c.panorama, mx, my, always(true), nullptr, kStep);
    EXPECT_TRUE(sameBytes(pixels(a), pixels(b))) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Sizes, LocalContrastStageSizes, ::testing::ValuesIn(kSizes),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

// A panorama's margin columns repeat the last image columns; after the stage they still
// agree with them closely, so that the seam blend joins matching values. The same
// buffer treated as a flat image disagrees more at the seam.
TEST(LocalContrastStage, PanoramaMarginsContinueTheImage)
{
    const int w = 160, h = 90;
    int mx, my;
    panoramaMargins(w, h, mx, my);
    // A horizontally periodic scene with a sharp feature across the seam.
    auto lum = [w](int x, int y) {
        const int d = std::min(std::abs(x - 3), w - std::abs(x - 3));
        return (d < 6 ? 52000 : 9000) + (y * 311 % 4000) + int(6000 * std::sin(2 * M_PI * x / w));
    };
    auto seamDifference = [&](bool panorama) {
        Buffer2D<PointHDR> b = setUpPanorama(w, h, lum, mx, my);
        runLocalContrastStage(b, panorama, mx, my, always(true), nullptr, kStep);
        const int W = b.width_;
        double sum = 0.0;
        int n = 0;
        for (int y = my; y < my + h; ++y)
            for (int a = 0; a < mx; ++a)
                for (int k = 0; k < 4; ++k) {
                    sum += std::abs(int(px(b, a, y).word(k)) - int(px(b, W - mx + a, y).word(k)));
                    ++n;
                }
        return sum / n;
    };
    const double wrapped = seamDifference(true), flat = seamDifference(false);
    RecordProperty("wrapped", std::to_string(wrapped));
    RecordProperty("flat", std::to_string(flat));
    EXPECT_LT(wrapped, 200.0);
    EXPECT_LT(wrapped, 0.5 * flat);
}

// ---------------------------------------------------------------------------
// Cancellation and progress.

TEST(LocalContrastStage, FalseAtOnceStopsAfterTheNoiseReduction)
{
    const int w = 70, h = 50;
    auto lum = [](int x, int y) { return texture(x, y, 4); };
    Buffer2D<PointHDR> b = setUpBuffer(w, h, lum);
    Buffer2D<PointHDR> reduced = setUpBuffer(w, h, lum);
    microNoiseReduction(reduced);
    float progress = 0.0f;
    runLocalContrastStage(b, false, 0, 0, always(false), &progress, kStep);
    EXPECT_EQ(progress, 0.0f);
    EXPECT_TRUE(sameBytes(pixels(b), pixels(reduced)));
}

TEST(LocalContrastStage, EmptyPredicateThrowsAfterTheNoiseReduction)
{
    auto lum = [](int x, int y) { return texture(x, y); };
    Buffer2D<PointHDR> b = setUpBuffer(20, 20, lum);
    Buffer2D<PointHDR> reduced = setUpBuffer(20, 20, lum);
    microNoiseReduction(reduced);
    const std::function<bool()> empty;
    EXPECT_THROW(runLocalContrastStage(b, false, 0, 0, empty, nullptr, kStep), std::bad_function_call);
    EXPECT_TRUE(sameBytes(pixels(b), pixels(reduced)));
}

// A predicate that turns false after n answers (counting those of the workers) ends the
// stage early, without a crash, and with less progress than a complete run.
TEST(LocalContrastStage, TurningFalseAnywhereEndsEarly)
{
    const int w = 90, h = 70;
    auto lum = [](int x, int y) { return texture(x, y, 5); };
    float full = 0.0f;
    std::atomic<int> total { 0 };
    {
        Buffer2D<PointHDR> b = setUpBuffer(w, h, lum);
        runLocalContrastStage(
            b, false, 0, 0, [&] { return ++total > 0; }, &full, kStep);
    }
    const int t = total.load();
    for (int n : { 1, 2, 3, 10, t / 10, t / 3, t / 2, 3 * t / 4, t - 5, t - 1 }) {
        Buffer2D<PointHDR> b = setUpBuffer(w, h, lum);
        std::atomic<int> count { 0 };
        float progress = 0.0f;
        runLocalContrastStage(
            b, false, 0, 0, [&] { return count.fetch_add(1) < n; }, &progress, kStep);
        EXPECT_LT(progress, full) << n;
        EXPECT_GE(count.load(), std::min(n, 1)) << n;
    }
}

// Buffers without pixels run through and only count the stage's own 22 steps.
TEST(LocalContrastStage, EmptyBuffersRunThrough)
{
    for (const auto& size : { std::pair<int, int> { 0, 0 }, { 0, 5 }, { 7, 0 } }) {
        Buffer2D<PointHDR> b(size.first, size.second);
        float progress = 0.0f;
        runLocalContrastStage(b, false, 0, 0, always(true), &progress, kStep);
        float expected = 0.0f;
        for (int i = 0; i < 22; ++i)
            expected += kStep;
        EXPECT_EQ(progress, expected) << size.first << "x" << size.second;
    }
}

// A complete run adds 146 steps whatever the size: 22 of the stage, 56 spread over the
// increaser's line items and 68 over the cleaner's clean items. (Formerly the parts added a
// step per (width + height) / 30 and / 10 items, so 120 x 90 ended near 0.86 x 153 steps and
// large pictures passed the creation's 153 long before the end.)
TEST(LocalContrastStage, ProgressOfACompleteRun)
{
    for (const auto& size : { std::pair<int, int> { 120, 90 }, { 61, 200 } }) {
        Buffer2D<PointHDR> b = setUpBuffer(size.first, size.second, [](int x, int y) { return texture(x, y, 6); });
        float progress = 0.0f;
        runLocalContrastStage(b, false, 0, 0, always(true), &progress, kStep);
        EXPECT_NEAR(progress, 146.0f * kStep, 1e-4) << size.first << "x" << size.second;
    }
}

} // namespace
