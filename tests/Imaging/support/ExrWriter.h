#pragma once

// Writes OpenEXR files for the reader tests through tinyexr: any channel names
// in any order, half or float storage, scanline or single-level tiled layout.

#include <QFile>
#include <QString>

#include <tinyexr.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace TestSupport {

struct ExrChannel {
    std::string name;
    std::vector<float> values; // width x height, row by row
    int type = -1; // stored pixel type; -1: half or float as ExrSpec::half says
};

struct ExrSpec {
    int width = 8;
    int height = 6;
    bool half = false;
    bool tiled = false;
    int tileSize = 4;
    int compression = TINYEXR_COMPRESSIONTYPE_NONE;
    std::vector<ExrChannel> channels;
};

inline bool writeExr(const QString& path, const ExrSpec& spec)
{
    const int n = int(spec.channels.size());
    const size_t count = spec.channels.size();
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);

    std::vector<EXRChannelInfo> infos(count);
    std::vector<int> pixelTypes(count, TINYEXR_PIXELTYPE_FLOAT);
    std::vector<int> requested(count, spec.half ? TINYEXR_PIXELTYPE_HALF : TINYEXR_PIXELTYPE_FLOAT);
    std::vector<unsigned char*> planes(count);
    std::vector<std::vector<unsigned int>> integers(count);
    for (int c = 0; c < n; ++c) {
        const ExrChannel& channel = spec.channels[size_t(c)];
        std::memset(&infos[size_t(c)], 0, sizeof(EXRChannelInfo));
        std::strncpy(infos[size_t(c)].name, channel.name.c_str(), 255);
        planes[size_t(c)] = reinterpret_cast<unsigned char*>(const_cast<float*>(channel.values.data()));
        if (channel.type == TINYEXR_PIXELTYPE_UINT) {
            for (float v : channel.values)
                integers[size_t(c)].push_back((unsigned int)v);
            planes[size_t(c)] = reinterpret_cast<unsigned char*>(integers[size_t(c)].data());
            pixelTypes[size_t(c)] = TINYEXR_PIXELTYPE_UINT;
            requested[size_t(c)] = TINYEXR_PIXELTYPE_UINT;
        } else if (channel.type >= 0) {
            requested[size_t(c)] = channel.type;
        }
    }
    header.num_channels = n;
    header.channels = infos.data();
    header.pixel_types = pixelTypes.data();
    header.requested_pixel_types = requested.data();
    header.compression_type = spec.compression;
    header.data_window.max_x = spec.width - 1;
    header.data_window.max_y = spec.height - 1;
    header.display_window = header.data_window;
    header.pixel_aspect_ratio = 1.0f;
    header.screen_window_width = 1.0f;
    image.num_channels = n;
    image.width = spec.width;
    image.height = spec.height;

    // Tiles: full tile_size^2 planes per channel; edge tiles carry their real size.
    std::vector<EXRTile> tiles;
    std::vector<std::vector<float>> tileData;
    std::vector<std::vector<unsigned char*>> tilePlanes;
    if (spec.tiled) {
        const int t = spec.tileSize;
        const int tx = (spec.width + t - 1) / t, ty = (spec.height + t - 1) / t;
        header.tiled = 1;
        header.tile_size_x = t;
        header.tile_size_y = t;
        header.tile_level_mode = TINYEXR_TILE_ONE_LEVEL;
        header.tile_rounding_mode = TINYEXR_TILE_ROUND_DOWN;
        tiles.resize(size_t(tx * ty));
        tileData.resize(size_t(tx * ty * n));
        tilePlanes.resize(size_t(tx * ty));
        for (int j = 0; j < ty; ++j)
            for (int i = 0; i < tx; ++i) {
                const int k = j * tx + i;
                EXRTile& tile = tiles[size_t(k)];
                std::memset(&tile, 0, sizeof(EXRTile));
                tile.offset_x = i;
                tile.offset_y = j;
                tile.width = std::min(t, spec.width - i * t);
                tile.height = std::min(t, spec.height - j * t);
                tilePlanes[size_t(k)].resize(count);
                for (int c = 0; c < n; ++c) {
                    std::vector<float>& d = tileData[size_t(k * n + c)];
                    d.assign(size_t(t * t), 0.0f);
                    for (int y = 0; y < tile.height; ++y)
                        for (int x = 0; x < tile.width; ++x)
                            d[size_t(y * t + x)]
                                = spec.channels[size_t(c)].values[size_t((j * t + y) * spec.width + i * t + x)];
                    tilePlanes[size_t(k)][size_t(c)] = reinterpret_cast<unsigned char*>(d.data());
                }
                tile.images = tilePlanes[size_t(k)].data();
            }
        image.tiles = tiles.data();
        image.num_tiles = int(tiles.size());
    } else {
        image.images = planes.data();
    }

    const char* err = nullptr;
    const int rc = SaveEXRImageToFile(&image, &header, QFile::encodeName(path).constData(), &err);
    if (err)
        FreeEXRErrorMessage(err);
    return rc == TINYEXR_SUCCESS;
}

// Offset of the zero byte that ends the header of a single-part file (attributes
// "name\0type\0", a 4-byte little-endian size and the value); -1 when damaged.
inline int exrHeaderEnd(const QByteArray& file)
{
    int pos = 8;
    while (pos >= 0 && pos < file.size() && file[pos] != 0) {
        const int type = file.indexOf('\0', pos) + 1;
        const int size = type > 0 ? file.indexOf('\0', type) + 1 : 0;
        if (size <= 0 || size + 4 > file.size())
            return -1;
        const uchar* b = reinterpret_cast<const uchar*>(file.constData()) + size;
        pos = size + 4 + int(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
    }
    return pos < file.size() ? pos : -1;
}

} // namespace TestSupport
