#include "Imaging/TiffFileCheck.h"

#include "Imaging/JpegDataCheck.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <vector>

namespace {

enum Tag : quint32 {
    imageWidth = 256,
    imageLength = 257,
    compressionTag = 259,
    stripOffsets = 273,
    rowsPerStrip = 278,
    stripByteCounts = 279,
    planarConfiguration = 284,
    tileWidth = 322,
    tileLength = 323,
    tileOffsets = 324,
    tileByteCounts = 325,
    jpegTables = 347,
};

enum Compression : quint64 {
    none = 1,
    lzw = 5,
    jpeg = 7,
    deflate = 8,
    adobeDeflate = 32946,
    packBits = 32773,
};

// The first directory of a classic or big TIFF file, in either byte order.
class Directory {
public:
    Directory(uchar const* data, qint64 size)
        : data_(data)
        , size_(size)
    {
    }

    // False when the header or the directory lies outside the file.
    bool read()
    {
        if (size_ < 8 || (data_[0] != 'I' && data_[0] != 'M') || data_[1] != data_[0])
            return false;
        little_ = data_[0] == 'I';
        const quint64 magic = bytesAt(2, 2);
        if (magic == 43) {
            big_ = true;
            if (size_ < 16 || bytesAt(4, 2) != 8)
                return false;
            directory_ = bytesAt(8, 8);
        } else if (magic == 42) {
            directory_ = bytesAt(4, 4);
        } else {
            return false;
        }
        const quint64 countBytes = big_ ? 8 : 2;
        if (!inside(directory_, countBytes))
            return false;
        entries_ = bytesAt(directory_, int(countBytes));
        return entries_ <= quint64(size_) && inside(directory_ + countBytes, entries_ * entryBytes());
    }

    // The values of a tag as numbers; empty when the tag is missing or malformed.
    std::vector<quint64> numbers(quint32 tag) const
    {
        std::vector<quint64> values;
        quint64 at = 0, count = 0;
        int type = 0;
        if (!find(tag, at, count, type))
            return values;
        const int bytes = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (bytes == 0 || !inside(at, count * quint64(bytes)))
            return values;
        values.reserve(size_t(count));
        for (quint64 i = 0; i < count; ++i)
            values.push_back(bytesAt(at + i * quint64(bytes), bytes));
        return values;
    }

    quint64 number(quint32 tag, quint64 fallback) const
    {
        const std::vector<quint64> values = numbers(tag);
        return values.empty() ? fallback : values[0];
    }

    // The bytes of an UNDEFINED or BYTE tag; empty when missing or malformed.
    QByteArray bytes(quint32 tag) const
    {
        quint64 at = 0, count = 0;
        int type = 0;
        if (!find(tag, at, count, type) || (type != 7 && type != 1) || !inside(at, count) || count > (1u << 30))
            return QByteArray();
        return QByteArray(reinterpret_cast<char const*>(data_ + at), int(count));
    }

    bool inside(quint64 at, quint64 bytes) const { return at <= quint64(size_) && bytes <= quint64(size_) - at; }

private:
    quint64 entryBytes() const { return big_ ? 20 : 12; }

    quint64 bytesAt(quint64 at, int bytes) const
    {
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i) {
            const quint64 byte = data_[at + quint64(little_ ? bytes - 1 - i : i)];
            value = value << 8 | byte;
        }
        return value;
    }

    // Where the values of a tag are, how many there are and their type.
    bool find(quint32 tag, quint64& at, quint64& count, int& type) const
    {
        const quint64 first = directory_ + (big_ ? 8 : 2);
        for (quint64 i = 0; i < entries_; ++i) {
            const quint64 entry = first + i * entryBytes();
            if (bytesAt(entry, 2) != tag)
                continue;
            type = int(bytesAt(entry + 2, 2));
            count = bytesAt(entry + 4, big_ ? 8 : 4);
            const int typeBytes = type == 1 || type == 2 || type == 7 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 8;
            const quint64 inlineBytes = big_ ? 8 : 4;
            const quint64 valueAt = entry + (big_ ? 12 : 8);
            if (count > quint64(size_))
                return false;
            at = count * quint64(typeBytes) <= inlineBytes ? valueAt : bytesAt(valueAt, int(inlineBytes));
            return true;
        }
        return false;
    }

    uchar const* data_;
    qint64 size_;
    bool little_ = true;
    bool big_ = false;
    quint64 directory_ = 0;
    quint64 entries_ = 0;
};

// Each JPEG strip or tile holds its whole segment of the picture: the tables of the file
// (an abbreviated stream) followed by the segment's own stream.
TiffFileCheck::Verdict checkJpegSegments(const Directory& directory, uchar const* data)
{
    const bool tiled = !directory.numbers(tileOffsets).empty();
    const std::vector<quint64> offsets = directory.numbers(tiled ? tileOffsets : stripOffsets);
    const std::vector<quint64> counts = directory.numbers(tiled ? tileByteCounts : stripByteCounts);
    const quint64 width = directory.number(imageWidth, 0);
    const quint64 height = directory.number(imageLength, 0);
    const quint64 rows = std::max<quint64>(1, std::min(directory.number(rowsPerStrip, height), height));
    const bool contiguous = directory.number(planarConfiguration, 1) == 1;
    if (offsets.empty() || offsets.size() != counts.size() || width == 0 || height == 0)
        return TiffFileCheck::Verdict::Readable;
    QByteArray tables = directory.bytes(jpegTables);
    if (tables.endsWith("\xFF\xD9"))
        tables.chop(2);
    const quint64 stripsPerPlane = (height + rows - 1) / rows;
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (counts[i] == 0 || !directory.inside(offsets[i], counts[i]))
            return TiffFileCheck::Verdict::Incomplete;
        uchar const* stream = data + offsets[i];
        qint64 streamBytes = qint64(counts[i]);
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
            frameWidth = qint64(directory.number(tileWidth, 0));
            minimumHeight = maximumHeight = qint64(directory.number(tileLength, 0));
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

} // namespace

TiffFileCheck::Verdict TiffFileCheck::check(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return Verdict::Readable;
    if (const uchar* mapped = file.map(0, file.size()))
        return check(mapped, file.size());
    const QByteArray bytes = file.readAll();
    return check(reinterpret_cast<uchar const*>(bytes.constData()), bytes.size());
}

TiffFileCheck::Verdict TiffFileCheck::check(uchar const* data, qint64 size)
{
    Directory directory(data, size);
    if (!directory.read())
        return Verdict::Readable;
    switch (directory.number(compressionTag, none)) {
    case none:
    case lzw:
    case deflate:
    case adobeDeflate:
    case packBits:
        return Verdict::Readable;
    case jpeg:
        return checkJpegSegments(directory, data);
    default:
        return Verdict::Unsupported;
    }
}
