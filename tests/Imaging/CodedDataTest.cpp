// Files whose structure is whole but whose coded data ends before their pixels do, the
// formats that are not read at all (SVG among them, whatever the file's name), and
// WebP animations judged by the memory rule before Qt makes their canvas.
#include "ImagePixels.h"
#include "Imaging/support/AllocationWatch.h"
#include "Imaging/support/DeceivingFiles.h"
#include "Imaging/support/MachineMemory.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/MemoryCheck.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

using namespace TestSupport;

namespace {

constexpr qint64 MB = qint64(1) << 20;
constexpr qint64 GB = qint64(1) << 30;

constexpr const char* kUnreadable = "Unable to read image data";
constexpr const char* kUnsupported = "Unsupported image format";
constexpr const char* kLoads = nullptr;

using Machine = TestSupport::MachineMemory;

std::shared_ptr<Image> open(const QString& path)
{
    return Image::create(path, false, IccProfile());
}

QByteArray qtFile(const QImage& image, const char* format, int quality = -1)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format;
    return buffer.data();
}

QImage noise(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) & 0xFF, (x * y * 7 + 3 * y) & 0xFF, ((x ^ y) * 5) & 0xFF));
    return image;
}

// ---------------------------------------------------------------------------
// Coded data that ends early.

// A w x h GIF of 4 colours whose codes give its first pixels of them: one 3-bit code a
// pixel, a clear code before every second, then the end code.
QByteArray gif(int w, int h, int pixels)
{
    QByteArray file = QByteArray("GIF89a") + littleEndian16(quint16(w)) + littleEndian16(quint16(h))
        + QByteArray("\x81\x00\x00\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 15) + QByteArray("\x2C", 1)
        + littleEndian16(0) + littleEndian16(0) + littleEndian16(quint16(w)) + littleEndian16(quint16(h))
        + QByteArray("\x00\x02", 2);
    QByteArray codes;
    quint32 bits = 0;
    int count = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << count;
        for (count += 3; count >= 8; count -= 8, bits >>= 8)
            codes += char(bits & 0xFF);
    };
    for (int i = 0; i < pixels; ++i) {
        if (i % 2 == 0)
            put(4);
        put((i * 7 + i / w) % 4);
    }
    put(5);
    if (count > 0)
        codes += char(bits & 0xFF);
    for (int at = 0; at < codes.size(); at += 255)
        file += char(std::min(255, int(codes.size()) - at)) + codes.mid(at, 255);
    return file + QByteArray("\x00\x3B", 2);
}

// 34 bytes: a 16000 x 16000 picture whose stream holds the end code alone.
QByteArray gifWithEmptyStream()
{
    return QByteArray("GIF89a") + littleEndian16(16000) + littleEndian16(16000)
        + QByteArray("\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF\x2C", 10) + littleEndian16(0) + littleEndian16(0)
        + littleEndian16(16000) + littleEndian16(16000) + QByteArray("\x00\x02\x01\x05\x00\x3B", 6);
}

// An uncompressed 24-bit Targa 2.0 file of w x h holding its first pixels, with its footer.
QByteArray tga(int w, int h, int pixels)
{
    QByteArray file = QByteArray("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12) + littleEndian16(quint16(w))
        + littleEndian16(quint16(h)) + QByteArray("\x18\x20", 2);
    for (int i = 0; i < pixels; ++i)
        file += QByteArray::number(i % 200 + 100).left(3);
    return file + QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
}

// The colour of pixel (x, y) of tgaWithColourMap, as red, green, blue.
QRgb tgaColour(int x, int y)
{
    return qRgb((x * 37 + y * 11) & 0xFF, (x * 5 + y * 29) & 0xFF, (x ^ y) * 7 & 0xFF);
}

// An uncompressed 24-bit true-colour Targa 2.0 file of w x h, top row first, that also
// carries a colour map of 256 24-bit entries its pixels do not use (the format allows it).
QByteArray tgaWithColourMap(int w, int h)
{
    QByteArray file = QByteArray("\x00\x01\x02\x00\x00\x00\x01\x18\x00\x00\x00\x00", 12) + littleEndian16(quint16(w))
        + littleEndian16(quint16(h)) + QByteArray("\x18\x20", 2);
    for (int i = 0; i < 256; ++i)
        file += QByteArray(1, char(255 - i)) + char(i) + char(i / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = tgaColour(x, y);
            file += QByteArray(1, char(qBlue(c))) + char(qGreen(c)) + char(qRed(c));
        }
    return file + QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
}

// An 8-bit run-length bitmap of 40 x 30 (rows of one run), with the runs of its first
// rows and then the end of the bitmap, or without an end.
QByteArray rleBitmap(int rows, bool endMarker)
{
    constexpr int w = 40, h = 30;
    QByteArray runs;
    for (int y = 0; y < rows; ++y)
        runs += char(w) + QByteArray(1, char(y * 5)) + QByteArray(y + 1 < h ? 2 : 0, '\0');
    if (endMarker)
        runs += QByteArray("\x00\x01", 2);
    QByteArray palette;
    for (int i = 0; i < 256; ++i)
        palette += QByteArray(1, char(i)) + char(i) + char(255 - i) + '\0';
    const quint32 offset = 14 + 40 + quint32(palette.size());
    return QByteArray("BM") + littleEndian32(offset + quint32(runs.size())) + littleEndian32(0) + littleEndian32(offset)
        + littleEndian32(40) + littleEndian32(w) + littleEndian32(h) + littleEndian16(1) + littleEndian16(8)
        + littleEndian32(1) + littleEndian32(quint32(runs.size())) + QByteArray(16, '\0') + palette + runs;
}

// The file with its single WebP chunk (VP8 or VP8L) cut to part of its data; the
// chunk's and the file's lengths say what the file holds.
QByteArray webpCut(const QByteArray& whole, double part)
{
    const int length = int(qFromLittleEndian<quint32>(whole.constData() + 16));
    const QByteArray data = whole.mid(20, int(length * part));
    QByteArray chunk = whole.mid(12, 4) + littleEndian32(quint32(data.size())) + data;
    if (data.size() % 2)
        chunk += '\0';
    return QByteArray("RIFF") + littleEndian32(quint32(4 + chunk.size())) + "WEBP" + chunk;
}

// A 40 x 30 RGB PNG whose single picture chunk holds a zlib stream cut at half, or a
// whole stream of half the rows; its end chunk follows.
QByteArray pngWithShortStream(bool cutStream)
{
    QByteArray rows;
    for (int y = 0; y < 30; ++y) {
        rows += '\0';
        for (int x = 0; x < 120; ++x)
            rows += char((x * 7 + y * 13) & 0xFF);
    }
    const QByteArray stream = cutStream ? qCompress(rows).mid(4) : qCompress(rows.left(rows.size() / 2)).mid(4);
    const QByteArray header = bigEndian32(40) + bigEndian32(30) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header)
        + pngChunk("IDAT", cutStream ? stream.left(stream.size() / 2) : stream) + pngChunk("IEND", QByteArray());
}

// An Apple icon of one 128 x 128 'it32' block with 30 bytes of run-length data.
QByteArray icnsWithShortRuns()
{
    QByteArray runs;
    for (int i = 0; i < 15; ++i)
        runs += QByteArray("\xFD\x40", 2);
    const QByteArray block = QByteArray("it32") + bigEndian32(quint32(12 + runs.size())) + QByteArray(4, '\0') + runs;
    return QByteArray("icns") + bigEndian32(quint32(8 + block.size())) + block;
}

QByteArray xbm()
{
    return qtFile(noise(40, 30).convertToFormat(QImage::Format_Mono), "XBM");
}

QByteArray ico()
{
    return qtFile(noise(40, 30), "ICO");
}

struct Case {
    const char* name;
    const char* fileName;
    std::function<QByteArray()> bytes;
    const char* refusal;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The GIF, BMP runs, Targa, XBM and icon cases opened with the missing pixels black
// or in the first colour; the XBM and the Apple icon without their ends too.
const Case kShortData[] = {
    { "gif_whole", "a.gif", [] { return gif(40, 30, 1200); }, kLoads },
    { "gif_end_code_before_the_last_pixels", "b.gif", [] { return gif(40, 30, 1100); }, kUnreadable },
    { "gif_16000_square_with_an_empty_stream", "c.gif", gifWithEmptyStream, kUnreadable },
    { "tga_whole", "a.tga", [] { return tga(40, 30, 1200); }, kLoads },
    { "tga_with_a_fifth_of_its_pixels", "b.tga", [] { return tga(40, 30, 240); }, kUnreadable },
    { "xbm_whole", "a.xbm", xbm, kLoads },
    { "xbm_cut_without_its_closing", "b.xbm", [] { return xbm().left(xbm().size() / 2); }, kUnreadable },
    { "ico_whole", "a.ico", ico, kLoads },
    { "ico_without_its_mask_rows", "b.ico", [] { return ico().chopped(100); }, kUnreadable },
    { "ico_half_its_rows", "c.ico", [] { return ico().left(22 + 40 + 40 * 4 * 15); }, kUnreadable },
    { "bmp_runs_whole", "a.bmp", [] { return rleBitmap(30, true); }, kLoads },
    { "bmp_runs_ended_after_six_rows", "b.bmp", [] { return rleBitmap(6, true); }, kUnreadable },
    { "bmp_runs_cut_after_six_rows", "c.bmp", [] { return rleBitmap(6, false); }, kUnreadable },
    // Refused by their own decoders.
    { "ppm_binary_half", "a.ppm", [] { return QByteArray("P6\n40 30\n255\n") + QByteArray(1800, '\x40'); },
        kUnreadable },
    { "pgm_binary_16_bit_half", "a.pgm", [] { return QByteArray("P5\n40 30\n65535\n") + QByteArray(1200, '\x40'); },
        kUnreadable },
    { "pbm_binary_half", "a.pbm", [] { return QByteArray("P4\n40 30\n") + QByteArray(75, '\x55'); }, kUnreadable },
    { "ppm_ascii_half", "b.ppm",
        [] { return QByteArray("P3\n40 30\n255\n") + QByteArray(1800, '7').replace("7", "7 "); }, kUnreadable },
    { "pbm_ascii_half", "b.pbm", [] { return QByteArray("P1\n40 30\n") + QByteArray(600, '1').replace("1", "1 "); },
        kUnreadable },
    { "webp_lossy_half", "a.webp", [] { return webpCut(qtFile(noise(40, 30), "WEBP", 75), 0.5); }, kUnreadable },
    { "webp_lossy_without_its_last_bytes", "b.webp", [] { return webpCut(qtFile(noise(40, 30), "WEBP", 75), 0.95); },
        kUnreadable },
    { "webp_lossless_half", "c.webp", [] { return webpCut(qtFile(noise(40, 30), "WEBP", 100), 0.5); }, kUnreadable },
    { "png_zlib_stream_cut", "a.png", [] { return pngWithShortStream(true); }, kUnreadable },
    { "png_zlib_stream_of_half_the_rows", "b.png", [] { return pngWithShortStream(false); }, kUnreadable },
    { "ico_holding_a_png_with_a_cut_stream", "d.ico", [] { return icoHolding(pngWithShortStream(true)); },
        kUnreadable },
    // Qt knows a WBMP by its size alone: a short one was called no WBMP at all.
    { "wbmp_whole", "a.wbmp", [] { return QByteArray("\x00\x00\x28\x1E", 4) + QByteArray(150, '\x55'); }, kLoads },
    { "wbmp_half", "b.wbmp", [] { return QByteArray("\x00\x00\x28\x1E", 4) + QByteArray(75, '\x55'); }, kUnreadable },
    { "wbmp_without_its_last_byte", "c.wbmp",
        [] { return QByteArray("\x00\x00\x28\x1E", 4) + QByteArray(149, '\x55'); }, kUnreadable },
    // A true-colour Targa whose colour map Qt took for pixels: its pixels are compared below.
    { "tga_with_an_unused_colour_map", "c.tga", [] { return tgaWithColourMap(40, 30); }, kLoads },
    // Not read at all.
    { "icns_it32_with_30_bytes_of_runs", "a.icns", icnsWithShortRuns, kUnsupported },
};

class ShortCodedDataTest : public ::testing::TestWithParam<Case> { };

// On a machine where every one of these pictures fits, so that only the data decides.
TEST_P(ShortCodedDataTest, RefusedAsUnreadable)
{
    const Case& c = GetParam();
    const Machine machine(qint64(1) << 40);
    ScratchFolder dir;
    const QString path = dir.path(c.fileName);
    ASSERT_TRUE(writeBytes(path, c.bytes()));
    AllocationWatch::reset();
    const std::shared_ptr<Image> image = open(path);
    EXPECT_EQ(image->fileName, path);
    if (AllocationWatch::available()) {
        EXPECT_LT(AllocationWatch::largest(), size_t(8 * MB));
    }
    if (!c.refusal) {
        EXPECT_EQ(image->width(), 40) << image->errorText.toStdString();
        EXPECT_EQ(image->height(), 30);
        EXPECT_TRUE(image->errorText.isEmpty());
    } else {
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, QString(c.refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ShortCodedDataTest, ::testing::ValuesIn(kShortData),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Qt's Targa reader read the colour map as the first pixels: the picture came out shifted,
// a quarter of it black.
TEST(TargaColourMapTest, PixelsAreThoseOfTheFile)
{
    ScratchFolder dir;
    const QString path = dir.path("mapped.tga");
    ASSERT_TRUE(writeBytes(path, tgaWithColourMap(40, 30)));
    const std::shared_ptr<Image> image = open(path);
    ASSERT_EQ(image->width(), 40) << image->errorText.toStdString();
    ASSERT_EQ(image->height(), 30);
    ASSERT_EQ(image->colorFormat(), RGB24);
    const auto& picture = dynamic_cast<const Image24&>(*image);
    int wrong = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const QRgb c = tgaColour(x, y);
            const Px24& p = pixel(picture, x, y);
            if (p.r != qRed(c) || p.g != qGreen(c) || p.b != qBlue(c))
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------
// Formats not read, whatever the file's name.

// A gzip file of one stored block.
QByteArray gzipped(const QByteArray& data)
{
    QByteArray file("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    file += QByteArray("\x01", 1) + littleEndian16(quint16(data.size())) + littleEndian16(quint16(~data.size()));
    return file + data + littleEndian32(pngCrc(data)) + littleEndian32(quint32(data.size()));
}

QByteArray svgShowing(const QByteArray& href)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"40\" "
           "height=\"30\"><image x=\"0\" y=\"0\" width=\"40\" height=\"30\" xlink:href=\""
        + href + "\"/></svg>";
}

// Three copies of a GIF whose screen is 2000 x 2000 (16 MB as QtSvg decodes it).
QByteArray svgOfGifCopies()
{
    const QByteArray uri = "data:image/gif;base64," + gifScreen(2000, 2000).toBase64();
    QByteArray body;
    for (int i = 0; i < 3; ++i)
        body += "<image x=\"0\" y=\"0\" width=\"40\" height=\"30\" xlink:href=\"" + uri + "\"/>";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"40\" "
           "height=\"30\">"
        + body + "</svg>";
}

void expectUnsupported(const QString& path)
{
    AllocationWatch::reset();
    const std::shared_ptr<Image> image = open(path);
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->errorText, QString(kUnsupported));
    EXPECT_EQ(image->fileName, path);
    if (AllocationWatch::available()) {
        EXPECT_LT(AllocationWatch::largest(), size_t(8 * MB));
    }
}

// Each of these opened through Qt's plug-ins; the SVG documents decoded the pictures
// they name, the file beside them included.
TEST(NotReadFormatTest, RefusedWhateverTheName)
{
    ScratchFolder dir;
    ASSERT_TRUE(writeQImage(noise(40, 30), dir.path("beside.png"), "PNG"));
    const struct {
        const char* fileName;
        QByteArray bytes;
    } cases[] = {
        { "a.svg", svgSized(40, 30) },
        { "b.jpg", svgSized(40, 30) },
        { "c.svgz", gzipped(svgSized(40, 30)) },
        { "d.tif", gzipped(svgSized(40, 30)) },
        { "gif-copies.jpg", svgOfGifCopies() },
        { "gif-copies.svg", svgOfGifCopies() },
        { "beside.jpg", svgShowing(dir.path("beside.png").toUtf8()) },
        { "beside-relative.svg", svgShowing("beside.png") },
        { "a.xpm", qtFile(noise(40, 30), "XPM") },
        { "xpm.png", qtFile(noise(40, 30), "XPM") },
        { "a.icns", qtFile(noise(32, 32), "ICNS") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        const QString path = dir.path(c.fileName);
        ASSERT_TRUE(writeBytes(path, c.bytes));
        expectUnsupported(path);
    }
}

// An SVG under a JPEG name whose picture is the file itself: QtSvg parsed it again
// for every level until the stack ran out. Read in a process of its own, so that a
// reader that parses it ends only that process.
TEST(NotReadFormatTest, SvgShowingItselfIsRefusedBeforeItIsParsed)
{
    ScratchFolder dir;
    const QString path = dir.path("itself.jpg");
    ASSERT_TRUE(writeBytes(path, svgShowing("itself.jpg")));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::shared_ptr<Image> image = open(path);
            std::exit(image->width() == 0 && image->errorText == QString(kUnsupported) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// WebP animations: the canvas is judged before Qt allocates it.

QByteArray webpChunk(const char* type, const QByteArray& data)
{
    return QByteArray(type) + littleEndian32(quint32(data.size())) + data + QByteArray(data.size() % 2, '\0');
}

QByteArray littleEndian24(quint32 v)
{
    return littleEndian32(v).left(3);
}

// An animation of one 1 x 1 frame (a lossless picture with alpha) on a canvas of w x h.
QByteArray webpAnimation(quint32 w, quint32 h)
{
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(qRgba(10, 20, 30, 128));
    const QByteArray frame = qtFile(pixel, "WEBP", 100).mid(12);
    const QByteArray chunks
        = webpChunk("VP8X", QByteArray("\x12\x00\x00\x00", 4) + littleEndian24(w - 1) + littleEndian24(h - 1))
        + webpChunk("ANIM", QByteArray(6, '\0'))
        + webpChunk("ANMF",
            littleEndian24(0) + littleEndian24(0) + littleEndian24(0) + littleEndian24(0) + littleEndian24(100)
                + QByteArray(1, '\0') + frame);
    return QByteArray("RIFF") + littleEndian32(quint32(4 + chunks.size())) + "WEBP" + chunks;
}

// Qt's reader made and filled the 1 GiB canvas when asked for the size, seconds
// before the file was refused.
TEST(WebpAnimationTest, CanvasIsJudgedBeforeQtMakesIt)
{
    ScratchFolder dir;
    const QString path = dir.path("canvas.webp");
    const QByteArray bytes = webpAnimation(16384, 16384);
    ASSERT_LT(bytes.size(), 100);
    ASSERT_TRUE(writeBytes(path, bytes));
    const Machine machine(2 * GB);
    AllocationWatch::reset();
    const std::shared_ptr<Image> image = open(path);
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->errorText, QString("Out of memory."));
    EXPECT_EQ(image->fileName, path);
    if (AllocationWatch::available()) {
        EXPECT_LT(AllocationWatch::largest(), size_t(8 * MB));
    }
}

TEST(WebpAnimationTest, SmallCanvasOpens)
{
    ScratchFolder dir;
    const QString path = dir.path("small.webp");
    ASSERT_TRUE(writeBytes(path, webpAnimation(64, 48)));
    const std::shared_ptr<Image> image = open(path);
    EXPECT_EQ(image->width(), 64) << image->errorText.toStdString();
    EXPECT_EQ(image->height(), 48);
}

} // namespace
