// HDR creation from simulated brackets of a scene with known radiance.
#include "Core/Dispatcher.h"
#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/PointHDR.h"
#include "Imaging/ImageRGB.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>
#include <memory>
#include <thread>

namespace {

using RGB24px = ColorRGB<unsigned char, false>;
using RGB48px = ColorRGB<unsigned short, false>;
using RGB96px = ColorRGB<float, false>;

// Linear light, before any gain or tone curve. A channel reaches white once its value times the
// gain of an exposure is 1.
struct Radiance {
    float r, g, b;
};

// 192 x 96: rows 0..31 a log ramp over 12 stops (left to right), rows 32..63 grey
// patches of four levels, rows 64..95 a textured colour field.
constexpr int kWidth = 192, kHeight = 96;

// Pure function of the pixel position, so the exposures cut from it line up exactly and the tests
// know the true radiance of each pixel they read.
Radiance scene(int x, int y)
{
    if (y < 32) {
        // Column 0 gives 2^-12, about 0.00024, and column 191 gives 2^0 = 1, so one column is
        // about 0.063 stops.
        const float v = std::exp2(-12.0f + 12.0f * float(x) / float(kWidth - 1));
        return { v, v, v };
    }
    if (y < 64) {
        const float levels[4] = { 0.01f, 0.05f, 0.2f, 0.8f };
        // The division is by 48 because 192 columns hold four patches; a wider picture would index
        // past the four levels.
        const float v = levels[x / 48];
        return { v, v, v };
    }
    // t stays within 0.1 and 0.9, and the channels keep the ratio 6 : 3 : 1, so the texture
    // changes brightness but not hue.
    const float t = 0.5f + 0.4f * std::sin(float(x) * 0.7f) * std::cos(float(y) * 0.9f);
    return { 0.6f * t, 0.3f * t, 0.1f * t };
}

// Encodes linear light with the sRGB curve. Clamping comes first: it models a clipped sensor and
// keeps the later cast to an integer sample within its range.
float srgb(float v)
{
    v = std::min(1.0f, std::max(0.0f, v));
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

template <class P> std::shared_ptr<ImageRGB<P>> exposure(float ev, const char* fileName)
{
    auto image = std::make_shared<ImageRGB<P>>(kWidth, kHeight);
    const float gain = std::exp2(ev);
    // Full scale of the sample type; P is expected to be the 8-bit or the 16-bit pixel, and
    // whatever is not 8-bit is scaled to 65535.
    const float top = std::is_same<P, RGB24px>::value ? 255.0f : 65535.0f;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Radiance s = scene(x, y);
            P& p = (*image)(x, y);
            // The cast truncates. The 0.2 patch at +2 stops becomes 0.8 linear, about 0.906 after
            // the curve, and is stored as 231 in 8 bits.
            p.r = decltype(p.r)(srgb(s.r * gain) * top);
            p.g = decltype(p.g)(srgb(s.g * gain) * top);
            p.b = decltype(p.b)(srgb(s.b * gain) * top);
        }
    image->fileName = fileName;
    // Called after the loop, when the samples are final.
    image->updateAverage();
    return image;
}

// The scene as linear float samples, with neither curve nor clipping. The factor 4 lifts the
// bright end of the ramp to 4.0, above the 1.0 one exposure can hold, so the engine has to cut
// several synthetic exposures.
std::shared_ptr<ImageRGB<RGB96px>> floatScene(const char* fileName)
{
    auto image = std::make_shared<ImageRGB<RGB96px>>(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Radiance s = scene(x, y);
            (*image)(x, y) = RGB96px { s.r * 4.0f, s.g * 4.0f, s.b * 4.0f };
        }
    image->fileName = fileName;
    image->updateAverage();
    return image;
}

using Series = std::vector<std::shared_ptr<Image>>;

// Three exposures two stops apart, with gains of 1/4, 1 and 4, darkest first and all under one
// file name.
template <class P> Series bracket(const char* fileName)
{
    return { exposure<P>(-2.0f, fileName), exposure<P>(0.0f, fileName), exposure<P>(2.0f, fileName) };
}

// What a run leaves behind once its engine is gone: the shared picture and the sum of everything
// added to the progress.
struct Created {
    std::shared_ptr<HDRImage> image;
    float progress;
};

// Runs one whole creation without ghost removal or panorama mode and reports a failure through
// EXPECT, so the image can be null and callers check it.
Created create(const Series& series, bool autoLuminance = true)
{
    // Declared before the engine, which holds its address, so that it is destroyed after the
    // engine.
    float progress = 0.0f;
    HDREngine engine(&progress);
    engine.setSourceImages(series);
    const bool ok = engine.createHDRImage(false, false, autoLuminance);
    EXPECT_TRUE(ok) << engine.errorText.toStdString();
    // The series is consumed: a second run has nothing to work on.
    EXPECT_FALSE(engine.createHDRImage(false, false, autoLuminance));
    return { engine.hdrImage, progress };
}

// Phase two's share of the progress depends only on the image size.
float phaseTwo()
{
    // A single 16-bit exposure adds exactly 1 in phase one, so the rest belongs to phase two. The
    // static runs that creation once; the share holds only for pictures of kWidth x kHeight.
    static const float share = create({ exposure<RGB48px>(0.0f, "one.tif") }).progress - 1.0f;
    return share;
}

// Probes the middle row of each band: 16 in the ramp, 48 in the patches, 80 in the colour field. A
// failing ASSERT leaves only this helper, and the calling test goes on.
void expectSceneRendered(const HDRImage& img)
{
    ASSERT_EQ(img.width(), kWidth);
    ASSERT_EQ(img.height(), kHeight);
    // Luminance rises with the radiance along the ramp.
    const int row = 16;
    // Eight columns are about half a stop, enough to demand a strict rise between neighbouring
    // samples.
    for (int x = 8; x < kWidth; x += 8)
        EXPECT_GT(img(x, row).Y, img(x - 8, row).Y) << "ramp column " << x;
    // Grey patches stay neutral and keep their order.
    for (int patch = 0; patch < 4; ++patch) {
        // Columns 24, 72, 120 and 168 are the patch centres, 24 pixels from the neighbouring
        // levels.
        const PointHDR& p = img(patch * 48 + 24, 48);
        // 32767 is the neutral chroma; 400 allows a drift of about 1.2 percent of it.
        EXPECT_NEAR(p.Cr, 32767, 400) << "patch " << patch;
        EXPECT_NEAR(p.Cb, 32767, 400) << "patch " << patch;
        if (patch > 0) {
            EXPECT_GT(p.Y, img((patch - 1) * 48 + 24, 48).Y);
        }
    }
    // The orange field keeps a red-positive, blue-negative chroma.
    EXPECT_GT(img(100, 80).Cr, 32767 + 1000);
    EXPECT_LT(img(100, 80).Cb, 32767 - 1000);
}

// Integer brackets of both depths must give the same scene, no boosts for these file names, and a
// full phase one.
TEST(HDRCreationScene, EightAndSixteenBitBrackets)
{
    for (bool eight : { true, false }) {
        SCOPED_TRACE(eight ? "8-bit" : "16-bit");
        const Created c = create(eight ? bracket<RGB24px>("a.jpg") : bracket<RGB48px>("a.tif"));
        ASSERT_TRUE(c.image);
        expectSceneRendered(*c.image);
        EXPECT_EQ(c.image->colorBoost, 0.0f);
        EXPECT_EQ(c.image->shadowLift, 0.0f);
        EXPECT_NEAR(c.progress - phaseTwo(), 1.0f, 1e-4); // 3 fusion steps of 1/3
    }
}

// One kind of source with the flags it must produce. The series is a function, so its pictures are
// built when the test runs and not during static initialisation; phaseOne of 0 marks a float
// source, whose share is checked as a range.
struct KindCase {
    const char* name;
    Series (*series)();
    bool autoLuminance;
    float colorBoost, shadowLift, phaseOne;
};

// The pixels of the raw rows are ordinary 16-bit samples; the ".cr2" name is what sets them apart.
// Both float rows expect the colour boost without the shadow lift, whatever the automatic
// luminance is.
const KindCase kKinds[] = {
    { "singleShot", [] { return Series { exposure<RGB24px>(0.0f, "one.jpg") }; }, true, 0.0f, 0.0f, 1.0f },
    { "rawPair",
        [] {
            // The brighter exposure comes first here, the reverse of the order bracket() uses.
            return Series { exposure<RGB48px>(0.0f, "x.cr2"), exposure<RGB48px>(-2.0f, "x.cr2") };
        },
        true, 0.2f, 0.2f, 1.0f },
    { "rawBracket", [] { return bracket<RGB48px>("x.cr2"); }, true, 0.2f, 0.2f, 1.0f },
    { "floatAuto", [] { return Series { floatScene("x.exr") }; }, true, 0.2f, 0.0f, 0.0f },
    { "floatPlain", [] { return Series { floatScene("x.exr") }; }, false, 0.2f, 0.0f, 0.0f },
};

// Carries only the parameter; the cases share no state.
class HDRCreationKinds : public ::testing::TestWithParam<KindCase> { };

TEST_P(HDRCreationKinds, FlagsBoostAndProgress)
{
    const KindCase& k = GetParam();
    const Created c = create(k.series(), k.autoLuminance);
    ASSERT_TRUE(c.image);
    EXPECT_EQ(c.image->colorBoost, k.colorBoost);
    EXPECT_EQ(c.image->shadowLift, k.shadowLift);
    if (k.phaseOne > 0.0f) {
        EXPECT_NEAR(c.progress - phaseTwo(), k.phaseOne, 1e-4);
    } else {
        // A float source: c synthetic exposures add 2c / (2c - 1), then one fusion step of 1.
        const float phaseOne = c.progress - phaseTwo();
        // 2c / (2c - 1) lies above 1 and is at most 2, reached at c = 1, so with the fusion step
        // the share is in (2, 3]. Five exposures would give 10/9 + 1, about 2.11.
        EXPECT_GT(phaseOne, 2.0f);
        EXPECT_LE(phaseOne, 3.0f + 1e-4f);
    }
    const int row = 16;
    // Sixteen columns are about one stop. Equal neighbours pass, unlike in expectSceneRendered,
    // since a single exposure or a float source may flatten an end of the ramp.
    for (int x = 16; x < kWidth; x += 16)
        EXPECT_GE(c.image->operator()(x, row).Y, c.image->operator()(x - 16, row).Y) << x;
}

// The name becomes part of the test name, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Kinds, HDRCreationKinds, ::testing::ValuesIn(kKinds),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// Compares two runs that differ only in the automatic luminance flag, at column 0 of the ramp, its
// darkest point.
TEST(HDRCreationScene, FloatSourceWithoutAutomaticLuminanceIsNotNormalised)
{
    const Created plain = create({ floatScene("x.exr") }, false);
    const Created normalised = create({ floatScene("x.exr") }, true);
    ASSERT_TRUE(plain.image && normalised.image);
    // Normalisation stretches the darkest ramp end to black; the plain fused values stay above it.
    EXPECT_LT(normalised.image->operator()(0, 16).Y, plain.image->operator()(0, 16).Y);
}

// Runs the event loop of the calling thread until the condition holds or the limit passes.
// Completion signals reach the test through this loop, so merely sleeping would never see them.
// The condition is asked once more at the end, so a success in the last round counts.
template <class F> bool processUntil(F done, int limitMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

TEST(HDRCreationScene, CancelFromAnotherThreadEmitsNothingAndEngineIsReusable)
{
    // Called on the test's own thread before any worker starts.
    Dispatcher::instance();
    HDREngine engine;
    int completed = 0;
    // A plain int is enough because completions are delivered while this thread processes events.
    QObject::connect(&engine, &HDREngine::createHDRImageCompleted, [&](bool) { ++completed; });
    engine.setSourceImages(bracket<RGB48px>("a.tif"));
    engine.createHDRImageAsync(false, false, true);
    std::thread canceller([&engine] { engine.cancel(); });
    // Joined before wait(), so the cancel has certainly been issued by the time the test waits for
    // the worker.
    canceller.join();
    engine.wait();
    // Gives a wrongly posted completion the chance to arrive; without these rounds the count of 0
    // would prove nothing.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(completed, 0);
    // A cancel is not an error and leaves no text.
    EXPECT_EQ(engine.errorText, QString());

    // The same engine gets a new list, and its one completion must bring the counter from 0 to 1,
    // so the earlier cancel may not linger.
    engine.setSourceImages(bracket<RGB48px>("a.tif"));
    engine.createHDRImageAsync(false, false, true);
    ASSERT_TRUE(processUntil([&] { return completed == 1; }));
    ASSERT_TRUE(engine.hdrImage);
    expectSceneRendered(*engine.hdrImage);
}

} // namespace

namespace {

// A textured 512 x 384 scene: flat sky above, fine texture below.
Series texturedBracket()
{
    // Each exposure repeats the same pattern, so nothing moves between them.
    Series s;
    for (float ev : { -2.0f, 0.0f, 2.0f }) {
        auto image = std::make_shared<ImageRGB<RGB48px>>(512, 384);
        const float gain = std::exp2(ev);
        for (int y = 0; y < 384; ++y)
            for (int x = 0; x < 512; ++x) {
                // Sky is a constant 0.3. Below row 192 an integer hash of the position gives 0.05
                // to 0.45, the same in each run.
                float v = 0.3f;
                if (y >= 192)
                    v = 0.05f + 0.4f * float(((x * 37) ^ (y * 91)) % 97) / 96.0f;
                (*image)(x, y) = RGB48px { (unsigned short)(srgb(v * gain) * 65535.0f),
                    (unsigned short)(srgb(0.9f * v * gain) * 65535.0f),
                    (unsigned short)(srgb(0.7f * v * gain) * 65535.0f) };
            }
        image->fileName = "t.tif";
        image->updateAverage();
        s.push_back(image);
    }
    return s;
}

// Builds its own pictures and engine on each call, so two results share nothing but the input
// values.
std::shared_ptr<HDRImage> createTextured(bool panorama)
{
    HDREngine engine;
    engine.setSourceImages(texturedBracket());
    EXPECT_TRUE(engine.createHDRImage(false, panorama, true)) << engine.errorText.toStdString();
    return engine.hdrImage;
}

// Compares whole pixel records byte by byte, so any dependence on the timing of threads or on
// uninitialised memory shows up, with and without panorama margins.
TEST(HDRCreationScene, RepeatedRunsGiveBitIdenticalPixels)
{
    for (bool panorama : { false, true }) {
        SCOPED_TRACE(panorama ? "panorama" : "plain");
        const auto a = createTextured(panorama), b = createTextured(panorama);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->width(), 512);
        ASSERT_EQ(a->height(), 384);
        for (int y = 0; y < 384; ++y)
            for (int x = 0; x < 512; ++x)
                ASSERT_EQ(std::memcmp(&(*a)(x, y), &(*b)(x, y), sizeof(PointHDR)), 0) << x << "," << y;
    }
}

// layer0 and detail are compared with Y: in a flat area they should nearly agree with it, in
// texture they should part from it.
TEST(HDRCreationScene, LocalContrastLayersFollowTexture)
{
    const auto img = createTextured(false);
    ASSERT_TRUE(img);
    // Mean of the two distances over the given rows. The outer 40 columns on each side are left
    // out to keep border effects away.
    auto deviation = [&](int y0, int y1) {
        double sum = 0;
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 40; x < 472; ++x) {
                const PointHDR& p = (*img)(x, y);
                sum += std::abs(int(p.layer0) - int(p.Y)) + std::abs(int(p.detail) - int(p.Y));
                ++n;
            }
        return sum / n;
    };
    // Both bands stay more than 40 rows from the edge between sky and texture at row 192, so
    // neither picks up the other's contrast.
    const double flat = deviation(40, 150), textured = deviation(240, 350);
    // The added 50 keeps the demand meaningful when the flat deviation is 0.
    EXPECT_GT(textured, 4.0 * flat + 50.0);
    // The rendered-colour, temporary-mask and mask bytes start empty.
    const PointHDR& p = (*img)(100, 300);
    EXPECT_EQ(p.B, 0);
    EXPECT_EQ(p.tmpMask, 0);
    for (unsigned char m : p.masks)
        EXPECT_EQ(m, 0);
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Ghosts in the fused chroma: a red disc, brighter than the neutral textured
// background, at a different place in each of three exposures (linear 16-bit,
// nothing near clipping).

constexpr int kGhostW = 320, kGhostH = 160;
// Same index order as the gains in movingDisc(). Centres are 100 apart with a radius of 16, so the
// discs never overlap.
const float kDiscX[3] = { 60.0f, 160.0f, 260.0f }; // brightest, middle, darkest
constexpr float kDiscY = 80.0f, kDiscR = 16.0f;

// Samples are linear, without the sRGB curve. The largest is the disc's red at gain 2, 0.2 x 2 =
// 0.4, well below clipping.
Series movingDisc()
{
    const float gains[3] = { 2.0f, 1.0f, 0.5f };
    Series s;
    // Counts down so that the series starts with the darkest exposure.
    for (int i = 2; i >= 0; --i) {
        auto image = std::make_shared<ImageRGB<RGB48px>>(kGhostW, kGhostH);
        for (int y = 0; y < kGhostH; ++y)
            for (int x = 0; x < kGhostW; ++x) {
                // Neutral texture between 0.05 and 0.07, identical in each exposure apart from the
                // gain.
                const float t = 0.05f + 0.02f * float(((x * 37) ^ (y * 91)) % 13) / 12.0f;
                Radiance v { t, t, t };
                if (std::hypot(float(x) - kDiscX[i], float(y) - kDiscY) <= kDiscR)
                    v = Radiance { 0.2f, 0.07f, 0.05f };
                auto sample = [&](float c) { return (unsigned short)(std::min(1.0f, c * gains[i]) * 65535.0f); };
                (*image)(x, y) = RGB48px { sample(v.r), sample(v.g), sample(v.b) };
            }
        image->fileName = "disc.tif";
        image->updateAverage();
        s.push_back(image);
    }
    return s;
}

// Mean red chroma (Cr - 32767) over the disc's inner part.
double redChroma(const HDRImage& img, float cx)
{
    // Only pixels within 12 of the centre count, which leaves out the 4 outermost pixels where
    // blending softens the edge.
    double sum = 0;
    int n = 0;
    for (int y = int(kDiscY - kDiscR); y <= int(kDiscY + kDiscR); ++y)
        for (int x = int(cx - kDiscR); x <= int(cx + kDiscR); ++x)
            if (std::hypot(float(x) - cx, float(y) - kDiscY) <= kDiscR - 4.0f) {
                sum += double(img(x, y).Cr) - 32767.0;
                ++n;
            }
    return sum / n;
}

// Runs the same series with and without ghost removal; the second run proves that the ghosts are
// there to be removed.
TEST(HDRCreationScene, GhostRemovalShowsTheDiscOnceInTheFusedChroma)
{
    for (bool removeGhosts : { true, false }) {
        SCOPED_TRACE(removeGhosts ? "ghosts removed" : "ghosts kept");
        HDREngine engine;
        engine.setSourceImages(movingDisc());
        ASSERT_TRUE(engine.createHDRImage(removeGhosts, false, true)) << engine.errorText.toStdString();
        ASSERT_TRUE(engine.hdrImage);
        const HDRImage& img = *engine.hdrImage;
        ASSERT_EQ(img.width(), kGhostW);
        // Column 110 lies between the discs at 60 and 160, and its window of 98 to 122 touches
        // neither.
        const double background = redChroma(img, 110.0f);
        EXPECT_LT(std::fabs(background), 300.0);
        // The disc of the brightest exposure (the reference of the merge) always shows.
        EXPECT_GT(redChroma(img, kDiscX[0]) - background, 2000.0);
        // The two other places hold the disc only in the middle and the darkest exposure.
        for (int j = 1; j < 3; ++j) {
            const double ghost = redChroma(img, kDiscX[j]) - background;
            if (removeGhosts)
                EXPECT_LT(std::fabs(ghost), 300.0) << "ghost of exposure " << j;
            else
                EXPECT_GT(ghost, 1000.0) << "ghost of exposure " << j;
        }
    }
}

} // namespace
