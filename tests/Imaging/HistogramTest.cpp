// Histogram counting, smoothing and display scales; mean luminance.
#include "ImagePixels.h"

#include "Imaging/Histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

TEST(HistogramTest, NewHistogramIsZeroAndNotValid)
{
    Histogram h;
    EXPECT_FALSE(h.valid);
    EXPECT_EQ(h.bins[0].r, 0.0f);
    EXPECT_EQ(h.bins[255].y, 0.0f);
    EXPECT_EQ(h.rgbScale, 0.0f);
    EXPECT_EQ(h.yScale, 0.0f);
}

// All 40 * 30 = 1200 pixels fall into bin 0. As an end bin it keeps its full count, while bin 1
// becomes (1200 + 0 + 0) / 3 = 400. With just these two bins occupied the sixth-largest is 0 and
// has no usable reciprocal, so the scales must come from the largest, 1200.
TEST(HistogramTest, BlackImageCountsInBinZero)
{
    Image24 image(40, 30);
    fill<Px24>(image, [](int, int) { return rgb<unsigned char>(0, 0, 0); });
    image.updateHistogram();
    image.updateAverage();

    const Histogram& h = image.histogram();
    EXPECT_TRUE(h.valid);
    EXPECT_EQ(h.bins[0].r, 1200.0f);
    EXPECT_EQ(h.bins[0].g, 1200.0f);
    EXPECT_EQ(h.bins[0].b, 1200.0f);
    EXPECT_EQ(h.bins[0].y, 1200.0f);
    EXPECT_FLOAT_EQ(h.bins[1].r, 400.0f);
    EXPECT_FLOAT_EQ(h.bins[1].y, 400.0f);
    EXPECT_EQ(h.bins[2].r, 0.0f);
    EXPECT_FLOAT_EQ(h.rgbScale, 1.0f / 1200.0f);
    EXPECT_FLOAT_EQ(h.rScale, 1.0f / 1200.0f);
    EXPECT_FLOAT_EQ(h.gScale, 1.0f / 1200.0f);
    EXPECT_FLOAT_EQ(h.bScale, 1.0f / 1200.0f);
    EXPECT_FLOAT_EQ(h.yScale, 1.0f / 1200.0f);
    EXPECT_FLOAT_EQ(h.y(0), 1.0f);
    EXPECT_EQ(image.average, 0.0f);
}

TEST(HistogramTest, WhiteSixteenBitImageCountsInBin255)
{
    Image48 image(33, 35);
    fill<Px48>(image, [](int, int) { return rgb<unsigned short>(65535, 65535, 65535); });
    image.updateHistogram();
    image.updateAverage();
    const Histogram& h = image.histogram();
    const float n = 33.0f * 35.0f;
    EXPECT_EQ(h.bins[255].r, n);
    EXPECT_EQ(h.bins[255].g, n);
    EXPECT_EQ(h.bins[255].b, n);
    EXPECT_EQ(h.bins[255].y, n);
    // Bin 254 is the last one that is smoothed: it takes a third of the 1155 pixels counted in bin
    // 255 and has none of its own.
    EXPECT_FLOAT_EQ(h.bins[254].r, n / 3.0f);
    EXPECT_NEAR(image.average, 1.0f, 1e-6f);
}

TEST(HistogramTest, LevelsOfSamples)
{
    struct Case {
        int level;
        int expected;
    };
    // The 16-bit cases round to the nearest multiple of 257: 128 / 257 is just under a half and
    // gives 0, 129 / 257 just over and gives 1. Floats are cut, not rounded, and wrap past 255:
    // 0.999 * 255 = 254.7 gives 254, and 1.5 * 255 = 382.5 gives 382 - 256 = 126. Luminance is cut
    // too: 0.587 * 255 = 149.7 gives 149.
    const Case cases[] = {
        { Detail::histogramLevel((unsigned char)0), 0 },
        { Detail::histogramLevel((unsigned char)200), 200 },
        { Detail::histogramLevel((unsigned short)128), 0 },
        { Detail::histogramLevel((unsigned short)129), 1 },
        { Detail::histogramLevel((unsigned short)65535), 255 },
        { Detail::histogramLevel(1.0f), 255 },
        { Detail::histogramLevel(0.999f), 254 },
        { Detail::histogramLevel(1.5f), 126 },
        { Detail::histogramLevel(0.0f), 0 },
        { Detail::luminanceLevel(255, 255, 255), 255 },
        { Detail::luminanceLevel(255, 0, 0), 76 },
        { Detail::luminanceLevel(0, 255, 0), 149 },
        { Detail::luminanceLevel(0, 0, 255), 29 },
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].level, cases[i].expected) << "case " << i;
}

// One pixel whose red sample has the given value: the red count sits in exactly one merged bin.
template <class P> int redBinOf(const P& p)
{
    ImageRGB<P> image(1, 1);
    pixel(image, 0, 0) = p;
    image.updateHistogram();
    const Histogram& h = image.histogram();
    // Smoothing spreads the count over its neighbours; the two end bins keep their own count only.
    std::vector<int> occupied;
    for (int i = 0; i < 256; ++i)
        if (h.bins[i].r > 0.0f)
            occupied.push_back(i);
    // Levels 2 to 253 leave a third of the count in the bin itself and in both neighbours, so the
    // middle one is the level: 77 fills 76, 77 and 78.
    if (occupied.size() == 3)
        return occupied[1];
    // Near the ends just two bins are filled. Level 0 leaves 1 in bin 0 and a third in bin 1;
    // level 1 fills bins 1 and 2, because bin 0 takes nothing from its neighbour. Levels 254 and
    // 255 mirror this.
    if (occupied == std::vector<int> { 0, 1 })
        return 0;
    if (occupied == std::vector<int> { 1, 2 })
        return 1;
    if (occupied == std::vector<int> { 253, 254 })
        return 254;
    if (occupied == std::vector<int> { 254, 255 })
        return 255;
    // No single level gives such a pattern; -1 equals no expected bin, so the caller's check
    // fails.
    return -1;
}

// The same level rules as in LevelsOfSamples, but through updateHistogram on a real image of each
// pixel type.
TEST(HistogramTest, ImagesCountSamplesInTheirLevelBins)
{
    EXPECT_EQ(redBinOf(Px48 { 129, 0, 0 }), 1);
    EXPECT_EQ(redBinOf(Px48 { 128, 0, 0 }), 0);
    EXPECT_EQ(redBinOf(Px48 { 65535, 0, 0 }), 255);
    EXPECT_EQ(redBinOf(Px96 { 1.0f, 0, 0 }), 255);
    EXPECT_EQ(redBinOf(Px96 { 0.999f, 0, 0 }), 254);
    EXPECT_EQ(redBinOf(Px96 { 1.5f, 0, 0 }), 126);
    EXPECT_EQ(redBinOf(Px24 { 77, 0, 0 }), 77);
    EXPECT_EQ(redBinOf(Px32 { 77, 0, 0, 250 }), 77);
}

// Both images have the same colours and differ in the fourth byte alone, 0 against 255, so a
// difference in bins or average can come from nowhere else.
TEST(HistogramTest, SpareByteIsIgnored)
{
    Image32 a(50, 20), b(50, 20);
    fill<Px32>(a, [](int x, int y) { return rgbx((unsigned char)(x * 5), (unsigned char)(y * 7), 9, 0); });
    fill<Px32>(b, [](int x, int y) { return rgbx((unsigned char)(x * 5), (unsigned char)(y * 7), 9, 255); });
    a.updateHistogram();
    b.updateHistogram();
    a.updateAverage();
    b.updateAverage();
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(a.histogram().bins[i].r, b.histogram().bins[i].r);
        EXPECT_EQ(a.histogram().bins[i].y, b.histogram().bins[i].y);
    }
    EXPECT_EQ(a.average, b.average);
}

// Level i occurs i + 1 times: the smoothed bins are 1 .. 256 and the sixth-largest is 251.
TEST(HistogramTest, ScaleComesFromSixthLargestBin)
{
    std::vector<int> levels;
    for (int i = 0; i < 256; ++i)
        levels.insert(levels.end(), size_t(i + 1), i);
    const int width = 257, height = int(levels.size()) / width; // 32896 = 257 * 128
    // A remainder in the division would drop the last levels and change the counts expected below.
    ASSERT_EQ(size_t(width * height), levels.size());
    Image24 image(width, height);
    fill<Px24>(image, [&](int x, int y) {
        const unsigned char v = (unsigned char)levels[size_t(y * width + x)];
        return rgb<unsigned char>(v, v, v);
    });
    image.updateHistogram();
    const Histogram& h = image.histogram();
    EXPECT_EQ(h.bins[0].r, 1.0f);
    EXPECT_EQ(h.bins[255].r, 256.0f);
    // Smoothing leaves a straight ramp unchanged: bin 100 is (100 + 101 + 102) / 3 = 101. The six
    // largest bins are therefore 256 down to 251, at levels 255 to 250.
    EXPECT_FLOAT_EQ(h.bins[100].g, 101.0f);
    EXPECT_FLOAT_EQ(h.rScale, 1.0f / 251.0f);
    EXPECT_FLOAT_EQ(h.gScale, 1.0f / 251.0f);
    EXPECT_FLOAT_EQ(h.bScale, 1.0f / 251.0f);
    EXPECT_FLOAT_EQ(h.rgbScale, 1.0f / 251.0f);
    // The sixth-largest displays as 1, the five largest as 1 or more.
    EXPECT_FLOAT_EQ(h.r(250), 1.0f);
    for (int i = 251; i < 256; ++i)
        EXPECT_GE(h.r(i), 1.0f);
    EXPECT_LT(h.r(249), 1.0f);
}

// Six bins are occupied after smoothing: 9 to 11 hold 10 each and 199 to 201 hold 70 / 3 each. The
// sixth-largest, 10, would give a scale of 1 / 10; the expected 3 / 70 shows that the largest is
// used instead.
TEST(HistogramTest, FewOccupiedBinsScaleByTheLargest)
{
    Image24 image(10, 10);
    fill<Px24>(
        image, [](int x, int) { return x < 3 ? rgb<unsigned char>(10, 10, 10) : rgb<unsigned char>(200, 200, 200); });
    image.updateHistogram();
    const Histogram& h = image.histogram();
    // 30 pixels at 10, 70 at 200: largest smoothed bin 70 / 3.
    EXPECT_FLOAT_EQ(h.rScale, 3.0f / 70.0f);
    EXPECT_FLOAT_EQ(h.r(200), 1.0f);
    EXPECT_FLOAT_EQ(h.r(10), 30.0f / 70.0f);
}

// Reference: one sequential pass with the same level rules.
template <class P> std::array<Histogram::Bin, 256> referenceBins(const ImageRGB<P>& image)
{
    std::array<Histogram::Bin, 256> merged {};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const P& p = pixel(image, x, y);
            const int r = Detail::histogramLevel(p.r), g = Detail::histogramLevel(p.g);
            const int b = Detail::histogramLevel(p.b);
            merged[size_t(r)].r += 1;
            merged[size_t(g)].g += 1;
            merged[size_t(b)].b += 1;
            // Luminance is taken from the three levels already reduced to 0 to 255, not from the
            // original samples. Doing it the other way round could put a pixel in a different bin.
            merged[size_t(Detail::luminanceLevel(r, g, b))].y += 1;
        }
    }
    // The copy gives bins 0 and 255 their unsmoothed counts. The loop reads from merged alone,
    // since reading bins already smoothed would carry counts further along.
    std::array<Histogram::Bin, 256> smoothed = merged;
    for (size_t i = 1; i < 255; ++i) {
        smoothed[i].r = (merged[i - 1].r + merged[i].r + merged[i + 1].r) / 3.0f;
        smoothed[i].g = (merged[i - 1].g + merged[i].g + merged[i + 1].g) / 3.0f;
        smoothed[i].b = (merged[i - 1].b + merged[i].b + merged[i + 1].b) / 3.0f;
        smoothed[i].y = (merged[i - 1].y + merged[i].y + merged[i + 1].y) / 3.0f;
    }
    return smoothed;
}

template <class P> void expectMatchesReference(const ImageRGB<P>& image)
{
    const auto expected = referenceBins(image);
    const Histogram& h = image.histogram();
    // The comparison can be exact: the counts are whole numbers far below 2^24, so float sums of
    // them do not depend on the order of adding.
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(h.bins[i].r, expected[i].r) << i;
        EXPECT_EQ(h.bins[i].g, expected[i].g) << i;
        EXPECT_EQ(h.bins[i].b, expected[i].b) << i;
        EXPECT_EQ(h.bins[i].y, expected[i].y) << i;
    }
}

TEST(HistogramTest, ParallelCountMatchesSequentialCount)
{
    Image24 a(301, 203);
    fill<Px24>(a, [](int x, int y) {
        const uint32_t h = hashXY(x, y);
        return rgb<unsigned char>((unsigned char)h, (unsigned char)(h >> 8), (unsigned char)(h >> 16));
    });
    a.updateHistogram();
    expectMatchesReference(a);

    Image48 b(150, 97);
    fill<Px48>(b, [](int x, int y) {
        const uint32_t h = hashXY(x, y, 1);
        return rgb<unsigned short>((unsigned short)h, (unsigned short)(h >> 16), (unsigned short)(h >> 7));
    });
    b.updateHistogram();
    expectMatchesReference(b);

    Image96 c(99, 130);
    fill<Px96>(c, [](int x, int y) {
        const uint32_t h = hashXY(x, y, 2);
        // Red reaches 1023 / 1000 = 1.023, so samples above 1 and their wrapped levels are
        // compared as well; green and blue end at exactly 1.
        return rgb<float>(float(h & 1023) / 1000.0f, float((h >> 10) & 1023) / 1023.0f, float(h >> 22) / 1023.0f);
    });
    c.updateHistogram();
    expectMatchesReference(c);
}

TEST(HistogramTest, UpdateReplacesThePreviousCounts)
{
    Image24 image(20, 20);
    fill<Px24>(image, [](int, int) { return rgb<unsigned char>(50, 50, 50); });
    image.updateHistogram();
    fill<Px24>(image, [](int, int) { return rgb<unsigned char>(150, 150, 150); });
    image.updateHistogram();
    // Counts added to the old ones would leave 400 / 3 here from the first fill.
    EXPECT_EQ(image.histogram().bins[50].r, 0.0f);
    EXPECT_FLOAT_EQ(image.histogram().bins[150].r, 400.0f / 3.0f);
}

// Mean luminance per format, against a direct double-precision sum.
TEST(AverageTest, MeanLuminanceOfKnownImages)
{
    Image24 red(64, 48);
    fill<Px24>(red, [](int, int) { return rgb<unsigned char>(255, 0, 0); });
    red.updateAverage();
    EXPECT_NEAR(red.average, 0.299f, 1e-6f);

    // The width is even, so exactly half of the columns are white; an odd width would move the
    // mean off 0.5.
    Image48 grey(70, 33);
    fill<Px48>(grey,
        [](int x, int) { return x % 2 ? rgb<unsigned short>(65535, 65535, 65535) : rgb<unsigned short>(0, 0, 0); });
    grey.updateAverage();
    EXPECT_NEAR(grey.average, 0.5f, 1e-6f);

    // Samples above 1 count in full: the mean is 2, not clamped to 1.
    Image96 bright(40, 40);
    fill<Px96>(bright, [](int, int) { return rgb<float>(2.0f, 2.0f, 2.0f); });
    bright.updateAverage();
    EXPECT_NEAR(bright.average, 2.0f, 1e-5f);

    Image32 mixed(123, 77);
    double sum = 0.0;
    // The lambda adds to sum as it makes each pixel, so fill must call it exactly once per pixel
    // and never from several threads at a time. The fourth byte varies but stays out of the sum.
    fill<Px32>(mixed, [&sum](int x, int y) {
        const uint32_t h = hashXY(x, y, 3);
        const Px32 p
            = rgbx((unsigned char)h, (unsigned char)(h >> 8), (unsigned char)(h >> 16), (unsigned char)(h >> 24));
        sum += double((0.299f * float(p.r) + 0.587f * float(p.g)) + 0.114f * float(p.b)) / 255.0;
        return p;
    });
    mixed.updateAverage();
    EXPECT_NEAR(mixed.average, float(sum / (123.0 * 77.0)), 1e-6f);
}

TEST(AverageTest, LazyImageIsCompletedFirst)
{
    Image48 source(100, 70);
    fill<Px48>(source, [](int x, int) { return rgb<unsigned short>((unsigned short)(x * 600), 1000, 2000); });
    source.updateAverage();
    std::shared_ptr<Image> lazy = source.lazyClone(1.0f, false);
    auto& buffer = dynamic_cast<Buffer2D<Px48>&>(*lazy);
    // The clone must still be unfinished at this point, or the next call would not show that
    // updateAverage completes it first.
    EXPECT_TRUE(buffer.lazy_);
    lazy->updateAverage();
    EXPECT_FLOAT_EQ(lazy->average, source.average);
    lazy->updateHistogram();
    source.updateHistogram();
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(lazy->histogram().bins[i].r, source.histogram().bins[i].r);
}

} // namespace
