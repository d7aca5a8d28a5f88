#pragma once

// The basic tone parameters of the picture or of the selected mask: brightness and contrast
// with their charts, white point, highlights protection, lights, midtones, shadows, blacks,
// black point and sharpening, bound by pointer to the preset being edited.

#include "Editor/ParameterPanel.h"
#include "Presets/Preset.h"

#include <memory>
#include <vector>

namespace Ui {
class BasicPanel;
}

class BasicPanel : public ParameterPanel {
    Q_OBJECT
public:
    explicit BasicPanel(QWidget* parent = nullptr);
    ~BasicPanel() override;

    // Binds the controls, unless a mask preset is bound (then it is only kept).
    void setPreset(PresetPtr const& preset) override;
    // A mask binds the controls to its fields and disables the charts; null returns to the preset.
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
    void bind(MaskPreset& target, Preset* preset);

    std::unique_ptr<Ui::BasicPanel> ui;
    PresetPtr preset;
    MaskPresetPtr maskPreset;
    HistoryTools historyTools;
};
