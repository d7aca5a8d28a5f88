// A shrunk eager copy of the document (the previews) has the area means of bilinear samples,
// record for record and bit for bit, at any factor and size: windows one column wide or
// overlapping by one, odd and one-column pictures, windows wider than the shared row walk's
// blocks, and lazy sources.
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using Ch = ResampleChannels<PointHDR>;

// The area mean written out element by element: each sample of the window bilinear, stored as
// the record stores it, the stored samples added row by row, the sum times its reciprocal count.
PointHDR referenceMean(const Buffer2D<PointHDR>& src, float inv, int x, int y)
{
    const int W = src.width(), H = src.height();
    const float ux = float(x) * inv, uy = float(y) * inv;
    const int x0 = (int)ux, y0 = (int)uy;
    const int x1 = std::min(std::max(x0 + 1, (int)((inv + ux) + 0.5f)), std::max(W, x0 + 1));
    const int y1 = std::min(std::max(y0 + 1, (int)((inv + uy) + 0.5f)), std::max(H, y0 + 1));
    const float fx = ux - float(x0), fy = uy - float(y0);
    float sums[Ch::count] = {};
    for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) {
            const int sx1 = std::min(sx + 1, W - 1), sy1 = std::min(sy + 1, H - 1);
            for (int k = 0; k < Ch::count; ++k) {
                const float top
                    = Ch::get(elementOf(src, sx1, sy), k) * fx + Ch::get(elementOf(src, sx, sy), k) * (1.0f - fx);
                const float bottom
                    = Ch::get(elementOf(src, sx1, sy1), k) * fx + Ch::get(elementOf(src, sx, sy1), k) * (1.0f - fx);
                PointHDR stored {};
                Ch::put(stored, k, bottom * fy + top * (1.0f - fy));
                sums[k] += Ch::get(stored, k);
            }
        }
    const float r = 1.0f / float((x1 - x0) * (y1 - y0));
    PointHDR out {};
    for (int k = 0; k < Ch::count; ++k)
        Ch::put(out, k, sums[k] * r);
    return out;
}

// Every byte of the records varies, the masks, the scratch word and the top of the words too.
std::shared_ptr<HDRImage> noisyImage(int w, int h)
{
    std::shared_ptr<HDRImage> image = HDRImageTest::syntheticImage(w, h);
    uint32_t state = 7;
    for (int t = 0; t < image->tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i) {
            unsigned char* bytes = reinterpret_cast<unsigned char*>(&image->tile(t).data[i]);
            for (int b = 8; b < 32; ++b) {
                state = state * 1664525u + 1013904223u;
                bytes[b] = (unsigned char)(state >> 24);
            }
        }
    return image;
}

void expectReferenceMeans(const HDRImage& shrunk, const Buffer2D<PointHDR>& source, float scale, const char* what)
{
    const float inv = 1.0f / scale;
    ASSERT_EQ(shrunk.width(), (int)(float(source.width()) * scale)) << what;
    ASSERT_EQ(shrunk.height(), (int)(float(source.height()) * scale)) << what;
    for (int y = 0; y < shrunk.height(); ++y)
        for (int x = 0; x < shrunk.width(); ++x) {
            const PointHDR expected = referenceMean(source, inv, x, y);
            ASSERT_EQ(std::memcmp(&shrunk.pointAt(x, y), &expected, sizeof(PointHDR)), 0)
                << what << " " << source.width() << " x " << source.height() << " at " << scale << ": (" << x << ", "
                << y << ")";
        }
}

TEST(HDRImageShrink, ShrunkCopiesAreTheAreaMeansOfBilinearSamples)
{
    struct Case {
        int w, h;
        float scale;
    };
    const Case cases[] = {
        { 150, 77, 0.5f }, // windows of two, the last row's bottom clamped
        { 150, 77, 0.3f }, { 1000, 37, 512.0f / 1000.0f }, // several column blocks in a row
        { 333, 200, 0.07f }, { 64, 64, 0.999f }, // windows one or two wide, overlapping
        { 97, 45, 0.123f }, { 91, 67, 2.0f / 3.0f }, // windows overlapping by one column and one row
        { 61, 83, 0.75f }, { 3, 301, 0.4f }, // one destination column
        { 1, 64, 0.999f }, // a one-column picture keeps one column at most once shrunk
        { 301, 3, 0.4f }, { 1200, 401, 0.003f }, // windows wider than a block
    };
    for (const Case& c : cases) {
        std::shared_ptr<HDRImage> image = noisyImage(c.w, c.h);
        std::shared_ptr<HDRImage> shrunk = image->cloneHDR(c.scale, false);
        expectReferenceMeans(*shrunk, *image, c.scale, "eager");
        // The generic buffer resampling gives the same records.
        const Buffer2D<PointHDR>& pixels = *image;
        Buffer2D<PointHDR> resized(shrunk->width(), shrunk->height());
        pixels.resizeTo(resized, c.scale);
        for (int y = 0; y < shrunk->height(); ++y)
            for (int x = 0; x < shrunk->width(); ++x)
                ASSERT_EQ(std::memcmp(&shrunk->pointAt(x, y), &elementOf(resized, x, y), sizeof(PointHDR)), 0)
                    << "resizeTo at " << c.scale << ": (" << x << ", " << y << ")";
    }
}

TEST(HDRImageShrink, LazySourceIsBroughtUpToDateFirst)
{
    std::shared_ptr<HDRImage> image = noisyImage(150, 97);
    auto lazy = std::static_pointer_cast<HDRImage>(image->lazyClone(1.0f, false));
    ASSERT_TRUE(lazy->lazy_);
    std::shared_ptr<HDRImage> shrunk = lazy->cloneHDR(0.3f, false);
    expectReferenceMeans(*shrunk, *image, 0.3f, "lazy");
}

} // namespace
