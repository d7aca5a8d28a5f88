#pragma once

// A bracketed series of a small generated scene, written as files the loader accepts and the
// engine merges: a blue sky that brightens towards a sun low on the left, a dark hill with a
// lit window, and a ground ramp that runs dark to bright from left to right. Three exposures
// a factor of four apart, darkest first, as 8-bit JPEG or 16-bit TIFF.

#include "common/BracketedSeries.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cmath>

namespace Road {

constexpr int width = 160;
constexpr int height = 120;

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

// The scene at whole pixels, for the series generator.
inline Bracket::Radiance sceneAt(float x, float y)
{
    return { scene(int(x), int(y), 0), scene(int(x), int(y), 1), scene(int(x), int(y), 2) };
}

// The camera of the series: gamma 2.2, levels rounded to the nearest.
constexpr Bracket::Camera camera { Bracket::Curve::Gamma22, Bracket::Rounding::Nearest };

// The scene exposed with gain: 8 bits per channel, or 16 when deep.
inline QImage exposure(float gain, bool deep)
{
    return Bracket::picture(QSize(width, height), gain, sceneAt, camera, deep);
}

// Writes series x 3 files <prefix><n>.<suffix> (n from first, four digits), darkest first
// within each series; returns their absolute paths, or fewer when a write failed.
inline QStringList writeSeries(QString const& folder, QString const& prefix = "road_", int series = 1,
    QString const& suffix = "jpg", int first = 1)
{
    Bracket::NumberedFiles files;
    files.prefix = prefix;
    files.series = series;
    files.exposures = 3;
    files.suffix = suffix;
    files.first = first;
    return Bracket::writeNumbered(folder, files, QSize(width, height), sceneAt, camera);
}

} // namespace Road
