/*
 * Vets a series of images and orders it by brightness. The check compares every image with the
 * first, so format and size limits need testing only once, and it throws at the first rule broken.
 * The sort moves only the shared pointers and checks nothing itself.
 */
#include "HDR-Engine/SeriesPixels.h"

#include "HDR-Engine/PixelRecord.h"
#include "Imaging/Image.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const char* text)
{
    throw std::runtime_error(QCoreApplication::translate("HDRImage", text).toUtf8().toStdString());
}

} // namespace

void requireSeriesPixels(const std::vector<std::shared_ptr<Image>>& images)
{
    // An empty series passes; front() below needs at least one element.
    if (images.empty())
        return;
    const Image& first = *images.front();
    const int format = first.colorFormat();
    for (const std::shared_ptr<Image>& image : images)
        if (image->colorFormat() != format)
            fail(QT_TRANSLATE_NOOP("HDRImage", "The images of the series have different pixel formats."));
    if (format != RGB24 && format != RGB48 && format != RGB96)
        fail(QT_TRANSLATE_NOOP("HDRImage", "The pixel format of the images is not supported."));
    for (const std::shared_ptr<Image>& image : images)
        if (image->width() != first.width() || image->height() != first.height())
            fail(QT_TRANSLATE_NOOP("HDRImage", "The images of the series have different sizes."));
    const int w = first.width(), h = first.height();
    // The product is taken in 64 bits: 65536 x 65536 is 2^32, one above UINT32_MAX, and would wrap
    // to 0 in 32 bits. A negative side counts as 0 rather than turning huge in the cast.
    if (w > PixelRecord::maxSide || h > PixelRecord::maxSide
        || uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0)) > UINT32_MAX)
        fail(QT_TRANSLATE_NOOP("HDRImage", "The images are too large."));
}

void sortSeriesByAverage(std::vector<std::shared_ptr<Image>>& images, bool brightestFirst)
{
    // NaN compares false with everything, which would break the strict weak ordering std::sort
    // requires.
    auto key
        = [](const std::shared_ptr<Image>& image) { return std::isnan(image->average) ? -INFINITY : image->average; };
    std::sort(images.begin(), images.end(), [&](const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b) {
        // Equal averages may end up in either order, since std::sort is not stable.
        return brightestFirst ? key(a) > key(b) : key(a) < key(b);
    });
}
