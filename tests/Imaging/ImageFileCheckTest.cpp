// Image files cut short: Qt's readers fill in what is missing, the reader refuses them.
#include "ImagePixels.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include <functional>
#include <ostream>

using namespace TestSupport;

namespace {

QImage exposure(int w, int h)
{
    return makeImage(w, h, QImage::Format_RGB32, [](int x, int y, quint16 c[3]) {
        c[0] = quint16(x * 900 + (hashXY(x, y, 1) & 0x0FFF));
        c[1] = quint16(y * 1200 + (hashXY(x, y, 2) & 0x0FFF));
        c[2] = quint16(20000 + (hashXY(x, y, 3) & 0x3FFF));
    });
}

QByteArray encoded(const QImage& image, const char* format, bool progressive = false)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image)) << format;
    return buffer.data();
}

QByteArray jpeg(bool progressive = false)
{
    return encoded(exposure(64, 48), "JPEG", progressive);
}

// Offset of the n-th start-of-scan marker of a JPEG, and of its coded data.
int scanMarker(const QByteArray& file, int n = 0)
{
    int at = -1;
    for (int i = 0; i <= n; ++i) {
        at = file.indexOf("\xFF\xDA", at + 1);
        EXPECT_GT(at, 0);
    }
    return at;
}

int scanData(const QByteArray& file)
{
    const int at = scanMarker(file);
    return at + 2 + (uchar(file[at + 2]) << 8 | uchar(file[at + 3]));
}

// A comment segment after the start marker whose text holds an end-of-image marker.
QByteArray withComment(QByteArray file)
{
    const QByteArray text("made \xFF\xD9 here");
    const int length = text.size() + 2;
    return file.insert(2, QByteArray("\xFF\xFE") + char(length >> 8) + char(length & 0xFF) + text);
}

QByteArray bmp()
{
    return encoded(exposure(37, 20), "BMP"); // rows of 111 bytes and one byte of padding
}

// A 4-colour GIF whose coded data holds each pixel as its own code; a clear code
// after every two keeps the codes 3 bits wide.
QByteArray gif(int w, int h)
{
    QByteArray file("GIF89a");
    file += char(w & 0xFF);
    file += char(w >> 8);
    file += char(h & 0xFF);
    file += char(h >> 8);
    file += QByteArray("\x81\x00\x00", 3); // 4-entry colour table
    file += QByteArray("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);
    file += QByteArray("\x2C\x00\x00\x00\x00", 5);
    file += char(w & 0xFF);
    file += char(w >> 8);
    file += char(h & 0xFF);
    file += char(h >> 8);
    file += '\x00';
    file += '\x02'; // code size

    QByteArray codes;
    quint32 bits = 0;
    int count = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << count;
        count += 3;
        while (count >= 8) {
            codes += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    for (int i = 0; i < w * h; ++i) {
        if (i % 2 == 0)
            put(4);
        put(int(hashXY(i % w, i / w) % 4));
    }
    put(5);
    if (count > 0)
        codes += char(bits & 0xFF);
    for (int at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        file += char(block.size());
        file += block;
    }
    file += '\x00';
    file += '\x3B';
    return file;
}

struct CutCase {
    const char* name;
    const char* fileName;
    std::function<QByteArray()> bytes;
    bool loads; // else refused with Qt's text for unreadable data
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

// Before the check, every JPEG, BMP and GIF case below that is not refused by Qt
// itself loaded as a whole picture: a JPEG cut in its scan came out grey below
// the cut, a BMP or GIF black or in the first colour.
const CutCase kCuts[] = {
    { "jpeg_whole", "a.jpg", [] { return jpeg(); }, true },
    { "jpeg_progressive_whole", "b.jpg", [] { return jpeg(true); }, true },
    { "jpeg_bytes_after_the_end", "c.jpg", [] { return jpeg() + QByteArray("\x00junk\xFF\xD8\xFF\xE0", 9); }, true },
    { "jpeg_end_marker_inside_a_comment", "d.jpg", [] { return withComment(jpeg()); }, true },
    { "jpeg_cut_in_the_header", "e.jpg", [] { return jpeg().left(scanMarker(jpeg()) / 2); }, false },
    { "jpeg_cut_at_the_scan", "f.jpg", [] { return jpeg().left(scanData(jpeg())); }, false },
    { "jpeg_cut_early_in_the_scan", "g.jpg", [] { return jpeg().left(scanData(jpeg()) + 40); }, false },
    { "jpeg_cut_in_the_middle_of_the_scan", "h.jpg",
        [] {
            const QByteArray f = jpeg();
            return f.left((scanData(f) + f.size()) / 2);
        },
        false },
    { "jpeg_without_its_end_marker", "i.jpg", [] { return jpeg().chopped(2); }, false },
    { "jpeg_cut_in_its_end_marker", "j.jpg", [] { return jpeg().chopped(1); }, false },
    { "jpeg_comment_cut_after_its_end_marker", "k.jpg",
        [] {
            const QByteArray f = withComment(jpeg());
            return f.left(f.indexOf("\xFF\xD9") + 2);
        },
        false },
    { "jpeg_progressive_cut_after_a_scan", "l.jpg",
        [] {
            const QByteArray f = jpeg(true);
            return f.left(scanMarker(f, 2));
        },
        false },
    { "jpeg_progressive_without_its_end_marker", "m.jpg", [] { return jpeg(true).chopped(2); }, false },
    { "bmp_whole", "a.bmp", [] { return bmp(); }, true },
    { "bmp_last_row_without_padding", "b.bmp", [] { return bmp().chopped(1); }, true },
    { "bmp_last_pixel_cut", "c.bmp", [] { return bmp().chopped(2); }, false },
    { "bmp_cut_in_the_middle", "d.bmp", [] { return bmp().left(bmp().size() / 2); }, false },
    { "gif_whole", "a.gif", [] { return gif(30, 20); }, true },
    { "gif_without_its_trailer", "b.gif", [] { return gif(30, 20).chopped(1); }, true },
    { "gif_cut_in_the_picture", "c.gif", [] { return gif(30, 20).left(200); }, false },
    { "gif_cut_before_the_last_block_ends", "d.gif", [] { return gif(30, 20).chopped(2); }, false },
    // Qt refuses these itself.
    { "png_cut_in_the_middle", "a.png",
        [] {
            const QByteArray f = encoded(exposure(40, 30), "PNG");
            return f.left(f.size() / 2);
        },
        false },
    { "tiff_cut_in_the_middle", "a.tif",
        [] {
            const QByteArray f = encoded(exposure(40, 30), "TIFF");
            return f.left(f.size() / 2);
        },
        false },
};

class ImageFileCutTest : public ::testing::TestWithParam<CutCase> { };

TEST_P(ImageFileCutTest, PartOfAPictureIsRefused)
{
    const CutCase& c = GetParam();
    ScratchFolder dir;
    const QString path = dir.path(c.fileName);
    ASSERT_TRUE(writeBytes(path, c.bytes()));
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->fileName, path);
    if (c.loads) {
        EXPECT_GT(image->width(), 0) << image->errorText.toStdString();
        EXPECT_TRUE(image->errorText.isEmpty());
    } else {
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->height(), 0);
        EXPECT_EQ(image->errorText, QString("Unable to read image data"));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ImageFileCutTest, ::testing::ValuesIn(kCuts),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

} // namespace
