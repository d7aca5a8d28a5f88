#include "Imaging/FloatSamples.h"
#include "Imaging/Image.h"
#include "Imaging/ImageRGB.h"
#include "Imaging/MemoryCheck.h"

#include "Core/Parallel.h"

#include <QFileInfo>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfPartType.h>
#include <openexr.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

using Image24 = ImageRGB<ColorRGB<unsigned char, false>>;
using Image96 = ImageRGB<ColorRGB<float, false>>;

const char* const kColourNames[3] = { "R", "G", "B" };

// What the headers say about the part that holds the picture: the first part of
// flat (not deep) pixels with channels named exactly R, G and B.
struct Layout {
    int part = -1;
    int minX = 0, minY = 0, width = 0, height = 0;
    bool tiled = false;
    int tileWidth = 0, tileHeight = 0; // tiled parts
    int linesPerChunk = 0; // scanline parts
    exr_compression_t compression = EXR_COMPRESSION_NONE;
    // Bytes of every channel of the full-resolution level as stored, before compression.
    double storedBytes = 0.0;
    // Chunks of the part, levels included; each has an 8-byte entry in the file's offset table.
    double chunks = 0.0;
    // Rows decoded in one go: whole chunks or tile rows.
    int bandRows = 0;
};

bool sameName(const exr_attr_string_t& name, const char* wanted)
{
    return name.str && size_t(name.length) == std::strlen(wanted) && std::memcmp(name.str, wanted, name.length) == 0;
}

// Index of the channel named exactly name, or -1.
int channelIndex(const exr_attr_chlist_t& channels, const char* name)
{
    int index = -1;
    for (int c = 0; c < channels.num_channels; ++c)
        if (sameName(channels.entries[c].name, name))
            index = c;
    return index;
}

// Only full-resolution half or float samples are colours; integer words are not.
bool usable(const exr_attr_chlist_entry_t& channel)
{
    return (channel.pixel_type == EXR_PIXEL_HALF || channel.pixel_type == EXR_PIXEL_FLOAT) && channel.x_sampling == 1
        && channel.y_sampling == 1;
}

// The geometry of part p, which has the colour channels.
bool describe(
    exr_const_context_t context, int p, exr_storage_t storage, const exr_attr_chlist_t& channels, Layout& layout)
{
    exr_attr_box2i_t window;
    int32_t chunks = 0;
    if (exr_get_data_window(context, p, &window) != EXR_ERR_SUCCESS
        || exr_get_compression(context, p, &layout.compression) != EXR_ERR_SUCCESS
        || exr_get_chunk_count(context, p, &chunks) != EXR_ERR_SUCCESS || chunks <= 0)
        return false;
    const qint64 width = qint64(window.max.x) - window.min.x + 1;
    const qint64 height = qint64(window.max.y) - window.min.y + 1;
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max()
        || height > std::numeric_limits<int>::max())
        return false;
    layout.part = p;
    layout.minX = window.min.x;
    layout.minY = window.min.y;
    layout.width = int(width);
    layout.height = int(height);
    layout.chunks = chunks;
    for (int i = 0; i < channels.num_channels; ++i) {
        const exr_attr_chlist_entry_t& channel = channels.entries[i];
        const double sampling = double(std::max(1, channel.x_sampling)) * double(std::max(1, channel.y_sampling));
        layout.storedBytes
            += double(width) * double(height) / sampling * (channel.pixel_type == EXR_PIXEL_HALF ? 2.0 : 4.0);
    }

    int rows = 0;
    layout.tiled = storage == EXR_STORAGE_TILED;
    if (layout.tiled) {
        // The tile size as declared: the library sets up buffers of whole tiles, however
        // far they reach past the picture (the level's own tile sizes are cut to it).
        uint32_t tileWidth = 0, tileHeight = 0;
        exr_tile_level_mode_t levels;
        exr_tile_round_mode_t rounding;
        if (exr_get_tile_descriptor(context, p, &tileWidth, &tileHeight, &levels, &rounding) != EXR_ERR_SUCCESS
            || tileWidth == 0 || tileHeight == 0 || tileWidth > uint32_t(std::numeric_limits<int>::max())
            || tileHeight > uint32_t(std::numeric_limits<int>::max()))
            return false;
        layout.tileWidth = int(tileWidth);
        layout.tileHeight = int(tileHeight);
        rows = std::min(layout.tileHeight, layout.height);
    } else {
        int32_t lines = 0;
        if (exr_get_scanlines_per_chunk(context, p, &lines) != EXR_ERR_SUCCESS || lines <= 0)
            return false;
        layout.linesPerChunk = lines;
        rows = std::min(lines, layout.height);
    }
    // At least 32 rows per band, so that the copy has rows to spread over the cores.
    layout.bandRows = std::min(layout.height, rows * std::max(1, (32 + rows - 1) / rows));
    return true;
}

// Finds the picture's part in the headers.
bool findPicture(exr_const_context_t context, Layout& layout)
{
    int parts = 0;
    if (exr_get_count(context, &parts) != EXR_ERR_SUCCESS)
        return false;
    for (int p = 0; p < parts; ++p) {
        exr_storage_t storage;
        const exr_attr_chlist_t* channels = nullptr;
        if (exr_get_storage(context, p, &storage) != EXR_ERR_SUCCESS
            || exr_get_channels(context, p, &channels) != EXR_ERR_SUCCESS || !channels)
            return false;
        if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED)
            continue;
        int colours[3];
        for (int i = 0; i < 3; ++i)
            colours[i] = channelIndex(*channels, kColourNames[i]);
        if (colours[0] < 0 || colours[1] < 0 || colours[2] < 0)
            continue;
        for (int index : colours)
            if (!usable(channels->entries[index]))
                return false;
        return describe(context, p, storage, *channels, layout);
    }
    return false;
}

// The most bytes a compression can make of one stored byte: deflate packs at most
// 1032 into one (PXR24 first narrows floats to three bytes, PIZ's Huffman runs stay
// below that), run-length coding 127 into two, B44A a flat 4 x 4 block of halves into
// three bytes, and DWA keeps one deflated half of an 8 x 8 block of halves or floats.
double maximumRatio(exr_compression_t compression)
{
    switch (compression) {
    case EXR_COMPRESSION_NONE:
        return 1.0;
    case EXR_COMPRESSION_RLE:
        return 64.0;
    case EXR_COMPRESSION_B44:
    case EXR_COMPRESSION_B44A:
        return 11.0;
    case EXR_COMPRESSION_DWAA:
    case EXR_COMPRESSION_DWAB:
        return 64.0 * 2.0 * 1032.0;
    default:
        return 1400.0;
    }
}

// A header that declares more pixels or chunks than its file could hold is damaged:
// it is refused before anyone sets up buffers and offset tables for it.
bool backedByFile(const Layout& layout, qint64 fileSize)
{
    return layout.chunks * 8.0 <= double(fileSize)
        && layout.storedBytes <= maximumRatio(layout.compression) * double(fileSize);
}

// The chunks of the full-resolution level as the offset table and their own headers
// give them. Each must be where its table entry points, carry its own coordinates,
// hold at least one byte and no more than it unpacks to (bigger ones are stored
// raw), and lie inside the file without overlapping another: the library decodes an
// entry that points at other bytes into a wrong picture without noticing.
bool chunksInPlace(exr_const_context_t context, const Layout& layout, qint64 fileSize)
{
    struct Extent {
        uint64_t begin, end;
        bool operator<(const Extent& other) const { return begin < other.begin; }
    };
    std::vector<Extent> extents;
    const auto add = [&](const exr_chunk_info_t& info, uint64_t leader) {
        if (info.packed_size == 0 || info.packed_size > info.unpacked_size || info.data_offset < leader
            || info.data_offset > uint64_t(fileSize) || info.packed_size > uint64_t(fileSize) - info.data_offset)
            return false;
        extents.push_back({ info.data_offset - leader, info.data_offset + info.packed_size });
        return true;
    };
    exr_chunk_info_t info;
    if (layout.tiled) {
        // A tile's leader: x, y, level x, level y and size, four bytes each.
        const qint64 across = (qint64(layout.width) + layout.tileWidth - 1) / layout.tileWidth;
        const qint64 down = (qint64(layout.height) + layout.tileHeight - 1) / layout.tileHeight;
        if (across * down > layout.chunks)
            return false;
        for (int ty = 0; ty < down; ++ty)
            for (int tx = 0; tx < across; ++tx)
                if (exr_read_tile_chunk_info(context, layout.part, tx, ty, 0, 0, &info) != EXR_ERR_SUCCESS
                    || !add(info, 20))
                    return false;
    } else {
        // A scanline chunk's leader: first line and size, four bytes each.
        for (qint64 y = layout.minY; y < qint64(layout.minY) + layout.height; y += layout.linesPerChunk)
            if (exr_read_scanline_chunk_info(context, layout.part, int(y), &info) != EXR_ERR_SUCCESS || !add(info, 8))
                return false;
    }
    std::sort(extents.begin(), extents.end());
    for (size_t i = 1; i < extents.size(); ++i)
        if (extents[i].begin < extents[i - 1].end)
            return false;
    return true;
}

struct Context {
    exr_context_t context = nullptr;
    // The parser reports some damage, such as a part type that contradicts the
    // layout or that nobody knows, and goes on: any report refuses the file.
    bool damaged = false;
    ~Context() { exr_finish(&context); }

    static void report(exr_const_context_t context, exr_result_t, const char*)
    {
        void* self = nullptr;
        if (exr_get_user_data(context, &self) == EXR_ERR_SUCCESS && self)
            static_cast<Context*>(self)->damaged = true;
    }
};

// Reads the headers and finds the picture's part in them, if the file can hold what
// they declare.
bool readHeaders(Context& c, const char* path, qint64 fileSize, Layout& layout)
{
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = &Context::report;
    init.user_data = &c;
    init.flags = EXR_CONTEXT_FLAG_DISABLE_CHUNK_RECONSTRUCTION;
    return exr_start_read(&c.context, path, &init) == EXR_ERR_SUCCESS && !c.damaged && findPicture(c.context, layout)
        && backedByFile(layout, fileSize) && !c.damaged;
}

// Reads the headers and the chunk leaders of the picture's level (no pixels) and
// checks that the file holds what they declare. An offset table with holes is
// damage here: it is not rebuilt from the chunks.
bool inspect(const char* path, qint64 fileSize, Layout& layout)
{
    Context c;
    return readHeaders(c, path, fileSize, layout) && chunksInPlace(c.context, layout, fileSize) && !c.damaged;
}

// What decoding holds at its peak: the float image; a band of interleaved floats and,
// in the library, the stored samples of a band (or a tile row) and their unpacked
// copy, sized for whole chunks even where the picture has fewer rows; a whole tile,
// however far it reaches past the picture.
double decodingBytes(const Layout& layout)
{
    const double pixels = double(layout.width) * double(layout.height);
    const double storedPerPixel = layout.storedBytes / pixels;
    const double band = double(layout.bandRows) * double(layout.width);
    const double chunkRows = layout.tiled ? 0.0 : double(std::max(layout.bandRows, layout.linesPerChunk));
    const double libraryBand = std::max(band, chunkRows * double(layout.width));
    const double tile = layout.tiled ? double(layout.tileWidth) * double(layout.tileHeight) : 0.0;
    return MemoryCheck::storedPixels(layout.width, layout.height) * 12.0 + band * 12.0
        + libraryBand * 2.0 * storedPerPixel + tile * 2.0 * storedPerPixel;
}

// The same part as the library's C++ interface reads it: the headers must agree.
bool sameLayout(const Imf::Header& header, const Layout& layout)
{
    const Imath::Box2i window = header.dataWindow();
    if (window.min.x != layout.minX || window.min.y != layout.minY
        || qint64(window.max.x) - window.min.x + 1 != layout.width
        || qint64(window.max.y) - window.min.y + 1 != layout.height || !header.hasType()
        || header.type() != (header.hasTileDescription() ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE))
        return false;
    for (const char* name : kColourNames) {
        const Imf::Channel* channel = header.channels().findChannel(name);
        if (!channel || channel->type == Imf::UINT || channel->xSampling != 1 || channel->ySampling != 1)
            return false;
    }
    return true;
}

// Decodes band after band of rows into interleaved R, G, B floats and copies each
// band into the image as the float readers keep samples (FloatSamples.h).
void readBands(Imf::InputPart& part, const Layout& layout, Image96& image)
{
    const int width = layout.width;
    std::vector<float> band(size_t(layout.bandRows) * size_t(width) * 3);
    const size_t pixelStride = 3 * sizeof(float);
    for (int top = 0; top < layout.height; top += layout.bandRows) {
        const int rows = std::min(layout.bandRows, layout.height - top);
        Imf::FrameBuffer frame;
        for (int c = 0; c < 3; ++c)
            frame.insert(kColourNames[c],
                Imf::Slice::Make(Imf::FLOAT, band.data() + c, Imath::V2i(layout.minX, layout.minY + top), width, rows,
                    pixelStride, pixelStride * size_t(width)));
        part.setFrameBuffer(frame);
        part.readPixels(layout.minY + top, layout.minY + top + rows - 1);

        const float* samples = band.data();
        Image96* target = &image;
        parallel_for_(
            0, rows, 1,
            [=](int r) {
                const float* s = samples + size_t(r) * size_t(width) * 3;
                for (int x = 0; x < width; ++x, s += 3)
                    elementOf(*target, x, top + r) = { keptSample(s[0]), keptSample(s[1]), keptSample(s[2]) };
            },
            hardwareThreads());
    }
    replaceInfinities(image);
}

} // namespace

bool Image::declaredExrSize(QString const& path, int& width, int& height)
{
    try {
        Context c;
        Layout layout;
        if (!readHeaders(c, path.toLocal8Bit().constData(), QFileInfo(path).size(), layout))
            return false;
        width = layout.width;
        height = layout.height;
        return true;
    } catch (...) {
        return false;
    }
}

std::shared_ptr<Image> Image::loadExrImage(QString const& path)
{
    std::shared_ptr<Image> failure = std::make_shared<Image24>(0, 0);
    failure->errorText = tr("Cannot open the image file.");
    const QByteArray localPath = path.toLocal8Bit();

    try {
        Layout layout;
        if (!inspect(localPath.constData(), QFileInfo(path).size(), layout))
            return failure;
        if (!MemoryCheck::fits(MemoryCheck::storedPixels(layout.width, layout.height), decodingBytes(layout))) {
            failure->errorText = tr("Out of memory.");
            return failure;
        }

        // Decoding stays on this thread; the copy into the image uses every core.
        Imf::MultiPartInputFile file(localPath.constData(), 0, false);
        if (layout.part >= file.parts())
            return failure;
        Imf::InputPart part(file, layout.part);
        if (!sameLayout(part.header(), layout))
            return failure;

        std::shared_ptr<Image96> image;
        try {
            image = std::make_shared<Image96>(layout.width, layout.height);
        } catch (std::bad_alloc&) {
            failure->errorText = tr("Out of memory.");
            return failure;
        } catch (...) {
            return failure;
        }
        readBands(part, layout, *image);
        image->fileName = path;
        return image;
    } catch (std::bad_alloc&) {
        failure->errorText = tr("Out of memory.");
        return failure;
    } catch (...) {
        // The library reports damaged files with its own exceptions.
        return failure;
    }
}
