#pragma once

// A bracketed series of a small generated scene, written as files the loader accepts and the
// engine merges: a blue sky that brightens towards a sun low on the left, a dark hill with a
// lit window, and a ground ramp that runs dark to bright from left to right. Three exposures
// a factor of four apart, darkest first, as 8-bit JPEG or 16-bit TIFF.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QRgba64>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace Road {

constexpr int width = 160;
constexpr int height = 120;
constexpr float gains[3] = { 0.25f, 1.0f, 4.0f };

// Linear radiance of the scene in channel 0 (red), 1 (green) or 2 (blue).
inline float scene(int x, int y, int channel)
{
    const float fx = float(x) / float(width - 1);
    const float fy = float(y) / float(height - 1);
    const float horizon = 0.55f + 0.08f * std::sin(6.0f * fx);
    const float sunX = 0.25f, sunY = 0.3f;
    const float sun = std::hypot(fx - sunX, (fy - sunY) * 0.75f);
    static constexpr float sky[3] = { 0.35f, 0.55f, 1.0f };
    static constexpr float hill[3] = { 0.5f, 0.4f, 0.25f };
    if (fy < horizon) {
        if (sun < 0.06f)
            return 3.0f * (channel == 2 ? 0.85f : 1.0f);
        const float glow = 0.25f + 0.9f / (1.0f + 40.0f * sun * sun);
        return sky[channel] * glow * (0.6f + 0.4f * fy / horizon);
    }
    const bool window = fx > 0.62f && fx < 0.72f && fy > horizon + 0.1f && fy < horizon + 0.2f;
    if (window)
        return channel == 2 ? 0.6f : 1.2f;
    const float ramp = 0.01f * std::pow(30.0f, fx);
    return hill[channel] * ramp * (0.7f + 0.3f * fy);
}

inline float encode(float linear)
{
    return std::pow(std::clamp(linear, 0.0f, 1.0f), 1.0f / 2.2f);
}

// The scene exposed with gain: 8 bits per channel, or 16 when deep.
inline QImage exposure(float gain, bool deep)
{
    QImage image(width, height, deep ? QImage::Format_RGBX64 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = encode(scene(x, y, k) * gain);
            if (deep)
                image.setPixelColor(x, y,
                    QColor::fromRgba64(QRgba64::fromRgba64(quint16(c[0] * 65535.0f + 0.5f),
                        quint16(c[1] * 65535.0f + 0.5f), quint16(c[2] * 65535.0f + 0.5f), 65535)));
            else
                image.setPixel(
                    x, y, qRgb(int(c[0] * 255.0f + 0.5f), int(c[1] * 255.0f + 0.5f), int(c[2] * 255.0f + 0.5f)));
        }
    return image;
}

// Writes series x 3 files <prefix><n>.<suffix> (n from first, four digits), darkest first
// within each series; returns their absolute paths, or fewer when a write failed.
inline QStringList writeSeries(QString const& folder, QString const& prefix = "road_", int series = 1,
    QString const& suffix = "jpg", int first = 1)
{
    QStringList paths;
    const bool deep = suffix.startsWith("tif", Qt::CaseInsensitive);
    QDir().mkpath(folder);
    for (int i = 0; i < series * 3; ++i) {
        const QString path = QDir(folder).absoluteFilePath(
            QString("%1%2.%3").arg(prefix).arg(first + i, 4, 10, QChar('0')).arg(suffix));
        QImageWriter writer(path, deep ? "tiff" : "jpeg");
        if (!deep)
            writer.setQuality(95);
        if (writer.write(exposure(gains[i % 3], deep)))
            paths << path;
    }
    return paths;
}

} // namespace Road
