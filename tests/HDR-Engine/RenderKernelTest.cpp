/*
 * Checks the SIMD render kernel in two ways: against a scalar reference within small tolerances,
 * and against itself byte for byte across instruction sets, output formats, pixel counts and
 * unused settings. Pseudo-random records from makePixels and settings from randomState feed most
 * tests; contextOf turns a settings state into the context the kernel takes, and renderFloat runs
 * the kernel into float colours. Seeds are fixed, so a failing seed and pixel index can be
 * reproduced with the same build. Two rules run through the helpers: a context points into its
 * state, so the state must outlive it, and pixel counts are multiples of four unless a test is
 * about the remainder.
 */
#include "HDR-Engine/RenderKernel.h"

#include "HDR-Engine/RenderReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using MP = MaskParameters;
using RGB24 = RenderKernel::RGB24;
using RGB32 = RenderKernel::RGB32;
using RGB48 = RenderKernel::RGB48;
using RGB96 = RenderKernel::RGB96;

// Saturates instead of wrapping: a luminance of 65535 plus a noise of 9000 stays 65535, where a
// bare cast of 74535 would come out as 8999, a dark value.
unsigned short word(int v)
{
    return (unsigned short)std::clamp(v, 0, 65535);
}

// Deterministic records covering dark, mid and bright tones, strong chroma and all mask bytes.
std::vector<PointHDR> makePixels(int count, unsigned seed)
{
    // The generator is local, so the records depend on the count and seed only, not on which tests
    // ran before.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, 65535), noise(-9000, 9000), chroma(-14000, 14000), byte(0, 255);
    std::vector<PointHDR> pixels(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        PointHDR& p = pixels[size_t(i)];
        // Clears the fields not assigned below, among them the R, G and B bytes. Tests compare
        // whole records with memcmp, and the RGB byte test takes a non-zero colour byte as proof
        // that the kernel wrote it.
        std::memset(&p, 0, sizeof p);
        int Y = any(rng);
        // One record in sixteen is pinned to black and the next one to full white. The random Y
        // has already been drawn, so pinning does not shift the numbers used for the later fields.
        if (i % 16 == 0)
            Y = 0;
        if (i % 16 == 1)
            Y = 65535;
        p.Y = word(Y);
        // Layers and detail scatter by up to 9000 around Y, so near black and white they saturate.
        // A dark pixel can get a layer2 of at least 2 Y, which makes its base tone 0.
        p.layer0 = word(Y + noise(rng));
        p.layer1 = word(Y + noise(rng));
        p.layer2 = word(Y + noise(rng));
        p.detail = word(Y + noise(rng));
        // Chroma is centred on 32768 and runs from 18768 to 46768, so word() never has to clamp
        // it.
        p.Cr = word(32768 + chroma(rng));
        p.Cb = word(32768 + chroma(rng));
        p.tmpMask = (unsigned char)byte(rng);
        for (int k = 0; k < 12; ++k) {
            const int r = byte(rng);
            // Weights the draw towards the extremes: 70 of 256 values give 0 and 55 give 255, and
            // the rest draw a fresh byte. Fully uncovered and fully covered pixels thus turn up
            // often next to partial ones.
            p.masks[k] = (unsigned char)(r < 70 ? 0 : r > 200 ? 255 : byte(rng));
        }
    }
    return pixels;
}

// Writes a smooth random curve of 257 entries that starts at 0 and ends at about 1. Both bends
// vanish at the ends; near x = 0.5 with a = b = 0.25 the value is 0.5 + 0.25 + 0.0625 = 0.8125.
void fillCurve(float* e, std::mt19937& rng)
{
    std::uniform_real_distribution<float> amp(-0.25f, 0.25f);
    const float a = amp(rng), b = amp(rng);
    for (int i = 0; i < 256; ++i) {
        const float x = float(i) / 255.0f;
        e[i] = std::clamp(x + a * std::sin(3.14159f * x) + b * x * (1.0f - x), 0.0f, 1.0f);
    }
    // Repeats the end value, so a reader that takes entry i + 1 at i = 255 gets the same value
    // rather than an unset one.
    e[256] = e[255];
}

// Fills one parameter block with values in -scale..scale and with curves that are flagged identity
// about half of the time. The gains are kept at 1, so randomised tests do not vary them.
void randomBlock(MaskParameters& m, std::mt19937& rng, float scale)
{
    std::uniform_real_distribution<float> v(-scale, scale);
    std::uniform_int_distribution<int> coin(0, 1);
    // The range test relies on the gain indices being contiguous from GainRed to GainBlueLights;
    // an index inserted between them would be held at 1 as well.
    for (int n = 0; n < MP::ValueCount; ++n)
        m.values[n] = (n >= MP::GainRed && n <= MP::GainBlueLights) ? 1.0f : v(rng);
    for (int c = 0; c < 4; ++c) {
        // An identity curve keeps whatever its array held before. It also draws nothing further
        // from the generator, so the flags influence all values that follow.
        m.curveIdentity[c] = coin(rng) == 0;
        if (!m.curveIdentity[c])
            fillCurve(m.curves[c], rng);
    }
}

// Builds a complete settings state from one seed. The order of the draws is part of the result:
// adding or moving one changes the state behind every later field of that seed.
Reference::State randomState(unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), sym(-1.0f, 1.0f);
    std::uniform_int_distribution<int> coin(0, 1), mask(0, 12), visible(-1, 12);
    Reference::State st;
    Parameters& p = st.p;
    randomBlock(p.base, rng, 0.6f);
    // Entries are filled even for tables flagged empty, so a kernel that ignored the flag would
    // add offsets of up to 0.4 and differ from the reference. It also lets a test switch all
    // tables on by clearing the flags alone.
    for (int t = 0; t < 24; ++t) {
        p.tableEmpty[t] = coin(rng) == 0;
        for (int i = 0; i < 256; ++i)
            p.tables[t][i] = 0.4f * sym(rng);
    }
    for (MaskParameters& m : p.maskBlocks) {
        randomBlock(m, rng, 0.5f);
        m.enabled = coin(rng) == 1;
        m.opacity = unit(rng);
    }
    st.icc = 0.9f + 0.2f * unit(rng);
    // The coin makes each of these two either off or 0.2, so both cases turn up across the seeds.
    st.colorBoost = 0.2f * coin(rng);
    st.shadowLift = 0.2f * coin(rng);
    st.currentMask = mask(rng);
    // Mask numbers are 1-based with 0 for none, so the initialised flag can only be set when there
    // is a current mask. The coin is not drawn for mask 0.
    st.currentInit = st.currentMask > 0 && coin(rng) == 1;
    st.toolStrength = sym(rng);
    // -1 lets the overlay follow the current mask; the other values name a mask directly.
    st.visibleMask = visible(rng);
    return st;
}

// Copies the scalar settings into a kernel context but only points at the parameter blocks. The
// state must stay alive while the context is used, and a scalar changed in the state afterwards
// needs a new context.
RenderContext contextOf(const Reference::State& st)
{
    RenderContext c;
    c.parameters = &st.p;
    c.iccSaturationFactor = st.icc;
    c.colorBoost = st.colorBoost;
    c.shadowLift = st.shadowLift;
    c.currentMask = st.currentMask;
    c.currentMaskInit = st.currentInit;
    c.toolStrength = st.toolStrength;
    c.visibleMask = st.visibleMask;
    // Has to come last, because it fills the derived fields from the settings assigned above.
    c.prepare();
    return c;
}

// Lists the builds this processor can run. SSE2 is taken for granted, while SSE4.1 must be asked
// for, since executing its instructions on a processor without them would crash the test.
std::vector<KernelIsa> isas()
{
    std::vector<KernelIsa> list { KernelIsa::Sse2 };
    if (kernelIsaSupported(KernelIsa::Sse41))
        list.push_back(KernelIsa::Sse41);
    return list;
}

// Renders with a freshly prepared context and returns one float colour per record. The kernel
// leaves out a remainder of fewer than four records, and those would stay at zero here, so pass a
// multiple of four.
std::vector<RGB96> renderFloat(
    const Reference::State& st, const std::vector<PointHDR>& px, bool neutral, KernelIsa isa = defaultKernelIsa())
{
    const RenderContext c = contextOf(st);
    std::vector<RGB96> out(px.size());
    if (neutral)
        RenderKernel::renderPixelsNeutral(c, px.data(), out.data(), int(px.size()), isa);
    else
        RenderKernel::renderPixels(c, px.data(), out.data(), int(px.size()), isa);
    return out;
}

// Largest difference of the three channels, so one tolerance bounds each of them.
float maxDiff(const RGB96& a, const Reference::RGB& b)
{
    return std::max({ std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b) });
}

// ---------------------------------------------------------------------------

TEST(RenderKernel, FullKernelMatchesScalarReference)
{
    const std::vector<PointHDR> pixels = makePixels(4096, 7);
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const Reference::State st = randomState(seed);
        for (KernelIsa isa : isas()) {
            const std::vector<RGB96> out = renderFloat(st, pixels, false, isa);
            // Deviating pixels are counted instead of asserted one by one, so a broken stage gives
            // a single message per seed and build, with the worst error, rather than thousands.
            int worse = 0;
            float worst = 0.0f;
            for (size_t i = 0; i < pixels.size(); ++i) {
                const float d = maxDiff(out[i], Reference::full(st, pixels[i]));
                worst = std::max(worst, d);
                worse += d > 1e-5f ? 1 : 0;
            }
            EXPECT_EQ(worse, 0) << "seed " << seed << " isa " << int(isa) << " worst " << worst;
        }
    }
}

// Boost and lift are the two settings varied here, giving four combinations. The tolerance is
// 1e-6, ten times tighter than for the full kernel.
TEST(RenderKernel, NeutralKernelMatchesScalarReference)
{
    const std::vector<PointHDR> pixels = makePixels(4096, 8);
    for (float boost : { 0.0f, 0.2f }) {
        for (float lift : { 0.0f, 0.2f }) {
            Reference::State st;
            st.colorBoost = boost;
            st.shadowLift = lift;
            const std::vector<RGB96> out = renderFloat(st, pixels, true);
            for (size_t i = 0; i < pixels.size(); ++i)
                ASSERT_LE(maxDiff(out[i], Reference::neutral(st, pixels[i])), 1e-6f) << i;
        }
    }
}

// Neutral record: the plain conversion, clamped at 0 and compressed above 1.
TEST(RenderKernel, NeutralRecordReproducesPlainConversion)
{
    const std::vector<PointHDR> pixels = makePixels(4096, 9);
    Reference::State st;
    const std::vector<RGB96> full = renderFloat(st, pixels, false);
    const std::vector<RGB96> neutral = renderFloat(st, pixels, true);
    // Counts the pixels that went through the regular branch, so the test cannot pass with nearly
    // all of them in the halving branch.
    int checked = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Reference::Terms t = Reference::unpack(pixels[i]);
        const Reference::RGB b = Reference::baseColor(t);
        const Reference::RGB expected
            = Reference::compress({ Reference::pos(b.r), Reference::pos(b.g), Reference::pos(b.b) });
        EXPECT_LE(maxDiff(neutral[i], expected), 2e-3f) << i;
        // T is the clamped 2 Y - layer2, so it is 0 not only for black pixels but wherever layer2
        // reaches 2 Y. For example, Y = 4000 with layer2 = 9000 lands in the else branch.
        if (t.T > 0.0f && t.Y > 0.0f) {
            EXPECT_LE(maxDiff(full[i], expected), 4e-3f) << i;
            ++checked;
        } else {
            // Base tone or luminance 0: the contrast stage halves the colour.
            const Reference::RGB half { expected.r * 0.5f, expected.g * 0.5f, expected.b * 0.5f };
            EXPECT_LE(maxDiff(full[i], half), 4e-3f) << i;
        }
    }
    // 256 of the 4096 records have Y pinned to 0 and can never count; the limit leaves room for
    // dark records whose T is 0 too.
    EXPECT_GT(checked, 3000);
}

// The four-pixel variants compute the same colour; only the store differs.
TEST(RenderKernel, VariantsStoreTheSameColour)
{
    const std::vector<PointHDR> pixels = makePixels(1024, 10);
    const Reference::State st = randomState(5);
    const RenderContext c = contextOf(st);
    for (bool neutral : { false, true }) {
        std::vector<RGB24> o24(pixels.size());
        std::vector<RGB32> o32(pixels.size());
        std::vector<RGB48> o48(pixels.size());
        std::vector<RGB96> o96(pixels.size());
        const int n = int(pixels.size());
        if (neutral) {
            RenderKernel::renderPixelsNeutral(c, pixels.data(), o24.data(), n);
            RenderKernel::renderPixelsNeutral(c, pixels.data(), o32.data(), n);
            RenderKernel::renderPixelsNeutral(c, pixels.data(), o48.data(), n);
            RenderKernel::renderPixelsNeutral(c, pixels.data(), o96.data(), n);
        } else {
            RenderKernel::renderPixels(c, pixels.data(), o24.data(), n);
            RenderKernel::renderPixels(c, pixels.data(), o32.data(), n);
            RenderKernel::renderPixels(c, pixels.data(), o48.data(), n);
            RenderKernel::renderPixels(c, pixels.data(), o96.data(), n);
        }
        for (size_t i = 0; i < pixels.size(); ++i) {
            // The float output serves as the master. Integer formats truncate and do not round:
            // 0.999 gives 254.745 and is stored as 254, so a rounding store would fail here.
            const RGB96& f = o96[i];
            ASSERT_EQ(o24[i].r, (unsigned char)int(255.0f * f.r));
            ASSERT_EQ(o24[i].g, (unsigned char)int(255.0f * f.g));
            ASSERT_EQ(o24[i].b, (unsigned char)int(255.0f * f.b));
            ASSERT_EQ(o32[i].r, o24[i].r);
            ASSERT_EQ(o32[i].g, o24[i].g);
            ASSERT_EQ(o32[i].b, o24[i].b);
            ASSERT_EQ(o48[i].r, (unsigned short)int(65535.0f * f.r));
            ASSERT_EQ(o48[i].g, (unsigned short)int(65535.0f * f.g));
            ASSERT_EQ(o48[i].b, (unsigned short)int(65535.0f * f.b));
            if (neutral) {
                ASSERT_EQ(o32[i].spare, 0);
            } else {
                // -1 is no valid byte, so the comparison fails if the reference does not fill in
                // the overlay.
                int overlay = -1;
                Reference::full(st, pixels[i], &overlay);
                ASSERT_EQ(int(o32[i].spare), overlay) << i;
            }
            // The single-pixel entry point must agree with the four-pixel path in both modes. It
            // writes just three bytes in the order r, g, b and has no overlay.
            unsigned char one[3];
            RenderKernel::renderPixel(c, pixels[i], one, neutral);
            ASSERT_EQ(one[0], o24[i].r);
            ASSERT_EQ(one[1], o24[i].g);
            ASSERT_EQ(one[2], o24[i].b);
        }
    }
}

// Demands equal bits, not merely close values, so a picture does not depend on the processor it
// was rendered on. An instruction that rounds differently in one build breaks this even if the
// reference tests still pass.
TEST(RenderKernel, Sse41AndSse2BuildsAreIdentical)
{
    if (!kernelIsaSupported(KernelIsa::Sse41))
        GTEST_SKIP() << "no SSE4.1 on this processor";
    const std::vector<PointHDR> pixels = makePixels(2048, 11);
    for (unsigned seed = 20; seed < 26; ++seed) {
        const Reference::State st = randomState(seed);
        const RenderContext c = contextOf(st);
        const int n = int(pixels.size());
        for (bool neutral : { false, true }) {
            std::vector<RGB32> a(pixels.size()), b(pixels.size());
            std::vector<RGB48> a48(pixels.size()), b48(pixels.size());
            std::vector<RGB96> a96(pixels.size()), b96(pixels.size());
            std::vector<RGB24> a24(pixels.size()), b24(pixels.size());
            if (neutral) {
                RenderKernel::renderPixelsNeutral(c, pixels.data(), a.data(), n, KernelIsa::Sse2);
                RenderKernel::renderPixelsNeutral(c, pixels.data(), b.data(), n, KernelIsa::Sse41);
                RenderKernel::renderPixelsNeutral(c, pixels.data(), a48.data(), n, KernelIsa::Sse2);
                RenderKernel::renderPixelsNeutral(c, pixels.data(), b48.data(), n, KernelIsa::Sse41);
                RenderKernel::renderPixelsNeutral(c, pixels.data(), a96.data(), n, KernelIsa::Sse2);
                RenderKernel::renderPixelsNeutral(c, pixels.data(), b96.data(), n, KernelIsa::Sse41);
                RenderKernel::renderPixelsNeutral(c, pixels.data(), a24.data(), n, KernelIsa::Sse2);
                RenderKernel::renderPixelsNeutral(c, pixels.data(), b24.data(), n, KernelIsa::Sse41);
            } else {
                RenderKernel::renderPixels(c, pixels.data(), a.data(), n, KernelIsa::Sse2);
                RenderKernel::renderPixels(c, pixels.data(), b.data(), n, KernelIsa::Sse41);
                RenderKernel::renderPixels(c, pixels.data(), a48.data(), n, KernelIsa::Sse2);
                RenderKernel::renderPixels(c, pixels.data(), b48.data(), n, KernelIsa::Sse41);
                RenderKernel::renderPixels(c, pixels.data(), a96.data(), n, KernelIsa::Sse2);
                RenderKernel::renderPixels(c, pixels.data(), b96.data(), n, KernelIsa::Sse41);
                RenderKernel::renderPixels(c, pixels.data(), a24.data(), n, KernelIsa::Sse2);
                RenderKernel::renderPixels(c, pixels.data(), b24.data(), n, KernelIsa::Sse41);
            }
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(RGB32)), 0);
            EXPECT_EQ(std::memcmp(a48.data(), b48.data(), a48.size() * sizeof(RGB48)), 0);
            EXPECT_EQ(std::memcmp(a96.data(), b96.data(), a96.size() * sizeof(RGB96)), 0);
            EXPECT_EQ(std::memcmp(a24.data(), b24.data(), a24.size() * sizeof(RGB24)), 0);
        }
        // The RGB update works in place, so each build gets its own copy. Comparing whole records
        // also covers the fields the update must leave alone.
        std::vector<PointHDR> x = pixels, y = pixels;
        RenderKernel::updateRenderedRgbBytes(c, x.data(), int(x.size()), KernelIsa::Sse2);
        RenderKernel::updateRenderedRgbBytes(c, y.data(), int(y.size()), KernelIsa::Sse41);
        EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(PointHDR)), 0);
        // colorAtPixel handles one record per call; the first 64 records already include the
        // pinned black and white ones.
        for (size_t i = 0; i < 64; ++i) {
            const RGB96 u = RenderKernel::colorAtPixel(c, pixels[i], KernelIsa::Sse2);
            const RGB96 v = RenderKernel::colorAtPixel(c, pixels[i], KernelIsa::Sse41);
            EXPECT_EQ(std::memcmp(&u, &v, sizeof u), 0);
        }
    }
}

// Mean of a colour property over a set of mid-tone pixels, before and after one parameter.
struct Direction {
    const char* name;
    // Index into the values of the base block; the other settings keep their defaults.
    int index;
    float value;
    int property; // 0 luminance of dark pixels, 1 luminance of mid pixels, 2 saturation, 3 red/blue, 4 spread
    int sign; // +1 increases, -1 decreases
};

// Reduces a rendered picture to one number. Pixels are picked by the luminance of the input
// record, not of the output, so the pictures before and after a change are averaged over the same
// pixels, apart from black results left out of the saturation mean.
float propertyOf(const std::vector<RGB96>& out, const std::vector<PointHDR>& px, int property)
{
    double sum = 0.0;
    int n = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const float Y = float(px[i].Y) / 65535.0f;
        const RGB96& c = out[i];
        const float L = Reference::lum(c.r, c.g, c.b);
        switch (property) {
        case 0:
            if (Y > 0.05f && Y < 0.3f) {
                sum += L;
                ++n;
            }
            break;
        case 1:
            if (Y > 0.3f && Y < 0.7f) {
                sum += L;
                ++n;
            }
            break;
        case 2: {
            const float hi = std::max({ c.r, c.g, c.b }), lo = std::min({ c.r, c.g, c.b });
            // Relative saturation divides by the largest channel, so a black result has to be
            // skipped. A colour of 0.8, 0.6, 0.4 counts as (0.8 - 0.4) / 0.8 = 0.5.
            if (Y > 0.2f && Y < 0.8f && hi > 0.0f) {
                sum += (hi - lo) / hi;
                ++n;
            }
            break;
        }
        case 3:
            if (Y > 0.2f && Y < 0.8f) {
                sum += c.r - c.b;
                ++n;
            }
            break;
        default:
            if (Y > 0.1f && Y < 0.9f) {
                // Mean distance from mid-grey: more contrast pushes luminances away from 0.5 and
                // raises it, less contrast pulls them in.
                sum += std::fabs(L - 0.5f);
                ++n;
            }
            break;
        }
    }
    // Returns 0 when no pixel falls into the band, which avoids a division by zero.
    return n ? float(sum / n) : 0.0f;
}

// Guards the sign of the sliders rather than their exact size. A sign error made in both the
// kernel and the reference would pass the comparison tests but fail here.
TEST(RenderKernel, StagesMoveInTheirDirection)
{
    const Direction cases[] = {
        { "Brightness", MP::Brightness, 0.5f, 1, +1 },
        { "Brightness negative", MP::Brightness, -0.5f, 1, -1 },
        { "Shadows", MP::Shadows, 0.6f, 0, +1 },
        { "Shadows negative", MP::Shadows, -0.6f, 0, -1 },
        { "Midtones", MP::Midtones, 0.6f, 1, +1 },
        { "Blacks", MP::Blacks, 0.8f, 0, -1 },
        { "Saturation", MP::Saturation, 0.5f, 2, +1 },
        { "Saturation negative", MP::Saturation, -0.5f, 2, -1 },
        { "Vibrance", MP::Vibrance, 0.6f, 2, +1 },
        { "Temperature", MP::Temperature, 0.5f, 3, +1 },
        { "Temperature negative", MP::Temperature, -0.5f, 3, -1 },
        { "Contrast", MP::Contrast, 0.6f, 4, +1 },
        { "Contrast negative", MP::Contrast, -0.6f, 4, -1 },
        { "WhitePoint", MP::WhitePoint, 0.5f, 1, +1 },
        { "BlackPoint", MP::BlackPoint, 0.5f, 0, -1 },
    };
    std::vector<PointHDR> pixels = makePixels(4096, 12);
    // With the layers equal to Y the base tone 2 Y - layer2 is Y itself, so the local contrast
    // noise cannot hide the effect of the one parameter that changes.
    for (PointHDR& p : pixels) // a smooth picture: layers near the luminance
        p.layer0 = p.layer1 = p.layer2 = p.detail = p.Y;
    Reference::State neutral;
    const std::vector<RGB96> before = renderFloat(neutral, pixels, false);
    for (const Direction& d : cases) {
        Reference::State st;
        st.p.base.values[d.index] = d.value;
        const std::vector<RGB96> after = renderFloat(st, pixels, false);
        // The means must move by more than 1e-3, so a parameter that has no effect fails even if
        // rounding nudges the mean.
        const float a = propertyOf(before, pixels, d.property), b = propertyOf(after, pixels, d.property);
        if (d.sign > 0)
            EXPECT_GT(b, a + 1e-3f) << d.name;
        else
            EXPECT_LT(b, a - 1e-3f) << d.name;
    }
}

// Compares two states whose mask blocks are all disabled but hold different contents. Equal bytes
// show that neither values nor curves of a disabled block reach the colour.
TEST(RenderKernel, DisabledMaskContributesNothing)
{
    std::vector<PointHDR> pixels = makePixels(1024, 13);
    // Full coverage on every pixel leaves the enabled flag as the thing that keeps the masks out,
    // rather than an accidental weight of 0.
    for (PointHDR& p : pixels)
        std::memset(p.masks, 255, sizeof p.masks);
    Reference::State plain = randomState(3);
    for (MaskParameters& m : plain.p.maskBlocks)
        m.enabled = false;
    // No block is the current one, so the special handling of a mask being edited stays out of the
    // comparison.
    plain.currentMask = 0;
    Reference::State loaded = plain;
    for (MaskParameters& m : loaded.p.maskBlocks) {
        for (int n = 0; n < MP::ValueCount; ++n)
            m.values[n] = 0.8f;
        for (int c = 0; c < 4; ++c) {
            m.curveIdentity[c] = false;
            for (float& e : m.curves[c])
                e = 1.0f;
        }
    }
    const std::vector<RGB96> a = renderFloat(plain, pixels, false);
    const std::vector<RGB96> b = renderFloat(loaded, pixels, false);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(RGB96)), 0);
    // Enabled, the same blocks do change the picture.
    for (MaskParameters& m : loaded.p.maskBlocks)
        m.enabled = true;
    // Counter-check: without it the test would also pass if the chosen contents had no visible
    // effect at all.
    const std::vector<RGB96> c = renderFloat(loaded, pixels, false);
    EXPECT_NE(std::memcmp(a.data(), c.data(), a.size() * sizeof(RGB96)), 0);
}

// Plants NaN in every array that a flag declares unused. NaN spreads through arithmetic, so a
// kernel that read such an entry and multiplied it by 0 would still be found out.
TEST(RenderKernel, IdentityCurvesAndEmptyTablesAreNeverRead)
{
    const std::vector<PointHDR> pixels = makePixels(1024, 14);
    Reference::State clean = randomState(4);
    // The base block and two mask blocks get only identity curves; the other blocks keep their
    // random flags, so identity and real curves are mixed in one run.
    for (MaskParameters* m : { &clean.p.base, &clean.p.maskBlocks[0], &clean.p.maskBlocks[5] })
        for (bool& id : m->curveIdentity)
            id = true;
    // Enabled explicitly, because a disabled block would be skipped and its poisoned curves would
    // prove nothing.
    clean.p.maskBlocks[0].enabled = clean.p.maskBlocks[5].enabled = true;
    for (bool& e : clean.p.tableEmpty)
        e = true;
    Reference::State garbage = clean;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Only curves flagged as identity may be poisoned. The remaining ones belong to blocks that
    // can be enabled and must still render the same colours as in the clean state.
    for (MaskParameters& m : garbage.p.maskBlocks)
        for (int c = 0; c < 4; ++c)
            if (m.curveIdentity[c])
                std::fill(std::begin(m.curves[c]), std::end(m.curves[c]), nan);
    for (int c = 0; c < 4; ++c)
        std::fill(std::begin(garbage.p.base.curves[c]), std::end(garbage.p.base.curves[c]), nan);
    for (auto& t : garbage.p.tables)
        std::fill(std::begin(t), std::end(t), nan);
    const std::vector<RGB96> a = renderFloat(clean, pixels, false);
    const std::vector<RGB96> b = renderFloat(garbage, pixels, false);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(RGB96)), 0);
}

// A record whose colour after the hue stage sits at a chosen hue.
struct HueProbe {
    // Has equal layers and chroma away from 32768, so it is clearly coloured and its hue is well
    // defined.
    PointHDR pixel;
    float hue; // hue of c3 before any shift
};

// Computes the starting hue with the reference instead of a fixed constant, so the probe follows
// any change of the conversion formulas.
HueProbe hueProbe()
{
    HueProbe probe;
    std::memset(&probe.pixel, 0, sizeof probe.pixel);
    probe.pixel.Y = 30000;
    probe.pixel.layer0 = probe.pixel.layer1 = probe.pixel.layer2 = probe.pixel.detail = 30000;
    probe.pixel.Cr = 40000;
    probe.pixel.Cb = 30000;
    Reference::State st;
    const Reference::Terms t = Reference::unpack(probe.pixel);
    const Reference::RGB c0 = Reference::baseColor(t);
    // With neutral temperature and tint the balanced colour equals the base colour, hence c0 is
    // passed for both.
    const Reference::RGB c3 = Reference::protect(t, c0, c0);
    float V, S;
    probe.hue = Reference::hueOf(c3, V, S);
    return probe;
}

// Sets a single table entry to -1 and checks whether the pixel turns grey. That shows which entry
// is read, and the cases with the neighbouring entry show that the two are not blended.
TEST(RenderKernel, HueTableIndexEdges)
{
    const HueProbe probe = hueProbe();
    // The Saturation hue table (21) at one entry only; -1 there makes the pixel grey.
    struct Case {
        // Hue wanted after the shift, in degrees. 359.9 must read the last entry, 255, without
        // wrapping to 0 or running past the table, and 0.05 must read entry 0.
        float hue;
        int entry;
        bool grey;
    } cases[] = { { 359.9f, 255, true }, { 359.9f, 254, false }, { 0.05f, 0, true }, { 0.05f, 1, false },
        { 180.0f, 128, true }, { 180.0f, 127, false } };
    for (const Case& k : cases) {
        Reference::State st;
        // A Hue value of 1 turns the hue by 100 degrees, so the distance from the probe's own hue
        // is divided by 100. The result may lie outside -1..1.
        st.p.base.values[MP::Hue] = (k.hue - probe.hue) / 100.0f;
        // Flags and tables are numbered differently: in both cases of this test the flag sits
        // three below the table it controls.
        st.p.tableEmpty[18] = false; // guards table 21
        std::fill(std::begin(st.p.tables[21]), std::end(st.p.tables[21]), 0.0f);
        st.p.tables[21][k.entry] = -1.0f;
        // Four copies are passed, because the kernel renders nothing for fewer than four records;
        // the first result is enough.
        const std::vector<RGB96> out = renderFloat(st, { probe.pixel, probe.pixel, probe.pixel, probe.pixel }, false);
        const float spread = std::max({ out[0].r, out[0].g, out[0].b }) - std::min({ out[0].r, out[0].g, out[0].b });
        if (k.grey)
            EXPECT_LT(spread, 1e-3f) << k.hue << " " << k.entry;
        else
            EXPECT_GT(spread, 0.05f) << k.hue << " " << k.entry;
    }
    // A base tone of 1.0 reads tone-table entry 255 (the Saturation tone table, 23).
    PointHDR bright = probe.pixel;
    // 2 * 50000 - 30000 = 70000 exceeds 65535, so the base tone clamps to exactly 1.0, the value
    // at which a careless index would become 256.
    bright.Y = bright.layer0 = bright.layer1 = bright.detail = 50000;
    bright.layer2 = 30000; // T = clamp(2Y - layer2) = 1
    bright.Cr = 40000;
    bright.Cb = 32768;
    // Checks the setup first: if the tone index were not 255, the loop below would test the wrong
    // entries.
    ASSERT_EQ(Reference::unpack(bright).iT, 255);
    for (int entry : { 255, 254 }) {
        Reference::State st;
        st.p.tableEmpty[20] = false; // guards table 23
        std::fill(std::begin(st.p.tables[23]), std::end(st.p.tables[23]), 0.0f);
        st.p.tables[23][entry] = -1.0f;
        const std::vector<RGB96> out = renderFloat(st, { bright, bright, bright, bright }, false);
        const float spread = std::max({ out[0].r, out[0].g, out[0].b }) - std::min({ out[0].r, out[0].g, out[0].b });
        if (entry == 255)
            EXPECT_LT(spread, 1e-6f);
        else
            EXPECT_GT(spread, 0.05f);
    }
}

// Current mask 4 is block 3, as mask numbers start at 1. While it is not initialised its zero mask
// bytes are ignored and its weight is the opacity alone, so -1 at 0.5 must equal -0.5 in the base
// block. The overlay still has to stay 0.
TEST(RenderKernel, UninitialisedCurrentMaskCoversTheWholePicture)
{
    std::vector<PointHDR> pixels = makePixels(512, 15);
    for (PointHDR& p : pixels)
        std::memset(p.masks, 0, sizeof p.masks);
    Reference::State st;
    st.p.maskBlocks[3].enabled = true;
    st.p.maskBlocks[3].opacity = 0.5f;
    st.p.maskBlocks[3].values[MP::Saturation] = -1.0f;
    st.currentMask = 4;
    st.currentInit = false;
    st.visibleMask = -1;
    Reference::State direct; // the same adjustment with weight 0.5 in the base block
    direct.p.base.values[MP::Saturation] = -0.5f;
    const RenderContext c = contextOf(st);
    std::vector<RGB32> out(pixels.size());
    RenderKernel::renderPixels(c, pixels.data(), out.data(), int(pixels.size()));
    const std::vector<RGB96> masked = renderFloat(st, pixels, false);
    const std::vector<RGB96> base = renderFloat(direct, pixels, false);
    for (size_t i = 0; i < pixels.size(); ++i) {
        EXPECT_EQ(out[i].spare, 0) << i;
        EXPECT_LE(std::fabs(masked[i].r - base[i].r), 1e-6f) << i;
        EXPECT_LE(std::fabs(masked[i].g - base[i].g), 1e-6f) << i;
    }
}

// A full stroke with strength -1 takes the stored weight of 255 down to nothing before it is
// committed to the mask. The Brightness of 1 must then leave no trace, neither in the colour nor
// in the overlay byte.
TEST(RenderKernel, PendingEraseStrokeRemovesTheMask)
{
    std::vector<PointHDR> pixels = makePixels(256, 16);
    for (PointHDR& p : pixels) {
        p.masks[2] = 255;
        p.tmpMask = 255;
    }
    Reference::State st;
    st.p.maskBlocks[2].enabled = true;
    st.p.maskBlocks[2].values[MP::Brightness] = 1.0f;
    st.currentMask = 3;
    st.currentInit = true;
    st.toolStrength = -1.0f;
    Reference::State none;
    const std::vector<RGB96> a = renderFloat(st, pixels, false);
    const std::vector<RGB96> b = renderFloat(none, pixels, false);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(RGB96)), 0);
    const RenderContext c = contextOf(st);
    std::vector<RGB32> out(pixels.size());
    RenderKernel::renderPixels(c, pixels.data(), out.data(), int(pixels.size()));
    for (const RGB32& o : out)
        EXPECT_EQ(o.spare, 0);
}

// Two fully covering masks of -1 each meet a base of +0.5. The expected picture is that of a base
// of -2, the sum of the mask amounts with the positive base dropped.
TEST(RenderKernel, NegativeMaskAmountsCancelThePositiveBase)
{
    std::vector<PointHDR> pixels = makePixels(512, 17);
    for (PointHDR& p : pixels) {
        p.masks[0] = 255;
        p.masks[1] = 255;
    }
    Reference::State st;
    st.p.base.values[MP::Saturation] = 0.5f;
    for (int k : { 0, 1 }) {
        st.p.maskBlocks[k].enabled = true;
        st.p.maskBlocks[k].values[MP::Saturation] = -1.0f;
    }
    Reference::State direct;
    direct.p.base.values[MP::Saturation] = -2.0f;
    const std::vector<RGB96> a = renderFloat(st, pixels, false);
    const std::vector<RGB96> b = renderFloat(direct, pixels, false);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_LE(maxDiff(a[i], Reference::RGB { b[i].r, b[i].g, b[i].b }), 1e-6f) << i;
}

// Visible mask 5 selects masks[4], while mask 2 is the current one. The overlay then shows the
// stored byte, regardless of the enabled flag and opacity of that block.
TEST(RenderKernel, OverlayByteOfAnotherVisibleMaskIsItsRawByte)
{
    std::vector<PointHDR> pixels = makePixels(256, 18);
    Reference::State st;
    st.currentMask = 2;
    st.currentInit = true;
    st.visibleMask = 5;
    // Disabled and at opacity 0.3 on purpose: if either were applied to the overlay, the byte
    // would no longer match.
    st.p.maskBlocks[4].enabled = false;
    st.p.maskBlocks[4].opacity = 0.3f;
    const RenderContext c = contextOf(st);
    std::vector<RGB32> out(pixels.size());
    RenderKernel::renderPixels(c, pixels.data(), out.data(), int(pixels.size()));
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_EQ(out[i].spare, pixels[i].masks[4]) << i;
    // Following the current mask: its merged weight after opacity.
    st.visibleMask = -1;
    st.p.maskBlocks[1].opacity = 0.5f;
    // The first context holds its own copy of visibleMask and fields derived from the old
    // settings, so a new one is needed after the change.
    const RenderContext c2 = contextOf(st);
    RenderKernel::renderPixels(c2, pixels.data(), out.data(), int(pixels.size()));
    for (size_t i = 0; i < pixels.size(); ++i) {
        int overlay = -1;
        Reference::full(st, pixels[i], &overlay);
        EXPECT_EQ(out[i].spare, overlay) << i;
    }
}

// The RGB bytes come from the base values and the global factors. Switching on a mask, a constant
// curve and all tables must therefore leave every record byte-identical.
TEST(RenderKernel, RgbBytesIgnoreMasksTablesAndCurves)
{
    std::vector<PointHDR> pixels = makePixels(1024, 19);
    Reference::State st;
    st.p.base.values[MP::Brightness] = 0.3f;
    st.p.base.values[MP::Saturation] = 0.4f;
    st.colorBoost = 0.2f;
    std::vector<PointHDR> a = pixels;
    RenderKernel::updateRenderedRgbBytes(contextOf(st), a.data(), int(a.size()));
    Reference::State other = st;
    other.p.maskBlocks[0].enabled = true;
    other.p.maskBlocks[0].values[MP::Brightness] = 1.0f;
    other.p.base.curveIdentity[0] = false;
    std::fill(std::begin(other.p.base.curves[0]), std::end(other.p.base.curves[0]), 1.0f);
    std::fill(std::begin(other.p.tableEmpty), std::end(other.p.tableEmpty), false);
    other.currentMask = 1;
    std::vector<PointHDR> b = pixels;
    RenderKernel::updateRenderedRgbBytes(contextOf(other), b.data(), int(b.size()));
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(PointHDR)), 0);
    // Only the three colour bytes change; grey pixels come out about grey, bright ones bright.
    int changed = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        PointHDR x = a[i], y = pixels[i];
        // makePixels left these bytes at 0, so any non-zero value was written by the update. They
        // are then cleared in both copies, and the rest of the record has to match exactly.
        changed += (x.R | x.G | x.B) != 0;
        x.R = x.G = x.B = y.R = y.G = y.B = 0;
        ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0);
    }
    // Of the 1024 records 64 are pinned to Y = 0 and may come out black, hence a limit below the
    // total.
    EXPECT_GT(changed, 900);
    // Neutral base block: the bytes follow the plain conversion.
    Reference::State plain;
    std::vector<PointHDR> c = pixels;
    for (PointHDR& p : c)
        p.layer0 = p.layer1 = p.layer2 = p.detail = p.Y;
    RenderKernel::updateRenderedRgbBytes(contextOf(plain), c.data(), int(c.size()));
    for (size_t i = 0; i < c.size(); ++i) {
        const RGB96 n = RenderKernel::neutralConversion(c[i]);
        // neutralConversion yields the colour before range handling, so negative channels are cut
        // and values above 1 compressed here before comparing. The tolerance of 3 steps covers
        // truncation and the small deviation of the stages at neutral settings.
        const Reference::RGB e = Reference::compress({ Reference::pos(n.r), Reference::pos(n.g), Reference::pos(n.b) });
        EXPECT_NEAR(c[i].R, 255.0f * e.r, 3.0f) << i;
        EXPECT_NEAR(c[i].G, 255.0f * e.g, 3.0f) << i;
        EXPECT_NEAR(c[i].B, 255.0f * e.b, 3.0f) << i;
    }
}

// Rebuilds the expected colour from the reference stages in their fixed order: white balance,
// protection, colour boost, hue stages and then the luminance correction. Each stage takes the
// result of the one before, so swapping two changes the colour.
TEST(RenderKernel, ColorAtPixelIsTheFullKernelWithoutToneStages)
{
    const std::vector<PointHDR> pixels = makePixels(512, 21);
    const Reference::State st = randomState(6);
    const RenderContext c = contextOf(st);
    for (const PointHDR& p : pixels) {
        const Reference::Terms t = Reference::unpack(p);
        const Reference::Weights w = Reference::weights(st, p);
        // Two sets of gains: the first from the general temperature and tint, the second from the
        // pair for the lights. balance combines them per pixel.
        float gR, gG, gB, gRL, gGL, gBL;
        Reference::gains(
            Reference::effective(st, w, MP::Temperature), Reference::effective(st, w, MP::Tint), gR, gG, gB);
        Reference::gains(Reference::effective(st, w, MP::TemperatureLights),
            Reference::effective(st, w, MP::TintLights), gRL, gGL, gBL);
        const Reference::RGB c0 = Reference::baseColor(t);
        const Reference::RGB c1 = Reference::balance(t, c0, gR, gG, gB, gRL, gGL, gBL);
        const Reference::RGB c3 = Reference::boost(t, Reference::protect(t, c0, c1), st.colorBoost);
        float H3, S;
        int iH;
        const Reference::RGB c4 = Reference::hueStages(
            st, t, c3, Reference::effective(st, w, MP::Hue), Reference::effective(st, w, MP::HueLights), H3, S, iH);
        const float L3 = Reference::lum(c3), L4 = Reference::lum(c4);
        // The hue stages may change the luminance, so the difference is added back equally to all
        // channels: with L3 = 0.5 and L4 = 0.4 each rises by 0.1. The clamp comes after the shift.
        const Reference::RGB e { Reference::clamp01((c4.r + L3) - L4), Reference::clamp01((c4.g + L3) - L4),
            Reference::clamp01((c4.b + L3) - L4) };
        EXPECT_LE(maxDiff(RenderKernel::colorAtPixel(c, p), e), 1e-6f);
    }
}

// Masks that are flat over runs of pixels (as painted masks are): the kernel reuses the weights
// of the previous step there, with the same result as computing them.
TEST(RenderKernel, FlatMasksMatchScalarReference)
{
    std::vector<PointHDR> pixels = makePixels(4096, 31);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Every record takes the masks of the first in its run of 24, so pixel 30 copies from
        // pixel 24. Weights repeat within a run and change at its border, where a reused weight
        // must be dropped.
        const PointHDR& first = pixels[i - i % 24];
        std::memcpy(pixels[i].masks, first.masks, sizeof first.masks);
        // The pending stroke is made flat as well, because it takes part in the weight of the
        // current mask.
        pixels[i].tmpMask = first.tmpMask;
    }
    for (unsigned seed = 40; seed < 46; ++seed) {
        const Reference::State st = randomState(seed);
        for (KernelIsa isa : isas()) {
            const std::vector<RGB96> out = renderFloat(st, pixels, false, isa);
            const RenderContext c = contextOf(st);
            std::vector<RGB32> o32(pixels.size());
            RenderKernel::renderPixels(c, pixels.data(), o32.data(), int(pixels.size()), isa);
            for (size_t i = 0; i < pixels.size(); ++i) {
                int overlay = -1;
                ASSERT_LE(maxDiff(out[i], Reference::full(st, pixels[i], &overlay)), 1e-5f) << seed << " " << i;
                ASSERT_EQ(int(o32[i].spare), overlay) << seed << " " << i;
            }
        }
    }
}

// Counts that are not a multiple of a kernel step: the records up to the last multiple of 4 are
// rendered exactly as in a longer run, nothing after them is written.
TEST(RenderKernel, ShortAndOddCountsRenderTheirRecordsOnly)
{
    const std::vector<PointHDR> pixels = makePixels(64, 32);
    const Reference::State st = randomState(7);
    const RenderContext c = contextOf(st);
    std::vector<RGB32> whole(pixels.size());
    RenderKernel::renderPixels(c, pixels.data(), whole.data(), int(pixels.size()));
    std::vector<RGB48> whole48(pixels.size());
    RenderKernel::renderPixelsNeutral(c, pixels.data(), whole48.data(), int(pixels.size()));
    for (int count : { 4, 6, 12, 20, 36, 61 }) {
        // Clearing the two lowest bits rounds down to a multiple of four: 6 gives 4, 61 gives 60,
        // and 36 stays 36.
        const int rendered = count & ~3;
        // The buffer is prefilled with a recognisable pattern and kept at full length, so a write
        // beyond the rendered records shows up as a changed entry instead of corrupting memory.
        std::vector<RGB32> out(pixels.size(), RGB32 { 1, 2, 3, 4 });
        RenderKernel::renderPixels(c, pixels.data(), out.data(), count);
        std::vector<RGB48> out48(pixels.size(), RGB48 { 5, 6, 7 });
        RenderKernel::renderPixelsNeutral(c, pixels.data(), out48.data(), count);
        for (int i = 0; i < int(pixels.size()); ++i) {
            const RGB32 e = i < rendered ? whole[size_t(i)] : RGB32 { 1, 2, 3, 4 };
            ASSERT_EQ(std::memcmp(&out[size_t(i)], &e, sizeof e), 0) << count << " " << i;
            const RGB48 e48 = i < rendered ? whole48[size_t(i)] : RGB48 { 5, 6, 7 };
            ASSERT_EQ(std::memcmp(&out48[size_t(i)], &e48, sizeof e48), 0) << count << " " << i;
        }
    }
    // b is copied before a is updated, so it still holds the untouched records for the check with
    // a count of 3.
    std::vector<PointHDR> a(pixels.begin(), pixels.begin() + 12), b = a;
    RenderKernel::updateRenderedRgbBytes(c, a.data(), 12);
    // The first 12 records must get the same bytes whether the run ends there or goes on to 64, so
    // the result cannot depend on how a picture is split into pieces.
    std::vector<PointHDR> longer = pixels;
    RenderKernel::updateRenderedRgbBytes(c, longer.data(), int(longer.size()));
    EXPECT_EQ(std::memcmp(a.data(), longer.data(), 12 * sizeof(PointHDR)), 0);
    RenderKernel::updateRenderedRgbBytes(c, b.data(), 3); // fewer than four: nothing
    EXPECT_EQ(std::memcmp(b.data(), pixels.data(), 12 * sizeof(PointHDR)), 0);
}

// A context whose derived fields were never filled renders like a prepared one.
TEST(RenderKernel, UnpreparedContextRendersLikePreparedOne)
{
    const std::vector<PointHDR> pixels = makePixels(256, 33);
    const Reference::State st = randomState(8);
    const RenderContext prepared = contextOf(st);
    // A copy has the same settings and parameter pointer, so the derived part dropped on the next
    // line is the only difference between the two contexts.
    RenderContext bare = prepared;
    bare.prepared.reset();
    std::vector<RGB96> a(pixels.size()), b(pixels.size());
    RenderKernel::renderPixels(prepared, pixels.data(), a.data(), int(pixels.size()));
    RenderKernel::renderPixels(bare, pixels.data(), b.data(), int(pixels.size()));
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(RGB96)), 0);
    // The single-pixel entry points are called separately with the bare context, since each of
    // them must cope with missing derived fields as well.
    for (size_t i = 0; i < 16; ++i) {
        unsigned char x[3], y[3];
        RenderKernel::renderPixel(prepared, pixels[i], x, false);
        RenderKernel::renderPixel(bare, pixels[i], y, false);
        EXPECT_EQ(std::memcmp(x, y, 3), 0);
        const RGB96 u = RenderKernel::colorAtPixel(prepared, pixels[i]);
        const RGB96 v = RenderKernel::colorAtPixel(bare, pixels[i]);
        EXPECT_EQ(std::memcmp(&u, &v, sizeof u), 0);
    }
}

// Every mask enabled with values and curves, all tables present: the vector builds agree with
// each other and with the scalar reference.
TEST(RenderKernel, AllMasksCurvesAndTablesMatchScalarReference)
{
    // Raising the masks to at least 40 gives 32 of every 64 records a non-zero weight byte for all
    // twelve masks. The other half keeps its zero bytes, so fully and partly covered pixels
    // alternate.
    std::vector<PointHDR> pixels = makePixels(2048, 34);
    for (size_t i = 0; i < pixels.size(); ++i)
        if (i % 64 < 32) // half of the picture covered by every mask
            for (unsigned char& m : pixels[i].masks)
                m = (unsigned char)std::max<int>(m, 40);
    Reference::State st = randomState(9);
    std::mt19937 rng(9);
    for (MaskParameters& m : st.p.maskBlocks) {
        m.enabled = true;
        for (int k = 0; k < 4; ++k) {
            m.curveIdentity[k] = false;
            fillCurve(m.curves[k], rng);
        }
    }
    // No refill is needed here, because randomState has given every table valid entries whatever
    // its flag said.
    for (bool& e : st.p.tableEmpty)
        e = false;
    for (KernelIsa isa : isas()) {
        const std::vector<RGB96> out = renderFloat(st, pixels, false, isa);
        for (size_t i = 0; i < pixels.size(); ++i)
            ASSERT_LE(maxDiff(out[i], Reference::full(st, pixels[i])), 1e-5f) << int(isa) << " " << i;
    }
    // Where both builds can run they are also compared bit for bit, as a tolerance of 1e-5 against
    // the reference would let them drift apart slightly.
    if (kernelIsaSupported(KernelIsa::Sse41)) {
        const std::vector<RGB96> a = renderFloat(st, pixels, false, KernelIsa::Sse2);
        const std::vector<RGB96> b = renderFloat(st, pixels, false, KernelIsa::Sse41);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(RGB96)), 0);
    }
}

} // namespace
