// Image::create and the Qt, OpenEXR and Radiance readers, on files the tests write.
#include "ImagePixels.h"
#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/NonRegularFiles.h"
#include "Imaging/support/RadianceWriter.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/HDRLoader.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace TestSupport;

namespace {

// Writes small image files into a scratch folder, loads them through Image::create and compares
// size, pixel format, file name, error text and pixels with what was written. The expected pixels
// come from the same generators that filled the files, so a change to a generator moves both sides
// together. A refused file still yields an Image object, of width 0, so the tests check the width
// before they cast the result and read pixels. Two kinds of refusal are kept apart: a file that
// cannot be opened leaves the file name empty, while Radiance data that breaks off or is damaged
// keeps it.
std::shared_ptr<Image> open(const QString& path)
{
    return Image::create(path, false, IccProfile());
}

// The cast is to a reference, so an image of another pixel format throws std::bad_cast instead of
// being read with the wrong layout. The result refers into the image, so the shared pointer must
// outlive it.
template <class P> const ImageRGB<P>& as(const std::shared_ptr<Image>& image)
{
    return dynamic_cast<const ImageRGB<P>&>(*image);
}

// ---------------------------------------------------------------------------
// Image::create: the failures it reports itself.

TEST(ImageCreateTest, ErrorTable)
{
    ScratchFolder dir;
    ASSERT_TRUE(writeBytes(dir.path("plain"), "not an image"));
    // A name that ends in a dot still counts as having a type: the table expects a reader's text
    // for it, whereas "plain", without a dot, stops at "Unknown file type.".
    ASSERT_TRUE(writeBytes(dir.path("dotted."), "not an image"));
    ASSERT_TRUE(writeBytes(dir.path("project.obxx"), "not an image"));
    ASSERT_TRUE(QDir(dir.root()).mkdir("folder.jpg"));
    // Anything but a regular file is refused before a reader opens it: a pipe would block
    // the reader until something wrote to it, a device would be read without end.
    ASSERT_TRUE(makeFifo(dir.path("pipe.jpg")));
    ASSERT_TRUE(makeLink(dir.path("zero.jpg"), "/dev/zero"));
    ASSERT_TRUE(makeLink(dir.path("zero.exr"), "/dev/zero"));
    ASSERT_TRUE(makeLink(dir.path("zero.hdr"), "/dev/zero"));
    ASSERT_TRUE(makeLink(dir.path("zero.dng"), "/dev/zero"));
    // The link itself exists but its target does not, and the expected text is that of a missing
    // file, so the check has to follow links.
    ASSERT_TRUE(makeLink(dir.path("nowhere.jpg"), "no-such-file.jpg"));
    // The target "." is resolved from the folder that holds the link, so this name with an image
    // suffix leads to the scratch folder itself.
    ASSERT_TRUE(makeLink(dir.path("folder-link.tif"), "."));
    // A named object lives until the test ends; a temporary would be destroyed before the loop
    // opens the path.
    const SocketFile socket(dir.path("socket.png"));
    ASSERT_TRUE(socket.isValid());

    struct Case {
        const char* name;
        const char* text; // null: the Qt reader's own text (not empty)
        bool fileNameSet;
    };
    // The first two rows fix the order of the checks: "missing.jpg" is reported as not existing,
    // but "missing", which does not exist either, as an unknown type. The type is therefore judged
    // from the name before the file is looked up.
    const Case cases[] = {
        { "missing.jpg", "The image file not exist.", true },
        { "missing", "Unknown file type.", true },
        { "plain", "Unknown file type.", true },
        { "folder.jpg", "The image file is a folder.", true },
        { "folder-link.tif", "The image file is a folder.", true },
        { "pipe.jpg", "The image file is a pipe, not a regular file.", true },
        { "zero.jpg", "The image file is a device, not a regular file.", true },
        { "zero.exr", "The image file is a device, not a regular file.", true },
        { "zero.hdr", "The image file is a device, not a regular file.", true },
        { "zero.dng", "The image file is a device, not a regular file.", true },
        { "socket.png", "The image file is a socket, not a regular file.", true },
        { "nowhere.jpg", "The image file not exist.", true },
        { "dotted.", nullptr, true },
        { "project.obxx", nullptr, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(c.name);
        const std::shared_ptr<Image> image = open(path);
        // Failure is reported inside the object, so even a refused path must give a non-null
        // pointer; the checks below dereference it.
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->height(), 0);
        // A refused image has no pixels, yet its format must still be a defined value, here RGB24.
        EXPECT_EQ(image->colorFormat(), RGB24);
        if (c.text)
            EXPECT_EQ(image->errorText, QString(c.text));
        else
            EXPECT_FALSE(image->errorText.isEmpty());
        EXPECT_EQ(image->fileName, c.fileNameSet ? path : QString());
    }
}

TEST(ImageCreateTest, BmpIsTriedThroughQt)
{
    ScratchFolder dir;
    // Colours are given in 16 bits. Multiplying an 8-bit value by 257 repeats its byte, so 7
    // becomes 1799, or 0x0707, and the way back to 8 bits gives exactly 7. The largest product,
    // 160 * 257 = 41120, fits a quint16.
    const QImage source = makeImage(5, 4, QImage::Format_RGB32, [](int x, int y, quint16 c[3]) {
        c[0] = quint16(x * 40 * 257);
        c[1] = quint16(y * 50 * 257);
        c[2] = 7 * 257;
    });
    ASSERT_TRUE(writeQImage(source, dir.path("a.bmp"), "BMP"));
    const std::shared_ptr<Image> image = open(dir.path("a.bmp"));
    ASSERT_EQ(image->width(), 5);
    ASSERT_EQ(image->colorFormat(), RGB24);
    EXPECT_EQ(image->fileName, dir.path("a.bmp"));
    EXPECT_GT(image->average, 0.0f);
    const Image24& im = as<Px24>(image);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_TRUE(samePixel(pixel(im, x, y), rgb<unsigned char>(x * 40, y * 50, 7))) << x << "," << y;
}

// ---------------------------------------------------------------------------
// Qt readers

struct QtCase {
    const char* name;
    const char* format;
    QImage::Format written;
    // The pixel format the loaded image must have, which can be narrower than the written one:
    // 16-bit grey is expected as RGB24.
    int expectedFormat;
};

class QtReaderTest : public ::testing::TestWithParam<QtCase> { };

// The colour function is evaluated twice, once to fill the source and once per pixel for the
// comparison, so it must depend on nothing but x and y.
TEST_P(QtReaderTest, EveryPixelArrives)
{
    const QtCase& c = GetParam();
    ScratchFolder dir;
    // Neither side is a multiple of four. A packed 8-bit RGB row takes 111 bytes, so confusing
    // packed rows with rows padded to four bytes would shift the pixels, and unequal sides reveal
    // swapped dimensions.
    const int w = 37, h = 35;
    auto colour = [](int x, int y, quint16 v[3]) {
        // Each channel uses its own seed, so swapped channels do not compare equal. The cast keeps
        // the low 16 bits of the hash.
        v[0] = quint16(hashXY(x, y, 1));
        v[1] = quint16(hashXY(x, y, 2));
        v[2] = quint16(hashXY(x, y, 3));
    };
    const QImage source = makeImage(w, h, c.written, colour);
    const QString path = dir.path(c.name);
    ASSERT_TRUE(writeQImage(source, path, c.format));
    const std::shared_ptr<Image> image = open(path);
    ASSERT_EQ(image->width(), w) << image->errorText.toStdString();
    ASSERT_EQ(image->height(), h);
    ASSERT_EQ(image->colorFormat(), c.expectedFormat);
    EXPECT_EQ(image->fileName, path);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            quint16 v[3];
            colour(x, y, v);
            // In this branch all 16 bits must survive, so the comparison is with the hashed values
            // themselves and not with QImage::pixel(), which returns 8 bits per channel.
            if (c.expectedFormat == RGB48) {
                EXPECT_TRUE(samePixel(pixel(as<Px48>(image), x, y), rgb<unsigned short>(v[0], v[1], v[2])))
                    << x << "," << y;
            } else if (c.written == QImage::Format_Grayscale16) {
                // For a grey source QImage::pixel() returns the same 8-bit level in red, green and
                // blue, which is what the loaded RGB24 pixel has to hold.
                const QRgb q = source.pixel(x, y);
                EXPECT_TRUE(samePixel(pixel(as<Px24>(image), x, y), rgb<unsigned char>(qRed(q), qGreen(q), qBlue(q))))
                    << x << "," << y;
            } else {
                // 8-bit files hold the high bytes that QImage's 16-to-8-bit conversion made.
                const QRgb q = source.pixel(x, y);
                EXPECT_TRUE(samePixel(pixel(as<Px24>(image), x, y), rgb<unsigned char>(qRed(q), qGreen(q), qBlue(q))))
                    << x << "," << y;
            }
        }
}

// The case name is also the file name, so its suffix has to fit the format beside it. Colour at 16
// bits stays RGB48 in PNG and TIFF alike.
INSTANTIATE_TEST_SUITE_P(Files, QtReaderTest,
    ::testing::Values(QtCase { "a8.png", "PNG", QImage::Format_RGB32, RGB24 },
        QtCase { "a16.png", "PNG", QImage::Format_RGBX64, RGB48 },
        QtCase { "a8.tif", "TIFF", QImage::Format_RGB32, RGB24 },
        QtCase { "a16.tif", "TIFF", QImage::Format_RGBX64, RGB48 },
        QtCase { "g16.png", "PNG", QImage::Format_Grayscale16, RGB24 },
        QtCase { "g16.tif", "TIFF", QImage::Format_Grayscale16, RGB24 }));

TEST(QtReaderOrientationTest, JpegIsTurnedUpright)
{
    ScratchFolder dir;
    // Left half red, right half blue; orientation 6 asks for a quarter turn clockwise,
    // after which the left column is the top row.
    const QImage source = makeImage(40, 20, QImage::Format_RGB32, [](int x, int, quint16 c[3]) {
        // The edge lies between columns 19 and 20, which the quarter turn makes the edge between
        // rows 19 and 20 of the loaded image.
        c[0] = x < 20 ? 65535 : 0;
        c[1] = 0;
        c[2] = x < 20 ? 0 : 65535;
    });
    const QString path = dir.path("turned.jpg");
    ASSERT_TRUE(writeQImage(source, path, "JPEG", 95));
    // The # makes exiftool take 6 as the raw number and not as a printed description. Reading the
    // tag back on the next line keeps a failed tagging from looking like a reader that ignores the
    // orientation.
    ASSERT_TRUE(tagWithExiftool(path, { "-Orientation#=6" }));
    ASSERT_EQ(readTag(path, "Orientation"), QString("6"));

    const std::shared_ptr<Image> image = open(path);
    // The 40 x 20 source must come out as 20 x 40; an image that was not turned stops here, before
    // pixels beyond its height are read.
    ASSERT_EQ(image->width(), 20);
    ASSERT_EQ(image->height(), 40);
    const Image24& im = as<Px24>(image);
    // JPEG is lossy and smears the edge within its 8-pixel blocks. Source columns 16 to 23 share
    // such a block, so rows 15 and 24 are the nearest ones sampled, and the limits 200 and 60
    // leave room for rounding.
    for (int y : { 2, 15, 24, 37 })
        for (int x : { 2, 10, 17 }) {
            const Px24 p = pixel(im, x, y);
            if (y < 20) {
                EXPECT_GT(p.r, 200) << x << "," << y;
                EXPECT_LT(p.b, 60) << x << "," << y;
            } else {
                EXPECT_LT(p.r, 60) << x << "," << y;
                EXPECT_GT(p.b, 200) << x << "," << y;
            }
        }
}

TEST(QtReaderTest, UnreadableFileCarriesQtText)
{
    ScratchFolder dir;
    // The eight signature bytes are correct, so the file is recognised as PNG and fails at the
    // text that stands where the first chunk should be. The length 17 includes the literal's
    // closing zero byte.
    ASSERT_TRUE(writeBytes(dir.path("broken.png"), QByteArray("\x89PNG\r\n\x1a\n garbage", 17)));
    const std::shared_ptr<Image> image = open(dir.path("broken.png"));
    EXPECT_EQ(image->width(), 0);
    EXPECT_FALSE(image->errorText.isEmpty());
    EXPECT_EQ(image->fileName, dir.path("broken.png"));
}

// ---------------------------------------------------------------------------
// OpenEXR

std::vector<float> plane(int w, int h, float base)
{
    std::vector<float> v(size_t(w * h));
    // The pattern climbs in steps of 1/128 and starts again after 97 samples, so the offset stays
    // at or below 96/128 = 0.75. As 97 divides none of the widths used, neighbouring rows differ:
    // at width 19 the second row starts at base + 19/128, and a shifted row is noticed.
    for (int i = 0; i < w * h; ++i)
        v[size_t(i)] = base + 0.0078125f * float(i % 97);
    return v;
}

struct ExrCase {
    const char* name;
    const char* order; // channel names in file order
    // True stores 16-bit half samples, false 32-bit floats; both must load as RGB96.
    bool half;
};

class ExrReaderTest : public ::testing::TestWithParam<ExrCase> { };

// The same three planes are written under different channel orders, with or without alpha, and
// must arrive as the same picture. A reader that went by position would put alpha or blue into
// red.
TEST_P(ExrReaderTest, ChannelsByName)
{
    const ExrCase& c = GetParam();
    ScratchFolder dir;
    const int w = 19, h = 13;
    ExrSpec spec;
    spec.width = w;
    spec.height = h;
    spec.half = c.half;
    for (const char* n = c.order; *n; ++n) {
        // The bases tell the channels apart: the first sample is 0.25 in red, 0.5 in green and 1.5
        // in blue. Any other letter, here A, gets 3.0, which must not turn up in the result.
        const float base = *n == 'R' ? 0.25f : *n == 'G' ? 0.5f : *n == 'B' ? 1.5f : 3.0f;
        spec.channels.push_back({ std::string(1, *n), plane(w, h, base) });
    }
    const QString path = dir.path("a.exr");
    ASSERT_TRUE(writeExr(path, spec));
    const std::shared_ptr<Image> image = open(path);
    ASSERT_EQ(image->width(), w) << image->errorText.toStdString();
    ASSERT_EQ(image->height(), h);
    ASSERT_EQ(image->colorFormat(), RGB96);
    EXPECT_EQ(image->fileName, path);
    const Image96& im = as<Px96>(image);
    const std::vector<float> r = plane(w, h, 0.25f), g = plane(w, h, 0.5f), b = plane(w, h, 1.5f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y * w + x);
            // Values are multiples of 1/128 below 3: exact in half floats too.
            EXPECT_TRUE(samePixel(pixel(im, x, y), rgb<float>(r[i], g[i], b[i]))) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Files, ExrReaderTest,
    ::testing::Values(ExrCase { "float_rgb", "RGB", false }, ExrCase { "float_abgr", "ABGR", false },
        ExrCase { "half_rgb", "RGB", true }, ExrCase { "half_abgr", "ABGR", true },
        ExrCase { "half_bgra", "BGRA", true }));

TEST(ExrReaderTest, NegativeAndNaNBecomeZero)
{
    ScratchFolder dir;
    ExrSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.half = true;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each list holds one channel's samples from left to right. Pixel 0 is therefore (-0.5, NaN,
    // 0.25) and must load as (0, 0, 0.25); pixel 1 is (0.5, 1, -2) and must load as (0.5, 1, 0).
    spec.channels = { { "R", { -0.5f, 0.5f } }, { "G", { nan, 1.0f } }, { "B", { 0.25f, -2.0f } } };
    ASSERT_TRUE(writeExr(dir.path("n.exr"), spec));
    const std::shared_ptr<Image> image = open(dir.path("n.exr"));
    ASSERT_EQ(image->width(), 2) << image->errorText.toStdString();
    EXPECT_TRUE(samePixel(pixel(as<Px96>(image), 0, 0), rgb<float>(0.0f, 0.0f, 0.25f)));
    EXPECT_TRUE(samePixel(pixel(as<Px96>(image), 1, 0), rgb<float>(0.5f, 1.0f, 0.0f)));
}

// Non-finite samples, as renderers write them for the sun, open as finite ones: +Inf as the
// brightest finite sample of the picture (1 when there is none), -Inf and NaN as 0.
TEST(ExrReaderTest, NonFiniteSamplesBecomeFinite)
{
    // These have to be constexpr: the lambdas below can then use the values without capturing
    // them, and a lambda with a capture would not convert to the plain function pointer in the
    // table.
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // Sample c of pixel i of a 16 x 16 picture; v is the finite sample the kind may replace.
    const struct {
        const char* name;
        float (*sample)(int i, int c, float v);
    } kinds[] = {
        { "one +Inf", [](int i, int c, float v) { return i == 37 && c == 1 ? inf : v; } },
        { "a quarter +Inf, -Inf and NaN",
            [](int i, int c, float v) {
                const float special[] = { inf, -inf, nan };
                // One sample in four is replaced, and the kind changes every four pixels. For
                // pixel 4, channel 0, (4 + 0) % 4 is 0 and (4 / 4) % 3 is 1, so the sample becomes
                // -Inf.
                return (i + c) % 4 == 0 ? special[(i / 4) % 3] : v;
            } },
        { "-Inf and NaN only", [](int i, int c, float v) { return (i + c) % 4 == 0 ? (i % 2 ? nan : -inf) : v; } },
        { "every sample +Inf", [](int, int, float) { return inf; } },
        { "+Inf and -Inf only", [](int i, int, float) { return i % 2 ? inf : -inf; } },
    };
    ScratchFolder dir;
    for (bool half : { false, true })
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind.name);
            SCOPED_TRACE(half ? "half" : "float");
            ExrSpec spec;
            spec.width = 16;
            spec.height = 16;
            spec.half = half;
            // The planes start empty and grow in step with stored. Channel c must stay at index c,
            // because stored is later read as i * 3 + c.
            spec.channels = { { "R", {} }, { "G", {} }, { "B", {} } };
            // The samples as the file holds them (half rounds them) and the brightest finite one.
            std::vector<float> stored;
            float brightest = 0.0f;
            for (int i = 0; i < 256; ++i)
                for (int c = 0; c < 3; ++c) {
                    // The finite samples run from 0 to 1.99. Pixel 37, channel 1 would be 0.01 *
                    // 112 = 1.12 before the first kind turns it into +Inf.
                    const float v = kind.sample(i, c, 0.01f * float((i * 3 + c) % 200));
                    spec.channels[size_t(c)].values.push_back(v);
                    // Most of the hundredths have no exact half value. Rounding here as the file
                    // does allows the exact comparison below, and brightest is then taken from the
                    // rounded samples too.
                    stored.push_back(half ? float(::half(v)) : v);
                    if (std::isfinite(stored.back()))
                        brightest = std::max(brightest, stored.back());
                }
            // No finite sample above 0 was found, as in the last two kinds, where each sample is
            // infinite; +Inf must then load as 1.
            if (brightest == 0.0f)
                brightest = 1.0f;
            const QString path = dir.path(half ? "h.exr" : "f.exr");
            ASSERT_TRUE(writeExr(path, spec));
            const std::shared_ptr<Image> image = open(path);
            ASSERT_EQ(image->width(), 16) << image->errorText.toStdString();
            const Image96& im = as<Px96>(image);
            for (int i = 0; i < 256; ++i) {
                const Px96 p = pixel(im, i % 16, i / 16);
                const float got[3] = { p.r, p.g, p.b };
                for (int c = 0; c < 3; ++c) {
                    const float s = stored[size_t(i * 3 + c)];
                    // NaN fails both comparisons and -Inf fails the second, so the two end as 0
                    // without a test of their own.
                    const float want = s == inf ? brightest : s > 0.0f ? s : 0.0f;
                    ASSERT_EQ(got[c], want) << "pixel " << i << " channel " << c << " stored " << s;
                }
            }
        }
}

// Files that must end as "Cannot open the image file." with an empty file name.
TEST(ExrReaderTest, RefusedFiles)
{
    ScratchFolder dir;
    const int w = 10, h = 7;
    struct Case {
        const char* name;
        ExrSpec spec;
    };
    std::vector<Case> cases;
    {
        ExrSpec s;
        s.width = w;
        s.height = h;
        // A luminance channel alone is not spread over red, green and blue; the file counts as one
        // without colour channels.
        s.channels = { { "Y", plane(w, h, 0.5f) } };
        cases.push_back({ "single_y", s });
    }
    {
        ExrSpec s;
        s.width = w;
        s.height = h;
        // The layer prefix is part of the channel name, so "diffuse.R" does not stand in for "R".
        s.channels = { { "diffuse.R", plane(w, h, 0.5f) }, { "diffuse.G", plane(w, h, 0.5f) },
            { "diffuse.B", plane(w, h, 0.5f) } };
        cases.push_back({ "layered", s });
    }
    {
        ExrSpec s;
        s.width = w;
        s.height = h;
        // Channel names are matched with their case, so "r" is not "R".
        s.channels = { { "r", plane(w, h, 0.5f) }, { "g", plane(w, h, 0.5f) }, { "b", plane(w, h, 0.5f) } };
        cases.push_back({ "lower_case", s });
    }
    {
        // Integer channels hold words that are no floats.
        ExrSpec s;
        s.width = w;
        s.height = h;
        // Red alone is of integer type while blue and green are usual float planes, so one
        // unsuitable channel is enough to refuse the file.
        s.channels = { { "B", plane(w, h, 0.5f) }, { "G", plane(w, h, 0.5f) }, { "R", plane(w, h, 7.0f), Imf::UINT } };
        cases.push_back({ "integer_red", s });
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path(QString(c.name) + ".exr");
        // The writer has to succeed, which shows that the refusal comes from the choice of
        // channels and not from a broken file.
        ASSERT_TRUE(writeExr(path, c.spec));
        const std::shared_ptr<Image> image = open(path);
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, QString("Cannot open the image file."));
        EXPECT_TRUE(image->fileName.isEmpty());
    }

    // The suffix selects the OpenEXR reader, but the content lacks the format's magic number, so
    // opening already fails.
    ASSERT_TRUE(writeBytes(dir.path("text.exr"), "this is no OpenEXR file at all"));
    const std::shared_ptr<Image> text = open(dir.path("text.exr"));
    EXPECT_EQ(text->width(), 0);
    EXPECT_EQ(text->errorText, QString("Cannot open the image file."));
}

// Files that announce multiple parts or deep data in their version flags are refused
// before their headers are read as a single scanline part.
TEST(ExrReaderTest, MultipartAndDeepFlagsAreRefused)
{
    ScratchFolder dir;
    ExrSpec s;
    s.width = 8;
    s.height = 4;
    s.channels = { { "B", plane(8, 4, 0.5f) }, { "G", plane(8, 4, 0.5f) }, { "R", plane(8, 4, 0.5f) } };
    ASSERT_TRUE(writeExr(dir.path("plain.exr"), s));
    const QByteArray plain = fileBytes(dir.path("plain.exr"));
    // The unflagged file must load, so that the single changed bit is what the refusals below
    // depend on.
    ASSERT_EQ(open(dir.path("plain.exr"))->width(), 8);
    for (char flag : { char(0x08), char(0x10) }) {
        SCOPED_TRACE(int(flag));
        QByteArray flagged = plain;
        // The version field is little-endian and follows the four magic bytes, so byte 5 holds its
        // bits 8 to 15. There 0x08 is bit 8 + 3 = 11 and 0x10 is bit 12.
        flagged[5] = char(flagged[5] | flag); // version bits 11 (deep) and 12 (multi-part)
        ASSERT_TRUE(writeBytes(dir.path("flagged.exr"), flagged));
        const std::shared_ptr<Image> image = open(dir.path("flagged.exr"));
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, QString("Cannot open the image file."));
    }
}

TEST(ExrReaderTest, CutFileFailsOrLoadsWithoutHarm)
{
    ScratchFolder dir;
    ExrSpec s;
    s.width = 30;
    s.height = 20;
    s.channels = { { "B", plane(30, 20, 0.5f) }, { "G", plane(30, 20, 0.5f) }, { "R", plane(30, 20, 0.5f) } };
    ASSERT_TRUE(writeExr(dir.path("whole.exr"), s));
    const QByteArray whole = fileBytes(dir.path("whole.exr"));
    // The cuts leave the magic number and version alone, a piece of the header, half of the file,
    // and a file that lacks its last seven bytes.
    for (int cut : { 8, 40, int(whole.size()) / 2, int(whole.size()) - 7 }) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(writeBytes(dir.path("cut.exr"), whole.left(cut)));
        const std::shared_ptr<Image> image = open(dir.path("cut.exr"));
        // Either outcome passes: a refusal with the usual text, or a picture of the full width. A
        // partial width or another error text fails.
        if (image->width() == 0)
            EXPECT_EQ(image->errorText, QString("Cannot open the image file."));
        else
            EXPECT_EQ(image->width(), 30);
    }
}

// ---------------------------------------------------------------------------
// Radiance

std::vector<std::vector<Rgbe>> rgbeRows(int w, int h)
{
    std::vector<std::vector<Rgbe>> rows(static_cast<size_t>(h), std::vector<Rgbe>(static_cast<size_t>(w)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Runs (x / 5 constant) mixed with literal stretches (hashed columns).
            const bool run = (y % 2 == 0) && x < w / 2;
            // On even rows the left half changes every five columns: at width 40, columns 0 to 19
            // form four runs of five equal pixels. Odd rows and the right half hash each column
            // separately and so give the encoder literals.
            const uint32_t v = run ? hashXY(x / 5, y) : hashXY(x, y);
            // The four bytes of the hash become the pixel. The exponent is confined to 120 to 135,
            // so it is never 0, the value that stands for black.
            rows[size_t(y)][size_t(x)]
                = { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(120 + (v >> 24) % 16) };
        }
    return rows;
}

// The loops follow the size of the loaded image, so the caller has to check that size first: rows
// must hold at least goodRows rows, each as wide as the image. Rows from goodRows down are
// expected to be black.
void expectPixels(const std::shared_ptr<Image>& image, const std::vector<std::vector<Rgbe>>& rows, int goodRows)
{
    const Image96& im = as<Px96>(image);
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x) {
            const Px96 p = pixel(im, x, y);
            if (y < goodRows) {
                const Rgbe& q = rows[size_t(y)][size_t(x)];
                EXPECT_TRUE(samePixel(p, rgb<float>(fromRgbe(q.r, q.e), fromRgbe(q.g, q.e), fromRgbe(q.b, q.e))))
                    << x << "," << y;
            } else {
                EXPECT_TRUE(samePixel(p, rgb<float>(0.0f, 0.0f, 0.0f))) << "undecoded " << x << "," << y;
            }
        }
}

TEST(RadianceReaderTest, KnownValues)
{
    ScratchFolder dir;
    // A component is its mantissa times 2^(exponent - 136). With exponent 129, 128 gives 1, 64
    // gives 0.5 and 255 gives 255/128 = 1.9921875; exponent 128 halves all three, and exponent 0
    // means black.
    const std::vector<std::vector<Rgbe>> rows = { { { 128, 64, 255, 129 }, { 128, 64, 255, 128 }, { 0, 0, 0, 0 } } };
    ASSERT_TRUE(writeBytes(dir.path("k.hdr"), radianceFile(rows, false)));
    const std::shared_ptr<Image> image = open(dir.path("k.hdr"));
    ASSERT_EQ(image->width(), 3) << image->errorText.toStdString();
    ASSERT_EQ(image->height(), 1);
    EXPECT_EQ(image->fileName, dir.path("k.hdr"));
    const Image96& im = as<Px96>(image);
    EXPECT_TRUE(samePixel(pixel(im, 0, 0), rgb<float>(1.0f, 0.5f, 1.9921875f)));
    EXPECT_TRUE(samePixel(pixel(im, 1, 0), rgb<float>(0.5f, 0.25f, 0.99609375f)));
    EXPECT_TRUE(samePixel(pixel(im, 2, 0), rgb<float>(0.0f, 0.0f, 0.0f)));
    // The first argument is the exponent already reduced by 128, the second the mantissa, taken as
    // a fraction of 256: 128/256 * 2^1 = 1 and 255/256 * 2^0 = 0.99609375.
    EXPECT_EQ(convertComponent(1, 128), 1.0f);
    EXPECT_EQ(convertComponent(0, 255), 0.99609375f);
}

TEST(RadianceReaderTest, PlainAndRunLength)
{
    ScratchFolder dir;
    // Run-length scanlines start at a width of 8, so width 7 is written plain in both passes and 8
    // is the smallest coded one. Width 300 needs both length bytes of the scanline header and has
    // literal stretches longer than the 128 bytes one code can carry.
    for (bool runLength : { false, true })
        for (int w : { 7, 8, 40, 300 }) {
            SCOPED_TRACE(w);
            SCOPED_TRACE(runLength);
            const auto rows = rgbeRows(w, 6);
            ASSERT_TRUE(writeBytes(dir.path("p.hdr"), radianceFile(rows, runLength && w >= 8)));
            const std::shared_ptr<Image> image = open(dir.path("p.hdr"));
            ASSERT_EQ(image->width(), w) << image->errorText.toStdString();
            ASSERT_EQ(image->height(), 6);
            expectPixels(image, rows, 6);
        }
}

TEST(RadianceReaderTest, NarrowFileStartingWithTwoTwoIsPlain)
{
    ScratchFolder dir;
    // The first pixel looks exactly like a run-length header: 2, 2 and then the length 0x0007,
    // which equals the width. As a width of 7 is below the limit of 8, it must still be read as a
    // pixel.
    const std::vector<std::vector<Rgbe>> rows = { { { 2, 2, 0, 7 }, { 1, 2, 3, 128 }, { 4, 5, 6, 128 },
        { 7, 8, 9, 128 }, { 10, 11, 12, 128 }, { 13, 14, 15, 128 }, { 16, 17, 18, 128 } } };
    ASSERT_TRUE(writeBytes(dir.path("n.hdr"), radianceFile(rows, false)));
    const std::shared_ptr<Image> image = open(dir.path("n.hdr"));
    ASSERT_EQ(image->width(), 7);
    expectPixels(image, rows, 1);
}

TEST(RadianceReaderTest, RepeatMarkers)
{
    ScratchFolder dir;
    // 300 wide: a pixel, then markers 1,1,1,43 and 1,1,1,1 repeat it 43 + 256 = 299 times.
    QByteArray data = radianceHeader(300, 2);
    data.append(QByteArray("\x10\x20\x30\x80", 4));
    data.append(QByteArray("\x01\x01\x01\x2b", 4));
    data.append(QByteArray("\x01\x01\x01\x01", 4));
    // Second row: 299 plain pixels and a one-pixel repeat.
    std::vector<Rgbe> second(300);
    // Green is red plus one, wrapping at 256, so no pixel reads 1, 1, 1 and passes for a repeat
    // marker.
    for (int x = 0; x < 299; ++x)
        second[size_t(x)] = { uint8_t(x), uint8_t(x + 1), 200, 130 };
    second[299] = second[298];
    QByteArray plain;
    for (int x = 0; x < 299; ++x)
        plain.append(plainScanline({ second[size_t(x)] }));
    // 299 plain pixels would leave the width unfinished without the marker: the first
    // byte 0 is not 2, so the scanline is plain.
    second[0].r = 0;
    plain[0] = 0;
    data.append(plain);
    // The count starts again at its lowest byte after ordinary pixels, so this marker repeats
    // once. The same four bytes meant 256 in the first row, where they directly followed another
    // marker.
    data.append(QByteArray("\x01\x01\x01\x01", 4));
    ASSERT_TRUE(writeBytes(dir.path("m.hdr"), data));
    const std::shared_ptr<Image> image = open(dir.path("m.hdr"));
    ASSERT_EQ(image->width(), 300);
    std::vector<std::vector<Rgbe>> rows(2);
    rows[0].assign(300, Rgbe { 0x10, 0x20, 0x30, 0x80 });
    rows[1] = second;
    expectPixels(image, rows, 2);
}

// Cut or damaged pixel data loaded with black rows from the damaged scanline down.
void expectUnreadable(const QString& path)
{
    const std::shared_ptr<Image> image = open(path);
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->height(), 0);
    EXPECT_EQ(image->errorText, QString("Unable to read image data"));
    EXPECT_EQ(image->fileName, path);
}

TEST(RadianceReaderTest, CutFileIsRefused)
{
    ScratchFolder dir;
    for (bool runLength : { false, true }) {
        SCOPED_TRACE(runLength);
        const auto rows = rgbeRows(40, 10);
        QByteArray whole = radianceFile(rows, runLength);
        // Cut inside scanline 4 (each header-less scanline is at least 4 bytes into it).
        const int header = radianceHeader(40, 10).size();
        // The mean size of a scanline. For plain data it is exactly 160 bytes, so the cut falls
        // four bytes into scanline 4; coded scanlines differ in length, and there the place is
        // approximate.
        const int scan = (whole.size() - header) / 10;
        ASSERT_TRUE(writeBytes(dir.path("c.hdr"), whole.left(header + 4 * scan + 4)));
        expectUnreadable(dir.path("c.hdr"));
        // The last byte alone is missing.
        ASSERT_TRUE(writeBytes(dir.path("c.hdr"), whole.chopped(1)));
        expectUnreadable(dir.path("c.hdr"));
        // The uncut file must load, so the two refusals above are due to the missing bytes.
        ASSERT_TRUE(writeBytes(dir.path("c.hdr"), whole));
        EXPECT_EQ(open(dir.path("c.hdr"))->width(), 40);
    }
}

TEST(RadianceReaderTest, DamagedScanlinesAreRefused)
{
    ScratchFolder dir;
    struct Case {
        const char* name;
        QByteArray scanline; // replaces scanline 1 of a 3 x 12 file
    };
    // The header 2, 2, 0, 12 announces a coded scanline of the right width, so the damage lies in
    // the codes that follow it.
    QByteArray overrunRun("\x02\x02\x00\x0c", 4);
    // A code above 128 is a run of code - 128 equal bytes: 141 asks for 13 where the red plane has
    // room for 12.
    overrunRun.append(char(128 + 13)).append(char(9)); // a run of 13 in a plane of 12
    QByteArray overrunLiteral("\x02\x02\x00\x0c", 4);
    // A code up to 128 is a count of literal bytes: 14 are announced and present, two more than
    // the plane can take.
    overrunLiteral.append(char(14)).append(QByteArray(14, '\x05'));
    const QByteArray firstMarker("\x01\x01\x01\x05", 4); // a repeat with no previous pixel
    QByteArray longRepeat("\x05\x05\x05\x80\x01\x01\x01\x20", 8); // 32 repeats in 11 free pixels
    const Case cases[] = {
        { "run past the plane", overrunRun },
        { "literal past the plane", overrunLiteral },
        { "marker first", firstMarker },
        { "repeat past the end", longRepeat },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = rgbeRows(12, 3);
        QByteArray data = radianceHeader(12, 3);
        // A sound first scanline comes before the damaged one, so the reader is already decoding
        // when it meets the fault.
        data.append(rleScanline(rows[0]));
        data.append(c.scanline);
        // Filler after the damage keeps the file from ending there, so the refusal does not come
        // from a lack of bytes.
        data.append(QByteArray(200, '\x07'));
        ASSERT_TRUE(writeBytes(dir.path("d.hdr"), data));
        expectUnreadable(dir.path("d.hdr"));
    }
}

TEST(RadianceReaderTest, RefusedFiles)
{
    ScratchFolder dir;
    // Exactly the 40 bytes that a plain picture of 5 x 2 pixels needs, so the cases that carry
    // them do not fail for want of data.
    const QByteArray pixels(4 * 5 * 2, '\x40');
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // "beyond int" asks for a width of 4294967301 = 2^32 + 5, which would wrap to a fitting 5 in
    // 32 bits and load. "no header line" differs from the good file at the end by its missing "A"
    // line alone.
    const Case cases[] = {
        { "bottom to top", QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 2 +X 5\n") + pixels },
        { "lower-case magic", QByteArray("#?radiance\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 5\n") + pixels },
        { "leading blank line", QByteArray("\n#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 5\n") + pixels },
        { "carriage returns", QByteArray("#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 2 +X 5\r\n") + pixels },
        { "no header line", QByteArray("#?RADIANCE\n\n-Y 2 +X 5\n") + pixels },
        { "zero width", QByteArray("#?RADIANCE\nA\n\n-Y 2 +X 0\n") + pixels },
        { "zero height", QByteArray("#?RADIANCE\nA\n\n-Y 0 +X 5\n") + pixels },
        { "negative width", QByteArray("#?RADIANCE\nA\n\n-Y 2 +X -5\n") + pixels },
        { "beyond int", QByteArray("#?RADIANCE\nA\n\n-Y 2 +X 4294967301\n") + pixels },
        { "one number", QByteArray("#?RADIANCE\nA\n\n-Y 2\n") + pixels },
        { "endless resolution line", QByteArray("#?RADIANCE\nA\n\n-Y 2 +X 5") + QByteArray(400, ' ') },
        { "end inside header", QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n") },
        { "empty", QByteArray() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeBytes(dir.path("r.hdr"), c.bytes));
        const std::shared_ptr<Image> image = open(dir.path("r.hdr"));
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, QString("Cannot open the image file."));
        EXPECT_TRUE(image->fileName.isEmpty());
    }
    // A good file with the same pixels loads, so the cases fail for their own reason.
    ASSERT_TRUE(writeBytes(dir.path("r.hdr"), QByteArray("#?RADIANCE\nA\n\n-Y 2 +X 5\n") + pixels));
    EXPECT_EQ(open(dir.path("r.hdr"))->width(), 5);
}

TEST(RadianceReaderTest, SizeIsLineOrder)
{
    ScratchFolder dir;
    // The height comes first in this line. The data has 200 * 100 pixels, which would fill a
    // picture with swapped sides just as well, so the two size checks are what reveals a mix-up.
    QByteArray data("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100 +X 200\n");
    // The bytes 0x50 form neither a run-length header nor a repeat marker, so each four of them
    // are one plain pixel.
    data.append(QByteArray(4 * 200 * 100, '\x50'));
    ASSERT_TRUE(writeBytes(dir.path("s.hdr"), data));
    const std::shared_ptr<Image> image = open(dir.path("s.hdr"));
    EXPECT_EQ(image->width(), 200);
    EXPECT_EQ(image->height(), 100);
    EXPECT_GT(image->average, 0.0f);
}

} // namespace
