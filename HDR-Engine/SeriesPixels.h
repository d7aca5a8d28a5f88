#pragma once

// The pixels of a bracketed series as the merge and the alignment use them: the
// checks a series must pass before its pixels are cast, the brightness order, and
// the per-type sample rules (luma, full scale, storing a float result).

#include "Core/ElementTraits.h"
#include "Imaging/ColorRGB.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

class Image;

// Throws std::runtime_error with a translated text (context "HDRImage") unless all
// images share one size and one of the pixel formats 8-bit RGB, 16-bit RGB or float
// RGB, and the size can be addressed by the per-pixel records.
void requireSeriesPixels(const std::vector<std::shared_ptr<Image>>& images);

// Sorts by Image::average, brightest or darkest first; an undefined average counts
// as the darkest.
void sortSeriesByAverage(std::vector<std::shared_ptr<Image>>& images, bool brightestFirst);

// Calls f(PixelTag<T>()) with the pixel type the format selects (8-bit for formats
// 0 and 1, 16-bit for 2, float for 3); returns false for any other format.
template <class T> struct PixelTag {
    using type = T;
};

template <class F> bool withPixelType(int colorFormat, F&& f)
{
    switch (colorFormat) {
    case 0:
    case 1:
        f(PixelTag<ColorRGB<unsigned char, false>>());
        return true;
    case 2:
        f(PixelTag<ColorRGB<unsigned short, false>>());
        return true;
    case 3:
        f(PixelTag<ColorRGB<float, false>>());
        return true;
    default:
        return false;
    }
}

// Float to an integer range: NaN and values below 0 give 0, values above hi give hi,
// the rest are truncated.
inline unsigned clampTruncate(float v, float hi)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= hi)
        return unsigned(hi);
    return unsigned(v);
}

template <class T> struct PixelSamples;

template <class S> struct PixelSamples<ColorRGB<S, false>> {
    using Pixel = ColorRGB<S, false>;
    static constexpr bool isFloat = std::is_floating_point<S>::value;
    // Full scale: 255, 65535, or 1 for float samples.
    static constexpr float max = std::is_same<S, unsigned char>::value ? 255.0f
        : std::is_same<S, unsigned short>::value                       ? 65535.0f
                                                                       : 1.0f;

    static float luma(const Pixel& p) { return (float(p.r) * 0.299f + float(p.g) * 0.587f) + float(p.b) * 0.114f; }
    static float largest(const Pixel& p) { return std::max(float(p.r), std::max(float(p.g), float(p.b))); }

    // Integer samples: limited to 0..max, then truncated; float samples as they are.
    static S store(float v)
    {
        if constexpr (isFloat)
            return v;
        else
            return S(clampTruncate(v, max));
    }
};
