/*
 * Exercises the HDR engine from its single steps up to whole runs. The first groups feed tiny
 * hand-made buffers to the fusion, colour conversion, normalisation, 16-bit conversion and margin
 * steps, and compare the results with formulas or worked values. The controller group hands
 * picture lists to setSourceImages() and then creates or aligns, directly or on a worker. A
 * creation consumes its list, so a new one must be set before the next run. Asynchronous tests
 * touch the Dispatcher first and then run the event loop, through which completions arrive;
 * progress adds up in a float that the test owns.
 */
#include "HDR-Engine/HDREngine.h"

#include "Core/Dispatcher.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/PointHDR.h"
#include "Imaging/ImageRGB.h"
#include "common/BracketedSeries.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>

namespace {

using RGB24px = ColorRGB<unsigned char, false>;
using RGB48px = ColorRGB<unsigned short, false>;
using RGB96px = ColorRGB<float, false>;

// Weights add up to 1, so a grey keeps its value. The brackets fix the order of the additions,
// which matters for the comparisons in single precision.
float luma(float r, float g, float b)
{
    return (0.299f * r + 0.587f * g) + 0.114f * b;
}

// Completions are delivered by the event loop of this thread, so waiting has to process events.
// Returns the final state of the condition, false if the limit passed without it.
template <class F> bool processUntil(F done, int limitMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// A 16-bit exposure of a known linear radiance field, clipped like a camera.
std::shared_ptr<ImageRGB<RGB48px>> exposure(int w, int h, float gain)
{
    return Bracket::expose<RGB48px>(w, h, gain, [w, h](float x, float y) {
        // Radiance rises with both x and y, up to about 0.02 + 0.9 + 0.3 = 1.22, so at gain 1 the
        // bottom right corner clips and at 0.25 nothing does. The fixed ratio 1 : 0.8 : 0.5 gives
        // a reddish tint.
        const float radiance = 0.02f + 0.9f * x / float(w) + 0.3f * y / float(h);
        return Bracket::Radiance { radiance, radiance * 0.8f, radiance * 0.5f };
    });
}

// Fusion --------------------------------------------------------------------

TEST(ExposureFusion, WeightsOfBlackAndMidGreyPixels)
{
    // Fuses one black and one grey pixel as exposure 0 and checks the weight, the weighted colour
    // sum and both luminance buffers.
    HDREngine engine;
    Buffer2D<RGB48px> px(2, 1);
    px(0, 0) = RGB48px { 0, 0, 0 };
    const unsigned short v = 41287; // 0.63 x 65535
    px(1, 0) = RGB48px { v, v, v };
    Buffer2D<HDREngine::RGBY> acc(2, 1);
    Buffer2D<float> lum(2, 1), ref(2, 1);
    lum(0, 0) = lum(1, 0) = ref(0, 0) = ref(1, 0) = 123.0f; // index 0 overwrites whatever is there
    engine.step1(px, acc, lum, 0, 0.5f, &ref);
    EXPECT_NEAR(acc(0, 0).weight, 1e-8, 1e-11); // (0.6301 - 0.63) x 0.01^2 in single precision
    EXPECT_EQ(lum(0, 0), 0.0f);
    const float g = float(v) / 65535.0f;
    // For this grey the spread is about 1.5 x 0.37 + 0.01 = 0.565, giving a weight near 0.63 x
    // 0.319 = 0.201. The black pixel keeps only the floor of 0.01, hence its tiny weight.
    const float spread = 1.5f * (1.0f - g) + 0.01f;
    EXPECT_NEAR(acc(1, 0).weight, (0.6301f - std::fabs(0.63f - g)) * spread * spread, 1e-6);
    // The accumulator holds colour times weight, not plain colour; dividing by the weight sum is
    // left to a later step.
    EXPECT_NEAR(acc(1, 0).red, acc(1, 0).weight * g, 1e-6);
    EXPECT_FLOAT_EQ(lum(1, 0), luma(g, g, g));
    EXPECT_FLOAT_EQ(ref(1, 0), luma(g, g, g));
}

// Fuses two exposures into one pixel and rebuilds the second luminance by hand, once for each
// state of the hdr flag.
TEST(ExposureFusion, LuminanceRecursionOfLaterExposures)
{
    for (bool hdr : { false, true }) {
        HDREngine engine;
        engine.setFlags(hdr, false, false);
        Buffer2D<RGB24px> first(1, 1), second(1, 1);
        first(0, 0) = RGB24px { 40, 60, 20 };
        second(0, 0) = RGB24px { 200, 150, 90 };
        Buffer2D<HDREngine::RGBY> acc(1, 1);
        Buffer2D<float> lum(1, 1), ref(1, 1);
        engine.step1(first, acc, lum, 0, 0.2f, &ref);
        // Saved before the second call, which updates both buffers in place.
        const float L = lum(0, 0), R0 = ref(0, 0);
        engine.step1(second, acc, lum, 1, 0.6f, &ref);
        const float y = luma(200 / 255.0f, 150 / 255.0f, 90 / 255.0f);
        // f grows towards 1 for dark pixels. Here y is 0.62, so f = 0.38^8, about 0.0004; with the
        // hdr flag it is 0 and the luminance becomes simply L + E.
        const float f = hdr ? 0.0f : std::pow(1.0f - y, 8.0f);
        // Mixes the old luminance with the new one, by y / 2: about 0.31 x 0.194 + 0.69 x 0.62 =
        // 0.488.
        const float E = 1.0f * L * (y * 0.5f) + (1.0f - y * 0.5f) * y;
        // About 0.682 in both modes. They differ by roughly 0.00014, which the tolerance of 1e-5
        // still tells apart.
        EXPECT_NEAR(lum(0, 0), 0.36f * 2.0f * E * f + (L + E) * (1.0f - f), 1e-5) << hdr;
        EXPECT_NEAR(ref(0, 0), (1.0f - f) * (E + R0), 1e-5) << hdr;
    }
}

// A brightest luma and the number of exposures it must be cut into.
struct HdrCase {
    float maxLuma;
    int exposures;
};

// Exposures are a factor of 1.5 apart and end at 1, and the count grows until the darkest brings
// the maximum to 1 or less. For 4.0, three divisions leave 1.19 and four leave 0.79, so it takes
// 5; exactly 1.0 needs just one.
TEST(ExposureFusion, FloatSourceIsCutIntoSyntheticExposures)
{
    for (HdrCase c : { HdrCase { 0.5f, 1 }, HdrCase { 4.0f, 5 }, HdrCase { 1.0f, 1 }, HdrCase { 1.2f, 2 } }) {
        SCOPED_TRACE(c.maxLuma);
        float progress = 0.0f;
        HDREngine engine(&progress);
        Buffer2D<RGB96px> src(3, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                src(x, y) = RGB96px { 0.1f, 0.1f, 0.1f };
        // The maximum sits in the very last pixel, so a search that stops early gets the count
        // wrong.
        src(2, 1) = RGB96px { c.maxLuma, c.maxLuma, c.maxLuma };
        src(0, 1) = RGB96px { -1.0f, 0.0f, 0.0f }; // negative samples convert to 0
        Buffer2D<HDREngine::RGBY> acc(3, 2);
        Buffer2D<float> lum(3, 2);
        EXPECT_EQ(engine.step1Hdr(src, acc, lum, [] { return true; }), c.exposures);
        // Each exposure adds two steps of 1 / (2c - 1), so the total passes 1 slightly: 10/9 for
        // five exposures.
        EXPECT_NEAR(progress, 2.0f * c.exposures / (2.0f * c.exposures - 1.0f), 1e-5);
        EXPECT_GT(lum(2, 1), lum(0, 0));
    }
}

// The callback is asked whether to go on. Answering false ends the loop after one of the five
// exposures, and the return value counts those fused, not those planned.
TEST(ExposureFusion, CancelledFloatFusionStopsAfterFirstExposure)
{
    float progress = 0.0f;
    HDREngine engine(&progress);
    Buffer2D<RGB96px> src(2, 2);
    for (int i = 0; i < 4; ++i)
        src(i % 2, i / 2) = RGB96px { 4.0f, 4.0f, 4.0f };
    Buffer2D<HDREngine::RGBY> acc(2, 2);
    Buffer2D<float> lum(2, 2);
    EXPECT_EQ(engine.step1Hdr(src, acc, lum, [] { return false; }), 1);
    EXPECT_NEAR(progress, 1.0f / 9.0f, 1e-6); // c = 5: step 1/9, added once
}

// A maximum luma that is infinite (an infinite sample, or samples at the float limit whose luma
// overflows) cuts no more exposures than the largest finite float needs, which ends at 1 / 1.5^219.
// The cut runs on its own thread, so that a count that never ends fails the test.
TEST(ExposureFusion, InfiniteMaximumCutsABoundedNumberOfExposures)
{
    // 1.5^219 is just above the largest float, so a luma at that limit needs 219 divisions and 220
    // exposures. Green alone weighs 0.587 and gets by with one less.
    const float inf = std::numeric_limits<float>::infinity(), big = std::numeric_limits<float>::max();
    const struct {
        const char* name;
        RGB96px brightest;
        int exposures;
    } cases[] = {
        { "infinite sample", { inf, 0.5f, 0.5f }, 220 },
        { "all channels infinite", { inf, inf, inf }, 220 },
        { "luma overflows", { big, big, big }, 220 },
        { "largest finite luma", { 0.0f, big, 0.0f }, 219 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float progress = 0.0f;
        HDREngine engine(&progress);
        Buffer2D<RGB96px> src(4, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                src(x, y) = RGB96px { 0.2f, 0.2f, 0.2f };
        // One extreme pixel among ordinary ones: the ordinary pixels must also come out finite.
        src(3, 3) = c.brightest;
        Buffer2D<HDREngine::RGBY> acc(4, 4);
        Buffer2D<float> lum(4, 4);
        // The task refers to locals of this loop, so it has to finish before they go out of scope;
        // get() below ensures that.
        auto cut = std::async(std::launch::async, [&] { return engine.step1Hdr(src, acc, lum, [] { return true; }); });
        if (cut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the exposure count does not end";
            // Returning instead would hang, because the future of std::async waits for its task
            // when destroyed.
            std::abort(); // the cut cannot be stopped
        }
        EXPECT_EQ(cut.get(), c.exposures);
        // Infinite input may not leak into the luminance, and the extreme pixel must still end up
        // brighter than its surroundings.
        EXPECT_TRUE(std::isfinite(lum(3, 3)) && std::isfinite(lum(0, 0)));
        EXPECT_GT(lum(3, 3), lum(0, 0));
    }
}

// Colour conversion and normalisation ---------------------------------------

TEST(ColorConversion, NeutralAndColouredPixels)
{
    // Chroma comes from the accumulated colour divided by its weight; 32767 stands for neutral in
    // both components.
    HDREngine engine;
    Buffer2D<HDREngine::RGBY> acc(3, 1);
    Buffer2D<float> lum(3, 1);
    // Dividing by this weight would give NaN, so the pixel needs its own path to a neutral result.
    acc(0, 0) = HDREngine::RGBY { 0, 0, 0, 0 }; // no weight: neutral grey of luma L
    lum(0, 0) = 0.4f;
    acc(1, 0) = HDREngine::RGBY { 2.0f, 1.0f, 1.0f, 1.0f }; // grey 0.5
    lum(1, 0) = 0.8f;
    acc(2, 0) = HDREngine::RGBY { 1.0f, 0.8f, 0.2f, 0.1f }; // red-orange
    lum(2, 0) = 0.3f;
    auto uv = engine.convertColor(acc, lum);
    // The first two pixels are grey by different routes; 2 units allow for rounding.
    for (int x = 0; x < 2; ++x) {
        EXPECT_NEAR((*uv)(x, 0).cr, 32767, 2) << x;
        EXPECT_NEAR((*uv)(x, 0).cb, 32767, 2) << x;
    }
    EXPECT_GT((*uv)(2, 0).cr, 32767 + 3000);
    EXPECT_LT((*uv)(2, 0).cb, 32767 - 3000);
}

// Works in place on the luminance. The lowest value goes to 0 and the highest to 1, so 0.3 becomes
// 0.25 and 0.5 becomes 0.75.
TEST(Normalization, StretchesRangeAndKeepsGreysNeutral)
{
    HDREngine engine;
    Buffer2D<float> lum(4, 1);
    Buffer2D<HDREngine::UV> uv(4, 1);
    const float values[4] = { 0.2f, 0.3f, 0.5f, 0.6f };
    for (int x = 0; x < 4; ++x) {
        lum(x, 0) = values[x];
        uv(x, 0) = HDREngine::UV { 32767, 32767 };
    }
    engine.normalize(lum, uv, nullptr);
    // Neutral chroma: v = Y, so [0.2, 0.6] is stretched onto [0, 1] (within chroma rounding).
    for (int x = 0; x < 4; ++x)
        EXPECT_NEAR(lum(x, 0), (values[x] - 0.2f) / 0.4f, 2e-4) << x;
}

// A flat picture has no range to stretch: it keeps its level and neutral chroma, also
// when measured on the reduced copy (shorter side above 500) and with a reference.
TEST(Normalization, FlatPictureKeepsItsLevel)
{
    // Levels include both ends of the range, and the sizes go down to a single pixel. In the 602 x
    // 510 cases the shorter side is above 500, which selects the reduced copy.
    const struct {
        int w, h;
        float level;
        bool reference;
    } cases[] = {
        { 3, 3, 0.5f, false },
        { 3, 3, 1.0f, false },
        { 3, 3, 0.0f, false },
        { 1, 1, 0.25f, false },
        { 3, 3, 0.5f, true },
        { 602, 510, 0.7f, false },
        { 602, 510, 0.0f, true },
    };
    for (const auto& c : cases) {
        HDREngine engine;
        Buffer2D<float> lum(c.w, c.h);
        Buffer2D<HDREngine::UV> uv(c.w, c.h);
        Buffer2D<float> ref(c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                lum(x, y) = c.level;
                uv(x, y) = HDREngine::UV { 32767, 32767 };
                // A reference that differs from the luminance, so mixing the two up would change
                // the level.
                ref(x, y) = 0.5f * c.level;
            }
        engine.normalize(lum, uv, c.reference ? &ref : nullptr);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // Exact equality: with a range of zero the stretch would divide by zero, so the
                // level has to pass through untouched. Chroma may move by one unit of rounding.
                ASSERT_EQ(lum(x, y), c.level) << c.w << "x" << c.h << " level " << c.level << " at " << x << "," << y;
                ASSERT_NEAR(uv(x, y).cr, 32767, 1) << c.w << "x" << c.h << " level " << c.level;
                ASSERT_NEAR(uv(x, y).cb, 32767, 1) << c.w << "x" << c.h << " level " << c.level;
            }
    }
}

// The ramp runs from 0.25 to 0.75 and must be stretched to 0 and 1 at full size, although the
// range is measured on a smaller picture.
TEST(Normalization, LargeImagesAreMeasuredOnReducedCopy)
{
    HDREngine engine;
    Buffer2D<float> lum(1002, 600);
    Buffer2D<HDREngine::UV> uv(1002, 600);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 1002; ++x) {
            lum(x, y) = 0.25f + 0.5f * float(x) / 1001.0f;
            uv(x, y) = HDREngine::UV { 32767, 32767 };
        }
    engine.normalize(lum, uv, nullptr);
    // Ten times the tolerance of the small picture, since a reduced copy need not hold the exact
    // extremes.
    EXPECT_NEAR(lum(0, 0), 0.0f, 2e-3);
    EXPECT_NEAR(lum(1001, 599), 1.0f, 2e-3);
    EXPECT_NEAR(lum(501, 300), 0.5f, 5e-3);
}

// 0.5 x 65535 is 32767.5 and is cut to 32767, not rounded up. Values outside the range stop at its
// ends, and NaN must be caught before the cast, whose result would be undefined.
TEST(LuminanceConversion, TruncatesAndClamps)
{
    Buffer2D<float> lum(4, 1);
    lum(0, 0) = 0.5f;
    lum(1, 0) = 1.5f;
    lum(2, 0) = -0.1f;
    lum(3, 0) = std::nanf("");
    auto l16 = HDREngine::toLuminance16(lum);
    EXPECT_EQ((*l16)(0, 0), 32767);
    EXPECT_EQ((*l16)(1, 0), 65535);
    EXPECT_EQ((*l16)(2, 0), 0);
    EXPECT_EQ((*l16)(3, 0), 0);
}

// Pixel set-up and panorama margins ----------------------------------------

TEST(PanoramaMargins, MarginRule)
{
    // Expected margins are multiples of 32 or 0: 4000 gives 128 and 3000 gives 96. The narrow
    // pictures show that the side margin can be dropped while the top and bottom ones stay, as for
    // 35 x 100.
    struct Case {
        bool pano;
        int w, h, mx, my;
    };
    for (Case c : { Case { true, 4000, 3000, 128, 96 }, Case { true, 100, 50, 32, 32 }, Case { true, 32, 500, 0, 0 },
             Case { true, 35, 100, 0, 32 }, Case { false, 4000, 3000, 0, 0 } }) {
        // Start at -1 so that an expected 0 has to be written by the function.
        int mx = -1, my = -1;
        HDREngine::panoramaMargins(c.pano, c.w, c.h, mx, my);
        EXPECT_EQ(mx, c.mx) << c.w;
        EXPECT_EQ(my, c.my) << c.h;
    }
}

// Luminance and chroma planes whose values tell where they came from: x + 1000 y can be read back
// as column and row as long as the width stays below 1000 and the sum within 16 bits.
struct SetUpFixture {
    int w, h;
    Buffer2D<unsigned short> lum;
    Buffer2D<HDREngine::UV> uv;
    SetUpFixture(int w_, int h_)
        : w(w_)
        , h(h_)
        , lum(w_, h_)
        , uv(w_, h_)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                lum(x, y) = (unsigned short)(x + 1000 * y);
                uv(x, y) = HDREngine::UV { (unsigned short)(x + 7), (unsigned short)(y + 9) };
            }
    }
};

// The margin is added on the left only but both above and below, so the buffer is w + mx by h + 2
// my and image pixel (x, y) sits at (x + mx, y + my).
TEST(PixelSetUp, WordsAndMarginLayout)
{
    HDREngine engine;
    SetUpFixture f(100, 50);
    int mx, my;
    HDREngine::panoramaMargins(true, 100, 50, mx, my);
    Buffer2D<PointHDR> points(100 + mx, 50 + 2 * my);
    engine.initBufferHDR(points, f.lum, f.uv, mx, my);
    const PointHDR& p = points(10 + mx, 20 + my);
    // Image pixel (10, 20) has luminance 10 + 1000 x 20 = 20010, and these three words of the
    // record all start with it.
    EXPECT_EQ(p.word(3), 10 + 20000);
    EXPECT_EQ(p.word(7), 10 + 20000);
    EXPECT_EQ(p.word(8), 10 + 20000);
    // From the fixture's chroma: 10 + 7 and 20 + 9.
    EXPECT_EQ(p.Cr, 17);
    EXPECT_EQ(p.Cb, 29);
    // Fields that later stages fill must start at zero.
    EXPECT_EQ(p.layer0, 0);
    EXPECT_EQ(p.masks[11], 0);
    // Row just above the image: image row 0 shifted by half the width.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(points(i + mx, my - 1).Y, (i + 50) % 100) << i;
    // Topmost margin row: image row my - 1.
    EXPECT_EQ(points(mx, 0).Y, 50 + 1000 * (my - 1));
    // Bottom margin mirrors the last rows.
    EXPECT_EQ(points(mx, 50 + my).Y, 50 + 1000 * 49);
    // Left margin copies the last mx columns, corners included.
    for (int r = 0; r < points.height(); ++r)
        for (int a = 0; a < mx; ++a)
            ASSERT_EQ(std::memcmp(&points(a, r), &points(points.width() - mx + a, r), 32), 0);
}

// An odd width has no exact half, so the shift is rounded up: 101 gives 51. With margins of zero
// the call must produce the same bytes as the overload without them.
TEST(PixelSetUp, OddWidthShiftAndZeroMarginsMatchPlainSetUp)
{
    HDREngine engine;
    SetUpFixture f(101, 40);
    // The margins are given directly as 32 on each side, without asking panoramaMargins().
    Buffer2D<PointHDR> withMargins(101 + 32, 40 + 64);
    engine.initBufferHDR(withMargins, f.lum, f.uv, 32, 32);
    EXPECT_EQ(withMargins(32, 31).Y, 51); // shift of 51 columns

    SetUpFixture g(32, 32);
    Buffer2D<PointHDR> plain(32, 32), margins(32, 32);
    engine.initBufferHDR(plain, g.lum, g.uv);
    engine.initBufferHDR(margins, g.lum, g.uv, 0, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(std::memcmp(&plain(x, y), &margins(x, y), 32), 0);
}

// The left margin repeats the right end of the picture, so fading the last columns into it hides
// the seam where both ends meet. Afterwards the margins are cut off in place.
TEST(PixelSetUp, RemoveMarginsBlendsRightEdgeAndCrops)
{
    const int w = 64, h = 40, mx = 32, my = 32;
    Buffer2D<PointHDR> points(w + mx, h + 2 * my);
    for (int y = 0; y < points.height(); ++y)
        for (int x = 0; x < points.width(); ++x) {
            PointHDR& p = points(x, y);
            const bool margin = x < mx;
            // Constant, far apart levels for margin and image, so each blended value reveals its
            // weight.
            p.Y = margin ? 60000 : 10000;
            p.masks[0] = margin ? 255 : 250;
            // Holds the buffer row, which shows after the crop which rows survived.
            p.layer1 = (unsigned short)(y);
        }
    HDREngine::removeMargins(points, mx, my);
    ASSERT_EQ(points.width(), w);
    ASSERT_EQ(points.height(), h);
    // With mx = 32 the weight rises in steps of 1 / (mx + 2), so neither end of the fade reaches 0
    // or 1.
    const float d = 1.0f / 34.0f;
    // Image column w - 32 gets weight 1/34 of the margin, column w - 1 gets 32/34.
    EXPECT_EQ(points(w - 32, 0).Y, unsigned(10000 * (1.0f - d)) + unsigned(60000 * d));
    // Each term is truncated on its own before adding: 588 + 56470 = 57058, whereas column w - 32
    // gives 9705 + 1764 = 11469.
    EXPECT_EQ(points(w - 1, 0).Y, unsigned(10000 * (1.0f - 32 * d)) + unsigned(60000 * (32 * d)));
    // Column 0 lies outside the 32 faded columns and keeps its value.
    EXPECT_EQ(points(0, 0).Y, 10000);
    EXPECT_EQ(points(0, 0).layer1, my); // the first image row
    for (int x = 0; x < w; ++x)
        EXPECT_LE(points(x, 5).masks[0], 255);
}

// Controller ----------------------------------------------------------------

TEST(HDREngineController, EmptyListKeepsText)
{
    // An engine that was never given a list and one given an empty list must fail alike.
    HDREngine engine;
    EXPECT_FALSE(engine.createHDRImage(false, false, true));
    EXPECT_EQ(engine.errorText, QString("No source images."));
    engine.setSourceImages({});
    EXPECT_FALSE(engine.createHDRImage(false, false, true));
    EXPECT_EQ(engine.errorText, QString("No source images."));
}

// White, grey and black frames through the whole creation: the result is flat at the
// frame's luminance (black stays black), not black.
TEST(HDREngineController, FlatFramesKeepTheirLevel)
{
    // From a single pixel up to 70 x 45, each size with white, a middle grey and black.
    const struct {
        int w, h;
        unsigned short value; // 16-bit sample of every channel
    } cases[] = {
        { 1, 1, 65535 },
        { 1, 1, 32768 },
        { 1, 1, 0 },
        { 33, 17, 65535 },
        { 33, 17, 20000 },
        { 33, 17, 0 },
        { 70, 45, 65535 },
        { 70, 45, 45000 },
        { 70, 45, 0 },
    };
    for (const auto& c : cases) {
        auto frame = std::make_shared<ImageRGB<RGB48px>>(c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                (*frame)(x, y) = RGB48px { c.value, c.value, c.value };
        frame->updateAverage();
        HDREngine engine;
        engine.setSourceImages({ frame });
        ASSERT_TRUE(engine.createHDRImage(false, false, true)) << engine.errorText.toStdString();
        const HDRImage& img = *engine.hdrImage;
        ASSERT_EQ(img.width(), c.w);
        ASSERT_EQ(img.height(), c.h);
        // For a grey frame the luminance equals the sample, and with no range to stretch it should
        // pass through the creation nearly unchanged.
        const int expected = int(c.value);
        const unsigned int first = img.rgbPoint(0, 0, nullptr);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // Allows 2 units plus half a percent, so 45000 may be off by 227 while black may
                // be off by only 2.
                ASSERT_NEAR(img(x, y).Y, expected, 2 + expected / 200)
                    << c.w << "x" << c.h << " value " << c.value << " at " << x << "," << y;
                // The rendered colour must be the same in each pixel, even where Y wavers within
                // the tolerance.
                ASSERT_EQ(img.rgbPoint(x, y, nullptr), first) << c.w << "x" << c.h << " value " << c.value;
            }
        // Black must render as exactly 0 in the whole packed colour; otherwise a non-zero lowest
        // byte is enough to show that the frame did not turn black.
        if (c.value == 0)
            EXPECT_EQ(first, 0u) << c.w << "x" << c.h;
        else
            EXPECT_GT(first & 255, 0u) << c.w << "x" << c.h << " value " << c.value;
    }
}

// Both faults are found before any picture is made, and each gets its own text.
TEST(HDREngineController, RejectsSeriesOfMixedSizeOrFormat)
{
    HDREngine engine;
    engine.setSourceImages({ exposure(40, 30, 1.0f), exposure(41, 30, 2.0f) });
    EXPECT_FALSE(engine.createHDRImage(false, false, true));
    EXPECT_EQ(engine.errorText, QString("The images of the series have different sizes."));

    // Same size as its partner, so only the pixel format can cause the refusal. Its samples do not
    // matter.
    auto eight = std::make_shared<ImageRGB<RGB24px>>(40, 30);
    engine.setSourceImages({ exposure(40, 30, 1.0f), eight });
    EXPECT_FALSE(engine.createHDRImage(false, false, true));
    EXPECT_EQ(engine.errorText, QString("The images of the series have different pixel formats."));
    EXPECT_FALSE(engine.hdrImage);
}

// The exposures are passed out of brightness order, and the result must still follow the scene.
TEST(HDREngineController, CreatesImageFromBracketWithProgress)
{
    float progress = 0.0f;
    HDREngine engine(&progress);
    engine.setSourceImages({ exposure(70, 45, 4.0f), exposure(70, 45, 0.25f), exposure(70, 45, 1.0f) });
    ASSERT_TRUE(engine.createHDRImage(false, false, true)) << engine.errorText.toStdString();
    ASSERT_TRUE(engine.hdrImage);
    EXPECT_EQ(engine.hdrImage->width(), 70);
    EXPECT_EQ(engine.hdrImage->height(), 45);
    EXPECT_EQ(engine.hdrImage->colorBoost, 0.0f);
    // Each phase fills the bar once, and only at its end: phase one with three fusion steps
    // of 1/3, phase two with 153 steps of 1/153 (seven of the controller, 22 of the stage,
    // 56 spread over the increaser's items and 68 over the cleaner's). The old accounting
    // ended at about 1.5 + 1.38: both bars stood at 100 % while work remained.
    EXPECT_NEAR(progress, 2.0f, 1e-3f);
    // Luminance rises left to right like the radiance, reddish chroma.
    const HDRImage& img = *engine.hdrImage;
    // Columns near the left edge, in the middle and near the right edge of one row.
    EXPECT_LT(img(2, 20).Y, img(35, 20).Y);
    EXPECT_LT(img(35, 20).Y, img(68, 20).Y);
    EXPECT_GT(img(35, 20).Cr, 32767);
    // The list was consumed.
    EXPECT_FALSE(engine.createHDRImage(false, false, true));
}

// Ghost removal puts a merge ahead of the fusion; the total must come out the same as without it,
// so the fusion steps shrink to make room.
TEST(HDREngineController, GhostRemovalUsesSmallerFusionSteps)
{
    float progress = 0.0f;
    HDREngine engine(&progress);
    engine.setSourceImages({ exposure(64, 40, 0.25f), exposure(64, 40, 1.0f), exposure(64, 40, 4.0f) });
    ASSERT_TRUE(engine.createHDRImage(true, false, true)) << engine.errorText.toStdString();
    EXPECT_EQ(engine.hdrImage->width(), 64);
    // The merge adds nine tenths, the three fusion steps the last tenth; phase two adds 1.
    EXPECT_NEAR(progress, 2.0f, 1e-3f);
}

// Alignment without pictures fails with the same text as a creation. With pictures it reports
// through its signal and leaves the list in place for the creation that follows.
TEST(HDREngineController, AlignmentOnEmptyAndAsync)
{
    Dispatcher::instance();
    HDREngine engine;
    EXPECT_FALSE(engine.alignSourceImages());
    EXPECT_EQ(engine.errorText, QString("No source images."));
    int completed = 0;
    bool result = false;
    QObject::connect(&engine, &HDREngine::alignSourceImagesCompleted, [&](bool ok) {
        ++completed;
        result = ok;
    });
    engine.setSourceImages({ exposure(96, 64, 0.5f), exposure(96, 64, 2.0f) });
    engine.alignSourceImagesAsync();
    ASSERT_TRUE(processUntil([&] { return completed == 1; }));
    EXPECT_TRUE(result);
    // The completion can be delivered while the worker is still winding down, so the test waits
    // before starting the next job.
    engine.wait();
    EXPECT_TRUE(engine.createHDRImage(false, false, true));
}

// A 100 x 50 picture gets margins of 32 by the rule tested above; the finished image must be back
// at its own size and remember the mode.
TEST(HDREngineController, PanoramaResultHasImageSize)
{
    HDREngine engine;
    engine.setSourceImages({ exposure(100, 50, 1.0f) });
    ASSERT_TRUE(engine.createHDRImage(false, true, true));
    EXPECT_EQ(engine.hdrImage->width(), 100);
    EXPECT_EQ(engine.hdrImage->height(), 50);
    EXPECT_TRUE(engine.hdrImage->panoramaMode);
}

TEST(HDREngineController, OutOfMemoryBecomesErrorText)
{
    HDREngine engine;
    auto huge = exposure(8, 8, 1.0f);
    // 10^12 pixels need 4 TB for the float luminance alone.
    huge->cropSize(1000000, 1000000); // the accumulator cannot be allocated
    engine.setSourceImages({ huge });
    // The failed allocation has to end inside the engine as a false return, not as an exception
    // reaching the caller.
    EXPECT_FALSE(engine.createHDRImage(false, false, true));
    EXPECT_EQ(engine.errorText, QString("Out of memory."));
    // Usable again afterwards.
    engine.setSourceImages({ exposure(8, 8, 1.0f) });
    EXPECT_TRUE(engine.createHDRImage(false, false, true));
}

// The counters are plain ints: the signals are expected on this thread, while processUntil()
// handles events.
TEST(HDREngineController, AsyncCompletionArrivesOnGuiThread)
{
    Dispatcher::instance();
    HDREngine engine;
    int completed = 0, merged = 0;
    bool result = false;
    QObject::connect(&engine, &HDREngine::createHDRImageCompleted, [&](bool ok) {
        ++completed;
        result = ok;
    });
    // No merge is requested separately, yet a creation announces the end of its merge stage
    // exactly once.
    QObject::connect(&engine, &HDREngine::mergeSourceImagesCompleted, [&] { ++merged; });
    engine.setSourceImages({ exposure(64, 64, 0.5f), exposure(64, 64, 2.0f) });
    engine.createHDRImageAsync(false, false, true);
    // Must hold as soon as the start call returns, before any event has been processed.
    EXPECT_TRUE(engine.working());
    ASSERT_TRUE(processUntil([&] { return completed == 1; }));
    EXPECT_TRUE(result);
    EXPECT_EQ(merged, 1);
    EXPECT_TRUE(engine.hdrImage);
    engine.wait();
    // Checked after wait(), because the completion signal alone does not promise that the worker
    // has ended.
    EXPECT_FALSE(engine.working());
}

TEST(HDREngineController, CancelledRunEmitsNothingAndDestroyedEngineIsSafe)
{
    Dispatcher::instance();
    // Lives outside the inner block, since the connected lambda refers to it and must not outlast
    // it.
    int completed = 0;
    {
        auto engine = std::make_unique<HDREngine>();
        QObject::connect(engine.get(), &HDREngine::createHDRImageCompleted, [&](bool) { ++completed; });
        engine->setSourceImages({ exposure(256, 256, 0.5f), exposure(256, 256, 2.0f) });
        engine->createHDRImageAsync(false, false, true);
        engine->cancel();
        engine->wait();
        // Stopping on request leaves no error text.
        EXPECT_EQ(engine->errorText, QString());
        // The engine goes away before the dispatcher runs the completion closure.
    }
    // Events are processed after the engine's destruction, so a closure still queued would run now
    // and must neither touch the dead object nor raise the count.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(completed, 0);
}

} // namespace
