#include "HDR-Engine/MicroNoiseReductor.h"

#include "HDR-Engine/ContrastTestBuffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace ContrastTest;

// The kernel written out directly: every pixel, every direction, every step, with the
// neighbour coordinates clamped to the image.
int referenceY(const std::vector<int>& fb, int w, int h, int x, int y)
{
    static const int dirs[8][2]
        = { { -1, -1 }, { 0, -1 }, { 1, -1 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { -1, 1 }, { -1, 0 } };
    const double f = double(fb[size_t(y) * size_t(w) + size_t(x)]) / 257.0 + 0.001;
    double sum = 0.0;
    for (const auto& d : dirs) {
        double c = 16.0 * f;
        for (int k = 1; k <= 16; ++k) {
            const int px = std::clamp(x + k * d[0], 0, w - 1), py = std::clamp(y + k * d[1], 0, h - 1);
            const double hk = double(fb[size_t(py) * size_t(w) + size_t(px)]) / 257.0;
            const double diff = f - hk;
            c -= (32.0 / k) * std::min(f, hk) * diff / (std::max(f, hk) * (diff * diff + 4.0));
        }
        sum += c;
    }
    double s = std::min(255.0, sum / 128.0);
    s = std::max(s, 0.0);
    return int(s * 257.0);
}

struct Case {
    const char* name;
    int w, h;
};

const Case kSizes[] = {
    { "tiles_only_96x96", 96, 96 },
    { "tiles_only_192x96", 192, 96 },
    { "mixed_200x150", 200, 150 },
    { "mixed_97x193", 97, 193 },
    { "direct_20x7", 20, 7 },
    { "direct_33x33", 33, 33 },
    { "one_pixel", 1, 1 },
    { "column_1x40", 1, 40 },
    { "row_50x2", 50, 2 },
};

class MicroNoiseReductionSizes : public ::testing::TestWithParam<Case> { };

// Every pixel of a flat image becomes v - 1 (v >= 1) and 0 stays 0; only Y changes.
TEST_P(MicroNoiseReductionSizes, FlatImageLosesOneStep)
{
    const Case c = GetParam();
    for (int v : { 0, 1, 1000, 32768, 65535 }) {
        Buffer2D<PointHDR> b = setUpBuffer(c.w, c.h, [v](int, int) { return v; });
        const std::vector<PointHDR> before = pixels(b);
        microNoiseReduction(b);
        const std::vector<PointHDR> after = pixels(b);
        for (size_t i = 0; i < after.size(); ++i) {
            ASSERT_EQ(after[i].Y, v == 0 ? 0 : v - 1) << c.name << " v " << v << " pixel " << i;
            PointHDR expected = before[i];
            expected.Y = after[i].Y;
            ASSERT_TRUE(sameBytes({ expected }, { after[i] }))
                << c.name << " pixel " << i << ": a word besides Y changed";
        }
    }
}

// Textured and step images against the direct formula; the tiled path, the direct path
// and the clamped single-pixel form differ only in the order of float additions.
TEST_P(MicroNoiseReductionSizes, MatchesDirectFormula)
{
    const Case c = GetParam();
    const std::vector<std::function<int(int, int)>> images = {
        [](int x, int y) { return texture(x, y, 7); },
        [](int x, int y) { return (x * 3 + y) % 41 < 20 ? 2000 : 52000; }, // steps
        [](int x, int) { return x < 48 ? 300 : 300 + (x - 48) * 20; }, // flat then ramp
    };
    for (size_t image = 0; image < images.size(); ++image) {
        Buffer2D<PointHDR> b = setUpBuffer(c.w, c.h, images[image]);
        std::vector<int> fb;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                fb.push_back(images[image](x, y));
        microNoiseReduction(b);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int got = px(b, x, y).Y, want = referenceY(fb, c.w, c.h, x, y);
                ASSERT_LE(std::abs(got - want), 1) << c.name << " image " << image << " at " << x << ", " << y;
                ASSERT_EQ(px(b, x, y).word(PointHDRWord::FB), fb[size_t(y) * size_t(c.w) + size_t(x)]);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MicroNoiseReductionSizes, ::testing::ValuesIn(kSizes),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Edges are kept: across a strong step the two sides stay apart, while small grain
// on either side is smoothed.
TEST(MicroNoiseReduction, KeepsEdgesAndSmoothsGrain)
{
    const int w = 96, h = 96;
    auto lum = [](int x, int y) { return (x < 48 ? 8000 : 50000) + ((x * 7 + y * 13) % 5 - 2) * 40; };
    Buffer2D<PointHDR> b = setUpBuffer(w, h, lum);
    microNoiseReduction(b);
    double varianceBefore = 0.0, varianceAfter = 0.0;
    for (int y = 20; y < 76; ++y)
        for (int x = 10; x < 30; ++x) {
            varianceBefore += std::pow(lum(x, y) - 8000.0, 2.0);
            varianceAfter += std::pow(px(b, x, y).Y - 8000.0, 2.0);
        }
    EXPECT_LT(varianceAfter, 0.5 * varianceBefore);
    for (int y = 0; y < h; ++y) {
        EXPECT_LT(px(b, 47, y).Y, 8200);
        EXPECT_GT(px(b, 48, y).Y, 49800);
    }
}

TEST(MicroNoiseReduction, EmptyBufferReturnsAtOnce)
{
    Buffer2D<PointHDR> b(0, 0);
    microNoiseReduction(b);
    Buffer2D<PointHDR> c(0, 17);
    microNoiseReduction(c);
    SUCCEED();
}

// The single-pixel form on its own: a pixel of a flat neighbourhood.
TEST(MicroNoiseReduction, SinglePixelFormOfFlatNeighbourhood)
{
    Buffer2D<PointHDR> b = setUpBuffer(5, 5, [](int, int) { return 25700; });
    MicroNoiseReductor r(b);
    const float f = 25700.0f / 257.0f + 0.001f;
    for (int dir = 0; dir < 8; ++dir) {
        static const int dirs[8][2]
            = { { -1, -1 }, { 0, -1 }, { 1, -1 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { -1, 1 }, { -1, 0 } };
        const float c = r.noiseReduction(2, 2, dirs[dir][0], dirs[dir][1]);
        // 16 f minus a small correction for the 0.001 offset.
        EXPECT_LT(c, 16.0f * f);
        EXPECT_GT(c, 16.0f * f - 0.05f);
    }
}

} // namespace
