#pragma once

// The four local-contrast parameters with their hue and luminance charts: Midtone Contrast,
// Emphasizing Light, Details and Clarity, bound to the preset or the selected mask.

#include "Editor/ParameterPanel.h"
#include "Presets/Preset.h"

#include <memory>
#include <vector>

namespace Ui {
class AdvancedPanel;
}
class ParameterLCHControlEx;

class AdvancedPanel : public ParameterPanel {
    Q_OBJECT
public:
    explicit AdvancedPanel(QWidget* parent = nullptr);
    ~AdvancedPanel() override;

    void setPreset(PresetPtr const& preset) override;
    void setMaskPreset(MaskPresetPtr const& maskPreset) override;
    MaskPresetPtr editedPreset() const override { return maskPreset ? maskPreset : MaskPresetPtr(preset); }
    void setHistoryTools(HistoryTools const& tools) override;

signals:
    void parameterChanged(int* parameter);
    void pointsChanged(std::vector<PointLCH>* points);

public slots:
    void lightsToggled(bool state);
    void parameterChangedEvent(int* parameter);
    void pointsChangedEvent(std::vector<PointLCH>* points);

private:
    std::vector<ParameterLCHControlEx*> controls() const;

    std::unique_ptr<Ui::AdvancedPanel> ui;
    PresetPtr preset;
    MaskPresetPtr maskPreset;
};
