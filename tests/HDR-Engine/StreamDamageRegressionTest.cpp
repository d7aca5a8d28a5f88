// Damaged HDR image streams found while fuzzing the reader, kept as regression cases.

#include "HDR-Engine/HDRImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

namespace {

constexpr int kStreamVersion = 17;

struct Header {
    qint32 width;
    qint32 height;
    qint32 tilesPerBatch;
    bool oldLayout;
};

// The header of a stream (format version 2, or 1 in the old layout); returns its length.
int writeHeader(QByteArray& bytes, Header const& h)
{
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    if (h.oldLayout)
        out << h.width << h.height << qint32(1) << h.tilesPerBatch;
    else
        out << h.width << h.height << qint32(2) << 0.0f << 0.0f << false << h.tilesPerBatch;
    return bytes.size();
}

struct Damage {
    const char* name;
    Header header;
    int zeroBytes; // what follows the header
    bool refusedAtHeader; // else the reader goes on to the batches and fails there
};

// Headers whose batches, at zlib's best ratio (about 1 : 1032 per plane), need more
// bytes than follow: the reader must refuse them before allocating the pixels.
const Damage kDamages[] = {
    // 128 x 128 tiles in 256 batches of 64: the old bound (fixed bytes per plane)
    // let 100000 bytes through and allocated 512 MB before the first batch failed.
    { "large batches, far too few bytes", { 4096, 4096, 64, false }, 100000, true },
    { "old layout, large batches, far too few bytes", { 4096, 4096, 64, true }, 200000, true },
    // 65 tiles: one batch of 64 (4 + 19 x (14 + 59) bytes) and one of 1 (4 + 19 x 14).
    { "one byte below the smallest batches", { 65 * 32, 32, 64, false }, 1391 + 270 - 1, true },
    { "exactly the smallest batches", { 65 * 32, 32, 64, false }, 1391 + 270, false },
};

void PrintTo(Damage const& d, std::ostream* os)
{
    *os << d.name;
}

class StreamDamageRegression : public ::testing::TestWithParam<Damage> { };

TEST_P(StreamDamageRegression, IsRejected)
{
    const Damage d = GetParam();
    QByteArray bytes;
    const int headerBytes = writeHeader(bytes, d.header);
    bytes.append(QByteArray(d.zeroBytes, '\0'));

    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QDataStream in(&buffer);
    in.setVersion(kStreamVersion);
    std::shared_ptr<HDRImage> image = d.header.oldLayout ? HDRImage::fromStream1(in) : HDRImage::fromStream(in);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->height(), 0);
    EXPECT_EQ(image->errorText, QString("Error reading image."));
    EXPECT_NE(in.status(), QDataStream::Ok);
    if (d.refusedAtHeader)
        EXPECT_EQ(buffer.pos(), headerBytes) << "a batch was read after a header that cannot be satisfied";
    else
        EXPECT_GT(buffer.pos(), headerBytes) << "a header that can be satisfied was refused";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamDamageRegression, ::testing::ValuesIn(kDamages), [](::testing::TestParamInfo<Damage> const& info) {
        std::string n = info.param.name;
        std::replace_if(
            n.begin(), n.end(), [](char c) { return !std::isalnum((unsigned char)c); }, '_');
        return n;
    });

} // namespace
