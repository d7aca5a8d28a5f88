// Conversion of presets into the rendering record and the white-balance pipette.

#include "Core/Parallel.h"
#include "Presets/CurveAlgorithms.h"
#include "Presets/MaskPreset.h"
#include "Presets/Preset.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Range of every slider value, Temperature and Tint included.
constexpr int sliderMin = -100;
constexpr int sliderMax = 100;

float sliderFraction(int value)
{
    return float(std::clamp(value, sliderMin, sliderMax)) * 0.01f;
}

// Truncates a Temperature or Tint value shifted by another layer's amount, clamped.
int wbValue(int value, float fraction)
{
    // 30 shifted by 0.125 gives 42.5 and so 42; the cast cuts towards zero, so -42.5 gives -42.
    const float v = float(value) + 100.0f * fraction;
    // NaN passes through clamp and has no defined int value, so it becomes 0; an infinity becomes
    // the end of the range on its side.
    if (!std::isfinite(v))
        return std::isnan(v) ? 0 : (v > 0.0f ? sliderMax : sliderMin);
    return int(std::clamp(v, float(sliderMin), float(sliderMax)));
}

bool isIdentity(std::vector<QPointF> const& curve)
{
    // Only the plain two-point diagonal counts; a curve with further points on that line is still
    // interpolated.
    return curve.size() == 2 && curve[0] == QPointF(0.0, 0.0) && curve[1] == QPointF(1.0, 1.0);
}

float luma(float r, float g, float b)
{
    return 0.299f * r + 0.587f * g + 0.114f * b;
}

// Squared distance of the corrected colour from grey; false when it is not defined.
bool wbError(float R, float G, float B, float Y, float W, float Rl, float Gl, float Bl, float Rv, float Gv, float Bv,
    float& error)
{
    const float Yv = luma(Rv, Gv, Bv);
    // Y blends from the weight W to the lights gain: with W = 1 and Rl = 0.8, Y = 0.5 gives 0.9. A
    // Y above 1 goes past Rl and can bring the product to 0, which must not become a divisor
    // below.
    const float rl = W + Y * (Rl - W);
    const float gl = W + Y * (Gl - W);
    const float bl = W + Y * (Bl - W);
    const float dr = rl * Rv;
    const float dg = gl * Gv;
    const float db = bl * Bv;
    if (dr == 0.0f || dg == 0.0f || db == 0.0f)
        return false;
    const float r = R * Yv * W / dr;
    const float g = G * Yv * W / dg;
    const float b = B * Yv * W / db;
    const float y = luma(r, g, b);
    error = (r - y) * (r - y) + (g - y) * (g - y) + (b - y) * (b - y);
    return true;
}

// A colour the pipette can work with: finite, brighter than black, not grey.
bool pickable(ColorRGB<float, false> const& c, float& Y)
{
    if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b))
        return false;
    Y = luma(c.r, c.g, c.b);
    if (!(Y > 0.0f))
        return false;
    return std::min({ c.r, c.g, c.b }) != std::max({ c.r, c.g, c.b });
}

} // namespace

// Temperature -100 gives the gains 1, 0.65, 0.3 and +100 gives 0.3, 0.475, 1. Tint is added
// afterwards: temperature 50 with tint -20 gives about 0.72, 0.7375, 1.07. Both at 0 give 1, 1, 1.
void MaskPreset::whiteBalanceGains(int temperature, int tint, float& red, float& green, float& blue)
{
    const float T = float(std::clamp(temperature, sliderMin, sliderMax));
    const float K = float(std::clamp(tint, sliderMin, sliderMax));
    if (T < 0.0f) {
        red = 1.0f;
        green = 1.0f + 0.0035f * T;
        blue = 1.0f + 0.007f * T;
    } else {
        red = 1.0f - 0.007f * T;
        green = 1.0f - 0.0052500004f * T;
        blue = 1.0f;
    }
    if (K < 0.0f) {
        red -= 0.0035f * K;
        blue -= 0.0035f * K;
    } else {
        green += 0.0035f * K;
    }
}

void MaskPreset::copyToParameters(MaskParameters& block) const
{
    using V = MaskParameters;
    for (int i = 0; i <= TintLights; ++i)
        block.values[i] = sliderFraction(parameters[i]);
    // From Saturation on, a value sits six places later in the block than in parameters, so a
    // change to either order must keep this shift right.
    for (int i = Saturation; i < ParameterCount; ++i)
        block.values[i + 6] = sliderFraction(parameters[i]);
    whiteBalanceGains(parameters[Temperature], parameters[Tint], block.values[V::GainRed], block.values[V::GainGreen],
        block.values[V::GainBlue]);
    whiteBalanceGains(parameters[TemperatureLights], parameters[TintLights], block.values[V::GainRedLights],
        block.values[V::GainGreenLights], block.values[V::GainBlueLights]);

    std::vector<QPointF> const* curves[4] = { &curvePoints, &curvePointsR, &curvePointsG, &curvePointsB };
    bool work = false;
    for (int c = 0; c < 4; ++c) {
        block.curveIdentity[c] = isIdentity(*curves[c]);
        work = work || !block.curveIdentity[c];
    }
    block.enabled = enabled;
    block.opacity = float(std::clamp(opacity, 0, 100)) / 100.0f;

    // With four identity curves the tables stay as the caller passed them, so curveIdentity has to
    // be looked at before a table is used.
    if (!work)
        return;
    // Each index writes only its own table, so the four runs need no lock.
    parallel_for_(
        0, 4, 1,
        [&block, &curves](int c) {
            if (block.curveIdentity[c])
                return;
            CurveAlgorithms::interpolate(*curves[c], block.curves[c], 256, 1);
            // Entry 256 repeats entry 255, so a lookup that also reads the next entry stays inside
            // the table.
            block.curves[c][256] = block.curves[c][255];
        },
        hardwareThreads());
}

MaskPreset::operator MaskParameters() const
{
    MaskParameters block {};
    block.opacity = 1.0f;
    copyToParameters(block);
    return block;
}

Preset::operator Parameters() const
{
    Parameters record {};
    record.base.opacity = 1.0f;
    for (MaskParameters& block : record.maskBlocks)
        block.opacity = 1.0f;

    copyToParameters(record.base);

    for (int j = 0; j < PointListCount; ++j)
        record.tableEmpty[j] = points[j].empty();

    std::vector<std::function<void()>> jobs;
    jobs.reserve(PointListCount);
    for (int t = 0; t < PointListCount; ++t) {
        // Table 0 takes list 21, table 3 list 0 and table 23 list 20. As 21 is a multiple of 3, a
        // list keeps its kind. The empty flags go by list and not by table: list 0 has flag 0 but
        // table 3.
        const int j = (t + 21) % PointListCount;
        float* table = record.tables[t];
        std::vector<PointLCH> const* list = &points[j];
        const bool skip = record.tableEmpty[j];
        const bool luminance = j % 3 == 2;
        // Captured by value, because the loop's locals are gone when the job runs. The pointers
        // lead into points and record, so the jobs must be finished before record is returned.
        jobs.push_back([=]() {
            if (skip)
                return;
            if (luminance)
                CurveAlgorithms::interpolateLuminance(*list, table, 256, 1);
            else
                CurveAlgorithms::interpolateChrominance(*list, table, 256, 1);
        });
    }
    parallel_for_(
        0, PointListCount, 1, [&jobs](int i) { jobs[size_t(i)](); }, hardwareThreads());

    for (MaskParameters& block : record.maskBlocks) {
        block.enabled = false;
        block.opacity = 1.0f;
    }
    // A slot outside 1..12 can only come from a damaged file: that mask is left out.
    for (MaskPresetPtr const& mask : masks) {
        if (!mask || mask->maskIndex < 1 || mask->maskIndex > 12)
            continue;
        // Slot 3 fills block 2. If two masks name the same slot, the later one in the list stays.
        record.maskBlocks[mask->maskIndex - 1] = MaskParameters(*mask);
    }
    return record;
}

void MaskPreset::setWB(ColorRGB<float, false> const& colour, float a, float b, float c, float d)
{
    // Reset first, so a colour that cannot be used, or for which no pair gives a defined error,
    // leaves both sliders at 0.
    parameters[Temperature] = 0;
    parameters[Tint] = 0;
    float Y = 0.0f;
    if (!pickable(colour, Y))
        return;

    float Rl, Gl, Bl;
    // The lights gains do not change during the search, so they and W are computed once.
    whiteBalanceGains(wbValue(parameters[TemperatureLights], c), wbValue(parameters[TintLights], d), Rl, Gl, Bl);
    const float W = luma(Rl, Gl, Bl);

    float best = FLT_MAX;
    for (int i = sliderMin; i <= sliderMax; ++i) {
        for (int j = sliderMin; j <= sliderMax; ++j) {
            float Rv, Gv, Bv;
            whiteBalanceGains(wbValue(i, a), wbValue(j, b), Rv, Gv, Bv);
            float error;
            // All 201 x 201 pairs are tried. The strict comparison keeps the first of equal errors
            // and passes over NaN: with a = 0.5 every i from 50 up is clamped to 100, so of these
            // only 50 can win.
            if (wbError(colour.r, colour.g, colour.b, Y, W, Rl, Gl, Bl, Rv, Gv, Bv, error) && error < best) {
                best = error;
                parameters[Temperature] = i;
                parameters[Tint] = j;
            }
        }
    }
}

// The same search as setWB with the roles swapped: the main gains are fixed and the lights pair
// varies. The result depends on the main sliders as they are now, so setting those first matters.
void MaskPreset::setLightsWB(ColorRGB<float, false> const& colour, float a, float b, float c, float d)
{
    parameters[TemperatureLights] = 0;
    parameters[TintLights] = 0;
    float Y = 0.0f;
    if (!pickable(colour, Y))
        return;

    float Rv, Gv, Bv;
    whiteBalanceGains(wbValue(parameters[Temperature], a), wbValue(parameters[Tint], b), Rv, Gv, Bv);

    float best = FLT_MAX;
    for (int i = sliderMin; i <= sliderMax; ++i) {
        for (int j = sliderMin; j <= sliderMax; ++j) {
            float Rl, Gl, Bl;
            whiteBalanceGains(wbValue(i, c), wbValue(j, d), Rl, Gl, Bl);
            // W comes from the lights gains being tried, so here it has to be computed anew for
            // each pair.
            const float W = luma(Rl, Gl, Bl);
            float error;
            if (wbError(colour.r, colour.g, colour.b, Y, W, Rl, Gl, Bl, Rv, Gv, Bv, error) && error < best) {
                best = error;
                parameters[TemperatureLights] = i;
                parameters[TintLights] = j;
            }
        }
    }
}
