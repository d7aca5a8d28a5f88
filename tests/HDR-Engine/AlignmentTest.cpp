/*
 * Checks the alignment of exposure series on synthetic scenes whose displacements are known
 * exactly. A scene function gives the light at a point, expose renders it with a gain and a
 * displacement, and alignImages then sorts, searches, warps and crops the series. The results are
 * judged in two ways: the unmoved reference must equal a cut-out of its original, which gives the
 * crop offset, and with that offset the centres of blobs in the other images are compared with the
 * reference. Further tests cover cancelling, progress, inputs that are too small, and single steps
 * of Aligner such as findAlignment, resize and align.
 */
#include "HDR-Engine/Alignment.h"

#include "common/BracketedSeries.h"

#include "Imaging/ImageRGB.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace Bracket;
using RGB24px = ColorRGB<unsigned char, false>;
using RGB48px = ColorRGB<unsigned short, false>;
using RGB96px = ColorRGB<float, false>;
using Series = std::vector<std::shared_ptr<Image>>;
using Coordinates = Aligner::Coordinates;

// The question whether to go on: true continues, false cancels. The tests for cancelling pass
// their own predicates instead.
const std::function<bool()> always = [] { return true; };

// ---------------------------------------------------------------------------
// A scene of blobs on a smooth background. Blob k of the grid sits in its 16 x 16
// cell, moved by a fixed pseudo-random offset.

constexpr int cell = 16;

// Equal arguments give equal results, so a scene can be rendered again with the same pixels. The
// arithmetic is unsigned, where overflow wraps in a defined way, and negative cell numbers are
// converted before the multiplication.
uint32_t hash(int a, int b)
{
    uint32_t h = uint32_t(a) * 73856093u ^ uint32_t(b) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

void blobCentre(int cx, int cy, float& x, float& y, float& amplitude)
{
    // Different bits of one hash give the three quantities. The offsets run from -4 to 4: the blob
    // of cell (2, 1) has its middle at (40, 24) and ends up in x 36..44 and y 20..28. The
    // amplitude lies between 0.12 and 0.30.
    const uint32_t h = hash(cx, cy);
    x = float(cx * cell + cell / 2) + float(int(h % 9) - 4);
    y = float(cy * cell + cell / 2) + float(int((h >> 8) % 9) - 4);
    amplitude = 0.12f + 0.18f * float((h >> 16) % 100) / 100.0f;
}

Radiance blobScene(float x, float y)
{
    float v = 0.05f + 0.05f * x / 256.0f + 0.03f * std::sin(y * 0.03f);
    const int gx = int(std::floor(x / cell)), gy = int(std::floor(y / cell));
    // The 3 x 3 cells around the point are enough. A blob stays at least 4 pixels inside its cell,
    // so one from two cells away is 20 pixels off and adds at most exp(-50) of its amplitude.
    for (int j = gy - 1; j <= gy + 1; ++j)
        for (int i = gx - 1; i <= gx + 1; ++i) {
            float bx, by, a;
            blobCentre(i, j, bx, by, a);
            const float d2 = (x - bx) * (x - bx) + (y - by) * (y - by);
            v += a * std::exp(-d2 / 8.0f);
        }
    return Radiance { v, v * 0.9f + 0.01f, v * 0.8f + 0.02f };
}

// Bilinear displacement of the content from four corner values (x, y pairs in the
// order top-left, top-right, bottom-right, bottom-left).
std::function<void(float&, float&)> cornerField(int w, int h, std::array<float, 8> c)
{
    // At (0, 0) the result is the first pair, at (w, h) the third, and between them the four
    // corners are mixed by distance. Both displacements are worked out before x and y are changed,
    // since each depends on both coordinates.
    return [w, h, c](float& x, float& y) {
        const float u = x / float(w), v = y / float(h);
        const float dx = (c[0] * (1 - u) + c[2] * u) * (1 - v) + (c[6] * (1 - u) + c[4] * u) * v;
        const float dy = (c[1] * (1 - u) + c[3] * u) * (1 - v) + (c[7] * (1 - u) + c[5] * u) * v;
        x += dx;
        y += dy;
    };
}

std::function<void(float&, float&)> shift(float sx, float sy)
{
    // With these displacements a positive sx costs columns on the left of the common area and a
    // negative one columns on the right; sy does the same for top and bottom.
    return [sx, sy](float& x, float& y) {
        x += sx;
        y += sy;
    };
}

template <class P> float lumaAt(const Buffer2D<P>& image, int x, int y)
{
    // unit brings the pixel types to one scale first, so the same limits work for integer and
    // float images.
    const Radiance v = unit(elementOf(image, x, y));
    return (v.r * 0.299f + v.g * 0.587f) + v.b * 0.114f;
}

// Centroid of the blob near (x, y): weights above the window's minimum.
template <class P> bool centroid(const Buffer2D<P>& image, float x, float y, float& cx, float& cy)
{
    // The window is 11 x 11 pixels around the rounded position and must lie completely inside the
    // image. Otherwise the centre would be drawn towards the missing side.
    const int r = 5, x0 = int(std::lround(x)), y0 = int(std::lround(y));
    if (x0 - r < 0 || y0 - r < 0 || x0 + r >= image.width() || y0 + r >= image.height())
        return false;
    // The darkest pixel is subtracted from the weights. With the background left in, the result
    // would be pulled to the middle of the window and real displacements would look smaller.
    float lo = FLT_MAX;
    for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i)
            lo = std::min(lo, lumaAt(image, x0 + i, y0 + j));
    double sw = 0, sx = 0, sy = 0;
    for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i) {
            const double w = lumaAt(image, x0 + i, y0 + j) - lo;
            sw += w;
            sx += w * (x0 + i);
            sy += w * (y0 + j);
        }
    // A uniform window has no weight at all, and this avoids the division by zero.
    if (sw <= 0)
        return false;
    cx = float(sx / sw);
    cy = float(sy / sw);
    return true;
}

// Where the crop of an unmoved image started: the offset at which it equals the original.
template <class P> bool cropOffset(const Buffer2D<P>& cropped, const Buffer2D<P>& original, int& left, int& top)
{
    // Tries offsets up to 32 in both directions and asks for exact equality, which fits an image
    // that was cropped but not resampled. After a failure both results stand at 33.
    for (top = 0; top <= 32; ++top)
        for (left = 0; left <= 32; ++left) {
            if (left + cropped.width() > original.width() || top + cropped.height() > original.height())
                continue;
            bool same = true;
            // Every 7th row and 5th column are enough to tell the textured scenes apart and keep
            // the many offsets cheap.
            for (int y = 0; y < cropped.height() && same; y += 7)
                for (int x = 0; x < cropped.width() && same; x += 5) {
                    const P& a = elementOf(cropped, x, y);
                    const P& b = elementOf(original, x + left, y + top);
                    same = a.r == b.r && a.g == b.g && a.b == b.b;
                }
            if (same)
                return true;
        }
    return false;
}

// Largest distance between the blob centroids of image and reference (same frame).
template <class P>
float largestMisplacement(const Buffer2D<P>& image, const Buffer2D<P>& reference, int left, int top, int& blobs)
{
    // The blob positions belong to the full scene, so the crop offset is subtracted to get the
    // place in the cropped frame. A result of 0 also comes out when no blob was usable, so callers
    // check the count in blobs as well.
    float worst = 0.0f;
    blobs = 0;
    for (int cy = 0; cy * cell < reference.height() + top + cell; ++cy)
        for (int cx = 0; cx * cell < reference.width() + left + cell; ++cx) {
            float bx, by, a;
            blobCentre(cx, cy, bx, by, a);
            const float x = bx - float(left), y = by - float(top);
            // The margin of 8 leaves room for the window radius of 5 and for some displacement of
            // the blob.
            if (x < 8 || y < 8 || x > reference.width() - 9 || y > reference.height() - 9)
                continue;
            float rx, ry, ix, iy;
            // Both centres are measured in the same way, and so the influence of the background
            // and of neighbouring blobs largely cancels out in the difference.
            if (!centroid(reference, x, y, rx, ry) || !centroid(image, x, y, ix, iy))
                continue;
            worst = std::max(worst, std::hypot(ix - rx, iy - ry));
            ++blobs;
        }
    return worst;
}

// An empty displacement stands for an unmoved image.
struct Exposure {
    float gain;
    std::function<void(float&, float&)> displacement;
};

template <class P> std::vector<std::shared_ptr<ImageRGB<P>>> exposures(int w, int h, const std::vector<Exposure>& list)
{
    std::vector<std::shared_ptr<ImageRGB<P>>> out;
    int k = 0;
    for (const Exposure& e : list) {
        out.push_back(expose<P>(w, h, e.gain, blobScene, e.displacement));
        // Numbered in the order of the list. The name travels with the image, so it shows where
        // each one went when the series was sorted.
        out.back()->fileName = QString("exposure%1.tif").arg(k++);
    }
    return out;
}

// ---------------------------------------------------------------------------

template <class P> class ShiftedExposures : public ::testing::Test {
};
using AlignedTypes = ::testing::Types<RGB24px, RGB48px, RGB96px>;
// Runs the test below once for each of the three channel types: 8-bit, 16-bit and float.
TYPED_TEST_SUITE(ShiftedExposures, AlignedTypes);

TYPED_TEST(ShiftedExposures, AreRealignedAndCroppedToTheCommonArea)
{
    using P = TypeParam;
    const int w = 256, h = 192;
    // Handed over brightest first; the darkest (unmoved) is the reference.
    const auto images = exposures<P>(w, h, { { 2.0f, shift(-4, 5) }, { 1.0f, shift(3, -2) }, { 0.5f, {} } });
    // Rendered a second time as a record of the input, because the series shares its objects with
    // images and a change would show up in both.
    const auto originals = exposures<P>(w, h, { { 2.0f, shift(-4, 5) }, { 1.0f, shift(3, -2) }, { 0.5f, {} } });
    IccProfile profile;
    profile.name = "test profile";
    images[1]->setIccProfile(profile);
    Series s(images.begin(), images.end());
    alignImages(s, false, always, nullptr);

    ASSERT_EQ(s.size(), 3u);
    // The result runs from dark to bright, the reverse of the order handed over.
    const QString names[3] = { "exposure2.tif", "exposure1.tif", "exposure0.tif" };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // New, cropped objects: left 3, right 4, top 5, bottom 2.
        EXPECT_EQ(s[size_t(i)]->width(), w - 7);
        // Rows: 192 less 5 at the top and 2 at the bottom gives 185. Columns: 256 less 3 and 4
        // gives 249.
        EXPECT_EQ(s[size_t(i)]->height(), h - 7);
        EXPECT_EQ(s[size_t(i)]->fileName, names[i]);
        EXPECT_GT(s[size_t(i)]->average, 0.0f);
        EXPECT_EQ(s[size_t(i)]->colorFormat(), images[0]->colorFormat());
    }
    // The profile was set on the middle exposure, which keeps its place, and the newly made image
    // must carry it over.
    EXPECT_EQ(s[1]->iccProfile.name, QString("test profile"));
    EXPECT_LT(s[0]->average, s[1]->average);
    EXPECT_LT(s[1]->average, s[2]->average);

    const auto& reference = dynamic_cast<const Buffer2D<P>&>(*s[0]);
    int left = 0, top = 0;
    ASSERT_TRUE(cropOffset(reference, *images[2], left, top));
    EXPECT_EQ(left, 3);
    EXPECT_EQ(top, 5);
    for (int i = 1; i < 3; ++i) {
        int blobs = 0;
        const float worst
            = largestMisplacement(dynamic_cast<const Buffer2D<P>&>(*s[size_t(i)]), reference, left, top, blobs);
        // Without a minimum number of blobs, a comparison that found nothing would pass with a
        // misplacement of 0.
        EXPECT_GT(blobs, 50);
        EXPECT_LT(worst, 1.0f) << "exposure " << i;
    }
    // The images handed in are not changed.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(samePixels<P>(*images[size_t(i)], *originals[size_t(i)]));
}

// The four corners move differently here, so a plain shift cannot bring the images together.
TEST(Alignment, FollowsCornerDisplacements)
{
    const int w = 256, h = 192;
    const std::array<float, 8> bright = { 2, 1, -1, 3, 3, -2, 0, 2 };
    const std::array<float, 8> middle = { -3, -1, 1, -2, -2, 2, 2, -1 };
    const auto images = exposures<RGB48px>(
        w, h, { { 2.0f, cornerField(w, h, bright) }, { 1.0f, cornerField(w, h, middle) }, { 0.5f, {} } });
    Series s(images.begin(), images.end());
    alignImages(s, false, always, nullptr);

    // Common area from the corner displacements (left 2, right 2, top 3, bottom 2),
    // each corner found within a pixel.
    const int expectedWidth = w - 2 - 2, expectedHeight = h - 3 - 2;
    const auto& reference = dynamic_cast<const Buffer2D<RGB48px>&>(*s[0]);
    EXPECT_NEAR(reference.width(), expectedWidth, 3);
    EXPECT_NEAR(reference.height(), expectedHeight, 3);
    int left = 0, top = 0;
    ASSERT_TRUE(cropOffset(reference, *images[2], left, top));
    for (int i = 1; i < 3; ++i) {
        ASSERT_EQ(s[size_t(i)]->width(), reference.width());
        ASSERT_EQ(s[size_t(i)]->height(), reference.height());
        int blobs = 0;
        const float worst
            = largestMisplacement(dynamic_cast<const Buffer2D<RGB48px>&>(*s[size_t(i)]), reference, left, top, blobs);
        EXPECT_GT(blobs, 50);
        EXPECT_LT(worst, 1.0f) << "exposure " << i;
    }
}

// With the flag set, the first two images belong together and are just cropped. The third is
// aligned to the second, which is why second is the reference in the last check.
TEST(Alignment, RawShotAndItsHighlightCopyStayAndTheNextIsAligned)
{
    const int w = 256, h = 192;
    const auto images = exposures<RGB48px>(w, h, { { 0.35f, {} }, { 0.5f, {} }, { 1.0f, shift(2, 3) } });
    Series s(images.begin(), images.end());
    alignImages(s, true, always, nullptr);
    ASSERT_EQ(s.size(), 3u);
    for (const auto& image : s) {
        // The shift of (2, 3) costs 2 columns on the left and 3 rows at the top, in the two
        // unmoved images too.
        EXPECT_EQ(image->width(), w - 2);
        EXPECT_EQ(image->height(), h - 3);
    }
    int left = 0, top = 0;
    const auto& first = dynamic_cast<const Buffer2D<RGB48px>&>(*s[0]);
    const auto& second = dynamic_cast<const Buffer2D<RGB48px>&>(*s[1]);
    ASSERT_TRUE(cropOffset(first, *images[0], left, top));
    EXPECT_EQ(left, 2);
    EXPECT_EQ(top, 3);
    // Overwrites left and top, which the comparison below then uses for the second image.
    ASSERT_TRUE(cropOffset(second, *images[1], left, top));
    int blobs = 0;
    EXPECT_LT(largestMisplacement(dynamic_cast<const Buffer2D<RGB48px>&>(*s[2]), second, left, top, blobs), 1.0f);
}

TEST(Alignment, TooFewImagesAreLeftAsTheyAre)
{
    const auto images = exposures<RGB48px>(64, 64, { { 2.0f, {} }, { 1.0f, shift(2, 0) } });
    for (bool raw : { false, true }) {
        Series one = { images[0] };
        alignImages(one, raw, always, nullptr);
        // Compares the shared pointers, so the very same object must still be there, not an equal
        // copy.
        EXPECT_EQ(one, Series { images[0] });
    }
    Series two(images.begin(), images.end());
    // Two images with the flag set are the shot and its copy, which leaves nothing to align. The
    // series is not even sorted: the brighter one stays in front.
    alignImages(two, true, always, nullptr);
    EXPECT_EQ(two, Series(images.begin(), images.end()));
    Series none;
    alignImages(none, false, always, nullptr);
    EXPECT_TRUE(none.empty());
}

// The short side is 31, one below the limit. The new objects hold unchanged pixels, so the shift
// of 3 columns between them remains.
TEST(Alignment, ShortSideBelow32IsSortedAndCopiedWithoutSearch)
{
    const auto images = exposures<RGB24px>(200, 31, { { 2.0f, shift(3, 0) }, { 1.0f, {} } });
    Series s(images.begin(), images.end());
    alignImages(s, false, always, nullptr);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NE(s[0], images[1]);
    EXPECT_EQ(s[0]->fileName, images[1]->fileName);
    EXPECT_TRUE(samePixels<RGB24px>(dynamic_cast<const Buffer2D<RGB24px>&>(*s[0]), *images[1]));
    EXPECT_TRUE(samePixels<RGB24px>(dynamic_cast<const Buffer2D<RGB24px>&>(*s[1]), *images[0]));
}

// With no displacement the pixels must come back exactly, without the small changes that
// resampling would bring.
TEST(Alignment, IdenticalTexturedImagesAreNotMoved)
{
    const auto images = exposures<RGB48px>(128, 128, { { 1.0f, {} }, { 1.0f, {} } });
    Series s(images.begin(), images.end());
    alignImages(s, false, always, nullptr);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(s[size_t(i)]->width(), 128);
        EXPECT_TRUE(samePixels<RGB48px>(dynamic_cast<const Buffer2D<RGB48px>&>(*s[size_t(i)]), *images[0]));
    }
}

// On a uniform area every candidate fits equally well, so the first one tried stays the best. This
// pins down the order of the candidates.
TEST(Alignment, UniformImagesMoveByTheFirstCandidateOnEveryLevel)
{
    // 128 pixels: levels 2, 1, 0, each moving every corner by (-s, -s) once.
    Series s;
    for (int i = 0; i < 2; ++i)
        s.push_back(expose<RGB48px>(128, 128, 1.0f, [](float, float) { return Radiance { 0.3f, 0.3f, 0.3f }; }));
    alignImages(s, false, always, nullptr);
    // The steps on the three levels are 4, 2 and 1 pixels, together 7, and 128 less 7 is 121.
    EXPECT_EQ(s[0]->width(), 121);
    EXPECT_EQ(s[0]->height(), 121);
}

TEST(Alignment, CompleteRunReportsItsProgress)
{
    const auto images = exposures<RGB48px>(128, 128, { { 2.0f, shift(1, 0) }, { 1.0f, {} }, { 0.5f, shift(0, 1) } });
    Series s(images.begin(), images.end());
    float progress = 0.0f;
    alignImages(s, false, always, &progress);
    // The steps of a run with three images add up to slightly more than 1, namely 1.05. Whoever
    // shows the value has to expect that.
    EXPECT_NEAR(progress, 21.0f / 20.0f, 1e-5f);
}

// The predicate answers false from the first question on. Sorting has already happened by then,
// but the objects are the ones handed in and the progress is untouched.
TEST(Alignment, CancelledAtOnceLeavesTheSortedSeries)
{
    const auto images = exposures<RGB48px>(128, 128, { { 2.0f, shift(1, 0) }, { 1.0f, {} }, { 0.5f, shift(0, 1) } });
    Series s(images.begin(), images.end());
    float progress = 0.0f;
    int calls = 0;
    alignImages(
        s, false, [&calls] { return ++calls > 1000000; }, &progress);
    EXPECT_EQ(s, (Series { images[2], images[1], images[0] }));
    EXPECT_EQ(progress, 0.0f);
    // A cancelled run has to stop at once and not go on asking through the remaining steps.
    EXPECT_LE(calls, 2);
}

// Stops the run at six different depths of the search.
TEST(Alignment, CancelledLaterNeverCrops)
{
    // Stopped anywhere before the crop (two pairs ask at least 22 times): sorted,
    // full size, the reference unmoved.
    for (int allowed : { 2, 5, 8, 12, 16, 20 }) {
        SCOPED_TRACE(allowed);
        const auto images
            = exposures<RGB48px>(128, 128, { { 2.0f, shift(1, 0) }, { 1.0f, {} }, { 0.5f, shift(0, 2) } });
        Series s(images.begin(), images.end());
        int calls = 0;
        // Answers true exactly allowed times and false from then on.
        alignImages(
            s, false, [&] { return calls++ < allowed; }, nullptr);
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(s[0], images[2]);
        for (const auto& image : s)
            EXPECT_EQ(image->width(), 128);
    }
}

// A dark square on a uniform background: the difference falls steadily while the
// search follows the square, so even large displacements are found.
Radiance squareAt(float x, float y, float top)
{
    // The square is 48 x 48 pixels. Its lower limits belong to it and the upper ones do not, so x
    // runs from 100 to 147.
    const bool inside = x >= 100 && x < 148 && y >= top && y < top + 48;
    return inside ? Radiance { 0.02f, 0.02f, 0.02f } : Radiance { 0.3f, 0.3f, 0.3f };
}

TEST(Alignment, LargeDisplacementsAreFound)
{
    const int w = 256, h = 128;
    Series s;
    const float gains[3] = { 0.5f, 1.0f, 2.0f };
    // The darkest image is the reference with its square at row 40. The others have it at 52 and
    // 30, which is 12 rows lower and 10 rows higher.
    const float tops[3] = { 40.0f, 52.0f, 30.0f };
    for (int i = 0; i < 3; ++i)
        s.push_back(expose<RGB48px>(w, h, gains[i], [&, i](float x, float y) { return squareAt(x, y, tops[i]); }));
    alignImages(s, false, always, nullptr);
    // Content moved down by 12 and up by 10 rows, each side found within a pixel.
    EXPECT_NEAR(s[0]->height(), h - 22, 2);
    EXPECT_NEAR(s[0]->width(), w, 2);
}

TEST(Alignment, TooSmallCommonAreaLeavesTheSeriesUnaligned)
{
    // Squares 35 rows lower and 35 rows higher than in the reference: the common
    // area would keep 58 of 128 rows.
    const int w = 256, h = 128;
    const float gains[3] = { 0.5f, 1.0f, 2.0f };
    const float tops[3] = { 40.0f, 75.0f, 5.0f };
    std::vector<std::shared_ptr<ImageRGB<RGB48px>>> images, originals;
    for (int i = 0; i < 3; ++i) {
        auto scene = [&, i](float x, float y) { return squareAt(x, y, tops[i]); };
        images.push_back(expose<RGB48px>(w, h, gains[i], scene));
        originals.push_back(expose<RGB48px>(w, h, gains[i], scene));
    }
    Series s(images.begin(), images.end());
    float progress = 0.0f;
    alignImages(s, false, always, &progress);
    // The gains already rise from dark to bright, so sorting changes nothing and the objects
    // handed in must come back in place.
    EXPECT_EQ(s, (Series { images[0], images[1], images[2] }));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(samePixels<RGB48px>(*images[size_t(i)], *originals[size_t(i)]));
    // Shows that the search did run and that the series was given up afterwards.
    EXPECT_GT(progress, 0.0f);
}

TEST(Alignment, ShiftsOnFewRowsAreAlignedWithinAPixel)
{
    const int w = 256, h = 64;
    const auto images = exposures<RGB48px>(w, h, { { 2.0f, shift(0, 6) }, { 1.0f, shift(0, -5) }, { 0.5f, {} } });
    Series s(images.begin(), images.end());
    alignImages(s, false, always, nullptr);
    // Top 6 and bottom 5 rows, each corner found within a pixel.
    EXPECT_NEAR(s[0]->height(), h - 11, 2);
    int left = 0, top = 0;
    const auto& reference = dynamic_cast<const Buffer2D<RGB48px>&>(*s[0]);
    ASSERT_TRUE(cropOffset(reference, *images[2], left, top));
    for (int i = 1; i < 3; ++i) {
        int blobs = 0;
        EXPECT_LT(
            largestMisplacement(dynamic_cast<const Buffer2D<RGB48px>&>(*s[size_t(i)]), reference, left, top, blobs),
            1.0f);
    }
}

// ---------------------------------------------------------------------------
// Parts of the search

Buffer2D<unsigned short> textured(int w, int h, int dx = 0)
{
    // The values run from 8192 to 58191 and so fit into 16 bits. With dx the content moves to the
    // left: the pixel at x shows what a buffer with dx 0 has at x + 1.
    Buffer2D<unsigned short> b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b(x, y) = (unsigned short)(8192 + hash(x + dx, y) % 50000);
    return b;
}

// When the margins or the size of the buffers leave nothing to compare, the search must return the
// identity and keep the best differences it was given.
TEST(Alignment, RegionWithoutComparedPixelsMovesNoCorner)
{
    const std::function<bool()> current = always;
    Aligner aligner(64, 64, current, nullptr);
    struct Case {
        int w, h, scale, left, right, top, bottom;
    };
    // The first case loses its 40 columns to the left margin, the second its 40 rows to 20 above
    // and 20 below. Others are too small from the start, like 5 x 5, or keep just 4 columns, like
    // the one with a left margin of 36.
    const Case cases[] = { { 40, 40, 1, 40, 0, 0, 0 }, { 40, 40, 1, 0, 0, 20, 20 }, { 5, 5, 1, 0, 0, 0, 0 },
        { 40, 40, 2, 0, 80, 0, 0 }, { 40, 40, 1, 36, 0, 0, 0 }, { 40, 40, 4, 1000, 1000, 1000, 1000 },
        { 6, 40, 1, 0, 0, 0, 0 } };
    for (const Case& c : cases) {
        const Buffer2D<unsigned short> r = textured(c.w, c.h), g = textured(c.w, c.h, 1);
        // An arbitrary start value that would show an overwrite.
        float best[4] = { 7.0f, 7.0f, 7.0f, 7.0f };
        const Coordinates d = aligner.findAlignment(
            r, g, c.scale, c.left, c.right, c.top, c.bottom, best[0], best[1], best[2], best[3]);
        EXPECT_TRUE(Aligner::isIdentity(d));
        for (float b : best)
            EXPECT_EQ(b, 7.0f);
    }
    // A region that compares pixels does move.
    const Buffer2D<unsigned short> r = textured(40, 40), g = textured(40, 40, 1);
    // Starts at the largest float, so the first real difference counts as an improvement.
    float best[4] = { FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX };
    const Coordinates d = aligner.findAlignment(r, g, 1, 0, 0, 0, 0, best[0], best[1], best[2], best[3]);
    for (int c = 0; c < 4; ++c) {
        // The second buffer holds the content one column further left, so each corner must move by
        // -1 in x and 0 in y. Each corner has its x at an even index and its y right after it.
        EXPECT_EQ(d[size_t(2 * c)], -1);
        EXPECT_EQ(d[size_t(2 * c + 1)], 0);
    }
}

// Columns and rows that do not fill a whole box are dropped: 5 x 3 with boxes of 2 gives 2 x 1,
// without column 4 and row 2.
TEST(Alignment, ResizeAveragesBoxes)
{
    Buffer2D<unsigned short> b(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            b(x, y) = (unsigned short)(x * 10 + y * 1000);
    const Buffer2D<unsigned short> half = Aligner::resize(b, 2);
    ASSERT_EQ(half.width(), 2);
    ASSERT_EQ(half.height(), 1);
    // The sum is 2020, so the average is 505; the next box has 2100 and gives 525.
    EXPECT_EQ(elementOf(half, 0, 0), (0 + 10 + 1000 + 1010) / 4);
    EXPECT_EQ(elementOf(half, 1, 0), (20 + 30 + 1020 + 1030) / 4);
    const Buffer2D<unsigned short> same = Aligner::resize(b, 1);
    EXPECT_EQ(elementOf(same, 4, 2), 2040);
}

TEST(Alignment, TranslationWarpShiftsAndKeepsThePixelsFromOutside)
{
    const int w = 50, h = 40;
    Buffer2D<RGB48px> source(w, h);
    // Red holds the column and green the row, so the target shows where each pixel came from. 49 *
    // 1000 still fits into 16 bits.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            source(x, y) = RGB48px { (unsigned short)(x * 1000), (unsigned short)(y * 1000), 7 };
    // Begins as a copy of the source, because pixels whose origin lies outside are not written by
    // the warp and must have a defined content.
    Buffer2D<RGB48px> target(source);
    Coordinates c {};
    // Four equal corners make a pure translation by (2, 1): target (x, y) takes its colour from
    // source (x + 2, y + 1).
    for (int i = 0; i < 8; i += 2) {
        c[size_t(i)] = 2;
        c[size_t(i + 1)] = 1;
    }
    Aligner::align(source, target, c);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const RGB48px& p = target(x, y);
            if (x + 2 < w && y + 1 < h) {
                // One step of tolerance allows for rounding in the interpolation.
                ASSERT_NEAR(p.r, (x + 2) * 1000, 1) << x << "," << y;
                ASSERT_NEAR(p.g, (y + 1) * 1000, 1);
                ASSERT_EQ(p.b, 7); // a translation is not sharpened
            } else {
                ASSERT_EQ(p.r, x * 1000); // sampled from outside: unchanged
                ASSERT_EQ(p.g, y * 1000);
            }
        }
}

// Coordinates beyond 16 bits address the right pixels.
TEST(Alignment, WideImagesAreMatchedAtTheRightPixels)
{
    // 70000 columns exceed the 65536 that 16 bits can address. A coordinate cut to 16 bits would
    // turn column 65536 into column 0.
    const int w = 70000, h = 2;
    Buffer2D<RGB48px> image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned short v = (unsigned short)(1000 + hash(x, y) % 50000);
            image(x, y) = RGB48px { v, v, v };
        }
    const std::function<bool()> current = always;
    Aligner aligner(w, h, current, nullptr);
    // The same image is given as source and as reference, so the two grey values must agree at
    // every pixel.
    aligner.convertToGrayscale(image, image);
    // Differences are counted and checked once, as a check per pixel could print up to 140000
    // messages.
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (aligner.sourceGrey(x, y) != aligner.referenceGrey(x, y))
                ++wrong;
    EXPECT_EQ(wrong, 0);
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// A textured 512 x 384 scene with known displacements: the middle exposure shifted
// by (+6, -4) with a 2-pixel keystone (its top corners 2 pixels further apart),
// the brightest by (-3, +5). Optionally the brightest exposure clips over more than
// half of the frame, in a window that leaves texture near the corners.

struct KnownScene {
    // Becomes part of the test's name, so it may hold only characters that are valid in an
    // identifier.
    const char* name;
    float brightGain;
    bool brightArea; // a large central window is bright enough to clip
};

// Value noise: pseudo-random levels on a lattice of the given spacing, bilinear between.
float valueNoise(float x, float y, float spacing)
{
    // The whole part selects the lattice square and the fraction mixes its four corner levels. On
    // a lattice point both fractions are 0 and the level itself comes out, between 0 and 0.999.
    const float gx = x / spacing, gy = y / spacing;
    const int ix = int(std::floor(gx)), iy = int(std::floor(gy));
    const float fx = gx - float(ix), fy = gy - float(iy);
    // Adding 1000 gives other hash arguments than the cells of the blob grid use, so noise and
    // blobs are unrelated.
    auto level = [](int a, int b) { return float(hash(a + 1000, b + 1000) % 1000) / 1000.0f; };
    return (level(ix, iy) * (1 - fx) + level(ix + 1, iy) * fx) * (1 - fy)
        + (level(ix, iy + 1) * (1 - fx) + level(ix + 1, iy + 1) * fx) * fy;
}

// Markers: strong bumps away from the bright window.
const float markers[3][2] = { { 36.0f, 200.0f }, { 480.0f, 30.0f }, { 256.0f, 356.0f } };

Radiance knownScene(float x, float y, bool brightArea)
{
    Radiance v = blobScene(x, y);
    // Noise with a spacing of 3 pixels gives texture between the blobs, and the strong bumps added
    // next can be found again one by one.
    float t = 0.06f * valueNoise(x, y, 3.0f);
    for (const auto& m : markers)
        t += 0.5f * std::exp(-((x - m[0]) * (x - m[0]) + (y - m[1]) * (y - m[1])) / 12.0f);
    v.r += t;
    v.g += t;
    v.b += t;
    // 384 x 272 of the 512 x 384 pixels; every corner keeps texture around it.
    if (brightArea && x >= 64.0f && x < 448.0f && y >= 56.0f && y < 328.0f) {
        // The window covers 104448 of 196608 pixels, about 53 percent. The three markers lie
        // outside it, at x 36, y 30 and y 356.
        v.r += 0.3f;
        v.g += 0.3f;
        v.b += 0.3f;
    }
    return v;
}

class KnownDisplacements : public ::testing::TestWithParam<KnownScene> { };

// Measures a full run with three different movements at two scales: closely at the markers and
// more loosely at the blobs over the whole frame.
TEST_P(KnownDisplacements, AreFoundWithinAPixelAndCroppedToTheCommonArea)
{
    const KnownScene k = GetParam();
    const int w = 512, h = 384;
    auto scene = [k](float x, float y) { return knownScene(x, y, k.brightArea); };
    // Corner displacements (x, y) of the middle exposure: top-left, top-right,
    // bottom-right, bottom-left.
    const std::array<float, 8> keystone = { 6 + 2, -4, 6 - 2, -4, 6, -4, 6, -4 };
    // The top-left corner moves by 8 in x and the top-right one by 4, the lower two by 6. The left
    // crop of 8 comes from the first of these, and the bottom crop of 4 from the common y of -4.
    auto reference = expose<RGB48px>(w, h, 0.5f, scene);
    auto middle = expose<RGB48px>(w, h, 1.0f, scene, cornerField(w, h, keystone));
    auto brightest = expose<RGB48px>(w, h, k.brightGain, scene, shift(-3, 5));
    if (k.brightArea) {
        int clipped = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                clipped += (*brightest)(x, y).g == 65535 ? 1 : 0;
        // Makes sure that the scene really is the hard case, with more than half of the green
        // values at the maximum.
        ASSERT_GT(clipped, w * h / 2);
    }
    // Handed over unsorted, so that finding the darkest image as reference is part of the test.
    Series s = { brightest, reference, middle };
    alignImages(s, false, always, nullptr);
    ASSERT_EQ(s.size(), 3u);

    // The aligned frames show content from left 8 (6 + 2), right 3, top 5, bottom 4.
    for (const auto& image : s) {
        // 512 less 8 and 3 is 501, and 384 less 5 and 4 is 375.
        EXPECT_NEAR(image->width(), w - 8 - 3, 1);
        EXPECT_NEAR(image->height(), h - 5 - 4, 1);
    }
    const auto& aligned0 = dynamic_cast<const Buffer2D<RGB48px>&>(*s[0]);
    int left = 0, top = 0;
    ASSERT_TRUE(cropOffset(aligned0, *reference, left, top));
    EXPECT_NEAR(left, 8, 1);
    EXPECT_NEAR(top, 5, 1);
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& aligned = dynamic_cast<const Buffer2D<RGB48px>&>(*s[size_t(i)]);
        for (const auto& m : markers) {
            float rx, ry, ix, iy;
            ASSERT_TRUE(centroid(aligned0, m[0] - float(left), m[1] - float(top), rx, ry));
            ASSERT_TRUE(centroid(aligned, m[0] - float(left), m[1] - float(top), ix, iy));
            // Confirms that the centre found in the reference belongs to the marker and not to a
            // blob beside it, before the aligned image is compared with it.
            EXPECT_NEAR(rx, m[0] - float(left), 1.0f);
            EXPECT_NEAR(ry, m[1] - float(top), 1.0f);
            EXPECT_LT(std::hypot(ix - rx, iy - ry), 1.0f) << "marker at " << m[0] << "," << m[1];
        }
        // The blobs all over the frame stay within two pixels (corners are found to
        // about a pixel each).
        int blobs = 0;
        EXPECT_LT(largestMisplacement(aligned, aligned0, left, top, blobs), 2.0f);
        EXPECT_GT(blobs, 100);
    }
}

// The gain of 4 together with the bright window gives the clipped case. The last argument names
// the tests after the scene instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Scenes, KnownDisplacements,
    ::testing::Values(KnownScene { "textured", 2.0f, false }, KnownScene { "halfClipped", 4.0f, true }),
    [](const ::testing::TestParamInfo<KnownScene>& info) { return info.param.name; });

// Uses widths of 96 and 200 with a height of 80 and three images, so two pairs are searched and
// neither may introduce a movement or a crop.
TEST(Alignment, IdenticalFramesKeepTheirSize)
{
    for (int w : { 96, 200 }) {
        SCOPED_TRACE(w);
        const auto images = exposures<RGB24px>(w, 80, { { 1.0f, {} }, { 1.0f, {} }, { 1.0f, {} } });
        Series s(images.begin(), images.end());
        alignImages(s, false, always, nullptr);
        for (const auto& image : s) {
            EXPECT_EQ(image->width(), w);
            EXPECT_EQ(image->height(), 80);
            EXPECT_TRUE(samePixels<RGB24px>(dynamic_cast<const Buffer2D<RGB24px>&>(*image), *images[0]));
        }
    }
}

// Cancelling between two pairs may leave a series that is partly aligned: the finished pair stays
// warped, and the full size is kept for all three.
TEST(Alignment, CancelledBetweenPairsLeavesNothingCropped)
{
    // A predicate that stops right after the first pair has been warped: the
    // brightest pair is never searched.
    const int w = 160, h = 128;
    const auto images = exposures<RGB48px>(w, h, { { 2.0f, shift(2, 0) }, { 1.0f, shift(-3, 1) }, { 0.5f, {} } });
    // Count the questions of a complete first pair, then allow exactly those.
    int complete = 0;
    {
        // The same size, gains and displacements as the two darkest images of the series, so its
        // search asks the same number of questions as the first pair does below.
        const auto two = exposures<RGB48px>(w, h, { { 1.0f, shift(-3, 1) }, { 0.5f, {} } });
        Series s(two.begin(), two.end());
        alignImages(
            s, false,
            [&complete] {
                ++complete;
                return true;
            },
            nullptr);
        // The crop of two images asks twice more.
        complete -= 2;
    }
    Series s(images.begin(), images.end());
    int calls = 0;
    // Answers true exactly complete times. The next question, which comes after the first pair, is
    // the first to get a false.
    alignImages(
        s, false, [&] { return ++calls <= complete; }, nullptr);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], images[2]);
    EXPECT_NE(s[1], images[1]); // the first pair is warped
    EXPECT_EQ(s[2], images[0]); // the second pair never started
    for (const auto& image : s) {
        EXPECT_EQ(image->width(), w);
        EXPECT_EQ(image->height(), h);
    }
}

} // namespace
