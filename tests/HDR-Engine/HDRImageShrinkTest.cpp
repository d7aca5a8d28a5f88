// A shrunk eager copy of the document (the previews) has the area means of the generic buffer
// resampling, record for record, at any factor and size.
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

TEST(HDRImageShrink, ShrunkCopiesAreTheBufferAreaMeans)
{
    struct Case {
        int w, h;
        float scale;
    };
    const Case cases[] = { { 150, 77, 0.5f }, { 150, 77, 0.3f }, { 1000, 37, 512.0f / 1000.0f }, { 333, 200, 0.07f },
        { 64, 64, 0.999f }, { 97, 45, 0.123f } };
    for (const Case& c : cases) {
        std::shared_ptr<HDRImage> image = HDRImageTest::syntheticImage(c.w, c.h);
        // Every byte of the records varies, the masks and the scratch word too.
        uint32_t state = 7;
        for (int t = 0; t < image->tilesCount(); ++t)
            for (int i = 0; i < 1024; ++i) {
                unsigned char* bytes = reinterpret_cast<unsigned char*>(&image->tile(t).data[i]);
                for (int b = 8; b < 32; ++b) {
                    state = state * 1664525u + 1013904223u;
                    bytes[b] = (unsigned char)(state >> 24);
                }
            }
        std::shared_ptr<HDRImage> shrunk = image->cloneHDR(c.scale, false);
        const Buffer2D<PointHDR>& pixels = *image;
        Buffer2D<PointHDR> expected(shrunk->width(), shrunk->height());
        pixels.resizeTo(expected, c.scale);
        for (int y = 0; y < shrunk->height(); ++y)
            for (int x = 0; x < shrunk->width(); ++x)
                ASSERT_EQ(std::memcmp(&shrunk->pointAt(x, y), &elementOf(expected, x, y), sizeof(PointHDR)), 0)
                    << c.w << " x " << c.h << " at " << c.scale << ": (" << x << ", " << y << ")";
    }
}

} // namespace
