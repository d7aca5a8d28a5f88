// The OpenEXR reader on files of every compression the library writes, scanline and
// tiled, half and float: each pixel comes back as written (within the loss of the
// lossy compressions).
#include "ImagePixels.h"
#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// 45 x 70 pixels: several chunks of 16 and 32 rows, edge tiles of 13 x 6 in 16 x 16 tiles.
constexpr int kWidth = 45;
constexpr int kHeight = 70;
constexpr int kTile = 16;

// A smooth ramp between 0.5 and 4.8, different in each channel; it suits the lossy
// compressions. Samples are multiples of 1/256 below 8: exact in half floats and in
// PXR24's 24-bit floats.
float sample(int x, int y, int channel)
{
    return 0.5f + float(x * (channel + 1) + 2 * y) / 64.0f + float(x * y % 7) / 256.0f;
}

ExrSpec spec(bool half, bool tiled, Imf::Compression compression)
{
    ExrSpec s;
    s.width = kWidth;
    s.height = kHeight;
    s.half = half;
    s.tiled = tiled;
    s.tileSize = kTile;
    s.compression = compression;
    s.channels = abgrChannels(kWidth, kHeight, sample);
    return s;
}

struct Case {
    const char* name;
    Imf::Compression compression;
    bool half;
    bool tiled;
    float tolerance; // largest error relative to the written value; 0: exact
};

// B44 keeps floats as they are and packs halves with small errors (0.4 % here); DWA
// quantises blocks of the colour channels in a perceptual space (1.2 % here).
const Case kCases[] = {
    { "scanline_half_none", Imf::NO_COMPRESSION, true, false, 0.0f },
    { "scanline_float_none", Imf::NO_COMPRESSION, false, false, 0.0f },
    { "scanline_half_rle", Imf::RLE_COMPRESSION, true, false, 0.0f },
    { "scanline_float_rle", Imf::RLE_COMPRESSION, false, false, 0.0f },
    { "scanline_half_zips", Imf::ZIPS_COMPRESSION, true, false, 0.0f },
    { "scanline_float_zips", Imf::ZIPS_COMPRESSION, false, false, 0.0f },
    { "scanline_half_zip", Imf::ZIP_COMPRESSION, true, false, 0.0f },
    { "scanline_float_zip", Imf::ZIP_COMPRESSION, false, false, 0.0f },
    { "scanline_half_piz", Imf::PIZ_COMPRESSION, true, false, 0.0f },
    { "scanline_float_piz", Imf::PIZ_COMPRESSION, false, false, 0.0f },
    { "scanline_half_pxr24", Imf::PXR24_COMPRESSION, true, false, 0.0f },
    { "scanline_float_pxr24", Imf::PXR24_COMPRESSION, false, false, 0.0f },
    { "scanline_half_b44", Imf::B44_COMPRESSION, true, false, 0.01f },
    { "scanline_float_b44", Imf::B44_COMPRESSION, false, false, 0.0f },
    { "scanline_half_b44a", Imf::B44A_COMPRESSION, true, false, 0.01f },
    { "scanline_float_b44a", Imf::B44A_COMPRESSION, false, false, 0.0f },
    { "scanline_half_dwaa", Imf::DWAA_COMPRESSION, true, false, 0.03f },
    { "scanline_float_dwaa", Imf::DWAA_COMPRESSION, false, false, 0.03f },
    { "scanline_half_dwab", Imf::DWAB_COMPRESSION, true, false, 0.03f },
    { "scanline_float_dwab", Imf::DWAB_COMPRESSION, false, false, 0.03f },
    { "tiled_half_none", Imf::NO_COMPRESSION, true, true, 0.0f },
    { "tiled_float_none", Imf::NO_COMPRESSION, false, true, 0.0f },
    { "tiled_half_rle", Imf::RLE_COMPRESSION, true, true, 0.0f },
    { "tiled_float_rle", Imf::RLE_COMPRESSION, false, true, 0.0f },
    { "tiled_half_zips", Imf::ZIPS_COMPRESSION, true, true, 0.0f },
    { "tiled_float_zips", Imf::ZIPS_COMPRESSION, false, true, 0.0f },
    { "tiled_half_zip", Imf::ZIP_COMPRESSION, true, true, 0.0f },
    { "tiled_float_zip", Imf::ZIP_COMPRESSION, false, true, 0.0f },
    { "tiled_half_piz", Imf::PIZ_COMPRESSION, true, true, 0.0f },
    { "tiled_float_piz", Imf::PIZ_COMPRESSION, false, true, 0.0f },
    { "tiled_half_pxr24", Imf::PXR24_COMPRESSION, true, true, 0.0f },
    { "tiled_float_pxr24", Imf::PXR24_COMPRESSION, false, true, 0.0f },
    { "tiled_half_b44", Imf::B44_COMPRESSION, true, true, 0.01f },
    { "tiled_float_b44", Imf::B44_COMPRESSION, false, true, 0.0f },
    { "tiled_half_b44a", Imf::B44A_COMPRESSION, true, true, 0.01f },
    { "tiled_float_b44a", Imf::B44A_COMPRESSION, false, true, 0.0f },
    { "tiled_half_dwaa", Imf::DWAA_COMPRESSION, true, true, 0.03f },
    { "tiled_float_dwaa", Imf::DWAA_COMPRESSION, false, true, 0.03f },
    { "tiled_half_dwab", Imf::DWAB_COMPRESSION, true, true, 0.03f },
    { "tiled_float_dwab", Imf::DWAB_COMPRESSION, false, true, 0.03f },
};

class ExrCompressionTest : public ::testing::TestWithParam<Case> { };

// DWA, B44 and PXR24 files used to fail with "Cannot open the image file.".
TEST_P(ExrCompressionTest, PixelsComeBackAsWritten)
{
    const Case& c = GetParam();
    ScratchFolder dir;
    const QString path = dir.path("picture.exr");
    ASSERT_TRUE(writeExr(path, spec(c.half, c.tiled, c.compression)));
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    ASSERT_EQ(image->width(), kWidth) << image->errorText.toStdString();
    ASSERT_EQ(image->height(), kHeight);
    ASSERT_EQ(image->colorFormat(), RGB96);
    EXPECT_TRUE(image->errorText.isEmpty());
    EXPECT_EQ(image->fileName, path);
    const Image96& im = dynamic_cast<const Image96&>(*image);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Px96& p = pixel(im, x, y);
            const float got[3] = { p.r, p.g, p.b };
            for (int channel = 0; channel < 3; ++channel) {
                const float want = sample(x, y, channel);
                const float error = std::fabs(got[channel] - want) / want;
                ASSERT_LE(error, c.tolerance)
                    << x << "," << y << " channel " << channel << ": " << got[channel] << " instead of " << want;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Files, ExrCompressionTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
