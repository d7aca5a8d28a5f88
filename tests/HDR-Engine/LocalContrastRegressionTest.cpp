// Fixed results of the local-contrast stage and its parts on textured buffers:
// any change of behaviour changes a hash. The hashes hold on every processor and with
// every instruction-set path (the path is forced through OMBRIX_ISA by a second test run).
#include "HDR-Engine/ContrastCleaner.h"
#include "HDR-Engine/ContrastIncreaser.h"
#include "HDR-Engine/LocalContrastStage.h"
#include "HDR-Engine/MicroNoiseReductor.h"

#include "HDR-Engine/ContrastTestBuffers.h"
#include "HDR-Engine/IsaPaths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace {

using namespace ContrastTest;

// FNV-1a over all 32 bytes of every image pixel, row by row.
uint64_t hashOf(const Buffer2D<PointHDR>& b)
{
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < b.height_; ++y)
        for (int x = 0; x < b.width_; ++x) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(&px(b, x, y));
            for (int i = 0; i < 32; ++i) {
                h ^= p[i];
                h *= 1099511628211ull;
            }
        }
    return h;
}

// Ramp and grain with a few hard edges and a bright disc.
int edgyTexture(int x, int y)
{
    int l = texture(x, y, 7);
    if ((x / 23 + y / 17) % 3 == 0)
        l = l / 3;
    const int dx = x - 40, dy = y - 30;
    if (dx * dx + dy * dy < 400)
        l = 60000 + (x * y) % 5000;
    return l < 0 ? 0 : (l > 65535 ? 65535 : l);
}

struct Case {
    const char* name;
    int width;
    int height;
    bool panorama;
    uint64_t stage;
    uint64_t increaser;
    uint64_t cleaner;
};

Buffer2D<PointHDR> makeBuffer(const Case& c, int& mx, int& my)
{
    mx = my = 0;
    if (c.panorama) {
        panoramaMargins(c.width, c.height, mx, my);
        return setUpPanorama(c.width, c.height, edgyTexture, mx, my);
    }
    return setUpBuffer(c.width, c.height, edgyTexture);
}

const Case kCases[] = {
    { "w300h200", 300, 200, false, 0xacb6b58b6a5b192eull, 0x7a3ab30178251762ull, 0x44c0d87466fdbac3ull },
    { "w97h61", 97, 61, false, 0xbef4aa88e6095db1ull, 0xb2889b118ada5950ull, 0xf78bbc229042cf77ull },
    { "w600h140", 600, 140, false, 0x76e6a43e87767d02ull, 0xeaf6ebc67a5b70a0ull, 0xc47517efb331ab84ull },
    { "w45h290", 45, 290, false, 0xe08b5f5e3f98924dull, 0xfd52e34d153f65a9ull, 0x591a2fb1d21b4b36ull },
    { "panorama256x160", 256, 160, true, 0x741a8af080651df8ull, 0xbd963ec2741b051eull, 0x8f804156a9982c68ull },
};

// The stage's parts as the regression runs them, on the case's buffer.
enum class Part { WholeStage, Increaser, Cleaner, NoiseReduction };

Buffer2D<PointHDR> runPart(const Case& c, Part part)
{
    int mx, my;
    Buffer2D<PointHDR> b = makeBuffer(c, mx, my);
    const std::function<bool()> current = [] { return true; };
    switch (part) {
    case Part::WholeStage: {
        float progress = 0.0f;
        runLocalContrastStage(b, c.panorama, mx, my, current, &progress, 1.0f / 153.0f);
        break;
    }
    case Part::Increaser:
        increaseContrast(b, c.panorama, mx, my, current, nullptr, 1.0f);
        break;
    case Part::Cleaner:
        // Layers that differ from the luminance, so that every limit has something to do.
        for (int y = 0; y < b.height_; ++y)
            for (int x = 0; x < b.width_; ++x) {
                PointHDR& p = px(b, x, y);
                p.layer0 = (unsigned short)texture(x, y, 11);
                p.layer1 = (unsigned short)((int(p.Y) + texture(y, x, 12)) / 2);
                p.layer2 = (unsigned short)((x * 97 + y * 31) % 65536);
            }
        cleanContrast(b, current, nullptr, 1.0f);
        break;
    case Part::NoiseReduction:
        microNoiseReduction(b);
        break;
    }
    return b;
}

class LocalContrastRegression : public ::testing::TestWithParam<Case> { };

TEST_P(LocalContrastRegression, WholeStage)
{
    EXPECT_EQ(hashOf(runPart(GetParam(), Part::WholeStage)), GetParam().stage);
}

TEST_P(LocalContrastRegression, Increaser)
{
    EXPECT_EQ(hashOf(runPart(GetParam(), Part::Increaser)), GetParam().increaser);
}

TEST_P(LocalContrastRegression, Cleaner)
{
    EXPECT_EQ(hashOf(runPart(GetParam(), Part::Cleaner)), GetParam().cleaner);
}

// Every part forced onto each wider instruction-set path gives the SSE2 path's pixels.
TEST_P(LocalContrastRegression, EveryInstructionSetMatchesSse2)
{
    const Case& c = GetParam();
    const struct {
        Part part;
        const char* name;
    } parts[] = { { Part::NoiseReduction, "noise reduction" }, { Part::Increaser, "increaser" },
        { Part::Cleaner, "cleaner" }, { Part::WholeStage, "whole stage" } };
    for (const auto& part : parts) {
        const Buffer2D<PointHDR> reference = [&] {
            IsaCapScope sse2(Isa::Sse2);
            return runPart(c, part.part);
        }();
        for (Isa isa : IsaPaths::wider()) {
            IsaCapScope cap(isa);
            EXPECT_EQ(IsaPaths::firstDifference(reference, runPart(c, part.part)), "")
                << part.name << " with " << CpuFeatures::name(isa);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Buffers, LocalContrastRegression, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
