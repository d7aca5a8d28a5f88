/*
 * Runs two value and slider pairs through one event filter and one write path. The filter acts on
 * the pair that shown() picks from the lights button, while each slider's own change goes to
 * valueChanged with its own pointer. Clearing and resetting are signalled besides the value
 * change, even when the number stays the same, because a chart may still have points to clear or
 * restore. As long as either value is unbound, the filter lets events through untouched.
 */
#include "Editor/ParameterControlEx.h"

#include "Editor/ParameterControlEvents.h"

#include "ui_ParameterControlEx.h"

#include <QApplication>
#include <QWheelEvent>

using namespace ParameterControlEvents;

ParameterControlEx::ParameterControlEx(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::ParameterControlEx)
{
    if (objectName().isEmpty())
        setObjectName("ParameterControlEx");
    ui->setupUi(this);
    if (devicePixelRatioF() > 1.0)
        ui->pushButton->setStyleSheet("padding-top: -1px; font: 10px;");
    connect(ui->pushButton, &QPushButton::toggled, this, &ParameterControlEx::lightsButtonToggled);
    // One filter serves both pairs and the row's background. The lights button is left out, so its
    // clicks are handled by the button alone.
    for (QObject* o : std::initializer_list<QObject*> {
             this, ui->label, ui->labelLights, ui->slider, ui->sliderLights, ui->spinBox, ui->spinBoxLights })
        o->installEventFilter(this);
    connect(ui->slider, &Slider::mouseRightClick, this, &ParameterControlEx::sliderRightClick);
    connect(ui->sliderLights, &Slider::mouseRightClick, this, &ParameterControlEx::sliderLightsRightClick);
    ui->label->setFont(QApplication::font());
    ui->labelLights->setFont(QApplication::font());
}

ParameterControlEx::~ParameterControlEx() = default;

void ParameterControlEx::setParameters(int* value_, int* base_, int* lightsValue_, int* lightsBase_)
{
    value = value_;
    base = base_;
    lightsValue = lightsValue_;
    lightsBase = lightsBase_;
    // The flag spans both sliders, because each setValue would otherwise come back through
    // valueChanged, be signalled and end up in the history. Both value pointers are read here and
    // must not be null.
    updating = true;
    ui->slider->setValue(*value);
    ui->sliderLights->setValue(*lightsValue);
    updating = false;
}

void ParameterControlEx::setHistoryTools(HistoryTools const& tools)
{
    historyTools = tools;
}

QString ParameterControlEx::label() const
{
    return ui->label->text();
}

void ParameterControlEx::setLabel(QString const& label)
{
    ui->label->setText(label);
}

QString ParameterControlEx::labelLights() const
{
    return ui->labelLights->text();
}

void ParameterControlEx::setLabelLights(QString const& label)
{
    ui->labelLights->setText(label);
}

void ParameterControlEx::setRange(int min, int max)
{
    ui->slider->setRange(min, max);
    ui->sliderLights->setRange(min, max);
    ui->spinBox->setRange(min, max);
    ui->spinBoxLights->setRange(min, max);
}

void ParameterControlEx::setSliderParameter(SliderParameter kind)
{
    ui->slider->setSliderParameter(kind);
    ui->sliderLights->setSliderParameter(kind);
}

bool ParameterControlEx::isLightsChecked() const
{
    return ui->pushButton->isChecked();
}

void ParameterControlEx::setLightsChecked(bool checked)
{
    ui->pushButton->setChecked(checked);
}

void ParameterControlEx::lightsButtonToggled(bool state)
{
    // Both stacks turn before the signal goes out, so listeners find the button and the visible
    // pages already in agreement.
    ui->stackedWidget->setCurrentIndex(state ? 1 : 0);
    ui->stackedWidget_2->setCurrentIndex(state ? 1 : 0);
    emit lightsToggled(state);
}

ParameterControlEx::Pair ParameterControlEx::shown() const
{
    if (isLightsChecked())
        return { ui->labelLights, ui->spinBoxLights, ui->sliderLights, lightsValue, lightsBase };
    return { ui->label, ui->spinBox, ui->slider, value, base };
}

void ParameterControlEx::on_slider_valueChanged(int v)
{
    valueChanged(value, v);
}

void ParameterControlEx::on_sliderLights_valueChanged(int v)
{
    valueChanged(lightsValue, v);
}

void ParameterControlEx::valueChanged(int* target, int v)
{
    if (updating || !target)
        return;
    *target = v;
    emit parameterChanged(target);
    if (!dragging) {
        // The label is found by comparing pointers, so the two values must be separate integers;
        // if they were one, the main value would be recorded under the Lights label.
        QLabel* label = target == lightsValue ? ui->labelLights : ui->label;
        historyTools.addItem(label->text() + ": " + QString::number(v), target, false, false);
    }
}

bool ParameterControlEx::resetToBase(Pair const& pair)
{
    // The base pointer is read unchecked and must not be null. With a range up to 100, a base of
    // 120 gives 100. If the value was 150, the slider already stands at 100 and emits nothing, so
    // valueChanged is called directly and the answer is true.
    int const target = clamped(*pair.base, pair.slider->minimum(), pair.slider->maximum());
    if (*pair.value == target)
        return false;
    *pair.value = target;
    if (pair.slider->value() != target)
        pair.slider->setValue(target);
    else
        valueChanged(pair.value, target);
    return true;
}

void ParameterControlEx::sliderRightClick()
{
    if (!value)
        return;
    // The pair is built here instead of taken from shown(), so this slot resets the main value
    // whichever way the lights button stands.
    Pair const pair { ui->label, ui->spinBox, ui->slider, value, base };
    // The argument is evaluated first, so parameterChanged goes out before parameterReset. The
    // signal is sent even when the value already matched its base, since the curve may still
    // differ.
    emit parameterReset(value, resetToBase(pair));
}

void ParameterControlEx::sliderLightsRightClick()
{
    if (!lightsValue)
        return;
    Pair const pair { ui->labelLights, ui->spinBoxLights, ui->sliderLights, lightsValue, lightsBase };
    emit parameterReset(lightsValue, resetToBase(pair));
}

void ParameterControlEx::addItem(Pair const& pair, QString const& number, bool endOfEdit, bool merge)
{
    historyTools.addItem(pair.label->text() + ": " + number, pair.value, endOfEdit, merge);
}

bool ParameterControlEx::eventFilter(QObject* watched, QEvent* event)
{
    if (!value || !lightsValue)
        return false;
    // The pair follows the lights button and not the watched widget, and it stays the same for the
    // whole event.
    Pair const pair = shown();
    auto const curve = [](int v) { return QString::number(v) + " (curve)"; };
    if (watched == ui->slider || watched == ui->sliderLights) {
        if (isMouse(event, QEvent::MouseButtonPress, Qt::LeftButton)) {
            dragging = true;
        } else if (isMouse(event, QEvent::MouseButtonRelease, Qt::LeftButton)) {
            dragging = false;
            addItem(pair, QString::number(*pair.value), true, false);
        } else if (isMouse(event, QEvent::MouseButtonRelease, Qt::RightButton)) {
            addItem(pair, curve(*pair.value), true, false);
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                // The order matters: the flag silences the item from setValue, clearParameter lets
                // the chart drop its points, and only then is one merged item recorded, with both
                // changes in place.
                dragging = true;
                pair.slider->setValue(0);
                emit clearParameter();
                addItem(pair, curve(*pair.value), true, true);
                dragging = false;
            }
            return true;
        } else if (claimsTypedNumber(event)) {
            return true;
        } else if (event->type() == QEvent::KeyPress) {
            if (typeIntoSpinBox(static_cast<QKeyEvent*>(event), pair.spinBox))
                return true;
        }
        return false;
    }
    if (watched == ui->spinBox || watched == ui->spinBoxLights) {
        return spinBoxHistoryEvent(event, historyTools);
    }
    if (watched == ui->label || watched == ui->labelLights || watched == this) {
        if (event->type() == QEvent::MouseButtonPress)
            pair.slider->setFocus();
        if (watched == this && !onMiddleRow(event))
            return false;
        if (event->type() == QEvent::Wheel) {
            wheelSlider(static_cast<QWheelEvent*>(event), pair.slider);
        } else if (isMouse(event, QEvent::MouseButtonDblClick, Qt::LeftButton)) {
            pair.slider->setValue(0);
            emit clearParameter();
            addItem(pair, "0 (curve)", true, false);
        } else if (isMouse(event, QEvent::MouseButtonPress, Qt::RightButton)) {
            // The reset is signalled before the item is added, so directly connected listeners
            // have restored the curve by the time it is recorded.
            emit parameterReset(pair.value, resetToBase(pair));
            addItem(pair, curve(*pair.value), true, false);
        }
    }
    return false;
}
