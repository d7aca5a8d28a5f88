#pragma once

// A parameter row with its hue and luminance chart. The chart shows the luminance list while
// "L" is checked, else the lights chroma list while the row shows its Lights pair, else the
// chroma list; clearing and resetting the row clear and reset the shown list too.

#include "Editor/HistoryTools.h"
#include "Editor/Slider.h"
#include "Presets/PointLCH.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <memory>
#include <vector>

namespace Ui {
class ParameterLCHControlEx;
}

class ParameterLCHControlEx : public QWidget {
    Q_OBJECT
public:
    using ImageCreator = QImage (*)(QSize);

    explicit ParameterLCHControlEx(QWidget* parent = nullptr);
    ~ParameterLCHControlEx() override;

    void setSliderParameter(SliderParameter kind);
    void setRange(int min, int max);
    QString label() const;
    QString labelLights() const;
    void setLabelLights(QString const& label);
    bool isLightsChecked() const;
    void setLightsChecked(bool checked);

    void setLabel(QString const& label);
    // The chroma background and colours, given to the chart at once.
    void setImageCreator(ImageCreator creator, QColor const& curve, QColor const& highlight);
    // The luminance background and colours, used while "L" is checked.
    void setLuminanceImageCreator(ImageCreator creator, QColor const& curve, QColor const& highlight);
    void setParameters(int* value, int* base, int* lightsValue, int* lightsBase, std::vector<PointLCH>* points,
        std::vector<PointLCH>* basePoints, std::vector<PointLCH>* lightsPoints, std::vector<PointLCH>* baseLightsPoints,
        std::vector<PointLCH>* luminancePoints, std::vector<PointLCH>* baseLuminancePoints);
    // For a mask preset, which has no point lists: the chart shows one shared empty list.
    void setParameters(int* value, int* base, int* lightsValue, int* lightsBase);
    void setHistoryTools(HistoryTools const& tools);
    void setLCHControlEnabled(bool enabled);
    bool isLuminanceChecked() const;
    void setLuminanceChecked(bool checked);

signals:
    void lightsToggled(bool state);
    void luminanceToggled(bool state);
    void parameterChanged(int* parameter);
    void pointsChanged(std::vector<PointLCH>* points);

public slots:
    void lightsButtonToggled(bool state);
    void luminanceButtonToggled(bool state);
    void clearParameterEvent();
    void parameterResetEvent(int* parameter, bool changed);
    void parameterChangedEvent(int* parameter);
    void pointsChangedEvent(std::vector<PointLCH>* points);

private:
    std::vector<PointLCH>* currentPoints() const;
    std::vector<PointLCH>* currentBasePoints() const;
    void bindChroma(bool lights);

    std::unique_ptr<Ui::ParameterLCHControlEx> ui;
    ImageCreator imageCreator = nullptr;
    ImageCreator luminanceImageCreator = nullptr;
    std::vector<PointLCH>* points = nullptr;
    std::vector<PointLCH>* basePoints = nullptr;
    std::vector<PointLCH>* lightsPoints = nullptr;
    std::vector<PointLCH>* baseLightsPoints = nullptr;
    std::vector<PointLCH>* luminancePoints = nullptr;
    std::vector<PointLCH>* baseLuminancePoints = nullptr;
    // What the chart shows while the row is bound without lists (a mask's values).
    std::vector<PointLCH> noPoints;
    QColor curveColor;
    QColor highlightColor;
    QColor luminanceCurveColor;
    QColor luminanceHighlightColor;
    HistoryTools historyTools;
};
