// RAW decoding through LibRaw on small DNG files written by the tests.
#include "ImagePixels.h"
#include "Imaging/support/DngWriter.h"
#include "Imaging/support/RadianceWriter.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/Dcraw2.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

using namespace TestSupport;

namespace {

void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

// Grey at x < 16, a red patch at 16 <= x < 32, a green patch beyond.
DngSpec colourDng()
{
    // The patches depend on x alone, so a test may enlarge the picture and still get the same
    // three stripes, the last one wider.
    DngSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.sample = [](int x, int, int channel) -> uint16_t {
        if (x < 16)
            return 12000;
        if (x < 32)
            return channel == 0 ? 30000 : 2000;
        return channel == 1 ? 30000 : 3000;
    };
    return spec;
}

// One sample per pixel: a darker left half and a brighter right half, to tell that the brightness
// order survives decoding.
DngSpec monochromeDng()
{
    DngSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.monochrome = true;
    spec.sample = [](int x, int, int) -> uint16_t { return x < 32 ? 12000 : 40000; };
    return spec;
}

// The tone curves of the three working spaces applied to a linear value.
double encode(int space, double v)
{
    // Space 1 has a straight piece near black and a power curve above it; 2 and any other value
    // are pure powers, 1/2.2 and 1/1.8. The grey of 12000 / 65535 = 0.183 becomes about 0.465 in
    // space 1, 0.462 in space 2 and 0.389 in space 4.
    if (space == 1)
        return v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return std::pow(v, 1.0 / (space == 2 ? 2.2 : 1.8));
}

// The reference points into the image, so the shared pointer must outlive it. Another pixel type
// throws std::bad_cast and fails the test.
const ImageRGB<Px48>& as48(const std::shared_ptr<Image>& image)
{
    return dynamic_cast<const ImageRGB<Px48>&>(*image);
}

struct SpaceCase {
    const char* name;
    int space; // LibRaw's output colour space
};

class RawSpaceTest : public ::testing::TestWithParam<SpaceCase> {
protected:
    // Reads the system profiles before it hands one out, so the tests built on this fixture need
    // no call of their own. Space 1 falls to the default.
    IccProfile profile() const
    {
        loadProfiles();
        switch (GetParam().space) {
        case 2:
            return IccProfile::adobeRGB();
        case 4:
            return IccProfile::proPhoto();
        default:
            return IccProfile::sRGB();
        }
    }
};

TEST_P(RawSpaceTest, BayerGreyIsNeutralOnTheSpaceCurve)
{
    ScratchFolder dir;
    const QString path = dir.path("bayer.dng");
    ASSERT_TRUE(writeDng(path, colourDng()));
    const std::shared_ptr<Image> image = Image::create(path, false, profile());
    ASSERT_EQ(image->width(), 64) << image->errorText.toStdString();
    ASSERT_EQ(image->height(), 48);
    ASSERT_EQ(image->colorFormat(), RGB48);
    EXPECT_EQ(image->fileName, path);
    EXPECT_GT(image->average, 0.0f);

    // The sample of 12000 is expected to arrive as the linear value 12000 / 65535, with only the
    // curve of the output space applied; any automatic brightening would move it off this value.
    const double expected = 65535.0
        * encode(GetParam().space == 1  ? 1
                : GetParam().space == 2 ? 2
                                        : 4,
            12000.0 / 65535.0);
    const ImageRGB<Px48>& im = as48(image);
    // Away from the patch borders, where demosaicing mixes the patches.
    for (int y = 4; y < 44; ++y)
        for (int x = 3; x < 13; ++x) {
            const Px48 p = pixel(im, x, y);
            // One percent leaves room for rounding and colour conversion, about 305 steps at the
            // sRGB value of 30477.
            EXPECT_NEAR(p.r, expected, expected * 0.01) << x << "," << y;
            EXPECT_NEAR(p.g, expected, expected * 0.01) << x << "," << y;
            EXPECT_NEAR(p.b, expected, expected * 0.01) << x << "," << y;
        }
    // The middles of the red patch, x from 16 to 31, and of the green one, x from 32 to 63. Only
    // the order of the channels is checked, because the conversion to each output space changes
    // their values.
    const Px48 red = pixel(im, 24, 24), green = pixel(im, 48, 24);
    EXPECT_GT(red.r, red.g);
    EXPECT_GT(red.r, red.b);
    EXPECT_GT(green.g, green.r);
    EXPECT_GT(green.g, green.b);
}

TEST_P(RawSpaceTest, MonochromeBecomesGrey)
{
    ScratchFolder dir;
    const QString path = dir.path("mono.dng");
    ASSERT_TRUE(writeDng(path, monochromeDng()));
    // The one-colour memory image used to be read as three colours, past its end.
    const std::shared_ptr<Image> image = Image::create(path, false, profile());
    ASSERT_EQ(image->width(), 64) << image->errorText.toStdString();
    ASSERT_EQ(image->height(), 48);
    const ImageRGB<Px48>& im = as48(image);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const Px48 p = pixel(im, x, y);
            // Exact equality, with no tolerance: the three channels have to be copies of one
            // sample.
            EXPECT_EQ(p.r, p.g) << x << "," << y;
            EXPECT_EQ(p.r, p.b) << x << "," << y;
        }
    // x = 10 lies in the half of 12000 and x = 50 in that of 40000. The check against 0 rules out
    // a picture that is grey only because it is black.
    EXPECT_LT(pixel(im, 10, 10).r, pixel(im, 50, 10).r);
    EXPECT_GT(pixel(im, 10, 10).r, 0);
}

TEST_P(RawSpaceTest, HighlightRecoveryDecodes)
{
    ScratchFolder dir;
    const QString path = dir.path("bayer.dng");
    ASSERT_TRUE(writeDng(path, colourDng()));
    const std::shared_ptr<Image> image = Image::create(path, true, profile());
    ASSERT_EQ(image->width(), 64) << image->errorText.toStdString();
    EXPECT_EQ(image->colorFormat(), RGB48);
}

INSTANTIATE_TEST_SUITE_P(Spaces, RawSpaceTest,
    ::testing::Values(SpaceCase { "sRGB", 1 }, SpaceCase { "AdobeRGB", 2 }, SpaceCase { "ProPhoto", 4 }),
    [](const ::testing::TestParamInfo<SpaceCase>& info) { return std::string(info.param.name); });

TEST(RawDecodingTest, OtherProfilesUseTheSrgbSettings)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = dir.path("bayer.dng");
    ASSERT_TRUE(writeDng(path, colourDng()));
    const std::shared_ptr<Image> srgb = Image::create(path, false, IccProfile::sRGB());
    // The profile holds ProPhoto's own data under another description. It must not be taken for
    // ProPhoto, whose curve would give visibly darker greys, so the pixels have to equal those of
    // the sRGB load.
    IccProfile other = IccProfile::fromMem(IccProfile::proPhoto().data, "monitor");
    const std::shared_ptr<Image> monitor = Image::create(path, false, other);
    ASSERT_EQ(srgb->width(), 64);
    ASSERT_EQ(monitor->width(), 64);
    // Every seventh row and fifth column, 7 x 13 = 91 pixels, which still fall in all three
    // patches.
    for (int y = 0; y < 48; y += 7)
        for (int x = 0; x < 64; x += 5)
            EXPECT_TRUE(samePixel(pixel(as48(srgb), x, y), pixel(as48(monitor), x, y))) << x << "," << y;
}

TEST(RawDecodingTest, UndecodableFiles)
{
    ScratchFolder dir;
    const QImage jpeg
        = makeImage(30, 30, QImage::Format_RGB32, [](int, int, quint16 c[3]) { c[0] = c[1] = c[2] = 30000; });
    ASSERT_TRUE(writeQImage(jpeg, dir.path("photo.jpg"), "JPEG"));
    // Four ways to be no RAW file behind a RAW ending: a JPEG under another name, 5000 equal
    // bytes, the first 64 bytes of a good DNG and a file of no bytes at all. Each must give the
    // same text in both modes.
    ASSERT_TRUE(writeBytes(dir.path("renamed.cr2"), fileBytes(dir.path("photo.jpg"))));
    ASSERT_TRUE(writeBytes(dir.path("noise.nef"), QByteArray(5000, '\x5a')));
    const QByteArray dng = dngBytes(colourDng());
    ASSERT_TRUE(writeBytes(dir.path("header.dng"), dng.left(64)));
    ASSERT_TRUE(writeBytes(dir.path("empty.arw"), QByteArray()));
    for (const char* name : { "renamed.cr2", "noise.nef", "header.dng", "empty.arw" })
        for (bool highlight : { false, true }) {
            SCOPED_TRACE(name);
            const QString path = dir.path(name);
            const std::shared_ptr<Image> image = Image::create(path, highlight, IccProfile());
            EXPECT_EQ(image->width(), 0);
            EXPECT_EQ(image->errorText, QString("Cannot decode the raw image."));
            EXPECT_EQ(image->fileName, path);
        }
}

TEST(RawDecodingTest, CutPixelDataNeverReadsBeyondTheFile)
{
    ScratchFolder dir;
    // The pixel data comes first in these files; a cut keeps the header but not the pixels.
    const QByteArray dng = dngBytes(colourDng());
    const QString path = dir.path("cut.dng");
    for (int keep : { 200, 3000 }) {
        QByteArray damaged = dng;
        // The pixels start at byte 8 and take 64 x 48 x 2 = 6144 bytes. The first 200 or 3000 of
        // them stay and the rest become 0xFF, so the file keeps its length and everything after
        // the pixels. At 128 bytes a row, 200 bytes end within the second row and 3000 within the
        // 24th.
        for (int i = keep; i < 64 * 48 * 2; ++i)
            damaged[8 + i] = char(0xFF);
        ASSERT_TRUE(writeBytes(path, damaged));
        const std::shared_ptr<Image> image = Image::create(path, false, IccProfile());
        // Either outcome is accepted: a refusal with the usual text or a picture of the full
        // width.
        if (image->width() == 0)
            EXPECT_EQ(image->errorText, QString("Cannot decode the raw image."));
        else
            EXPECT_EQ(image->width(), 64);
    }
}

TEST(Dcraw2Test, UnknownOptionStopsBeforeAnyFile)
{
    ScratchFolder dir;
    const QString path = dir.path("bayer.dng");
    ASSERT_TRUE(writeDng(path, colourDng()));
    const QByteArray file = path.toLocal8Bit();
    int calls = 0;
    const char* argv[4] = { "", "-x", file.constData(), nullptr };
    // The count is 3, while the array has a fourth slot. The result 1 and a callback that was
    // never called show that the option was rejected before decoding.
    EXPECT_EQ(Dcraw2().load(2 + 1, argv, [&calls](int, int, int, unsigned short*) { ++calls; }), 1);
    EXPECT_EQ(calls, 0);
    // load leaves an empty string in the slot after the last argument, where the null pointer was.
    // A caller's array therefore needs one element more than the count it passes.
    EXPECT_STREQ(argv[3], "");

    const char* numeric[4] = { "", "-q", "x", file.constData() };
    // The same four arguments with the spare slot added. The file is a good one, so the failure
    // comes from "x", which is no number for -q.
    const char* numericArgs[5] = { numeric[0], numeric[1], numeric[2], numeric[3], nullptr };
    EXPECT_EQ(Dcraw2().load(4, numericArgs, [&calls](int, int, int, unsigned short*) { ++calls; }), 1);
    EXPECT_EQ(calls, 0);

    // An option that wants more arguments than the vector holds reads nothing past it.
    const char* shortArgs[3] = { "", "-r", nullptr };
    EXPECT_EQ(Dcraw2().load(2, shortArgs, [&calls](int, int, int, unsigned short*) { ++calls; }), 1);
    EXPECT_EQ(calls, 0);
}

TEST(Dcraw2Test, MonochromeRowsAreWidenedToGreyTriples)
{
    ScratchFolder dir;
    const QString path = dir.path("mono.dng");
    ASSERT_TRUE(writeDng(path, monochromeDng()));
    const QByteArray file = path.toLocal8Bit();
    for (const char* mode : { "-6", "-mem", "-mmap" }) {
        SCOPED_TRACE(mode);
        // The mode picks how the file is read: the plain way, through memory or through a mapping.
        // In the first round -6 simply stands there twice.
        const char* argv[6] = { "", "-6", mode, "-W", file.constData(), nullptr };
        int rows = 0;
        bool grey = true;
        const int code = Dcraw2().load(5, argv, [&](int w, int h, int row, unsigned short* s) {
            EXPECT_EQ(w, 64);
            EXPECT_EQ(h, 48);
            // Rows have to come from the top down without a gap: the row number must equal the
            // count of rows received before it.
            EXPECT_EQ(row, rows);
            ++rows;
            // One flag gathers the result for all pixels, so a fault gives one failure and not
            // thousands.
            for (int x = 0; x < w; ++x)
                grey = grey && s[3 * x] == s[3 * x + 1] && s[3 * x] == s[3 * x + 2];
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(rows, 48);
        EXPECT_TRUE(grey);
    }
}

TEST(Dcraw2Test, MissingFileFails)
{
    for (const char* mode : { "-6", "-mem", "-mmap" }) {
        const char* argv[4] = { "", mode, "/nonexistent/folder/x.dng", nullptr };
        // A missing file gives the same code 1 as a wrong option, in each way of reading.
        EXPECT_EQ(Dcraw2().load(3, argv, [](int, int, int, unsigned short*) {}), 1) << mode;
    }
}

struct ProgressCase {
    const char* name;
    bool monochrome;
    bool highlight;
};

class RawProgressTest : public ::testing::TestWithParam<ProgressCase> { };

// The decoding tells how far it is while it runs: growing shares up to 1, from LibRaw's
// stages before any row is delivered and from the rows after.
TEST_P(RawProgressTest, DecodingTellsItsShareAsItGrows)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = dir.path("large.dng");
    DngSpec spec = GetParam().monochrome ? monochromeDng() : colourDng();
    // Larger than the pictures of the other tests, so that there are enough rows to report growing
    // shares from.
    spec.width = 320;
    spec.height = 256;
    ASSERT_TRUE(writeDng(path, spec));
    std::vector<float> told;
    // The function appends to told without a lock, so the test counts on calls that come one at a
    // time and are over when create returns.
    const std::shared_ptr<Image> image = Image::create(
        path, GetParam().highlight, IccProfile::adobeRGB(), [&told](float done) { told.push_back(done); });
    ASSERT_EQ(image->width(), 320);
    ASSERT_GE(told.size(), 6u);
    // Strictly greater: telling the same share twice fails as well.
    for (size_t i = 1; i < told.size(); ++i)
        EXPECT_GT(told[i], told[i - 1]) << i;
    EXPECT_GT(told.front(), 0.0f);
    EXPECT_LT(told.front(), 0.2f);
    EXPECT_LE(told.back(), 1.0f);
    EXPECT_GT(told.back(), 0.99f);
    // At least four shares below one half, so the first half of the work is not passed over in a
    // single jump.
    EXPECT_GE(std::count_if(told.begin(), told.end(), [](float done) { return done < 0.5f; }), 4);
}

INSTANTIATE_TEST_SUITE_P(Files, RawProgressTest,
    ::testing::Values(ProgressCase { "bayer", false, false }, ProgressCase { "bayerHighlight", false, true },
        ProgressCase { "monochrome", true, false }),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

TEST(RawDecodingTest, ConcurrentDecodesAgree)
{
    // Done before any thread starts, so the threads find the profiles already read.
    loadProfiles();
    ScratchFolder dir;
    const QString path = dir.path("bayer.dng");
    ASSERT_TRUE(writeDng(path, colourDng()));
    const std::shared_ptr<Image> reference = Image::create(path, false, IccProfile::adobeRGB());
    ASSERT_EQ(reference->width(), 64);
    // Given its full size at once: each thread writes only its own element, and the vector is
    // never moved while they run.
    std::vector<std::shared_ptr<Image>> results(6);
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it while the thread starts. Odd
    // threads decode with highlight recovery, so both modes run at the same time.
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = Image::create(path, i % 2 == 1, IccProfile::adobeRGB()); });
    for (std::thread& t : threads)
        t.join();
    // Only the even results, 0, 2 and 4, were decoded with the same settings as the reference; the
    // odd ones are there to disturb them.
    for (size_t i = 0; i < results.size(); i += 2) {
        ASSERT_EQ(results[i]->width(), 64);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_TRUE(samePixel(pixel(as48(results[i]), x, y), pixel(as48(reference), x, y)));
    }
}

} // namespace
