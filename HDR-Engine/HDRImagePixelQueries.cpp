// Single-pixel queries of HDRImage for the canvas: rendered colour, chart colour
// and the white-balance pipette.

#include "HDR-Engine/HDRImage.h"

#include <algorithm>

// Renders the pixel afresh instead of reading the render cache, and takes the nearest edge pixel
// for a point off the image. The result has red in the low byte, so (255, 128, 0) returns 0x0080FF
// when no table is passed.
unsigned int HDRImage::rgbPoint(int x, int y, unsigned int* table) const
{
    // An empty image has to leave first: std::clamp is undefined when its upper bound, here -1,
    // lies below 0.
    if (width_ <= 0 || height_ <= 0)
        return 0;
    x = std::clamp(x, 0, width_ - 1);
    y = std::clamp(y, 0, height_ - 1);
    const RenderContext context = renderContext();
    unsigned char rgb[3];
    RenderKernel::renderPixel(context, pointAt(x, y), rgb, neutralRendering);
    unsigned int r = rgb[0], g = rgb[1], b = rgb[2];
    if (table) {
        // The table uses the opposite channel order, with red in bits 16 to 23 of index and entry:
        // (255, 128, 0) reads entry 0xFF8000.
        const unsigned int v = table[r << 16 | g << 8 | b];
        r = (v >> 16) & 255;
        g = (v >> 8) & 255;
        b = v & 255;
    }
    return r | g << 8 | b << 16;
}

ColorRGB<float, false> HDRImage::color(int x, int y) const
{
    if (width_ <= 0 || height_ <= 0)
        return ColorRGB<float, false> { 0.0f, 0.0f, 0.0f };
    x = std::clamp(x, 0, width_ - 1);
    y = std::clamp(y, 0, height_ - 1);
    const PointHDR& p = pointAt(x, y);
    if (neutralRendering)
        return RenderKernel::neutralConversion(p);
    return RenderKernel::colorAtPixel(renderContext(), p);
}

ColorRGB<float, false> HDRImage::wbColor(PointHDR const& p, float& t, float& k, float& tL, float& kL) const
{
    using MP = MaskParameters;
    const MaskParameters& base = parameters.base;
    // The block selected by currentMask is left out of the sums: with a mask selected the base
    // counts in full, with 0 the base itself is left out.
    if (currentMask != 0) {
        t = base.values[MP::Temperature];
        k = base.values[MP::Tint];
        tL = base.values[MP::TemperatureLights];
        kL = base.values[MP::TintLights];
    } else {
        t = k = tL = kL = 0.0f;
    }
    for (int m = 1; m <= 12; ++m) {
        const MaskParameters& block = parameters.maskBlocks[m - 1];
        if (m == currentMask || !block.enabled)
            continue;
        // Scales a mask value of 0 to 255 to a weight of 0 to 1, so 51 adds a fifth of that mask's
        // settings.
        const float w = float(p.masks[m - 1]) * 0.00392156886f;
        if (w == 0.0f)
            continue;
        t += w * block.values[MP::Temperature];
        k += w * block.values[MP::Tint];
        tL += w * block.values[MP::TemperatureLights];
        kL += w * block.values[MP::TintLights];
    }
    return RenderKernel::neutralConversion(p);
}

ColorRGB<float, false> HDRImage::wbColor(int x, int y, float& t, float& k, float& tL, float& kL) const
{
    t = k = tL = kL = 0.0f;
    float r = 0.0f, g = 0.0f, b = 0.0f;
    int count = 0;
    // The 5 by 5 window is clipped to the image: at corner (0, 0) it holds 9 pixels, and beyond
    // the right edge x0 exceeds x1, so the loops do not run.
    const int x0 = std::max(x - 2, 0), x1 = std::min(x + 2, width_ - 1);
    const int y0 = std::max(y - 2, 0), y1 = std::min(y + 2, height_ - 1);
    for (int j = y0; j <= y1; ++j) {
        for (int i = x0; i <= x1; ++i) {
            float t1, k1, tL1, kL1;
            const ColorRGB<float, false> c = wbColor(pointAt(i, j), t1, k1, tL1, kL1);
            r += c.r;
            g += c.g;
            b += c.b;
            t += t1;
            k += k1;
            tL += tL1;
            kL += kL1;
            ++count;
        }
    }
    // A window that misses the image entirely has no mean: no colour, no contribution.
    if (count == 0)
        return ColorRGB<float, false> { 0.0f, 0.0f, 0.0f };
    // Dividing by the pixels visited, not by 25, keeps the mean right at the edges.
    const float n = float(count);
    t /= n;
    k /= n;
    tL /= n;
    kL /= n;
    return ColorRGB<float, false> { r / n, g / n, b / n };
}
