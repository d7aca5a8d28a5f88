// Image files cut short: Qt's readers fill in what is missing, the reader refuses them.
#include "ImagePixels.h"
#include "Imaging/support/AllocationWatch.h"
#include "Imaging/support/DeceivingFiles.h"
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

// A flat picture at the lowest quality: the fewest coded bits a real file spends on its blocks.
QByteArray flatJpeg(bool progressive)
{
    QImage image(3000, 2000, QImage::Format_RGB32);
    image.fill(qRgb(128, 128, 128));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(1);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return buffer.data();
}

QByteArray radiance(int w, int h)
{
    std::vector<std::vector<Rgbe>> rows(size_t(h), std::vector<Rgbe>(size_t(w), toRgbe(0.4f, 0.5f, 0.6f)));
    return radianceFile(rows, true);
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
    // Files that promise far more than they hold. A 4000 x 4000 frame over a scan of
    // 16 x 16 pixels came out grey; a frame of a process libjpeg cannot decode after the
    // scan failed only once the picture was decoded; Qt allocated the whole picture of
    // the top-down bitmap, libpng the declared length of the text chunks, 200 MB each.
    { "jpeg_scan_too_short_for_its_blocks", "n.jpg", [] { return jpegWithShortScan(4000, 4000, false); }, false },
    { "jpeg_progressive_scan_too_short_for_its_blocks", "o.jpg", [] { return jpegWithShortScan(4000, 4000, true); },
        false },
    { "jpeg_lossless_frame_after_the_scan", "p.jpg", [] { return jpegWithLaterFrame(4500, 4000, char(0xC3)); }, false },
    { "jpeg_hierarchical_frame_after_the_scan", "q.jpg", [] { return jpegWithLaterFrame(4500, 4000, char(0xCD)); },
        false },
    { "jpeg_flat_at_quality_1", "r.jpg", [] { return flatJpeg(false); }, true },
    { "jpeg_progressive_flat_at_quality_1", "s.jpg", [] { return flatJpeg(true); }, true },
    { "bmp_top_down_without_its_rows", "e.bmp", [] { return bmpDeclaring(8192, -8192); }, false },
    { "png_whole", "b.png", [] { return encoded(exposure(40, 30), "PNG"); }, true },
    { "png_chunk_past_the_end_before_the_picture", "c.png", [] { return pngWithChunkPastTheEnd(200000000, false); },
        false },
    { "png_chunk_past_the_end_after_the_picture", "d.png", [] { return pngWithChunkPastTheEnd(200000000, true); },
        false },
    { "ico_holding_a_png_chunk_past_the_end", "a.ico",
        [] { return icoHolding(pngWithChunkPastTheEnd(200000000, false)); }, false },
    // Radiance files loaded black where their scanlines ended or broke off.
    { "radiance_whole", "a.hdr", [] { return radiance(40, 30); }, true },
    { "radiance_without_pixel_data", "b.hdr", [] { return radianceHeader(256, 256); }, false },
    { "radiance_junk_after_the_header", "c.hdr", [] { return radianceWithJunk(2000, 2000, 1 << 16); }, false },
    { "radiance_cut_in_a_scanline", "d.hdr", [] { return radiance(40, 30).chopped(100); }, false },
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
    AllocationWatch::reset();
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->fileName, path);
    // Nothing larger than the pictures that load (3000 x 2000) is asked for.
    if (AllocationWatch::available()) {
        EXPECT_LT(AllocationWatch::largest(), size_t(64) << 20);
    }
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

// An uncompressed 24-bit Targa 2.0 file, rows top down (Qt reads Targa, but does not
// write it, and takes only files with the 2.0 footer).
QByteArray tga(int w, int h)
{
    QByteArray file("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
    file += littleEndian16(quint16(w)) + littleEndian16(quint16(h)) + QByteArray("\x18\x20", 2);
    for (int i = 0; i < w * h; ++i)
        file += QByteArray::number(i % 200, 16).rightJustified(3, 'a');
    return file + QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
}

struct FormatCase {
    const char* name;
    const char* fileName;
    std::function<QByteArray()> bytes;
    int width = 40, height = 30;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

// A small picture in each format read through Qt: every one still opens, now that a
// size that cannot be known before decoding refuses the file. (SVG, XPM, MNG and Apple
// icons are not read.)
const FormatCase kFormats[] = {
    { "jpeg", "a.jpg", [] { return encoded(exposure(40, 30), "JPEG"); } },
    { "png", "a.png", [] { return encoded(exposure(40, 30), "PNG"); } },
    { "tiff", "a.tif", [] { return encoded(exposure(40, 30), "TIFF"); } },
    { "bmp", "a.bmp", [] { return encoded(exposure(40, 30), "BMP"); } },
    { "gif", "a.gif", [] { return gif(40, 30); } },
    { "webp", "a.webp", [] { return encoded(exposure(40, 30), "WEBP"); } },
    { "ppm", "a.ppm", [] { return encoded(exposure(40, 30), "PPM"); } },
    { "pgm", "a.pgm", [] { return encoded(exposure(40, 30), "PGM"); } },
    { "pbm", "a.pbm", [] { return encoded(exposure(40, 30), "PBM"); } },
    { "xbm", "a.xbm", [] { return encoded(exposure(40, 30), "XBM"); } },
    { "wbmp", "a.wbmp", [] { return encoded(exposure(40, 30), "WBMP"); } },
    { "tga", "a.tga", [] { return tga(40, 30); } },
    { "ico", "a.ico", [] { return encoded(exposure(40, 30), "ICO"); } },
    { "cur", "a.cur", [] { return encoded(exposure(40, 30), "CUR"); } },
};

class InstalledFormatTest : public ::testing::TestWithParam<FormatCase> { };

TEST_P(InstalledFormatTest, Opens)
{
    const FormatCase& c = GetParam();
    ScratchFolder dir;
    const QString path = dir.path(c.fileName);
    ASSERT_TRUE(writeBytes(path, c.bytes()));
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
    EXPECT_EQ(image->width(), c.width) << image->errorText.toStdString();
    EXPECT_EQ(image->height(), c.height);
    EXPECT_TRUE(image->errorText.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, InstalledFormatTest, ::testing::ValuesIn(kFormats),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

} // namespace
