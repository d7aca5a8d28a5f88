#pragma once

// The four tone curves (master, red, green, blue) of the preset or the selected mask: one
// editor shown at a time, chosen by the channel buttons, with resets of the shown curve and
// of all four.

#include "Editor/ParameterPanel.h"
#include "Imaging/Histogram.h"
#include "Presets/Preset.h"

#include <QPointF>

#include <memory>
#include <vector>

namespace Ui {
class CurvesPanel;
}
class QButtonGroup;

class CurvesPanel : public ParameterPanel {
    Q_OBJECT
public:
    explicit CurvesPanel(QWidget* parent = nullptr);
    ~CurvesPanel() override;

    void setPreset(PresetPtr const& preset) override;
    void setMaskPreset(MaskPresetPtr const& maskPreset) override;
    MaskPresetPtr editedPreset() const override { return maskPreset ? maskPreset : MaskPresetPtr(preset); }
    void setHistoryTools(HistoryTools const& tools) override;
    void setHistogram(Histogram const& histogram) override;
    void clearHistogram() override;

signals:
    void pointsChanged(std::vector<QPointF>* points);

public slots:
    void toggledRGB(bool checked);
    void toggledR(bool checked);
    void toggledG(bool checked);
    void toggledB(bool checked);
    void pointsChangedEvent(std::vector<QPointF>* points);
    void on_buttonReset_clicked();
    void on_buttonResetAll_clicked();

private:
    void bind(MaskPreset& target);

    std::unique_ptr<Ui::CurvesPanel> ui;
    PresetPtr preset;
    MaskPresetPtr maskPreset;
    HistoryTools historyTools;
    QButtonGroup* channels = nullptr;
};
