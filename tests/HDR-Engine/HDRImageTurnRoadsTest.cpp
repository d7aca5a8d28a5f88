// Roads through the document's own functions: a merge from a generated series, turns,
// flips and mask edits, then the stream written and read back. What the picture exports
// before the save and after the reopen must be the same file, byte for byte; a turned
// picture takes the stream's quantisation as part of the turn, and turns do not add up.
#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "common/BracketedSeries.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using MP = MaskParameters;
using RGB48px = ColorRGB<unsigned short, false>;

// Not multiples of 32, so that edge tiles change shape with every quarter turn.
constexpr int W = 150;
constexpr int H = 100;

// Ramps, fine texture and hard edges: the stream's quantisation shows in all of them.
Bracket::Radiance scene(float x, float y)
{
    const float ramp = 0.02f * std::pow(100.0f, x / float(W - 1));
    const float texture = 1.0f + 0.35f * std::sin(0.9f * x) * std::cos(0.7f * y) + 0.15f * std::sin(0.23f * x * y);
    const bool window = x > 100.0f && x < 130.0f && y > 15.0f && y < 45.0f;
    const float v = window ? 2.5f : ramp * texture * (0.7f + 0.3f * y / float(H - 1));
    return Bracket::Radiance { v, 0.85f * v * (1.0f + 0.2f * std::sin(0.3f * y)), 0.6f * v };
}

// The same scene with a dark object that moves between the shots.
Bracket::Radiance sceneWithMover(float x, float y, float at)
{
    Bracket::Radiance v = scene(x, y);
    if (std::hypot(x - at, y - 60.0f) < 12.0f)
        v = Bracket::Radiance { 0.05f, 0.04f, 0.03f };
    return v;
}

std::shared_ptr<HDRImage> merge(bool alignAndGhosts)
{
    HDREngine engine;
    std::vector<std::shared_ptr<Image>> shots;
    if (!alignAndGhosts) {
        shots = Bracket::series<RGB48px>(W, H, scene);
    } else {
        // Shots a little displaced against each other, with an object that moves.
        const float gains[3] = { 0.25f, 1.0f, 4.0f };
        for (int i = 0; i < 3; ++i) {
            const float at = 40.0f + 15.0f * float(i);
            const float dx = float(i - 1) * 2.0f, dy = float(1 - i);
            shots.push_back(Bracket::expose<RGB48px>(
                W, H, gains[i], [at](float x, float y) { return sceneWithMover(x, y, at); },
                [dx, dy](float& x, float& y) {
                    x += dx;
                    y += dy;
                }));
        }
    }
    engine.setSourceImages(shots);
    if (alignAndGhosts && !engine.alignSourceImages())
        return nullptr;
    if (!engine.createHDRImage(alignAndGhosts, false, true))
        return nullptr;
    return engine.hdrImage;
}

// Steep tone and detail, and two masks that change the picture where they cover it.
Parameters look()
{
    Parameters p = Parameters::neutral();
    p.base.values[MP::Contrast] = 0.6f;
    p.base.values[MP::Details] = 0.8f;
    p.base.values[MP::Clarity] = 0.5f;
    p.base.values[MP::Saturation] = 0.4f;
    p.maskBlocks[0].enabled = true;
    p.maskBlocks[0].values[MP::Brightness] = -0.6f;
    p.maskBlocks[0].values[MP::Temperature] = 0.5f;
    p.maskBlocks[1].enabled = true;
    p.maskBlocks[1].values[MP::Brightness] = 0.5f;
    p.maskBlocks[1].values[MP::Saturation] = -0.7f;
    return p;
}

// Mask 1: brush strokes and a radial gradient; mask 2: a fill over a part and a linear
// gradient, as the mask tools leave them.
void paintMasks(HDRImage& image, float shift)
{
    image.setCurrentMask(1);
    image.toolStrength = 1.0f;
    for (int i = 0; i < 12; ++i)
        image.drawBrush(20.0f + shift + 6.0f * float(i), 30.0f + 2.0f * float(i), 9.0f, 0.3f);
    image.updateCurrentMask();
    image.drawRadialGradient(60.0f, 50.0f - shift, 25.0f, 0.3f, 0, 0, 0, 0);
    image.replaceTmpMask();
    image.updateCurrentMaskFromTmp();
    image.toolStrength = -0.5f;
    for (int i = 0; i < 5; ++i)
        image.drawBrush(30.0f + 4.0f * float(i), 40.0f + shift, 6.0f, 0.0f);
    image.updateCurrentMask();

    image.setCurrentMask(2);
    image.toolStrength = 0.8f;
    image.fill(5, 5, 40, 70);
    image.updateCurrentMaskFromTmp();
    image.toolStrength = 1.0f;
    image.drawLinearGradient(0.0f, 90.0f, 40.0f + shift, 60.0f, -0.4f);
    image.updateCurrentMaskFromTmp();
    image.setCurrentMask(0);
}

using Step = std::function<void(HDRImage&)>;

struct Road {
    const char* name;
    bool alignAndGhosts;
    std::vector<Step> steps;
    // Saves and reopens before the last steps, as a user who goes on in a reopened project.
    int reopenAfter = -1;
};

void PrintTo(const Road& road, std::ostream* os)
{
    *os << road.name;
}

const Step rotateLeft = [](HDRImage& i) { i.rotateLeft(); };
const Step rotateRight = [](HDRImage& i) { i.rotateRight(); };
const Step flipHorizontal = [](HDRImage& i) { i.flipHorizontal(); };
const Step flipVertical = [](HDRImage& i) { i.flipVertical(); };
const Step masks = [](HDRImage& i) { paintMasks(i, 0.0f); };
const Step moreMasks = [](HDRImage& i) { paintMasks(i, 17.0f); };

const Road kRoads[] = {
    { "PlainMerge", false, {} },
    { "AlignedWithoutGhosts", true, {} },
    { "RotateLeft", false, { rotateLeft } },
    { "RotateRight", false, { rotateRight } },
    { "FlipHorizontal", false, { flipHorizontal } },
    { "FlipVertical", false, { flipVertical } },
    { "AlignedWithoutGhostsTurned", true, { rotateLeft, flipVertical } },
    { "MasksThenTurns", false, { masks, rotateRight, moreMasks, flipHorizontal } },
    { "TurnsThenMasks", true, { flipVertical, rotateLeft, masks } },
    { "ProjectSavedTwice", false, { masks, rotateLeft, rotateLeft, moreMasks, flipHorizontal }, 3 },
};

std::shared_ptr<HDRImage> reopen(const HDRImage& image)
{
    QByteArray bytes;
    EXPECT_TRUE(image.writeToArray(bytes));
    std::shared_ptr<HDRImage> read = HDRImage::fromArray(bytes);
    read->setParameters(image.parameters);
    return read;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The 16-bit TIFF and the 8-bit picture a save writes.
struct Export {
    QByteArray tiff;
    std::vector<unsigned char> rendered;
};

Export exportOf(HDRImage& image, const QString& path)
{
    Export e;
    EXPECT_TRUE(image.saveAsTiff(path, false, false, false, false, image.parameters, false))
        << image.errorText.toStdString();
    e.tiff = fileBytes(path);
    const auto picture = image.renderForSave(image.parameters);
    for (int y = 0; y < picture->height(); ++y)
        for (int x = 0; x < picture->width(); ++x) {
            const auto& p = (*picture)(x, y);
            e.rendered.insert(e.rendered.end(), { p.r, p.g, p.b });
        }
    return e;
}

std::vector<unsigned char> maskBytes(const HDRImage& image, int k)
{
    const int w = image.width();
    std::vector<unsigned char> bytes(size_t(w) * size_t(image.height()));
    image.copyMaskToGrayscale(k, [&bytes, w](int row) { return bytes.data() + size_t(row) * size_t(w); });
    return bytes;
}

// Pixels whose rendered colour differs, and the largest difference in 8-bit levels.
struct Difference {
    size_t pixels = 0;
    int largest = 0;
    double mean = 0.0;
};

Difference difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    Difference d;
    if (a.size() != b.size()) {
        d.pixels = std::max(a.size(), b.size());
        return d;
    }
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); i += 3) {
        int most = 0;
        for (size_t c = 0; c < 3; ++c) {
            const int v = std::abs(int(a[i + c]) - int(b[i + c]));
            most = std::max(most, v);
            sum += v;
        }
        d.pixels += most > 0;
        d.largest = std::max(d.largest, most);
    }
    d.mean = a.empty() ? 0.0 : sum / double(a.size());
    return d;
}

class TurnRoads : public ::testing::TestWithParam<Road> { };

TEST_P(TurnRoads, ExportBeforeTheSaveEqualsExportAfterTheReopen)
{
    const Road& road = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::shared_ptr<HDRImage> image = merge(road.alignAndGhosts);
    ASSERT_TRUE(image);
    image->setParameters(look());
    for (size_t i = 0; i < road.steps.size(); ++i) {
        if (int(i) == road.reopenAfter) {
            const Export before = exportOf(*image, dir.filePath("first.tif"));
            image = reopen(*image);
            const Export after = exportOf(*image, dir.filePath("first-reopened.tif"));
            ASSERT_EQ(after.tiff, before.tiff) << "first save";
        }
        road.steps[i](*image);
        EXPECT_TRUE(image->streamKeepsPixels()) << "after step " << i;
    }
    const Export before = exportOf(*image, dir.filePath("before.tif"));
    ASSERT_FALSE(before.tiff.isEmpty());
    std::shared_ptr<HDRImage> reopened = reopen(*image);
    ASSERT_EQ(reopened->width(), image->width());
    ASSERT_EQ(reopened->height(), image->height());
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(reopened->isMaskInit(k), image->isMaskInit(k)) << "mask " << k;
        EXPECT_EQ(maskBytes(*reopened, k), maskBytes(*image, k)) << "mask " << k;
    }
    const Export after = exportOf(*reopened, dir.filePath("after.tif"));
    const Difference d = difference(after.rendered, before.rendered);
    EXPECT_EQ(d.pixels, 0u) << "rendered pixels differ, by up to " << d.largest << " levels";
    EXPECT_TRUE(after.tiff == before.tiff) << "the 16-bit TIFF differs";
}

INSTANTIATE_TEST_SUITE_P(Roads, TurnRoads, ::testing::ValuesIn(kRoads),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// Twenty alternating turns that end in the first orientation give back the first picture,
// masks included; every orientation on the way stays in the stream's quantisation, and an
// orientation reached on two roads is the same picture.
TEST(HDRImageTurns, TwentyAlternatingTurnsComeBackToTheFirstPicture)
{
    std::shared_ptr<HDRImage> image = merge(true);
    ASSERT_TRUE(image);
    image->setParameters(look());
    paintMasks(*image, 0.0f);
    QTemporaryDir dir;
    const Export first = exportOf(*image, dir.filePath("first.tif"));
    const std::vector<unsigned char> firstMask = maskBytes(*image, 1);

    // L H R V L V R H L H, then the same backwards: each half leaves a turned picture, the
    // whole returns.
    const Step half[10] = { rotateLeft, flipHorizontal, rotateRight, flipVertical, rotateLeft, flipVertical,
        rotateRight, flipHorizontal, rotateLeft, flipHorizontal };
    const Step inverse[10] = { flipHorizontal, rotateRight, flipHorizontal, rotateLeft, flipVertical, rotateRight,
        flipVertical, rotateLeft, flipHorizontal, rotateRight };
    for (const Step& s : half) {
        s(*image);
        ASSERT_TRUE(image->streamKeepsPixels());
    }
    const Export midway = exportOf(*image, dir.filePath("midway.tif"));
    for (const Step& s : inverse) {
        s(*image);
        ASSERT_TRUE(image->streamKeepsPixels());
    }
    const Export back = exportOf(*image, dir.filePath("back.tif"));
    const Difference d = difference(back.rendered, first.rendered);
    EXPECT_EQ(d.pixels, 0u) << "largest " << d.largest << ", mean " << d.mean;
    EXPECT_TRUE(back.tiff == first.tiff);
    EXPECT_EQ(maskBytes(*image, 1), firstMask);

    // The midway orientation is a left turn and a horizontal flip: reached directly, it is the
    // same picture.
    std::shared_ptr<HDRImage> direct = merge(true);
    ASSERT_TRUE(direct);
    direct->setParameters(look());
    paintMasks(*direct, 0.0f);
    direct->rotateLeft();
    direct->flipHorizontal();
    EXPECT_TRUE(exportOf(*direct, dir.filePath("direct.tif")).tiff == midway.tiff);
}

// A picture that something else changed after a turn keeps that change: the change
// becomes part of what later turns start from.
TEST(HDRImageTurns, AChangeMadeBetweenTurnsIsKept)
{
    std::shared_ptr<HDRImage> image = merge(false);
    ASSERT_TRUE(image);
    image->rotateLeft();
    // A change the stream keeps: the whole picture two levels lighter.
    for (int t = 0; t < image->tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i)
            image->tile(t).data[i].Y = (unsigned short)std::min(65535, image->tile(t).data[i].Y + 2);
    ASSERT_TRUE(image->streamKeepsPixels());
    const std::vector<PointHDR> edited(image->tile(0).data, image->tile(0).data + 1024);
    image->rotateRight();
    image->rotateLeft();
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(image->tile(0).data[i].Y, edited[size_t(i)].Y) << "element " << i;
}

// A merged picture changed before its first turn: the turn judges the picture as it is, not
// as the engine left it. Changed so that the stream would not give it back exactly, it is only
// rearranged; changed in a way the stream keeps, it is quantised and comes back exactly.
TEST(HDRImageTurns, AChangeMadeBeforeTheFirstTurnIsJudged)
{
    for (const bool keptByTheStream : { false, true }) {
        std::shared_ptr<HDRImage> image = merge(false);
        ASSERT_TRUE(image);
        if (keptByTheStream) {
            for (int t = 0; t < image->tilesCount(); ++t)
                for (int i = 0; i < 1024; ++i)
                    image->tile(t).data[i].Y = (unsigned short)std::min(65535, image->tile(t).data[i].Y + 2);
        } else {
            // An odd step from the previous pixel on the tile's path: no code reaches it.
            PointHDR* d = image->tile(0).data;
            d[1].Y = (unsigned short)(d[0].Y + 1);
        }
        ASSERT_EQ(image->streamKeepsPixels(), keptByTheStream);
        const int w = image->width(), h = image->height();
        std::vector<PointHDR> before;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                before.push_back(image->pointAt(x, y));
        image->rotateLeft();
        EXPECT_EQ(image->streamKeepsPixels(), keptByTheStream);
        if (!keptByTheStream) {
            // Rotated left: the old top row reads downwards along the new left column.
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(std::memcmp(&image->pointAt(0, w - 1 - x), &before[size_t(x)], sizeof(PointHDR)), 0)
                    << "column " << x;
        }
        image->rotateRight();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(std::memcmp(&image->pointAt(x, y), &before[size_t(y) * w + x], sizeof(PointHDR)), 0)
                    << (keptByTheStream ? "kept" : "not kept") << " at " << x << "," << y;
    }
}

// A picture the stream would not give back exactly (not made by the engine or a reader)
// is only rearranged: turning it back gives every record back.
TEST(HDRImageTurns, OtherPicturesAreOnlyRearranged)
{
    auto image = HDRImageTest::syntheticImage(70, 45);
    ASSERT_FALSE(image->streamKeepsPixels());
    const PointHDR corner = image->pointAt(69, 0);
    image->rotateLeft();
    EXPECT_EQ(image->pointAt(0, 0).Y, corner.Y);
    EXPECT_EQ(image->pointAt(0, 0).layer1, corner.layer1);
    image->rotateRight();
    EXPECT_EQ(image->pointAt(69, 0).layer1, corner.layer1);
}

} // namespace
