/*
 * Draws the charts of the parameter controls, in pairs of a hue chart and a luminance chart. Each
 * public function hands a formula for one pixel to makeImage(), which fills rows in parallel,
 * converts each to the monitor's colours and packs it to 8 bits per channel. The formulas run on
 * several threads at once, so they must depend on their arguments alone. Row 0 is the top, and
 * positions are mostly taken as fractions of the size, so a chart keeps its look when resized.
 */
#include "Editor/ChartImages.h"

#include "Core/Parallel.h"
#include "Imaging/IccProfile.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

struct Rgb16 {
    unsigned short r, g, b;
};

unsigned short channel16(float c)
{
    // Clamping lets a formula overshoot 0..1 without wrapping round; the fraction is cut off, so
    // 0.5 gives 32767.
    return (unsigned short)int(std::clamp(c, 0.0f, 1.0f) * 65535.0f);
}

// Hexcone HSV with the hue in degrees.
Rgb16 hsv(float h, float s, float v)
{
    if (s == 0.0f)
        return { channel16(v), channel16(v), channel16(v) };
    // Takes off at most two turns, so hues must lie in 0 to below 1080. The largest come from
    // hueImage(), just under 771, which ends just under 51.
    for (int k = 0; k < 2 && h >= 360.0f; ++k)
        h -= 360.0f;
    // i is the 60 degree sector and f the position within it: h = 90 gives i = 1 and f = 0.5, and
    // with s = v = 1 the result is R 0.5, G 1, B 0.
    int const i = int(h / 60.0f);
    float const f = h / 60.0f - float(i);
    float const p = v * (1.0f - s);
    float const q = v * (1.0f - s * f);
    float const r = v * (1.0f - s * (1.0f - f));
    float R, G, B;
    switch (i) {
    case 0:
        R = v, G = r, B = p;
        break;
    case 1:
        R = q, G = v, B = p;
        break;
    case 2:
        R = p, G = v, B = r;
        break;
    case 3:
        R = p, G = q, B = v;
        break;
    case 4:
        R = r, G = p, B = v;
        break;
    default:
        R = v, G = p, B = q;
        break;
    }
    return { channel16(R), channel16(G), channel16(B) };
}

Rgb16 grey(float l)
{
    unsigned short const c = channel16(l);
    return { c, c, c };
}

// The frame shared by all images: one scratch row per worker, rows in parallel, one monitor
// conversion per row.
QImage makeImage(QSize size, std::function<Rgb16(int x, int y, int w, int h)> const& pixel)
{
    int const w = size.width();
    int const h = size.height();
    if (w <= 0 || h <= 0)
        return QImage();
    QImage image(w, h, QImage::Format_RGB32);
    auto const convert = iccMonitorConverter();
    unsigned const n = hardwareThreads();
    // Each worker has its own slice of w * 4 values, so parallel rows do not overwrite one
    // another. This needs workerIndex() to stay below n. The pixels fill the first w * 3 values of
    // the slice.
    std::vector<unsigned short> scratch(size_t(w) * n * 4, 0);
    parallel_for_(
        0, h, 1,
        [&](int y) {
            unsigned short* row = scratch.data() + size_t(workerIndex()) * w * 4;
            for (int x = 0; x < w; ++x) {
                Rgb16 const c = pixel(x, y, w, h);
                row[3 * x] = c.r;
                row[3 * x + 1] = c.g;
                row[3 * x + 2] = c.b;
            }
            // Works in place on the 16 bit values, before they are narrowed, so that the
            // conversion does not start from rounded 8 bit colours.
            convert(row, w);
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            // Rounds 16 bits to 8: 65535 gives 255, and 128 is still 0 while 129 becomes 1.
            for (int x = 0; x < w; ++x)
                line[x] = qRgb((row[3 * x] + 128) / 257, (row[3 * x + 1] + 128) / 257, (row[3 * x + 2] + 128) / 257);
        },
        n);
    return image;
}

float hueOf(int x, int w)
{
    // x stays below w, so the hue stays below 360; the middle column gives 180.
    return 360.0f * float(x) / float(w);
}

Rgb16 contrastPixel(int x, int y, int w, int h)
{
    float const fy = float(y), fh = float(h);
    float const s = 0.7f * (fh - fy) / fh + 0.3f;
    float const d = 1.05f * fy - 0.5f * fh;
    // A parabola over a rising ramp: v is 0.2 at the top, about 0.65 halfway down and about 0.44
    // near the bottom.
    float const v = (0.25f * fh * fh - d * d) * 1.2f / fh / fh + (0.3f * fy / fh + 0.2f);
    return hsv(hueOf(x, w), s, v);
}

Rgb16 luminanceContrastPixel(int x, int y, int w, int h)
{
    float const t = float(y) / float(h);
    float const o = 0.91f * float(x) / float(w);
    // Blends from o at the top to (o + 0.25) / 2 at the bottom, which narrows the range: 0 rises
    // to 0.125 and 0.91 falls to 0.58.
    return grey((o + 0.25f) * 0.5f * t + o * (1.0f - t));
}

bool oddCell(int x, int y)
{
    // A checkerboard of 2 x 2 pixel cells, whatever the image size: (1, 1) is even, (2, 0) odd.
    return (x / 2 + y / 2) % 2 != 0;
}

} // namespace

QImage brightnessImage(QSize size)
{
    return makeImage(size, [](int x, int y, int w, int h) {
        float const d = float(h - y);
        // Brightness falls with the square of the distance from the bottom, from 0.76 to about
        // 0.12.
        return hsv(hueOf(x, w), 1.0f, 0.64f * d * d / float(h) / float(h) + 0.12f);
    });
}

QImage luminanceBrightnessImage(QSize size)
{
    return makeImage(size, [](int x, int y, int w, int h) {
        float const u = float(x) / float(w);
        return grey((u + 0.25f) * 3.0f / 5.0f * (float(h - y) / float(h) + 0.2f));
    });
}

QImage contrastImage(QSize size)
{
    return makeImage(size, contrastPixel);
}

QImage luminanceContrastImage(QSize size)
{
    return makeImage(size, luminanceContrastPixel);
}

QImage midtoneContrastImage(QSize size)
{
    // Shares its formula with contrastImage(), so a change to contrastPixel() alters both charts.
    return makeImage(size, contrastPixel);
}

QImage luminanceMidtoneContrastImage(QSize size)
{
    return makeImage(size, luminanceContrastPixel);
}

QImage emphasizingLightImage(QSize size)
{
    return makeImage(size, [](int x, int y, int w, int h) {
        float const fy = float(y), fh = float(h);
        // Going down, saturation rises from 0.3 towards 1 while brightness falls from 0.72 towards
        // 0.22.
        return hsv(hueOf(x, w), 0.7f * fy / fh + 0.3f, 0.5f * (fh - fy) / fh + 0.22f);
    });
}

QImage luminanceEmphasizingLightImage(QSize size)
{
    return makeImage(size, [](int x, int y, int w, int h) {
        float const fh = float(h);
        return grey((0.78f * float(x) / float(w) + 0.156f) * ((fh - float(y)) / fh * 3.0f * 0.25f + 0.25f));
    });
}

QImage detailsImage(QSize size)
{
    return makeImage(size, [](int x, int y, int w, int h) {
        // Odd cells start at 0.75 * 0.6 = 0.45 and approach the 0.6 of the even ones, so the
        // pattern fades out towards the bottom.
        float const v = oddCell(x, y) ? (float(y) / float(h) * 0.25f + 0.75f) * 0.6f : 0.6f;
        return hsv(hueOf(x, w), 0.9f, v);
    });
}

QImage luminanceDetailsImage(QSize size)
{
    return makeImage(size, [](int x, int y, int w, int h) {
        float d = 0.78f * float(x) / float(w) + 0.078f;
        if (oddCell(x, y))
            d *= float(y) / float(h) * 0.25f + 0.75f;
        return grey(d);
    });
}

QImage clarityImage(QSize size)
{
    return makeImage(size, [](int x, int y, int w, int h) {
        float const fy = float(y), fh = float(h);
        double const square = double(y) * double(y) / (double(h) * double(h));
        float const v = float(-0.05 * square + double(0.5f * fy / fh + 0.22f));
        return hsv(hueOf(x, w), 0.7f * (fh - fy) / fh + 0.3f, v);
    });
}

QImage luminanceClarityImage(QSize size)
{
    return makeImage(size, [](int x, int y, int w, int h) {
        float const t = float(y) / float(h);
        float const o = 0.91f * float(x) / float(w);
        // The blend of luminanceContrastPixel() with a larger lift: at the bottom 0 becomes 0.25
        // and 0.91 becomes about 0.7.
        return grey((o + 0.5f) * 0.5f * t + o * (1.0f - t));
    });
}

QImage saturationImage(QSize size)
{
    return makeImage(size, [](int x, int y, int w, int h) {
        float const s = float(h - y) / float(h);
        return hsv(hueOf(x, w), s, 0.275f * s + 0.425f);
    });
}

QImage luminanceSaturationImage(QSize size)
{
    return makeImage(size, [](int x, int y, int w, int h) {
        float const t = float(y) / float(h);
        float const l = std::clamp(0.68f * float(x) / float(w) + 0.078f, 0.0f, 1.0f) * 255.0f;
        // Both factors reach 1 at the bottom, where the pixel turns grey. At the top, l = 150
        // gives red 50, green 100 and blue 150.
        float const a = t * 2.0f / 3.0f + 1.0f / 3.0f;
        float const b = t / 3.0f + 2.0f / 3.0f;
        auto const widen = [](int v) { return (unsigned short)((v & 0xff) * 257); };
        return Rgb16 { widen(int(a * l + (1.0f - a))), widen(int(b * l + (1.0f - a))), widen(int(l)) };
    });
}

QImage hueImage(QSize size)
{
    return makeImage(size, [](int x, int y, int w, int h) {
        // The shift against the column's own hue runs from 51 degrees at the top to about -50 at
        // the bottom. The added 411 holds a full turn, which keeps the sum positive for hsv().
        return hsv(hueOf(x, w) + 411.0f - float(y) * 0.5f * 201.0f / float(h), 1.0f, 0.6f);
    });
}

QImage luminanceHueImage(QSize size)
{
    return makeImage(size, [](int x, int y, int w, int h) {
        // Here the hue runs downwards, from 190 towards 290, and brightness runs across, from 0.1
        // towards 0.8.
        return hsv(float(y) * 100.0f / float(h) + 190.0f, 0.4f, 0.7f * float(x) / float(w) + 0.1f);
    });
}
