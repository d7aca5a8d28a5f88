// The radius loop gives bit-identical results with every instruction set the processor offers.
#include "HDR-Engine/ContrastIncreaser.h"

#include "HDR-Engine/ContrastTestBuffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ContrastTest;
using Kernel = ContrastIncreaser::Kernel;

// One line to compute. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits or underscores.
struct KernelCase {
    const char* name;
    int width; // the line's length
    int height; // the shorter side: radius list and extensions
    int length; // samples computed (at most width)
};

// Short and long lines, lengths that are no multiple of the wider steps, one sample,
// and a side below 12 pixels (no radius for the sharpening layer).
const KernelCase kCases[] = {
    { "long", 1000, 900, 1000 },
    { "odd", 301, 200, 299 },
    { "single", 64, 40, 1 },
    { "three", 50, 30, 3 },
    { "tiny", 20, 9, 17 },
    { "wide", 2200, 1300, 2197 },
};

class ContrastIncreaserKernels : public ::testing::TestWithParam<KernelCase> { };

// Fills a fresh line buffer, runs one instruction set over it and returns the raw output bytes, so
// that two runs can be compared bit by bit, which a comparison of floats would not do for -0 and
// 0.
std::vector<unsigned char> run(ContrastIncreaser& increaser, const KernelCase& c, Kernel kernel)
{
    // Room for the line, an extension of height + 64 samples at both ends and 32 more: "long"
    // takes 1000 + 2 * 900 + 160 = 2960 items.
    const int capacity = c.width + 2 * c.height + 160;
    auto input = allocateAligned<ContrastIncreaser::Input>(size_t(capacity));
    auto output = allocateAligned<ContrastIncreaser::Output>(size_t(c.width));
    for (int i = 0; i < capacity; ++i) {
        ContrastIncreaser::Input& e = input[size_t(i)];
        e.low = e.high = e.raw = SSEfloat(0.0f);
        // Grain, hard steps, black and white runs.
        const int edge = (i / 37) % 4 == 0 ? 60000 : ((i / 53) % 5 == 0 ? 0 : 20000);
        // The four lanes carry different signals, so a kernel that mixes up lanes gives other
        // bytes. The last lane is white for i = 0 .. 28, black for 29 .. 57, and so on.
        e.value = SSEfloat(float(texture(i, 0, 3)), float((texture(i, 1, 5) + edge) % 65536), float(i % 300 * 200),
            float((i / 29) % 2 == 0 ? 65535 : 0));
    }
    // Must come before increaseContrast: it derives low and high from value, and the radius loop
    // reads them for the larger radii.
    increaser.updateBuffer(input.get(), c.length);
    // The pattern marks what the kernel leaves untouched. The whole width is returned, so a wide
    // store that runs past length shows up as a changed byte.
    std::memset(static_cast<void*>(output.get()), 0xAB, sizeof(ContrastIncreaser::Output) * size_t(c.width));
    increaser.increaseContrast(input.get(), output.get(), c.length, kernel);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(output.get());
    return std::vector<unsigned char>(bytes, bytes + sizeof(ContrastIncreaser::Output) * size_t(c.width));
}

TEST_P(ContrastIncreaserKernels, WiderInstructionSetsGiveIdenticalResults)
{
    const KernelCase& c = GetParam();
    // The pixels stay unset: the samples come from the line buffer in run, and the image supplies
    // the size.
    Buffer2D<PointHDR> b(c.width, c.height);
    const std::function<bool()> current = [] { return true; };
    ContrastIncreaser increaser(b, false, 0, 0, current, nullptr, 0.0f);
    const std::vector<unsigned char> reference = run(increaser, c, Kernel::Sse2);
    // Every computed sample holds finite results; the rest is left alone.
    const auto* out = reinterpret_cast<const float*>(reference.data());
    // An output item holds three vectors of four floats, hence 12 floats per sample.
    for (int f = 0; f < c.length * 12; ++f)
        ASSERT_TRUE(std::isfinite(out[f])) << "float " << f;
    for (size_t byte = sizeof(ContrastIncreaser::Output) * size_t(c.length); byte < reference.size(); ++byte)
        ASSERT_EQ(reference[byte], 0xAB) << "byte " << byte;

    int compared = 0;
    for (Kernel kernel : { Kernel::Avx, Kernel::Avx512 }) {
        if (!ContrastIncreaser::kernelAvailable(kernel))
            continue;
        EXPECT_TRUE(run(increaser, c, kernel) == reference) << "instruction set " << int(kernel);
        ++compared;
    }
    // The checks of the SSE2 reference above have run even when the test ends as skipped.
    if (compared == 0)
        GTEST_SKIP() << "only SSE2 on this processor";
}

// The post-processing's tents, four-wide one field after the other or both fields side by side.
TEST_P(ContrastIncreaserKernels, NormalizeGivesIdenticalResults)
{
    const KernelCase& c = GetParam();
    Buffer2D<PointHDR> b(c.width, c.height);
    const std::function<bool()> current = [] { return true; };
    ContrastIncreaser increaser(b, false, 0, 0, current, nullptr, 0.0f);
    // Same line layout as in run. Input and output share one block here, so that one memcpy saves
    // the whole state and one comparison covers both.
    const int capacity = c.width + 2 * c.height + 160;
    const size_t bytes
        = sizeof(ContrastIncreaser::Input) * size_t(capacity) + sizeof(ContrastIncreaser::Output) * size_t(c.width);
    // One line computed, then post-processed from the same state with each instruction set.
    auto computed = allocateAligned<unsigned char>(bytes);
    auto* input = reinterpret_cast<ContrastIncreaser::Input*>(computed.get());
    auto* output = reinterpret_cast<ContrastIncreaser::Output*>(
        computed.get() + sizeof(ContrastIncreaser::Input) * size_t(capacity));
    for (int i = 0; i < capacity; ++i) {
        input[i].low = input[i].high = input[i].raw = SSEfloat(0.0f);
        const int edge = (i / 41) % 3 == 0 ? 50000 : 3000;
        input[i].value = SSEfloat(float(texture(i, 2, 9)), float((texture(i, 3, 4) + edge) % 65536),
            float(i % 700 * 90), float((i / 17) % 2 == 0 ? 65535 : 0));
    }
    increaser.updateBuffer(input, c.length);
    increaser.increaseContrast(input, output, c.length, Kernel::Sse2);

    // normalize works in place, so each instruction set gets its own copy of the computed state.
    // Bytes it does not write are equal in the copies and cannot cause a difference.
    auto normalized = [&](Kernel kernel) {
        auto copy = allocateAligned<unsigned char>(bytes);
        std::memcpy(copy.get(), computed.get(), bytes);
        const ContrastIncreaser::QData data { 0, c.length, reinterpret_cast<ContrastIncreaser::Input*>(copy.get()),
            reinterpret_cast<ContrastIncreaser::Output*>(
                copy.get() + sizeof(ContrastIncreaser::Input) * size_t(capacity)) };
        increaser.normalize(data, kernel);
        return std::vector<unsigned char>(copy.get(), copy.get() + bytes);
    };
    const std::vector<unsigned char> reference = normalized(Kernel::Sse2);
    // Without a visible change the comparisons below would also pass for a normalize that does
    // nothing.
    EXPECT_FALSE(reference == std::vector<unsigned char>(computed.get(), computed.get() + bytes));
    for (Kernel kernel : { Kernel::Avx, Kernel::Avx512 }) {
        if (ContrastIncreaser::kernelAvailable(kernel)) {
            EXPECT_TRUE(normalized(kernel) == reference) << "instruction set " << int(kernel);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ContrastIncreaserKernels, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// The tests above call the SSE2 kernel without asking whether it is available, so that has to
// hold.
TEST(ContrastIncreaserKernels, BestIsAvailable)
{
    EXPECT_TRUE(ContrastIncreaser::kernelAvailable(Kernel::Sse2));
    EXPECT_TRUE(ContrastIncreaser::kernelAvailable(ContrastIncreaser::bestKernel()));
}

} // namespace
