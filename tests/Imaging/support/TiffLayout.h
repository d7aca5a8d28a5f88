#pragma once

// TIFF files laid out by hand, byte by byte: classic TIFF or BigTIFF in either byte order,
// directories and value blocks at the offsets the test chooses, so that tags may share
// blocks, claim more than the file holds, and directories may chain, loop or point to
// sub-directories.

#include <QByteArray>

#include <vector>

namespace TestSupport {

enum TiffFieldType : quint16 {
    tiffTypeByte = 1,
    tiffTypeAscii = 2,
    tiffTypeShort = 3,
    tiffTypeLong = 4,
    tiffTypeRational = 5,
    tiffTypeUndefined = 7,
    tiffTypeDouble = 12,
    tiffTypeIfd = 13,
    tiffTypeLong8 = 16,
};

struct TiffEntry {
    quint16 tag = 0;
    quint16 type = tiffTypeLong;
    quint64 count = 0;
    // The values, each of the type's size (rationals are put by the test), written in the
    // entry when they fit, else at offset; none: the entry points at offset, whose bytes
    // the test puts there itself.
    std::vector<quint64> values;
    quint64 offset = 0;
};

class TiffLayout {
public:
    TiffLayout(bool bigEndian, bool bigTiff)
        : bigEndian_(bigEndian)
        , bigTiff_(bigTiff)
    {
        put(0, QByteArray(bigEndian ? "MM" : "II") + number(bigTiff ? 43 : 42, 2));
        if (bigTiff)
            put(4, number(8, 2) + number(0, 2));
    }

    static int unit(quint16 type)
    {
        switch (type) {
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18:
            return 8;
        default:
            return 1;
        }
    }

    int fieldBytes() const { return bigTiff_ ? 8 : 4; }
    // Bytes a directory of n entries takes.
    quint64 directoryBytes(quint64 n) const { return bigTiff_ ? 8 + 20 * n + 8 : 2 + 12 * n + 4; }

    QByteArray number(quint64 value, int bytes) const
    {
        QByteArray b(bytes, '\0');
        for (int i = 0; i < bytes; ++i)
            b[bigEndian_ ? bytes - 1 - i : i] = char((value >> (8 * i)) & 0xFF);
        return b;
    }

    // Bytes at an offset; the file grows with zeros to hold them.
    void put(quint64 at, const QByteArray& bytes)
    {
        const qint64 end = qint64(at) + bytes.size();
        if (end > file_.size())
            file_.append(QByteArray(int(end - file_.size()), '\0'));
        file_.replace(int(at), bytes.size(), bytes);
    }

    void setFirst(quint64 at) { put(bigTiff_ ? 8 : 4, number(at, fieldBytes())); }

    // A directory at offset at; the entries in the order given (ascending tags), values that
    // do not fit in their entries at their offsets.
    void directory(quint64 at, const std::vector<TiffEntry>& entries, quint64 next = 0)
    {
        QByteArray d = number(entries.size(), bigTiff_ ? 8 : 2);
        for (const TiffEntry& e : entries) {
            d += number(e.tag, 2) + number(e.type, 2) + number(e.count, fieldBytes());
            QByteArray values;
            for (quint64 v : e.values)
                values += number(v, unit(e.type));
            if (!e.values.empty() && values.size() <= fieldBytes()) {
                d += values + QByteArray(fieldBytes() - values.size(), '\0');
            } else {
                if (!e.values.empty())
                    put(e.offset, values);
                d += number(e.offset, fieldBytes());
            }
        }
        d += number(next, fieldBytes());
        put(at, d);
    }

    const QByteArray& bytes() const { return file_; }

private:
    bool bigEndian_;
    bool bigTiff_;
    QByteArray file_;
};

inline TiffEntry tiffValue(quint16 tag, quint16 type, quint64 value)
{
    return TiffEntry { tag, type, 1, { value }, 0 };
}

// An entry whose count values of the type lie at offset (put there by the test).
inline TiffEntry tiffBlock(quint16 tag, quint16 type, quint64 count, quint64 offset)
{
    return TiffEntry { tag, type, count, {}, offset };
}

} // namespace TestSupport
