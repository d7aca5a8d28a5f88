#pragma once

// Synthetic HDR images for the document tests.

#include "Core/Buffer2D.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/PointHDR.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace HDRImageTest {

using Px24 = ColorRGB<unsigned char, false>;
using Px32 = ColorRGB<unsigned char, true>;
using Px48 = ColorRGB<unsigned short, false>;
using Px96 = ColorRGB<float, false>;

// A smooth colourful picture; every record of every tile is filled, also beyond the edges.
inline PointHDR syntheticPoint(int x, int y)
{
    PointHDR p;
    std::memset(&p, 0, sizeof p);
    const int Y = std::min(65535, 2000 + 331 * (x % 160) + 97 * (y % 200));
    p.Y = (unsigned short)Y;
    p.layer0 = (unsigned short)std::min(65535, Y + 800 * ((x + y) % 3));
    p.layer1 = (unsigned short)std::max(0, Y - 600 * (x % 2));
    p.layer2 = (unsigned short)std::min(65535, Y + 1500);
    p.detail = (unsigned short)std::max(0, Y - 300 * (y % 2));
    p.Cr = (unsigned short)(32768 + 120 * ((x * 7) % 100) - 6000);
    p.Cb = (unsigned short)(32768 + 110 * ((y * 5) % 100) - 5500);
    return p;
}

inline Buffer2D<PointHDR> syntheticPixels(int w, int h)
{
    Buffer2D<PointHDR> b(w, h);
    for (int t = 0; t < b.tilesCount(); ++t) {
        const int tx = t % b.tilesX_, ty = t / b.tilesX_;
        for (int i = 0; i < 1024; ++i)
            b.tile(t).data[i] = syntheticPoint(tx * 32 + (i & 31), ty * 32 + (i >> 5));
    }
    return b;
}

inline std::shared_ptr<HDRImage> syntheticImage(int w, int h, bool panorama = false)
{
    Buffer2D<PointHDR> pixels = syntheticPixels(w, h);
    return std::make_shared<HDRImage>(pixels, panorama);
}

inline PointHDR& recordAt(HDRImage& image, int x, int y)
{
    return elementOf(static_cast<Buffer2D<PointHDR>&>(image), x, y);
}

inline HDRImage::RenderPixel cacheAt(const HDRImage& image, int x, int y)
{
    const auto& c = image.renderCache;
    return c.tiles_.get()[(y >> 5) * c.tilesX_ + (x >> 5)].data[((y & 31) << 5) | (x & 31)];
}

// Rows of 32-bit words for the row exports.
struct Rows32 {
    int width;
    std::vector<unsigned int> words;
    Rows32(int w, int h)
        : width(w)
        , words(size_t(w) * size_t(std::max(h, 1)), 0u)
    {
    }
    std::function<unsigned char*(int)> callback()
    {
        return [this](int j) { return reinterpret_cast<unsigned char*>(words.data() + size_t(j) * size_t(width)); };
    }
    unsigned int at(int x, int y) const { return words[size_t(y) * size_t(width) + size_t(x)]; }
};

// A parameter record that changes the picture clearly.
inline Parameters lookParameters()
{
    Parameters p = Parameters::neutral();
    p.base.values[MaskParameters::Brightness] = 0.3f;
    p.base.values[MaskParameters::Saturation] = 0.4f;
    p.base.values[MaskParameters::Contrast] = 0.3f;
    p.base.values[MaskParameters::Temperature] = -0.3f;
    return p;
}

// The stored byte of mask k at (x, y), without any pending edit.
inline int storedMaskByte(const HDRImage& image, int k, int x, int y)
{
    const int w = image.width();
    std::vector<unsigned char> bytes(size_t(w) * size_t(image.height()));
    image.copyMaskToGrayscale(k, [&bytes, w](int row) { return bytes.data() + size_t(row) * size_t(w); });
    return bytes[size_t(y) * size_t(w) + size_t(x)];
}

// Pixels whose temporary mask holds an edit not yet merged into a mask.
inline int pendingPixels(const HDRImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pointAt(x, y).tmpMask != 0;
    return count;
}

} // namespace HDRImageTest
