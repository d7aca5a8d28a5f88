/*
 * Shows four curve editors, one page each for RGB, red, green and blue, and binds them to the
 * curves of the mask preset if one is set, otherwise to those of the plain preset. The RGB editor
 * also receives the three colour curves as guides, so it holds pointers to the same vectors the
 * other editors change. Edits pass through pointsChangedEvent to ParameterPanel::edited. The
 * resets replace whole vectors and must then bind the editors again, because an editor may still
 * point at an old element.
 */
#include "Editor/CurvesPanel.h"

#include "Imaging/Image.h"
#include "Widgets/IccPalette.h"

#include "ui_CurvesPanel.h"

#include <QButtonGroup>
#include <QCoreApplication>

// Outside any namespace, as the resource's registration function requires.
static void initCurvesPanelResources()
{
    // Registered here as well, so this panel does not depend on another one having been built
    // first.
    Q_INIT_RESOURCE(editor_panels);
}

namespace {

// The straight line from corner to corner, which leaves values as they are; the resets copy it.
std::vector<QPointF> const neutralCurve { QPointF(0, 0), QPointF(1, 1) };

QColor histogramColour(QColor const& c, int factor)
{
    // QColor::darker takes a percentage: 200 halves the brightness, and a factor below 100 makes
    // the colour lighter.
    QColor const d = c.darker(factor);
    return monitorColor(d.red(), d.green(), d.blue(), d.alpha());
}

} // namespace

CurvesPanel::CurvesPanel(QWidget* parent)
    : ParameterPanel(parent)
    , ui(new Ui::CurvesPanel)
{
    initCurvesPanelResources();
    // The two reset slots have no connect call here; setupUi links them by their names.
    ui->setupUi(this);
    connect(this, &CurvesPanel::pointsChanged, this, &ParameterPanel::edited);

    QColor const base = IccPalette::instance().design(IccPalette::base);
    // Weighted grey of the theme's base colour, with the weights of Qt's qGray. A base grey of 70
    // gives k = 1 and a factor of 128 for the RGB histogram; a base grey of 35 gives k = 2 and
    // 256, so a darker theme gets a darker histogram.
    int const q = (11 * base.red() + 16 * base.green() + 5 * base.blue()) / 32;
    float const k = 70.0f / float(q);
    ui->curveY->setHistogramColor(histogramColour(QColor(58, 58, 58), int(128 * k)));
    ui->curveR->setHistogramColor(histogramColour(QColor(68, 50, 48), int(120 * k)));
    ui->curveG->setHistogramColor(histogramColour(QColor(48, 60, 48), int(123 * k)));
    ui->curveB->setHistogramColor(histogramColour(QColor(51, 56, 70), int(122 * k)));

    // Each editor puts its label in front of its history items, as in "Red curve: move point".
    ui->curveY->setLabel(tr("RGB curve"));
    ui->curveR->setLabel(tr("Red curve"));
    ui->curveG->setLabel(tr("Green curve"));
    ui->curveB->setLabel(tr("Blue curve"));

    ui->buttonReset->setIcon(Image::icon(":/MainWindow/Resources/ResetCurve_16.png", Qt::white, 170, 210, 50));
    ui->buttonResetAll->setIcon(Image::icon(":/MainWindow/Resources/ResetCurves_16.png", Qt::white, 170, 210, 50));

    channels = new QButtonGroup(this);
    // Keeps at most one channel button checked; on_buttonReset_clicked tests them in turn and
    // relies on this.
    channels->setExclusive(true);
    for (QPushButton* button : { ui->buttonRGB, ui->buttonR, ui->buttonG, ui->buttonB })
        channels->addButton(button);
    connect(ui->buttonRGB, &QPushButton::toggled, this, &CurvesPanel::toggledRGB);
    connect(ui->buttonR, &QPushButton::toggled, this, &CurvesPanel::toggledR);
    connect(ui->buttonG, &QPushButton::toggled, this, &CurvesPanel::toggledG);
    connect(ui->buttonB, &QPushButton::toggled, this, &CurvesPanel::toggledB);
    for (CurveControl* curve : { ui->curveY, ui->curveR, ui->curveG, ui->curveB })
        connect(curve, &CurveControl::pointsChanged, this, &CurvesPanel::pointsChangedEvent);
}

CurvesPanel::~CurvesPanel() = default;

// The editors keep raw pointers into the target, so the preset must stay alive while it is bound;
// the panel's own shared pointers see to that. The guides are set first, so the immediate repaint
// in setParameters already shows them.
void CurvesPanel::bind(MaskPreset& target)
{
    ui->curveY->setParametersR(&target.curvePointsR);
    ui->curveY->setParametersG(&target.curvePointsG);
    ui->curveY->setParametersB(&target.curvePointsB);
    ui->curveY->setParameters(&target.curvePoints);
    ui->curveR->setParameters(&target.curvePointsR);
    ui->curveG->setParameters(&target.curvePointsG);
    ui->curveB->setParameters(&target.curvePointsB);
}

void CurvesPanel::setPreset(PresetPtr const& preset_)
{
    // Stored even while a mask is edited, so that leaving the mask can bind it again.
    preset = preset_;
    if (maskPreset || !preset)
        return;
    bind(*preset);
}

void CurvesPanel::setMaskPreset(MaskPresetPtr const& maskPreset_)
{
    // Assigned first because setPreset binds nothing while a mask preset is set.
    maskPreset = maskPreset_;
    if (maskPreset)
        bind(*maskPreset);
    else
        setPreset(preset);
}

void CurvesPanel::setHistoryTools(HistoryTools const& tools)
{
    historyTools = tools;
    for (CurveControl* curve : { ui->curveY, ui->curveR, ui->curveG, ui->curveB })
        curve->setHistoryTools(tools);
}

void CurvesPanel::setHistogram(Histogram const& histogram)
{
    // All editors get the same histogram; the member function pointer selects the channel each one
    // draws.
    ui->curveY->setHistogram(histogram, &Histogram::y);
    ui->curveR->setHistogram(histogram, &Histogram::r);
    ui->curveG->setHistogram(histogram, &Histogram::g);
    ui->curveB->setHistogram(histogram, &Histogram::b);
}

void CurvesPanel::clearHistogram()
{
    for (CurveControl* curve : { ui->curveY, ui->curveR, ui->curveG, ui->curveB })
        curve->clearHistogram();
}

// Switching channels toggles two buttons, one off and one on; only the one turned on selects a
// page. The index has to match the order of the pages in the form.
void CurvesPanel::toggledRGB(bool checked)
{
    if (checked)
        ui->curvesWidget->setCurrentIndex(0);
}

void CurvesPanel::toggledR(bool checked)
{
    if (checked)
        ui->curvesWidget->setCurrentIndex(1);
}

void CurvesPanel::toggledG(bool checked)
{
    if (checked)
        ui->curvesWidget->setCurrentIndex(2);
}

void CurvesPanel::toggledB(bool checked)
{
    if (checked)
        ui->curvesWidget->setCurrentIndex(3);
}

void CurvesPanel::pointsChangedEvent(std::vector<QPointF>* points)
{
    emit pointsChanged(points);
}

void CurvesPanel::on_buttonReset_clicked()
{
    MaskPresetPtr const target = maskPreset ? maskPreset : MaskPresetPtr(preset);
    // The plain preset is required even when a mask is reset, because the signal at the end passes
    // the address of its curve.
    if (!target || !preset)
        return;
    QString name;
    if (ui->buttonRGB->isChecked()) {
        target->curvePoints = neutralCurve;
        // Binding the same vector again drops the editor's hot point, which the assignment may
        // have left pointing at a freed element.
        ui->curveY->setParameters(&target->curvePoints);
        name = tr("RGB curve");
    } else if (ui->buttonR->isChecked()) {
        target->curvePointsR = neutralCurve;
        ui->curveR->setParameters(&target->curvePointsR);
        // The RGB editor draws this curve as a guide, so it is refreshed too.
        ui->curveY->setParametersR(&target->curvePointsR);
        name = tr("Red curve");
    } else if (ui->buttonG->isChecked()) {
        target->curvePointsG = neutralCurve;
        ui->curveG->setParameters(&target->curvePointsG);
        ui->curveY->setParametersG(&target->curvePointsG);
        name = tr("Green curve");
    } else {
        // With the other three buttons ruled out, the blue channel is the one left.
        target->curvePointsB = neutralCurve;
        ui->curveB->setParameters(&target->curvePointsB);
        ui->curveY->setParametersB(&target->curvePointsB);
        name = tr("Blue curve");
    }
    historyTools.addItem(name + ": " + QCoreApplication::translate("HistoryWidget", "reset"), nullptr, true, false);
    emit pointsChanged(&preset->curvePoints);
}

void CurvesPanel::on_buttonResetAll_clicked()
{
    MaskPresetPtr const target = maskPreset ? maskPreset : MaskPresetPtr(preset);
    if (!target || !preset)
        return;
    target->curvePoints = neutralCurve;
    target->curvePointsR = neutralCurve;
    target->curvePointsG = neutralCurve;
    target->curvePointsB = neutralCurve;
    // One bind after all four assignments renews every editor and the guides.
    bind(*target);
    // A single item covers the four curves, so the history shows one step for the whole reset.
    historyTools.addItem(
        tr("All curves") + ": " + QCoreApplication::translate("HistoryWidget", "reset"), nullptr, true, false);
    emit pointsChanged(&preset->curvePoints);
}
