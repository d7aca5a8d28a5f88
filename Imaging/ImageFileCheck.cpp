#include "Imaging/ImageFileCheck.h"

#include <QFile>

#include <cstdlib>
#include <cstring>

namespace {

quint32 bigEndian16(uchar const* p)
{
    return quint32(p[0]) << 8 | p[1];
}

quint32 littleEndian16(uchar const* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8;
}

quint32 littleEndian32(uchar const* p)
{
    return littleEndian16(p) | littleEndian16(p + 2) << 16;
}

bool isRestartMarker(uchar marker)
{
    return marker >= 0xD0 && marker <= 0xD7;
}

} // namespace

bool ImageFileCheck::isComplete(QString const& path, QByteArray const& format)
{
    if (format != "jpeg" && format != "bmp" && format != "gif")
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size <= 0)
        return false;
    if (const uchar* mapped = file.map(0, size))
        return isComplete(format, mapped, size);
    const QByteArray bytes = file.readAll();
    return isComplete(format, reinterpret_cast<uchar const*>(bytes.constData()), bytes.size());
}

bool ImageFileCheck::isComplete(QByteArray const& format, uchar const* data, qint64 size)
{
    if (format == "jpeg")
        return jpegIsComplete(data, size);
    if (format == "bmp")
        return bmpIsComplete(data, size);
    if (format == "gif")
        return gifIsComplete(data, size);
    return true;
}

// Marker segments up to the end-of-image marker. After a start-of-scan segment
// the coded data runs to the next marker; inside it FF is followed by 00 (a
// stuffed byte) or by a restart marker. Progressive files repeat tables and scans.
// Bytes between segments are skipped, as the decoder skips them.
bool ImageFileCheck::jpegIsComplete(uchar const* data, qint64 size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    qint64 at = 2;
    for (;;) {
        while (at < size && data[at] != 0xFF)
            ++at;
        while (at < size && data[at] == 0xFF)
            ++at;
        if (at >= size)
            return false;
        const uchar marker = data[at++];
        if (marker == 0xD9)
            return true;
        if (marker == 0x00 || marker == 0x01 || isRestartMarker(marker))
            continue;
        if (size - at < 2)
            return false;
        const qint64 length = bigEndian16(data + at);
        if (length < 2 || size - at < length)
            return false;
        at += length;
        if (marker != 0xDA)
            continue;
        for (;;) {
            const void* ff = std::memchr(data + at, 0xFF, size_t(size - at));
            if (!ff)
                return false;
            at = static_cast<uchar const*>(ff) - data;
            qint64 next = at + 1;
            while (next < size && data[next] == 0xFF)
                ++next;
            if (next >= size)
                return false;
            if (data[next] != 0x00 && !isRestartMarker(data[next]))
                break;
            at = next + 1;
        }
    }
}

// Uncompressed rows (with or without bit fields) must all be there; the last row
// may lack its padding. Compressed bitmaps are left to the decoder.
bool ImageFileCheck::bmpIsComplete(uchar const* data, qint64 size)
{
    if (size < 26 || data[0] != 'B' || data[1] != 'M')
        return false;
    const qint64 offset = littleEndian32(data + 10);
    const quint32 header = littleEndian32(data + 14);
    qint64 width, height, depth;
    quint32 compression = 0;
    if (header == 12) {
        width = littleEndian16(data + 18);
        height = littleEndian16(data + 20);
        depth = littleEndian16(data + 24);
    } else {
        if (size < 30)
            return false;
        width = qint32(littleEndian32(data + 18));
        height = std::llabs(qint32(littleEndian32(data + 22)));
        depth = littleEndian16(data + 28);
        if (header >= 20) {
            if (size < 34)
                return false;
            compression = littleEndian32(data + 30);
        }
    }
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    if (!uncompressed || width <= 0 || height == 0 || depth <= 0 || depth > 32)
        return true;
    const qint64 rowBytes = (width * depth + 31) / 32 * 4;
    const qint64 lastRowBytes = (width * depth + 7) / 8;
    if (height - 1 > size / rowBytes)
        return false;
    return offset + rowBytes * (height - 1) + lastRowBytes <= size;
}

// Blocks up to the end of the first picture's coded data, which Qt reads alone.
bool ImageFileCheck::gifIsComplete(uchar const* data, qint64 size)
{
    if (size < 13 || std::memcmp(data, "GIF8", 4) != 0)
        return false;
    const auto colourTableBytes = [](uchar packed) { return (packed & 0x80) ? 3 * (qint64(2) << (packed & 7)) : 0; };
    // Sub-blocks: a length byte and that many bytes, up to a length of 0.
    const auto skipSubBlocks = [data, size](qint64& at) {
        while (at < size) {
            const uchar length = data[at++];
            if (length == 0)
                return true;
            at += length;
        }
        return false;
    };
    qint64 at = 13 + colourTableBytes(data[10]);
    while (at < size) {
        const uchar block = data[at++];
        if (block == 0x21) {
            ++at; // label
            if (!skipSubBlocks(at))
                return false;
        } else if (block == 0x2C) {
            if (size - at < 10)
                return false;
            at += 9 + colourTableBytes(data[at + 8]);
            ++at; // code size
            return skipSubBlocks(at);
        } else {
            return false;
        }
    }
    return false;
}
