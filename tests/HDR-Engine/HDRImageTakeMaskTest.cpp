// A scaled copy's mask made again from its source: after takeMaskFrom the copy holds the mask
// bytes a copy made now would hold, eager or lazy, over the whole image or only where a
// rectangle reaches, and nothing changes for a copy of another factor.
#include "HDR-Engine/HDRImageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace HDRImageTest;

std::vector<unsigned char> maskBytes(HDRImage const& image, int k)
{
    const int w = image.width();
    std::vector<unsigned char> bytes(size_t(w) * size_t(image.height()));
    image.copyMaskToGrayscale(k, [&bytes, w](int row) { return bytes.data() + size_t(row) * size_t(w); });
    return bytes;
}

// A soft stroke into mask k of image, in its own pixels.
void stroke(HDRImage& image, int k, float x0, float y0, float x1, float y1, float radius)
{
    image.setCurrentMask(k);
    image.toolStrength = 0.8f;
    for (int i = 0; i <= 40; ++i) {
        const float t = float(i) / 40.0f;
        image.drawBrush(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, radius, 0.3f);
    }
    image.updateCurrentMask();
}

std::shared_ptr<HDRImage> copyOf(HDRImage const& source, float scale, bool lazy)
{
    return std::static_pointer_cast<HDRImage>(lazy ? source.lazyClone(scale, true) : source.clone(scale, true));
}

TEST(HDRImageTakeMask, TheCopyHoldsTheMaskACopyMadeNowHolds)
{
    struct Case {
        const char* name;
        float scale;
        bool lazy;
        bool area; // only the stroke's rectangle
    } const cases[] = {
        { "eager, whole", 0.37f, false, false },
        { "eager, area", 0.37f, false, true },
        { "lazy, area", 0.61f, true, true },
        { "small factor, area", 0.13f, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto full = syntheticImage(613, 419);
        stroke(*full, 3, 40.0f, 30.0f, 500.0f, 100.0f, 25.0f);
        auto shown = copyOf(*full, c.scale, c.lazy);
        // Every tile of a lazy copy made, as the canvas's render makes those it shows.
        Rows32 rows(shown->width(), shown->height());
        shown->copyToRGB32(rows.callback(), nullptr);
        ASSERT_EQ(maskBytes(*shown, 3), maskBytes(*copyOf(*full, c.scale, false), 3));

        // The same stroke in each image at its own size, as the tools paint them.
        const float s = c.scale;
        stroke(*full, 3, 120.0f, 380.0f, 560.0f, 210.0f, 31.0f);
        stroke(*shown, 3, 120.0f * s, 380.0f * s, 560.0f * s, 210.0f * s, 31.0f * s);
        const std::vector<unsigned char> fresh = maskBytes(*copyOf(*full, c.scale, false), 3);
        ASSERT_NE(maskBytes(*shown, 3), fresh) << "the copy's own stroke differs from the picture's";

        const bool changed = c.area ? shown->takeMaskFrom(*full, c.scale, 3, 120 - 33, 210 - 33, 560 + 33, 380 + 33)
                                    : shown->takeMaskFrom(*full, c.scale, 3, 0, 0, 0, 0);
        EXPECT_TRUE(changed);
        EXPECT_EQ(maskBytes(*shown, 3), fresh);
        // Once more: nothing left to change.
        EXPECT_FALSE(shown->takeMaskFrom(*full, c.scale, 3, 0, 0, 0, 0));
        // The other masks are the copy's own.
        EXPECT_EQ(maskBytes(*shown, 1), maskBytes(*copyOf(*full, c.scale, false), 1));
    }
}

TEST(HDRImageTakeMask, AnotherFactorOrSizeChangesNothing)
{
    auto full = syntheticImage(300, 200);
    auto shown = copyOf(*full, 0.5f, false);
    stroke(*full, 2, 20.0f, 20.0f, 280.0f, 180.0f, 20.0f);
    const std::vector<unsigned char> own = maskBytes(*shown, 2);
    for (float scale : { 0.49f, 1.0f, 2.0f, 0.0f }) {
        SCOPED_TRACE(scale);
        EXPECT_FALSE(shown->takeMaskFrom(*full, scale, 2, 0, 0, 0, 0));
        EXPECT_EQ(maskBytes(*shown, 2), own);
    }
    // A rectangle outside the picture.
    EXPECT_FALSE(shown->takeMaskFrom(*full, 0.5f, 2, 400, 300, 500, 400));
    EXPECT_EQ(maskBytes(*shown, 2), own);
}

} // namespace
