// In-place colour-space conversion of the four RGB image formats.
#include "ImagePixels.h"

#include "Imaging/IccProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace {

// Profiles are shared static state, so they are read only while sRGB is still null. Each test that
// needs them calls this itself and can therefore run alone or in any order.
void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

// Fills the image from a hash of position and salt. Floats take three separate 10-bit fields
// divided by 1023, so both 0.0 and 1.0 can occur. The integer formats take overlapping or adjacent
// bits by truncation: h = 0x00123456 gives 16-bit samples 0x3456, 0x1234 and 0x0012.
template <class P> void fillSamples(ImageRGB<P>& image, int salt)
{
    fill<P>(image, [salt](int x, int y) {
        const uint32_t h = hashXY(x, y, uint32_t(salt));
        P p {};
        if constexpr (std::is_same<decltype(p.r), float>::value) {
            p.r = float(h & 1023) / 1023.0f;
            p.g = float((h >> 10) & 1023) / 1023.0f;
            p.b = float((h >> 20) & 1023) / 1023.0f;
        } else if constexpr (std::is_same<decltype(p.r), unsigned short>::value) {
            p.r = (unsigned short)h;
            p.g = (unsigned short)(h >> 8);
            p.b = (unsigned short)(h >> 16);
        } else {
            p.r = (unsigned char)h;
            p.g = (unsigned char)(h >> 8);
            p.b = (unsigned char)(h >> 16);
        }
        return p;
    });
}

// Largest and mean sample difference, in units of full scale / 255.
struct Difference {
    double largest = 0.0;
    double mean = 0.0;
};

// Compares the red, green and blue samples only; a spare byte is ignored. The loops follow the
// size of a, so b must be at least as large, and a must not be empty because the mean is divided
// by its pixel count.
template <class P> Difference difference(const ImageRGB<P>& a, const ImageRGB<P>& b)
{
    // One 8-bit level is 257 in 16-bit samples (65535 / 255) and 1/255 in floats, so a 16-bit
    // difference of 514 counts as 2.0 and one limit serves all formats.
    const double unit = std::is_same<decltype(P::r), float>::value ? 1.0 / 255.0
        : std::is_same<decltype(P::r), unsigned short>::value      ? 257.0
                                                                   : 1.0;
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const P& p = pixel(a, x, y);
            const P& q = pixel(b, x, y);
            for (double e : { std::abs(double(p.r) - double(q.r)), std::abs(double(p.g) - double(q.g)),
                     std::abs(double(p.b) - double(q.b)) }) {
                d.largest = std::max(d.largest, e / unit);
                d.mean += e / unit;
            }
        }
    }
    // Until here mean holds the plain sum. Starting the product with 3.0 keeps it in double, so a
    // large image cannot overflow int.
    d.mean /= 3.0 * a.width() * a.height();
    return d;
}

template <class P> double largestDifference(const ImageRGB<P>& a, const ImageRGB<P>& b)
{
    return difference(a, b).largest;
}

// 16-bit transforms go through a resampled table, so colours near the cube's edges
// come back a few levels off; the mean stays well below one 8-bit level (the padded format
// truncates on each pass and drifts a little further).
template <class P> void roundTrip(double meanLimit)
{
    SCOPED_TRACE(PixelFormatOf<P>::value);
    loadProfiles();
    ASSERT_FALSE(IccProfile::adobeRGB().isNull());
    ImageRGB<P> image(67, 45);
    fillSamples(image, 11);
    // The conversion works in place, so the reference pixels must be copied first. The shared
    // pointer has to outlive the reference taken from it on the next line.
    std::shared_ptr<Image> start = image.clone(1.0f, false);
    auto& original = dynamic_cast<ImageRGB<P>&>(*start);
    image.iccProfile = IccProfile::sRGB();

    image.convertColorSpace(IccProfile::sRGB(), IccProfile::adobeRGB());
    const Difference there = difference(image, original);
    // A conversion that did nothing would pass the return-trip limits perfectly; this lower bound
    // rules that out.
    EXPECT_GT(there.mean, 5.0);
    // The image's own profile does not follow.
    EXPECT_EQ(image.iccProfile.data, IccProfile::sRGB().data);

    image.convertColorSpace(IccProfile::adobeRGB(), IccProfile::sRGB());
    const Difference back = difference(image, original);
    EXPECT_LE(back.largest, 24.0);
    EXPECT_LT(back.mean, meanLimit);
}

TEST(ColorSpaceConversionTest, SrgbToAdobeAndBack)
{
    roundTrip<Px24>(0.6);
    roundTrip<Px32>(1.5);
    roundTrip<Px48>(0.6);
    roundTrip<Px96>(0.6);
}

// Full sRGB red lies inside the wider Adobe RGB gamut, so its red sample drops to roughly 86% of
// full scale, about 56000 of 65535, while green and blue stay near zero. The bounds leave room for
// table error.
TEST(ColorSpaceConversionTest, SaturatedRedMovesInward)
{
    loadProfiles();
    Image48 image(1, 1);
    pixel(image, 0, 0) = rgb<unsigned short>(65535, 0, 0);
    image.convertColorSpace(IccProfile::sRGB(), IccProfile::adobeRGB());
    const Px48 p = pixel(image, 0, 0);
    EXPECT_LT(p.r, 65000);
    EXPECT_GT(p.r, 50000);
    EXPECT_LT(p.g, 1000);
    EXPECT_LT(p.b, 3000);
}

// With a null or unparsable profile on either side no colour changes, and what remains is the trip
// to 16 bits and back. Null and garbage sources, a null destination and two null profiles are each
// tried.
TEST(ColorSpaceConversionTest, UnusableProfilesOnlyWidenAndNarrow)
{
    loadProfiles();
    const IccProfile none;
    const IccProfile garbage = IccProfile::fromMem(QByteArray("not a profile"), QStringLiteral("x"));

    Image24 a(40, 33);
    fillSamples(a, 1);
    std::shared_ptr<Image> a0 = a.clone(1.0f, false);
    a.convertColorSpace(none, IccProfile::sRGB());
    EXPECT_EQ(largestDifference(a, dynamic_cast<Image24&>(*a0)), 0.0);

    // The padded format loses its spare bytes.
    Image32 b(40, 33);
    fill<Px32>(b, [](int x, int y) { return rgbx((unsigned char)x, (unsigned char)y, 200, 77); });
    b.convertColorSpace(garbage, IccProfile::adobeRGB());
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 40; ++x) {
            ASSERT_TRUE(samePixel(pixel(b, x, y), rgbx((unsigned char)x, (unsigned char)y, 200, 0)));
            ASSERT_EQ(pixel(b, x, y).spare, 0);
        }

    Image48 c(20, 20);
    fillSamples(c, 2);
    std::shared_ptr<Image> c0 = c.clone(1.0f, false);
    c.convertColorSpace(IccProfile::sRGB(), none);
    EXPECT_EQ(largestDifference(c, dynamic_cast<Image48&>(*c0)), 0.0);

    // Floats come back quantised to 16 bits.
    Image96 d(2, 1);
    pixel(d, 0, 0) = rgb<float>(0.5f, 1.0f, 0.0f);
    pixel(d, 1, 0) = rgb<float>(0.25f, 0.75f, 0.1f);
    d.convertColorSpace(none, none);
    // 0.5 * 65535 is 32767.5 and the fraction is dropped, so the value returns slightly below 0.5,
    // while 1.0 and 0.0 survive exactly.
    EXPECT_EQ(pixel(d, 0, 0).r, 32767.0f / 65535.0f);
    EXPECT_EQ(pixel(d, 0, 0).g, 1.0f);
    EXPECT_EQ(pixel(d, 0, 0).b, 0.0f);
    EXPECT_EQ(pixel(d, 1, 0).r, float(int(0.25f * 65535.0f)) / 65535.0f);
}

TEST(ColorSpaceConversionTest, NarrowingPerFormat)
{
    // The row handed over is interleaved 16-bit samples, three per pixel whatever the image
    // format. 65407 is 254 * 257 + 129, just over halfway between levels 254 and 255, so it shows
    // how each format narrows.
    const std::function<void(unsigned short*, int)> to65407 = [](unsigned short* row, int count) {
        for (int i = 0; i < 3 * count; ++i)
            row[i] = 65407;
    };
    Image24 a(35, 3);
    fill<Px24>(a, [](int, int) { return rgb<unsigned char>(0, 0, 0); });
    Detail::transformPixels<Px24>(a, to65407);
    EXPECT_TRUE(samePixel(pixel(a, 34, 2), rgb<unsigned char>(255, 255, 255)));

    Image32 b(35, 3);
    fill<Px32>(b, [](int, int) { return rgbx(0, 0, 0, 9); });
    Detail::transformPixels<Px32>(b, to65407);
    // Truncation gives 254 here where the 24-bit format gives 255, and the spare byte goes from 9
    // to 0.
    EXPECT_TRUE(samePixel(pixel(b, 34, 2), rgbx(254, 254, 254, 0)));
    EXPECT_EQ(pixel(b, 0, 0).spare, 0);

    Image48 c(3, 3);
    fill<Px48>(c, [](int, int) { return rgb<unsigned short>(0, 0, 0); });
    Detail::transformPixels<Px48>(c, to65407);
    EXPECT_EQ(pixel(c, 2, 2).g, 65407);

    Image96 d(3, 3);
    fill<Px96>(d, [](int, int) { return rgb<float>(0.0f, 0.0f, 0.0f); });
    Detail::transformPixels<Px96>(d, to65407);
    EXPECT_EQ(pixel(d, 1, 1).b, 65407.0f / 65535.0f);
}

TEST(ColorSpaceConversionTest, WideningPerFormat)
{
    // The lock protects the vectors the callbacks share, should rows be transformed on several
    // threads at once.
    std::mutex m;
    std::vector<unsigned short> seen;
    const std::function<void(unsigned short*, int)> record = [&](unsigned short* row, int count) {
        std::lock_guard<std::mutex> lock(m);
        // Each call replaces the previous row, so the images checked through this callback are one
        // row high.
        seen.assign(row, row + 3 * count);
    };
    Image96 f(1, 1);
    pixel(f, 0, 0) = rgb<float>(0.5f, 1.0f, 0.999f);
    Detail::transformPixels<Px96>(f, record);
    EXPECT_EQ(seen, (std::vector<unsigned short> { 32767, 65535, (unsigned short)int(0.999f * 65535.0f) }));

    Image32 p(2, 1);
    pixel(p, 0, 0) = rgbx(1, 128, 255, 3);
    pixel(p, 1, 0) = rgbx(0, 2, 10, 3);
    Detail::transformPixels<Px32>(p, record);
    // Bytes widen by a factor of 257, which maps 255 exactly to 65535 and 10 to 2570; the spare 3
    // never reaches the row.
    EXPECT_EQ(seen, (std::vector<unsigned short> { 257, 128 * 257, 65535, 0, 514, 2570 }));
    EXPECT_TRUE(samePixel(pixel(p, 0, 0), rgbx(1, 128, 255, 0)));

    // Every row passes the transform once with the image width.
    Image48 big(300, 77);
    // Red carries the row number, because the callback is given no row index and must recognise
    // the row by its content.
    fill<Px48>(big, [](int, int y) { return rgb<unsigned short>((unsigned short)y, 0, 0); });
    std::vector<int> rowsSeen(77, 0);
    Detail::transformPixels<Px48>(big, [&](unsigned short* row, int count) {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(count, 300);
        rowsSeen[row[0]]++;
        // Index 898 is the green sample of the last pixel. Finding 4242 there and 0 in its
        // neighbour shows that the full width is written back without a shift.
        row[3 * 299 + 1] = 4242;
    });
    for (int y = 0; y < 77; ++y) {
        EXPECT_EQ(rowsSeen[size_t(y)], 1) << y;
        EXPECT_EQ(pixel(big, 299, y).g, 4242);
        EXPECT_EQ(pixel(big, 298, y).g, 0);
    }
}

} // namespace
