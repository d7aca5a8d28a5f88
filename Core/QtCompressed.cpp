/*
 * Inflates a qCompress array into a buffer that starts at the stored length and doubles until zlib
 * reports the end of the stream or the byte limit is reached.
 */
#include "Core/QtCompressed.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <limits>

bool uncompressQtData(QByteArray const& compressed, QByteArray& out, qint64 maxBytes)
{
    out.clear();
    if (compressed.size() < 4)
        return false;
    const auto* data = reinterpret_cast<const uchar*>(compressed.constData());
    const qint64 declared = qFromBigEndian<quint32>(data);
    if (compressed.size() == 4)
        return declared == 0; // qCompress of nothing
    // QByteArray holds a little less than 2 GiB.
    const qint64 limit = std::min<qint64>(maxBytes, std::numeric_limits<int>::max() - 64);
    if (limit < 0)
        return false;

    z_stream z {};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(data + 4);
    z.avail_in = uInt(compressed.size() - 4);
    // At least 1, so that doubling can grow it, and never above the limit, however large the
    // stored length is.
    QByteArray buffer(int(std::clamp<qint64>(declared, 1, std::max<qint64>(limit, 1))), Qt::Uninitialized);
    int produced = 0;
    int status = Z_OK;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data()) + produced;
        z.avail_out = uInt(buffer.size() - produced);
        status = inflate(&z, Z_NO_FLUSH);
        produced = buffer.size() - int(z.avail_out);
        if (status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR))
            break;
        if (z.avail_out > 0) { // all input taken, the stream not ended: cut short
            status = Z_DATA_ERROR;
            break;
        }
        // With 100 declared, 250 real bytes and a limit of 1000 the buffer goes 100, 200, 400 and
        // the stream ends; with a limit of 150 it stops full at 150 and is refused.
        if (buffer.size() >= limit)
            break; // longer than allowed
        buffer.resize(int(std::min<qint64>(qint64(buffer.size()) * 2, limit)));
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        return false;
    buffer.resize(produced);
    out = buffer;
    return true;
}
