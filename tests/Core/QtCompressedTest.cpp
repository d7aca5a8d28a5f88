// Reading qCompress data without qUncompress: what it accepts and what it refuses.

#include "Core/QtCompressed.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace {

// The bytes repeat every 251 positions, so the data compresses well.
QByteArray sample()
{
    QByteArray bytes;
    for (int i = 0; i < 5000; ++i)
        bytes.append(char((i * 7) % 251));
    return bytes;
}

// Replaces the four-byte big-endian length that qCompress puts in front of the zlib stream. The
// array is taken by value, so the caller's copy stays intact; it must hold at least four bytes.
QByteArray withLength(QByteArray compressed, quint32 length)
{
    qToBigEndian<quint32>(length, compressed.data());
    return compressed;
}

TEST(QtCompressed, InflatesWhatQCompressWroteAndRefusesDamage)
{
    QByteArray const plain = sample();
    QByteArray const packed = qCompress(plain, 9);
    QByteArray garbled = packed;
    // Starts past the length and the zlib header, so only the compressed stream is damaged.
    for (int i = 10; i < 40; ++i)
        garbled[i] = char(garbled[i] ^ 0x5a);
    // A wrong stored length does not cause refusal; what counts is the size really inflated,
    // measured against maxBytes.
    struct Case {
        char const* name;
        QByteArray compressed;
        qint64 maxBytes;
        bool ok;
        QByteArray expected;
    } const cases[] = {
        { "whole", packed, plain.size(), true, plain },
        { "trailing bytes", packed + "tail", plain.size(), true, plain },
        { "length too small", withLength(packed, 10), plain.size(), true, plain },
        { "length too large", withLength(packed, 90000), plain.size(), true, plain },
        { "empty", qCompress(QByteArray()), 0, true, QByteArray() },
        { "longer than allowed", packed, plain.size() - 1, false, QByteArray() },
        { "cut", packed.left(packed.size() / 2), plain.size(), false, QByteArray() },
        { "cut after the length", packed.left(4), plain.size(), false, QByteArray() },
        { "garbled", garbled, plain.size(), false, QByteArray() },
        { "too short", QByteArray("\0\0\0", 3), 10, false, QByteArray() },
        { "not zlib", withLength(QByteArray(64, 'x'), 100), 1000, false, QByteArray() },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand, so the comparison shows that a refusal empties the output instead of
        // leaving old bytes in it.
        QByteArray out("left over");
        EXPECT_EQ(uncompressQtData(c.compressed, out, c.maxBytes), c.ok);
        EXPECT_EQ(out, c.expected);
    }
}

} // namespace
