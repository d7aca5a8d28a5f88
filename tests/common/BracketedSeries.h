#pragma once

// Bracketed series of a known scene, the one generator of the tests' exposures: a linear
// radiance field exposed with a gain per shot, clipped at full scale and encoded like a
// camera, as images in memory or as picture files the loader reads. Tests define their
// scenes; this header turns a scene into exposures.

#include "Imaging/ImageRGB.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRgba64>
#include <QSize>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace Bracket {

struct Radiance {
    float r, g, b;
};

using Scene = std::function<Radiance(float x, float y)>;
// Pixel (x, y) shows the scene at the point the displacement moves (x, y) to.
using Displacement = std::function<void(float& x, float& y)>;

// How the camera turns light, clipped to 0..1, into a level: kept linear, or encoded with a
// gamma of 2.2 or the sRGB curve; the level is rounded down or to the nearest.
enum class Curve { Linear, Gamma22, Srgb };
enum class Rounding { Down, Nearest };
struct Camera {
    Curve curve = Curve::Linear;
    Rounding rounding = Rounding::Down;
};

// A quarter, once and four times the light: the usual bracket, darkest first.
inline constexpr float standardGains[3] = { 0.25f, 1.0f, 4.0f };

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

// Light on the 0..1 scale after clipping and the camera's curve.
inline float encode(float light, Curve curve)
{
    const float v = std::min(1.0f, std::max(0.0f, light));
    switch (curve) {
    case Curve::Gamma22:
        return std::pow(v, 1.0f / 2.2f);
    case Curve::Srgb:
        return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    case Curve::Linear:
        break;
    }
    return v;
}

template <class P> P pixelOf(Radiance v, float gain, Camera camera = {})
{
    using S = decltype(P {}.r);
    auto sample = [gain, camera](float c) {
        const float level = encode(c * gain, camera.curve) * Scale<P>::max;
        return S(camera.rounding == Rounding::Nearest ? level + 0.5f : level);
    };
    return P { sample(v.r), sample(v.g), sample(v.b) };
}

// The scene exposed with gain as a w x h image.
template <class P>
std::shared_ptr<ImageRGB<P>> expose(
    int w, int h, float gain, const Scene& scene, const Displacement& displace = {}, Camera camera = {})
{
    auto image = std::make_shared<ImageRGB<P>>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sx = float(x), sy = float(y);
            if (displace)
                displace(sx, sy);
            (*image)(x, y) = pixelOf<P>(scene(sx, sy), gain, camera);
        }
    image->updateAverage();
    return image;
}

// One exposure per gain, in the order of the gains.
template <class P>
std::vector<std::shared_ptr<Image>> series(int w, int h, const Scene& scene,
    std::vector<float> const& gains = { std::begin(standardGains), std::end(standardGains) }, Camera camera = {})
{
    std::vector<std::shared_ptr<Image>> images;
    for (float gain : gains)
        images.push_back(expose<P>(w, h, gain, scene, {}, camera));
    return images;
}

// The scene exposed with gain as a picture with 8 bits a channel, or 16 when deep.
inline QImage picture(QSize size, float gain, const Scene& scene, Camera camera, bool deep)
{
    QImage image(size, deep ? QImage::Format_RGBX64 : QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const Radiance v = scene(float(x), float(y));
            if (deep) {
                const auto p = pixelOf<ColorRGB<unsigned short, false>>(v, gain, camera);
                image.setPixelColor(x, y, QColor::fromRgba64(QRgba64::fromRgba64(p.r, p.g, p.b, 65535)));
            } else {
                const auto p = pixelOf<ColorRGB<unsigned char, false>>(v, gain, camera);
                image.setPixel(x, y, qRgb(p.r, p.g, p.b));
            }
        }
    return image;
}

// TIFF files hold 16 bits a channel, every other format 8.
inline bool isDeep(QString const& path)
{
    return QFileInfo(path).suffix().startsWith("tif", Qt::CaseInsensitive);
}

// Writes a picture in the format the path's suffix names, JPEG at quality 95.
inline bool writePicture(QString const& path, QImage const& image)
{
    QImageWriter writer(path);
    if (!isDeep(path))
        writer.setQuality(95);
    return writer.write(image);
}

// Writes one exposure of the scene to path (see isDeep and writePicture).
inline bool writeExposure(QString const& path, QSize size, float gain, const Scene& scene, Camera camera = {})
{
    return writePicture(path, picture(size, gain, scene, camera, isDeep(path)));
}

// Files of consecutive series in one folder: <prefix><n>.<suffix>, n counting from first with
// four digits; within a series, exposure k has gains[k], or the last gain when the series is
// longer than the list.
struct NumberedFiles {
    QString prefix = "IMG_";
    int series = 1;
    int exposures = 3;
    QString suffix = "jpg";
    int first = 1;
    std::vector<float> gains = { std::begin(standardGains), std::end(standardGains) };
};

// Writes the files into folder (made when missing); returns the absolute paths written, in
// order, without those that failed.
inline QStringList writeNumbered(
    QString const& folder, NumberedFiles const& files, QSize size, const Scene& scene, Camera camera = {})
{
    QDir().mkpath(folder);
    const bool deep = isDeep("." + files.suffix);
    std::vector<QImage> pictures;
    for (float gain : files.gains)
        pictures.push_back(picture(size, gain, scene, camera, deep));
    QStringList paths;
    for (int i = 0; i < files.series * files.exposures; ++i) {
        const QString path = QDir(folder).absoluteFilePath(
            QString("%1%2.%3").arg(files.prefix).arg(files.first + i, 4, 10, QChar('0')).arg(files.suffix));
        const int k = std::min(i % files.exposures, int(pictures.size()) - 1);
        if (writePicture(path, pictures[k]))
            paths << path;
    }
    return paths;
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

} // namespace Bracket
