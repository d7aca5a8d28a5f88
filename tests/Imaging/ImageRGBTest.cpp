// RGB images: constructors, typed conversions, clones, lazy clones and crop size.
#include "ImagePixels.h"

#include "Imaging/IccProfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Reads the profiles only while sRGB is still null, so each test that compares profiles can call
// this first, whatever order the tests run in.
void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

template <class P> class ImageRGBFormatTest : public ::testing::Test {
};
using PixelTypes = ::testing::Types<Px24, Px32, Px48, Px96>;
// The type list has to be bound to the fixture before the first TYPED_TEST; each test body below
// is then instantiated once per pixel type, with TypeParam naming the current one.
TYPED_TEST_SUITE(ImageRGBFormatTest, PixelTypes);

TYPED_TEST(ImageRGBFormatTest, EmptyImageHasItsFormatCode)
{
    ImageRGB<TypeParam> image(0, 0);
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.height(), 0);
    const int expected = std::is_same<TypeParam, Px24>::value ? RGB24
        : std::is_same<TypeParam, Px32>::value                ? RGB32
        : std::is_same<TypeParam, Px48>::value                ? RGB48
                                                              : RGB96;
    EXPECT_EQ(image.colorFormat(), expected);
    // Asks again through the base class, because code that holds only an Image has to get the same
    // format code as code that knows the pixel type.
    const Image& base = image;
    EXPECT_EQ(base.colorFormat(), expected);
    EXPECT_FALSE(image.lazy_);
}

TYPED_TEST(ImageRGBFormatTest, PixelsThroughTheImageInterface)
{
    auto image = std::shared_ptr<Image>(new ImageRGB<TypeParam>(40, 33));
    auto& buffer = dynamic_cast<Buffer2D<TypeParam>&>(*image);
    EXPECT_EQ(buffer.width(), 40);
    EXPECT_EQ(buffer.height(), 33);
    // The counter-example: an Image96 holds float pixels, so it is no Buffer2D<Px48>. A reference
    // cast cannot return null, so the mismatch shows up as std::bad_cast.
    EXPECT_THROW((void)dynamic_cast<Buffer2D<Px48>&>(*std::shared_ptr<Image>(new Image96(1, 1))), std::bad_cast);
}

// 32-bit pixel words: R bits 16-23, G 8-15, B 0-7; the top byte is ignored.
TEST(ImageRGBRowsTest, FromThirtyTwoBitWords)
{
    // The top bytes differ on purpose (FF, 00, 7F, 12) to show that they have no influence:
    // 0xFF0A141E gives 0x0A, 0x14, 0x1E, which is 10, 20, 30, and 0x7F000000 is plain black.
    const uint32_t words[2][3]
        = { { 0xFF0A141Eu, 0x00FFFFFFu, 0x7F000000u }, { 0x12010203u, 0xFFFF0000u, 0x0000FF00u } };
    std::function<unsigned char const*(int)> rows
        = [&](int y) { return reinterpret_cast<const unsigned char*>(words[y]); };

    Image24 a(rows, 3, 2);
    EXPECT_TRUE(samePixel(pixel(a, 0, 0), rgb<unsigned char>(10, 20, 30)));
    EXPECT_TRUE(samePixel(pixel(a, 1, 0), rgb<unsigned char>(255, 255, 255)));
    EXPECT_TRUE(samePixel(pixel(a, 2, 0), rgb<unsigned char>(0, 0, 0)));
    EXPECT_TRUE(samePixel(pixel(a, 0, 1), rgb<unsigned char>(1, 2, 3)));
    EXPECT_TRUE(samePixel(pixel(a, 1, 1), rgb<unsigned char>(255, 0, 0)));
    EXPECT_TRUE(samePixel(pixel(a, 2, 1), rgb<unsigned char>(0, 255, 0)));

    // samePixel() skips the spare byte, so the loop checks it separately: it must be 0 in every
    // pixel and not the top byte of the source word, such as 0x12 at (0, 1).
    Image32 b(rows, 3, 2);
    EXPECT_TRUE(samePixel(pixel(b, 0, 1), rgbx(1, 2, 3, 0)));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(pixel(b, x, y).spare, 0);

    // Widening from 8 to 16 bits multiplies by 257, which maps 255 exactly onto 65535; 10, 20, 30
    // become 2570, 5140, 7710.
    Image48 c(rows, 3, 2);
    EXPECT_TRUE(samePixel(pixel(c, 0, 0), rgb<unsigned short>(2570, 5140, 7710)));
    EXPECT_TRUE(samePixel(pixel(c, 1, 0), rgb<unsigned short>(65535, 65535, 65535)));

    Image96 d(rows, 3, 2);
    EXPECT_EQ(pixel(d, 1, 0).r, 1.0f);
    EXPECT_EQ(pixel(d, 0, 0).g, 20.0f / 255.0f);
    EXPECT_EQ(pixel(d, 0, 1).b, 3.0f / 255.0f);
}

TEST(ImageRGBRowsTest, FromSixteenBitSamples)
{
    // alpha false: three samples per pixel.
    const unsigned short plain[] = { 200, 65535, 0, 128, 129, 257 };
    std::function<unsigned short const*(int)> rows = [&](int) { return plain; };
    // Image24 rounds to nearest with (v + 128) / 257: 200 gives 328 / 257 = 1, 128 gives 256 / 257
    // = 0, and 129 is the first value to reach 1.
    Image24 a(rows, 2, 1, false);
    EXPECT_TRUE(samePixel(pixel(a, 0, 0), rgb<unsigned char>(1, 255, 0)));
    EXPECT_TRUE(samePixel(pixel(a, 1, 0), rgb<unsigned char>(0, 1, 1)));
    // Image32 does not round as Image24 does: the same samples are divided by 257 and cut off, so
    // 200 and 129 both fall to 0 and only 257 reaches 1.
    Image32 b(rows, 2, 1, false);
    EXPECT_TRUE(samePixel(pixel(b, 0, 0), rgbx(0, 255, 0, 0)));
    EXPECT_TRUE(samePixel(pixel(b, 1, 0), rgbx(0, 0, 1, 0)));
    EXPECT_EQ(pixel(b, 1, 0).spare, 0);
    Image48 c(rows, 2, 1, false);
    EXPECT_TRUE(samePixel(pixel(c, 1, 0), rgb<unsigned short>(128, 129, 257)));
    Image96 d(rows, 2, 1, false);
    EXPECT_EQ(pixel(d, 0, 0).g, 1.0f);
    EXPECT_EQ(pixel(d, 0, 0).r, 200.0f / 65535.0f);

    // alpha true: the fourth sample of every pixel never reaches the image.
    const unsigned short withAlpha[] = { 1000, 2000, 3000, 11, 4000, 5000, 6000, 12 };
    std::function<unsigned short const*(int)> rowsA = [&](int) { return withAlpha; };
    // With alpha the step from pixel to pixel is four samples, so the second pixel starts at 4000
    // and not at 11. The callback ignores its row number, so all three rows must come out alike.
    Image48 e(rowsA, 2, 3, true);
    for (int y = 0; y < 3; ++y) {
        EXPECT_TRUE(samePixel(pixel(e, 0, y), rgb<unsigned short>(1000, 2000, 3000)));
        EXPECT_TRUE(samePixel(pixel(e, 1, y), rgb<unsigned short>(4000, 5000, 6000)));
    }
}

TEST(ImageRGBRowsTest, FromFloatSamples)
{
    const float samples[] = { 1.0f, 0.999f, 1.5f, 0.0f, 0.5f, 0.25f, 9.0f };
    std::function<float const*(int)> rows = [&](int) { return samples; };
    // Floats are scaled by 255 and cut off, not rounded: 0.999 gives 254.745 and so 254, 0.5 gives
    // 127. Values above 1 are not clamped but keep their low byte: 1.5 gives 382, and 382 - 256 =
    // 126.
    Image24 a(rows, 2, 1, false);
    EXPECT_TRUE(samePixel(pixel(a, 0, 0), rgb<unsigned char>(255, 254, 126)));
    EXPECT_TRUE(samePixel(pixel(a, 1, 0), rgb<unsigned char>(0, 127, 63)));
    Image32 b(rows, 2, 1, false);
    EXPECT_TRUE(samePixel(pixel(b, 0, 0), rgbx(255, 254, 126, 0)));
    Image48 c(rows, 2, 1, false);
    EXPECT_EQ(pixel(c, 0, 0).r, 65535);
    EXPECT_EQ(pixel(c, 1, 0).g, 32767);
    // The same wrap at 16 bits: 1.5 * 65535 is cut to 98302, and 98302 - 65536 leaves 32766.
    EXPECT_EQ(pixel(c, 0, 0).b, (unsigned short)(int(1.5f * 65535.0f)));
    // The same samples read with alpha: 0.0 is now the skipped fourth sample, so the second pixel
    // is 0.5, 0.25, 9.0 where the reads above saw 0.0, 0.5, 0.25. Float images keep values above 1
    // as they are, hence 9.0.
    Image96 d(rows, 2, 1, true);
    EXPECT_EQ(pixel(d, 0, 0).r, 1.0f);
    EXPECT_EQ(pixel(d, 1, 0).r, 0.5f);
    EXPECT_EQ(pixel(d, 1, 0).b, 9.0f);
}

// A row callback can stop the filling by returning null. The constructor must then ask for no
// further row, yet keep the full size it was given; only the rows delivered before that point have
// contents to check.
TEST(ImageRGBRowsTest, NullRowEndsTheFilling)
{
    std::vector<uint32_t> row(4, 0x00112233u);
    int calls = 0;
    std::function<unsigned char const*(int)> rows = [&](int y) -> const unsigned char* {
        ++calls;
        return y == 5 ? nullptr : reinterpret_cast<const unsigned char*>(row.data());
    };
    Image24 image(rows, 4, 10);
    // Rows 0 to 4 are delivered and row 5 is the null one, which makes six calls; rows 6 to 9 are
    // never requested.
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(image.width(), 4);
    EXPECT_EQ(image.height(), 10);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_TRUE(samePixel(pixel(image, x, y), rgb<unsigned char>(0x11, 0x22, 0x33)));

    int calls16 = 0;
    std::vector<unsigned short> row16(12, 7);
    std::function<unsigned short const*(int)> rows16 = [&](int y) -> const unsigned short* {
        ++calls16;
        return y == 0 ? nullptr : row16.data();
    };
    Image48 image16(rows16, 4, 3, false);
    // Null for the very first row ends the filling after a single call, and the height still stays
    // 3.
    EXPECT_EQ(calls16, 1);
    EXPECT_EQ(image16.height(), 3);
}

// An empty std::function throws when it is called, so it shows whether the constructor calls it:
// with height 0 there is no row to ask for and construction succeeds, with one row or more
// std::bad_function_call reaches the caller.
TEST(ImageRGBRowsTest, EmptyCallback)
{
    std::function<unsigned char const*(int)> none;
    Image24 empty(none, 7, 0);
    EXPECT_EQ(empty.width(), 7);
    EXPECT_EQ(empty.height(), 0);
    EXPECT_THROW(Image24(none, 7, 1), std::bad_function_call);
    std::function<float const*(int)> noneF;
    EXPECT_THROW(Image96(noneF, 2, 2, false), std::bad_function_call);
}

// Typed conversions between the four formats through the Image constructor.
TEST(ImageRGBConversionTest, SampleTable)
{
    // Each source is viewed as a plain Image, so the constructor has to find out the source's
    // pixel type at run time. The values sit where the rounding rules differ, and the expected
    // results match those of the row constructors above.
    Image24 s8(2, 1);
    pixel(s8, 0, 0) = rgb<unsigned char>(255, 0, 128);
    pixel(s8, 1, 0) = rgb<unsigned char>(1, 254, 10);
    {
        Image48 d(static_cast<const Image&>(s8));
        EXPECT_TRUE(samePixel(pixel(d, 0, 0), rgb<unsigned short>(65535, 0, 128 * 257)));
        Image96 f(static_cast<const Image&>(s8));
        EXPECT_EQ(pixel(f, 0, 0).r, 1.0f);
        EXPECT_EQ(pixel(f, 0, 0).b, 128.0f / 255.0f);
        Image32 p(static_cast<const Image&>(s8));
        EXPECT_TRUE(samePixel(pixel(p, 1, 0), rgbx(1, 254, 10, 0)));
        EXPECT_EQ(pixel(p, 0, 0).spare, 0);
    }

    Image48 s16(3, 1);
    pixel(s16, 0, 0) = rgb<unsigned short>(200, 65535, 0);
    pixel(s16, 1, 0) = rgb<unsigned short>(128, 129, 385);
    pixel(s16, 2, 0) = rgb<unsigned short>(32767, 32768, 65534);
    {
        // Rounding to nearest at the middle of the range: 32767 + 128 = 32895 is just below 128 *
        // 257 = 32896 and gives 127, while 32768 reaches it and gives 128. 65534 rounds up to 255.
        Image24 d(static_cast<const Image&>(s16));
        EXPECT_TRUE(samePixel(pixel(d, 0, 0), rgb<unsigned char>(1, 255, 0)));
        EXPECT_TRUE(samePixel(pixel(d, 1, 0), rgb<unsigned char>(0, 1, 1)));
        EXPECT_TRUE(samePixel(pixel(d, 2, 0), rgb<unsigned char>(127, 128, 255)));
        // The third pixel tells division by 257 from merely dropping the low byte: 32768 / 257 is
        // cut to 127 and 65534 / 257 to 254, where the high bytes alone would be 128 and 255.
        Image32 p(static_cast<const Image&>(s16));
        EXPECT_TRUE(samePixel(pixel(p, 0, 0), rgbx(0, 255, 0, 0)));
        EXPECT_TRUE(samePixel(pixel(p, 1, 0), rgbx(0, 0, 1, 0)));
        EXPECT_TRUE(samePixel(pixel(p, 2, 0), rgbx(127, 127, 254, 0)));
        Image96 f(static_cast<const Image&>(s16));
        EXPECT_EQ(pixel(f, 0, 0).g, 1.0f);
        EXPECT_EQ(pixel(f, 0, 0).r, 200.0f / 65535.0f);
    }

    Image96 sf(2, 1);
    pixel(sf, 0, 0) = rgb<float>(1.0f, 0.999f, 1.5f);
    pixel(sf, 1, 0) = rgb<float>(0.5f, 0.0f, 2.0f);
    {
        // 2.0 * 255 = 510 wraps to 510 - 256 = 254, in the same way as 1.5 becomes 126.
        Image24 d(static_cast<const Image&>(sf));
        EXPECT_TRUE(samePixel(pixel(d, 0, 0), rgb<unsigned char>(255, 254, 126)));
        EXPECT_TRUE(samePixel(pixel(d, 1, 0), rgb<unsigned char>(127, 0, 254)));
        Image32 p(static_cast<const Image&>(sf));
        EXPECT_TRUE(samePixel(pixel(p, 0, 0), rgbx(255, 254, 126, 0)));
        Image48 w(static_cast<const Image&>(sf));
        EXPECT_TRUE(samePixel(pixel(w, 0, 0),
            rgb<unsigned short>(65535, (unsigned short)int(0.999f * 65535.0f), (unsigned short)int(1.5f * 65535.0f))));
        EXPECT_EQ(pixel(w, 1, 0).r, 32767);
    }

    // RGB32 to RGB32 copies the spare byte along.
    Image32 sp(2, 1);
    pixel(sp, 0, 0) = rgbx(1, 2, 3, 99);
    pixel(sp, 1, 0) = rgbx(4, 5, 6, 7);
    // Source and target have the same type here; the cast to the base class makes sure that the
    // constructor taking an Image is chosen and not a copy or move of Image32 itself. Conversions
    // from other formats set the spare byte to 0 instead.
    Image32 cp(static_cast<const Image&>(sp));
    EXPECT_EQ(pixel(cp, 0, 0).spare, 99);
    EXPECT_EQ(pixel(cp, 1, 0).spare, 7);
}

// Every pair of formats: whole, scaled (factor 1) and region copies through the Image
// interface write the source pixels converted by the sample table.
template <class S, class T> void expectConvertedCopies()
{
    ImageRGB<S> source(45, 38);
    fill<S>(source, [](int x, int y) {
        const uint32_t h = hashXY(x, y, 9);
        ColorRGB<unsigned short, false> wide { (unsigned short)h, (unsigned short)(h >> 16), (unsigned short)(h >> 5) };
        S p {};
        // Starting from a 16-bit pixel gives usable values for every S. For float sources it keeps
        // the samples between 0 and 1, so the later conversion to whole numbers does not wrap.
        ElementConversion<ColorRGB<unsigned short, false>, S>::convert(wide, p);
        return p;
    });
    const Image& base = source;
    ImageRGB<T> whole(base);
    ImageRGB<T> scaled(base, 1.0f, false);
    ImageRGB<T> region(base, 5, 3, 30, 20);
    // A failed ASSERT returns from this function only, so the caller goes on with the remaining
    // format pairs. It also requires the function to return void.
    ASSERT_EQ(whole.colorFormat(), PixelFormatOf<T>::value);
    for (int y = 0; y < 38; ++y) {
        for (int x = 0; x < 45; ++x) {
            const T expected = convertElement<T>(pixel(source, x, y));
            ASSERT_TRUE(samePixel(pixel(whole, x, y), expected)) << x << "," << y;
            ASSERT_TRUE(samePixel(pixel(scaled, x, y), expected)) << x << "," << y;
            // The region starts at (5, 3) and is 30 x 20 in size, so it covers source columns 5 to
            // 34 and rows 3 to 22; subtracting the origin gives the position within the copy.
            if (x >= 5 && x < 35 && y >= 3 && y < 23) {
                ASSERT_TRUE(samePixel(pixel(region, x - 5, y - 3), expected)) << x << "," << y;
            }
        }
    }
}

// Fixes the source type and runs through the four targets, S itself included; called for four
// sources below, this makes 16 pairs.
template <class S> void expectConvertedCopiesFrom()
{
    expectConvertedCopies<S, Px24>();
    expectConvertedCopies<S, Px32>();
    expectConvertedCopies<S, Px48>();
    expectConvertedCopies<S, Px96>();
}

TEST(ImageRGBConversionTest, AllFormatPairs)
{
    expectConvertedCopiesFrom<Px24>();
    expectConvertedCopiesFrom<Px32>();
    expectConvertedCopiesFrom<Px48>();
    expectConvertedCopiesFrom<Px96>();
}

TEST(ImageRGBConversionTest, ImageConstructorCopiesImagePart)
{
    // The profiles have to be read before proPhoto() is assigned and compared below.
    loadProfiles();
    Image48 source(37, 41);
    fill<Px48>(source,
        [](int x, int y) { return rgb<unsigned short>((unsigned short)(x * 1000), (unsigned short)(y * 1000), 77); });
    // These members get values that are easy to recognise, so that one left out of the copy shows
    // up. They belong to the Image part and must survive although the pixel type changes from 48
    // to 24 bits.
    source.fileName = QStringLiteral("/a/b.cr2");
    source.average = 0.5f;
    source.iccProfile = IccProfile::proPhoto();
    source.jpegQuality = 70;
    source.depth16bit = true;
    source.storeGps = false;
    source.errorText = QStringLiteral("e");
    Image24 copy(static_cast<const Image&>(source));
    EXPECT_EQ(copy.width(), 37);
    EXPECT_EQ(copy.height(), 41);
    EXPECT_EQ(copy.fileName, source.fileName);
    EXPECT_EQ(copy.average, 0.5f);
    EXPECT_EQ(copy.iccProfile.data, IccProfile::proPhoto().data);
    EXPECT_EQ(copy.jpegQuality, 70);
    EXPECT_TRUE(copy.depth16bit);
    EXPECT_FALSE(copy.storeGps);
    EXPECT_EQ(copy.errorText, QStringLiteral("e"));
    // The last pixel holds 36 * 1000 and 40 * 1000, both within 16 bits. Rounded to 8 bits they
    // are 36128 / 257 = 140 and 40128 / 257 = 156; the blue 77 gives 205 / 257 = 0.
    EXPECT_TRUE(samePixel(pixel(copy, 36, 40),
        rgb<unsigned char>((unsigned char)((36000 + 128) / 257), (unsigned char)((40000 + 128) / 257), 0)));
}

TEST(ImageRGBRegionTest, RegionConstructor)
{
    Image24 source(100, 100);
    fill<Px24>(source, [](int x, int y) { return rgb<unsigned char>((unsigned char)x, (unsigned char)y, 5); });
    source.fileName = QStringLiteral("src.png");
    // The arguments are left, top, width, height. Pixel (29, 39) of the region is therefore source
    // pixel (10 + 29, 20 + 39) = (39, 59), widened by 257.
    Image48 region(static_cast<const Image&>(source), 10, 20, 30, 40);
    EXPECT_EQ(region.width(), 30);
    EXPECT_EQ(region.height(), 40);
    EXPECT_EQ(region.fileName, QStringLiteral("src.png"));
    EXPECT_TRUE(samePixel(pixel(region, 0, 0), rgb<unsigned short>(10 * 257, 20 * 257, 5 * 257)));
    EXPECT_TRUE(samePixel(pixel(region, 29, 39), rgb<unsigned short>(39 * 257, 59 * 257, 5 * 257)));
    Image24 same(static_cast<const Image&>(source), 10, 20, 30, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_TRUE(samePixel(pixel(same, x, y), pixel(source, x + 10, y + 20)));
}

TEST(ImageRGBScaleTest, ScaledConstructorSizeAndPixels)
{
    Image24 source(101, 75);
    // A single flat colour makes the expected pixel independent of how the scaling weighs its
    // neighbours, so the test covers sizes and sample conversion only.
    fill<Px24>(source, [](int, int) { return rgb<unsigned char>(40, 80, 120); });
    Image96 half(static_cast<const Image&>(source), 0.5f, false);
    // Scaled sizes are cut off, not rounded: 101 * 0.5 = 50.5 gives 50 and 75 * 0.5 = 37.5 gives
    // 37. At 0.25, 18.75 gives 18.
    EXPECT_EQ(half.width(), 50);
    EXPECT_EQ(half.height(), 37);
    EXPECT_FLOAT_EQ(pixel(half, 49, 36).g, 80.0f / 255.0f);
    Image48 fast(static_cast<const Image&>(source), 0.25f, true);
    EXPECT_EQ(fast.width(), 25);
    EXPECT_EQ(fast.height(), 18);
    EXPECT_TRUE(samePixel(pixel(fast, 24, 17), rgb<unsigned short>(40 * 257, 80 * 257, 120 * 257)));
}

TEST(ImageRGBCloneTest, CloneAtScaleOneIsAnIndependentCopy)
{
    loadProfiles();
    Image48 source(3, 2);
    // Every pixel gets its own red value, x + 10 * y, so (1, 1) holds 11 and (0, 0) holds 0; the
    // checks after the writes below rely on these numbers.
    fill<Px48>(source, [](int x, int y) { return rgb<unsigned short>((unsigned short)(x + 10 * y), 2, 3); });
    source.fileName = QStringLiteral("/x/y.tif");
    source.iccProfile = IccProfile::adobeRGB();
    source.exifData = QByteArray("meta");
    source.average = 0.125f;
    source.histogramData.rScale = 3.0f;
    source.histogramData.bins[7].g = 5.0f;

    std::shared_ptr<Image> copy = source.clone(1.0f, false);
    ASSERT_EQ(copy->width(), 3);
    ASSERT_EQ(copy->height(), 2);
    EXPECT_EQ(copy->colorFormat(), RGB48);
    EXPECT_EQ(copy->fileName, source.fileName);
    EXPECT_EQ(copy->iccProfile.data, IccProfile::adobeRGB().data);
    EXPECT_EQ(copy->iccProfile.name, IccProfile::adobeRGB().name);
    EXPECT_EQ(copy->exifData, QByteArray("meta"));
    EXPECT_EQ(copy->average, 0.125f);
    EXPECT_EQ(copy->histogramData.rScale, 3.0f);
    EXPECT_EQ(copy->histogramData.bins[7].g, 5.0f);

    auto& pixels = dynamic_cast<Image48&>(*copy);
    EXPECT_FALSE(pixels.lazy_);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_TRUE(samePixel(pixel(pixels, x, y), pixel(source, x, y)));
    // Different addresses alone do not prove independence, so a write is made on each side, and
    // the other image must still show its old value.
    EXPECT_NE(pixels.data_.get(), source.data_.get());
    pixel(pixels, 1, 1) = rgb<unsigned short>(999, 999, 999);
    EXPECT_EQ(pixel(source, 1, 1).r, 11);
    pixel(source, 0, 0) = rgb<unsigned short>(555, 0, 0);
    EXPECT_EQ(pixel(pixels, 0, 0).r, 0);
}

TEST(ImageRGBCloneTest, ScaledCloneSizes)
{
    Image32 source(101, 75);
    fill<Px32>(source, [](int x, int y) { return rgbx((unsigned char)x, (unsigned char)y, 0, 0); });
    // The size must not depend on the second argument, so both values are tried at 0.5. Enlarging
    // by 2 gives exactly 202 x 150.
    EXPECT_EQ(source.clone(0.5f, false)->width(), 50);
    EXPECT_EQ(source.clone(0.5f, false)->height(), 37);
    EXPECT_EQ(source.clone(0.5f, true)->width(), 50);
    EXPECT_EQ(source.clone(0.5f, true)->height(), 37);
    EXPECT_EQ(source.clone(2.0f, false)->width(), 202);
    EXPECT_EQ(source.clone(2.0f, false)->height(), 150);
    EXPECT_EQ(source.clone(0.5f, false)->colorFormat(), RGB32);
}

TEST(ImageRGBCloneTest, LazyCloneHasDefaultImagePartAndScaledSize)
{
    loadProfiles();
    Image24 source(101, 75);
    fill<Px24>(source, [](int x, int y) {
        const uint32_t h = hashXY(x, y);
        return rgb<unsigned char>((unsigned char)h, (unsigned char)(h >> 8), (unsigned char)(h >> 16));
    });
    // Set only to show that a lazy clone does not take them over, in contrast to clone(): its file
    // name is empty, its profile is sRGB and its average is 0.
    source.fileName = QStringLiteral("file.jpg");
    source.iccProfile = IccProfile::proPhoto();
    source.average = 0.7f;

    std::shared_ptr<Image> lazy = source.lazyClone(0.5f, false);
    EXPECT_EQ(lazy->width(), 50);
    EXPECT_EQ(lazy->height(), 37);
    EXPECT_TRUE(lazy->fileName.isEmpty());
    EXPECT_EQ(lazy->iccProfile.data, IccProfile::sRGB().data);
    EXPECT_EQ(lazy->average, 0.0f);
    auto& lazyPixels = dynamic_cast<Image24&>(*lazy);
    EXPECT_TRUE(lazyPixels.lazy_);
    // This has to come before the first pixel is read: the clone knows its size at once, but its
    // tiles are computed later, on demand.
    EXPECT_FALSE(lazyPixels.tile(0).initialized);

    // At 0.5 the lazy and the eager area averages use the same 2 x 2 windows.
    std::shared_ptr<Image> eager = source.clone(0.5f, false);
    auto& eagerPixels = dynamic_cast<Image24&>(*eager);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_TRUE(samePixel(lazyPixels(x, y), pixel(eagerPixels, x, y))) << x << "," << y;
}

TEST(ImageRGBCloneTest, LazyCloneKeepsSourceStorageAlive)
{
    // Held by a unique_ptr so that the source can be destroyed in mid-test, before any pixel of
    // the clone has been read. The clone must therefore hold on to the pixel storage itself and
    // not refer back to the source image.
    auto source = std::make_unique<Image96>(70, 40);
    fill<Px96>(*source, [](int x, int y) { return rgb<float>(float(x), float(y), 0.5f); });
    std::shared_ptr<Image> lazy = source->lazyClone(1.0f, true);
    source.reset();
    auto& pixels = dynamic_cast<Image96&>(*lazy);
    EXPECT_EQ(pixels(69, 39).r, 69.0f);
    EXPECT_EQ(pixels(3, 17).g, 17.0f);
    EXPECT_EQ(pixels(40, 2).b, 0.5f);
}

TEST(ImageRGBMoveTest, MoveTakesStorageAndCopiesImagePart)
{
    Image48 source(5, 4);
    fill<Px48>(source, [](int x, int y) { return rgb<unsigned short>((unsigned short)x, (unsigned short)y, 1); });
    source.fileName = QStringLiteral("m.tif");
    source.average = 0.25f;
    // Remembers the address of the pixel block: finding the same address in the new image proves
    // that the storage was handed over and not copied.
    Px48* block = source.data_.get();
    Image48 moved(std::move(source));
    EXPECT_EQ(moved.width(), 5);
    EXPECT_EQ(moved.height(), 4);
    EXPECT_EQ(moved.data_.get(), block);
    EXPECT_EQ(moved.fileName, QStringLiteral("m.tif"));
    EXPECT_EQ(moved.average, 0.25f);
    // The moved-from image is read on purpose. Its pixel block is gone, but its Image part was
    // copied and not moved, so the file name is still there.
    EXPECT_EQ(source.fileName, QStringLiteral("m.tif"));
    EXPECT_EQ(source.data_.get(), nullptr);
    EXPECT_TRUE(samePixel(pixel(moved, 4, 3), rgb<unsigned short>(4, 3, 1)));
}

TEST(ImageRGBCropTest, CropSizeKeepsPixelsInPlace)
{
    Image24 image(70, 50);
    fill<Px24>(image, [](int x, int y) { return rgb<unsigned char>((unsigned char)x, (unsigned char)y, 0); });
    // The number of tiles per row decides where a pixel lies in storage. Cropping changes only the
    // visible size; if this count changed with it, the remaining pixels would be looked up in the
    // wrong places.
    const int tilesX = image.tilesX_;
    Image& base = image;
    base.cropSize(69, 50);
    EXPECT_EQ(image.width(), 69);
    EXPECT_EQ(base.width(), 69);
    EXPECT_EQ(image.height(), 50);
    EXPECT_EQ(image.tilesX_, tilesX);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 69; ++x)
            ASSERT_TRUE(samePixel(pixel(image, x, y), rgb<unsigned char>((unsigned char)x, (unsigned char)y, 0)));
    // A second, larger crop on top of the first, again through the base class; (39, 32) is now the
    // last pixel.
    base.cropSize(40, 33);
    EXPECT_EQ(image.width(), 40);
    EXPECT_EQ(image.height(), 33);
    EXPECT_TRUE(samePixel(image(39, 32), rgb<unsigned char>(39, 32, 0)));
    // The average must cover the cropped area only. Columns 0 to 39 have a mean red of 19.5 and
    // rows 0 to 32 a mean green of 16, which weighted gives 15.2225 / 255, about 0.0597; counting
    // the cropped pixels would raise it.
    image.updateAverage();
    EXPECT_NEAR(image.average, float((0.299 * 19.5 + 0.587 * 16.0) / 255.0), 1e-5f);
}

TEST(ImageRGBTest, UpdateDoesNothing)
{
    Image24 image(3, 3);
    fill<Px24>(image, [](int, int) { return rgb<unsigned char>(1, 2, 3); });
    image.update();
    EXPECT_TRUE(samePixel(pixel(image, 2, 2), rgb<unsigned char>(1, 2, 3)));
}

} // namespace
