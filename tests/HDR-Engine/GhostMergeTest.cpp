/*
 * Tests the ghost removal of mergeDown3 and the map blurs on synthetic exposures. A Scene function
 * gives the radiance at a point, expose() turns it into an image at a gain, and the merge then
 * reorders the series it is given and rewrites the darker images in place. Tests therefore keep
 * their own typed vector of the same shared images, darkest first, next to the series passed in,
 * and expose a scene again when they need the pixels from before the merge. The blur tests compare
 * with a direct tent filter or with values known in advance.
 */
#include "HDR-Engine/GhostMerge.h"

#include "IsaPaths.h"
#include "common/BracketedSeries.h"

#include "Imaging/ImageRGB.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace Bracket;
using RGB24px = ColorRGB<unsigned char, false>;
using RGB48px = ColorRGB<unsigned short, false>;
using RGB96px = ColorRGB<float, false>;
using Series = std::vector<std::shared_ptr<Image>>;

// The merge asks this callback whether to go on; this one lets it run to the end.
const std::function<bool()> always = [] { return true; };

// ---------------------------------------------------------------------------
// The three-exposure scene: a smooth background, a red disc that moved between
// the shots, and a bright patch that clips in the brightest exposure.

constexpr int sceneW = 320, sceneH = 240;
// The discs are 100 pixels apart and end at y = 74, so they touch neither each other nor the
// patch, which starts at y = 120.
constexpr float discRadius = 14.0f;
// At gain 4 the background stays below 0.73 and the disc reaches 0.56, while the patch would be
// 2.0. Only the patch clips, and only in the brightest exposure.
const float gains[3] = { 4.0f, 1.0f, 0.25f }; // brightest first
// Indexed like gains: entry i is the disc's place in the exposure with gains[i].
const float discX[3] = { 60.0f, 160.0f, 260.0f };
constexpr float discY = 60.0f;
const Radiance discColour { 0.14f, 0.03f, 0.03f };

// Nearly grey: red minus green is 0.05 * t - 0.01, slightly below 0 over the whole scene. The disc
// has 0.11, so that difference tells disc from background in the tests below.
Radiance background(float x, float y)
{
    const float t = 0.05f + 0.08f * x / sceneW + 0.04f * y / sceneH + 0.01f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
    return Radiance { t, t * 0.95f + 0.01f, t * 0.85f + 0.02f };
}

bool inPatch(float x, float y)
{
    return x >= 60 && x < 220 && y >= 120 && y < 232;
}

Scene sceneWithDiscAt(float cx)
{
    // cx is captured by value because the returned function outlives this call.
    return [cx](float x, float y) {
        if (inPatch(x, y))
            return Radiance { 0.5f, 0.5f, 0.48f };
        if (std::hypot(x - cx, y - discY) <= discRadius)
            return discColour;
        return background(x, y);
    };
}

// Exposes new images on each call, so a merge in one test or run cannot affect another.
template <class P> std::vector<std::shared_ptr<ImageRGB<P>>> movingDiscSeries()
{
    std::vector<std::shared_ptr<ImageRGB<P>>> s;
    // Handed over darkest first: the merge sorts them itself.
    for (int i = 2; i >= 0; --i)
        s.push_back(expose<P>(sceneW, sceneH, gains[i], sceneWithDiscAt(discX[i])));
    return s;
}

template <class P> Series asSeries(const std::vector<std::shared_ptr<ImageRGB<P>>>& images)
{
    // Copies the pointers, not the pixels. Sorting the series leaves the typed vector's order
    // alone, while pixels the merge writes are visible through both.
    return Series(images.begin(), images.end());
}

// Mean colour (0..1) of the pixels within radius r of (cx, cy).
template <class P> Radiance meanAround(const Buffer2D<P>& image, float cx, float cy, float r)
{
    double s[3] = { 0, 0, 0 };
    int n = 0;
    // There is no bounds check: the circle must lie inside the image.
    for (int y = int(cy - r); y <= int(cy + r); ++y)
        for (int x = int(cx - r); x <= int(cx + r); ++x)
            if (std::hypot(x - cx, y - cy) <= r) {
                const Radiance v = unit(elementOf(image, x, y));
                s[0] += v.r;
                s[1] += v.g;
                s[2] += v.b;
                ++n;
            }
    return Radiance { float(s[0] / n), float(s[1] / n), float(s[2] / n) };
}

// A plain fusion for looking at the result: the mean radiance of the exposures
// that are not clipped around a point.
template <class P> Radiance fused(const Series& s, const float* seriesGains, float cx, float cy, float r)
{
    // Dividing by the gain brings the exposures back to one scale: a red of 0.14 is stored as
    // 0.56, 0.14 and 0.035, and each gives 0.14 again. Gains must be in the order of the series,
    // and at least one exposure must stay at or below 0.97, or the division is by zero.
    double sum[3] = { 0, 0, 0 };
    int n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const Radiance v = meanAround(dynamic_cast<const Buffer2D<P>&>(*s[i]), cx, cy, r);
        if (std::max(v.r, std::max(v.g, v.b)) > 0.97f)
            continue;
        sum[0] += v.r / seriesGains[i];
        sum[1] += v.g / seriesGains[i];
        sum[2] += v.b / seriesGains[i];
        ++n;
    }
    return Radiance { float(sum[0] / n), float(sum[1] / n), float(sum[2] / n) };
}

float luma(Radiance v)
{
    // The weights add up to 1, so a grey keeps its value.
    return (v.r * 0.299f + v.g * 0.587f) + v.b * 0.114f;
}

void expectNear(Radiance a, Radiance b, float tolerance, const char* what)
{
    EXPECT_NEAR(a.r, b.r, tolerance) << what;
    EXPECT_NEAR(a.g, b.g, tolerance) << what;
    EXPECT_NEAR(a.b, b.b, tolerance) << what;
}

Radiance scaled(Radiance v, float gain)
{
    // Limits the result to 1 as a clipped exposure would, so expected values can be compared with
    // stored pixels.
    return Radiance { std::min(1.0f, v.r * gain), std::min(1.0f, v.g * gain), std::min(1.0f, v.b * gain) };
}

template <class P> class MovingDisc : public ::testing::Test {
};
using MergedTypes = ::testing::Types<RGB24px, RGB48px>;
// Float images are left out here and get tests of their own below.
TYPED_TEST_SUITE(MovingDisc, MergedTypes);

TYPED_TEST(MovingDisc, ShowsOnceWhereTheBrightestExposureHasIt)
{
    using P = TypeParam;
    const auto images = movingDiscSeries<P>();
    Series s = asSeries(images);
    float progress = 0.0f;
    mergeDown3(s, false, always, &progress);

    ASSERT_EQ(s.size(), 3u);
    // Pointers are compared, so the merge must reorder the given images and not put copies in
    // their place.
    EXPECT_EQ(s[0], images[2]); // brightest first
    EXPECT_EQ(s[1], images[1]);
    EXPECT_EQ(s[2], images[0]);
    EXPECT_NEAR(progress, 0.9f, 1e-5f);

    const float tolerance = 0.02f;
    // Keeps the measured circle 3 pixels inside the disc, away from its edge.
    const float r = discRadius - 3.0f;
    for (int i = 1; i < 3; ++i) {
        const auto& image = dynamic_cast<const Buffer2D<P>&>(*s[size_t(i)]);
        SCOPED_TRACE(i);
        // The disc of the brightest exposure at the darker brightness, in its hue.
        const Radiance disc = meanAround(image, discX[0], discY, r);
        // For the middle exposure this is (0.14, 0.03, 0.03), for the darkest a quarter of that.
        const Radiance expected = scaled(discColour, gains[i]);
        EXPECT_NEAR(luma(disc), luma(expected), 0.005f);
        // The true ratio is about 4.7, so even a small share of the near-grey background mixed
        // into the disc fails here.
        EXPECT_GT(disc.r, 4.0f * disc.g);
        EXPECT_NEAR(disc.g, disc.b, 0.002f);
        // Its own disc and the one of the other darker exposure are gone.
        for (int j = 1; j < 3; ++j)
            expectNear(meanAround(image, discX[j], discY, r), scaled(background(discX[j], discY), gains[i]), tolerance,
                "background where a ghost was");
    }
    // The brightest exposure is not changed.
    EXPECT_TRUE(samePixels<P>(*images[2], *expose<P>(sceneW, sceneH, gains[0], sceneWithDiscAt(discX[0]))));

    // Fused: the disc once.
    const Radiance atReference = fused<P>(s, gains, discX[0], discY, r);
    // A disc present in all three exposures gives about 0.11. If only the brightest one had it,
    // the mean would fall to about 0.03, so this also proves that the merge copied it into the
    // darker ones.
    EXPECT_GT(atReference.r - atReference.g, 0.08f);
    for (int j = 1; j < 3; ++j) {
        const Radiance ghost = fused<P>(s, gains, discX[j], discY, r);
        EXPECT_LT(
            std::fabs(ghost.r - ghost.g - (background(discX[j], discY).r - background(discX[j], discY).g)), 0.01f);
    }
}

// The counterpart that shows the test scene can fail: the series is put in the order of gains by
// hand and not merged. Each disc is then in one exposure of three, which leaves a red excess of
// about 0.03 at all three places.
TYPED_TEST(MovingDisc, WithoutTheMergeTheGhostsShow)
{
    using P = TypeParam;
    const auto images = movingDiscSeries<P>();
    Series s = { images[2], images[1], images[0] };
    const float r = discRadius - 3.0f;
    for (int j = 0; j < 3; ++j) {
        const Radiance v = fused<P>(s, gains, discX[j], discY, r);
        EXPECT_GT(v.r - v.g, 0.02f) << "disc of exposure " << j;
    }
}

TYPED_TEST(MovingDisc, ClippedHighlightsKeepTheDarkerExposuresPixels)
{
    using P = TypeParam;
    const auto images = movingDiscSeries<P>();
    // The merge may overwrite images[1], so the comparison image is exposed afresh.
    const auto original = expose<P>(sceneW, sceneH, gains[1], sceneWithDiscAt(discX[1]));
    Series s = asSeries(images);
    mergeDown3(s, false, always, nullptr);
    const auto& middle = dynamic_cast<const Buffer2D<P>&>(*s[1]);
    // Deep inside the patch that clips in the brightest exposure (beyond the reach of
    // the map blurs) the middle exposure keeps its own pixels.
    for (int y = 170; y < 186; ++y)
        for (int x = 110; x < 170; ++x) {
            const P& a = elementOf(middle, x, y);
            const P& b = elementOf(*original, x, y);
            ASSERT_LE(std::abs(int(a.r) - int(b.r)), 1) << x << "," << y;
            ASSERT_LE(std::abs(int(a.g) - int(b.g)), 1);
            ASSERT_LE(std::abs(int(a.b) - int(b.b)), 1);
        }
}

// The merge forced onto each wider instruction-set path gives the SSE2 path's pixels.
template <class P> void expectEveryInstructionSetMergesAlike()
{
    // The cap lasts for the scope of this lambda, so it covers the merge and ends before the next
    // run. The images are returned in their original darkest-first order, so index i means the
    // same exposure in each run.
    auto merged = [](Isa isa) {
        IsaCapScope cap(isa);
        const auto images = movingDiscSeries<P>();
        Series s = asSeries(images);
        mergeDown3(s, false, always, nullptr);
        return images;
    };
    const auto reference = merged(Isa::Sse2);
    for (Isa isa : IsaPaths::wider()) {
        const auto images = merged(isa);
        for (size_t i = 0; i < images.size(); ++i) {
            int differing = 0;
            for (int y = 0; y < sceneH; ++y)
                for (int x = 0; x < sceneW; ++x) {
                    const P& a = elementOf(*reference[i], x, y);
                    const P& b = elementOf(*images[i], x, y);
                    if (a.r == b.r && a.g == b.g && a.b == b.b)
                        continue;
                    // Reports only the first differing pixel in detail and counts the rest, which
                    // keeps a broad mismatch readable.
                    if (differing++ == 0)
                        ADD_FAILURE() << CpuFeatures::name(isa) << ": image " << i << " first differs at (" << x << ", "
                                      << y << "): r g b " << float(a.r) << " " << float(a.g) << " " << float(a.b)
                                      << " vs " << float(b.r) << " " << float(b.g) << " " << float(b.b);
                }
            EXPECT_EQ(differing, 0) << CpuFeatures::name(isa) << ": image " << i;
        }
    }
}

TYPED_TEST(MovingDisc, EveryInstructionSetMergesAlike)
{
    expectEveryInstructionSetMergesAlike<TypeParam>();
}

TEST(GhostMerge, EveryInstructionSetMergesFloatSeriesAlike)
{
    expectEveryInstructionSetMergesAlike<RGB96px>();
}

TEST(GhostMerge, FloatSeriesIsMergedWithoutHarm)
{
    const auto images = movingDiscSeries<RGB96px>();
    Series s = asSeries(images);
    mergeDown3(s, false, always, nullptr);
    const auto& darkest = dynamic_cast<const Buffer2D<RGB96px>&>(*s[2]);
    for (int y = 0; y < sceneH; ++y)
        for (int x = 0; x < sceneW; ++x) {
            const RGB96px& p = elementOf(darkest, x, y);
            // A NaN fails these comparisons too, so the check covers invalid numbers as well as
            // values out of range.
            ASSERT_TRUE(p.r >= 0.0f && p.r <= 1.0f && p.g >= 0.0f && p.g <= 1.0f && p.b >= 0.0f && p.b <= 1.0f);
        }
}

// ---------------------------------------------------------------------------
// Cancellation

TEST(GhostMerge, CancelledRunLeavesTheUnfinishedPairsUntouched)
{
    struct Case {
        int currentCalls; // answers true this many times
        bool middleMerged; // the first pair finished
        float progress;
    };
    // Refused at the first question, the merge has changed no pixels. After nine yeses the first
    // pair is done and the second is not, so the middle image differs while the darkest keeps its
    // pixels.
    const Case cases[] = { { 0, false, 1.0f / 20 }, { 3, false, 3.0f / 20 }, { 9, true, 9.0f / 20 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currentCalls);
        const auto images = movingDiscSeries<RGB48px>();
        const auto middleBefore = expose<RGB48px>(sceneW, sceneH, gains[1], sceneWithDiscAt(discX[1]));
        const auto darkestBefore = expose<RGB48px>(sceneW, sceneH, gains[2], sceneWithDiscAt(discX[2]));
        int calls = 0;
        // The counter is raised after the comparison: with currentCalls = 3 the first three calls
        // answer true and the fourth false.
        const std::function<bool()> current = [&] { return calls++ < c.currentCalls; };
        Series s = asSeries(images);
        float progress = 0.0f;
        mergeDown3(s, false, current, &progress);
        // The series is sorted even when the very first question is refused.
        EXPECT_EQ(s[0], images[2]);
        EXPECT_EQ(s[2], images[0]);
        EXPECT_NEAR(progress, c.progress, 1e-6f);
        EXPECT_EQ(!samePixels<RGB48px>(*images[1], *middleBefore), c.middleMerged);
        EXPECT_TRUE(samePixels<RGB48px>(*images[0], *darkestBefore));
    }
}

// Coordinates beyond 16 bits address the right pixels.
TEST(GhostMerge, WideImagesAreMergedAtTheRightPixels)
{
    // The width exceeds 65535, so a column index cut to 16 bits would wrap: column 65536 would
    // land on column 0.
    const int w = 70000, h = 2;
    const Scene grey = [](float x, float y) {
        // A pattern in which a misplaced pixel shows. One column further changes v by about 0.049
        // or more, which is over the 0.02 tolerance even when halved. Column 65536 of row 0 has v
        // = 0.4004, column 0 has 0.05.
        const float v = 0.05f + 0.6f * float((int(x) * 7919 + int(y) * 104729) % 1000) / 1000.0f;
        return Radiance { v, v, v };
    };
    auto brighter = expose<RGB48px>(w, h, 1.0f, grey);
    // The darker one shows another picture, the scene mirrored: it becomes the brighter one, halved.
    auto darker = expose<RGB48px>(w, h, 0.5f, grey, [w](float& x, float&) { x = float(w - 1) - x; });
    // Sets the averages to the 2 : 1 ratio of the two gains.
    brighter->average = 0.5f;
    darker->average = 0.25f;
    Series s = { darker, brighter };
    mergeDown3(s, false, always, nullptr);
    ASSERT_EQ(s[1], darker);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Reads the brighter image after the merge, which serves as the reference and supplies
            // the content; 0.5 is the ratio of the gains.
            const float expected = (*brighter)(x, y).g / 65535.0f * 0.5f;
            if (std::fabs((*darker)(x, y).g / 65535.0f - expected) > 0.02f)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------
// Map blurs

float tentReference(const Buffer2D<float>& b, int x, int y, int r)
{
    // Mirrors only at the near edges, without repeating the edge pixel: -3 becomes 3. Nothing
    // handles the far edges, so callers must keep x + r and y + r inside the map.
    auto reflect = [](int q, int n) { return q < 0 ? std::min(-q, n - 1) : q; };
    double sum = 0;
    for (int j = -r; j <= r; ++j) {
        double row = 0;
        for (int i = -r; i <= r; ++i)
            row += (r + 1 - std::abs(i)) * double(elementOf(b, reflect(x + i, b.width()), reflect(y + j, b.height())));
        sum += (r + 1 - std::abs(j)) * row;
    }
    // The weights along one axis add up to (r + 1) squared: 1, 2, 1 gives 4 for r = 1, and r = 12
    // gives 169. The division is done once per axis.
    return float(sum / double((r + 1) * (r + 1)) / double((r + 1) * (r + 1)));
}

TEST(MapBlur, IsATentFilterAwayFromTheFarEdges)
{
    const int w = 100, h = 70, r = 12;
    Buffer2D<float> map(w, h), original(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            map(x, y) = original(x, y) = float((x * 31 + y * 17) % 23) + ((x == 50 && y == 30) ? 500.0f : 0.0f);
    // Source and target are the same map, so this also tests blurring in place; the untouched copy
    // feeds the reference.
    blur(map, map, r);
    for (int y = 0; y < h - r; y += 3)
        for (int x = 0; x < w - r; x += 3)
            ASSERT_NEAR(map(x, y), tentReference(original, x, y, r), 1e-3f * tentReference(original, x, y, r))
                << x << "," << y;
}

TEST(MapBlur, KeepsConstantsAndNeverHoldsZero)
{
    for (bool wrap : { false, true }) {
        Buffer2D<float> a(45, 37), z(45, 37);
        for (int y = 0; y < 37; ++y)
            for (int x = 0; x < 45; ++x) {
                a(x, y) = 1.5f;
                z(x, y) = 0.0f;
            }
        // Radius 32 is close to the map's 37 rows and 45 columns, so the window reaches past
        // opposite edges at once, and a constant still has to come out unchanged.
        wrap ? blur360(a, a, 32) : blur(a, a, 32);
        wrap ? blur360(z, z, 12) : blur(z, z, 12);
        for (int y = 0; y < 37; ++y)
            for (int x = 0; x < 45; ++x) {
                ASSERT_NEAR(a(x, y), 1.5f, 1e-4f);
                // An exact comparison: zeros come out as the smallest normal float, not merely as
                // something near it.
                ASSERT_EQ(z(x, y), FLT_MIN);
            }
    }
}

TEST(MapBlur, PanoramaWrapsAHighlightAtTheRightEdgeToTheLeft)
{
    for (bool wrap : { false, true }) {
        Buffer2D<float> map(200, 40);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x)
                map(x, y) = (x >= 196 && y >= 18 && y < 22) ? 1000.0f : 0.0f;
        wrap ? blur360(map, map, 12) : blur(map, map, 12);
        if (wrap)
            EXPECT_GT(map(2, 20), 1.0f);
        else
            EXPECT_EQ(map(2, 20), FLT_MIN);
        // Inside the highlight both variants keep a clear signal, so the difference at column 2
        // comes from wrapping alone.
        EXPECT_GT(map(199, 20), 1.0f);
    }
}

TEST(GhostMerge, PanoramaSeriesIsMerged)
{
    const auto images = movingDiscSeries<RGB48px>();
    Series s = asSeries(images);
    // The second argument selects the panorama mode. The check is that the middle exposure's own
    // disc has given way to background, as in the flat case.
    mergeDown3(s, true, always, nullptr);
    const auto& middle = dynamic_cast<const Buffer2D<RGB48px>&>(*s[1]);
    expectNear(meanAround(middle, discX[1], discY, discRadius - 3), scaled(background(discX[1], discY), gains[1]),
        0.02f, "ghost removed");
}

} // namespace
