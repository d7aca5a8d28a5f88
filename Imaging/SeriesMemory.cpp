#include "Imaging/SeriesMemory.h"

#include "Imaging/HDRLoader.h"
#include "Imaging/Image.h"
#include "Imaging/MemoryCheck.h"
#include "Imaging/TiffDirectoryCheck.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace {

double bytesOfFormat(int colorFormat)
{
    switch (colorFormat) {
    case RGB24:
        return 3.0;
    case RGB32:
        return 4.0;
    case RGB48:
        return 6.0;
    default:
        return 12.0;
    }
}

SeriesMemory::Frame scaled(double width, double height, float scale, double bytesPerPixel)
{
    SeriesMemory::Frame frame;
    if (width <= 0.0 || height <= 0.0)
        return frame;
    const double factor = scale > 0.0f ? double(scale) : 1.0;
    frame.width = std::ceil(width * factor);
    frame.height = std::ceil(height * factor);
    frame.bytesPerPixel = bytesPerPixel;
    return frame;
}

} // namespace

SeriesMemory::Frame SeriesMemory::declared(QString const& path, float scale)
{
    int width = 0, height = 0;
    // The readers of both keep 16-bit and float pixels whatever the file stores.
    if (Image::isRaw(path))
        return Image::declaredRawSize(path, width, height) ? scaled(width, height, scale, bytesOfFormat(RGB48))
                                                           : Frame();
    if (Image::isExr(path))
        return Image::declaredExrSize(path, width, height) ? scaled(width, height, scale, bytesOfFormat(RGB96))
                                                           : Frame();
    if (Image::isHdr(path)) {
        if (!HDRLoader::readSize(path.toLocal8Bit().constData(), width, height))
            return {};
        return scaled(width, height, scale, bytesOfFormat(RGB96));
    }
    // Only headers that their libraries read without the picture's data; libtiff copies a
    // directory's tags, so a TIFF whose tags claim too much is not opened.
    if (!TiffDirectoryCheck::refusal(path).isNull())
        return {};
    QImageReader reader(path);
    const QByteArray format = reader.format().toLower();
    if (format != "jpeg" && format != "jpg" && format != "png" && format != "tiff" && format != "tif")
        return {};
    const QSize size = reader.size();
    if (!size.isValid())
        return {};
    // The Qt reader keeps pictures of more than 32 bits a pixel in 16-bit samples.
    const QImage::Format pixels = reader.imageFormat();
    const bool deep = pixels != QImage::Format_Invalid && QImage::toPixelFormat(pixels).bitsPerPixel() > 32;
    return scaled(size.width(), size.height(), scale, bytesOfFormat(deep ? RGB48 : RGB24));
}

SeriesMemory::Frame SeriesMemory::of(Image const& image)
{
    return scaled(image.width(), image.height(), 1.0f, bytesOfFormat(image.colorFormat()));
}

bool SeriesMemory::fits(std::vector<Frame> const& frames, bool aligned)
{
    Frame largest;
    for (const Frame& frame : frames)
        if (frame.known()
            && MemoryCheck::storedPixels(frame.width, frame.height) * frame.bytesPerPixel
                > MemoryCheck::storedPixels(largest.width, largest.height) * largest.bytesPerPixel)
            largest = frame;
    if (!largest.known())
        return true;
    double kept = 0.0;
    for (const Frame& frame : frames) {
        const Frame& counted = frame.known() ? frame : largest;
        kept += MemoryCheck::storedPixels(counted.width, counted.height) * counted.bytesPerPixel;
    }
    const double pixels = MemoryCheck::storedPixels(largest.width, largest.height);
    // Alignment keeps each frame beside its warped copy; the merge ends with the document.
    const double alignment = aligned && frames.size() >= 2 ? 2.0 * kept + pixels * alignmentBytesPerPixel : 0.0;
    const double merge = kept + pixels * (mergeBytesPerPixel + MemoryCheck::documentBytesPerPixel);
    return MemoryCheck::fits(0.0, std::max(alignment, merge));
}
