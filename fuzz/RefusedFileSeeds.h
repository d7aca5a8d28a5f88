#pragma once

// Seeds of the Qt-format fuzzer that the readers must refuse: complete structures whose coded
// data ends before the pixels do, vector documents that name other pictures, and an animated
// WebP whose canvas is far larger than its one frame.

#include "Imaging/support/DeceivingFiles.h"

#include <QByteArray>

namespace RefusedFileSeeds {

using namespace TestSupport;

// Where the entropy-coded data that starts at from ends: the next marker other than a
// stuffed byte or a restart.
inline int scanEnd(const QByteArray& jpeg, int from)
{
    for (int i = from; i + 1 < jpeg.size(); ++i) {
        const quint8 next = quint8(jpeg[i + 1]);
        if (quint8(jpeg[i]) == 0xFF && next != 0x00 && (next < 0xD0 || next > 0xD7))
            return i;
    }
    return int(jpeg.size());
}

// Where the data of the first scan starts, after its header.
inline int firstScanData(const QByteArray& jpeg)
{
    const int sos = jpeg.indexOf("\xFF\xDA");
    return sos + 2 + ((quint8(jpeg[sos + 2]) << 8) | quint8(jpeg[sos + 3]));
}

// A 400 x 300 baseline photo whose scan is cut at half, with the end marker after it.
inline QByteArray jpegCutAtHalf()
{
    const QByteArray file = qtEncoded(400, 300, "JPEG");
    const int start = firstScanData(file);
    return file.left(start + (scanEnd(file, start) - start) / 2) + "\xFF\xD9";
}

// A progressive 400 x 300 photo of its first scan only, with the end marker after it.
inline QByteArray jpegProgressiveFirstScanOnly()
{
    const QByteArray file = qtEncoded(400, 300, "JPEG", true);
    return file.left(scanEnd(file, firstScanData(file))) + "\xFF\xD9";
}

// An arithmetic-coded frame of width x height (the Huffman tables left out) with an 8-byte scan.
inline QByteArray jpegArithmeticShortScan(int width, int height)
{
    const QByteArray file = qtEncoded(16, 16, "JPEG");
    QByteArray out = file.left(2);
    int at = 2;
    while (at + 4 <= file.size() && quint8(file[at]) == 0xFF) {
        const quint8 marker = quint8(file[at + 1]);
        const int length = (quint8(file[at + 2]) << 8) | quint8(file[at + 3]);
        QByteArray segment = file.mid(at, 2 + length);
        at += 2 + length;
        if (marker == 0xC4)
            continue;
        if (marker == 0xC0) {
            segment[1] = char(0xC9);
            segment[5] = char(height >> 8);
            segment[6] = char(height & 0xFF);
            segment[7] = char(width >> 8);
            segment[8] = char(width & 0xFF);
        }
        out += segment;
        if (marker == 0xDA)
            break;
    }
    return out + QByteArray("\x12\x34\x56\x78\x9A\xBC\xDE\xF0", 8) + "\xFF\xD9";
}

// A GIF whose first frame fills a width x height screen while its LZW stream holds only the
// clear and end codes.
inline QByteArray gifEmptyStream(quint16 width, quint16 height)
{
    return QByteArray("GIF89a") + littleEndian16(width) + littleEndian16(height) + QByteArray("\x80\x00\x00", 3)
        + QByteArray("\x00\x00\x00\xFF\xFF\xFF", 6) + QByteArray("\x2C", 1) + littleEndian16(0) + littleEndian16(0)
        + littleEndian16(width) + littleEndian16(height) + QByteArray("\x00\x02\x01\x2C\x00\x3B", 6);
}

// An uncompressed 24-bit 100 x 80 TGA with a fifth of its pixels and the version 2 footer.
inline QByteArray tgaShort()
{
    const QByteArray header = QByteArray("\x00\x00\x02", 3) + QByteArray(5, '\0') + littleEndian16(0)
        + littleEndian16(0) + littleEndian16(100) + littleEndian16(80) + QByteArray("\x18\x20", 2);
    QByteArray pixels(100 * 16 * 3, '\0');
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char(i * 7 % 251);
    return header + pixels + QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.\0", 18);
}

// A 64 x 64 XBM cut after half its bytes, without its closing.
inline QByteArray xbmCut()
{
    QByteArray text = "#define cut_width 64\n#define cut_height 64\nstatic char cut_bits[] = {\n";
    for (int i = 0; i < 256; ++i)
        text += "0x" + QByteArray::number(i * 37 % 256, 16) + (i % 12 == 11 ? ",\n" : ", ");
    return text;
}

// An Apple icon of one 128 x 128 it32 block holding 30 bytes of run-length data.
inline QByteArray icnsShortIt32()
{
    QByteArray runs;
    for (int i = 0; i < 15; ++i)
        runs += QByteArray("\xFF", 1) + char(0x20 + 8 * i);
    const QByteArray block
        = QByteArray("it32") + bigEndian32(quint32(8 + 4 + runs.size())) + QByteArray(4, '\0') + runs;
    return QByteArray("icns") + bigEndian32(quint32(8 + block.size())) + block;
}

// An icon of one 32 x 32, 32-bit bitmap that holds half its rows and no mask.
inline QByteArray icoHalfBitmap()
{
    QByteArray bitmap = littleEndian32(40) + littleEndian32(32) + littleEndian32(64) + littleEndian16(1)
        + littleEndian16(32) + QByteArray(24, '\0');
    for (int i = 0; i < 16 * 32; ++i)
        bitmap += QByteArray("\x40\x80\xC0\xFF", 4);
    return littleEndian16(0) + littleEndian16(1) + littleEndian16(1) + QByteArray("\x20\x20\x00\x00", 4)
        + littleEndian16(1) + littleEndian16(32) + littleEndian32(quint32(bitmap.size())) + littleEndian32(22) + bitmap;
}

// An SVG document whose image is the file of the given name (its own, in the fuzzer's folder).
inline QByteArray svgNamingFile(const QByteArray& name)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"10\" "
           "height=\"10\"><image width=\"10\" height=\"10\" xlink:href=\""
        + name + "\"/></svg>";
}

// An SVG document with a line of text, which QtSvg lays out with the fonts of a QGuiApplication.
inline QByteArray svgWithText()
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60\" height=\"20\"><text x=\"2\" y=\"15\" "
           "font-family=\"sans-serif\" font-size=\"12\">Lake at dusk</text></svg>";
}

// An SVG document of three data-URI copies of a GIF with a 16383 x 16384 screen.
inline QByteArray svgDataGifs()
{
    QByteArray images;
    for (int i = 0; i < 3; ++i)
        images += "<image width=\"1\" height=\"1\" xlink:href=\"data:image/gif;base64,"
            + gifScreen(16383, 16384).toBase64() + "\"/>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"4\" "
           "height=\"4\">"
        + images + "</svg>";
}

inline QByteArray riffChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk = QByteArray(type, 4) + littleEndian32(quint32(data.size())) + data;
    return data.size() % 2 ? chunk + '\0' : chunk;
}

inline QByteArray littleEndian24(quint32 v)
{
    return littleEndian32(v).left(3);
}

// An animated WebP with an alpha flag, a width x height canvas and one 1 x 1 frame.
inline QByteArray webpAnimatedCanvas(quint32 width, quint32 height)
{
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(qRgb(200, 100, 50));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    if (!writer.write(pixel))
        return QByteArray();
    // The still file's picture chunk (VP8 or VP8L) becomes the frame's data.
    const QByteArray still = buffer.data();
    const QByteArray frame = still.mid(12);
    const QByteArray vp8x = QByteArray("\x12\x00\x00\x00", 4) + littleEndian24(width - 1) + littleEndian24(height - 1);
    const QByteArray anim = littleEndian32(0) + littleEndian16(0);
    const QByteArray anmf = littleEndian24(0) + littleEndian24(0) + littleEndian24(0) + littleEndian24(0)
        + littleEndian24(100) + QByteArray(1, '\0') + frame;
    const QByteArray body = "WEBP" + riffChunk("VP8X", vp8x) + riffChunk("ANIM", anim) + riffChunk("ANMF", anmf);
    return "RIFF" + littleEndian32(quint32(body.size())) + body;
}

} // namespace RefusedFileSeeds
