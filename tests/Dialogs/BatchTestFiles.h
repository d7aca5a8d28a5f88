#pragma once

// Source folders for the batch tests: bracketed series of a known scene written as 8-bit
// JPEG and 16-bit TIFF, and single HDR pictures as OpenEXR and Radiance, a few pixels large.

#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/FileBytes.h"
#include "Imaging/support/RadianceWriter.h"
#include "common/BracketedSeries.h"

#include <QFileInfo>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cmath>

namespace BatchTest {

constexpr int width = 64;
constexpr int height = 48;

// Linear radiance of the scene: a left-to-right ramp with a bright patch, tinted per channel.
inline float scene(int x, int y, int channel)
{
    const float ramp = 0.02f * std::pow(100.0f, float(x) / float(width - 1));
    const float v = (x > 40 && y < 16) ? 2.0f : ramp * (0.8f + 0.2f * float(y) / float(height - 1));
    return v * (channel == 0 ? 1.0f : channel == 1 ? 0.8f : 0.6f);
}

// The scene at whole pixels, for the series generator.
inline Bracket::Radiance sceneAt(float x, float y)
{
    return { scene(int(x), int(y), 0), scene(int(x), int(y), 1), scene(int(x), int(y), 2) };
}

// series x exposures files named <prefix><n>.<suffix> with n counting from first (4 digits),
// exposed darkest to brightest within each series and gamma-encoded (2.2, rounded down);
// returns the file names in order.
inline QStringList writeSeries(QString const& folder, int series, int exposures, QString const& suffix,
    QString const& prefix = "IMG_", int first = 1)
{
    Bracket::NumberedFiles files;
    files.prefix = prefix;
    files.series = series;
    files.exposures = exposures;
    files.suffix = suffix;
    files.first = first;
    QStringList names;
    for (QString const& path :
        Bracket::writeNumbered(folder, files, QSize(width, height), sceneAt, { Bracket::Curve::Gamma22 }))
        names << QFileInfo(path).fileName();
    return names;
}

inline bool writeExr(QString const& path)
{
    TestSupport::ExrSpec spec;
    spec.width = width;
    spec.height = height;
    for (int k = 0; k < 3; ++k) {
        TestSupport::ExrChannel channel;
        channel.name = std::string(1, "RGB"[k]);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                channel.values.push_back(scene(x, y, k));
        spec.channels.push_back(channel);
    }
    return TestSupport::writeExr(path, spec);
}

inline bool writeRadiance(QString const& path)
{
    std::vector<std::vector<TestSupport::Rgbe>> rows(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[y].push_back(TestSupport::toRgbe(scene(x, y, 0), scene(x, y, 1), scene(x, y, 2)));
    return TestSupport::writeBytes(path, TestSupport::radianceFile(rows, false));
}

} // namespace BatchTest
