#pragma once

// Synthetic bracketed exposures for the merge and alignment tests: a known linear
// radiance field, exposed with a gain and clipped at full scale like a camera.

#include "Imaging/ImageRGB.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace Synthetic {

struct Radiance {
    float r, g, b;
};

using Scene = std::function<Radiance(float x, float y)>;

template <class P> struct Scale;
template <> struct Scale<ColorRGB<unsigned char, false>> {
    static constexpr float max = 255.0f;
};
template <> struct Scale<ColorRGB<unsigned short, false>> {
    static constexpr float max = 65535.0f;
};
template <> struct Scale<ColorRGB<float, false>> {
    static constexpr float max = 1.0f;
};

template <class P> P pixelOf(Radiance v, float gain)
{
    using S = decltype(P {}.r);
    auto sample = [gain](float c) {
        const float s = std::min(1.0f, std::max(0.0f, c * gain));
        return S(s * Scale<P>::max);
    };
    return P { sample(v.r), sample(v.g), sample(v.b) };
}

// Pixel (x, y) shows the scene at (x, y) + displacement(x, y).
template <class P>
std::shared_ptr<ImageRGB<P>> expose(
    int w, int h, float gain, const Scene& scene, const std::function<void(float&, float&)>& displace = {})
{
    auto image = std::make_shared<ImageRGB<P>>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sx = float(x), sy = float(y);
            if (displace)
                displace(sx, sy);
            (*image)(x, y) = pixelOf<P>(scene(sx, sy), gain);
        }
    image->updateAverage();
    return image;
}

// Channel values of a pixel on the 0..1 scale.
template <class P> Radiance unit(const P& p)
{
    return Radiance { float(p.r) / Scale<P>::max, float(p.g) / Scale<P>::max, float(p.b) / Scale<P>::max };
}

template <class P> bool samePixels(const Buffer2D<P>& a, const Buffer2D<P>& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const P& p = elementOf(a, x, y);
            const P& q = elementOf(b, x, y);
            if (p.r != q.r || p.g != q.g || p.b != q.b)
                return false;
        }
    return true;
}

} // namespace Synthetic
