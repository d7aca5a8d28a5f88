/*
 * Checks how an HDRImage is built, copied, refreshed, cropped, measured and given a colour
 * profile. The tests start from synthetic pixels whose values depend on the position, so a shifted
 * or swapped pixel shows up, and compare whole records byte for byte. Much of the render state is
 * followed through version numbers: a tile whose version equals renderVersion is up to date, and 0
 * marks it for rendering again. updateHistogram() serves both as a subject and as the way to bring
 * stale tiles up to date before a test marks some of them.
 */
#include "HDR-Engine/HDRImage.h"

#include "HDR-Engine/HDRImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace HDRImageTest;

namespace {

// The constructor empties the caller's buffer instead of copying it, and its second argument ends
// up in panoramaMode. The stroke buffer and render cache get the size of the picture.
TEST(HDRImageFrame, ConstructionTakesPixelsAndSetsDefaults)
{
    Buffer2D<PointHDR> pixels = syntheticPixels(70, 45);
    // Copied before the image is built, because afterwards the buffer holds no pixels to compare
    // with. (69, 44) is the last pixel of a 70 x 45 picture, so it lies in a partly used edge
    // tile.
    const PointHDR probe = elementOf(pixels, 69, 44);
    HDRImage image(pixels, true);
    EXPECT_FALSE(pixels.data_);
    EXPECT_FALSE(pixels.tiles_);
    EXPECT_EQ(image.width(), 70);
    EXPECT_EQ(image.height(), 45);
    EXPECT_EQ(image.colorFormat(), 0);
    EXPECT_EQ(std::memcmp(&image.pointAt(69, 44), &probe, sizeof probe), 0);
    EXPECT_EQ(image.formatVersion, 2);
    EXPECT_EQ(image.renderVersion, 1);
    EXPECT_EQ(image.renderCache.width(), 70);
    EXPECT_EQ(image.renderCache.height(), 45);
    EXPECT_EQ(image.strokeBuffer.width(), 70);
    EXPECT_EQ(image.strokeBuffer.height(), 45);
    // Goes through all 1024 records of each tile, so the part beyond the picture's edge must be
    // zero as well.
    for (int t = 0; t < image.strokeBuffer.tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(image.strokeBuffer.tile(t).data[i], 0);
    EXPECT_FALSE(image.neutralRendering);
    EXPECT_EQ(image.iccSaturationFactor, 1.0f);
    EXPECT_EQ(image.colorBoost, 0.0f);
    EXPECT_EQ(image.shadowLift, 0.0f);
    EXPECT_TRUE(image.panoramaMode);
    EXPECT_EQ(image.currentMask, 0);
    EXPECT_EQ(image.toolStrength, 0.0f);
    EXPECT_TRUE(image.imageForMasksStale);
    EXPECT_EQ(image.visibleMask, -1);
    ASSERT_EQ(image.maskInit.size(), 13u);
    for (bool b : image.maskInit)
        EXPECT_FALSE(b);
    EXPECT_FALSE(image.preset);
    EXPECT_FALSE(image.presetHistory);
    // The parameters start as the neutral record (all thirteen opacities 1).
    const Parameters neutral = Parameters::neutral();
    // Compares the raw bytes of the record, so a field added to Parameters is covered without a
    // line of its own.
    EXPECT_EQ(std::memcmp(&image.parameters, &neutral, sizeof neutral), 0);
    EXPECT_EQ(image.parameters.base.opacity, 1.0f);
    for (const MaskParameters& m : image.parameters.maskBlocks)
        EXPECT_EQ(m.opacity, 1.0f);
}

// Lists what a copy takes over from its source and what it starts afresh: renderVersion goes back
// to 1, and the preset and its history are not carried along.
void expectCopiedState(const HDRImage& copy, const HDRImage& src)
{
    EXPECT_EQ(copy.renderVersion, 1);
    EXPECT_FALSE(copy.preset);
    EXPECT_FALSE(copy.presetHistory);
    EXPECT_EQ(copy.maskInit, src.maskInit);
    EXPECT_EQ(copy.currentMask, src.currentMask);
    EXPECT_EQ(copy.visibleMask, src.visibleMask);
    EXPECT_EQ(copy.toolStrength, src.toolStrength);
    EXPECT_EQ(copy.colorBoost, src.colorBoost);
    EXPECT_EQ(copy.shadowLift, src.shadowLift);
    EXPECT_EQ(copy.iccSaturationFactor, src.iccSaturationFactor);
    EXPECT_EQ(copy.neutralRendering, src.neutralRendering);
    EXPECT_EQ(copy.panoramaMode, src.panoramaMode);
    EXPECT_EQ(copy.imageForMasksStale, src.imageForMasksStale);
    EXPECT_EQ(copy.formatVersion, src.formatVersion);
    EXPECT_EQ(std::memcmp(&copy.parameters, &src.parameters, sizeof(Parameters)), 0);
    EXPECT_EQ(copy.fileName, src.fileName);
    EXPECT_EQ(copy.jpegQuality, src.jpegQuality);
}

// Odd sides make the rounding visible: half of 101 x 75 is 50.5 x 37.5, and the copy must be 50 x
// 37. The same expectations hold for all four combinations of fast and lazy.
TEST(HDRImageFrame, HalfScaleCopiesOf101x75)
{
    auto src = syntheticImage(101, 75, true);
    for (int y = 0; y < 75; ++y)
        for (int x = 0; x < 101; ++x) {
            recordAt(*src, x, y).masks[2] = 200;
            // A hard step at column 50, read back later at two places well away from it, where
            // resampling cannot mix the two sides.
            recordAt(*src, x, y).masks[7] = x < 50 ? 0 : 255;
        }
    // The values from here on mostly differ from those of a new image, so a field the copy forgot
    // would keep its default and fail the comparison.
    src->maskInit[3] = true;
    src->currentMask = 3;
    src->visibleMask = 5;
    src->toolStrength = -0.5f;
    src->colorBoost = 0.2f;
    src->shadowLift = 0.2f;
    src->formatVersion = 1;
    src->fileName = "picture.tif";
    src->jpegQuality = 77;
    src->setParameters(lookParameters());
    // Raises the source's renderVersion above 1, so the 1 expected in the copy cannot have been
    // carried over.
    src->update();
    for (bool fast : { false, true }) {
        for (bool lazy : { false, true }) {
            std::shared_ptr<Image> copy = lazy ? src->lazyClone(0.5f, fast) : src->clone(0.5f, fast);
            auto* image = dynamic_cast<HDRImage*>(copy.get());
            // Must stop the test here on failure, since the pointer is dereferenced right after.
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->width(), 50);
            EXPECT_EQ(image->height(), 37);
            EXPECT_EQ(image->renderCache.width(), 50);
            EXPECT_EQ(image->renderCache.height(), 37);
            EXPECT_EQ(image->strokeBuffer.width(), 50);
            EXPECT_EQ(image->strokeBuffer.height(), 37);
            EXPECT_EQ(image->lazy_, lazy);
            expectCopiedState(*image, *src);
            // Mask bytes are resampled with the pixels.
            EXPECT_EQ(image->operator()(10, 10).masks[2], 200);
            // Column 5 of the copy comes from about column 10 of the source, left of the step, and
            // column 45 from about column 90, right of it.
            EXPECT_EQ(image->operator()(5, 20).masks[7], 0);
            EXPECT_EQ(image->operator()(45, 20).masks[7], 255);
            // Luminance rises by 331 per source column: near row 40 it is about 9190 at column 10
            // and 35670 at column 90.
            EXPECT_GT(image->operator()(45, 20).Y, image->operator()(5, 20).Y);
        }
    }
}

// Equal bytes alone would not prove a deep copy, so the test also compares the storage pointers
// and then changes each image in turn, looking for an effect on the other.
TEST(HDRImageFrame, TypedCloneIsIndependentDeepCopy)
{
    auto src = syntheticImage(70, 45);
    // The largest value is 69 * 3 + 44 = 251, so the cast to a byte loses nothing.
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 70; ++x)
            recordAt(*src, x, y).masks[4] = (unsigned char)(x * 3 + y);
    src->setMaskInit(5, true);
    src->currentMask = 5;
    src->visibleMask = 5;
    src->colorBoost = 0.2f;
    src->fileName = "picture.tif";
    src->setParameters(lookParameters());

    std::shared_ptr<HDRImage> copy = src->cloneHDR();
    ASSERT_TRUE(copy);
    ASSERT_NE(copy.get(), src.get());
    EXPECT_EQ(copy->width(), 70);
    EXPECT_EQ(copy->height(), 45);
    EXPECT_FALSE(copy->lazy_);
    EXPECT_NE(copy->tiles_, src->tiles_);
    EXPECT_NE(copy->data_, src->data_);
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 70; ++x)
            ASSERT_EQ(std::memcmp(&copy->pointAt(x, y), &src->pointAt(x, y), sizeof(PointHDR)), 0) << x << "," << y;
    EXPECT_TRUE(copy->isMaskInit(5));
    EXPECT_EQ(copy->maskInit, src->maskInit);
    EXPECT_EQ(copy->currentMask, 5);
    EXPECT_EQ(copy->visibleMask, 5);
    EXPECT_EQ(copy->colorBoost, 0.2f);
    EXPECT_EQ(copy->fileName, src->fileName);
    EXPECT_EQ(std::memcmp(&copy->parameters, &src->parameters, sizeof(Parameters)), 0);

    // Changing one leaves the other as it was.
    const PointHDR before = src->pointAt(10, 10);
    // An exclusive or with a nonzero constant changes the value whatever it was, so the edit
    // cannot go unnoticed.
    recordAt(*copy, 10, 10).Y ^= 0x5555;
    recordAt(*copy, 10, 10).masks[4] ^= 0xff;
    copy->setMaskInit(5, false);
    copy->setParameters(Parameters::neutral());
    EXPECT_EQ(std::memcmp(&src->pointAt(10, 10), &before, sizeof(PointHDR)), 0);
    EXPECT_TRUE(src->isMaskInit(5));
    const Parameters look = lookParameters();
    EXPECT_EQ(std::memcmp(&src->parameters, &look, sizeof(Parameters)), 0);
    // The opposite direction: both images hold 20 * 3 + 20 = 80 here, and the flip turns the
    // source's byte into 175.
    recordAt(*src, 20, 20).masks[4] ^= 0xff;
    EXPECT_NE(copy->pointAt(20, 20).masks[4], src->pointAt(20, 20).masks[4]);

    // A scaled typed clone is the scaled clone.
    std::shared_ptr<HDRImage> half = src->cloneHDR(0.5f, false);
    std::shared_ptr<Image> reference = src->clone(0.5f, false);
    const auto& expected = dynamic_cast<const HDRImage&>(*reference);
    ASSERT_EQ(half->width(), 35);
    ASSERT_EQ(half->height(), 22);
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 35; ++x)
            ASSERT_EQ(std::memcmp(&half->pointAt(x, y), &expected.pointAt(x, y), sizeof(PointHDR)), 0) << x << "," << y;
}

// The 200 x 130 picture has 7 x 5 tiles, of which the small display copy may compute only four.
// Reading the initialized flag through tile() does not itself compute a tile.
TEST(HDRImageFrame, LazyCopyComputesTilesOnlyWhenRead)
{
    auto src = syntheticImage(200, 130);
    std::shared_ptr<Image> copy = src->lazyClone(1.0f, false);
    auto& image = dynamic_cast<HDRImage&>(*copy);
    for (int t = 0; t < image.tilesCount(); ++t)
        EXPECT_FALSE(image.tile(t).initialized);
    // A display copy of the top-left 40 x 40 pixels computes the 2 x 2 tiles under it.
    Rows32 rows(40, 40);
    image.copyToRGB32(rows.callback(), 0, 0, 40, 40, 1.0f, nullptr);
    for (int t = 0; t < image.tilesCount(); ++t) {
        // Tiles are numbered row by row, so the remainder gives the tile column and the quotient
        // the tile row.
        const int tx = t % image.tilesX_, ty = t / image.tilesX_;
        EXPECT_EQ(image.tile(t).initialized, tx < 2 && ty < 2) << t;
    }
    // Pixel (33, 33) lies in tile (1, 1), which the display copy has already computed. At factor 1
    // its record must equal the source's exactly.
    EXPECT_EQ(std::memcmp(&image.pointAt(33, 33), &src->pointAt(33, 33), sizeof(PointHDR)), 0);
    // The rendered colour equals the source's own rendering.
    Rows32 direct(40, 40);
    src->copyToRGB32(direct.callback(), 0, 0, 40, 40, 1.0f, nullptr);
    EXPECT_EQ(rows.words, direct.words);
}

// The 33 x 70 picture has 2 x 3 tiles, and the second tile column holds only pixel column 32.
TEST(HDRImageFrame, ForceRefreshMarksTouchedTiles)
{
    auto image = syntheticImage(33, 70);
    image->updateHistogram(); // renders everything
    for (int t = 0; t < image->tilesCount(); ++t)
        ASSERT_EQ(image->tile(t).version, image->renderVersion);
    // The far corner belongs to the rectangle: with column 32 left out, the right-hand tiles would
    // keep their version.
    image->forceRefresh(0, 0, 32, 69);
    for (int t = 0; t < image->tilesCount(); ++t)
        EXPECT_EQ(image->tile(t).version, 0) << t;

    // Renders the stale tiles again, so that the next rectangle starts from tiles that are all
    // current.
    image->updateHistogram();
    image->forceRefresh(-50, -50, 3, 3); // clipped: the first tile only
    for (int t = 0; t < image->tilesCount(); ++t)
        EXPECT_EQ(image->tile(t).version, t == 0 ? 0 : image->renderVersion) << t;

    image->updateHistogram();
    // The range runs backwards from 40 to -5, and must mark nothing instead of being swapped or
    // clipped into a valid one.
    image->forceRefresh(40, 40, -5, 40); // empty column range
    for (int t = 0; t < image->tilesCount(); ++t)
        EXPECT_EQ(image->tile(t).version, image->renderVersion) << t;
}

TEST(HDRImageFrame, UpdateCropSizeAndStatistics)
{
    auto image = syntheticImage(64, 64);
    const int v = image->renderVersion;
    image->update();
    EXPECT_EQ(image->renderVersion, v + 1);

    // Nothing rendered yet; the histogram renders all stale tiles and counts them.
    image->updateHistogram();
    EXPECT_TRUE(image->histogram().valid);
    // Compares addresses: histogram() hands out the render cache's own object, not a copy.
    EXPECT_EQ(&image->histogram(), &image->renderCache.histogram());
    double total = 0.0;
    for (int i = 0; i < 256; ++i)
        total += image->renderCache.histogram().bins[i].y;
    EXPECT_GT(total, 0.0);
    image->updateAverage();
    EXPECT_EQ(image->average, image->renderCache.average);
    EXPECT_GT(image->average, 0.05f);
    EXPECT_LT(image->average, 0.95f);

    image->cropSize(50, 40);
    EXPECT_EQ(image->width(), 50);
    EXPECT_EQ(image->height(), 40);
    EXPECT_EQ(image->renderCache.width(), 50);
    EXPECT_EQ(image->renderCache.height(), 40);
    // Cropping resizes the picture and its render cache, while the stroke buffer keeps its width
    // of 64.
    EXPECT_EQ(image->strokeBuffer.width(), 64);
}

// The histogram counts each rendered pixel once: whole and edge tiles, a cropped size, and
// again after new parameters leave every tile stale.
TEST(HDRImageFrame, HistogramCountsEveryRenderedPixelOnce)
{
    // The sizes vary how far the last tiles are filled: 70 x 45 leaves 6 columns and 13 rows in
    // them, and the crop to 61 x 33 leaves a single row in the second tile row.
    struct Case {
        char const* name;
        int width, height, cropWidth, cropHeight;
    } const cases[] = {
        { "whole tiles", 64, 64, 64, 64 },
        { "edge tiles", 70, 45, 70, 45 },
        { "cropped", 100, 77, 61, 33 },
        { "one pixel", 1, 1, 1, 1 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = syntheticImage(c.width, c.height);
        image->cropSize(c.cropWidth, c.cropHeight);
        for (Parameters const& parameters : { Parameters::neutral(), lookParameters() }) {
            image->setParameters(parameters);
            image->updateHistogram();
            // Must be a copy by value, because the recount below writes into the same object that
            // histogram() refers to.
            Histogram const counted = image->histogram();
            // The same rendered pixels counted row by row.
            image->renderCache.updateHistogram();
            Histogram const& expected = image->renderCache.histogram();
            EXPECT_TRUE(counted.valid);
            for (int i = 0; i < 256; ++i) {
                ASSERT_EQ(counted.bins[i].r, expected.bins[i].r) << i;
                ASSERT_EQ(counted.bins[i].g, expected.bins[i].g) << i;
                ASSERT_EQ(counted.bins[i].b, expected.bins[i].b) << i;
                ASSERT_EQ(counted.bins[i].y, expected.bins[i].y) << i;
            }
            EXPECT_EQ(counted.rgbScale, expected.rgbScale);
            EXPECT_EQ(counted.yScale, expected.yScale);
        }
    }
}

// The factor is near 1 for sRGB, within a tolerance, and exactly 1 when the profile data cannot be
// read.
TEST(HDRImageFrame, IccProfileSetsSaturationFactor)
{
    auto image = syntheticImage(8, 8);
    image->setIccProfile(IccProfile::sRGB());
    EXPECT_EQ(image->iccProfile.data, IccProfile::sRGB().data);
    EXPECT_NEAR(image->iccSaturationFactor, 1.0f, 0.05f);
    IccProfile broken;
    broken.data = QByteArray("not a profile");
    image->setIccProfile(broken);
    EXPECT_EQ(image->iccSaturationFactor, 1.0f);
}

} // namespace
