// The sixteen chart backgrounds as pure functions of their size.

#include "Editor/ChartImages.h"

#include <gtest/gtest.h>

#include <QColor>

namespace {

using Creator = QImage (*)(QSize);

// The tests for empty sizes and for size and repeatability loop over this table, so a chart is
// covered by them only if it is listed here.
Creator const all[] = { brightnessImage, luminanceBrightnessImage, contrastImage, luminanceContrastImage,
    midtoneContrastImage, luminanceMidtoneContrastImage, emphasizingLightImage, luminanceEmphasizingLightImage,
    detailsImage, luminanceDetailsImage, clarityImage, luminanceClarityImage, saturationImage, luminanceSaturationImage,
    hueImage, luminanceHueImage };

// An 8-bit channel of a 0..1 value as the images write it: 16 bits truncated, then rounded down to 8.
int channel(float c)
{
    // 257 is 65535 / 255, and adding 128 first rounds to the nearest level: 0.76 gives 49806,
    // which is 193.8 levels and becomes 194.
    return (int(c * 65535.0f) + 128) / 257;
}

TEST(ChartImagesTest, EmptySizeGivesAnEmptyImage)
{
    // A zero or negative side must yield a null QImage.
    for (Creator creator : all) {
        EXPECT_TRUE(creator(QSize(0, 8)).isNull());
        EXPECT_TRUE(creator(QSize(8, 0)).isNull());
        EXPECT_TRUE(creator(QSize(-3, 8)).isNull());
    }
}

TEST(ChartImagesTest, EveryImageHasTheSizeAndIsTheSameEachTime)
{
    for (Creator creator : all) {
        // Width and height differ, so an image with the two swapped fails the size check.
        QImage const a = creator(QSize(97, 31));
        ASSERT_EQ(a.size(), QSize(97, 31));
        EXPECT_EQ(a.format(), QImage::Format_RGB32);
        EXPECT_EQ(a, creator(QSize(97, 31)));
    }
}

TEST(ChartImagesTest, BrightnessTopRowRunsThroughTheHues)
{
    // Six columns over the hue circle are 60 degrees apart, which puts pure red, yellow, green,
    // cyan, blue and magenta at x = 0 to 5.
    QImage const image = brightnessImage(QSize(6, 10));
    int const v = channel(0.76f);
    QColor const expected[]
        = { QColor(v, 0, 0), QColor(v, v, 0), QColor(0, v, 0), QColor(0, v, v), QColor(0, 0, v), QColor(v, 0, v) };
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(QColor(image.pixel(x, 0)), expected[x]) << x;
    // Darker toward the bottom.
    EXPECT_LT(qRed(image.pixel(0, 9)), qRed(image.pixel(0, 0)));
}

TEST(ChartImagesTest, DetailsCheckerboardFadesTowardTheBottom)
{
    // At 360 columns each column is one degree of hue. Cells are two pixels wide and high, and a
    // cell is odd when its column and row numbers add up to an odd number.
    QImage const image = detailsImage(QSize(360, 40));
    // Hue 0 and 2 degrees: red is the value. Even cell (0, 0), odd cell (2, 0).
    EXPECT_EQ(qRed(image.pixel(0, 0)), channel(0.6f));
    EXPECT_EQ(qRed(image.pixel(2, 0)), channel(0.45f));
    // The odd cells start at 0.75 of the even value and gain up to 0.25 with depth: row 2 gives
    // 0.7625 * 0.6 = 0.4575, level 117 against 115 in row 0.
    EXPECT_EQ(qRed(image.pixel(0, 2)), channel((2.0f / 40.0f * 0.25f + 0.75f) * 0.6f)); // (0, 2) is odd
    int const bottomOdd = qRed(image.pixel(2, 37)); // odd: 1 + 18
    // The same formula gives level 150 at row 37, inside the open range from 145 to 153.
    EXPECT_GT(bottomOdd, channel(0.45f) + 30);
    EXPECT_LT(bottomOdd, channel(0.6f));

    QImage const grey = luminanceDetailsImage(QSize(360, 40));
    // The even cell may be at most one level darker than the odd one.
    EXPECT_GT(qRed(grey.pixel(0, 0)), qRed(grey.pixel(2, 0)) - 2);
    EXPECT_EQ(qRed(grey.pixel(4, 0)), qGreen(grey.pixel(4, 0)));
}

TEST(ChartImagesTest, LuminanceImagesRiseFromLeftToRight)
{
    // Only columns 5 and 95 of the middle row are compared, so the rise need not be steady between
    // them.
    for (Creator creator : { luminanceBrightnessImage, luminanceContrastImage, luminanceEmphasizingLightImage,
             luminanceClarityImage, luminanceSaturationImage, luminanceHueImage }) {
        QImage const image = creator(QSize(100, 20));
        EXPECT_LT(qGray(image.pixel(5, 10)), qGray(image.pixel(95, 10)));
    }
}

} // namespace
