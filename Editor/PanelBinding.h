#pragma once

// Shared by the parameter panels: where a parameter's base value lives, and the chart colours.

#include "Presets/Preset.h"
#include "Widgets/IccPalette.h"

#include <QColor>

namespace PanelBinding {

// The base copy of a slider value (the base array leaves a gap after the tint pair).
inline int* baseOf(MaskPreset& preset, int parameter)
{
    return &preset.baseParameters[parameter <= MaskPreset::TintLights ? parameter : parameter + 6];
}

inline int* valueOf(MaskPreset& preset, int parameter)
{
    return &preset.parameters[parameter];
}

// Chart colours: white curves over chroma backgrounds, yellow ones over luminance backgrounds.
inline QColor chromaCurve()
{
    return QColor(255, 255, 255, 180);
}
inline QColor chromaHighlight()
{
    return QColor(255, 255, 255);
}
inline QColor luminanceCurve()
{
    return monitorColor(255, 255, 0, 190);
}
inline QColor luminanceHighlight()
{
    return monitorColor(255, 255, 128, 255);
}

// Binds a charted row to a parameter and its lights value; lists only with a preset.
template <class Control> void bindCharted(Control* control, MaskPreset& target, Preset* preset, int parameter, int list)
{
    if (preset)
        control->setParameters(valueOf(target, parameter), baseOf(target, parameter), valueOf(target, parameter + 1),
            baseOf(target, parameter + 1), &preset->points[list], &preset->basePoints[list],
            &preset->points[list + 1], &preset->basePoints[list + 1], &preset->points[list + 2],
            &preset->basePoints[list + 2]);
    else
        control->setParameters(valueOf(target, parameter), baseOf(target, parameter), valueOf(target, parameter + 1),
            baseOf(target, parameter + 1));
}

template <class Control> void bindPair(Control* control, MaskPreset& target, int parameter)
{
    control->setParameters(valueOf(target, parameter), baseOf(target, parameter), valueOf(target, parameter + 1),
        baseOf(target, parameter + 1));
}

} // namespace PanelBinding
