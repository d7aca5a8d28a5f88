/*
 * Checks how presets turn into the records that rendering reads, and how the white-balance pipette
 * works back from a picked colour to slider values. Assigning a preset to a Parameters object runs
 * the conversion: sliders become fractions, temperature and tint also become channel gains, curves
 * and point lists become tables, and masks are placed in blocks by slot. The pipette tests rely on
 * the same gain rule, applying the gains for the chosen sliders to the colour and measuring how
 * grey it becomes.
 */
#include "HDR-Engine/Parameters.h"
#include "Presets/CurveAlgorithms.h"
#include "Presets/MaskPreset.h"
#include "Presets/Preset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>

namespace {

using V = MaskParameters;

MaskPresetPtr mask(int slot, int opacity, bool enabled = true)
{
    auto m = std::make_shared<MaskPreset>(QString("Mask %1").arg(slot), slot, slot);
    m->opacity = opacity;
    m->enabled = enabled;
    return m;
}

// The caller gives the length, because colour tables have 256 entries and tone curves 257.
bool tableIsZero(float const* table, int n)
{
    return std::all_of(table, table + n, [](float v) { return v == 0.0f; });
}

// Pass false for readEnabled where the enabled flag of the layer should not count, as is done for
// the base layer. Curve tables are not compared, just their identity flags.
void expectRenderingFieldsEqual(MaskParameters const& a, MaskParameters const& b, bool readEnabled)
{
    for (int i = 0; i < V::ValueCount; ++i)
        EXPECT_EQ(a.values[i], b.values[i]) << "value " << i;
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(a.curveIdentity[c], b.curveIdentity[c]) << "curve " << c;
    if (readEnabled) {
        EXPECT_EQ(a.enabled, b.enabled);
    }
    EXPECT_EQ(a.opacity, b.opacity);
}

} // namespace

TEST(PresetParameters, NewPresetMatchesTheNeutralRecord)
{
    const Parameters record = Preset("Neutral");
    const Parameters neutral = Parameters::neutral();
    expectRenderingFieldsEqual(record.base, neutral.base, false);
    EXPECT_EQ(record.base.opacity, 1.0f);
    // Gains multiply, so their neutral value is 1 where the sliders have 0.
    for (int i = V::GainRed; i <= V::GainBlueLights; ++i)
        EXPECT_EQ(record.base.values[i], 1.0f) << i;
    for (int j = 0; j < 24; ++j)
        EXPECT_TRUE(record.tableEmpty[j]) << j;
    for (int k = 0; k < 12; ++k) {
        EXPECT_FALSE(record.maskBlocks[k].enabled) << k;
        EXPECT_EQ(record.maskBlocks[k].opacity, 1.0f) << k;
    }
}

TEST(PresetParameters, SliderValuesBecomeFractions)
{
    Preset p("p");
    // Spreads the sliders over -100 to 100 without repeating a value, so a mixed-up index shows.
    // Slider 0 gets -100 and slider 1 gets -63.
    for (int i = 0; i < MaskPreset::ParameterCount; ++i)
        p.parameters[i] = (i * 37) % 201 - 100;
    p.opacity = 45;
    const Parameters record = p;
    // The comparison is exact, so the conversion has to multiply by 0.01f. Dividing by 100 could
    // differ in the last bit.
    for (int i = 0; i <= MaskPreset::TintLights; ++i)
        EXPECT_EQ(record.base.values[i], float(p.parameters[i]) * 0.01f) << i;
    // From Saturation on, the record index is 6 higher, since the six gains sit in between.
    for (int i = MaskPreset::Saturation; i < MaskPreset::ParameterCount; ++i)
        EXPECT_EQ(record.base.values[i + 6], float(p.parameters[i]) * 0.01f) << i;
    EXPECT_EQ(record.base.values[V::Vibrance], float(p.parameters[MaskPreset::Vibrance]) * 0.01f);
    EXPECT_EQ(record.base.values[V::Clarity], float(p.parameters[MaskPreset::Clarity]) * 0.01f);
    EXPECT_FLOAT_EQ(record.base.opacity, 0.45f);
}

TEST(PresetParameters, OutsideValuesAreClamped)
{
    MaskPreset m("Mask 1", 1, 1);
    m.parameters[MaskPreset::Brightness] = 250;
    m.parameters[MaskPreset::Blue] = INT_MIN;
    m.parameters[MaskPreset::Temperature] = 1000;
    m.parameters[MaskPreset::TintLights] = -1000;
    m.opacity = 150;
    MaskParameters block = m;
    EXPECT_EQ(block.values[V::Brightness], 1.0f);
    EXPECT_EQ(block.values[V::Blue], -1.0f);
    EXPECT_EQ(block.values[V::Temperature], 1.0f);
    EXPECT_EQ(block.values[V::TintLights], -1.0f);
    EXPECT_EQ(block.opacity, 1.0f);
    float r, g, b;
    // The gains must come from the clamped temperature, so 1000 gives the same red and green as
    // 100.
    MaskPreset::whiteBalanceGains(100, 0, r, g, b);
    EXPECT_EQ(block.values[V::GainRed], r);
    EXPECT_EQ(block.values[V::GainGreen], g);
    m.opacity = -20;
    block = m;
    EXPECT_EQ(block.opacity, 0.0f);
}

// One pair of slider values with the three gains expected from it.
struct GainCase {
    int temperature;
    int tint;
    float red;
    float green;
    float blue;
};

class WhiteBalanceGains : public ::testing::TestWithParam<GainCase> { };

TEST_P(WhiteBalanceGains, FollowTheRule)
{
    GainCase const& c = GetParam();
    float r, g, b;
    MaskPreset::whiteBalanceGains(c.temperature, c.tint, r, g, b);
    EXPECT_FLOAT_EQ(r, c.red);
    EXPECT_FLOAT_EQ(g, c.green);
    EXPECT_FLOAT_EQ(b, c.blue);

    // Value gains from Temperature and Tint, lights gains from their lights values.
    MaskPreset m("m", 1, 1);
    m.parameters[MaskPreset::Temperature] = c.temperature;
    m.parameters[MaskPreset::Tint] = c.tint;
    // The lights sliders get the opposite signs, so a block that fed the wrong pair into its
    // lights gains would give different numbers.
    m.parameters[MaskPreset::TemperatureLights] = -c.temperature;
    m.parameters[MaskPreset::TintLights] = -c.tint;
    const MaskParameters block = m;
    EXPECT_EQ(block.values[V::GainRed], r);
    EXPECT_EQ(block.values[V::GainGreen], g);
    EXPECT_EQ(block.values[V::GainBlue], b);
    float rl, gl, bl;
    MaskPreset::whiteBalanceGains(-c.temperature, -c.tint, rl, gl, bl);
    EXPECT_EQ(block.values[V::GainRedLights], rl);
    EXPECT_EQ(block.values[V::GainGreenLights], gl);
    EXPECT_EQ(block.values[V::GainBlueLights], bl);
}

// A positive temperature lowers red by 0.007 and green by 0.00525 per step, a negative one lowers
// green by 0.0035 and blue by 0.007. Positive tint raises green by 0.0035 per step, negative tint
// raises red and blue. For 40 and -20, red is 1 - 0.28 + 0.07 = 0.79, green 1 - 0.21 = 0.79 and
// blue 1.07. Inputs beyond 100 act like 100.
INSTANTIATE_TEST_SUITE_P(Rule, WhiteBalanceGains,
    ::testing::Values(GainCase { 0, 0, 1.0f, 1.0f, 1.0f },
        GainCase { 100, 0, 0.3f, 1.0f - 0.0052500004f * 100.0f, 1.0f }, GainCase { -100, 0, 1.0f, 0.65f, 0.3f },
        GainCase { -100, -100, 1.35f, 0.65f, 0.65f }, GainCase { 0, 100, 1.0f, 1.35f, 1.0f },
        GainCase { 40, -20, 1.0f - 0.28f + 0.07f, 1.0f - 0.21f, 1.07f },
        GainCase { -30, 50, 1.0f, 1.0f - 0.105f + 0.175f, 0.79f },
        GainCase { 500, 0, 0.3f, 1.0f - 0.0052500004f * 100.0f, 1.0f }, GainCase { 0, -400, 1.35f, 1.0f, 1.35f }));

// The empty flag has the index of the point list, but the table lies three places further,
// wrapping at 24. List 0 clears flag 0 and fills table 3, and list 23 clears flag 23 and fills
// table 2. Code that reads a table has to test the flag three places back.
TEST(PresetParameters, FlagJGuardsTableJPlusThree)
{
    const PointLCH point(0.35, 0.6, 0.3f);
    for (int j = 0; j < 24; ++j) {
        Preset p("p");
        p.points[j] = { point };
        const Parameters record = p;
        const int table = (j + 3) % 24;
        for (int k = 0; k < 24; ++k)
            EXPECT_EQ(record.tableEmpty[k], k != j) << "list " << j << " flag " << k;
        // Each third list, starting with 2, is interpolated with the last argument true.
        const std::vector<float> expected = CurveAlgorithms::interpolate(p.points[j], 256, j % 3 == 2);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record.tables[table])) << "list " << j;
        EXPECT_FALSE(tableIsZero(record.tables[table], 256)) << "list " << j;
        for (int t = 0; t < 24; ++t) {
            if (t != table) {
                EXPECT_TRUE(tableIsZero(record.tables[t], 256)) << "list " << j << " table " << t;
            }
        }
    }
}

TEST(PresetParameters, HueLuminanceListUsesTheLuminanceRule)
{
    Preset p("p");
    // At this position the luminance and chrominance rules give different tables, which the last
    // check confirms. Without that difference the test could not tell which rule was used.
    p.points[Preset::HueLuminancePoints] = { { 0.98, 0.5, 0.3f } };
    const Parameters record = p;
    EXPECT_FALSE(record.tableEmpty[23]);
    const std::vector<float> luminance = CurveAlgorithms::interpolateLuminance(p.points[23], 256);
    EXPECT_TRUE(std::equal(luminance.begin(), luminance.end(), record.tables[2]));
    EXPECT_NE(CurveAlgorithms::interpolateChrominance(p.points[23], 256), luminance);
}

// Slot numbers start at 1 and blocks at 0, so slot 7 fills block 6. A disabled mask still passes
// on its opacity, here 0.2 in block 4, and just its flag stays off.
TEST(PresetParameters, MasksLandInTheirSlots)
{
    Preset p("p");
    auto seven = mask(7, 35);
    seven->parameters[MaskPreset::Shadows] = 60;
    p.masks = { seven, mask(3, 80), mask(5, 20, false) };
    const Parameters record = p;
    for (int k = 0; k < 12; ++k) {
        const bool enabled = k == 2 || k == 6;
        EXPECT_EQ(record.maskBlocks[k].enabled, enabled) << k;
        const float opacity = k == 2 ? 0.8f : k == 6 ? 0.35f : k == 4 ? 0.2f : 1.0f;
        EXPECT_FLOAT_EQ(record.maskBlocks[k].opacity, opacity) << k;
    }
    EXPECT_FLOAT_EQ(record.maskBlocks[6].values[V::Shadows], 0.6f);
    // The 60 set on slot 7 must not leak into another block or into the base layer.
    EXPECT_EQ(record.maskBlocks[2].values[V::Shadows], 0.0f);
    EXPECT_EQ(record.base.values[V::Shadows], 0.0f);
    EXPECT_EQ(record.maskBlocks[6].values[V::GainRed], 1.0f);
    EXPECT_TRUE(record.maskBlocks[6].curveIdentity[0]);
}

// Masks are written in list order, so the second one overwrites block 3 and its opacity 0.9 stays.
// A lookup with maskPresetAtIndex would return the first instead.
TEST(PresetParameters, LaterMaskWinsASharedSlot)
{
    Preset p("p");
    p.masks = { mask(4, 10), mask(4, 90) };
    const Parameters record = p;
    EXPECT_FLOAT_EQ(record.maskBlocks[3].opacity, 0.9f);
}

TEST(PresetParameters, MasksOutsideTheSlotsAreLeftOut)
{
    Preset p("p");
    // The extreme values matter because subtracting 1 from INT_MIN overflows, so the range has to
    // be tested before the slot becomes a block index.
    for (int slot : { 0, -1, 13, INT_MAX, INT_MIN })
        p.masks.push_back(mask(slot, 50));
    p.masks.push_back(nullptr);
    // Good masks after the bad ones show that an unusable entry is skipped and does not end the
    // loop.
    p.masks.push_back(mask(12, 40));
    p.masks.push_back(mask(1, 60));
    const Parameters record = p;
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(record.maskBlocks[k].enabled, k == 0 || k == 11) << k;
        EXPECT_FLOAT_EQ(record.maskBlocks[k].opacity, k == 0 ? 0.6f : k == 11 ? 0.4f : 1.0f) << k;
    }
}

TEST(PresetParameters, ToneCurveTables)
{
    Preset p("p");
    p.curvePoints = { { 0, 0 }, { 0.4, 0.6 }, { 1, 1 } };
    p.curvePointsB = { { 0, 0.1 }, { 1, 0.9 } };
    // Off the identity by rounding noise only, so it still counts as identity.
    p.curvePointsR = { { 1e-13, 0 }, { 1, 1 } };
    const Parameters record = p;
    EXPECT_FALSE(record.base.curveIdentity[0]);
    EXPECT_TRUE(record.base.curveIdentity[1]);
    EXPECT_TRUE(record.base.curveIdentity[2]);
    EXPECT_FALSE(record.base.curveIdentity[3]);
    const std::vector<float> master = CurveAlgorithms::interpolate(p.curvePoints, 256);
    EXPECT_TRUE(std::equal(master.begin(), master.end(), record.base.curves[0]));
    // A curve table has one entry more than the 256 interpolated ones, and it repeats the last
    // value.
    EXPECT_EQ(record.base.curves[0][256], record.base.curves[0][255]);
    EXPECT_FLOAT_EQ(record.base.curves[3][0], 0.1f);
    EXPECT_FLOAT_EQ(record.base.curves[3][256], 0.9f);
    // An identity curve leaves its table at zero. A reader must look at curveIdentity first, or it
    // would map everything to black.
    EXPECT_TRUE(tableIsZero(record.base.curves[1], 257));
}

// One point with a NaN is no identity curve, so the flag stays false and the table will be used.
// It is therefore filled with the straight line i / 255, which puts 0.2 at entry 51.
TEST(PresetParameters, DamagedCurveGivesAnIdentityTable)
{
    MaskPreset m("m", 1, 1);
    m.curvePointsG = { { 0.5, std::numeric_limits<double>::quiet_NaN() } };
    const MaskParameters block = m;
    EXPECT_FALSE(block.curveIdentity[2]);
    for (int i = 0; i < 256; ++i)
        ASSERT_FLOAT_EQ(block.curves[2][i], float(i) / 255.0f) << i;
    EXPECT_EQ(block.curves[2][256], block.curves[2][255]);
}

TEST(PresetParameters, ConversionLeavesThePresetAlone)
{
    Preset p("p");
    p.parameters[MaskPreset::Temperature] = 30;
    p.masks = { mask(2, 50) };
    p.points[4] = { { 0.1, 0.2, 0.3f } };
    // A clone has its own masks, so a change made to a mask during conversion would show in the
    // comparison.
    const PresetPtr before = p.clone();
    const Parameters record = p;
    (void)record;
    EXPECT_TRUE(p.equals(*before));
    EXPECT_EQ(p.parameters[MaskPreset::Temperature], 30);
}

// ---- white-balance pipette ----

namespace {

// The picked colour after the gains the search chose (no other layers, lights 0).
ColorRGB<float, false> corrected(ColorRGB<float, false> c, int temperature, int tint)
{
    float r, g, b;
    MaskPreset::whiteBalanceGains(temperature, tint, r, g, b);
    // The colour is divided by the gains, and y, their weighted mean, scales the result back. For
    // temperature 100 the gains are 0.3, 0.475 and 1, so y is about 0.48: red grows by about 1.6
    // and blue falls to about 0.48.
    const float y = 0.299f * r + 0.587f * g + 0.114f * b;
    return { c.r * y / r, c.g * y / g, c.b * y / b };
}

// Zero for a pure grey, and 0.25 for the bluish colour used below.
float spread(ColorRGB<float, false> c)
{
    return std::max({ c.r, c.g, c.b }) - std::min({ c.r, c.g, c.b });
}

} // namespace

TEST(WhiteBalancePipette, GreyAndBlackGiveZero)
{
    // A grey needs no correction, and black, negative or non-finite colours give no usable
    // direction. Both kinds must set the sliders to 0 and not leave the old values.
    for (ColorRGB<float, false> c : { ColorRGB<float, false> { 0.4f, 0.4f, 0.4f }, ColorRGB<float, false> { 0, 0, 0 },
             ColorRGB<float, false> { -0.2f, 0.1f, -0.3f },
             ColorRGB<float, false> { std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.2f },
             ColorRGB<float, false> { std::numeric_limits<float>::infinity(), 0.5f, 0.2f } }) {
        MaskPreset m("m", 1, 1);
        m.parameters[MaskPreset::Temperature] = 40;
        m.parameters[MaskPreset::Tint] = -20;
        m.parameters[MaskPreset::TemperatureLights] = 30;
        m.parameters[MaskPreset::TintLights] = 10;
        m.setWB(c, 0, 0, 0, 0);
        EXPECT_EQ(m.parameters[MaskPreset::Temperature], 0);
        EXPECT_EQ(m.parameters[MaskPreset::Tint], 0);
        // setWB writes Temperature and Tint alone. The lights pair waits for setLightsWB.
        EXPECT_EQ(m.parameters[MaskPreset::TemperatureLights], 30);
        m.setLightsWB(c, 0, 0, 0, 0);
        EXPECT_EQ(m.parameters[MaskPreset::TemperatureLights], 0);
        EXPECT_EQ(m.parameters[MaskPreset::TintLights], 0);
    }
}

TEST(WhiteBalancePipette, BluishColourGetsAWarmerTemperature)
{
    const ColorRGB<float, false> bluish { 0.45f, 0.5f, 0.7f };
    MaskPreset m("m", 1, 1);
    m.setWB(bluish, 0, 0, 0, 0);
    const int temperature = m.parameters[MaskPreset::Temperature];
    const int tint = m.parameters[MaskPreset::Tint];
    EXPECT_GT(temperature, 0);
    // The remaining spread has to be below 0.01, which is 2 percent of the green value, down from
    // 0.25.
    EXPECT_LT(spread(corrected(bluish, temperature, tint)), 0.02f * 0.5f);
    EXPECT_GT(spread(bluish), 0.2f);

    // Another layer already adds 20 to the Temperature there.
    MaskPreset shifted("m", 1, 1);
    // Layer amounts are fractions, so 0.2 stands for 20 slider steps. The search counts them in
    // and needs 20 fewer of its own. The tolerance of 1 allows for rounding to whole steps.
    shifted.setWB(bluish, 0.2f, 0, 0, 0);
    EXPECT_NEAR(shifted.parameters[MaskPreset::Temperature], temperature - 20, 1);
    EXPECT_NEAR(shifted.parameters[MaskPreset::Tint], tint, 1);
}

TEST(WhiteBalancePipette, LightsSearchMirrorsTheValueSearch)
{
    const ColorRGB<float, false> bluish { 0.45f, 0.5f, 0.7f };
    MaskPreset m("m", 1, 1);
    m.setLightsWB(bluish, 0, 0, 0, 0);
    EXPECT_GT(m.parameters[MaskPreset::TemperatureLights], 0);
    EXPECT_EQ(m.parameters[MaskPreset::Temperature], 0);
    MaskPreset shifted("m", 1, 1);
    // For the lights the temperature of the other layers is the third amount, so 0.1 there lowers
    // the result by 10.
    shifted.setLightsWB(bluish, 0, 0, 0.1f, 0);
    EXPECT_NEAR(shifted.parameters[MaskPreset::TemperatureLights], m.parameters[MaskPreset::TemperatureLights] - 10, 1);
}

// No particular result is expected from such amounts, just sliders within -100 to 100. The limit
// has to hold before the conversion to int, which is undefined in C++ for NaN or values that do
// not fit.
TEST(WhiteBalancePipette, NonFiniteLayerAmountsStayInRange)
{
    const ColorRGB<float, false> reddish { 0.8f, 0.5f, 0.4f };
    MaskPreset m("m", 1, 1);
    const float inf = std::numeric_limits<float>::infinity();
    m.setWB(reddish, std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f);
    EXPECT_GE(m.parameters[MaskPreset::Temperature], -100);
    EXPECT_LE(m.parameters[MaskPreset::Temperature], 100);
    m.setLightsWB(reddish, 1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(), inf);
    EXPECT_GE(m.parameters[MaskPreset::TintLights], -100);
    EXPECT_LE(m.parameters[MaskPreset::TintLights], 100);
}
