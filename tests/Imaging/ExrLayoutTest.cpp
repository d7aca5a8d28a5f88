// The OpenEXR reader on the layouts a file can have: a data window anywhere, mip-
// and rip-mapped levels, several parts, deep parts. The picture is the data window
// of the full-resolution level of the first flat part with R, G and B channels.
#include "ImagePixels.h"
#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// Samples differ by pixel, channel and picture (salt), exact in half floats.
float sample(int x, int y, int channel, int salt)
{
    // Rows are 24 apart and the widest picture here has 21 columns, so no two pixels of a channel
    // share a value. The largest picture tops out at (20 + 24 * 12) / 64 = 4.8125 plus the channel
    // step, below the 8 between salts, so a pixel of the wrong part cannot match.
    return float(x + 24 * y) / 64.0f + 0.25f * float(channel) + 8.0f * float(salt);
}

ExrSpec picture(int w, int h, int salt, const char* names = "RGB")
{
    ExrSpec s;
    s.width = w;
    s.height = h;
    s.half = true;
    s.compression = Imf::ZIP_COMPRESSION;
    for (const char* n = names; *n; ++n) {
        ExrChannel channel;
        channel.name = std::string(1, *n);
        // A "Y" or "A" channel falls through to index 3, so its samples lie 0.75 above those of R
        // and cannot pass for R, G or B at the same pixel.
        const int c = *n == 'R' ? 0 : *n == 'G' ? 1 : *n == 'B' ? 2 : 3;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                channel.values.push_back(sample(x, y, c, salt));
        s.channels.push_back(channel);
    }
    return s;
}

// The spec is taken by value and returned changed, so these helpers can be nested in the table.
ExrSpec tiled(ExrSpec s, Imf::LevelMode levels, int tileSize = 8)
{
    s.tiled = true;
    s.tileSize = tileSize;
    s.levels = levels;
    return s;
}

// Only the window's origin changes. The samples were already made from (0, 0), so the expected
// pixels are the same as for an unmoved window.
ExrSpec moved(ExrSpec s, int minX, int minY)
{
    s.minX = minX;
    s.minY = minY;
    return s;
}

ExrSpec deep(ExrSpec s)
{
    s.deep = true;
    // OpenEXR does not take the ZIP compression set by picture for deep data; it does take ZIPS.
    s.compression = Imf::ZIPS_COMPRESSION;
    return s;
}

struct Case {
    const char* name;
    std::vector<ExrSpec> parts; // one: a single-part file
    int width, height, salt; // the picture expected; width 0: refused
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        { "window_moved_scanline", { moved(picture(19, 11, 0), -7, 12) }, 19, 11, 0 },
        { "window_moved_tiled", { moved(tiled(picture(19, 11, 0), Imf::ONE_LEVEL), 5, -3) }, 19, 11, 0 },
        // The lower levels hold 1000 everywhere: reading one of them shows.
        { "mipmap", { tiled(picture(21, 13, 0), Imf::MIPMAP_LEVELS, 4) }, 21, 13, 0 },
        { "ripmap", { tiled(picture(21, 13, 0), Imf::RIPMAP_LEVELS, 4) }, 21, 13, 0 },
        { "mipmap_moved", { moved(tiled(picture(17, 9, 0), Imf::MIPMAP_LEVELS, 4), 3, 2) }, 17, 9, 0 },
        { "parts_first_has_colours", { picture(10, 6, 1), picture(12, 7, 2) }, 10, 6, 1 },
        { "parts_first_grey", { picture(10, 6, 1, "Y"), tiled(picture(12, 7, 2), Imf::ONE_LEVEL), picture(9, 5, 3) },
            12, 7, 2 },
        { "parts_mipmap_second", { picture(10, 6, 1, "A"), tiled(picture(11, 9, 2), Imf::MIPMAP_LEVELS, 4) }, 11, 9,
            2 },
        { "deep_file", { deep(picture(10, 6, 1)) }, 0, 0, 0 },
        { "parts_deep_and_grey", { deep(picture(10, 6, 1)), picture(12, 7, 2, "Y") }, 0, 0, 0 },
        { "parts_without_colours", { picture(10, 6, 1, "Y"), picture(12, 7, 2, "RGA") }, 0, 0, 0 },
    };
    return table;
}

class ExrLayoutTest : public ::testing::TestWithParam<Case> { };

TEST_P(ExrLayoutTest, PictureOfTheRightPart)
{
    const Case& c = GetParam();
    ScratchFolder dir;
    const QString path = dir.path("layout.exr");
    ASSERT_TRUE(c.parts.size() == 1 ? writeExr(path, c.parts[0]) : writeExrParts(path, c.parts));
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    // A refused file still gives an image object, with zero size, an error text and no file name.
    // The return keeps the pixel checks from running on it.
    if (c.width == 0) {
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->height(), 0);
        EXPECT_EQ(image->errorText, QString("Cannot open the image file."));
        EXPECT_TRUE(image->fileName.isEmpty());
        return;
    }
    // The sizes must match before the loops below, which index the image by the expected width and
    // height.
    ASSERT_EQ(image->width(), c.width) << image->errorText.toStdString();
    ASSERT_EQ(image->height(), c.height);
    ASSERT_EQ(image->colorFormat(), RGB96);
    EXPECT_EQ(image->fileName, path);
    const Image96& im = dynamic_cast<const Image96&>(*image);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // For parts_first_grey the salt is 2, so pixel (0, 0) must be 16, 16.25, 16.5; the
            // third part, which also has colours, would give 24 and up.
            const Px96 want = rgb<float>(sample(x, y, 0, c.salt), sample(x, y, 1, c.salt), sample(x, y, 2, c.salt));
            ASSERT_TRUE(samePixel(pixel(im, x, y), want))
                << x << "," << y << ": " << pixel(im, x, y).r << " " << pixel(im, x, y).g << " " << pixel(im, x, y).b;
        }
}

INSTANTIATE_TEST_SUITE_P(Files, ExrLayoutTest, ::testing::ValuesIn(cases()),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
