#include "Imaging/TiffFileCheck.h"

#include "Imaging/JpegDataCheck.h"

#include <QByteArray>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>

#include <tiffio.h>

namespace {

// The file's bytes as libtiff reads them: read-only, never mapped.
struct Bytes {
    uchar const* data;
    qint64 size;
    qint64 at = 0;
};

tmsize_t readBytes(thandle_t handle, void* buffer, tmsize_t count)
{
    Bytes& bytes = *static_cast<Bytes*>(handle);
    if (count <= 0 || bytes.at >= bytes.size)
        return 0;
    const qint64 n = std::min<qint64>(count, bytes.size - bytes.at);
    std::memcpy(buffer, bytes.data + bytes.at, size_t(n));
    bytes.at += n;
    return tmsize_t(n);
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t seekBytes(thandle_t handle, toff_t offset, int whence)
{
    Bytes& bytes = *static_cast<Bytes*>(handle);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return toff_t(-1);
    const quint64 base = whence == SEEK_CUR ? quint64(bytes.at) : whence == SEEK_END ? quint64(bytes.size) : 0;
    const quint64 position = base + offset;
    // A position past the end reads nothing; one no qint64 holds is refused.
    if (position < base || position > quint64(std::numeric_limits<qint64>::max()))
        return toff_t(-1);
    bytes.at = qint64(position);
    return toff_t(position);
}

int closeNothing(thandle_t)
{
    return 0;
}

toff_t sizeOfBytes(thandle_t handle)
{
    return toff_t(static_cast<Bytes*>(handle)->size);
}

int mapNothing(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmapNothing(thandle_t, void*, toff_t)
{
}

// libtiff's errors and warnings say nothing the verdict does not; the handlers are the
// handle's own, so nothing global changes.
int quiet(TIFF*, void*, char const*, char const*, va_list)
{
    return 1;
}

// The largest single allocation libtiff may make while it reads the directory (strip arrays,
// tables); far more than any photograph's directory needs.
const tmsize_t directoryBytes = tmsize_t(256) << 20;

struct CloseTiff {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct FreeOptions {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// The first directory of the file, read by libtiff as Qt's TIFF reader reads it.
std::unique_ptr<TIFF, CloseTiff> openTiff(Bytes& bytes)
{
    const std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), directoryBytes);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    // "m": libtiff reads through readBytes and never maps.
    return std::unique_ptr<TIFF, CloseTiff>(TIFFClientOpenExt("tiff", "rm", &bytes, readBytes, writeNothing, seekBytes,
        closeNothing, sizeOfBytes, mapNothing, unmapNothing, options.get()));
}

template <typename T> T field(TIFF* tiff, ttag_t tag, T fallback)
{
    T value = fallback;
    return TIFFGetField(tiff, tag, &value) ? value : fallback;
}

// Each JPEG strip or tile holds its whole segment of the picture: the tables of the file
// (an abbreviated stream) followed by the segment's own stream. The strips, their sizes
// and the picture's are libtiff's, as the decoder will take them.
TiffFileCheck::Verdict checkJpegSegments(TIFF* tiff, Bytes const& bytes)
{
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const quint64 width = field<uint32_t>(tiff, TIFFTAG_IMAGEWIDTH, 0);
    const quint64 height = field<uint32_t>(tiff, TIFFTAG_IMAGELENGTH, 0);
    const quint64 rows
        = std::max<quint64>(1, std::min<quint64>(field<uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFF), height));
    const bool contiguous = field<uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_CONTIG;
    const quint64 segments = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    if (segments == 0 || width == 0 || height == 0)
        return TiffFileCheck::Verdict::Incomplete;
    QByteArray tables;
    uint32_t tablesBytes = 0;
    void* tablesData = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &tablesBytes, &tablesData) && tablesData && tablesBytes > 0
        && tablesBytes < (1u << 30))
        tables = QByteArray(static_cast<char const*>(tablesData), int(tablesBytes));
    if (tables.endsWith("\xFF\xD9"))
        tables.chop(2);
    const quint64 stripsPerPlane = (height + rows - 1) / rows;
    for (quint64 i = 0; i < segments; ++i) {
        int error = 0;
        const quint64 offset = TIFFGetStrileOffsetWithErr(tiff, uint32_t(i), &error);
        const quint64 count = error ? 0 : TIFFGetStrileByteCountWithErr(tiff, uint32_t(i), &error);
        if (error || count == 0 || offset > quint64(bytes.size) || count > quint64(bytes.size) - offset)
            return TiffFileCheck::Verdict::Incomplete;
        uchar const* stream = bytes.data + offset;
        qint64 streamBytes = qint64(count);
        QByteArray joined;
        if (!tables.isEmpty() && streamBytes >= 2 && stream[0] == 0xFF && stream[1] == 0xD8) {
            if (streamBytes > (qint64(1) << 30))
                return TiffFileCheck::Verdict::Incomplete;
            joined = tables + QByteArray(reinterpret_cast<char const*>(stream + 2), int(streamBytes - 2));
            stream = reinterpret_cast<uchar const*>(joined.constData());
            streamBytes = joined.size();
        }
        // libtiff takes a frame of the segment's size; the last strip may keep the full height.
        qint64 frameWidth = 0, minimumHeight = 0, maximumHeight = 0;
        if (tiled && contiguous) {
            frameWidth = qint64(field<uint32_t>(tiff, TIFFTAG_TILEWIDTH, 0));
            minimumHeight = maximumHeight = qint64(field<uint32_t>(tiff, TIFFTAG_TILELENGTH, 0));
        } else if (contiguous) {
            frameWidth = qint64(width);
            minimumHeight = qint64(std::min(rows, height - (i % stripsPerPlane) * rows));
            maximumHeight = qint64(rows);
        }
        if (!JpegDataCheck::isComplete(stream, streamBytes, frameWidth, minimumHeight, maximumHeight))
            return TiffFileCheck::Verdict::Incomplete;
    }
    return TiffFileCheck::Verdict::Readable;
}

// Samples Qt's TIFF reader cannot hold: floating point and complex numbers.
bool isUnsupportedSample(TIFF* tiff)
{
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    return format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP;
}

} // namespace

TiffFileCheck::Verdict TiffFileCheck::check(uchar const* data, qint64 size)
{
    if (!data || size <= 0)
        return Verdict::Incomplete;
    Bytes bytes { data, size };
    const std::unique_ptr<TIFF, CloseTiff> tiff = openTiff(bytes);
    if (!tiff)
        return Verdict::Incomplete;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
        return isUnsupportedSample(tiff.get()) ? Verdict::Unsupported : Verdict::Readable;
    case COMPRESSION_JPEG:
        return isUnsupportedSample(tiff.get()) ? Verdict::Unsupported : checkJpegSegments(tiff.get(), bytes);
    default:
        return Verdict::Unsupported;
    }
}
