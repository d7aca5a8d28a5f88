// The display copy of the render cache at scale 1: every pixel of the region through the
// display table, with the overlay blend, at any offset and across partial tiles.
#include "HDR-Engine/HDRImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace HDRImageTest;

// Moves c towards the mean of c and k by m / 256, so even a full mask goes only about halfway to
// k. With c = 100, k = 255, m = 255: 100 * 1 + 255 * 177 = 45235, and >> 8 gives 176. With m = 0
// the result is c, and the sum stays within 16 bits.
uint32_t blendChannel(uint32_t c, uint32_t m, uint32_t k)
{
    return uint16_t(uint16_t(c * (256 - m)) + uint16_t(m * ((c + k) >> 1))) >> 8;
}

TEST(DisplayCopy, ScaleOneRegionsMatchTheCacheThroughTheTable)
{
    const int w = 101, h = 77;
    auto image = syntheticImage(w, h);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            recordAt(*image, x, y).masks[1] = (unsigned char)(rng() & 255);
    image->maskInit[2] = true;
    image->setParameters(lookParameters());
    // One entry per 24-bit colour. The multiplier scatters neighbouring colours, so a slightly
    // wrong key shows.
    std::vector<unsigned int> table(size_t(1) << 24);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = 0xFF000000u | unsigned(i * 2654435761u >> 8);
    struct Case {
        int px, py, srcX, srcY, width, height;
        bool overlay;
        int color;
        bool lut;
    } cases[] = {
        { 0, 0, 0, 0, w, h, false, 1, true },
        { 0, 0, 0, 0, w, h, true, 1, true },
        { 3, 5, 7, 2, 60, 40, true, 2, true },
        { 31, 0, 33, 31, 68, 46, false, 1, true },
        { 0, 2, 40, 9, 61, 30, true, 1, false },
        { 10, 10, 0, 0, 11, 11, false, 1, false },
    };
    for (const Case& k : cases) {
        image->setCurrentMask(2);
        image->setVisibleMask(-1);
        image->maskOverlay.visible = k.overlay;
        image->maskOverlay.hidden = false;
        image->maskOverlay.color = k.color;
        Rows32 rows(k.width, k.height);
        // Marks the target so that pixels left of px or above py can be proved untouched.
        for (unsigned int& v : rows.words)
            v = 0x12345678u;
        image->copyToRGB32(
            rows.callback(), k.px, k.py, k.srcX, k.srcY, k.width, k.height, 1.0f, k.lut ? table.data() : nullptr);
        // Colour 1 tints towards green, the other one used here towards red.
        const uint32_t kG = k.color == 1 ? 255 : 0, kR = 255 - kG;
        for (int j = 0; j < k.height; ++j)
            for (int i = 0; i < k.width; ++i) {
                if (i < k.px || j < k.py) {
                    ASSERT_EQ(rows.at(i, j), 0x12345678u) << i << " " << j;
                    continue;
                }
                // The offset skips source pixels too: in the third case, target (3, 5) shows cache
                // pixel (10, 7).
                const HDRImage::RenderPixel c = cacheAt(*image, k.srcX + i, k.srcY + j);
                const uint32_t key = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
                uint32_t v = k.lut ? table[key] : (0xFF000000u | key);
                if (k.overlay) {
                    // The blend weight travels in the cached pixel's spare byte.
                    const uint32_t m = c.spare;
                    v = blendChannel(v >> 24, m, 0) << 24 | blendChannel((v >> 16) & 255, m, kR) << 16
                        | blendChannel((v >> 8) & 255, m, kG) << 8 | blendChannel(v & 255, m, 0);
                }
                // The blend lowers alpha as well, so it is forced back to opaque.
                ASSERT_EQ(rows.at(i, j), v | 0xFF000000u) << i << " " << j;
            }
    }
}

} // namespace
