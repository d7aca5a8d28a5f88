#pragma once

// One complete set of adjustments: slider values, tone curves, their base copies and
// the fields a mask needs. The preset of the whole picture derives from it.

#include "HDR-Engine/Parameters.h"
#include "Imaging/ColorRGB.h"

#include <QMetaType>
#include <QPointF>
#include <QString>

#include <memory>
#include <vector>

class MaskPreset;
using MaskPresetPtr = std::shared_ptr<MaskPreset>;

class MaskPreset {
public:
    // Indices of the 38 slider values.
    enum Parameter {
        Brightness = 0,
        BrightnessLights = 1,
        Contrast = 2,
        ContrastLights = 3,
        HighlightsProtection = 4,
        Lights = 5,
        LightsBlacks = 6,
        Midtones = 7,
        MidtonesBlacks = 8,
        Shadows = 9,
        Blacks = 10,
        WhitePoint = 11,
        BlackPoint = 12,
        Sharpening = 13,
        MidtoneContrast = 14,
        MidtoneContrastLights = 15,
        EmphasizingLight = 16,
        EmphasizingLightLights = 17,
        Details = 18,
        DetailsLights = 19,
        Clarity = 20,
        ClarityLights = 21,
        Temperature = 22,
        TemperatureLights = 23,
        Tint = 24,
        TintLights = 25,
        Saturation = 26,
        SaturationLights = 27,
        Vibrance = 28,
        VibranceLights = 29,
        Hue = 30,
        HueLights = 31,
        Red = 32,
        RedLights = 33,
        Green = 34,
        GreenLights = 35,
        Blue = 36,
        BlueLights = 37,
        ParameterCount = 38
    };
    static constexpr int BaseParameterCount = 44;

    // For containers that fill every field from a stream: empty curves and strings,
    // every number 0.
    MaskPreset();
    MaskPreset(QString const& name, int number, int maskIndex);
    MaskPreset(MaskPreset const&) = default;
    MaskPreset& operator=(MaskPreset const&) = default;

    virtual ~MaskPreset();
    virtual MaskPresetPtr cloneWithoutMasks() const;
    virtual QString displayName() const;
    virtual void copyToBaseParameters();
    virtual bool equals(MaskPreset const& other) const;
    virtual bool equalsWithoutMasks(MaskPreset const& other) const;
    virtual MaskPresetPtr baseClone() const;

    // A copy as a shared pointer; deep for a preset.
    MaskPresetPtr clone() const;

    // Opacity 100, every slider 0, every curve the identity (0,0)-(1,1).
    void initParameters();

    // Fills one block of the rendering record.
    void copyToParameters(MaskParameters& block) const;
    operator MaskParameters() const;

    // White-balance pipette: the Temperature and Tint values (or lights values) that
    // make the picked colour neutral, given what the other layers add there (a, b, c, d:
    // Temperature, Tint, Temperature lights, Tint lights, as fractions).
    void setWB(ColorRGB<float, false> const& colour, float a, float b, float c, float d);
    void setLightsWB(ColorRGB<float, false> const& colour, float a, float b, float c, float d);

    // The white-balance gains of a Temperature and a Tint value (clamped to -100..100).
    static void whiteBalanceGains(int temperature, int tint, float& red, float& green, float& blue);

    // Compare the lowered names only.
    bool operator==(MaskPreset const& other) const;
    bool operator!=(MaskPreset const& other) const;
    bool operator<(MaskPreset const& other) const;
    bool operator>(MaskPreset const& other) const;
    bool operator<=(MaskPreset const& other) const;
    bool operator>=(MaskPreset const& other) const;

    int parameters[ParameterCount] = {};
    std::vector<QPointF> curvePoints;
    std::vector<QPointF> curvePointsR;
    std::vector<QPointF> curvePointsG;
    std::vector<QPointF> curvePointsB;
    // Laid out like MaskParameters::values; slots 26..31 are only carried along.
    int baseParameters[BaseParameterCount] = {};
    std::vector<QPointF> baseCurvePoints;
    std::vector<QPointF> baseCurvePointsR;
    std::vector<QPointF> baseCurvePointsG;
    std::vector<QPointF> baseCurvePointsB;
    QString historyText;
    QString name;
    bool enabled = false;
    int opacity = 0;
    int maskIndex = 0;
    int number = 0;
};

Q_DECLARE_METATYPE(MaskPresetPtr)
