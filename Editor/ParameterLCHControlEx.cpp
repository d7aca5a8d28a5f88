/*
 * Couples a two-value parameter row with a chart that edits one of three point lists: chroma,
 * lights chroma or luminance. The lights and luminance buttons choose the list, and the chart is
 * given a new list, label and background as they toggle. Clearing or resetting the row's value
 * carries over to the list on show, the reset copying from that list's base. Value and point
 * changes leave as two separate signals, parameterChanged and pointsChanged.
 */
#include "Editor/ParameterLCHControlEx.h"

#include "ui_ParameterLCHControlEx.h"

#include <QCoreApplication>

namespace {

// Compares the sizes and then the points in order, so the same points in another order count as a
// different curve.
bool sameList(std::vector<PointLCH> const& a, std::vector<PointLCH> const& b)
{
    return a == b;
}

} // namespace

ParameterLCHControlEx::ParameterLCHControlEx(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::ParameterLCHControlEx)
{
    ui->setupUi(this);
    // Room for the "L" button at the left of the chart's radius bar.
    ui->chart->leftMargin = 13;
    ui->luminanceButton->setToolTip(QCoreApplication::translate("ParameterControlEx", "Luminance"));
    if (devicePixelRatioF() >= 2.0)
        ui->luminanceButton->setStyleSheet(
            "QPushButton { border: 1px solid #303030; border-radius: 2px; color: #c8c8c8; background-color: #800000;"
            "\tmargin: 4px 2px 0px 0px; padding: -1px 0px 0px -1px; font: 10px; } QPushButton:checked { "
            "background-color: #606060; } QPushButton:hover {} QPushButton:checked:hover {} QPushButton:flat { "
            "border: none; } QPushButton:default { border-color: navy; } QPushButton:disabled { border: 1px solid "
            "#3b3b3b; background-color: #484848;\tcolor: #606060; }");
    connect(ui->luminanceButton, &QPushButton::toggled, this, &ParameterLCHControlEx::luminanceButtonToggled);
    connect(ui->parameter, &ParameterControlEx::lightsToggled, this, &ParameterLCHControlEx::lightsButtonToggled);
    // These connections run as direct calls, so the list is already emptied or restored when the
    // row goes on to record its history item.
    connect(ui->parameter, &ParameterControlEx::clearParameter, this, &ParameterLCHControlEx::clearParameterEvent);
    connect(ui->parameter, &ParameterControlEx::parameterChanged, this, &ParameterLCHControlEx::parameterChangedEvent);
    connect(ui->parameter, &ParameterControlEx::parameterReset, this, &ParameterLCHControlEx::parameterResetEvent);
    connect(ui->chart, &LCHControl::pointsChanged, this, &ParameterLCHControlEx::pointsChangedEvent);
}

ParameterLCHControlEx::~ParameterLCHControlEx() = default;

void ParameterLCHControlEx::setSliderParameter(SliderParameter kind)
{
    ui->parameter->setSliderParameter(kind);
}

void ParameterLCHControlEx::setRange(int min, int max)
{
    ui->parameter->setRange(min, max);
}

QString ParameterLCHControlEx::label() const
{
    return ui->parameter->label();
}

QString ParameterLCHControlEx::labelLights() const
{
    return ui->parameter->labelLights();
}

void ParameterLCHControlEx::setLabelLights(QString const& label)
{
    ui->parameter->setLabelLights(label);
}

bool ParameterLCHControlEx::isLightsChecked() const
{
    return ui->parameter->isLightsChecked();
}

void ParameterLCHControlEx::setLightsChecked(bool checked)
{
    ui->parameter->setLightsChecked(checked);
}

void ParameterLCHControlEx::setLabel(QString const& label)
{
    ui->parameter->setLabel(label);
    ui->chart->setLabel(label + " (chroma)");
}

void ParameterLCHControlEx::setImageCreator(ImageCreator creator, QColor const& curve, QColor const& highlight)
{
    imageCreator = creator;
    curveColor = curve;
    highlightColor = highlight;
    // Goes to the chart at once, while the luminance creator is only stored and reaches the chart
    // when its button is next switched on.
    ui->chart->setImageCreator(creator, curve, highlight, false);
}

void ParameterLCHControlEx::setLuminanceImageCreator(ImageCreator creator, QColor const& curve, QColor const& highlight)
{
    luminanceImageCreator = creator;
    luminanceCurveColor = curve;
    luminanceHighlightColor = highlight;
}

void ParameterLCHControlEx::setParameters(int* value, int* base, int* lightsValue, int* lightsBase,
    std::vector<PointLCH>* points_, std::vector<PointLCH>* basePoints_, std::vector<PointLCH>* lightsPoints_,
    std::vector<PointLCH>* baseLightsPoints_, std::vector<PointLCH>* luminancePoints_,
    std::vector<PointLCH>* baseLuminancePoints_)
{
    // The lists are stored before the chart is bound, because currentPoints() reads them. The
    // buttons are left alone, so binding another preset keeps the chosen view.
    points = points_;
    basePoints = basePoints_;
    lightsPoints = lightsPoints_;
    baseLightsPoints = baseLightsPoints_;
    luminancePoints = luminancePoints_;
    baseLuminancePoints = baseLuminancePoints_;
    ui->parameter->setParameters(value, base, lightsValue, lightsBase);
    ui->chart->setPoints(currentPoints());
}

void ParameterLCHControlEx::setParameters(int* value, int* base, int* lightsValue, int* lightsBase)
{
    // All six pointers share this one empty list, so the chart has something to show and no
    // pointer is null. Current and base are then the same list, which leaves a reset no points to
    // copy.
    noPoints.clear();
    std::vector<PointLCH>* empty = &noPoints;
    setParameters(value, base, lightsValue, lightsBase, empty, empty, empty, empty, empty, empty);
}

void ParameterLCHControlEx::setHistoryTools(HistoryTools const& tools)
{
    historyTools = tools;
    ui->parameter->setHistoryTools(tools);
    ui->chart->setHistoryTools(tools);
}

void ParameterLCHControlEx::setLCHControlEnabled(bool enabled)
{
    ui->chart->setEnabled(enabled);
}

bool ParameterLCHControlEx::isLuminanceChecked() const
{
    return ui->luminanceButton->isChecked();
}

void ParameterLCHControlEx::setLuminanceChecked(bool checked)
{
    ui->luminanceButton->setChecked(checked);
}

std::vector<PointLCH>* ParameterLCHControlEx::currentPoints() const
{
    // Luminance wins over lights: with both buttons down the luminance list is current, and there
    // is no separate one for lights. currentBasePoints() must choose in the same order, or a reset
    // would copy from the wrong curve.
    if (isLuminanceChecked())
        return luminancePoints;
    return isLightsChecked() ? lightsPoints : points;
}

std::vector<PointLCH>* ParameterLCHControlEx::currentBasePoints() const
{
    if (isLuminanceChecked())
        return baseLuminancePoints;
    return isLightsChecked() ? baseLightsPoints : basePoints;
}

void ParameterLCHControlEx::bindChroma(bool lights)
{
    ui->chart->setLabel(label() + (lights ? " (l.chroma)" : " (chroma)"));
    ui->chart->setPoints(lights ? lightsPoints : points);
}

void ParameterLCHControlEx::lightsButtonToggled(bool state)
{
    // Unchecking luminance runs luminanceButtonToggled(false) before returning, and that already
    // binds the chroma list for the new lights state. Going from luma to lights therefore emits
    // luminanceToggled(false) first and lightsToggled(true) after it.
    if (isLuminanceChecked())
        setLuminanceChecked(false);
    else
        bindChroma(state);
    emit lightsToggled(state);
}

void ParameterLCHControlEx::luminanceButtonToggled(bool state)
{
    if (state) {
        ui->chart->setLabel(label() + " (luma)");
        ui->chart->setPoints(luminancePoints);
        ui->chart->setImageCreator(luminanceImageCreator, luminanceCurveColor, luminanceHighlightColor, true);
    } else {
        bool const lights = isLightsChecked();
        ui->chart->setPoints(lights ? lightsPoints : points);
        ui->chart->setImageCreator(imageCreator, curveColor, highlightColor, false);
        ui->chart->setLabel(label() + (lights ? " (l.chroma)" : " (chroma)"));
    }
    emit luminanceToggled(state);
}

void ParameterLCHControlEx::clearParameterEvent()
{
    // Only the list on show is cleared. With luminance down, a double click sets the value to 0
    // and empties the luminance points, while both chroma lists stay.
    std::vector<PointLCH>* current = currentPoints();
    if (!current || current->empty())
        return;
    ui->chart->removePoints();
    emit pointsChanged(current);
}

void ParameterLCHControlEx::parameterResetEvent(int*, bool changed)
{
    std::vector<PointLCH>* current = currentPoints();
    std::vector<PointLCH>* base = currentBasePoints();
    if (!current || !base)
        return;
    // With equal curves there is nothing to copy, but a changed value is still announced through
    // pointsChanged. If neither differed, no signal is sent.
    if (sameList(*current, *base)) {
        if (changed)
            emit pointsChanged(current);
        return;
    }
    // The contents are copied and the pointer is kept, so the bound list itself takes the base
    // points; the chart is then given the list again.
    if (current != base)
        *current = *base;
    ui->chart->setPoints(current);
    emit pointsChanged(current);
}

void ParameterLCHControlEx::parameterChangedEvent(int* parameter)
{
    emit parameterChanged(parameter);
}

void ParameterLCHControlEx::pointsChangedEvent(std::vector<PointLCH>* points_)
{
    emit pointsChanged(points_);
}
