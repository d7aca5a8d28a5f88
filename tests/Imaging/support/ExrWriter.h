#pragma once

// Writes OpenEXR files for the reader tests with the OpenEXR library: any channel
// names in any order, half, float or integer storage, any compression, a data
// window anywhere, scanline, tiled (one level, mip-mapped or rip-mapped) or deep
// parts, single-part or multi-part.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfDeepScanLineOutputPart.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIntAttribute.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfTileDescription.h>
#include <ImfTiledOutputFile.h>
#include <ImfTiledOutputPart.h>
#include <half.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace TestSupport {

struct ExrChannel {
    std::string name;
    std::vector<float> values; // width x height, row by row
    int type = -1; // an Imf::PixelType; -1: half or float as ExrSpec::half says
};

struct ExrSpec {
    int width = 8;
    int height = 6;
    int minX = 0; // data window origin
    int minY = 0;
    bool half = false;
    bool tiled = false;
    int tileSize = 4;
    Imf::LevelMode levels = Imf::ONE_LEVEL;
    Imf::Compression compression = Imf::NO_COMPRESSION;
    bool deep = false; // deep scanline: one sample per pixel
    std::vector<ExrChannel> channels;
};

// Channels A, B, G and R of a w x h picture, in that file order (the reader finds the
// colours by name); channel c of pixel (x, y) holds sample(x, y, c), with R, G, B, A as 0 to 3.
template <class Sample> std::vector<ExrChannel> abgrChannels(int w, int h, Sample sample)
{
    const char* names[] = { "A", "B", "G", "R" };
    const int channelOf[] = { 3, 2, 1, 0 };
    std::vector<ExrChannel> channels;
    for (int c = 0; c < 4; ++c) {
        ExrChannel channel;
        channel.name = names[c];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                channel.values.push_back(sample(x, y, channelOf[c]));
        channels.push_back(channel);
    }
    return channels;
}

// Every sample of a mip-map or rip-map level below full resolution.
constexpr float kExrLowerLevelValue = 1000.0f;

namespace ExrDetail {

inline Imf::PixelType typeOf(const ExrSpec& spec, const ExrChannel& channel)
{
    return channel.type >= 0 ? Imf::PixelType(channel.type) : spec.half ? Imf::HALF : Imf::FLOAT;
}

// Single-part files carry a type only when deep, as most writers do; parts always have both.
inline Imf::Header header(const ExrSpec& spec, int part, bool multipart)
{
    const Imath::Box2i window(
        Imath::V2i(spec.minX, spec.minY), Imath::V2i(spec.minX + spec.width - 1, spec.minY + spec.height - 1));
    Imf::Header header(window, window);
    header.compression() = spec.compression;
    for (const ExrChannel& channel : spec.channels)
        header.channels().insert(channel.name, Imf::Channel(spec.deep ? Imf::FLOAT : typeOf(spec, channel)));
    if (spec.tiled)
        header.setTileDescription(Imf::TileDescription(spec.tileSize, spec.tileSize, spec.levels));
    if (multipart)
        header.setName("part" + std::to_string(part));
    if (multipart || spec.deep)
        header.setType(spec.deep ? Imf::DEEPSCANLINE : spec.tiled ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
    // The format asks deep parts for a version; the library does not add it itself.
    if (spec.deep)
        header.insert("version", Imf::IntAttribute(1));
    return header;
}

// The samples of one level over its window: the values ExrSpec gives at full resolution,
// kExrLowerLevelValue on the other levels, in the channel's own type (the library
// does not convert what it writes).
struct Planes {
    std::vector<std::vector<float>> floats;
    std::vector<std::vector<half>> halves;
    std::vector<std::vector<uint32_t>> words;
    Imf::FrameBuffer frame;

    Planes(const ExrSpec& spec, const Imath::Box2i& window, bool fullResolution)
        : floats(spec.channels.size())
        , halves(spec.channels.size())
        , words(spec.channels.size())
    {
        const int64_t w = int64_t(window.max.x) - window.min.x + 1, h = int64_t(window.max.y) - window.min.y + 1;
        for (size_t c = 0; c < spec.channels.size(); ++c) {
            const ExrChannel& channel = spec.channels[c];
            floats[c] = fullResolution ? channel.values : std::vector<float>(size_t(w * h), kExrLowerLevelValue);
            if (typeOf(spec, channel) == Imf::UINT) {
                for (float v : floats[c])
                    words[c].push_back(uint32_t(v));
                frame.insert(channel.name, Imf::Slice::Make(Imf::UINT, words[c].data(), window));
            } else if (typeOf(spec, channel) == Imf::HALF) {
                for (float v : floats[c])
                    halves[c].push_back(half(v));
                frame.insert(channel.name, Imf::Slice::Make(Imf::HALF, halves[c].data(), window));
            } else {
                frame.insert(channel.name, Imf::Slice::Make(Imf::FLOAT, floats[c].data(), window));
            }
        }
    }
};

// Every tile of every level the description asks for.
template <class File> void writeTiles(File& file, const ExrSpec& spec)
{
    const auto level = [&](int lx, int ly) {
        Planes planes(spec, file.dataWindowForLevel(lx, ly), lx == 0 && ly == 0);
        file.setFrameBuffer(planes.frame);
        file.writeTiles(0, file.numXTiles(lx) - 1, 0, file.numYTiles(ly) - 1, lx, ly);
    };
    if (spec.levels == Imf::RIPMAP_LEVELS) {
        for (int ly = 0; ly < file.numYLevels(); ++ly)
            for (int lx = 0; lx < file.numXLevels(); ++lx)
                level(lx, ly);
    } else {
        for (int l = 0; l < file.numLevels(); ++l)
            level(l, l);
    }
}

template <class File> void writeScanlines(File& file, const ExrSpec& spec, const Imath::Box2i& window)
{
    Planes planes(spec, window, true);
    file.setFrameBuffer(planes.frame);
    file.writePixels(spec.height);
}

template <class File> void writeDeep(File& file, const ExrSpec& spec, const Imath::Box2i& window)
{
    const size_t count = size_t(spec.width) * size_t(spec.height);
    std::vector<uint32_t> samples(count, 1);
    std::vector<std::vector<float*>> pointers(spec.channels.size());
    std::vector<std::vector<float>> values(spec.channels.size());
    Imf::DeepFrameBuffer frame;
    frame.insertSampleCountSlice(Imf::Slice::Make(Imf::UINT, samples.data(), window));
    for (size_t c = 0; c < spec.channels.size(); ++c) {
        values[c] = spec.channels[c].values;
        for (float& v : values[c])
            pointers[c].push_back(&v);
        const char* base = reinterpret_cast<const char*>(pointers[c].data());
        const size_t xStride = sizeof(float*), yStride = xStride * size_t(spec.width);
        frame.insert(spec.channels[c].name,
            Imf::DeepSlice(Imf::FLOAT,
                const_cast<char*>(base) - int64_t(window.min.x) * int64_t(xStride)
                    - int64_t(window.min.y) * int64_t(yStride),
                xStride, yStride, sizeof(float)));
    }
    file.setFrameBuffer(frame);
    file.writePixels(spec.height);
}

} // namespace ExrDetail

inline bool writeExr(const QString& path, const ExrSpec& spec)
{
    try {
        const Imf::Header header = ExrDetail::header(spec, 0, false);
        const QByteArray name = QFile::encodeName(path);
        if (spec.deep) {
            Imf::DeepScanLineOutputFile file(name.constData(), header);
            ExrDetail::writeDeep(file, spec, header.dataWindow());
        } else if (spec.tiled) {
            Imf::TiledOutputFile file(name.constData(), header);
            ExrDetail::writeTiles(file, spec);
        } else {
            Imf::OutputFile file(name.constData(), header);
            ExrDetail::writeScanlines(file, spec, header.dataWindow());
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A multi-part file: the parts in order, named part0, part1, ...
inline bool writeExrParts(const QString& path, const std::vector<ExrSpec>& parts)
{
    try {
        // The parts of one file share their display window: the box around every data window.
        std::vector<Imf::Header> headers;
        Imath::Box2i display;
        for (size_t p = 0; p < parts.size(); ++p) {
            headers.push_back(ExrDetail::header(parts[p], int(p), true));
            display.extendBy(headers.back().dataWindow());
        }
        for (Imf::Header& header : headers)
            header.displayWindow() = display;
        Imf::MultiPartOutputFile file(QFile::encodeName(path).constData(), headers.data(), int(headers.size()));
        for (size_t p = 0; p < parts.size(); ++p) {
            const Imath::Box2i window = headers[p].dataWindow();
            if (parts[p].deep) {
                Imf::DeepScanLineOutputPart part(file, int(p));
                ExrDetail::writeDeep(part, parts[p], window);
            } else if (parts[p].tiled) {
                Imf::TiledOutputPart part(file, int(p));
                ExrDetail::writeTiles(part, parts[p]);
            } else {
                Imf::OutputPart part(file, int(p));
                ExrDetail::writeScanlines(part, parts[p], window);
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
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
