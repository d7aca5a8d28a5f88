/*
 * Checks the contrast cleaner at two depths: single lines of four-lane values, and whole buffers
 * of pixels. The line tests send a generated line through a Harness and compare the result with a
 * plain scalar version of the same steps, which works from coarse levels to fine ones and limits
 * changes after each rank transfer. The buffer tests run the free cleanContrast and check which
 * words change, what an early stop leaves behind and how far progress moves. Lane 0 is the
 * luminance throughout, and lanes 1 to 3 are the layers.
 */
#include "HDR-Engine/ContrastCleaner.h"

#include "HDR-Engine/ContrastTestBuffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace ContrastTest;
using V4 = std::array<float, 4>;

// One weight per lane, shared by the scalar reference and the Harness; the two agree only while
// both use the same numbers.
const float kWeights[4] = { 0.0625f, 0.0625f, 0.125f, 0.25f };

std::function<bool()> always(bool value)
{
    return [value] { return value; };
}

// Copying the bytes reads a float at any offset within the pixel without breaking the aliasing
// rules.
float scratchOf(const PointHDR& p, int offset)
{
    float f;
    std::memcpy(&f, reinterpret_cast<const unsigned char*>(&p) + offset, sizeof f);
    return f;
}

// ---------------------------------------------------------------------------
// Scalar reference of the line algorithms.

float clampf(float x, float lo, float hi)
{
    return std::max(std::min(x, hi), lo);
}

// Pulls v to within a of its neighbour p, but only toward yRef and no further than yRef. With v =
// 100, p = 300 and yRef = 250, a = 100 gives t = 200 and the result 200; a = 20 gives t = 280,
// which stops at 250. If t lies on the far side of v from yRef, v stays as it is.
float limit(float v, float p, float yRef, float a)
{
    const float t = p + clampf(v - p, -a, a);
    if (v < yRef)
        return std::max(v, std::min(t, yRef));
    if (v > yRef)
        return std::min(v, std::max(t, yRef));
    return v;
}

// Change limit along a line: forward, then backward, with dY and Yref from lane 0 of ref.
void changeLimit(std::vector<V4>& v, const std::vector<V4>& ref, int m)
{
    if (m < 2)
        return;
    auto one = [&](int k, int n) {
        const float dY = std::fabs(ref[size_t(k)][0] - ref[size_t(n)][0]);
        for (int lane = 0; lane < 4; ++lane) {
            // The allowed difference grows faster than the luminance step: for dY = 16 a weight of
            // 0.0625 gives (1 + 1) x 16 = 32, and 0.25 gives (4 + 1) x 16 = 80. Where the
            // luminance is flat it is 0.
            const float a = (kWeights[lane] * dY + 1.0f) * dY;
            v[size_t(k)][size_t(lane)]
                = limit(v[size_t(k)][size_t(lane)], v[size_t(n)][size_t(lane)], ref[size_t(k)][0], a);
        }
    };
    // The sweep works in place, so each entry is compared with a neighbour that has already been
    // limited and a correction can travel along the whole line.
    for (int k = 1; k < m; ++k)
        one(k, k - 1);
    // Starts at m - 2 because the last entry has no successor, and works on the result of the
    // forward sweep.
    for (int k = m - 2; k >= 0; --k)
        one(k, k + 1);
}

// Goes from the coarsest level down to 0, each level working on what the one before left in value.
// The line is taken by copy, so the caller keeps the original to compare with.
std::vector<V4> referenceClean(std::vector<V4> value)
{
    const int n = int(value.size());
    // This is the whole part of log2(n) minus 7; the 0.1 keeps exact powers of two from rounding
    // down. 127 gives -1, so the loop never runs and the line comes back unchanged; 128 gives 0,
    // 300 gives 1 and 1500 gives 3.
    const int levels = int(std::log(float(n) + 0.1f) / 0.6931472f) - 7;
    for (int level = levels; level >= 0; --level) {
        // The interpolation below reads entry c + 1, so a coarse line needs entries beyond n >>
        // level. For n = 300 at level 1, c reaches 149 and m is 152.
        const int m = level > 0 ? (n >> level) + 2 : n;
        std::vector<V4> coarse(static_cast<size_t>(m));
        if (level == 0) {
            coarse = value;
        } else {
            const int b = 1 << level;
            // The triangle weights 2b + 1 - |d| add up to (2b + 1) squared, so the factor makes
            // them an average: for b = 2 they are 1 2 3 4 5 4 3 2 1, which sum to 25. Positions
            // outside the line repeat its end values.
            const float factor = 1.0f / float((2 * b + 1) * (2 * b + 1));
            for (int i = 0; i < m; ++i)
                for (int lane = 0; lane < 4; ++lane) {
                    float sum = 0.0f;
                    for (int d = -2 * b; d <= 2 * b; ++d)
                        sum += float(2 * b + 1 - std::abs(d))
                            * value[size_t(std::clamp(i * b + d, 0, n - 1))][size_t(lane)];
                    coarse[size_t(i)][size_t(lane)] = sum * factor;
                }
        }
        // Rank transfer: each layer takes the value of the luminance's rank in its own window.
        std::vector<V4> cleaned(static_cast<size_t>(m));
        // The window holds 21 entries around i, with the end entries repeated near the borders, so
        // its size is the same everywhere. Each lane is sorted on its own.
        for (int i = 0; i < m; ++i) {
            std::array<std::vector<float>, 4> window;
            for (int t = i - 10; t <= i + 10; ++t)
                for (int lane = 0; lane < 4; ++lane)
                    window[size_t(lane)].push_back(coarse[size_t(std::clamp(t, 0, m - 1))][size_t(lane)]);
            for (auto& w : window)
                std::sort(w.begin(), w.end());
            // Counting only strictly smaller entries gives the first place of the luminance among
            // its equals. Its own value is in the window, so j is at most 20, and lane 0 reads
            // back exactly the value it had.
            const long j
                = std::count_if(window[0].begin(), window[0].end(), [&](float v) { return v < coarse[size_t(i)][0]; });
            for (int lane = 0; lane < 4; ++lane)
                cleaned[size_t(i)][size_t(lane)] = window[size_t(lane)][size_t(j)];
        }
        // The reference is the line before the rank transfer. Lane 0 of cleaned equals it, and
        // limit returns such a value unchanged, so the luminance passes through.
        changeLimit(cleaned, coarse, m);
        if (level == 0) {
            value = cleaned;
        } else {
            const float inv = 1.0f / float(1 << level);
            for (int k = 0; k < n; ++k) {
                const int c = k >> level;
                const float f = float(k - (c << level)) * inv;
                for (int lane = 0; lane < 4; ++lane) {
                    const size_t l = size_t(lane);
                    // Only the interpolated difference between cleaned and coarse is added, so
                    // detail finer than this level survives for the next one. At level 1, k = 5
                    // gives c = 2 and f = 0.5, halfway between coarse entries 2 and 3.
                    value[size_t(k)][l] = (cleaned[size_t(c + 1)][l] * f + cleaned[size_t(c)][l] * (1.0f - f))
                        - (f * coarse[size_t(c + 1)][l] + (1.0f - f) * coarse[size_t(c)][l]) + value[size_t(k)][l];
                }
            }
        }
    }
    return value;
}

// A line of four channels: luminance and three amplified layers around it.
std::vector<V4> testLine(int n)
{
    std::vector<V4> v(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        // Of every 53 entries the first 20 are raised by 15000, which puts sharp edges between the
        // textured stretches.
        const float y = float(texture(k, 0, 11) % 30000 + 10000 + (k % 53 < 20 ? 15000 : 0));
        v[size_t(k)] = { y, y + 16.0f * float(texture(k, 1) % 2001 - 1000),
            y + 16.0f * float(texture(k, 2) % 801 - 400), y + 16.0f * float(texture(k, 3) % 3001 - 1500) };
    }
    return v;
}

// Members are initialised in the order they are declared, so buffer and current must stand before
// cleaner, whose constructor takes both. The line tests pass their data through input and output;
// the small buffer is there for the constructor.
struct Harness {
    Buffer2D<PointHDR> buffer { 4, 4 };
    std::function<bool()> current = always(true);
    ContrastCleaner cleaner;
    AlignedArray<ContrastCleaner::Input> input;
    AlignedArray<ContrastCleaner::Output> output;
    explicit Harness(int n)
        : cleaner(buffer, SSEfloat(kWeights[0], kWeights[1], kWeights[2], kWeights[3]), current, nullptr, 0.0f)
        , input(allocateAligned<ContrastCleaner::Input>(size_t(n) + 2))
        , output(allocateAligned<ContrastCleaner::Output>(size_t(std::max(n, 1))))
    {
    }
};

// ---------------------------------------------------------------------------

TEST(ContrastCleaner, LinesMatchScalarReference)
{
    // The lengths lie on both sides of 128 and 256, where the reference gains a level.
    for (int n : { 1, 2, 50, 127, 128, 255, 256, 300, 700, 1500 }) {
        const std::vector<V4> line = testLine(n);
        Harness h(n);
        for (int k = 0; k < n; ++k)
            h.input[size_t(k)].value
                = SSEfloat(line[size_t(k)][0], line[size_t(k)][1], line[size_t(k)][2], line[size_t(k)][3]);
        h.cleaner.cleanContrast(h.input.get(), h.output.get(), n);
        const std::vector<V4> expected = referenceClean(line);
        for (int k = 0; k < n; ++k)
            for (int lane = 0; lane < 4; ++lane) {
                const float got = h.output[size_t(k)].value[lane], want = expected[size_t(k)][size_t(lane)];
                // The tolerance is relative, with a floor for small values: a wanted 20000 may be
                // off by 20, a wanted 0.5 by 0.001.
                ASSERT_NEAR(got, want, 1e-3f * std::max(1.0f, std::fabs(want)))
                    << "n " << n << " k " << k << " lane " << lane;
                if (n < 128) { // short lines pass unchanged
                    ASSERT_EQ(got, line[size_t(k)][size_t(lane)]);
                }
            }
        // The luminance lane keeps its values.
        for (int k = 0; k < n; ++k) {
            ASSERT_NEAR(h.output[size_t(k)].value[0], line[size_t(k)][0], 1e-2f) << n;
        }
    }
}

// Keeps a sorted vector per lane beside the window and makes the same exchange in both at each
// step. The lanes are sorted independently, so one window entry may hold values from different
// positions. Values are moved and not computed, hence the exact comparison.
TEST(ContrastCleaner, InsertionSortKeepsTheWindowSorted)
{
    Harness h(1);
    std::array<std::vector<float>, 4> reference;
    SSEfloat window[21];
    // With only 40 possible values per lane, the 21 entries are likely to repeat, which exercises
    // equal keys. The factor lane + 1 gives each lane its own spacing.
    auto valueAt = [](int i, int lane) { return float((texture(i, lane, 9) % 40) * (lane + 1)); };
    for (int t = 0; t < 21; ++t)
        for (int lane = 0; lane < 4; ++lane)
            reference[size_t(lane)].push_back(valueAt(t, lane));
    for (auto& r : reference)
        std::sort(r.begin(), r.end());
    for (int t = 0; t < 21; ++t)
        window[t] = SSEfloat(
            reference[0][size_t(t)], reference[1][size_t(t)], reference[2][size_t(t)], reference[3][size_t(t)]);
    for (int step = 0; step < 200; ++step) {
        // Remove a value that is present (possibly several times), insert a new one.
        SSEfloat out, in;
        float outs[4], ins[4];
        for (int lane = 0; lane < 4; ++lane) {
            // The value to remove must be in the window, so it is picked from the reference: lane
            // 0 takes places 0, 7 and 14 in turn, lane 3 takes 3, 10 and 17.
            outs[lane] = reference[size_t(lane)][size_t((step * 7 + lane) % 21)];
            ins[lane] = valueAt(100 + step, lane);
        }
        out = SSEfloat(outs[0], outs[1], outs[2], outs[3]);
        in = SSEfloat(ins[0], ins[1], ins[2], ins[3]);
        h.cleaner.insertionSort(window, out, in);
        for (int lane = 0; lane < 4; ++lane) {
            auto& r = reference[size_t(lane)];
            // Erases a single copy, so further equal values stay, as they must in the window.
            r.erase(std::find(r.begin(), r.end(), outs[lane]));
            r.push_back(ins[lane]);
            std::sort(r.begin(), r.end());
            for (int t = 0; t < 21; ++t)
                ASSERT_EQ(window[t][lane], r[size_t(t)]) << "step " << step << " lane " << lane << " entry " << t;
        }
    }
}

// improve: the change limit along a line; a value only moves toward the luminance and
// never past it.
TEST(ContrastCleaner, ImproveMatchesScalarReferenceAndMovesTowardLuminance)
{
    for (int n : { 1, 2, 57, 400 }) {
        const std::vector<V4> line = testLine(n);
        Harness h(n);
        for (int k = 0; k < n; ++k)
            h.input[size_t(k)].value
                = SSEfloat(line[size_t(k)][0], line[size_t(k)][1], line[size_t(k)][2], line[size_t(k)][3]);
        h.cleaner.improve(h.input.get(), n);
        std::vector<V4> expected = line;
        // improve works in place, while the reference reads the luminance from the untouched line.
        // Both agree because the limit leaves lane 0 as it is.
        changeLimit(expected, line, n);
        for (int k = 0; k < n; ++k)
            for (int lane = 0; lane < 4; ++lane) {
                const float got = h.input[size_t(k)].value[lane];
                ASSERT_EQ(got, expected[size_t(k)][size_t(lane)]) << n << " " << k << " " << lane;
                const float v = line[size_t(k)][size_t(lane)], y = line[size_t(k)][0];
                ASSERT_GE(got, std::min(v, y));
                ASSERT_LE(got, std::max(v, y));
            }
    }
}

// ---------------------------------------------------------------------------
// The entry on whole buffers.

struct SizeCase {
    int w, h;
};
// Includes a single pixel and sides shorter than the direction steps of 5 and 6, besides sizes
// beyond 128.
const SizeCase kSizes[] = { { 40, 30 }, { 150, 130 }, { 1, 1 }, { 5, 7 }, { 37, 3 }, { 130, 9 } };

// Layers equal to Y stay equal to Y, and uniform offsets stay where they are.
TEST(ContrastCleaner, LayersOnTheLuminanceAndUniformOffsetsStay)
{
    for (const SizeCase c : kSizes) {
        Buffer2D<PointHDR> b = setUpBuffer(c.w, c.h, [](int x, int y) { return texture(x, y, 6); });
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                PointHDR& p = px(b, x, y);
                p.layer0 = p.layer1 = p.layer2 = p.Y;
            }
        cleanContrast(b, always(true), nullptr, 0.0f);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const PointHDR& p = px(b, x, y);
                ASSERT_EQ(p.layer0, p.Y) << c.w << "x" << c.h << " at " << x << ", " << y;
                ASSERT_EQ(p.layer1, p.Y);
                ASSERT_EQ(p.layer2, p.Y);
            }

        // On a flat luminance each layer is constant, so any rank finds the same value and
        // neighbours never differ; the offsets must come back exactly.
        Buffer2D<PointHDR> u = setUpBuffer(c.w, c.h, [](int, int) { return 30000; });
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                PointHDR& p = px(u, x, y);
                p.layer0 = 30100;
                p.layer1 = 29800;
                p.layer2 = 30500;
            }
        cleanContrast(u, always(true), nullptr, 0.0f);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const PointHDR& p = px(u, x, y);
                ASSERT_EQ(p.layer0, 30100) << c.w << "x" << c.h;
                ASSERT_EQ(p.layer1, 29800);
                ASSERT_EQ(p.layer2, 30500);
            }
    }
}

// Depends only on the size, so a second call builds an identical buffer for the repeat run. The
// clamp comes before the cast because a sum such as 65000 + 2500 would otherwise wrap to 1964.
Buffer2D<PointHDR> layeredBuffer(int w, int h)
{
    Buffer2D<PointHDR> b = setUpBuffer(w, h, [](int x, int y) { return texture(x, y, 8); });
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            PointHDR& p = px(b, x, y);
            p.layer0 = (unsigned short)std::clamp(int(p.Y) + texture(x, y, 1) % 3001 - 1500, 0, 65535);
            p.layer1 = (unsigned short)std::clamp(int(p.Y) + texture(x, y, 2) % 6001 - 3000, 0, 65535);
            p.layer2 = (unsigned short)std::clamp(int(p.Y) + (x % 9 < 4 ? 2500 : -2500), 0, 65535);
        }
    return b;
}

// Only the layers and the scratch floats change; two runs give the same bytes; the
// cleaning keeps the layers close to the luminance.
TEST(ContrastCleaner, WritesOnlyLayersAndScratchAndRepeatsExactly)
{
    const int w = 170, h = 140;
    Buffer2D<PointHDR> a = layeredBuffer(w, h);
    const std::vector<PointHDR> before = pixels(a);
    cleanContrast(a, always(true), nullptr, 0.0f);
    const std::vector<PointHDR> after = pixels(a);
    double distanceBefore = 0.0, distanceAfter = 0.0;
    for (size_t i = 0; i < after.size(); ++i) {
        // Words 0 to 2 are the layers, measured below, and the words from 10 on are scratch; those
        // between must not change.
        for (int k = 3; k < 10; ++k)
            ASSERT_EQ(after[i].word(k), before[i].word(k)) << "pixel " << i << " word " << k;
        for (int k = 0; k < 3; ++k) {
            distanceBefore += std::fabs(double(before[i].word(k)) - before[i].Y);
            distanceAfter += std::fabs(double(after[i].word(k)) - after[i].Y);
        }
    }
    // Compares totals over the image, so a single layer value may still move away from its
    // luminance.
    EXPECT_LT(distanceAfter, distanceBefore);
    Buffer2D<PointHDR> b = layeredBuffer(w, h);
    cleanContrast(b, always(true), nullptr, 0.0f);
    EXPECT_TRUE(sameBytes(after, pixels(b)));
}

// A run stopped before anything was cleaned ends the first cycle with sums of 0:
// every layer becomes (0 / 5 - Y) x 0.0625 + Y.
TEST(ContrastCleaner, StoppedAtOnceLeavesFifteenSixteenthsOfY)
{
    const int w = 33, h = 21;
    Buffer2D<PointHDR> b = layeredBuffer(w, h);
    cleanContrast(b, always(false), nullptr, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PointHDR& p = px(b, x, y);
            // The cast drops the fraction: Y = 1000 gives 937.5 and so 937, whatever the layers
            // held before.
            const int expected = int((0.0f / 5.0f - float(p.Y)) * 0.0625f + float(p.Y));
            ASSERT_EQ(p.layer0, expected);
            ASSERT_EQ(p.layer1, expected);
            ASSERT_EQ(p.layer2, expected);
        }
}

// Stopped after the first direction step: each layer is (f / 5 - Y) x 0.0625 + Y with f
// that step's scratch float, which the buffer still holds.
TEST(ContrastCleaner, StoppedAfterFirstStepAveragesOneStep)
{
    const int w = 40, h = 32;
    Buffer2D<PointHDR> b = layeredBuffer(w, h);
    // Step (a, 5): clean3 and clean4 along the rows, improve1 and improve2 across.
    const int calls = h + (w - 5 + 4) / 5 + w + (h - 5 + 4) / 5;
    std::atomic<int> count { 0 };
    cleanContrast(
        b, [&] { return count.fetch_add(1) < calls; }, nullptr, 0.0f);
    // fetch_add returns the count before the call, so calls 1 to 85 answer true and the 86th
    // false. The total shows that nothing asks again after that. The counter is atomic because
    // workers may ask at the same time.
    EXPECT_EQ(count.load(), calls + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PointHDR& p = px(b, x, y);
            const float Y = float(p.Y);
            auto layer = [Y](float f) { return int(clampf((f / 5.0f - Y) * 0.0625f + Y, 0.0f, 65535.0f)); };
            // The layers do not follow the scratch names in order: layer0 belongs to As, layer1 to
            // Ds and layer2 to Cs.
            ASSERT_EQ(p.layer0, layer(scratchOf(p, ContrastCleaner::scratchAs))) << x << ", " << y;
            ASSERT_EQ(p.layer1, layer(scratchOf(p, ContrastCleaner::scratchDs))) << x << ", " << y;
            ASSERT_EQ(p.layer2, layer(scratchOf(p, ContrastCleaner::scratchCs))) << x << ", " << y;
        }
}

// Every clean item adds the same step from a pool worker: the total is exact.
TEST(ContrastCleaner, ProgressCountsEveryCleanItem)
{
    const int w = 150, h = 97;
    Buffer2D<PointHDR> b = layeredBuffer(w, h);
    const float amount = 1.0f / 153.0f;
    float progress = 0.5f;
    cleanContrast(b, always(true), &progress, amount);
    // A second entry of 1 marks a step that runs down the columns; the others run along the rows.
    // The remaining entry is the stride q, which is at least 1 in each pair, as the division below
    // needs.
    const int steps[10][2]
        = { { 0, 5 }, { 1, 1 }, { 5, 1 }, { -2, 1 }, { 0, -2 }, { 0, 2 }, { 2, 1 }, { -6, 1 }, { -1, 1 }, { 0, -6 } };
    int items = 0;
    for (const auto& s : steps) {
        const bool vertical = s[1] == 1;
        const int q = std::abs(vertical ? s[0] : s[1]);
        const int across = vertical ? w : h, along = vertical ? h : w;
        // One line starts at each place across, and more start at every q-th place along the side,
        // rounded up. For { 0, 5 } on 150 x 97 that is 97 + 29 = 126 items. A side no longer than
        // q adds none.
        items += across + (along > q ? (along - q + q - 1) / q : 0);
    }
    // A complete run adds amount, an equal part per clean item.
    const float step = amount / float(items);
    float expected = 0.5f;
    // Adding the step item by item repeats the float rounding of the run; a single product could
    // differ in the last bits. As the steps are equal, the order in which workers add them does
    // not matter.
    for (int i = 0; i < items; ++i)
        expected += step;
    EXPECT_EQ(progress, expected);
    EXPECT_NEAR(progress, 0.5f + amount, 0.01f * amount); // rounding of the many small steps
}

} // namespace
