/*
 * Turns a path into a picture, reporting failure through an empty image instead of an exception or
 * a null pointer. The path is first checked for its file kind and for a dot in its name, then its
 * suffix picks one loader, and a picture with pixels gets its average computed. Exceptions from
 * any of these steps end as error text.
 */
#include "Imaging/FileSnapshot.h"
#include "Imaging/Image.h"
#include "Imaging/ImageRGB.h"

#include <QFileInfo>

#include <exception>
#include <functional>
#include <memory>
#include <new>

namespace {

// The 0 by 0 size marks the failure, and errorText carries the reason.
std::shared_ptr<Image> emptyImage(QString const& errorText)
{
    std::shared_ptr<Image> image = std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(0, 0);
    image->errorText = errorText;
    return image;
}

} // namespace

QString Image::fileRefusal(QString const& path)
{
    switch (FileSnapshot::kindOf(path)) {
    case FileSnapshot::Kind::Regular:
        // A null string means accepted; create() tests isNull(), so every refusal needs a non-null
        // text.
        return QString();
    case FileSnapshot::Kind::Missing:
        return tr("The image file not exist.");
    case FileSnapshot::Kind::Folder:
        return tr("The image file is a folder.");
    case FileSnapshot::Kind::Pipe:
        return tr("The image file is a pipe, not a regular file.");
    case FileSnapshot::Kind::Device:
        return tr("The image file is a device, not a regular file.");
    case FileSnapshot::Kind::Socket:
        return tr("The image file is a socket, not a regular file.");
    case FileSnapshot::Kind::Other:
        break;
    }
    return tr("The image file is not a regular file.");
}

std::shared_ptr<Image> Image::create(
    QString const& path, bool highlight, IccProfile const& rawProfile, std::function<void(float)> const& progress)
{
    std::shared_ptr<Image> result;
    try {
        // Nothing but a regular file reaches a reader: a pipe or a device would block
        // or never end.
        const QString refusal = fileRefusal(path);
        if (!refusal.isNull()) {
            result = emptyImage(refusal);
            result->fileName = path;
        }
        // A name without any dot has no suffix; "a." has an empty one and goes on.
        if (!QFileInfo(path).fileName().contains(QLatin1Char('.'))) {
            // This replaces an earlier refusal: a missing file named "photo" reports an unknown
            // type.
            result = emptyImage(tr("Unknown file type."));
            result->fileName = path;
        }
        if (result)
            return result;

        // EXR must be tested before HDR, because isHdr() accepts "exr" as well.
        if (isRaw(path))
            result = loadRawImage(path, highlight, rawProfile, progress);
        else if (isExr(path))
            result = loadExrImage(path);
        else if (isHdr(path))
            result = loadHdrImage(path);
        else
            result = loadOtherImage(path);

        // An empty image has no pixels to average and keeps its loader's errorText.
        if (result->width() != 0)
            result->updateAverage();
    } catch (std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to come first.
        result = emptyImage(tr("Out of memory."));
    } catch (std::exception& e) {
        result = emptyImage(QString::fromUtf8(e.what()));
    } catch (...) {
        result = emptyImage(tr("Unknown error."));
    }
    return result;
}
