#pragma once

// A small outdoor scene for the end-to-end tests: sky with a sun, hills with fine
// texture, a red house with a lit window. Three 16-bit exposures of it are fused by
// the engine; saves write their working folders under a private temporary folder.

#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/HDRImage.h"
#include "Imaging/ExifTool.h"
#include "Imaging/IccProfile.h"
#include "Imaging/TempDirectory.h"
#include "common/BracketedSeries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace EndToEnd {

constexpr int W = 240;
constexpr int H = 160;

// Top of the ground at column x.
inline float horizon(float x)
{
    return 0.45f * H + 10.0f * std::sin(x / 37.0f) + 5.0f * std::sin(x / 11.0f + 1.0f);
}

inline bool inHouse(float x, float y)
{
    return x >= 0.12f * W && x < 0.34f * W && y >= 0.56f * H && y < 0.82f * H;
}

inline bool inWindow(float x, float y)
{
    return x >= 0.18f * W && x < 0.25f * W && y >= 0.62f * H && y < 0.70f * H;
}

// Linear radiance, from about 0.01 in the shadows to 30 in the sun.
inline Bracket::Radiance scene(float x, float y)
{
    const float sunX = 0.78f * W, sunY = 0.17f * H;
    const float d = std::hypot(x - sunX, y - sunY);
    const float top = horizon(x);
    if (y < top) {
        if (d < 12.0f)
            return { 30.0f, 28.0f, 22.0f };
        const float halo = 2.5f * std::exp(-(d - 12.0f) / 18.0f);
        const float v = 0.45f + 0.55f * (1.0f - y / top);
        return { 0.45f * v + halo, 0.65f * v + 0.9f * halo, 1.1f * v + 0.6f * halo };
    }
    if (inWindow(x, y))
        return { 1.6f, 1.3f, 0.7f };
    if (inHouse(x, y)) {
        const float bricks = (int(y / 6.0f) % 2 == 0 || int(x / 9.0f) % 5 != 0) ? 1.0f : 0.6f;
        return { 0.30f * bricks, 0.06f * bricks, 0.05f * bricks };
    }
    const float fine = 0.5f + 0.5f * std::sin(x * 0.55f) * std::sin(y * 0.47f);
    const float patches = 0.5f + 0.5f * std::sin(x / 23.0f + y / 31.0f);
    const float depth = std::clamp((y - top) / (H - top), 0.0f, 1.0f);
    const float g = (0.03f + 0.08f * patches + 0.04f * fine) * (1.0f - 0.6f * depth);
    return { 0.55f * g, 0.85f * g, 0.30f * g };
}

inline std::vector<std::shared_ptr<Image>> series()
{
    return Bracket::series<ColorRGB<unsigned short, false>>(W, H, scene);
}

inline std::shared_ptr<HDRImage> fuse()
{
    HDREngine engine;
    engine.setSourceImages(series());
    const bool ok = engine.createHDRImage(false, false, true);
    EXPECT_TRUE(ok) << engine.errorText.toStdString();
    return ok ? engine.hdrImage : nullptr;
}

// Points the global working-folder location at a private folder for the object's life.
class SaveFolder {
public:
    SaveFolder()
        : saved_(tempDirectory)
    {
        if (IccProfile::sRGB().isNull())
            IccProfile::readSystemProfiles();
        tempDirectory = QDir(dir_.path()).absolutePath();
        QDir().mkpath(out());
    }
    ~SaveFolder() { tempDirectory = saved_; }
    SaveFolder(SaveFolder const&) = delete;
    SaveFolder& operator=(SaveFolder const&) = delete;

    bool isValid() const { return dir_.isValid(); }
    // Where the tests put their own files.
    QString out() const { return QDir(dir_.path()).absolutePath() + "/out"; }
    QString file(QString const& name) const { return out() + "/" + name; }

private:
    QTemporaryDir dir_;
    QString saved_;
};

inline QByteArray fileBytes(QString const& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Mean absolute difference per channel of two pictures of one size, 0..255.
inline double meanDifference(QImage const& a, QImage const& b, QRect area = QRect())
{
    if (area.isNull())
        area = a.rect();
    double sum = 0.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * area.width() * area.height());
}

// Standard deviation of the grey values.
inline double grayDeviation(QImage const& image)
{
    double sum = 0.0, squares = 0.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double g = qGray(image.pixel(x, y));
            sum += g;
            squares += g * g;
        }
    const double n = double(image.width()) * image.height();
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

inline double meanGray(QImage const& image, QRect const& area)
{
    double sum = 0.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qGray(image.pixel(x, y));
    return sum / (double(area.width()) * area.height());
}

} // namespace EndToEnd
