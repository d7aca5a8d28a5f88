#include "Imaging/Image.h"
#include "Imaging/ImageRGB.h"

#include "Core/Parallel.h"

#include <QFile>
#include <QFileInfo>

#include <tinyexr.h>

#include <algorithm>
#include <cstring>
#include <limits>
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

// The zero-terminated text at the file position, at most 255 bytes; null when it
// is longer or the file ends.
QByteArray readText(QFile& file)
{
    QByteArray text;
    char c = 0;
    while (file.getChar(&c)) {
        if (c == '\0')
            return text.isNull() ? QByteArray("") : text;
        if (text.size() == 255)
            return QByteArray();
        text.append(c);
    }
    return QByteArray();
}

// tinyexr stops the program (assert) on some damaged headers instead of reporting
// them: a "tiles" attribute of another size than 9 bytes in a tiled file, or a
// "type" attribute that is unknown or contradicts the tile description. The
// attributes ("name\0type\0" size value, ended by an empty name) are walked here
// first, and such files refused.
bool headerSafeForTinyexr(QString const& path, const EXRVersion& version)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(8))
        return false;
    bool tiles = false;
    QByteArray type;
    for (;;) {
        const QByteArray name = readText(file);
        if (name.isNull())
            return false;
        if (name.isEmpty())
            break;
        const QByteArray typeName = readText(file);
        uchar b[4];
        if (typeName.isNull() || file.read(reinterpret_cast<char*>(b), 4) != 4)
            return false;
        const qint64 size = qint64(b[0]) | qint64(b[1]) << 8 | qint64(b[2]) << 16 | qint64(b[3]) << 24;
        if (size > file.size() - file.pos())
            return false;
        const qint64 next = file.pos() + size;
        if (name == "tiles" && version.tiled) {
            if (size != 9)
                return false;
            tiles = true;
        } else if (name == "type" && size > 0) {
            const QByteArray value = file.read(std::min<qint64>(size, 64));
            const int end = value.indexOf('\0');
            if (end != 0)
                type = end < 0 ? value : value.left(end);
        }
        if (!file.seek(next))
            return false;
    }
    return type.isEmpty() || (type == "scanlineimage" && !tiles) || (type == "tiledimage" && tiles);
}

// Compressions whose blocks tinyexr decodes for scanline and tiled files alike.
bool supportedCompression(int compression)
{
    return compression == TINYEXR_COMPRESSIONTYPE_NONE || compression == TINYEXR_COMPRESSIONTYPE_RLE
        || compression == TINYEXR_COMPRESSIONTYPE_ZIPS || compression == TINYEXR_COMPRESSIONTYPE_ZIP
        || compression == TINYEXR_COMPRESSIONTYPE_PIZ;
}

// Deflate, the densest of the compressions, packs at most about 1032 bytes into one.
// A header whose stored samples would need more than 1100 bytes per byte of the
// file (beyond a floor of 16 MB) is not backed by its file: it is refused before
// tinyexr allocates planes for it.
bool pixelsBackedByFile(const EXRHeader& header, qint64 fileSize)
{
    const double width = double(header.data_window.max_x) - double(header.data_window.min_x) + 1.0;
    const double height = double(header.data_window.max_y) - double(header.data_window.min_y) + 1.0;
    double bytesPerPixel = 0.0;
    for (int c = 0; c < header.num_channels; ++c) {
        const double sampling
            = double(std::max(1, header.channels[c].x_sampling)) * double(std::max(1, header.channels[c].y_sampling));
        bytesPerPixel += (header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF ? 2.0 : 4.0) / sampling;
    }
    return width > 0.0 && height > 0.0 && width * height * bytesPerPixel <= 1100.0 * double(fileSize) + 16e6;
}

// The tile description of a tiled header, checked before tinyexr computes levels
// and allocates tiles from it (it stops the program on an unknown level mode and on
// tile counts beyond int). A tile side may exceed the image's only up to 4096, as
// each tile is allocated whole. A tiled file keeps at least an offset (8 bytes), tile
// coordinates and size (20) and two data bytes per full-resolution tile, so a header
// that asks for more tiles than the file can hold is damaged.
bool tilesUsable(const EXRHeader& header, qint64 fileSize)
{
    constexpr qint64 bytesPerTile = 30;
    constexpr qint64 largeTile = 4096;
    if (header.tile_level_mode < TINYEXR_TILE_ONE_LEVEL || header.tile_level_mode > TINYEXR_TILE_RIPMAP_LEVELS
        || header.tile_size_x <= 0 || header.tile_size_y <= 0)
        return false;
    const qint64 width = qint64(header.data_window.max_x) - header.data_window.min_x + 1;
    const qint64 height = qint64(header.data_window.max_y) - header.data_window.min_y + 1;
    if (width <= 0 || height <= 0 || header.tile_size_x > std::max(width, largeTile)
        || header.tile_size_y > std::max(height, largeTile)
        || width + header.tile_size_x > std::numeric_limits<int>::max()
        || height + header.tile_size_y > std::numeric_limits<int>::max())
        return false;
    const qint64 tilesX = (width + header.tile_size_x - 1) / header.tile_size_x;
    const qint64 tilesY = (height + header.tile_size_y - 1) / header.tile_size_y;
    return tilesX <= fileSize / bytesPerTile && tilesY <= fileSize / bytesPerTile
        && tilesX * tilesY * bytesPerTile <= fileSize;
}

// The full-resolution planes of a loaded image as runs of one row: scanline
// planes, or the tiles of level 0, which must lie on the tile grid in order and
// cover the image exactly once.
class Planes {
public:
    Planes(const EXRHeader& header, const EXRImage& image, int r, int g, int b)
        : image_(image)
        , tileWidth_(header.tiled ? header.tile_size_x : image.width)
        , tileHeight_(header.tiled ? header.tile_size_y : image.height)
        , channels_ { r, g, b }
    {
    }

    bool valid() const
    {
        if (!image_.tiles)
            return image_.images != nullptr;
        if (image_.images || tileWidth_ <= 0 || tileHeight_ <= 0)
            return false;
        const int tilesX = tilesAcross();
        const int tilesY = (image_.height - 1) / tileHeight_ + 1;
        if (qint64(tilesX) * tilesY != image_.num_tiles)
            return false;
        for (int t = 0; t < image_.num_tiles; ++t) {
            const EXRTile& tile = image_.tiles[t];
            const int tx = t % tilesX, ty = t / tilesX;
            if (tile.offset_x != tx || tile.offset_y != ty || tile.level_x != 0 || tile.level_y != 0 || !tile.images)
                return false;
            if (tile.width != std::min(tileWidth_, image_.width - tx * tileWidth_)
                || tile.height != std::min(tileHeight_, image_.height - ty * tileHeight_))
                return false;
            for (int c : channels_)
                if (!tile.images[c])
                    return false;
        }
        return true;
    }

    // Pointers to the R, G and B samples of pixel (x, y) and the number of pixels
    // that follow them in the same plane row.
    int run(int x, int y, const float* (&samples)[3]) const
    {
        unsigned char* const* planes = image_.images;
        size_t offset = size_t(y) * size_t(image_.width) + size_t(x);
        int count = image_.width - x;
        if (image_.tiles) {
            const int tx = x / tileWidth_, ty = y / tileHeight_;
            const EXRTile& tile = image_.tiles[ty * tilesAcross() + tx];
            planes = tile.images;
            offset = size_t(y - ty * tileHeight_) * size_t(tileWidth_) + size_t(x - tx * tileWidth_);
            count = tile.width - (x - tx * tileWidth_);
        }
        for (int c = 0; c < 3; ++c)
            samples[c] = reinterpret_cast<const float*>(planes[channels_[c]]) + offset;
        return count;
    }

private:
    int tilesAcross() const { return (image_.width - 1) / tileWidth_ + 1; }

    const EXRImage& image_;
    const int tileWidth_, tileHeight_;
    const int channels_[3];
};

} // namespace

std::shared_ptr<Image> Image::loadExrImage(QString const& path)
{
    std::shared_ptr<Image> failure = std::make_shared<Image24>(0, 0);
    failure->errorText = tr("Cannot open the image file.");
    const QByteArray localPath = path.toLocal8Bit();

    try {
        // Multi-part and deep files are refused before anything is loaded; single-part
        // tiled files give their full-resolution level.
        EXRVersion version;
        if (ParseEXRVersionFromFile(&version, localPath.constData()) != TINYEXR_SUCCESS)
            return failure;
        if (version.multipart || version.non_image || !headerSafeForTinyexr(path, version))
            return failure;

        HeaderGuard h;
        const char* message = nullptr;
        const int parsed = ParseEXRHeaderFromFile(&h.header, &version, localPath.constData(), &message);
        freeMessage(message);
        if (parsed != TINYEXR_SUCCESS || h.header.multipart || h.header.non_image
            || !supportedCompression(h.header.compression_type))
            return failure;
        const qint64 fileSize = QFileInfo(path).size();
        if (!pixelsBackedByFile(h.header, fileSize) || (h.header.tiled && !tilesUsable(h.header, fileSize)))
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
        if (im.image.num_channels != h.header.num_channels || im.image.width <= 0 || im.image.height <= 0
            || bool(im.image.tiles) != bool(h.header.tiled))
            return failure;
        const Planes planes(h.header, im.image, r, g, b);
        if (!planes.valid())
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

        Image96* target = image.get();
        const Planes* source = &planes;
        parallel_for_(
            0, height, 1,
            [=](int y) {
                for (int x = 0; x < width;) {
                    const float* s[3];
                    const int count = source->run(x, y, s);
                    for (int i = 0; i < count; ++i, ++x) {
                        const float vr = s[0][i], vg = s[1][i], vb = s[2][i];
                        elementOf(*target, x, y)
                            = { vr > 0.0f ? vr : 0.0f, vg > 0.0f ? vg : 0.0f, vb > 0.0f ? vb : 0.0f };
                    }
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
