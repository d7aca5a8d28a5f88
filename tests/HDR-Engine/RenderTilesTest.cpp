/*
 * Checks how an HDRImage turns its source records into 8-bit tiles and hands them on to displays,
 * exports and saved files. Source tiles and the tiles of renderCache each carry a version stamp; a
 * display copy renders those under the requested region whose stamp differs from renderVersion,
 * then reads pixels from the cache. Parameter changes, forceRefresh and the wide exports lead to a
 * new rendering, while a direct write to a record goes unnoticed. Many tests therefore change a
 * record silently or compare stamps to tell rendering from reuse. Rendering for a save takes its
 * own parameters and has to leave stamps, cache bytes and parameters as they were.
 */
#include "HDR-Engine/HDRImage.h"

#include "HDR-Engine/HDRImageTestSupport.h"
#include "Imaging/TempDirectory.h"
#include "Imaging/support/StubExifTool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

using namespace HDRImageTest;

namespace {

// Takes a snapshot of the version stamp of each cache tile in tile order, so that two snapshots
// differ as soon as one tile has been rendered under another version.
std::vector<int> cacheStamps(const HDRImage& image)
{
    std::vector<int> v;
    for (int t = 0; t < image.renderCache.tilesCount(); ++t)
        v.push_back(image.renderCache.tile(t).version);
    return v;
}

// Copies the raw bytes of the whole cache, tile by tile. It includes pixels beyond the right and
// bottom edge of the picture, so a stray write there shows up too.
std::vector<unsigned char> cacheBytes(const HDRImage& image)
{
    std::vector<unsigned char> v;
    for (int t = 0; t < image.renderCache.tilesCount(); ++t) {
        const auto* d = reinterpret_cast<const unsigned char*>(image.renderCache.tile(t).data);
        // A tile holds 32 x 32 = 1024 pixels, also at the picture's border where only part of it
        // is visible.
        v.insert(v.end(), d, d + 1024 * sizeof(HDRImage::RenderPixel));
    }
    return v;
}

// Stamps show which tiles were rendered, and silent record changes show which ones were taken from
// the cache. Each copy builds on the cache state left by the one before, so the order of the steps
// matters.
TEST(RenderTiles, DisplayCopyRendersOnlyStaleTilesUnderTheRegion)
{
    auto image = syntheticImage(300, 200);
    image->setParameters(lookParameters());
    Rows32 rows(100, 100);
    image->copyToRGB32(rows.callback(), 0, 0, 100, 100, 1.0f, nullptr);
    for (int t = 0; t < image->tilesCount(); ++t) {
        const int tx = t % image->tilesX_, ty = t / image->tilesX_;
        // Pixels 0 to 99 touch tile columns and rows 0 to 3, since 99 / 32 = 3. The image has 10 x
        // 7 tiles, so 16 of the 70 must carry the current version and the others must not.
        const bool inside = tx < 4 && ty < 4;
        EXPECT_EQ(image->renderCache.tile(t).version == image->renderVersion, inside) << t;
        EXPECT_EQ(image->tile(t).version == image->renderVersion, inside) << t;
    }
    // The second identical copy renders nothing: a silent change of a record stays invisible ...
    const unsigned int before = rows.at(10, 10);
    recordAt(*image, 10, 10).Y = 0;
    image->copyToRGB32(rows.callback(), 0, 0, 100, 100, 1.0f, nullptr);
    EXPECT_EQ(rows.at(10, 10), before);
    // ... until its tile is marked, and then only that tile is rendered again.
    recordAt(*image, 40, 10).Y = 0;
    // The marked area lies inside tile 0, which holds x 0 to 31. The record at x = 40 belongs to
    // tile 1, so its change has to stay hidden until the parameters change.
    image->forceRefresh(10, 10, 10, 10);
    const unsigned int neighbour = rows.at(40, 10);
    image->copyToRGB32(rows.callback(), 0, 0, 100, 100, 1.0f, nullptr);
    EXPECT_NE(rows.at(10, 10), before);
    EXPECT_EQ(rows.at(40, 10), neighbour);
    // A parameter change makes every tile stale.
    image->setParameters(Parameters::neutral());
    image->copyToRGB32(rows.callback(), 0, 0, 100, 100, 1.0f, nullptr);
    EXPECT_NE(rows.at(40, 10), neighbour);
}

// At scale 2 a target pixel takes the source pixel at twice its coordinates, without averaging:
// (10, 20) shows (20, 40). The last target pixel (63, 47) reads (126, 94), still inside the 128 x
// 96 image.
TEST(RenderTiles, ScaledDisplayCopyReadsTheScaledPositions)
{
    auto image = syntheticImage(128, 96);
    Rows32 full(128, 96), half(64, 48);
    image->copyToRGB32(full.callback(), nullptr);
    image->copyToRGB32(half.callback(), 0, 0, 64, 48, 2.0f, nullptr);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(half.at(x, y), full.at(2 * x, 2 * y));
    // The strip form fills only rows py.. and columns px..
    Rows32 strip(64, 48);
    // The first two arguments are px = 10 and py = 20. Pixels left of column 10 or above row 20
    // keep the zero they started with, and the rest sit at the same target position as in the full
    // copy, not shifted to the origin.
    image->copyToRGB32(strip.callback(), 10, 20, 0, 0, 64, 48, 2.0f, nullptr);
    EXPECT_EQ(strip.at(9, 30), 0u);
    EXPECT_EQ(strip.at(10, 19), 0u);
    EXPECT_EQ(strip.at(10, 20), half.at(10, 20));
}

// One combination of overlay settings and whether a tint must appear. visibleMask is 0 for no
// mask, -1 to follow the current mask, or the number of a fixed mask; forceHide wins over
// masksVisible.
struct OverlayCase {
    const char* name;
    int visibleMask;
    int currentMask;
    bool masksVisible;
    bool forceHide;
    int color;
    bool drawn;
};

// Runs through the settings that decide whether a mask is tinted over the picture, and in which
// colour.
TEST(RenderTiles, OverlayRules)
{
    auto image = syntheticImage(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The masks array counts from 0 while mask numbers count from 1, so mask 3 sits at
            // index 2. maskInit, in contrast, is indexed by the mask number itself.
            recordAt(*image, x, y).masks[2] = 255; // mask 3
            recordAt(*image, x, y).masks[4] = 255; // mask 5
        }
    image->maskInit[3] = true;
    // Every colour shows as grey 200 on this display.
    std::vector<unsigned int> lut(size_t(1) << 24, 0xFFC8C8C8u);
    const OverlayCase cases[] = {
        { "none visible", 0, 3, true, false, 1, false },
        { "follow without current", -1, 0, true, false, 1, false },
        { "follow current, shown", -1, 3, true, false, 1, true },
        { "follow current, hidden", -1, 3, false, false, 1, false },
        { "mask 5 whatever current", 5, 2, false, false, 1, true },
        { "forced hide", 5, 2, true, true, 1, false },
        { "forced hide follow", -1, 3, true, true, 1, false },
        { "red", -1, 3, true, false, 2, true },
    };
    for (const OverlayCase& k : cases) {
        // The image is reused for all cases, so each one sets all five values again; otherwise a
        // setting of the previous case would leak into the next.
        image->setCurrentMask(k.currentMask);
        image->setVisibleMask(k.visibleMask);
        image->maskOverlay.visible = k.masksVisible;
        image->maskOverlay.hidden = k.forceHide;
        image->maskOverlay.color = k.color;
        Rows32 rows(64, 64);
        image->copyToRGB32(rows.callback(), lut.data());
        const unsigned int v = rows.at(20, 20);
        if (!k.drawn)
            EXPECT_EQ(v, 0xFFC8C8C8u) << k.name;
        else if (k.color == 1)
            EXPECT_EQ(v, 0xFF64E264u) << k.name; // red 100, green 226, blue 100
        else
            EXPECT_EQ(v, 0xFFE26464u) << k.name;
    }
    // hideMasks: no overlay (thumbnails).
    image->setVisibleMask(5);
    image->hideMasks();
    EXPECT_EQ(image->visibleMask, 0);
}

// The overlay is each image's own: showing it on one image leaves another as it is, and a
// copy starts without it (the canvas gives its images the overlay it keeps).
TEST(RenderTiles, OverlayBelongsToEachImage)
{
    auto shown = syntheticImage(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            recordAt(*shown, x, y).masks[2] = 255; // mask 3
    shown->maskInit[3] = true;
    shown->setCurrentMask(3);
    // Cloned before the overlay is switched on, this image detects state shared between instances.
    // The copy taken afterwards detects a clone that carries the overlay settings along.
    auto other = shown->cloneHDR();
    shown->maskOverlay.visible = true;
    shown->maskOverlay.color = 2;
    auto copy = shown->cloneHDR();
    EXPECT_FALSE(copy->maskOverlay.visible);
    EXPECT_FALSE(copy->maskOverlay.hidden);
    EXPECT_EQ(copy->maskOverlay.color, 1);
    std::vector<unsigned int> lut(size_t(1) << 24, 0xFFC8C8C8u);
    struct Case {
        const char* name;
        HDRImage* image;
        unsigned int expected;
    } const cases[] = {
        { "overlay shown", shown.get(), 0xFFE26464u },
        { "another image", other.get(), 0xFFC8C8C8u },
        { "a copy", copy.get(), 0xFFC8C8C8u },
    };
    for (const Case& k : cases) {
        Rows32 rows(64, 64);
        k.image->copyToRGB32(rows.callback(), lut.data());
        EXPECT_EQ(rows.at(20, 20), k.expected) << k.name;
    }
}

// Exports without a conversion, or with one that changes nothing, must give exactly the cached
// pixels. The size 70 x 50 leaves partly used tiles at the right and bottom edges, which covers
// the row assembly there.
TEST(RenderTiles, ExportsReproduceTheCache)
{
    auto image = syntheticImage(70, 50);
    image->setParameters(lookParameters());
    Rows32 plain(70, 50), identity(70, 50), inverted(70, 50);
    image->copyToRGB32(plain.callback(), std::function<void(unsigned short*, int)>());
    image->copyToRGB32(identity.callback(), [](unsigned short*, int) {});
    // The conversion gets a row of n pixels as 3 * n samples of 16 bits. A cached 100 arrives as
    // 25700, becomes 65535 - 25700 = 39835 = 155 * 257, and returns to 8 bits as 155, which is 255
    // - 100.
    image->copyToRGB32(inverted.callback(), [](unsigned short* row, int n) {
        for (int i = 0; i < 3 * n; ++i)
            row[i] = (unsigned short)(65535 - row[i]);
    });
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 70; ++x) {
            const HDRImage::RenderPixel c = cacheAt(*image, x, y);
            const unsigned int expected = 0xFF000000u | unsigned(c.r) << 16 | unsigned(c.g) << 8 | c.b;
            ASSERT_EQ(plain.at(x, y), expected);
            ASSERT_EQ(identity.at(x, y), expected);
            ASSERT_EQ(inverted.at(x, y),
                0xFF000000u | unsigned(255 - c.r) << 16 | unsigned(255 - c.g) << 8 | unsigned(255 - c.b));
        }
    }
    // 48 and 96 bits: the cache's samples x 257 and / 255; alpha adds 65535.
    std::vector<unsigned short> rgb48(size_t(70) * 50 * 4);
    image->copyToRGB48(
        [&](int j) { return rgb48.data() + size_t(j) * 70 * 4; }, std::function<void(unsigned short*, int)>(), true);
    std::vector<float> rgb96(size_t(70) * 50 * 3);
    image->copyToRGB96([&](int j) { return rgb96.data() + size_t(j) * 70 * 3; }, std::function<void(float*, int)>());
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 70; ++x) {
            const HDRImage::RenderPixel c = cacheAt(*image, x, y);
            const unsigned short* s = rgb48.data() + (size_t(y) * 70 + size_t(x)) * 4;
            ASSERT_EQ(s[0], c.r * 257);
            ASSERT_EQ(s[1], c.g * 257);
            ASSERT_EQ(s[2], c.b * 257);
            ASSERT_EQ(s[3], 65535);
            const float* f = rgb96.data() + (size_t(y) * 70 + size_t(x)) * 3;
            ASSERT_EQ(f[0], float(c.r) / 255.0f);
            ASSERT_EQ(f[2], float(c.b) / 255.0f);
        }
    }
}

// Unlike a display copy, a 48- or 96-bit export does not trust matching stamps: it renders again,
// and so picks up record changes that nobody announced.
TEST(RenderTiles, WideExportsRenderAgainEvenWithoutChange)
{
    auto image = syntheticImage(40, 40);
    std::vector<unsigned short> a(size_t(40) * 40 * 3), b(size_t(40) * 40 * 3);
    auto rowsA = [&](int j) { return a.data() + size_t(j) * 40 * 3; };
    auto rowsB = [&](int j) { return b.data() + size_t(j) * 40 * 3; };
    image->copyToRGB48(rowsA, std::function<void(unsigned short*, int)>(), false);
    const int v = image->renderVersion;
    recordAt(*image, 5, 5).Y = 0; // no invalidation
    image->copyToRGB48(rowsB, std::function<void(unsigned short*, int)>(), false);
    EXPECT_EQ(image->renderVersion, v + 1);
    // Index (5 * 40 + 5) * 3 + 1 = 616 is the green sample of pixel (5, 5), with rows of 40 pixels
    // and three samples each.
    EXPECT_NE(a[(5 * 40 + 5) * 3 + 1], b[(5 * 40 + 5) * 3 + 1]);

    std::vector<float> f(size_t(40) * 40 * 3);
    // This change comes after the second export, so b still holds the old value of pixel (6, 5)
    // for the comparison with the float export.
    recordAt(*image, 6, 5).Y = 0;
    const unsigned short before = b[(5 * 40 + 6) * 3 + 1];
    image->copyToRGB96([&](int j) { return f.data() + size_t(j) * 40 * 3; }, std::function<void(float*, int)>());
    // Dividing by 257 gives back the 8-bit sample, and dividing that by 255 gives the float a
    // reused cache would have delivered. The result must differ from it.
    EXPECT_NE(f[(5 * 40 + 6) * 3 + 1], float(before / 257) / 255.0f);
}

// A full copy renders straight into the target's pixel type instead of converting the 8-bit cache,
// so the 48- and 96-bit targets keep their finer steps.
TEST(RenderTiles, CopiesIntoRgbImagesRenderWithTheKernelOfTheirType)
{
    auto image = syntheticImage(50, 40);
    image->setParameters(lookParameters());
    ImageRGB<Px24> i24(50, 40);
    ImageRGB<Px32> i32(50, 40);
    ImageRGB<Px48> i48(50, 40);
    ImageRGB<Px96> i96(50, 40);
    image->copyTo(i96);
    // The version is read after the float copy, so the three copies that follow account for v + 3,
    // one step each.
    const int v = image->renderVersion;
    image->copyTo(i24);
    image->copyTo(i32);
    image->copyTo(i48);
    EXPECT_EQ(image->renderVersion, v + 3);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 50; ++x) {
            const Px96 f = elementOf(i96, x, y);
            // Integer targets cut off the fraction instead of rounding: a float of 0.5 gives 127
            // in 8 bits and 32767 in 16 bits. The latter is not 127 * 257 = 32639, which shows
            // that the 16-bit value does not come from the 8-bit one.
            ASSERT_EQ(elementOf(i24, x, y).r, (unsigned char)int(255.0f * f.r));
            ASSERT_EQ(elementOf(i24, x, y).b, (unsigned char)int(255.0f * f.b));
            ASSERT_EQ(elementOf(i32, x, y).g, (unsigned char)int(255.0f * f.g));
            ASSERT_EQ(elementOf(i48, x, y).g, (unsigned short)int(65535.0f * f.g));
        }
    }
    // The source stamps moved on: the cache is stale and renders again on the next display copy.
    for (int t = 0; t < image->tilesCount(); ++t)
        EXPECT_EQ(image->tile(t).version, image->renderVersion);
    Rows32 rows(50, 40);
    image->copyToRGB32(rows.callback(), nullptr);
    const HDRImage::RenderPixel c = cacheAt(*image, 7, 9);
    EXPECT_EQ(c.r, elementOf(i24, 7, 9).r);
    EXPECT_EQ(c.g, elementOf(i24, 7, 9).g);

    // Scaled and region copies take the cache as it is.
    ImageRGB<Px24> region(10, 10);
    image->copyTo(region, 5, 6, 10, 10);
    // The region starts at (5, 6), so its pixel (2, 3) is pixel (7, 9) of the image.
    EXPECT_EQ(elementOf(region, 2, 3).r, cacheAt(*image, 7, 9).r);
    ImageRGB<Px24> half(25, 20);
    image->copyTo(half, 0.5f, true);
    ImageRGB<Px24> expected(25, 20);
    // The same scaling applied directly to the cache is the reference. It relies on the display
    // copy above having brought the cache up to date.
    image->renderCache.copyTo(expected, 0.5f, true);
    EXPECT_EQ(elementOf(half, 12, 10).g, elementOf(expected, 12, 10).g);
}

// Follows two kinds of state through the parameter calls: renderVersion, which must grow by
// exactly one for each of the first three changes, and the flag that tells whether the colour
// bytes used for masks are outdated.
TEST(RenderTiles, ParameterOperations)
{
    auto image = syntheticImage(40, 40);
    int v = image->renderVersion;
    image->setNeutralParameters(true);
    EXPECT_TRUE(image->neutralRendering);
    EXPECT_EQ(image->renderVersion, ++v);
    image->setParameters(lookParameters());
    EXPECT_FALSE(image->neutralRendering);
    EXPECT_EQ(image->renderVersion, ++v);
    const Parameters look = lookParameters();
    // The bytewise comparison covers the whole structure, so a field that setParameters failed to
    // take over would be noticed.
    EXPECT_EQ(std::memcmp(&image->parameters, &look, sizeof(Parameters)), 0);
    image->setCurrentMask(2);
    EXPECT_EQ(image->renderVersion, ++v);

    // With a mask current, a base change keeps the stale flag; without one it sets it.
    image->updateImageForMasks();
    EXPECT_FALSE(image->imageForMasksStale);
    image->basicParametersUpdate(false);
    EXPECT_FALSE(image->imageForMasksStale);
    image->setCurrentMask(0);
    image->basicParametersUpdate(false);
    EXPECT_TRUE(image->imageForMasksStale);
    // Mask number 0 means no mask, so this call leaves the flag set. A real mask number such as 4
    // clears it, even though the current mask is still 0.
    image->updateImageForMasks(0);
    EXPECT_TRUE(image->imageForMasksStale);
    image->updateImageForMasks(4);
    EXPECT_FALSE(image->imageForMasksStale);
    image->imageForMasksStale = true;
    image->setCurrentMask(1);
    // With a mask current and true passed, the flag does not merely keep its value as it does with
    // false: it ends up cleared.
    image->basicParametersUpdate(true);
    EXPECT_FALSE(image->imageForMasksStale);
}

// updateImageForMasks writes R, G and B into the source records themselves, for complete tiles and
// without the effect of mask parameters.
TEST(RenderTiles, ColourBytesCoverWholeTilesAndFollowTheBase)
{
    auto image = syntheticImage(33, 33);
    image->setParameters(lookParameters());
    // Records beyond the right and bottom edge are computed from what they hold.
    TileBuffer<PointHDR>& corner = image->tile(3);
    PointHDR& outside = corner.data[31 * 32 + 31];
    // Clearing the bytes first makes sure that a value other than zero was written by the update
    // and is not left from before.
    outside.R = outside.G = outside.B = 0;
    image->updateImageForMasks();
    EXPECT_NE(outside.R | outside.G | outside.B, 0);
    // This is a copy, not a reference, so it keeps the first result when the second update
    // overwrites the record.
    const PointHDR inside = image->pointAt(10, 10);
    // The bytes are the base rendering: a mask's parameters do not change them.
    Parameters p = lookParameters();
    p.maskBlocks[0].enabled = true;
    p.maskBlocks[0].values[MaskParameters::Brightness] = 1.0f;
    image->setParameters(p);
    image->updateImageForMasks();
    EXPECT_EQ(image->pointAt(10, 10).R, inside.R);
    EXPECT_EQ(image->pointAt(10, 10).G, inside.G);
    EXPECT_EQ(image->pointAt(10, 10).B, inside.B);
}

// Saving renders from the parameters it is given without touching the document's render state.
TEST(RenderTiles, SaveRenderingLeavesTheDocumentAlone)
{
    auto image = syntheticImage(90, 70);
    image->setParameters(lookParameters());
    image->setCurrentMask(2); // not initialised: its block covers everything
    Parameters own = lookParameters();
    // The block of mask 2 has index 1. Removing the saturation through it makes the document's own
    // look depend on a mask, so the save must leave mask settings alone as well.
    own.maskBlocks[1].enabled = true;
    own.maskBlocks[1].values[MaskParameters::Saturation] = -1.0f;
    image->setParameters(own);
    Rows32 view(90, 70);
    // Brings the cache up to date with the document's own look before the snapshots are taken, so
    // they hold real rendered content.
    image->copyToRGB32(view.callback(), nullptr);

    Parameters other = Parameters::neutral();
    other.base.values[MaskParameters::Brightness] = -0.4f;
    other.base.values[MaskParameters::Temperature] = 0.5f;

    const int version = image->renderVersion;
    const std::vector<int> stamps = cacheStamps(*image);
    std::vector<int> sourceStamps;
    for (int t = 0; t < image->tilesCount(); ++t)
        sourceStamps.push_back(image->tile(t).version);
    const std::vector<unsigned char> bytes = cacheBytes(*image);

    std::unique_ptr<ImageRGB<HDRImage::RenderPixel>> saved = image->renderForSave(other);
    EXPECT_EQ(std::memcmp(&image->parameters, &own, sizeof(Parameters)), 0);
    EXPECT_EQ(image->renderVersion, version);
    EXPECT_EQ(cacheStamps(*image), stamps);
    EXPECT_EQ(cacheBytes(*image), bytes);
    for (int t = 0; t < image->tilesCount(); ++t)
        EXPECT_EQ(image->tile(t).version, sourceStamps[size_t(t)]);

    // The bytes are those of the document rendered with the other parameters.
    auto reference = std::dynamic_pointer_cast<HDRImage>(image->clone(1.0f, false));
    reference->setParameters(other);
    Rows32 expected32(90, 70), got32(90, 70);
    // Stands in for a colour conversion. Its largest result is 32767 + 20000 = 52767, so nothing
    // overflows, and results are generally not multiples of 257, so both pictures must also reduce
    // 16 bits to 8 in the same way.
    auto srgbLike = [](unsigned short* row, int n) {
        for (int i = 0; i < 3 * n; ++i)
            row[i] = (unsigned short)(row[i] / 2 + 20000);
    };
    reference->copyToRGB32(expected32.callback(), srgbLike);
    saved->copyToRGB32(got32.callback(), srgbLike);
    EXPECT_EQ(expected32.words, got32.words);
    std::vector<unsigned short> e48(size_t(90) * 70 * 3), g48(size_t(90) * 70 * 3);
    reference->copyToRGB48(
        [&](int j) { return e48.data() + size_t(j) * 90 * 3; }, std::function<void(unsigned short*, int)>(), false);
    saved->copyToRGB48(
        [&](int j) { return g48.data() + size_t(j) * 90 * 3; }, std::function<void(unsigned short*, int)>(), false);
    EXPECT_EQ(e48, g48);
    // Guards the comparison itself: if both parameter sets looked the same, a save that ignored
    // the given ones would pass unnoticed.
    EXPECT_NE(expected32.words, view.words);
    EXPECT_EQ(saved->iccProfile.data, image->iccProfile.data);

    // The wrappers themselves leave the document as it was, whatever the save's result.
    QTemporaryDir dir;
    image->saveAsJpeg(QDir(dir.path()).filePath("out.jpg"), 90, false, false, false, other);
    image->saveAsTiff(QDir(dir.path()).filePath("out.tif"), false, false, false, false, other, false);
    EXPECT_EQ(std::memcmp(&image->parameters, &own, sizeof(Parameters)), 0);
    EXPECT_EQ(image->renderVersion, version);
    EXPECT_EQ(cacheStamps(*image), stamps);
    EXPECT_EQ(cacheBytes(*image), bytes);
    EXPECT_FALSE(image->neutralRendering);
}

// Rendering a lazy copy for a save must get at the source pixels without filling the copy's own
// tiles, and must still give the same picture as rendering the source directly.
TEST(RenderTiles, SaveRenderingOfALazyCopyLeavesItsTilesUnloaded)
{
    auto src = syntheticImage(80, 64);
    auto lazy = std::dynamic_pointer_cast<HDRImage>(src->lazyClone(1.0f, false));
    const Parameters p = lookParameters();
    std::unique_ptr<ImageRGB<HDRImage::RenderPixel>> saved = lazy->renderForSave(p);
    for (int t = 0; t < lazy->tilesCount(); ++t)
        EXPECT_FALSE(lazy->tile(t).initialized);
    std::unique_ptr<ImageRGB<HDRImage::RenderPixel>> direct = src->renderForSave(p);
    Rows32 a(80, 64), b(80, 64);
    saved->copyToRGB32(a.callback(), std::function<void(unsigned short*, int)>());
    direct->copyToRGB32(b.callback(), std::function<void(unsigned short*, int)>());
    EXPECT_EQ(a.words, b.words);
}

// The files hold the bytes of the given parameters: 16-bit TIFF samples are the 8-bit rendering x 257.
TEST(RenderTiles, SavedFilesCarryTheGivenParameters)
{
    TestSupport::StubExifTool exifTool(TestSupport::StubExifTool::recorder());
    QTemporaryDir dir;
    // Puts the global tempDirectory back when the test ends, also when a failed ASSERT returns
    // early. It is declared after dir, so it is destroyed first and the setting is restored before
    // the folder is deleted. It must be created before tempDirectory is changed, because it
    // remembers the value at that moment.
    struct WorkFolder {
        QString old = tempDirectory;
        ~WorkFolder() { tempDirectory = old; }
    } keep;
    tempDirectory = dir.path();
    auto image = syntheticImage(48, 40);
    const Parameters own = lookParameters();
    image->setParameters(own);
    Rows32 view(48, 40);
    image->copyToRGB32(view.callback(), nullptr);
    const int version = image->renderVersion;
    const std::vector<unsigned char> bytes = cacheBytes(*image);

    Parameters other = Parameters::neutral();
    other.base.values[MaskParameters::Brightness] = -0.3f;
    auto reference = std::dynamic_pointer_cast<HDRImage>(image->clone(1.0f, false));
    reference->setParameters(other);
    ImageRGB<Px32> expected(48, 40);
    reference->copyTo(expected);

    const QString tiff = QDir(dir.path()).filePath("out16.tif");
    ASSERT_TRUE(image->saveAsTiff(tiff, false, false, false, false, other, false)) << image->errorText.toStdString();
    // A successful save also updates the document's file data: name, saved flag and bit depth.
    // Only the render state has to stay untouched.
    EXPECT_EQ(image->fileName, tiff);
    EXPECT_TRUE(image->saved);
    EXPECT_TRUE(image->depth16bit);
    const QImage read(tiff);
    ASSERT_FALSE(read.isNull());
    ASSERT_EQ(read.width(), 48);
    for (int y = 0; y < 40; y += 3) {
        for (int x = 0; x < 48; x += 5) {
            // QRgba64 gives 16 bits per channel, so the samples are compared at full depth: an
            // 8-bit 200 must be read back as 51400.
            const QRgba64 c = read.pixelColor(x, y).rgba64();
            ASSERT_EQ(c.red(), elementOf(expected, x, y).r * 257) << x << " " << y;
            ASSERT_EQ(c.green(), elementOf(expected, x, y).g * 257);
            ASSERT_EQ(c.blue(), elementOf(expected, x, y).b * 257);
        }
    }

    const QString jpeg = QDir(dir.path()).filePath("out.jpg");
    ASSERT_TRUE(image->saveAsJpeg(jpeg, 95, false, false, false, other));
    EXPECT_EQ(image->fileName, jpeg);
    EXPECT_EQ(image->jpegQuality, 95);
    ASSERT_TRUE(image->save(other)); // again as JPEG under the stored name
    // JPEG is lossy, so exact pixel values cannot be expected; the check is that the file can be
    // decoded.
    EXPECT_FALSE(QImage(jpeg).isNull());

    // The document itself still shows its own look.
    EXPECT_EQ(std::memcmp(&image->parameters, &own, sizeof(Parameters)), 0);
    EXPECT_EQ(image->renderVersion, version);
    EXPECT_EQ(cacheBytes(*image), bytes);
}

} // namespace
