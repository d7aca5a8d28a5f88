// Every vector width the processor offers gives bit for bit what the four-wide code gives:
// four lines cleaned together, and whole images.
#include "Core/Buffer2D.h"
#include "Core/CpuFeatures.h"
#include "HDR-Engine/ContrastCleaner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Caps the instruction sets at those of the width for a scope.
struct WidthLimit {
    explicit WidthLimit(int bits)
        : cap(bits >= 512     ? Isa::Avx512
                : bits >= 256 ? Isa::Avx
                              : Isa::Sse2)
    {
    }
    // The cap lasts as long as this member, so a WidthLimit must be a named variable that outlives
    // the calls it is meant for.
    IsaCapScope cap;
};

// 128 is always in the list. A wider entry is added only if vectorWidth reports it while the cap
// allows it; otherwise the narrower code would be run again under a wider label.
std::vector<int> widthsToTest()
{
    std::vector<int> widths { 128 };
    for (int bits : { 256, 512 }) {
        WidthLimit limit(bits);
        if (ContrastCleaner::vectorWidth() >= bits)
            widths.push_back(bits);
    }
    return widths;
}

// A line with steps, grain and a few spikes; seed varies it.
void fillLine(ContrastCleaner::Input* input, int n, uint32_t seed)
{
    // Seeded by seed alone, so each refill before another width gives the same line.
    uint32_t s = seed * 2654435761u + 7u;
    for (int k = 0; k < n; ++k) {
        s = s * 1664525u + 1013904223u;
        const float y = 6000.0f + 11000.0f * float((k / (23 + int(seed % 5))) % 4) + float(s >> 21);
        const float spike = (s >> 8) % 89 == 0 ? 28000.0f : 0.0f;
        // The spike pulls the first layer down by 28000 and lifts the last by 7000, so layers can
        // go below zero here, unlike pixel values.
        input[k].value = SSEfloat(y, y + 16.0f * (float((s >> 4) % 1501) - 750.0f) - spike,
            y + 16.0f * (float((s >> 12) % 601) - 300.0f), y + spike * 0.25f);
    }
}

// A luminance of three levels (one of them zero) in short runs: many equal entries in every
// window, and zeros; the layers vary.
void fillTiedLine(ContrastCleaner::Input* input, int n, uint32_t seed)
{
    uint32_t s = seed * 2246822519u + 3u;
    for (int k = 0; k < n; ++k) {
        s = s * 1664525u + 1013904223u;
        // The sum is unsigned, so the remainder is 0, 1 or 2. For k = 7, seed = 1 and s >> 30 = 2
        // it is (2 + 1 + 2) % 3 = 2, which gives y = 2000. Equal luminances test that each width
        // counts ranks among ties in the same way.
        const float y = 1000.0f * float((uint32_t(k) / 3u + seed + (s >> 30)) % 3u);
        input[k].value
            = SSEfloat(y, float((s >> 8) % 3001), y + float((s >> 20) % 7) * 100.0f, (s >> 4) % 5 == 0 ? 0.0f : y);
    }
}

std::vector<uint32_t> bitsOf(const ContrastCleaner::Output* output, int n)
{
    std::vector<uint32_t> bits(size_t(n) * 4);
    // Copies the outputs as one block, which relies on an Output being four packed floats with no
    // padding.
    std::memcpy(bits.data(), output, bits.size() * sizeof(uint32_t));
    return bits;
}

// n holds the four line lengths; tied selects fillTiedLine in place of fillLine.
struct QuadCase {
    int n[4];
    bool tied = false;
};

class ContrastCleanerQuad : public ::testing::TestWithParam<QuadCase> { };

TEST_P(ContrastCleanerQuad, MatchesSingleLinesAtEveryWidth)
{
    const QuadCase c = GetParam();
    Buffer2D<PointHDR> buffer(4, 4);
    const std::function<bool()> current = [] { return true; };
    ContrastCleaner cleaner(buffer, SSEfloat(0.0625f, 0.0625f, 0.125f, 0.25f), current, nullptr, 0.0f);
    std::vector<AlignedArray<ContrastCleaner::Input>> inputs;
    std::vector<AlignedArray<ContrastCleaner::Output>> outputs;
    std::vector<std::vector<uint32_t>> single;
    for (int j = 0; j < 4; ++j) {
        inputs.push_back(allocateAligned<ContrastCleaner::Input>(size_t(c.n[j]) + 2));
        outputs.push_back(allocateAligned<ContrastCleaner::Output>(size_t(c.n[j])));
        // The expected bits come from single lines at four lanes. This cap ends with each pass of
        // the loop, so it does not hold back the wider runs below.
        WidthLimit plain(128);
        (c.tied ? fillTiedLine : fillLine)(inputs[j].get(), c.n[j], uint32_t(j + 1));
        cleaner.cleanContrast(inputs[j].get(), outputs[j].get(), c.n[j]);
        single.push_back(bitsOf(outputs[j].get(), c.n[j]));
    }
    for (int bits : widthsToTest()) {
        WidthLimit limit(bits);
        ContrastCleaner::Input* in[4];
        ContrastCleaner::Output* out[4];
        for (int j = 0; j < 4; ++j) {
            (c.tied ? fillTiedLine : fillLine)(inputs[j].get(), c.n[j], uint32_t(j + 1));
            // Clears the results of the previous width, so entries that a run failed to write
            // cannot pass as correct.
            std::memset(static_cast<void*>(outputs[j].get()), 0, size_t(c.n[j]) * sizeof(ContrastCleaner::Output));
            in[j] = inputs[j].get();
            out[j] = outputs[j].get();
        }
        cleaner.cleanContrastQuad(in, out, c.n);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(bitsOf(out[j], c.n[j]), single[size_t(j)]) << "width " << bits << ", line " << j;
    }
}

// The mixed lengths make lines end at different places within one call. In the case with 100, one
// line is below 128 and passes unchanged while its three neighbours are cleaned.
INSTANTIATE_TEST_SUITE_P(Lengths, ContrastCleanerQuad,
    ::testing::Values(QuadCase { { 1, 1, 1, 1 } }, QuadCase { { 200, 200, 200, 200 } },
        QuadCase { { 300, 290, 310, 256 } }, QuadCase { { 1013, 1000, 1020, 1005 } },
        QuadCase { { 100, 300, 300, 300 } }, QuadCase { { 2999, 3005, 2048, 4000 } },
        QuadCase { { 4000, 4000, 4000, 4000 } }, QuadCase { { 300, 290, 310, 256 }, true },
        QuadCase { { 2999, 3005, 2048, 4000 }, true }));

// A whole image with layers off the luminance, cleaned at every width.
std::vector<uint32_t> cleanImage(int w, int h, int bits)
{
    // Stays in force until the function returns, so it covers the whole cleaning run.
    WidthLimit limit(bits);
    Buffer2D<PointHDR> b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            PointHDR& p = elementOf(b, x, y);
            const unsigned v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
            // Y lies between 5000 and 36022, as v >> 22 is at most 1023. The first layer then
            // stays between 3000 and 38021, so neither cast wraps.
            p.Y = (unsigned short)(5000 + (x * 37 + y * 11) % 30000 + (v >> 22) % 3000);
            p.layer0 = (unsigned short)(p.Y + (v >> 8) % 4000 - 2000);
            // Halves the luminance in every other tile of 13 x 7 pixels, which gives this layer
            // hard edges that Y does not have.
            p.layer1 = (unsigned short)((x / 13 + y / 7) % 2 ? p.Y / 2 : p.Y);
            p.layer2 = (unsigned short)((x * 97 + y * 31) % 65536);
        }
    const std::function<bool()> current = [] { return true; };
    cleanContrast(b, current, nullptr, 1.0f);
    std::vector<uint32_t> words;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Takes 32 bytes of each pixel, so scratch values are compared along with the layers.
            uint32_t e[8];
            std::memcpy(e, &elementOf(b, x, y), sizeof e);
            words.insert(words.end(), e, e + 8);
        }
    return words;
}

struct ImageCase {
    int width;
    int height;
};

class ContrastCleanerWidths : public ::testing::TestWithParam<ImageCase> { };

// The list of widths includes 128, so the four-wide code is also checked against a second run of
// itself.
TEST_P(ContrastCleanerWidths, ImagesMatchTheFourWideCode)
{
    const ImageCase c = GetParam();
    const std::vector<uint32_t> plain = cleanImage(c.width, c.height, 128);
    for (int bits : widthsToTest())
        EXPECT_EQ(cleanImage(c.width, c.height, bits), plain) << "width " << bits;
}

// 90 x 70 stays below 128 on both sides; each of the others reaches it on at least one. The odd
// sizes leave remainders when lines are taken in groups.
INSTANTIATE_TEST_SUITE_P(Sizes, ContrastCleanerWidths,
    ::testing::Values(ImageCase { 300, 200 }, ImageCase { 131, 259 }, ImageCase { 530, 129 }, ImageCase { 90, 70 }));

} // namespace
