// Two lines cleaned together give bit for bit what each gives alone, also when their
// lengths differ.
#include "Core/Buffer2D.h"
#include "HDR-Engine/ContrastCleaner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// A line with steps, grain and a few spikes; seed varies it.
void fillLine(ContrastCleaner::Input* input, int n, uint32_t seed)
{
    // The generator depends on seed alone, so filling a line again with the same seed and length
    // restores the same values.
    uint32_t s = seed * 2654435761u + 1u;
    for (int k = 0; k < n; ++k) {
        s = s * 1664525u + 1013904223u;
        // With seed 1 a run lasts 30 entries and then y moves by a multiple of 9000; with seed 2
        // it lasts 31, so the steps of the two lines drift apart.
        const float y = 8000.0f + 9000.0f * float((k / (29 + int(seed % 7))) % 5) + float(s >> 21);
        const float spike = (s >> 8) % 97 == 0 ? 30000.0f : 0.0f;
        input[k].value = SSEfloat(y, y + 16.0f * (float((s >> 4) % 2001) - 1000.0f) + spike,
            y + 16.0f * (float((s >> 12) % 801) - 400.0f), y - spike * 0.5f);
    }
}

// Raw bits are compared instead of floats, since a float comparison would take 0 and -0 as equal.
std::vector<uint32_t> bitsOf(const ContrastCleaner::Output* output, int n)
{
    std::vector<uint32_t> bits(size_t(n) * 4);
    for (int k = 0; k < n; ++k) {
        alignas(16) float f[4];
        output[k].value.store(f);
        std::memcpy(&bits[size_t(k) * 4], f, sizeof f);
    }
    return bits;
}

struct PairCase {
    int na;
    int nb;
};

class ContrastCleanerPair : public ::testing::TestWithParam<PairCase> { };

TEST_P(ContrastCleanerPair, MatchesSingleLines)
{
    const PairCase c = GetParam();
    Buffer2D<PointHDR> buffer(4, 4);
    const std::function<bool()> current = [] { return true; };
    ContrastCleaner cleaner(buffer, SSEfloat(0.0625f, 0.0625f, 0.125f, 0.25f), current, nullptr, 0.0f);
    auto alloc = [](int n) { return allocateAligned<ContrastCleaner::Input>(size_t(n) + 2); };
    auto out = [](int n) { return allocateAligned<ContrastCleaner::Output>(size_t(n)); };
    auto a = alloc(c.na), b = alloc(c.nb);
    auto outA = out(c.na), outB = out(c.nb), singleA = out(c.na), singleB = out(c.nb);

    fillLine(a.get(), c.na, 1);
    cleaner.cleanContrast(a.get(), singleA.get(), c.na);
    fillLine(b.get(), c.nb, 2);
    cleaner.cleanContrast(b.get(), singleB.get(), c.nb);

    // Both lines are filled again, so the pair starts from the same input whatever the single
    // calls left in the arrays.
    fillLine(a.get(), c.na, 1);
    fillLine(b.get(), c.nb, 2);
    cleaner.cleanContrastPair(a.get(), outA.get(), c.na, b.get(), outB.get(), c.nb);

    EXPECT_EQ(bitsOf(outA.get(), c.na), bitsOf(singleA.get(), c.na));
    EXPECT_EQ(bitsOf(outB.get(), c.nb), bitsOf(singleB.get(), c.nb));
}

// By the level formula in ContrastCleanerTest.cpp, lengths below 128 get no level, 200 gets level
// 0 only and 256 also level 1. The pair 200 and 256 therefore joins lines with different level
// counts, while 1013 and 1000 share theirs.
INSTANTIATE_TEST_SUITE_P(Lengths, ContrastCleanerPair,
    ::testing::Values(PairCase { 1, 1 }, PairCase { 50, 60 }, PairCase { 128, 128 }, PairCase { 300, 300 },
        PairCase { 300, 290 }, PairCase { 290, 300 }, PairCase { 1013, 1000 }, PairCase { 200, 256 },
        PairCase { 2999, 3005 }, PairCase { 4000, 4000 }));

} // namespace
