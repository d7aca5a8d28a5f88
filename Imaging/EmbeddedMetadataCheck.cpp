/*
 * Measures what a file's metadata would cost to read, without keeping any of it. TIFF-like files
 * go to TiffDirectoryCheck by path; a PNG is walked chunk by chunk up to IEND, so text after the
 * picture data counts too. Compressed chunks are inflated into a buffer that is overwritten each
 * round, and their sizes add up in one total that shrinks the budget of the next chunk.
 */
#include "Imaging/EmbeddedMetadataCheck.h"

#include "Imaging/TiffDirectoryCheck.h"

#include <QByteArray>
#include <QFile>

#include <cstring>
#include <vector>

#include <zlib.h>

namespace {

quint32 bigEndian32(char const* p)
{
    const auto b = [p](int i) { return quint32(uchar(p[i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Where a chunk's compressed data starts, after its keyword and flags; -1 when it holds
// none. iCCP and zTXt: name, 0, method. iTXt: keyword, 0, compression flag, method,
// language, 0, translated keyword, 0.
int compressedStart(char const* type, QByteArray const& data)
{
    const int name = data.indexOf('\0');
    if (name < 0)
        return -1;
    // The result may lie at or past the end of a short chunk; the caller tests for that.
    if (std::memcmp(type, "iTXt", 4) != 0)
        return name + 2;
    if (name + 2 >= data.size() || data[name + 1] == 0)
        return -1;
    // The language begins after the 0, the flag and the method. For the keyword "XML" with both
    // later texts empty, the zeros are at 3, 6 and 7, and the stream starts at 8.
    const int language = data.indexOf('\0', name + 3);
    const int translated = language < 0 ? -1 : data.indexOf('\0', language + 1);
    return translated < 0 ? -1 : translated + 1;
}

// The bytes a zlib stream unpacks to, counted up to just beyond budget.
qint64 unpackedBytes(char const* packed, qint64 size, qint64 budget)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return 0;
    std::vector<char> scratch(size_t(1) << 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed));
    stream.avail_in = uInt(size);
    qint64 total = 0;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(scratch.data());
        stream.avail_out = uInt(scratch.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        total += qint64(scratch.size() - stream.avail_out);
        // The end of the stream and damage both stop the count here, and what came out before
        // still counts. The total passes the budget by at most one scratch buffer, 65536 bytes.
        if (result != Z_OK || total > budget || (stream.avail_in == 0 && stream.avail_out != 0))
            break;
    }
    inflateEnd(&stream);
    return total;
}

} // namespace

QString EmbeddedMetadataCheck::refusal(QString const& path)
{
    const QString tooLarge = QStringLiteral("its profile and text chunks unpack to more than %1 MB").arg(limit >> 20);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray start = file.read(8);
    // The two byte-order letters are enough here, whatever follows them.
    if (start.startsWith("II") || start.startsWith("MM")) {
        file.close();
        return TiffDirectoryCheck::structureFault(TiffDirectoryCheck::survey(path));
    }
    if (start != QByteArray("\x89PNG\r\n\x1A\n", 8))
        return QString();
    qint64 total = 0;
    int ancillary = 0;
    for (;;) {
        const QByteArray header = file.read(8);
        if (header.size() < 8)
            return QString();
        const qint64 length = bigEndian32(header.constData());
        char const* type = header.constData() + 4;
        if (std::memcmp(type, "IEND", 4) == 0)
            return QString();
        // Ancillary chunks have a lower-case first letter.
        if ((type[0] & 0x20) != 0 && ++ancillary > chunkLimit)
            return QStringLiteral("it holds more than %1 ancillary chunks").arg(chunkLimit);
        const bool packed = std::memcmp(type, "iCCP", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0
            || std::memcmp(type, "iTXt", 4) == 0;
        if (!packed) {
            if (!file.seek(file.pos() + length + 4))
                return QString();
            continue;
        }
        // total is at most limit here, so the difference is not negative. With 10 MB counted, a
        // chunk of 7 MB packed is refused unread.
        if (length > limit - total)
            return tooLarge;
        const QByteArray data = file.read(length);
        if (data.size() < length)
            return QString();
        const int start = compressedStart(type, data);
        if (start >= 0 && start < data.size())
            total += unpackedBytes(data.constData() + start, data.size() - start, limit - total);
        if (total > limit)
            return tooLarge;
        // Steps over the CRC to the next chunk's header.
        file.seek(file.pos() + 4);
    }
}
