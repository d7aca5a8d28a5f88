// Damaged project files found while fuzzing the loader, kept as regression cases.

#include "Core/Buffer2D.h"
#include "HDR-Engine/HDRImage.h"
#include "Presets/OBXFile.h"
#include "Presets/Preset.h"
#include "Presets/PresetHistory.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

namespace {

quint32 crc32(QByteArray const& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= quint32(uchar(c));
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, reinterpret_cast<uchar*>(b.data()));
    return b;
}

QByteArray chunk(const char* type, QByteArray const& data)
{
    const QByteArray typed = QByteArray(type, 4) + data;
    return bigEndian(quint32(data.size())) + typed + bigEndian(crc32(typed));
}

// A black 1-bit grayscale PNG; complete unless idatBytes cuts its pixel data short.
QByteArray png(quint32 width, quint32 height, int idatBytes = -1)
{
    QByteArray header = bigEndian(width) + bigEndian(height);
    header.append("\x01\x00\x00\x00\x00", 5); // depth 1, grayscale, deflate, no filter, no interlace
    QByteArray pixels;
    if (idatBytes < 0) {
        const QByteArray rows(int(height) * int(1 + (width + 7) / 8), '\0');
        pixels = qCompress(rows, 9).mid(4); // the zlib stream without Qt's size prefix
    } else {
        pixels = QByteArray(idatBytes, 'x');
    }
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", pixels)
           + chunk("IEND", QByteArray());
}

// A valid project around the given preview bytes (QImage's stream form: int32 1, then the PNG).
QByteArray projectWithPreview(QByteArray const& picture)
{
    Buffer2D<PointHDR> pixels(40, 30);
    HDRImage image(pixels, false);
    QByteArray bytes;
    OBXFile file(bytes);
    file.open(QIODevice::WriteOnly);
    QDataStream& stream = file;
    stream << qint32(1);
    stream.writeRawData(picture.constData(), picture.size());
    image.writeToStream(stream);
    file.write(std::make_shared<Preset>(QStringLiteral("P")));
    file.write(std::make_shared<PresetHistory>());
    return bytes;
}

struct Damage {
    const char* name;
    QByteArray (*preview)();
    bool loads;
};

const Damage kDamages[] = {
    // 82 bytes of file made the loader allocate 1.6 GB for a preview it discards.
    {"preview header of 20000 x 20000 pixels, data cut short", [] { return png(20000, 20000, 40); }, false},
    {"preview of 65536 x 65536 pixels", [] { return png(65536, 65536, 40); }, false},
    {"complete preview just above 2^25 pixels", [] { return png(8193, 4096); }, false},
    {"complete preview of exactly 2^25 pixels", [] { return png(8192, 4096); }, true},
    {"small preview", [] { return png(64, 48); }, true},
    {"small preview, data cut short", [] { return png(64, 48, 3); }, false},
};

void PrintTo(Damage const& d, std::ostream* os)
{
    *os << d.name;
}

class ProjectDamageRegression : public ::testing::TestWithParam<Damage> {};

TEST_P(ProjectDamageRegression, Loads)
{
    const Damage d = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("damaged.obxx");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray bytes = projectWithPreview(d.preview());
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    std::shared_ptr<HDRImage> image = HDRImage::fromFile(path);
    ASSERT_TRUE(image);
    if (d.loads) {
        EXPECT_EQ(image->width(), 40);
        EXPECT_EQ(image->height(), 30);
        EXPECT_TRUE(image->errorText.isEmpty()) << image->errorText.toStdString();
    } else {
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, QString("Error reading image."));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectDamageRegression, ::testing::ValuesIn(kDamages),
                         [](::testing::TestParamInfo<Damage> const& info) {
                             std::string n = info.param.name;
                             std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum((unsigned char)c); },
                                             '_');
                             return n;
                         });

} // namespace
