/*
 * Checks that quarter turns and flips move whole pixel records, and that rendering and lazy copies
 * follow. Images are filled with records computed from their own coordinates, so the record
 * expected at a target position is simply markedPoint of its source position. The Rotation suite
 * runs the geometry checks over a range of sizes, and the remaining tests cover small worked
 * cases, stale render caches and tiles that must be loaded again.
 */
#include "HDR-Engine/HDRImage.h"

#include "HDR-Engine/HDRImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

using namespace HDRImageTest;

namespace {

// A record that tells where it came from; every byte of the 32 is set.
PointHDR markedPoint(int x, int y)
{
    PointHDR p = syntheticPoint(x, y);
    p.layer0 = (unsigned short)x;
    p.layer1 = (unsigned short)y;
    // For x below 128 the two coordinates occupy separate bits, so the value identifies the
    // position.
    p.scratch = (unsigned short)(x ^ (y << 7));
    p.R = (unsigned char)x;
    p.G = (unsigned char)y;
    p.B = (unsigned char)(x + y);
    p.tmpMask = (unsigned char)(x * 3 + y);
    // The weights run in opposite directions, so swapped coordinates show up: (1, 0) gives 1 to 12
    // and (0, 1) gives 13 down to 2. Larger sums wrap modulo 256.
    for (int j = 0; j < 12; ++j)
        p.masks[j] = (unsigned char)(x * (j + 1) + y * (13 - j));
    return p;
}

std::shared_ptr<HDRImage> markedImage(int w, int h)
{
    auto image = syntheticImage(w, h);
    for (int t = 0; t < image->tilesCount(); ++t) {
        const int tx = t % image->tilesX_, ty = t / image->tilesX_;
        // Tiles are 32 x 32 in row order, so i = 70 is column 6, row 2. The padding beyond the
        // image edge is marked too, with coordinates outside the image, so a record wrongly taken
        // from there fails the comparison.
        for (int i = 0; i < 1024; ++i)
            image->tile(t).data[i] = markedPoint(tx * 32 + (i & 31), ty * 32 + (i >> 5));
    }
    return image;
}

bool sameRecord(const PointHDR& a, const PointHDR& b)
{
    // A bytewise comparison is sound because markedPoint sets the whole record, leaving no
    // indeterminate padding bytes.
    return std::memcmp(&a, &b, sizeof(PointHDR)) == 0;
}

std::vector<PointHDR> snapshot(HDRImage& image)
{
    // Pixels are gathered in row order across tiles, leaving out the tile padding, so two
    // snapshots of equal size can be compared as one block.
    std::vector<PointHDR> v;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            v.push_back(recordAt(image, x, y));
    return v;
}

struct SizeCase {
    int width;
    int height;
};

// GoogleTest finds this overload by argument type and prints the size in failure messages instead
// of raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.width << " x " << c.height;
}

// The sizes cover single rows and columns, exact tile multiples and edges one pixel past a tile,
// in both orientations, so the tile grid changes shape in some turns.
const SizeCase kSizes[] = { { 3, 2 }, { 33, 65 }, { 65, 33 }, { 1, 1 }, { 1, 40 }, { 40, 1 }, { 64, 32 }, { 32, 64 },
    { 70, 45 }, { 100, 1 } };

class Rotation : public ::testing::TestWithParam<SizeCase> { };

TEST_P(Rotation, LeftMovesEveryRecord)
{
    const int W = GetParam().width, H = GetParam().height;
    auto image = markedImage(W, H);
    const int version = image->renderVersion;
    image->rotateLeft();
    ASSERT_EQ(image->width(), H);
    ASSERT_EQ(image->height(), W);
    // The tile count rounds up: 65 pixels need 3 tiles, 64 need 2.
    EXPECT_EQ(image->tilesX_, (H + 31) / 32);
    EXPECT_EQ(image->tilesY_, (W + 31) / 32);
    EXPECT_EQ(image->renderVersion, version + 1);
    EXPECT_EQ(image->renderCache.width(), H);
    EXPECT_EQ(image->renderCache.height(), W);
    EXPECT_EQ(image->strokeBuffer.width(), H);
    EXPECT_EQ(image->strokeBuffer.height(), W);
    // Width and height have swapped, so y runs to W. Target (x, y) comes from source (W - 1 - y,
    // x), which puts the old top right corner at the origin.
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < H; ++x)
            ASSERT_TRUE(sameRecord(recordAt(*image, x, y), markedPoint(W - 1 - y, x))) << x << "," << y;
}

TEST_P(Rotation, RightMovesEveryRecord)
{
    const int W = GetParam().width, H = GetParam().height;
    auto image = markedImage(W, H);
    image->rotateRight();
    ASSERT_EQ(image->width(), H);
    ASSERT_EQ(image->height(), W);
    // The opposite mapping: the origin now receives the old bottom left corner, (0, H - 1).
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < H; ++x)
            ASSERT_TRUE(sameRecord(recordAt(*image, x, y), markedPoint(y, H - 1 - x))) << x << "," << y;
}

TEST_P(Rotation, QuarterTurnsComposeToIdentity)
{
    const int W = GetParam().width, H = GetParam().height;
    auto image = markedImage(W, H);
    const std::vector<PointHDR> before = snapshot(*image);
    for (int i = 0; i < 4; ++i)
        image->rotateLeft();
    // The size is checked first because the block comparison relies on both snapshots having the
    // same length and row width.
    ASSERT_EQ(image->width(), W);
    ASSERT_EQ(image->height(), H);
    std::vector<PointHDR> after = snapshot(*image);
    ASSERT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(PointHDR)), 0);
    image->rotateLeft();
    image->rotateRight();
    after = snapshot(*image);
    ASSERT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(PointHDR)), 0);
    image->rotateRight();
    image->rotateRight();
    image->rotateRight();
    image->rotateRight();
    after = snapshot(*image);
    ASSERT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(PointHDR)), 0);
}

TEST_P(Rotation, FlipsMirrorAndUndoThemselves)
{
    const int W = GetParam().width, H = GetParam().height;
    auto image = markedImage(W, H);
    const std::vector<PointHDR> before = snapshot(*image);
    const int version = image->renderVersion;
    image->flipHorizontal();
    EXPECT_EQ(image->renderVersion, version + 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_TRUE(sameRecord(recordAt(*image, x, y), markedPoint(W - 1 - x, y)));
    // Restores the original order, so the vertical flip below can be checked without a horizontal
    // mirror in its formula.
    image->flipHorizontal();
    std::vector<PointHDR> after = snapshot(*image);
    ASSERT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(PointHDR)), 0);
    image->flipVertical();
    // Two horizontal flips and one vertical flip have each raised the version by one.
    EXPECT_EQ(image->renderVersion, version + 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_TRUE(sameRecord(recordAt(*image, x, y), markedPoint(x, H - 1 - y)));
    image->flipVertical();
    after = snapshot(*image);
    ASSERT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(PointHDR)), 0);
}

// The generated names, such as 33x65, use letters and digits only, as GoogleTest requires, and
// must stay unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Rotation, ::testing::ValuesIn(kSizes), [](const ::testing::TestParamInfo<SizeCase>& info) {
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

TEST(HDRImageRotation, ThreeByTwoTurnedLeft)
{
    auto image = markedImage(3, 2);
    image->rotateLeft();
    // The result is 2 wide and 3 high: the old right column becomes the top row, and the old left
    // column becomes the bottom row.
    EXPECT_TRUE(sameRecord(recordAt(*image, 0, 0), markedPoint(2, 0)));
    EXPECT_TRUE(sameRecord(recordAt(*image, 1, 0), markedPoint(2, 1)));
    EXPECT_TRUE(sameRecord(recordAt(*image, 0, 2), markedPoint(0, 0)));
    EXPECT_TRUE(sameRecord(recordAt(*image, 1, 2), markedPoint(0, 1)));
}

TEST(HDRImageRotation, MiddleRowAndColumnStay)
{
    // With width 1 the mirrored column is 1 - 1 - 0 = 0, so a horizontal flip must leave the image
    // as it was.
    auto narrow = markedImage(1, 9);
    narrow->flipHorizontal();
    for (int y = 0; y < 9; ++y)
        EXPECT_TRUE(sameRecord(recordAt(*narrow, 0, y), markedPoint(0, y)));
    // Seven rows give an odd height, where row 3 maps to 7 - 1 - 3 = 3 and has no partner to swap
    // with.
    auto odd = markedImage(6, 7);
    odd->flipVertical();
    for (int x = 0; x < 6; ++x)
        EXPECT_TRUE(sameRecord(recordAt(*odd, x, 3), markedPoint(x, 3)));
}

// Rendering is per pixel, so the picture rendered after a turn is the turned picture.
TEST(HDRImageRotation, PictureIsRenderedAgainTurned)
{
    const int W = 70, H = 45;
    auto image = markedImage(W, H);
    for (int t = 0; t < image->tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i)
            image->tile(t).data[i].tmpMask = 0; // no pending edit
    image->setParameters(lookParameters());
    Rows32 before(W, H);
    image->copyToRGB32(before.callback(), std::function<void(unsigned short*, int)>());
    // Read after the first rendering, so the later comparison measures the turn alone.
    const int version = image->renderVersion;
    image->rotateRight();
    EXPECT_GT(image->renderVersion, version);
    // A cache tile is current only while its version equals that of the image, so a difference
    // here forces the next copy to render again.
    for (int t = 0; t < image->tilesCount(); ++t)
        ASSERT_NE(image->renderCache.tile(t).version, image->renderVersion); // every cache tile stale
    Rows32 after(H, W);
    image->copyToRGB32(after.callback(), std::function<void(unsigned short*, int)>());
    // The same mapping as for records turned right, applied to finished pixels.
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < H; ++x)
            ASSERT_EQ(after.at(x, y), before.at(y, H - 1 - x)) << x << "," << y;
    image->flipHorizontal();
    Rows32 flipped(H, W);
    image->copyToRGB32(flipped.callback(), std::function<void(unsigned short*, int)>());
    // The picture is now H wide, so the mirror uses H - 1 - x.
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < H; ++x)
            ASSERT_EQ(flipped.at(x, y), after.at(H - 1 - x, y));
}

TEST(HDRImageRotation, LazyCopyIsOnlyMarkedForRefilling)
{
    auto image = markedImage(70, 45);
    auto lazy = std::static_pointer_cast<HDRImage>(image->lazyClone(0.5f, false));
    // Without this step the flags could already be false, and the checks after the turn would
    // prove nothing.
    lazy->updateHistogram(); // loads and renders every tile
    for (int t = 0; t < lazy->tilesCount(); ++t)
        ASSERT_TRUE(lazy->tile(t).initialized);
    lazy->rotateLeft();
    // Half of 70 x 45 is 35 x 22, with 22.5 rounded down, and the turn swaps the two.
    EXPECT_EQ(lazy->width(), 22);
    EXPECT_EQ(lazy->height(), 35);
    for (int t = 0; t < lazy->tilesCount(); ++t) {
        // The tiles are reset rather than moved, so their contents have to be filled again for the
        // turned layout.
        EXPECT_FALSE(lazy->tile(t).initialized);
        EXPECT_EQ(lazy->tile(t).version, 0);
    }
}

} // namespace
