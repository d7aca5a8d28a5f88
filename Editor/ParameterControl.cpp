/*
 * Turns the mouse, wheel and key events of one row into writes through a bound integer pointer,
 * each with its history item. The event filter moves the slider, and on_slider_valueChanged then
 * writes the value, signals it and records it. A left drag holds the items back, and the release
 * adds one that closes the edit. Until setParameters has bound a value, the filter and the slot do
 * nothing.
 */
#include "Editor/ParameterControl.h"

#include "Editor/ParameterControlEvents.h"

#include "ui_ParameterControl.h"

#include <QApplication>
#include <QWheelEvent>

using namespace ParameterControlEvents;

ParameterControl::ParameterControl(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::ParameterControl)
{
    if (objectName().isEmpty())
        setObjectName("ParameterControl");
    // setupUi also connects slots by name, which is how on_slider_valueChanged gets the slider's
    // signal. Renaming the slot or the slider would drop that link without a compile error.
    ui->setupUi(this);
    installEventFilter(this);
    ui->label->installEventFilter(this);
    ui->slider->installEventFilter(this);
    ui->spinBox->installEventFilter(this);
    connect(ui->slider, &Slider::mouseRightClick, this, &ParameterControl::sliderRightClick);
    ui->spinBox->setContextMenuPolicy(Qt::NoContextMenu);
    ui->label->setFont(QApplication::font());
}

ParameterControl::~ParameterControl() = default;

void ParameterControl::setParameters(int* value_, int* base_)
{
    // The pointers are kept, so the integers must outlive the binding. The value is read at once
    // and must not be null; a null base merely turns resetToBase off.
    value = value_;
    base = base_;
    updating = true;
    ui->slider->setValue(*value);
    updating = false;
}

void ParameterControl::setHistoryTools(HistoryTools const& tools)
{
    historyTools = tools;
}

QString ParameterControl::label() const
{
    return ui->label->text();
}

void ParameterControl::setLabel(QString const& label)
{
    ui->label->setText(label);
}

void ParameterControl::setRange(int min, int max)
{
    // Set the range before binding. With 80 bound, a later range of -50 to 50 moves the slider to
    // 50, and the slot writes and records that.
    ui->slider->setRange(min, max);
    ui->spinBox->setRange(min, max);
}

void ParameterControl::setSliderParameter(SliderParameter kind)
{
    ui->slider->setSliderParameter(kind);
}

void ParameterControl::on_slider_valueChanged(int v)
{
    if (updating || !value)
        return;
    *value = v;
    emit parameterChanged(value);
    if (!dragging)
        addItem(QString::number(*value), false, false);
}

void ParameterControl::sliderRightClick()
{
    resetToBase();
}

// The base value, kept inside the range, written and recorded through the value-change path.
void ParameterControl::resetToBase()
{
    if (!value || !base)
        return;
    int const target = clamped(*base, ui->slider->minimum(), ui->slider->maximum());
    int const old = *value;
    *value = target;
    // An unmoved slider emits nothing, so the slot is then called by hand. With a maximum of 100,
    // a value of 150 and a base of 100, the slider already stands at 100 and only this call
    // reports the change.
    if (ui->slider->value() != target)
        ui->slider->setValue(target);
    else if (old != target)
        on_slider_valueChanged(target);
}

void ParameterControl::addItem(QString const& number, bool endOfEdit, bool merge)
{
    historyTools.addItem(ui->label->text() + ": " + number, value, endOfEdit, merge);
}

bool ParameterControl::eventFilter(QObject* watched, QEvent* event)
{
    if (!value)
        return false;
    if (watched == ui->slider) {
        if (isMouse(event, QEvent::MouseButtonPress, Qt::LeftButton)) {
            dragging = true;
        } else if (isMouse(event, QEvent::MouseButtonRelease, Qt::LeftButton)) {
            dragging = false;
            addItem(QString::number(*value), true, false);
        } else if (isMouse(event, QEvent::MouseButtonRelease, Qt::RightButton)) {
            addItem(QString::number(*value), true, false);
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                // The flag keeps the slot from recording its own item for the jump to 0, so that
                // the merged item below stands for it.
                dragging = true;
                ui->slider->setValue(0);
                addItem(QString::number(*value), true, true);
                dragging = false;
            }
            return true;
        } else if (claimsTypedNumber(event)) {
            return true;
        } else if (event->type() == QEvent::KeyPress) {
            if (typeIntoSpinBox(static_cast<QKeyEvent*>(event), ui->spinBox))
                return true;
        }
        return false;
    }
    if (watched == ui->spinBox) {
        return spinBoxHistoryEvent(event, historyTools);
    }
    if (watched == ui->label || watched == this) {
        if (event->type() == QEvent::MouseButtonPress)
            ui->slider->setFocus();
        // A press anywhere on the row has already focused the slider; the other actions need the
        // middle line.
        if (watched == this && !onMiddleRow(event))
            return false;
        if (event->type() == QEvent::Wheel) {
            wheelSlider(static_cast<QWheelEvent*>(event), ui->slider);
        } else if (isMouse(event, QEvent::MouseButtonDblClick, Qt::LeftButton)) {
            ui->slider->setValue(0);
            addItem("0", true, false);
        } else if (isMouse(event, QEvent::MouseButtonPress, Qt::RightButton)) {
            resetToBase();
            addItem(QString::number(*value), true, false);
        }
    }
    return false;
}
