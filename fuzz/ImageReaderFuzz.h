#pragma once

// Shared part of the image reader fuzz programs. The readers take a path, so each
// input is written to one file in a private temporary folder first. Every input
// must give an image: the empty image with an error text, or a picture with rows
// and columns and no error text. A float picture holds finite samples of at least 0.

#include "FuzzSupport.h"

#include "Imaging/Image.h"
#include "Imaging/ImageRGB.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ImageReaderFuzz {

// Writes the input to the file name in the private folder and returns its path.
inline QString writeInput(const uint8_t* data, size_t size, const char* name)
{
    static QTemporaryDir dir;
    FuzzSupport::check(dir.isValid(), "no temporary folder");
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    FuzzSupport::check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input");
    FuzzSupport::check(
        file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size), "cannot write the input");
    return path;
}

inline void checkResult(std::shared_ptr<Image> const& image, QString const& path)
{
    FuzzSupport::check(image != nullptr, "null image");
    if (image->width() == 0 || image->height() == 0) {
        FuzzSupport::check(image->width() == 0 && image->height() == 0, "failed load kept rows or columns");
        FuzzSupport::check(!image->errorText.isEmpty(), "failed load without an error text");
        return;
    }
    FuzzSupport::check(image->width() > 0 && image->height() > 0, "negative size");
    FuzzSupport::check(image->errorText.isEmpty(), "loaded image carries an error");
    FuzzSupport::check(image->fileName == path, "loaded image without its path");
    if (auto* floats = dynamic_cast<ImageRGB<ColorRGB<float, false>>*>(image.get()))
        for (int y = 0; y < floats->height(); ++y)
            for (int x = 0; x < floats->width(); ++x) {
                const ColorRGB<float, false>& p = elementOf(*floats, x, y);
                for (const float s : { p.r, p.g, p.b })
                    FuzzSupport::check(std::isfinite(s) && s >= 0.0f, "float sample not finite or negative");
            }
}

} // namespace ImageReaderFuzz
