#include "Imaging/FloatSamples.h"
#include "Imaging/HDRLoader.h"
#include "Imaging/Image.h"
#include "Imaging/ImageRGB.h"
#include "Imaging/MemoryCheck.h"

#include "Core/Parallel.h"

#include <QCoreApplication>

#include <memory>
#include <new>

std::shared_ptr<Image> Image::loadHdrImage(QString const& path)
{
    using Image96 = ImageRGB<ColorRGB<float, false>>;
    std::shared_ptr<Image> failure = std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(0, 0);
    failure->errorText = tr("Cannot open the image file.");

    HDRLoaderResult result;
    result.cols = nullptr;
    // cols belongs to this call whatever happens, also when the decoder throws.
    struct Release {
        HDRLoaderResult& result;
        ~Release() { delete[] result.cols; }
    } release { result };

    const QByteArray localPath = path.toLocal8Bit();
    // The declared size first: the decoder's floats and the image hold 12 bytes a pixel each.
    int width = 0, height = 0;
    if (HDRLoader::readSize(localPath.constData(), width, height)
        && !MemoryCheck::fits(MemoryCheck::storedPixels(width, height), double(width) * double(height) * 24.0)) {
        failure->errorText = tr("Out of memory.");
        return failure;
    }
    if (!HDRLoader::load(localPath.constData(), result)) {
        if (!result.complete) {
            // The text Qt's readers give a file that lacks part of its picture.
            failure->errorText = QCoreApplication::translate("QImageReader", "Unable to read image data");
            failure->fileName = path;
        }
        return failure;
    }

    std::shared_ptr<Image96> image;
    try {
        image = std::make_shared<Image96>(result.width, result.height);
    } catch (std::bad_alloc&) {
        failure->errorText = tr("Out of memory.");
        return failure;
    } catch (...) {
        return failure;
    }

    // RGBE samples are finite (at most 255/256 x 2^127): there is no infinity to replace.
    const float* cols = result.cols;
    const int columns = result.width;
    Image96* target = image.get();
    parallel_for_(
        0, result.height, 1,
        [=](int y) {
            const float* s = cols + size_t(y) * size_t(columns) * 3;
            for (int x = 0; x < columns; ++x, s += 3)
                elementOf(*target, x, y) = { keptSample(s[0]), keptSample(s[1]), keptSample(s[2]) };
        },
        hardwareThreads());
    image->fileName = path;
    return image;
}
