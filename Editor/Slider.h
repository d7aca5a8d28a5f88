#pragma once

// The horizontal slider of the parameter rows: the base slider's value, keys and handle,
// with a painted colour groove chosen by kind, a left press beside the handle that jumps to
// the pointer (a press on the handle drags it from its value), a double click to 0, a
// right-press signal and a wheel that only moves while it can.

#include <QLinearGradient>
#include <QSlider>

// Groove kinds; the values are fixed, the panels pass them as numbers.
enum SliderParameter {
    TemperatureSlider = 0,
    TintSlider = 1,
    SaturationSlider = 2,
    VibranceSlider = 3,
    HueSlider = 4,
    RedSlider = 5,
    GreenSlider = 6,
    BlueSlider = 7,
    DefaultSlider = 8
};

class Slider : public QSlider {
    Q_OBJECT
public:
    explicit Slider(QWidget* parent = nullptr);

    // Rebuilds the four gradients for the kind; a kind above 8 leaves them without stops.
    void setSliderParameter(SliderParameter kind);

signals:
    void mouseRightClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QLinearGradient grooveGradient;
    QLinearGradient grooveShadeGradient;
    QLinearGradient valueGradient;
    QLinearGradient valueShadeGradient;
    // Where a left press on the handle began its drag; (-1, -1) otherwise.
    QPoint handlePress { -1, -1 };
};
