#include "Imaging/ImageFileCheck.h"
#include "Imaging/PixelDataCheck.h"

#include <algorithm>
#include <cmath>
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

quint32 bigEndian32(uchar const* p)
{
    return bigEndian16(p) << 16 | bigEndian16(p + 2);
}

bool isRestartMarker(uchar marker)
{
    return marker >= 0xD0 && marker <= 0xD7;
}

// Frames of the processes libjpeg decodes: baseline, extended sequential and progressive,
// Huffman (C0 to C2) or arithmetic coded (C9, CA).
bool isFrameMarker(uchar marker)
{
    return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
}

// Segments libjpeg reads; on any other marker (lossless and hierarchical frames, a second
// start of image, reserved codes) it stops with an error, after the picture is allocated
// when the marker comes after the first scan.
bool libjpegReads(uchar marker)
{
    return isFrameMarker(marker) || marker == 0xC4 || marker == 0xCC || marker == 0xDA || marker == 0xDB
        || marker == 0xDC || marker == 0xDD || marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF);
}

// The 8 x 8 blocks of all components of a frame (payload after the length); -1 when the
// frame is malformed. Interleaved scans pad their MCUs, so this is a lower bound.
double frameBlocks(uchar const* frame, qint64 length)
{
    if (length < 6)
        return -1.0;
    const double height = bigEndian16(frame + 1);
    const double width = bigEndian16(frame + 3);
    const int components = frame[5];
    if (components == 0 || length < 6 + 3 * qint64(components))
        return -1.0;
    int hMax = 0, vMax = 0;
    for (int c = 0; c < components; ++c) {
        const uchar sampling = frame[6 + 3 * c + 1];
        if ((sampling >> 4) == 0 || (sampling & 15) == 0)
            return -1.0;
        hMax = std::max(hMax, sampling >> 4);
        vMax = std::max(vMax, sampling & 15);
    }
    double blocks = 0.0;
    for (int c = 0; c < components; ++c) {
        const uchar sampling = frame[6 + 3 * c + 1];
        blocks
            += std::ceil(width * (sampling >> 4) / (8.0 * hMax)) * std::ceil(height * (sampling & 15) / (8.0 * vMax));
    }
    return blocks;
}

const uchar pngSignature[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };

bool startsAsPng(uchar const* data, qint64 size)
{
    return size >= 8 && std::memcmp(data, pngSignature, 8) == 0;
}

// The side of the icons of an Apple icon type; 0 for blocks that hold no icon.
qint64 icnsSide(uchar const* type)
{
    static const struct {
        char type[5];
        qint64 side;
    } sides[] = {
        { "ICON", 32 },
        { "ICN#", 32 },
        { "icm#", 16 },
        { "icm4", 16 },
        { "icm8", 16 },
        { "ics#", 16 },
        { "ics4", 16 },
        { "ics8", 16 },
        { "is32", 16 },
        { "s8mk", 16 },
        { "icl4", 32 },
        { "icl8", 32 },
        { "il32", 32 },
        { "l8mk", 32 },
        { "ich#", 48 },
        { "ich4", 48 },
        { "ich8", 48 },
        { "ih32", 48 },
        { "h8mk", 48 },
        { "it32", 128 },
        { "t8mk", 128 },
        { "icp4", 16 },
        { "icp5", 32 },
        { "icp6", 64 },
        { "ic07", 128 },
        { "ic08", 256 },
        { "ic09", 512 },
        { "ic10", 1024 },
        { "ic11", 32 },
        { "ic12", 64 },
        { "ic13", 256 },
        { "ic14", 512 },
        { "ic04", 16 },
        { "ic05", 32 },
        { "icsb", 18 },
        { "icsB", 36 },
        { "sb24", 24 },
        { "SB24", 48 },
    };
    for (const auto& s : sides)
        if (std::memcmp(type, s.type, 4) == 0)
            return s.side;
    return 0;
}

// The larger of two sizes, side by side.
void widen(ImageFileCheck::Survey& into, const ImageFileCheck::Survey& part)
{
    into.width = std::max(into.width, part.width);
    into.height = std::max(into.height, part.height);
}

} // namespace

ImageFileCheck::Survey ImageFileCheck::survey(QByteArray const& format, uchar const* data, qint64 size)
{
    if (format == "jpeg")
        return jpegSurvey(data, size);
    if (format == "bmp")
        return bmpSurvey(data, size);
    if (format == "gif")
        return gifSurvey(data, size);
    if (format == "png")
        return pngSurvey(data, size);
    if (format == "ico" || format == "cur")
        return icoSurvey(data, size);
    if (format == "icns")
        return icnsSurvey(data, size);
    if (format == "webp")
        return PixelDataCheck::webpSurvey(data, size);
    if (format == "tga")
        return PixelDataCheck::tgaSurvey(data, size);
    if (format == "xbm")
        return PixelDataCheck::xbmSurvey(data, size);
    if (format == "pbm" || format == "pgm" || format == "ppm")
        return PixelDataCheck::netpbmSurvey(data, size);
    return Survey();
}

bool ImageFileCheck::isComplete(QByteArray const& format, uchar const* data, qint64 size)
{
    return survey(format, data, size).complete;
}

// Marker segments up to the end-of-image marker. After a start-of-scan segment
// the coded data runs to the next marker; inside it FF is followed by 00 (a
// stuffed byte) or by a restart marker. Progressive files repeat tables and scans.
// Bytes between segments are skipped, as the decoder skips them. Every block of a
// Huffman-coded frame takes at least one code of one bit or more (the first DC scan
// of a progressive frame, the DC and end-of-block codes of a sequential one), so the
// coded data of all scans holds at least one bit per block; libjpeg fills a shorter
// scan with grey.
ImageFileCheck::Survey ImageFileCheck::jpegSurvey(uchar const* data, qint64 size)
{
    Survey s;
    s.complete = jpegIsComplete(data, size, s);
    return s;
}

bool ImageFileCheck::jpegIsComplete(uchar const* data, qint64 size, Survey& s)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    qint64 at = 2;
    bool frame = false;
    bool huffman = false;
    double blocks = 0.0;
    qint64 codedBytes = 0;
    for (;;) {
        while (at < size && data[at] != 0xFF)
            ++at;
        while (at < size && data[at] == 0xFF)
            ++at;
        if (at >= size)
            return false;
        const uchar marker = data[at++];
        if (marker == 0xD9)
            return frame && (!huffman || double(codedBytes) * 8.0 >= blocks);
        if (marker == 0x00 || marker == 0x01 || isRestartMarker(marker))
            continue;
        if (!libjpegReads(marker))
            return false;
        if (size - at < 2)
            return false;
        const qint64 length = bigEndian16(data + at);
        if (length < 2 || size - at < length)
            return false;
        if (isFrameMarker(marker)) {
            if (frame)
                return false;
            frame = true;
            huffman = marker <= 0xC2;
            blocks = frameBlocks(data + at + 2, length - 2);
            if (blocks < 0.0)
                return false;
            s.height = bigEndian16(data + at + 3);
            s.width = bigEndian16(data + at + 5);
        }
        at += length;
        if (marker != 0xDA)
            continue;
        const qint64 start = at;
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
        codedBytes += at - start;
    }
}

// Uncompressed rows (with or without bit fields) must all be there; the last row
// may lack its padding. Run-length coded bitmaps must write every pixel; other
// compressions are left to the decoder. A negative
// height stores the rows top down: Qt reports it as it stands, but allocates its size.
ImageFileCheck::Survey ImageFileCheck::bmpSurvey(uchar const* data, qint64 size)
{
    Survey s;
    s.complete = false;
    if (size < 26 || data[0] != 'B' || data[1] != 'M')
        return s;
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
            return s;
        width = qint32(littleEndian32(data + 18));
        height = std::llabs(qint32(littleEndian32(data + 22)));
        depth = littleEndian16(data + 28);
        if (header >= 20) {
            if (size < 34)
                return s;
            compression = littleEndian32(data + 30);
        }
    }
    s.width = width;
    s.height = height;
    s.complete = true;
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    const bool runs = (compression == 1 && depth == 8) || (compression == 2 && depth == 4);
    if (runs && width > 0) {
        s.complete
            = offset < size && PixelDataCheck::bmpRunsAreWhole(data + offset, size - offset, width, height, int(depth));
        return s;
    }
    if (!uncompressed || width <= 0 || height == 0 || depth <= 0 || depth > 32)
        return s;
    const qint64 rowBytes = (width * depth + 31) / 32 * 4;
    const qint64 lastRowBytes = (width * depth + 7) / 8;
    s.complete = height - 1 <= size / rowBytes && offset + rowBytes * (height - 1) + lastRowBytes <= size;
    return s;
}

// Blocks up to the end of the first picture's coded data, which Qt reads alone, and
// codes for all of its pixels. Qt reports the first picture's size but allocates the
// logical screen.
ImageFileCheck::Survey ImageFileCheck::gifSurvey(uchar const* data, qint64 size)
{
    Survey s;
    s.complete = false;
    if (size < 13 || std::memcmp(data, "GIF8", 4) != 0)
        return s;
    s.width = littleEndian16(data + 6);
    s.height = littleEndian16(data + 8);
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
                return s;
        } else if (block == 0x2C) {
            if (size - at < 10)
                return s;
            s.width = std::max<qint64>(s.width, littleEndian16(data + at) + littleEndian16(data + at + 4));
            s.height = std::max<qint64>(s.height, littleEndian16(data + at + 2) + littleEndian16(data + at + 6));
            const qint64 pixels = qint64(littleEndian16(data + at + 4)) * littleEndian16(data + at + 6);
            at += 9 + colourTableBytes(data[at + 8]);
            const qint64 codes = at;
            ++at; // code size
            s.complete = skipSubBlocks(at) && PixelDataCheck::gifFrameIsWhole(data + codes, size - codes, pixels);
            return s;
        } else {
            return s;
        }
    }
    return s;
}

// Chunks up to the end marker, each with its length, type, data and checksum inside
// the file: libpng allocates a text chunk's declared length before it finds the file
// shorter. The size is the header chunk's, which must come first.
ImageFileCheck::Survey ImageFileCheck::pngSurvey(uchar const* data, qint64 size)
{
    Survey s;
    s.complete = false;
    if (!startsAsPng(data, size))
        return s;
    qint64 at = 8;
    bool header = false;
    while (at < size) {
        if (size - at < 12)
            return s;
        const qint64 length = bigEndian32(data + at);
        if (length > 0x7FFFFFFF || length > size - at - 12)
            return s;
        const uchar* type = data + at + 4;
        if (!header) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length < 8)
                return s;
            s.width = bigEndian32(data + at + 8);
            s.height = bigEndian32(data + at + 12);
            header = true;
        }
        at += 12 + length;
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
    }
    s.complete = header;
    return s;
}

// The pictures an icon file holds: Qt reports the directory's size (at most 256) but a
// PNG inside is decoded at its own size, a bitmap at its header's (twice the height,
// with the mask), and a bitmap's rows and mask rows must all be there. The largest of
// them counts; pictures outside the file are not read.
ImageFileCheck::Survey ImageFileCheck::icoSurvey(uchar const* data, qint64 size)
{
    Survey s;
    s.complete = false;
    if (size < 6 || littleEndian16(data) != 0)
        return s;
    const qint64 count = littleEndian16(data + 4);
    if (size < 6 + 16 * count)
        return s;
    s.complete = true;
    for (qint64 i = 0; i < count; ++i) {
        const uchar* entry = data + 6 + 16 * i;
        const qint64 bytes = littleEndian32(entry + 8);
        const qint64 offset = littleEndian32(entry + 12);
        // An entry that reaches past the file's end is damaged: Qt's reader allocates
        // its declared length, and where it cannot seek to it reads whatever follows.
        if (offset >= size || bytes > size - offset) {
            s.complete = false;
            return s;
        }
        const qint64 available = bytes;
        const uchar* picture = data + offset;
        if (startsAsPng(picture, available)) {
            const Survey png = pngSurvey(picture, available);
            if (!png.complete)
                return png;
            widen(s, png);
        } else if (available >= 12) {
            if (!PixelDataCheck::iconBitmapIsWhole(picture, available)) {
                s.complete = false;
                return s;
            }
            Survey bitmap;
            if (littleEndian32(picture) == 12) {
                bitmap.width = littleEndian16(picture + 4);
                bitmap.height = littleEndian16(picture + 6) / 2;
            } else {
                bitmap.width = std::llabs(qint32(littleEndian32(picture + 4)));
                bitmap.height = std::llabs(qint32(littleEndian32(picture + 8))) / 2;
            }
            widen(s, bitmap);
        }
    }
    return s;
}

// Apple icon files: typed blocks of big-endian lengths; the larger icons are PNG
// files, decoded at their own size whatever the type says, the others have the size
// of their type. Qt reports no size for them.
ImageFileCheck::Survey ImageFileCheck::icnsSurvey(uchar const* data, qint64 size)
{
    Survey s;
    s.complete = false;
    if (size < 8 || std::memcmp(data, "icns", 4) != 0)
        return s;
    s.complete = true;
    qint64 at = 8;
    while (size - at >= 8) {
        const qint64 length = bigEndian32(data + at + 4);
        if (length < 8 || length > size - at)
            break;
        const uchar* picture = data + at + 8;
        if (startsAsPng(picture, length - 8)) {
            const Survey png = pngSurvey(picture, length - 8);
            if (!png.complete)
                return png;
            widen(s, png);
        } else if (const qint64 side = icnsSide(data + at)) {
            Survey icon;
            icon.width = icon.height = side;
            widen(s, icon);
        }
        at += length;
    }
    return s;
}
