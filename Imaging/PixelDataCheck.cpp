#include "Imaging/PixelDataCheck.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

quint32 littleEndian16(uchar const* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8;
}

quint32 littleEndian24(uchar const* p)
{
    return littleEndian16(p) | quint32(p[2]) << 16;
}

quint32 littleEndian32(uchar const* p)
{
    return littleEndian16(p) | littleEndian16(p + 2) << 16;
}

void widen(ImageFileCheck::Survey& into, qint64 width, qint64 height)
{
    into.width = std::max(into.width, width);
    into.height = std::max(into.height, height);
}

// The bytes of a chain of GIF sub-blocks (a length byte, that many bytes, up to a length of 0).
class SubBlocks {
public:
    SubBlocks(uchar const* data, qint64 size)
        : data_(data)
        , size_(size)
    {
    }

    bool next(uchar& byte)
    {
        if (at_ == blockEnd_) {
            if (at_ >= size_ || data_[at_] == 0)
                return false;
            blockEnd_ = at_ + 1 + data_[at_];
            ++at_;
        }
        if (at_ >= size_)
            return false;
        byte = data_[at_++];
        return true;
    }

private:
    uchar const* data_;
    qint64 size_;
    qint64 at_ = 0;
    qint64 blockEnd_ = 0;
};

} // namespace

// Only the length of each table entry's string is kept: a code gives that many pixels,
// the code just being defined one more than the previous code's.
bool PixelDataCheck::gifFrameIsWhole(uchar const* data, qint64 size, qint64 pixels)
{
    if (size < 1 || data[0] < 1 || data[0] > 11)
        return false;
    const int minimum = data[0];
    const int clear = 1 << minimum, end = clear + 1;
    std::vector<quint16> length(4096, 1);
    SubBlocks blocks(data + 1, size - 1);
    quint32 bits = 0;
    int count = 0, width = minimum + 1, next = clear + 2, previous = -1;
    qint64 produced = 0;
    while (produced < pixels) {
        while (count < width) {
            uchar byte;
            if (!blocks.next(byte))
                return false;
            bits |= quint32(byte) << count;
            count += 8;
        }
        const int code = int(bits & ((1u << width) - 1));
        bits >>= width;
        count -= width;
        if (code == clear) {
            width = minimum + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end)
            return false;
        if (previous < 0) {
            if (code > clear)
                return false;
            produced += 1;
        } else {
            if (code > next || (code == next && next >= 4096))
                return false;
            produced += code == next ? length[size_t(previous)] + 1 : length[size_t(code)];
            if (next < 4096) {
                length[size_t(next)] = quint16(length[size_t(previous)] + 1);
                ++next;
                if (next == (1 << width) && width < 12)
                    ++width;
            }
        }
        previous = code;
    }
    return true;
}

// Runs of equal pixels, end of line (0 0), end of bitmap (0 1), a jump (0 2 dx dy) and
// literal pixels (0 n, padded to whole words). A run beyond its row writes nothing more;
// pixels jumped over or left by an early end of line are not written.
bool PixelDataCheck::bmpRunsAreWhole(uchar const* runs, qint64 size, qint64 width, qint64 height, int depth)
{
    const qint64 total = width * height;
    qint64 x = 0, y = 0, written = 0, at = 0;
    const auto write = [&](qint64 count) {
        written += std::max<qint64>(0, std::min(count, width - x));
        x += count;
    };
    while (written < total && y < height) {
        if (size - at < 2)
            return false;
        const uchar count = runs[at], value = runs[at + 1];
        at += 2;
        if (count > 0) {
            write(count);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return false;
        } else if (value == 2) {
            if (size - at < 2)
                return false;
            x += runs[at];
            y += runs[at + 1];
            at += 2;
        } else {
            const qint64 bytes = depth == 8 ? value : (value + 1) / 2;
            if (size - at < bytes)
                return false;
            write(value);
            at += (bytes + 1) / 2 * 2;
        }
    }
    return written >= total;
}

bool PixelDataCheck::iconBitmapIsWhole(uchar const* bitmap, qint64 size)
{
    if (size < 40)
        return false;
    const qint64 header = littleEndian32(bitmap);
    if (header < 40 || header > size)
        return false;
    const qint64 width = std::llabs(qint32(littleEndian32(bitmap + 4)));
    const qint64 height = std::llabs(qint32(littleEndian32(bitmap + 8))) / 2;
    const qint64 depth = littleEndian16(bitmap + 14);
    const qint64 used = littleEndian32(bitmap + 32);
    const qint64 colours = depth > 8 ? 0 : used > 0 ? used : qint64(1) << depth;
    // In double: a damaged header's sides and depth overflow any integer.
    const double rowBytes = std::ceil(double(width) * double(depth) / 32.0) * 4.0;
    const double maskRowBytes = std::ceil(double(width) / 32.0) * 4.0;
    return double(header) + 4.0 * double(colours) + (rowBytes + maskRowBytes) * double(height) <= double(size);
}

// Qt reads uncompressed true-colour Targa 2.0 files: the pixels follow the header, the
// identification text and the colour map, and end before the extension area, the
// developer area and the footer.
ImageFileCheck::Survey PixelDataCheck::tgaSurvey(uchar const* data, qint64 size)
{
    ImageFileCheck::Survey s;
    s.complete = false;
    constexpr qint64 footer = 26;
    if (size < 18 + footer)
        return s;
    s.width = littleEndian16(data + 12);
    s.height = littleEndian16(data + 14);
    const qint64 mapBytes = data[1] != 0 ? qint64(littleEndian16(data + 5)) * ((data[7] + 7) / 8) : 0;
    const qint64 start = 18 + data[0] + mapBytes;
    qint64 end = size - footer;
    for (const qint64 area : { qint64(littleEndian32(data + size - 26)), qint64(littleEndian32(data + size - 22)) })
        if (area > 0)
            end = std::min(end, area);
    s.complete = start + s.width * s.height * ((data[16] + 7) / 8) <= end;
    return s;
}

// "#define name_width w", "#define name_height h", then a brace that holds a hex byte
// ("0x..") for every eight pixels of each row, and its closing brace.
ImageFileCheck::Survey PixelDataCheck::xbmSurvey(uchar const* data, qint64 size)
{
    ImageFileCheck::Survey s;
    s.complete = false;
    const QByteArray text
        = QByteArray::fromRawData(reinterpret_cast<char const*>(data), int(std::min<qint64>(size, 1 << 30)));
    const int open = text.indexOf('{');
    const int close = text.indexOf('}', open + 1);
    if (open < 0 || close < 0)
        return s;
    const QString header = QString::fromLatin1(text.left(open));
    const auto defined = [&header](char const* name) {
        const QRegularExpressionMatch match
            = QRegularExpression(QString("#define[ \\t]+[a-zA-Z0-9._]*_%1[ \\t]+([0-9]+)").arg(name)).match(header);
        return match.hasMatch() ? match.captured(1).toLongLong() : qint64(-1);
    };
    s.width = defined("width");
    s.height = defined("height");
    if (s.width < 0 || s.height < 0)
        return s;
    qint64 bytes = 0;
    for (int at = open; at < close; ++at)
        if (text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X'))
            ++bytes;
    s.complete = double(bytes) >= std::ceil(double(s.width) / 8.0) * double(s.height);
    return s;
}

// RIFF chunks: VP8X gives the canvas (an animation's frames are composed on it), ANMF
// a frame with its own chunks, VP8 and VP8L the coded pictures with their sizes.
ImageFileCheck::Survey PixelDataCheck::webpSurvey(uchar const* data, qint64 size)
{
    ImageFileCheck::Survey s;
    s.complete = false;
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
        return s;
    const qint64 riffEnd = 8 + qint64(littleEndian32(data + 4));
    if (riffEnd > size)
        return s;
    bool picture = false;
    // The chunks from at to end; false when one does not fit or is malformed.
    const auto walk = [&](qint64 at, qint64 end, const auto& self) -> bool {
        while (end - at >= 8) {
            uchar const* type = data + at;
            const qint64 length = littleEndian32(data + at + 4);
            uchar const* payload = data + at + 8;
            if (length > end - at - 8)
                return false;
            if (std::memcmp(type, "VP8X", 4) == 0) {
                if (length < 10)
                    return false;
                widen(s, 1 + qint64(littleEndian24(payload + 4)), 1 + qint64(littleEndian24(payload + 7)));
            } else if (std::memcmp(type, "ANMF", 4) == 0) {
                if (length < 16)
                    return false;
                widen(s, 1 + qint64(littleEndian24(payload + 6)), 1 + qint64(littleEndian24(payload + 9)));
                if (!self(at + 8 + 16, at + 8 + length, self))
                    return false;
            } else if (std::memcmp(type, "VP8 ", 4) == 0) {
                if (length < 10 || payload[3] != 0x9D || payload[4] != 0x01 || payload[5] != 0x2A)
                    return false;
                widen(s, littleEndian16(payload + 6) & 0x3FFF, littleEndian16(payload + 8) & 0x3FFF);
                picture = true;
            } else if (std::memcmp(type, "VP8L", 4) == 0) {
                if (length < 5 || payload[0] != 0x2F)
                    return false;
                const quint32 bits = littleEndian32(payload + 1);
                widen(s, 1 + qint64(bits & 0x3FFF), 1 + qint64((bits >> 14) & 0x3FFF));
                picture = true;
            }
            at += 8 + length + (length & 1);
        }
        return true;
    };
    s.complete = walk(12, riffEnd, walk) && picture;
    return s;
}

// "P1" to "P6", then width, height and (but for bitmaps) the largest value, separated by
// white space and comments that run from "#" to the end of the line.
ImageFileCheck::Survey PixelDataCheck::netpbmSurvey(uchar const* data, qint64 size)
{
    ImageFileCheck::Survey s;
    if (size < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
        return s;
    qint64 at = 2;
    const auto number = [&](qint64& value) {
        for (;;) {
            while (at < size && std::isspace(data[at]))
                ++at;
            if (at < size && data[at] == '#') {
                while (at < size && data[at] != '\n' && data[at] != '\r')
                    ++at;
                continue;
            }
            break;
        }
        if (at >= size || !std::isdigit(data[at]))
            return false;
        value = 0;
        // Sides beyond any picture stay beyond it without overflowing.
        for (; at < size && std::isdigit(data[at]); ++at)
            value = std::min<qint64>(value * 10 + (data[at] - '0'), qint64(1) << 40);
        return true;
    };
    qint64 width = 0, height = 0;
    if (!number(width) || !number(height))
        return s;
    s.width = width;
    s.height = height;
    return s;
}

// A type of 0 and a fixed header of 0, then width and height as multi-byte integers
// (seven bits a byte, the high bit set on all but the last), then rows of whole bytes.
ImageFileCheck::Survey PixelDataCheck::wbmpSurvey(uchar const* data, qint64 size)
{
    ImageFileCheck::Survey s;
    qint64 at = 0;
    const auto number = [&](qint64& value) {
        value = 0;
        for (int i = 0; i < 4 && at < size; ++i) {
            const uchar byte = data[at++];
            value = value << 7 | (byte & 0x7F);
            if (!(byte & 0x80))
                return true;
        }
        return false;
    };
    qint64 type = 0, width = 0, height = 0;
    if (!number(type) || type != 0 || at >= size || data[at++] != 0 || !number(width) || !number(height) || width <= 0
        || height <= 0)
        return s;
    s.width = width;
    s.height = height;
    s.complete = size - at >= (width + 7) / 8 * height;
    return s;
}
