#pragma once

// Source folders for the batch tests: bracketed series of a known scene written as 8-bit
// JPEG and 16-bit TIFF, and single HDR pictures as OpenEXR and Radiance, a few pixels large.

#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/FileBytes.h"
#include "Imaging/support/RadianceWriter.h"

#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QRgba64>
#include <QString>
#include <QStringList>

#include <algorithm>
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

inline float encode(float linear)
{
    return std::pow(std::clamp(linear, 0.0f, 1.0f), 1.0f / 2.2f);
}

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
                    QColor::fromRgba64(QRgba64::fromRgba64(
                        quint16(c[0] * 65535.0f), quint16(c[1] * 65535.0f), quint16(c[2] * 65535.0f), 65535)));
            else
                image.setPixel(x, y, qRgb(int(c[0] * 255.0f), int(c[1] * 255.0f), int(c[2] * 255.0f)));
        }
    return image;
}

// series x exposures files named <prefix><n>.<suffix> with n counting from first (4 digits),
// exposed darkest to brightest within each series; returns the file names in order.
inline QStringList writeSeries(QString const& folder, int series, int exposures, QString const& suffix,
    QString const& prefix = "IMG_", int first = 1)
{
    QStringList names;
    const bool deep = suffix.startsWith("tif", Qt::CaseInsensitive);
    const QImage images[3] = { exposure(0.25f, deep), exposure(1.0f, deep), exposure(4.0f, deep) };
    for (int i = 0; i < series * exposures; ++i) {
        const QString name = QString("%1%2.%3").arg(prefix).arg(first + i, 4, 10, QChar('0')).arg(suffix);
        QImageWriter writer(QDir(folder).filePath(name), deep ? "tiff" : "jpeg");
        if (!deep)
            writer.setQuality(95);
        if (writer.write(images[std::min(i % exposures, 2)]))
            names << name;
    }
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
