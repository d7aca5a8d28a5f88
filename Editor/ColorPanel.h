#pragma once

// The colour parameters (Temperature, Tint, Saturation, Vibrance, Hue, Red, Green, Blue) with
// the white-balance pipette and reset. Hands the canvas a ColorTools bundle for the pipette.

#include "Editor/ColorTools.h"
#include "Editor/ParameterPanel.h"
#include "Presets/Preset.h"

#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class ColorPanel;
}

class ColorPanel : public ParameterPanel {
    Q_OBJECT
public:
    explicit ColorPanel(QWidget* parent = nullptr);
    ~ColorPanel() override;

    void setPreset(PresetPtr const& preset) override;
    void setMaskPreset(MaskPresetPtr const& maskPreset) override;
    MaskPresetPtr editedPreset() const override { return maskPreset ? maskPreset : MaskPresetPtr(preset); }
    void setHistoryTools(HistoryTools const& tools) override;
    // The pipette bundle; its members capture this panel.
    ColorTools tools() const;
    // Sets Temperature and Tint (or their lights values) of the edited preset so that the
    // picked colour turns neutral, moves the two sliders and records "White Balance: set".
    void setWb(ColorRGB<float, false> const& colour, float a, float b, float c, float d);

signals:
    void parameterChanged(int* parameter);
    void pointsChanged(std::vector<PointLCH>* points);

public slots:
    void toolsChanged();
    void on_resetWBButton_clicked();
    void lightsToggled(bool state);
    void parameterChangedEvent(int* parameter);
    void pointsChangedEvent(std::vector<PointLCH>* points);

private:
    MaskPresetPtr target() const;
    void bindWhiteBalance(MaskPreset& target);
    void addWhiteBalanceItem(char const* verb);

    std::unique_ptr<Ui::ColorPanel> ui;
    PresetPtr preset;
    MaskPresetPtr maskPreset;
    HistoryTools historyTools;
    std::vector<std::function<void()>> listeners;
};
