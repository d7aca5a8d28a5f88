#pragma once

// Small TIFF files written byte by byte for the reader tests: RGB in strips of any
// compression, the strips' coded data given by the test (Qt writes only uncompressed and
// LZW files, and never JPEG strips), its tags of any integer type.

#include "DeceivingFiles.h"

#include <QByteArray>
#include <QImage>
#include <QVector>

#include <map>

namespace TestSupport {

enum TiffCompression : quint16 {
    tiffNone = 1,
    tiffFax4 = 4,
    tiffLzw = 5,
    tiffOldJpeg = 6,
    tiffJpeg = 7,
    tiffDeflate = 8,
    tiffPackBits = 32773,
};

struct TiffSpec {
    int width = 0;
    int height = 0;
    int rowsPerStrip = 0;
    int tileWidth = 0, tileHeight = 0; // when set, strips holds the tiles, row by row
    quint16 compression = tiffNone;
    quint16 photometric = 2; // RGB; 6 for YCbCr
    quint16 bitsPerSample = 8;
    quint16 sampleFormat = 0; // tag 339 when not 0: 1 unsigned, 3 floating point
    QVector<QByteArray> strips;
    QByteArray jpegTables; // tag 347 when not empty
    // Tags written with another integer type than SHORT or LONG: 1 BYTE, 3 SHORT, 4 LONG,
    // 6 SBYTE, 8 SSHORT, 9 SLONG.
    std::map<quint16, quint16> types;
    int extraByteCounts = 0; // entries of StripByteCounts beyond the strips, each 1
};

// A little-endian TIFF of one directory: three samples per pixel, the strips or tiles after
// it.
inline QByteArray tiffFile(const TiffSpec& spec)
{
    struct Entry {
        quint16 type; // 3 SHORT, 4 LONG, 7 UNDEFINED, or another integer type
        QVector<quint32> numbers;
        QByteArray undefined;
    };
    const auto shorts = [](QVector<quint32> values) { return Entry { 3, values, QByteArray() }; };
    const auto longs = [](QVector<quint32> values) { return Entry { 4, values, QByteArray() }; };
    const auto valueBytes = [](const Entry& e) {
        if (e.type == 7)
            return e.undefined;
        QByteArray b;
        for (quint32 v : e.numbers) {
            if (e.type == 1 || e.type == 6)
                b += char(v & 0xFF);
            else if (e.type == 3 || e.type == 8)
                b += littleEndian16(quint16(v));
            else
                b += littleEndian32(v);
        }
        return b;
    };
    const quint32 bits = spec.bitsPerSample;
    std::map<quint16, Entry> tags;
    tags[256] = longs({ quint32(spec.width) });
    tags[257] = longs({ quint32(spec.height) });
    tags[258] = shorts({ bits, bits, bits });
    tags[259] = shorts({ spec.compression });
    tags[262] = shorts({ spec.photometric });
    tags[277] = shorts({ 3 });
    if (spec.sampleFormat != 0)
        tags[339] = shorts({ spec.sampleFormat, spec.sampleFormat, spec.sampleFormat });
    const bool tiled = spec.tileWidth > 0;
    const quint16 offsetsTag = tiled ? 324 : 273, countsTag = tiled ? 325 : 279;
    if (tiled) {
        tags[322] = longs({ quint32(spec.tileWidth) });
        tags[323] = longs({ quint32(spec.tileHeight) });
    } else {
        tags[278] = longs({ quint32(spec.rowsPerStrip) });
    }
    tags[284] = shorts({ 1 });
    if (!spec.jpegTables.isEmpty())
        tags[347] = Entry { 7, {}, spec.jpegTables };
    if (spec.photometric == 6)
        tags[530] = shorts({ 2, 2 });
    QVector<quint32> counts, offsets;
    for (const QByteArray& strip : spec.strips) {
        counts.push_back(quint32(strip.size()));
        offsets.push_back(0);
    }
    for (int i = 0; i < spec.extraByteCounts; ++i)
        counts.push_back(1);
    tags[offsetsTag] = longs(offsets);
    tags[countsTag] = longs(counts);
    for (const auto& typed : spec.types)
        if (tags.count(typed.first))
            tags[typed.first].type = typed.second;

    // Header, directory, then the values too long for their entries, then the strips.
    const quint32 directory = 8;
    const quint32 directoryBytes = 2 + 12 * quint32(tags.size()) + 4;
    quint32 valuesAt = directory + directoryBytes;
    for (const auto& tag : tags)
        if (valueBytes(tag.second).size() > 4)
            valuesAt += quint32(valueBytes(tag.second).size() + 1) & ~1u;
    quint32 stripAt = valuesAt;
    QVector<quint32> stripOffsets;
    for (const QByteArray& strip : spec.strips) {
        stripOffsets.push_back(stripAt);
        stripAt += quint32(strip.size());
    }
    tags[offsetsTag].numbers = stripOffsets;

    QByteArray file = QByteArray("II*\0", 4) + littleEndian32(directory);
    QByteArray values;
    file += littleEndian16(quint16(tags.size()));
    for (const auto& tag : tags) {
        const Entry& e = tag.second;
        const QByteArray value = valueBytes(e);
        const quint32 count = e.type == 7 ? quint32(value.size()) : quint32(e.numbers.size());
        file += littleEndian16(tag.first) + littleEndian16(e.type) + littleEndian32(count);
        if (value.size() <= 4) {
            file += value + QByteArray(4 - value.size(), '\0');
        } else {
            file += littleEndian32(directory + directoryBytes + quint32(values.size()));
            values += value;
            if (values.size() % 2)
                values += '\0';
        }
    }
    file += littleEndian32(0) + values;
    for (const QByteArray& strip : spec.strips)
        file += strip;
    return file;
}

// The rows of an RGB picture as 8-bit R, G, B samples.
inline QByteArray rgbSamples(const QImage& picture, int firstRow, int rows)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray samples;
    for (int y = firstRow; y < firstRow + rows; ++y)
        samples += QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), 3 * image.width());
    return samples;
}

// The same as 16-bit little-endian samples, each 8-bit value v as v * 257.
inline QByteArray rgbSamples16(const QImage& picture, int firstRow, int rows)
{
    const QByteArray eight = rgbSamples(picture, firstRow, rows);
    QByteArray samples;
    samples.reserve(2 * eight.size());
    for (char v : eight)
        samples += littleEndian16(quint16(uchar(v) * 257));
    return samples;
}

// PackBits as literal runs of up to 128 bytes.
inline QByteArray packBits(const QByteArray& bytes)
{
    QByteArray coded;
    for (int at = 0; at < bytes.size(); at += 128) {
        const QByteArray run = bytes.mid(at, 128);
        coded += char(run.size() - 1) + run;
    }
    return coded;
}

// TIFF's LZW with 9-bit codes only: each byte a literal code, a clear code before the
// table would need 10 bits, the end code last.
inline QByteArray lzw(const QByteArray& bytes)
{
    QByteArray coded;
    quint32 bits = 0;
    int count = 0;
    const auto put = [&](int code) {
        bits = bits << 9 | quint32(code);
        count += 9;
        while (count >= 8) {
            coded += char((bits >> (count - 8)) & 0xFF);
            count -= 8;
        }
    };
    for (int i = 0; i < bytes.size(); ++i) {
        if (i % 200 == 0)
            put(256);
        put(uchar(bytes[i]));
    }
    put(257);
    if (count > 0)
        coded += char((bits << (8 - count)) & 0xFF);
    return coded;
}

// Deflate as TIFF stores it: a zlib stream.
inline QByteArray deflated(const QByteArray& bytes)
{
    return qCompress(bytes).mid(4);
}

} // namespace TestSupport
