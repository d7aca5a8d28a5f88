// HDR creation from float pictures far brighter than the float range an exposure needs:
// their many synthetic exposures are mostly black and white repeats of each other, which
// are converted once and fused to the same bits as one by one.
#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/PointHDR.h"
#include "Imaging/Image.h"
#include "Imaging/ImageRGB.h"
#include "Imaging/support/RadianceWriter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using RGB48px = ColorRGB<unsigned short, false>;
using RGB96px = ColorRGB<float, false>;
using TestSupport::Rgbe;

constexpr int kWidth = 160, kHeight = 120;

// Mantissas of a scene: colour ramps and grey checks, 1..255 in every channel.
Rgbe scenePixel(int x, int y, uint8_t exponent)
{
    const int r = 1 + x * 254 / (kWidth - 1);
    const int g = 1 + (x + 3 * y) * 97 % 255;
    const int b = 1 + y * 254 / (kHeight - 1);
    if ((x / 20 + y / 20) % 2)
        return { uint8_t(r), uint8_t(r), uint8_t(r), exponent };
    return { uint8_t(r), uint8_t(g), uint8_t(b), exponent };
}

// The scene with every pixel at one exponent; `bright` pixels at the largest sample of the
// format, 255/256 x 2^127.
QString writeRadiance(const QString& path, uint8_t exponent, int bright)
{
    std::vector<std::vector<Rgbe>> rows(kHeight, std::vector<Rgbe>(kWidth));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            rows[size_t(y)][size_t(x)] = scenePixel(x, y, exponent);
    for (int i = 0; i < bright; ++i)
        rows[size_t(i * 53 % kHeight)][size_t(i * 37 % kWidth)] = Rgbe { 255, 255, 255, 255 };
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(TestSupport::radianceFile(rows, true)) < 0)
        return QString();
    return path;
}

struct Created {
    std::shared_ptr<HDRImage> image;
    HDREngine::FloatFusionWork work;
};

Created create(const QString& path)
{
    const std::shared_ptr<Image> picture = Image::loadHdrImage(path);
    EXPECT_TRUE(picture && picture->errorText.isEmpty() && picture->width() == kWidth) << path.toStdString();
    HDREngine engine;
    engine.setSourceImages({ picture });
    EXPECT_TRUE(engine.createHDRImage(false, false, true)) << engine.errorText.toStdString();
    return { engine.hdrImage, engine.floatFusionWork() };
}

double correlationOfLuminance(const HDRImage& a, const HDRImage& b)
{
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = double(kWidth) * kHeight;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double u = elementOf(static_cast<const Buffer2D<PointHDR>&>(a), x, y).Y;
            const double v = elementOf(static_cast<const Buffer2D<PointHDR>&>(b), x, y).Y;
            sa += u;
            sb += v;
            saa += u * u;
            sbb += v * v;
            sab += u * v;
        }
    return (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
}

} // namespace

// A Radiance picture at the largest exponent cuts about 220 synthetic exposures. Its samples
// span 255 : 1, so only the exposures up to the one that turns the darkest sample white
// (log 1.5 of 255, 14) hold other values than 0 and 65535; the rest repeat one exposure.
// Those are the only conversions; the picture is the scene of ordinary values, fused.
TEST(HDRCreationExtreme, RadiancePictureAtTheLargestExponentIsConvertedFewTimes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ordinaryPath = writeRadiance(dir.filePath("ordinary.hdr"), 128, 0);
    const QString extremePath = writeRadiance(dir.filePath("extreme.hdr"), 255, 0);
    ASSERT_FALSE(ordinaryPath.isEmpty());
    ASSERT_FALSE(extremePath.isEmpty());

    const Created ordinary = create(ordinaryPath);
    const Created extreme = create(extremePath);
    ASSERT_TRUE(ordinary.image && extreme.image);

    EXPECT_EQ(ordinary.work.exposures, 1);
    EXPECT_EQ(ordinary.work.conversions, 1);
    EXPECT_GT(extreme.work.exposures, 200);
    EXPECT_LE(extreme.work.conversions, 18);

    // The same scene: brighter and darker parts stay where they are.
    EXPECT_GT(correlationOfLuminance(*ordinary.image, *extreme.image), 0.9);
}

// A few samples at the largest exponent among ordinary ones: the brightest decides the
// count, and the ordinary samples hold values only in the exposures from 1e-6 to 1 (35 of them).
TEST(HDRCreationExtreme, FewSamplesAtTheLargestExponentAmongOrdinaryOnes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = writeRadiance(dir.filePath("sun.hdr"), 128, 12);
    ASSERT_FALSE(path.isEmpty());
    const Created mixed = create(path);
    ASSERT_TRUE(mixed.image);
    EXPECT_GT(mixed.work.exposures, 200);
    EXPECT_LE(mixed.work.conversions, 40);
}

// Fused in runs or one exposure after another, a float source gives the same bits: every
// synthetic exposure converted and fused on its own gives the same accumulator, luminance,
// count and progress.
TEST(HDRCreationExtreme, RunsOfRepeatedExposuresFuseToTheSameBits)
{
    const float big = std::numeric_limits<float>::max(), inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN(), tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        const char* name;
        float scale; // of the ramp
        RGB96px special; // in a few pixels
        bool repeats; // whether some exposures repeat the one before
    };
    const Case cases[] = {
        { "ordinary ramp", 4.0f, { 0.5f, 0.2f, 0.1f }, false },
        { "ramp at the largest exponent", std::ldexp(1.0f, 126), { 0.0f, 0.0f, 0.0f }, true },
        { "ramp among the largest float", 1.0f, { big, big, big }, true },
        { "black and white", 0.0f, { 1.5f, 0.0f, 1.5f }, false },
        { "infinite sample", 1.0f, { inf, 0.5f, 0.5f }, true },
        { "smallest samples", 1.0f, { tiny, -1.0f, nan }, false },
        { "red sun", 100.0f, { 1e30f, 0.0f, 0.0f }, true },
    };
    for (const Case& c : cases)
        for (const bool hdr : { true, false }) {
            SCOPED_TRACE(c.name + std::string(hdr ? " hdr" : ""));
            const int w = 70, h = 40;
            Buffer2D<RGB96px> source(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const float v = c.scale * float(1 + x + 70 * y) / 2800.0f;
                    source(x, y) = (x * 7 + y * 3) % 97 == 0 ? c.special : RGB96px { v, 0.7f * v, 0.3f * v };
                }

            float progress = 0.0f;
            HDREngine engine(&progress);
            engine.setFlags(hdr, false, true);
            Buffer2D<HDREngine::RGBY> acc(w, h);
            Buffer2D<float> lum(w, h);
            const int count = engine.step1Hdr(source, acc, lum, [] { return true; });
            EXPECT_EQ(engine.floatFusionWork().exposures, count);
            EXPECT_EQ(engine.floatFusionWork().conversions < count, c.repeats) << engine.floatFusionWork().conversions;

            // One exposure after another, with the factors 1.5 apart ending at 1.
            float expectedProgress = 0.0f;
            const float step = 1.0f / float(2 * count - 1);
            float e = 1.0f;
            for (int k = 1; k < count; ++k)
                e = e / 1.5f;
            Buffer2D<HDREngine::RGBY> acc1(w, h);
            Buffer2D<float> lum1(w, h);
            Buffer2D<RGB48px> exposure(w, h);
            for (int k = 0; k < count; ++k) {
                HDREngine::syntheticExposure(source, e, exposure);
                engine.step1(exposure, acc1, lum1, k, 0.0f, nullptr);
                e = e * 1.5f;
                expectedProgress += step;
                expectedProgress += step;
            }
            EXPECT_EQ(progress, expectedProgress);
            int accDiffer = 0, lumDiffer = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    accDiffer += std::memcmp(&acc(x, y), &acc1(x, y), sizeof(HDREngine::RGBY)) != 0;
                    lumDiffer += std::memcmp(&lum(x, y), &lum1(x, y), sizeof(float)) != 0;
                }
            EXPECT_EQ(accDiffer, 0);
            EXPECT_EQ(lumDiffer, 0);
        }
}
