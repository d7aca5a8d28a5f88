/*
 * Checks the queries that read a pixel or a small window of an HDR image: rgbPoint for packed
 * 8-bit colour, color for float colour, and wbColor for a window mean plus the white balance added
 * by other layers. Expected values are worked out by hand, read from the render cache, or
 * recomputed through neutralConversion. Positions outside the image clip to the nearest pixel in
 * rgbPoint and color, while wbColor leaves outside pixels out of its window.
 */
#include "HDR-Engine/HDRImage.h"

#include "HDR-Engine/HDRImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace HDRImageTest;

namespace {

using MP = MaskParameters;

// Parameters whose master curve sends everything to white.
Parameters whiteParameters()
{
    Parameters p = Parameters::neutral();
    // The flag has to agree with the table filled below, which is no longer an identity curve.
    p.base.curveIdentity[0] = false;
    for (float& e : p.base.curves[0])
        e = 1.0f;
    return p;
}

TEST(HDRImagePixelQueries, RgbPointOfWhiteWithAndWithoutTable)
{
    auto image = syntheticImage(40, 30);
    image->setParameters(whiteParameters());
    EXPECT_EQ(image->rgbPoint(5, 7, nullptr), 16777215u);
    std::vector<unsigned int> lut(size_t(1) << 24, 0u);
    // The table is indexed by the packed 24-bit colour, so white reads the last entry. Entries
    // hold red in bits 16 to 23, but the result has red in its low byte: F0, E0, D0 comes back as
    // 240, 224, 208, and the top byte is dropped.
    lut[0xFFFFFF] = 0xFFF0E0D0u;
    EXPECT_EQ(image->rgbPoint(5, 7, lut.data()), 240u + 224u * 256u + 208u * 65536u);
}

TEST(HDRImagePixelQueries, RgbPointMatchesTheRenderedCache)
{
    auto image = syntheticImage(64, 48);
    image->setParameters(lookParameters());
    // Fills the render cache, which must match the current parameters before cacheAt can serve as
    // the reference.
    image->updateHistogram();
    for (int y = 0; y < 48; y += 7) {
        for (int x = 0; x < 64; x += 5) {
            const HDRImage::RenderPixel c = cacheAt(*image, x, y);
            ASSERT_EQ(image->rgbPoint(x, y, nullptr), unsigned(c.r) | unsigned(c.g) << 8 | unsigned(c.b) << 16);
        }
    }
    image->setNeutralParameters(true);
    image->updateHistogram();
    const HDRImage::RenderPixel c = cacheAt(*image, 9, 9);
    EXPECT_EQ(image->rgbPoint(9, 9, nullptr), unsigned(c.r) | unsigned(c.g) << 8 | unsigned(c.b) << 16);
}

TEST(HDRImagePixelQueries, SinglePixelQueriesClipToTheImage)
{
    auto image = syntheticImage(40, 30);
    image->setParameters(lookParameters());
    // Coordinates clip separately: -5 becomes column 0 and 1000 becomes row 29.
    EXPECT_EQ(image->rgbPoint(-5, 1000, nullptr), image->rgbPoint(0, 29, nullptr));
    EXPECT_EQ(image->rgbPoint(99, -1, nullptr), image->rgbPoint(39, 0, nullptr));
    const Px96 a = image->color(-1, -1), b = image->color(0, 0);
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.b, b.b);
    Buffer2D<PointHDR> none(0, 0);
    HDRImage empty(none, false);
    EXPECT_EQ(empty.rgbPoint(0, 0, nullptr), 0u);
    const Px96 c = empty.color(3, 3);
    EXPECT_EQ(c.r + c.g + c.b, 0.0f);
    // Starting at 1 shows that the outputs are written even for an empty image.
    float t = 1, k = 1, tL = 1, kL = 1;
    const Px96 w = empty.wbColor(0, 0, t, k, tL, kL);
    EXPECT_EQ(w.r + w.g + w.b + t + k + tL + kL, 0.0f);
}

TEST(HDRImagePixelQueries, ColorIsUnclampedInNeutralRendering)
{
    auto image = syntheticImage(8, 8);
    PointHDR& p = recordAt(*image, 2, 2);
    // The high Cr pushes red above 1 and the low Cb pulls blue below 0, so both ends of the range
    // are exceeded.
    p.Y = 50000;
    p.Cr = 65000;
    p.Cb = 2000;
    image->setNeutralParameters(true);
    const Px96 c = image->color(2, 2);
    EXPECT_GT(c.r, 1.0f);
    EXPECT_LT(c.b, 0.0f);
    // The values are still neutral, but setParameters leaves neutral rendering, and the result is
    // now limited to 0 to 1.
    image->setParameters(Parameters::neutral());
    const Px96 d = image->color(2, 2);
    EXPECT_LE(d.r, 1.0f);
    EXPECT_GE(d.b, 0.0f);
}

TEST(HDRImagePixelQueries, WhiteBalanceWindowMeans)
{
    auto image = syntheticImage(40, 30);
    // The window reaches two pixels each way and is cut at the border: 3 x 3 in a corner, 5 x 5
    // inside, and 4 x 5 at x = 1, where column -1 is missing.
    struct Case {
        int x, y, count;
    } cases[] = { { 0, 0, 9 }, { 39, 29, 9 }, { 20, 15, 25 }, { 1, 15, 20 } };
    for (const Case& k : cases) {
        double r = 0.0, g = 0.0, b = 0.0;
        int n = 0;
        for (int y = k.y - 2; y <= k.y + 2; ++y)
            for (int x = k.x - 2; x <= k.x + 2; ++x) {
                if (x < 0 || y < 0 || x >= 40 || y >= 30)
                    continue;
                // The mean is taken over neutrally converted pixels, so the expected value does
                // not depend on the parameters.
                const Px96 c = RenderKernel::neutralConversion(image->pointAt(x, y));
                r += c.r;
                g += c.g;
                b += c.b;
                ++n;
            }
        ASSERT_EQ(n, k.count);
        float t, kk, tL, kL;
        const Px96 m = image->wbColor(k.x, k.y, t, kk, tL, kL);
        EXPECT_NEAR(m.r, r / n, 1e-5);
        EXPECT_NEAR(m.g, g / n, 1e-5);
        EXPECT_NEAR(m.b, b / n, 1e-5);
    }
    // A window beside the image is empty: a defined zero, no division.
    float t = 5, kk = 5, tL = 5, kL = 5;
    const Px96 m = image->wbColor(-10, 100, t, kk, tL, kL);
    EXPECT_EQ(m.r, 0.0f);
    EXPECT_EQ(m.g, 0.0f);
    EXPECT_EQ(m.b, 0.0f);
    EXPECT_EQ(t + kk + tL + kL, 0.0f);
}

TEST(HDRImagePixelQueries, WhiteBalanceValuesOfTheOtherLayers)
{
    auto image = syntheticImage(20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            recordAt(*image, x, y).masks[1] = 255; // mask 2
            recordAt(*image, x, y).masks[3] = 255; // mask 4
        }
    // Distinct values per layer and slider let a wrong sum show which layer was added or left out.
    Parameters p = Parameters::neutral();
    p.base.values[MP::Temperature] = 0.1f;
    p.base.values[MP::Tint] = 0.2f;
    p.base.values[MP::TemperatureLights] = 0.3f;
    p.base.values[MP::TintLights] = 0.4f;
    p.maskBlocks[1].values[MP::Temperature] = 0.5f;
    p.maskBlocks[3].values[MP::Temperature] = -0.25f;
    p.maskBlocks[3].values[MP::TintLights] = 0.125f;
    p.maskBlocks[3].opacity = 0.5f; // not applied here
    image->setParameters(p);
    float t, k, tL, kL;

    // Base edited, no enabled mask: nothing added.
    image->wbColor(10, 10, t, k, tL, kL);
    EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(k, 0.0f);
    EXPECT_EQ(tL, 0.0f);
    EXPECT_EQ(kL, 0.0f);

    p.maskBlocks[1].enabled = true;
    p.maskBlocks[3].enabled = true;
    image->setParameters(p);
    image->wbColor(10, 10, t, k, tL, kL);
    // With the opacity applied, mask 4 would add only -0.125 and the sum would be 0.375.
    EXPECT_FLOAT_EQ(t, 0.25f); // 0.5 - 0.25 at full weight
    EXPECT_FLOAT_EQ(kL, 0.125f);

    // Mask 2 edited: the base and mask 4, never mask 2 itself.
    image->setCurrentMask(2);
    image->wbColor(10, 10, t, k, tL, kL);
    EXPECT_FLOAT_EQ(t, 0.1f - 0.25f);
    // Mask 4 leaves Tint at zero, so the base value comes through alone.
    EXPECT_FLOAT_EQ(k, 0.2f);
    EXPECT_FLOAT_EQ(tL, 0.3f);
    EXPECT_FLOAT_EQ(kL, 0.4f + 0.125f);
}

} // namespace
