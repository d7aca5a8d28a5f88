// A fused picture with two painted masks saved as a project and opened again: the
// reopened document renders the same JPEG bytes as the one that was saved.
#include "EndToEndScene.h"

#include "Presets/MaskPreset.h"
#include "Presets/Preset.h"
#include "Presets/PresetHistory.h"
#include "Presets/Presets.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <memory>
#include <vector>

using namespace EndToEnd;

namespace {

constexpr int kSkyMask = 2;
constexpr int kHouseMask = 7;

// Areas of the picture: high sky left of the sun, the house front, and a ground
// corner that neither mask reaches.
const QRect kSky(8, 4, 100, 20);
const QRect kHouse(int(0.13f * W), int(0.72f * H), int(0.19f * W), int(0.08f * H));
const QRect kUntouched(W - 80, H - 40, 72, 32);

// A built-in look with a darker, more saturated sky and a bright, pale house.
std::shared_ptr<Preset> projectPreset()
{
    std::shared_ptr<Preset> preset = Presets::createLandscape();
    preset->name = "Evening house";
    preset->predefined = false;
    preset->modified = true;
    auto sky = std::make_shared<MaskPreset>("Sky", 1, kSkyMask);
    sky->parameters[MaskPreset::Brightness] = -70;
    sky->parameters[MaskPreset::Saturation] = 60;
    sky->parameters[MaskPreset::Temperature] = -40;
    auto house = std::make_shared<MaskPreset>("House", 2, kHouseMask);
    house->parameters[MaskPreset::Brightness] = 80;
    house->parameters[MaskPreset::Saturation] = -90;
    house->opacity = 90;
    preset->masks = { sky, house };
    return preset;
}

// Mask 2: a linear gradient from the top down to the horizon; mask 7: brush dabs
// over the house. Both committed the way the mask tools do it.
void paintMasks(HDRImage& image)
{
    image.toolStrength = 1.0f;
    image.setCurrentMask(kSkyMask);
    image.initCurrentMask();
    image.drawLinearGradient(W / 2.0f, 0.0f, W / 2.0f, 0.5f * H, 0.3f);
    image.updateCurrentMaskFromTmp();

    image.setCurrentMask(kHouseMask);
    image.initCurrentMask();
    for (float y = 0.58f * H; y < 0.82f * H; y += 10.0f)
        for (float x = 0.13f * W; x < 0.34f * W; x += 10.0f)
            image.drawBrush(x, y, 9.0f, 0.8f);
    image.updateCurrentMask();
}

std::vector<unsigned char> maskBytes(HDRImage const& image, int k)
{
    std::vector<unsigned char> bytes(size_t(image.width()) * size_t(image.height()));
    const int w = image.width();
    image.copyMaskToGrayscale(k, [&bytes, w](int y) { return bytes.data() + size_t(y) * size_t(w); });
    return bytes;
}

int covered(std::vector<unsigned char> const& mask)
{
    int n = 0;
    for (unsigned char m : mask)
        n += m > 0;
    return n;
}

} // namespace

TEST(ProjectEndToEnd, ReopenedProjectRendersTheSameJpeg)
{
    if (ExifTool::program().isEmpty())
        GTEST_SKIP() << "exiftool is not installed";
    SaveFolder folder;
    ASSERT_TRUE(folder.isValid());

    const std::shared_ptr<HDRImage> image = fuse();
    ASSERT_TRUE(image);
    paintMasks(*image);
    const std::vector<unsigned char> sky = maskBytes(*image, kSkyMask);
    const std::vector<unsigned char> house = maskBytes(*image, kHouseMask);
    ASSERT_GT(covered(sky), W * H / 4);
    ASSERT_GT(covered(house), W * H / 50);
    ASSERT_LT(covered(house), W * H / 4);

    const std::shared_ptr<Preset> preset = projectPreset();
    auto history = std::make_shared<PresetHistory>();
    history->addPreset(preset->clone());
    history->addMaskPreset(kSkyMask, preset->masks[0]->clone());
    history->addMaskPreset(kHouseMask, preset->masks[1]->clone());
    image->setParameters(Parameters(*preset));

    const QString project = folder.file("house.obxx");
    ASSERT_TRUE(image->saveObx(project, preset, history, nullptr)) << image->errorText.toStdString();
    const std::shared_ptr<HDRImage> reopened = HDRImage::fromFile(project);
    ASSERT_EQ(reopened->width(), W) << reopened->errorText.toStdString();
    ASSERT_EQ(reopened->height(), H);
    ASSERT_TRUE(reopened->preset);
    EXPECT_TRUE(reopened->preset->equals(*preset));
    ASSERT_EQ(reopened->preset->masks.size(), 2u);
    EXPECT_TRUE(reopened->isMaskInit(kSkyMask));
    EXPECT_TRUE(reopened->isMaskInit(kHouseMask));
    EXPECT_EQ(maskBytes(*reopened, kSkyMask), sky);
    EXPECT_EQ(maskBytes(*reopened, kHouseMask), house);

    // The same bytes from the saved document and from the reopened one, each with its own preset.
    const QString saved = folder.file("saved.jpg");
    ASSERT_TRUE(image->saveAsJpeg(saved, 90, true, false, false, Parameters(*preset)))
        << image->errorText.toStdString();
    const QString reloaded = folder.file("reopened.jpg");
    ASSERT_TRUE(reopened->saveAsJpeg(reloaded, 90, true, false, false, Parameters(*reopened->preset)))
        << reopened->errorText.toStdString();
    const QByteArray savedBytes = fileBytes(saved);
    ASSERT_GT(savedBytes.size(), 1000);
    EXPECT_EQ(fileBytes(reloaded), savedBytes);

    // The masks matter: without them the sky is brighter and the house darker, and
    // only where they reach.
    Preset plain = *preset;
    plain.masks.clear();
    const QString unmasked = folder.file("unmasked.jpg");
    ASSERT_TRUE(reopened->saveAsJpeg(unmasked, 90, true, false, false, Parameters(plain)))
        << reopened->errorText.toStdString();
    EXPECT_NE(fileBytes(unmasked), savedBytes);
    const QImage with(saved), without(unmasked);
    ASSERT_EQ(with.size(), QSize(W, H));
    ASSERT_EQ(without.size(), QSize(W, H));
    EXPECT_LT(meanGray(with, kSky) + 15.0, meanGray(without, kSky));
    EXPECT_GT(meanGray(with, kHouse), meanGray(without, kHouse) + 15.0);
    EXPECT_LT(meanDifference(with, without, kUntouched), 1.0);
}
