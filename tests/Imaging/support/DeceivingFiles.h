#pragma once

// Small image files whose headers promise far more than they hold, or a size other
// than the one their decoder allocates for: made in code for the reader tests and
// the fuzz seeds.

#include "RadianceWriter.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

namespace TestSupport {

inline QByteArray littleEndian16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray littleEndian32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray bigEndian32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

inline quint32 pngCrc(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A PNG chunk; declared replaces the length written in front of the data.
inline QByteArray pngChunk(const char* type, const QByteArray& data, qint64 declared = -1)
{
    const QByteArray typed = QByteArray(type) + data;
    return bigEndian32(quint32(declared < 0 ? data.size() : declared)) + typed + bigEndian32(pngCrc(typed));
}

// Noisy w x h pixels in a file of the Qt format, so that they do not compress to nothing.
inline QByteArray qtEncoded(int w, int h, const char* format, bool progressive = false, int quality = -1)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) & 0xFF, (x * y * 7 + 3 * y) & 0xFF, (x ^ y) * 5 & 0xFF));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(quality);
    writer.write(image);
    return buffer.data();
}

// A PNG whose header chunk says width x height, with the pixels of a small picture.
inline QByteArray pngDeclaring(quint32 width, quint32 height)
{
    QByteArray file = qtEncoded(8, 8, "PNG");
    const QByteArray header = bigEndian32(width) + bigEndian32(height) + file.mid(24, 5);
    return file.replace(8, 25, pngChunk("IHDR", header));
}

// A text chunk declaring declared bytes where the file ends: before the picture's data,
// or in place of the end chunk after it.
inline QByteArray pngWithChunkPastTheEnd(quint32 declared, bool afterPicture)
{
    if (!afterPicture) {
        const QByteArray header = bigEndian32(16) + bigEndian32(16) + QByteArray("\x08\x02\x00\x00\x00", 5);
        return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header)
            + pngChunk("tEXt", QByteArray("Comment\0a picture of a lake", 27), declared);
    }
    const QByteArray file = qtEncoded(48, 40, "PNG");
    return file.left(file.size() - 12) + pngChunk("zTXt", QByteArray("Comment\0\0x", 10), declared);
}

// An icon directory of one 256 x 256 entry holding the picture.
inline QByteArray icoHolding(const QByteArray& picture)
{
    return littleEndian16(0) + littleEndian16(1) + littleEndian16(1) + QByteArray(4, '\0') + littleEndian16(1)
        + littleEndian16(32) + littleEndian32(quint32(picture.size())) + littleEndian32(22) + picture;
}

// An Apple icon file of one 512 x 512 PNG block holding the picture.
inline QByteArray icnsHolding(const QByteArray& picture)
{
    return QByteArray("icns") + bigEndian32(quint32(16 + picture.size())) + QByteArray("ic09")
        + bigEndian32(quint32(8 + picture.size())) + picture;
}

// A 24-bit bitmap header of width x height (negative: rows top down) and 64 bytes of rows.
inline QByteArray bmpDeclaring(qint32 width, qint32 height)
{
    QByteArray file = QByteArray("BM") + littleEndian32(118) + littleEndian32(0) + littleEndian32(54);
    file += littleEndian32(40) + littleEndian32(quint32(width)) + littleEndian32(quint32(height)) + littleEndian16(1)
        + littleEndian16(24) + QByteArray(24, '\0');
    return file + QByteArray(64, '\x40');
}

// A GIF of a width x height logical screen holding a single pixel.
inline QByteArray gifScreen(quint16 width, quint16 height)
{
    return QByteArray("GIF89a") + littleEndian16(width) + littleEndian16(height) + QByteArray("\x80\x00\x00", 3)
        + QByteArray("\x00\x00\x00\xFF\xFF\xFF", 6) + QByteArray("\x2C", 1) + littleEndian16(0) + littleEndian16(0)
        + littleEndian16(1) + littleEndian16(1) + QByteArray("\x00\x02\x02\x44\x01\x00\x3B", 7);
}

inline QByteArray svgSized(int width, int height)
{
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"") + QByteArray::number(width) + "\" height=\""
        + QByteArray::number(height) + "\"><rect width=\"9\" height=\"9\" fill=\"#48c\"/></svg>";
}

// A 16 x 16 JPEG whose frame says width x height: its scans hold 16 x 16 pixels' worth.
inline QByteArray jpegWithShortScan(int width, int height, bool progressive)
{
    QByteArray file = qtEncoded(16, 16, "JPEG", progressive);
    const int at = file.indexOf(QByteArray("\xFF", 1) + char(progressive ? 0xC2 : 0xC0));
    file[at + 5] = char(height >> 8);
    file[at + 6] = char(height & 0xFF);
    file[at + 7] = char(width >> 8);
    file[at + 8] = char(width & 0xFF);
    return file;
}

// A whole flat JPEG at quality 1 with a frame of another coding process (lossless 0xC3,
// hierarchical 0xC5 to 0xC7, 0xCD to 0xCF) after its scan, where libjpeg meets it once
// the picture is allocated and decoded.
inline QByteArray jpegWithLaterFrame(int width, int height, char marker)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(90, 140, 200));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(1);
    writer.write(image);
    QByteArray file = buffer.data();
    const int frame = file.indexOf("\xFF\xC0");
    const int length = (quint8(file[frame + 2]) << 8) | quint8(file[frame + 3]);
    QByteArray other = file.mid(frame, 2 + length);
    other[1] = marker;
    return file.insert(file.size() - 2, other);
}

// A Radiance header of width x height followed by bytes that are no scanlines.
inline QByteArray radianceWithJunk(int width, int height, int bytes)
{
    QByteArray junk(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        junk[i] = char((i * 131 + 7) % 251 + 3);
    return radianceHeader(width, height) + junk;
}

} // namespace TestSupport
