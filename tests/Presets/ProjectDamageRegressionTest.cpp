// Damaged project files found while fuzzing the loader, kept as regression cases.

#include "PresetTestSupport.h"

#include "Core/Buffer2D.h"
#include "HDR-Engine/HDRImage.h"
#include "Presets/OBXFile.h"
#include "Presets/Preset.h"
#include "Presets/PresetHistory.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Computes the bit-reflected CRC-32 that PNG requires: the register starts as all ones and is
// inverted at the end. With a wrong checksum a PNG reader could refuse the picture before the size
// or data that a case is about comes into play.
quint32 crc32(QByteArray const& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= quint32(uchar(c));
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is mixed in without a branch.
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

// The length field counts the data alone, while the checksum covers the type and the data. That is
// why typed is built first and used twice.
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
        // Each row is one filter byte plus the pixels packed eight to a byte and rounded up: 64 x
        // 48 gives 48 rows of 1 + 8 bytes, 432 in all.
        const QByteArray rows(int(height) * int(1 + (width + 7) / 8), '\0');
        pixels = qCompress(rows, 9).mid(4); // the zlib stream without Qt's size prefix
    } else {
        // No rows are built here, so a header may declare 65536 x 65536 pixels while the chunk
        // holds just idatBytes bytes of filler.
        pixels = QByteArray(idatBytes, 'x');
    }
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", pixels)
        + chunk("IEND", QByteArray());
}

// A valid project around the given preview bytes (QImage's stream form: int32 1, then the PNG).
QByteArray projectWithPreview(QByteArray const& picture)
{
    // The test recognises a successful load by this size of 40 x 30.
    Buffer2D<PointHDR> pixels(40, 30);
    HDRImage image(pixels, false);
    QByteArray bytes;
    OBXFile file(bytes);
    file.open(QIODevice::WriteOnly);
    QDataStream& stream = file;
    stream << qint32(1);
    // Raw bytes, because streaming a QByteArray would put a four-byte length between the int32 1
    // and the PNG signature.
    stream.writeRawData(picture.constData(), picture.size());
    // The loader takes the parts in this order: preview, image stream, preset, history.
    image.writeToStream(stream);
    file.write(std::make_shared<Preset>(QStringLiteral("P")));
    file.write(std::make_shared<PresetHistory>());
    return bytes;
}

// One case: a builder for the preview and whether the project around it must open. The builder is
// a plain function pointer, which a lambda without captures converts to, so a picture is made when
// its case runs and not when the table is set up.
struct Damage {
    const char* name;
    QByteArray (*preview)();
    bool loads;
};

// The boundary is tested from both sides: 8192 x 4096 is 33,554,432 pixels, exactly 2^25, and must
// load, while 8193 x 4096 is 4096 pixels more and must not. 65536 x 65536 is 2^32, a product that
// would wrap to 0 in 32 bits.
const Damage kDamages[] = {
    // 82 bytes of file made the loader allocate 1.6 GB for a preview it discards.
    { "preview header of 20000 x 20000 pixels, data cut short", [] { return png(20000, 20000, 40); }, false },
    { "preview of 65536 x 65536 pixels", [] { return png(65536, 65536, 40); }, false },
    { "complete preview just above 2^25 pixels", [] { return png(8193, 4096); }, false },
    { "complete preview of exactly 2^25 pixels", [] { return png(8192, 4096); }, true },
    { "small preview", [] { return png(64, 48); }, true },
    { "small preview, data cut short", [] { return png(64, 48, 3); }, false },
};

// GoogleTest finds this overload by argument type and prints the case name instead of the bytes of
// the struct.
void PrintTo(Damage const& d, std::ostream* os)
{
    *os << d.name;
}

class ProjectDamageRegression : public ::testing::TestWithParam<Damage> { };

TEST_P(ProjectDamageRegression, Loads)
{
    const Damage d = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("damaged.obxx");
    {
        // The enclosing scope closes the file before fromFile opens it, so buffered bytes have
        // reached the disk.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray bytes = projectWithPreview(d.preview());
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    std::shared_ptr<HDRImage> image = HDRImage::fromFile(path);
    // A refused project also comes back as an object, one of zero width with errorText set, so the
    // pointer must be valid in both branches.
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

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectDamageRegression, ::testing::ValuesIn(kDamages), [](::testing::TestParamInfo<Damage> const& info) {
        // Test names may hold only letters, digits and underscores, and must stay distinct after
        // the replacement: "small preview, data cut short" becomes
        // "small_preview__data_cut_short".
        std::string n = info.param.name;
        std::replace_if(
            n.begin(), n.end(), [](char c) { return !std::isalnum((unsigned char)c); }, '_');
        return n;
    });

// Projects whose preset stream holds masks that cannot drive a slot: those masks
// are left out, the picture and the other masks open.

// A picture with distinct records and mask bytes, normalised so that it reloads exactly.
std::shared_ptr<HDRImage> maskedPicture()
{
    Buffer2D<PointHDR> pixels(40, 30);
    for (int t = 0; t < pixels.tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i) {
            PointHDR p;
            // Clears the whole record, including bytes no assignment below reaches, because the
            // mask test compares records with memcmp.
            std::memset(&p, 0, sizeof p);
            p.Y = p.layer0 = p.layer1 = p.layer2 = p.detail = (unsigned short)(1000 + 37 * t + i);
            p.Cr = p.Cb = 32768;
            // masks[k] belongs to slot k + 1, so indices 1 and 6 go with the flags for slots 2 and
            // 7 set below. Both values wrap every 256 records and run in opposite directions, so
            // swapped masks would show.
            p.masks[1] = (unsigned char)i;
            p.masks[6] = (unsigned char)(255 - i);
            pixels.tile(t).data[i] = p;
        }
    auto image = std::make_shared<HDRImage>(pixels, false);
    image->setMaskInit(2, true);
    image->setMaskInit(7, true);
    image->normalizeForCompressing();
    return image;
}

// A project of image whose preset blob holds presetStream as it stands.
QByteArray projectWithPresetStream(HDRImage const& image, QByteArray const& presetStream)
{
    QByteArray bytes;
    OBXFile file(bytes);
    file.open(QIODevice::WriteOnly);
    QDataStream& stream = file;
    QImage preview(8, 6, QImage::Format_RGB32);
    preview.fill(Qt::gray);
    stream << preview;
    image.writeToStream(stream);
    // Streamed by hand because the bytes may already be patched and no longer match a Preset
    // object. The operator adds the array length, and qCompress puts the uncompressed size in
    // front of its data.
    stream << qCompress(presetStream, 1);
    file.write(std::make_shared<PresetHistory>());
    return bytes;
}

// Overwrites four bytes in big-endian order, the default of QDataStream. The caller must keep
// offset + 4 within the array.
void putInt32(QByteArray& bytes, int offset, qint32 value)
{
    qToBigEndian<qint32>(value, reinterpret_cast<uchar*>(bytes.data()) + offset);
}

struct MaskDamage {
    const char* name;
    int maskCount; // masks of PresetTest::fullPreset, slots 2, 4, 6, ...
    int patchedMask; // whose slot is patched, or -1
    qint32 slot; // the patched slot
    bool appendThirteenth; // a thirteenth mask appended and counted
    std::vector<int> keptSlots;
};

// Slots outside 1 to 12 cost just the mask that carries them. In the last case the extra mask has
// the valid slot 5 and is dropped for being the thirteenth; repeated slots are kept, as 8, 10 and
// 12 occur twice.
const MaskDamage kMaskDamages[] = {
    { "mask slot 0", 3, 1, 0, false, { 2, 6 } },
    { "mask slot 13", 3, 0, 13, false, { 4, 6 } },
    { "mask slot -1", 3, 2, -1, false, { 2, 4 } },
    { "thirteenth mask", 12, -1, 0, true, { 2, 4, 6, 8, 10, 12, 7, 8, 9, 10, 11, 12 } },
};

void PrintTo(MaskDamage const& d, std::ostream* os)
{
    *os << d.name;
}

class ProjectMaskDamage : public ::testing::TestWithParam<MaskDamage> { };

TEST_P(ProjectMaskDamage, OpensWithPictureAndValidMasks)
{
    const MaskDamage d = GetParam();
    const Preset preset = PresetTest::fullPreset("Look", d.maskCount);
    QByteArray presetStream = PresetTest::bytesOf(preset);
    // The masks close the stream: mask i starts where the sizes of those after it end.
    std::vector<int> maskStart(preset.masks.size());
    // Walks back from the end of the stream, subtracting mask sizes. Three masks of 100 bytes
    // closing a stream of 500 would give starts 400, 300 and 200, with the count at 196.
    int end = presetStream.size();
    for (int i = int(preset.masks.size()) - 1; i >= 0; --i) {
        end -= PresetTest::bytesOf(*preset.masks[size_t(i)]).size();
        maskStart[size_t(i)] = end;
    }
    const int countAt = end - 4;
    // Confirms the assumed layout before anything is patched; if the stream format changes, the
    // test stops here instead of damaging unrelated bytes.
    ASSERT_EQ(qFromBigEndian<qint32>(reinterpret_cast<const uchar*>(presetStream.constData()) + countAt), d.maskCount);
    if (d.patchedMask >= 0) {
        // The end of a mask is the start of the next one, or the end of the stream for the last.
        // For a mask ending at 300, the slot lies at 292 and the number at 296.
        const int maskEnd
            = size_t(d.patchedMask) + 1 < maskStart.size() ? maskStart[size_t(d.patchedMask) + 1] : presetStream.size();
        putInt32(presetStream, maskEnd - 8, d.slot); // slot, then number, end each mask
    }
    if (d.appendThirteenth) {
        presetStream += PresetTest::bytesOf(*PresetTest::mask(5, 13));
        // countAt is still right after the append, since the count lies ahead of the masks.
        putInt32(presetStream, countAt, d.maskCount + 1);
    }

    const std::shared_ptr<HDRImage> picture = maskedPicture();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("masks.obxx");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray bytes = projectWithPresetStream(*picture, presetStream);
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    const std::shared_ptr<HDRImage> loaded = HDRImage::fromFile(path);
    ASSERT_EQ(loaded->width(), 40) << loaded->errorText.toStdString();
    ASSERT_EQ(loaded->height(), 30);
    EXPECT_TRUE(loaded->errorText.isEmpty()) << loaded->errorText.toStdString();
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(std::memcmp(&loaded->pointAt(x, y), &picture->pointAt(x, y), sizeof(PointHDR)), 0)
                << x << "," << y;
    // These flags travel with the image stream, not with the preset: in the slot 13 case the
    // preset loses its mask for slot 2, yet the flag of slot 2 must stay set.
    EXPECT_TRUE(loaded->isMaskInit(2));
    EXPECT_TRUE(loaded->isMaskInit(7));

    ASSERT_TRUE(loaded->preset);
    EXPECT_TRUE(loaded->preset->equalsWithoutMasks(preset));
    ASSERT_EQ(loaded->preset->masks.size(), d.keptSlots.size());
    // The kept masks are the written ones, in order, with their content.
    std::vector<MaskPresetPtr> expected = preset.masks;
    // In the thirteenth-mask case nothing is erased, because preset never held the appended mask.
    if (d.patchedMask >= 0)
        expected.erase(expected.begin() + d.patchedMask);
    for (size_t i = 0; i < d.keptSlots.size(); ++i) {
        MaskPreset const& kept = *loaded->preset->masks[i];
        EXPECT_EQ(kept.maskIndex, d.keptSlots[i]) << i;
        EXPECT_EQ(kept.number, expected[i]->number) << i;
        EXPECT_TRUE(kept.equals(*expected[i])) << i;
        EXPECT_EQ(kept.historyText, expected[i]->historyText) << i;
    }
    ASSERT_TRUE(loaded->presetHistory);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectMaskDamage, ::testing::ValuesIn(kMaskDamages), [](::testing::TestParamInfo<MaskDamage> const& info) {
        std::string n = info.param.name;
        std::replace_if(
            n.begin(), n.end(), [](char c) { return !std::isalnum((unsigned char)c); }, '_');
        return n;
    });

} // namespace
