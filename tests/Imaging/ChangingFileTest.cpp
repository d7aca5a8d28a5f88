// Files that another program cuts or writes to while they open (a card importer or a sync
// client still at work): each open gives the whole picture or refuses the file with a
// message; never a signal, never part of a picture.
#include "ImagePixels.h"
#include "Imaging/support/JpegFiles.h"
#include "Imaging/support/TestFiles.h"
#include "Imaging/support/TiffFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace TestSupport;

namespace {

constexpr const char* kChanged = "The image file changed while it was read.";

std::shared_ptr<Image> open(const QString& path)
{
    return Image::create(path, false, IccProfile());
}

// Detail everywhere, so that the coded data is long and its decoding takes a while.
QImage detailed(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint32_t v = hashXY(x / 3, y / 3);
            row[x] = qRgb(int(v & 0xFF), int((v >> 8) & 0xFF), int(((x + y) >> 3) & 0xFF));
        }
    }
    return image;
}

bool samePicture(const Image& a, const Image& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.colorFormat() != RGB24 || b.colorFormat() != RGB24)
        return false;
    const auto& pa = dynamic_cast<const Image24&>(a);
    const auto& pb = dynamic_cast<const Image24&>(b);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!samePixel(pixel(pa, x, y), pixel(pb, x, y)))
                return false;
    return true;
}

// A JPEG-compressed TIFF as libtiff writes one: YCbCr strips of 64 rows, each a JPEG.
QByteArray jpegTiff(const QImage& picture)
{
    TiffSpec spec;
    spec.width = picture.width();
    spec.height = picture.height();
    spec.rowsPerStrip = 64;
    spec.compression = tiffJpeg;
    spec.photometric = 6;
    JpegCoding coding;
    coding.jfif = false;
    for (int y = 0; y < spec.height; y += spec.rowsPerStrip)
        spec.strips.push_back(
            libjpegFile(picture.copy(0, y, spec.width, std::min(spec.rowsPerStrip, spec.height - y)), coding));
    return tiffFile(spec);
}

QByteArray qtJpegFile(const QImage& picture)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(92);
    EXPECT_TRUE(writer.write(picture));
    return buffer.data();
}

struct Format {
    const char* name;
    const char* fileName;
    std::function<QByteArray(const QImage&)> encode;
    int width, height;
};

void PrintTo(const Format& f, std::ostream* os)
{
    *os << f.name;
}

// The readers whose checks walk the coded data before Qt decodes it.
const Format kFormats[] = {
    { "jpeg", "cut.jpg", qtJpegFile, 2400, 1600 },
    { "tiff_jpeg_strips", "cut.tif", jpegTiff, 1600, 1200 },
};

class CutWhileOpeningTest : public ::testing::TestWithParam<Format> { };

// The file is cut by another thread at moments spread over the time an open takes:
// before it is read, while its bytes are judged and while they are decoded. Mapped, the
// file ended the program with SIGBUS when cut under the checks; read a second time by Qt,
// it opened with the rows after the cut filled grey.
TEST_P(CutWhileOpeningTest, WholePictureOrRefusal)
{
    const Format& f = GetParam();
    ScratchFolder dir;
    const QString path = dir.path(f.fileName);
    const QByteArray whole = f.encode(detailed(f.width, f.height));
    ASSERT_GT(whole.size(), 0);

    // The picture as it opens uncut, and how long that takes (only to place the cuts).
    ASSERT_TRUE(writeBytes(path, whole));
    QElapsedTimer timer;
    timer.start();
    const std::shared_ptr<Image> expected = open(path);
    const qint64 openNs = timer.nsecsElapsed();
    ASSERT_EQ(expected->width(), f.width) << expected->errorText.toStdString();

    constexpr int kCuts = 12;
    int opened = 0, refused = 0;
    for (int i = 0; i < kCuts; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(writeBytes(path, whole));
        const qint64 length = whole.size() * (1 + i % 3) / 4;
        const auto delay = std::chrono::nanoseconds(openNs * i / kCuts);
        std::thread cutter([&path, length, delay] {
            std::this_thread::sleep_for(delay);
            EXPECT_EQ(::truncate(QFile::encodeName(path).constData(), length), 0);
        });
        const std::shared_ptr<Image> image = open(path);
        cutter.join();
        if (image->width() == 0) {
            ++refused;
            EXPECT_FALSE(image->errorText.isEmpty());
        } else {
            ++opened;
            EXPECT_TRUE(image->errorText.isEmpty()) << image->errorText.toStdString();
            EXPECT_TRUE(samePicture(*image, *expected)) << "part of a picture opened";
        }
    }
    std::cout << f.name << ": " << opened << " whole, " << refused << " refused of " << kCuts << " cuts\n";
}

INSTANTIATE_TEST_SUITE_P(Formats, CutWhileOpeningTest, ::testing::ValuesIn(kFormats),
    [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

// Another thread keeps adding to the file while it opens: the bytes read are not the file
// as it now is, and the file is refused as changed (else it opened from whichever bytes
// each reader happened to see).
TEST(ChangingFileTest, FileWrittenWhileItIsReadIsRefusedAsChanged)
{
    ScratchFolder dir;
    const QString path = dir.path("growing.jpg");
    ASSERT_TRUE(writeQImage(detailed(2400, 1600), path, "JPEG", 92));
    const std::shared_ptr<Image> expected = open(path);
    ASSERT_EQ(expected->width(), 2400) << expected->errorText.toStdString();

    std::atomic<bool> stop { false };
    std::thread writer([&path, &stop] {
        QFile file(path);
        if (!file.open(QIODevice::Append))
            return;
        const QByteArray block(64, '\0');
        while (!stop.load()) {
            file.write(block);
            file.flush();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    bool changed = false;
    for (int attempt = 0; attempt < 20 && !changed; ++attempt) {
        const std::shared_ptr<Image> image = open(path);
        if (image->width() == 0) {
            changed = image->errorText == QString(kChanged);
            EXPECT_TRUE(changed) << image->errorText.toStdString();
        } else {
            EXPECT_TRUE(samePicture(*image, *expected));
        }
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(changed);
}

} // namespace
