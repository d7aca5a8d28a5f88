#pragma once

// The adjustments of a whole picture: its own adjustment set, 24 hue/luminance point
// lists with their base copies, up to twelve mask presets and three flags.

#include "HDR-Engine/Parameters.h"
#include "Presets/MaskPreset.h"
#include "Presets/PointLCH.h"

#include <QMetaType>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class Preset;
using PresetPtr = std::shared_ptr<Preset>;

class Preset : public MaskPreset {
public:
    // List 3k + kind belongs to adjustment k; kind 0 Points, 1 LightsPoints, 2 LuminancePoints.
    enum PointList {
        BrightnessPoints = 0,
        BrightnessLightsPoints = 1,
        BrightnessLuminancePoints = 2,
        ContrastPoints = 3,
        ContrastLightsPoints = 4,
        ContrastLuminancePoints = 5,
        MidtoneContrastPoints = 6,
        MidtoneContrastLightsPoints = 7,
        MidtoneContrastLuminancePoints = 8,
        EmphasizingLightPoints = 9,
        EmphasizingLightLightsPoints = 10,
        EmphasizingLightLuminancePoints = 11,
        DetailsPoints = 12,
        DetailsLightsPoints = 13,
        DetailsLuminancePoints = 14,
        ClarityPoints = 15,
        ClarityLightsPoints = 16,
        ClarityLuminancePoints = 17,
        SaturationPoints = 18,
        SaturationLightsPoints = 19,
        SaturationLuminancePoints = 20,
        HuePoints = 21,
        HueLightsPoints = 22,
        HueLuminancePoints = 23,
        PointListCount = 24
    };

    // For containers that fill every field from a stream: no flags set.
    Preset();
    explicit Preset(QString const& name);
    Preset(Preset const&) = default;
    Preset& operator=(Preset const&) = default;

    ~Preset() override;
    MaskPresetPtr cloneWithoutMasks() const override;
    QString displayName() const override;
    void copyToBaseParameters() override;
    bool equals(MaskPreset const& other) const override;
    bool equalsWithoutMasks(MaskPreset const& other) const override;
    MaskPresetPtr baseClone() const override;

    // Deep copy: the mask presets are copied too.
    PresetPtr clone() const;

    // The first mask preset driving mask slot index, or null.
    MaskPresetPtr maskPresetAtIndex(int index) const;
    // Its position in the mask list, or 0 when no mask preset drives that slot.
    int maskNumberAtIndex(int index) const;

    // The whole rendering record.
    operator Parameters() const;

    // The preset's file name + ".prs" in the user preset folder: save makes the current
    // values the base values and writes it; remove deletes it. Names that are not
    // plain file names are refused.
    bool save();
    bool remove();

    std::vector<PointLCH> points[PointListCount];
    std::vector<PointLCH> basePoints[PointListCount];
    std::vector<MaskPresetPtr> masks;
    bool predefined = false;
    bool modified = false;
    bool currentSettings = false;

    // Translated display names of the predefined presets, by name.
    static std::map<QString, QString> displayName_;
};

// Orders presets by their lowered names.
struct PresetNameLess {
    bool operator()(PresetPtr const& a, PresetPtr const& b) const;
};

Q_DECLARE_METATYPE(PresetPtr)
