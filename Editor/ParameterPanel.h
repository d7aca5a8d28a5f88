#pragma once

// What the basic, advanced, colour and curves panels have in common, so that the editing
// session holds them as one list: their controls bind to the preset being edited or to the
// selected mask's preset and record into the history, and every change of a value, a point
// list or a curve is also reported as edited(). GUI thread only.

#include "Editor/HistoryTools.h"
#include "Imaging/ColorRGB.h"
#include "Presets/Preset.h"

#include <QWidget>

struct Histogram;

class ParameterPanel : public QWidget {
    Q_OBJECT
public:
    explicit ParameterPanel(QWidget* parent = nullptr);

    // Binds the controls to preset's fields, unless a mask preset is bound (then it is only kept).
    virtual void setPreset(PresetPtr const& preset) = 0;
    // A mask binds the controls to its fields; null returns to the preset.
    virtual void setMaskPreset(MaskPresetPtr const& maskPreset) = 0;
    // What the controls write into: the bound mask, else the preset.
    virtual MaskPresetPtr editedPreset() const = 0;
    // The panel gives the bundle to each of its controls.
    virtual void setHistoryTools(HistoryTools const& tools) = 0;
    // The histogram of the rendered picture, for a panel that draws it; the others ignore it.
    virtual void setHistogram(Histogram const& histogram);
    virtual void clearHistogram();
    // Marks the colour under the canvas pointer on the panel's hue and luminance charts.
    void selectColor(bool visible, ColorRGB<float, false> const& colour);

signals:
    // Follows every parameterChanged and pointsChanged of the panel.
    void edited();
};
