#pragma once

// One parameter row: label, spin box and slider bound by pointer to an integer of the preset
// being edited. Every change is written through the pointer, signalled and recorded in the
// history; double click clears to 0, right click restores the base value, typing goes to the
// spin box, Ctrl+Z and Ctrl+Shift+Z in the spin box undo and redo.

#include "Editor/HistoryTools.h"
#include "Editor/Slider.h"

#include <QWidget>

#include <memory>

namespace Ui {
class ParameterControl;
}

class ParameterControl : public QWidget {
    Q_OBJECT
public:
    explicit ParameterControl(QWidget* parent = nullptr);
    ~ParameterControl() override;

    // Binds the value and its base; the slider shows the value clamped to its range,
    // nothing is written, signalled or recorded.
    void setParameters(int* value, int* base);
    void setHistoryTools(HistoryTools const& tools);
    QString label() const;
    void setLabel(QString const& label);
    void setRange(int min, int max);
    void setSliderParameter(SliderParameter kind);

signals:
    void parameterChanged(int* parameter);

public slots:
    void sliderRightClick();
    void on_slider_valueChanged(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void resetToBase();
    void addItem(QString const& suffix, bool endOfEdit, bool merge);

    std::unique_ptr<Ui::ParameterControl> ui;
    int* value = nullptr;
    int* base = nullptr;
    bool updating = false;
    bool dragging = false;
    HistoryTools historyTools;
};
