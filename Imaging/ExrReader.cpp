#include "Imaging/Image.h"
#include "Imaging/ImageRGB.h"

#include "Core/Parallel.h"

#include <tinyexr.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

using Image24 = ImageRGB<ColorRGB<unsigned char, false>>;
using Image96 = ImageRGB<ColorRGB<float, false>>;

struct HeaderGuard {
    EXRHeader header;
    HeaderGuard() { InitEXRHeader(&header); }
    ~HeaderGuard() { FreeEXRHeader(&header); }
};

// tinyexr releases a failed image itself, so only a loaded one is freed here.
struct ImageGuard {
    EXRImage image;
    bool loaded = false;
    ImageGuard() { InitEXRImage(&image); }
    ~ImageGuard()
    {
        if (loaded)
            FreeEXRImage(&image);
    }
};

// Index of the last channel named exactly name, or -1.
int channelIndex(const EXRHeader& header, const char* name)
{
    int index = -1;
    for (int c = 0; c < header.num_channels; ++c)
        if (std::strcmp(header.channels[c].name, name) == 0)
            index = c;
    return index;
}

// Only full-resolution float or half channels are read; integer or subsampled
// channels hold a different amount or kind of data.
bool usable(const EXRHeader& header, int c)
{
    return c >= 0 && header.pixel_types[c] != TINYEXR_PIXELTYPE_UINT && header.channels[c].x_sampling <= 1
        && header.channels[c].y_sampling <= 1;
}

void freeMessage(const char*& message)
{
    if (message)
        FreeEXRErrorMessage(message);
    message = nullptr;
}

} // namespace

std::shared_ptr<Image> Image::loadExrImage(QString const& path)
{
    std::shared_ptr<Image> failure = std::make_shared<Image24>(0, 0);
    failure->errorText = tr("Cannot open the image file.");
    const QByteArray localPath = path.toLocal8Bit();

    try {
        // Tiled, multi-part and deep files keep their pixels elsewhere than in
        // scanline planes: they are refused before anything is loaded.
        EXRVersion version;
        if (ParseEXRVersionFromFile(&version, localPath.constData()) != TINYEXR_SUCCESS)
            return failure;
        if (version.tiled || version.multipart || version.non_image)
            return failure;

        HeaderGuard h;
        const char* message = nullptr;
        const int parsed = ParseEXRHeaderFromFile(&h.header, &version, localPath.constData(), &message);
        freeMessage(message);
        if (parsed != TINYEXR_SUCCESS || h.header.tiled || h.header.multipart || h.header.non_image)
            return failure;
        for (int c = 0; c < h.header.num_channels; ++c)
            if (h.header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF)
                h.header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;

        const int r = channelIndex(h.header, "R");
        const int g = channelIndex(h.header, "G");
        const int b = channelIndex(h.header, "B");
        if (!usable(h.header, r) || !usable(h.header, g) || !usable(h.header, b))
            return failure;

        ImageGuard im;
        // tinyexr frees a failed image's planes only up to its channel count, which
        // it sets on success alone; set beforehand, a damaged file leaks nothing.
        im.image.num_channels = h.header.num_channels;
        const int loaded = LoadEXRImageFromFile(&im.image, &h.header, localPath.constData(), &message);
        freeMessage(message);
        if (loaded != TINYEXR_SUCCESS)
            return failure;
        im.loaded = true;
        if (!im.image.images || im.image.tiles || im.image.num_channels != h.header.num_channels || im.image.width <= 0
            || im.image.height <= 0)
            return failure;

        const int width = im.image.width, height = im.image.height;
        std::shared_ptr<Image96> image;
        try {
            image = std::make_shared<Image96>(width, height);
        } catch (std::bad_alloc&) {
            failure->errorText = tr("Out of memory.");
            return failure;
        } catch (...) {
            return failure;
        }

        const float* red = reinterpret_cast<const float*>(im.image.images[r]);
        const float* green = reinterpret_cast<const float*>(im.image.images[g]);
        const float* blue = reinterpret_cast<const float*>(im.image.images[b]);
        Image96* target = image.get();
        parallel_for_(
            0, height, 1,
            [=](int y) {
                const size_t row = size_t(y) * size_t(width);
                for (int x = 0; x < width; ++x) {
                    const float vr = red[row + size_t(x)], vg = green[row + size_t(x)], vb = blue[row + size_t(x)];
                    elementOf(*target, x, y) = { vr > 0.0f ? vr : 0.0f, vg > 0.0f ? vg : 0.0f, vb > 0.0f ? vb : 0.0f };
                }
            },
            hardwareThreads());
        image->fileName = path;
        return image;
    } catch (std::bad_alloc&) {
        failure->errorText = tr("Out of memory.");
        return failure;
    } catch (...) {
        // tinyexr throws from the standard library on some damaged files.
        return failure;
    }
}
