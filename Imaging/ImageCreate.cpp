#include "Imaging/Image.h"
#include "Imaging/ImageRGB.h"

#include <QFileInfo>

#include <exception>
#include <functional>
#include <memory>
#include <new>

namespace {

std::shared_ptr<Image> emptyImage(QString const& errorText)
{
    std::shared_ptr<Image> image = std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(0, 0);
    image->errorText = errorText;
    return image;
}

} // namespace

std::shared_ptr<Image> Image::create(
    QString const& path, bool highlight, IccProfile const& rawProfile, std::function<void(float)> const& progress)
{
    std::shared_ptr<Image> result;
    try {
        if (!fileExists(path)) {
            result = emptyImage(tr("The image file not exist."));
            result->fileName = path;
        }
        // A name without any dot has no suffix; "a." has an empty one and goes on.
        if (!QFileInfo(path).fileName().contains(QLatin1Char('.'))) {
            result = emptyImage(tr("Unknown file type."));
            result->fileName = path;
        }
        if (result)
            return result;

        if (isRaw(path))
            result = loadRawImage(path, highlight, rawProfile, progress);
        else if (isExr(path))
            result = loadExrImage(path);
        else if (isHdr(path))
            result = loadHdrImage(path);
        else
            result = loadOtherImage(path);

        if (result->width() != 0)
            result->updateAverage();
    } catch (std::bad_alloc&) {
        result = emptyImage(tr("Out of memory."));
    } catch (std::exception& e) {
        result = emptyImage(QString::fromUtf8(e.what()));
    } catch (...) {
        result = emptyImage(tr("Unknown error."));
    }
    return result;
}
