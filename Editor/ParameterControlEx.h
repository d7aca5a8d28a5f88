#pragma once

// A parameter row with a value and its Lights value, one pair shown at a time and switched
// by a small checkable button. The same editing rules as ParameterControl, acting on the
// shown pair; it also reports clearing and resetting, so that a chart can follow.

#include "Editor/HistoryTools.h"
#include "Editor/Slider.h"

#include <QWidget>

#include <memory>

namespace Ui {
class ParameterControlEx;
}
class QLabel;
class SpinBox;

class ParameterControlEx : public QWidget {
    Q_OBJECT
public:
    explicit ParameterControlEx(QWidget* parent = nullptr);
    ~ParameterControlEx() override;

    // Binds both pairs; the sliders show the values clamped to their range, nothing is
    // written, signalled or recorded.
    void setParameters(int* value, int* base, int* lightsValue, int* lightsBase);
    void setHistoryTools(HistoryTools const& tools);
    QString label() const;
    void setLabel(QString const& label);
    QString labelLights() const;
    void setLabelLights(QString const& label);
    void setRange(int min, int max);
    void setSliderParameter(SliderParameter kind);
    bool isLightsChecked() const;
    // Only sets the button; the switch follows through its toggled signal.
    void setLightsChecked(bool checked);

signals:
    void parameterChanged(int* parameter);
    void lightsToggled(bool state);
    // A double click set the shown value to 0.
    void clearParameter();
    // A right click asked to restore the shown value to its base; changed: it differed.
    void parameterReset(int* parameter, bool changed);

public slots:
    void lightsButtonToggled(bool state);
    void sliderRightClick();
    void sliderLightsRightClick();
    void on_slider_valueChanged(int value);
    void on_sliderLights_valueChanged(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The pair acted on, chosen by the lights button.
    struct Pair {
        QLabel* label;
        SpinBox* spinBox;
        Slider* slider;
        int* value;
        int* base;
    };
    Pair shown() const;
    void valueChanged(int* target, int v);
    // Restores the base (kept inside the range); answers whether the value differed.
    bool resetToBase(Pair const& pair);
    void addItem(Pair const& pair, QString const& number, bool endOfEdit, bool merge);

    std::unique_ptr<Ui::ParameterControlEx> ui;
    int* value = nullptr;
    int* base = nullptr;
    int* lightsValue = nullptr;
    int* lightsBase = nullptr;
    bool updating = false;
    bool dragging = false;
    HistoryTools historyTools;
};
