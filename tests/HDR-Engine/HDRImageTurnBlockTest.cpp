// A turn moves the picture into the turned tile grid on all cores, keeping the picture's own
// block, and turns it record by record in place when the machine holds not even the few spare
// tiles that needs. Both leave the same picture, record for record: the quantised turns of a
// merged picture with masks (the first, later ones, one after an edit, and the way back to the
// first orientation) and the plain moves of a picture the stream does not keep.
#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Imaging/MemoryCheck.h"
#include "common/BracketedSeries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using RGB48px = ColorRGB<unsigned short, false>;

// Neither side a multiple of 32: the edge tiles change shape with every quarter turn.
constexpr int W = 150;
constexpr int H = 77;

std::shared_ptr<HDRImage> mergedWithMasks()
{
    HDREngine engine;
    engine.setSourceImages(Bracket::series<RGB48px>(W, H, [](float x, float y) {
        const float v = 0.03f * std::pow(60.0f, x / float(W - 1)) * (1.0f + 0.3f * std::sin(0.8f * x + 0.5f * y));
        return Bracket::Radiance { v, 0.8f * v, 0.55f * v * (1.0f + 0.2f * std::cos(0.4f * y)) };
    }));
    if (!engine.createHDRImage(false, false, true))
        return nullptr;
    std::shared_ptr<HDRImage> image = engine.hdrImage;
    image->setCurrentMask(1);
    image->toolStrength = 1.0f;
    for (int i = 0; i < 10; ++i)
        image->drawBrush(15.0f + 11.0f * float(i), 20.0f + 4.0f * float(i), 8.0f, 0.4f);
    image->updateCurrentMask();
    image->setCurrentMask(3);
    image->drawLinearGradient(0.0f, 70.0f, 120.0f, 10.0f, 0.2f);
    image->updateCurrentMaskFromTmp();
    image->setCurrentMask(0);
    return image;
}

// The first index of a pixel whose 32-byte records differ, or -1.
long firstDifference(const HDRImage& a, const HDRImage& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (std::memcmp(&a.pointAt(x, y), &b.pointAt(x, y), sizeof(PointHDR)) != 0)
                return long(y) * a.width() + x;
    return -1;
}

// A turn in place: a machine too small for a second block.
void inPlace(HDRImage& image, void (HDRImage::*turn)())
{
    MemoryCheck::setMachineMemory(1);
    (image.*turn)();
    MemoryCheck::setMachineMemory(0);
}

void lighten(HDRImage& image)
{
    for (int t = 0; t < image.tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i)
            image.tile(t).data[i].Y = (unsigned short)std::min(65535, image.tile(t).data[i].Y + 2);
}

struct Step {
    void (HDRImage::*turn)();
    bool editBefore;
};

const Step kSteps[]
    = { { &HDRImage::rotateLeft, false }, { &HDRImage::flipHorizontal, false }, { &HDRImage::rotateRight, false },
          { &HDRImage::flipVertical, false }, { &HDRImage::rotateLeft, true }, { &HDRImage::rotateRight, false },
          { &HDRImage::flipVertical, false }, { &HDRImage::rotateLeft, false }, { &HDRImage::rotateLeft, false },
          { &HDRImage::flipHorizontal, false }, { &HDRImage::rotateRight, false }, { &HDRImage::flipVertical, false } };

void expectSameRoads(std::shared_ptr<HDRImage> const& newBlock, std::shared_ptr<HDRImage> const& turnedInPlace)
{
    int n = 0;
    for (const Step& s : kSteps) {
        if (s.editBefore) {
            lighten(*newBlock);
            lighten(*turnedInPlace);
        }
        (newBlock.get()->*s.turn)();
        inPlace(*turnedInPlace, s.turn);
        ++n;
        ASSERT_EQ(newBlock->width(), turnedInPlace->width()) << "step " << n;
        ASSERT_EQ(newBlock->height(), turnedInPlace->height()) << "step " << n;
        ASSERT_EQ(firstDifference(*newBlock, *turnedInPlace), -1) << "step " << n;
        ASSERT_EQ(newBlock->streamKeepsPixels(), turnedInPlace->streamKeepsPixels()) << "step " << n;
    }
}

TEST(HDRImageTurnBlock, QuantisedTurnsAreTheSameInANewBlockAndInPlace)
{
    std::shared_ptr<HDRImage> a = mergedWithMasks();
    std::shared_ptr<HDRImage> b = mergedWithMasks();
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->streamKeepsPixels());
    ASSERT_EQ(firstDifference(*a, *b), -1);
    expectSameRoads(a, b);
    EXPECT_TRUE(a->streamKeepsPixels());
}

TEST(HDRImageTurnBlock, PlainMovesAreTheSameInANewBlockAndInPlace)
{
    std::shared_ptr<HDRImage> a = HDRImageTest::syntheticImage(W, H);
    std::shared_ptr<HDRImage> b = HDRImageTest::syntheticImage(W, H);
    ASSERT_FALSE(a->streamKeepsPixels());
    expectSameRoads(a, b);
}

// Every tile of the picture in its block, each in a place of its own.
bool tilesInBlock(HDRImage& image, const PointHDR* block)
{
    std::vector<const PointHDR*> places;
    for (int t = 0; t < image.tilesCount(); ++t) {
        const PointHDR* d = image.tile(t).data;
        if (d < block || d >= block + size_t(image.tilesCount()) * 1024 || (d - block) % 1024 != 0)
            return false;
        places.push_back(d);
    }
    std::sort(places.begin(), places.end());
    return std::adjacent_find(places.begin(), places.end()) == places.end();
}

// The pixel buffer keeps its storage through every turn: a turn of a large picture asks for no
// second block of its size.
TEST(HDRImageTurnBlock, TurnsKeepThePicturesBlock)
{
    std::shared_ptr<HDRImage> merged = mergedWithMasks();
    ASSERT_TRUE(merged);
    for (const std::shared_ptr<HDRImage>& image : { merged, HDRImageTest::syntheticImage(W, H) }) {
        const PointHDR* block = image->data_.get();
        int n = 0;
        for (const Step& s : kSteps) {
            if (s.editBefore)
                lighten(*image);
            (image.get()->*s.turn)();
            ++n;
            EXPECT_EQ(image->data_.get(), block) << "step " << n;
            EXPECT_TRUE(tilesInBlock(*image, block)) << "step " << n;
        }
    }
}

} // namespace
