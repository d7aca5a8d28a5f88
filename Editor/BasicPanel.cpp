/*
 * Sets up two charted controls and ten plain ones and attaches them to the fields of whichever
 * object is being edited. setPreset() and setMaskPreset() both lead to bind(), and the mask wins:
 * while one is set, a new preset is only remembered. Changes travel the other way, from a control
 * to a relay slot, which emits the panel's own signal and through it edited.
 */
#include "Editor/BasicPanel.h"

#include "Editor/ChartImages.h"
#include "Editor/PanelBinding.h"

#include "ui_BasicPanel.h"

using namespace PanelBinding;

BasicPanel::BasicPanel(QWidget* parent)
    : ParameterPanel(parent)
    , ui(new Ui::BasicPanel)
{
    ui->setupUi(this);
    connect(this, &BasicPanel::parameterChanged, this, &ParameterPanel::edited);
    connect(this, &BasicPanel::pointsChanged, this, &ParameterPanel::edited);
    // Both controls report to the same slot, which sets the two of them, so their lights state
    // changes together.
    connect(ui->brightness, &ParameterLCHControlEx::lightsToggled, this, &BasicPanel::lightsToggled);
    connect(ui->contrast, &ParameterLCHControlEx::lightsToggled, this, &BasicPanel::lightsToggled);

    ui->brightness->setLabel(tr("Brightness"));
    ui->brightness->setLabelLights(tr("Lights Brightness"));
    ui->contrast->setLabel(tr("Contrast"));
    ui->contrast->setLabelLights(tr("Lights Contrast"));
    ui->whitePoint->setLabel(tr("White Point"));
    ui->highlightsProtection->setLabel(tr("Highlights Protection"));
    ui->lights->setLabel(tr("Lights"));
    ui->lightsBlacks->setLabel(tr("Lights Blacks"));
    ui->midtones->setLabel(tr("Midtones"));
    ui->midtonesBlacks->setLabel(tr("Midtones Blacks"));
    ui->shadows->setLabel(tr("Shadows"));
    ui->blacks->setLabel(tr("Blacks"));
    ui->blackPoint->setLabel(tr("Black Point"));
    ui->sharpening->setLabel(tr("Sharpening"));

    ui->brightness->setImageCreator(brightnessImage, chromaCurve(), chromaHighlight());
    ui->brightness->setLuminanceImageCreator(luminanceBrightnessImage, luminanceCurve(), luminanceHighlight());
    ui->contrast->setImageCreator(contrastImage, chromaCurve(), chromaHighlight());
    ui->contrast->setLuminanceImageCreator(luminanceContrastImage, luminanceCurve(), luminanceHighlight());

    // Only these two have point lists, so they are connected for both kinds of change; the plain
    // controls below report a parameter alone.
    for (ParameterLCHControlEx* control : { ui->brightness, ui->contrast }) {
        connect(control, &ParameterLCHControlEx::parameterChanged, this, &BasicPanel::parameterChangedEvent);
        connect(control, &ParameterLCHControlEx::pointsChanged, this, &BasicPanel::pointsChangedEvent);
    }
    for (ParameterControl* control : { ui->whitePoint, ui->highlightsProtection, ui->lights, ui->lightsBlacks,
             ui->midtones, ui->midtonesBlacks, ui->shadows, ui->blacks, ui->blackPoint, ui->sharpening })
        connect(control, &ParameterControl::parameterChanged, this, &BasicPanel::parameterChangedEvent);
}

// Placed where Ui::BasicPanel is complete, as the unique_ptr that deletes it requires.
BasicPanel::~BasicPanel() = default;

void BasicPanel::setPreset(PresetPtr const& preset_)
{
    preset = preset_;
    // While a mask is bound the new preset waits in the member, and setMaskPreset(nullptr) binds
    // it later. A null preset binds nothing.
    if (maskPreset || !preset)
        return;
    bind(*preset, preset.get());
}

void BasicPanel::setMaskPreset(MaskPresetPtr const& maskPreset_)
{
    // Stored first, because setPreset() below looks at this member and would return without
    // binding if the old mask were still there.
    maskPreset = maskPreset_;
    // The charts edit point lists, and a mask is bound without any, so they are disabled for as
    // long as it is set.
    ui->brightness->setLCHControlEnabled(!maskPreset);
    ui->contrast->setLCHControlEnabled(!maskPreset);
    if (!maskPreset)
        setPreset(preset);
    else
        bind(*maskPreset, nullptr);
}

// For a preset, target and lists are the same object; for a mask, lists is null. The plain
// controls need target alone.
void BasicPanel::bind(MaskPreset& target, Preset* lists)
{
    bindCharted(ui->brightness, target, lists, MaskPreset::Brightness, Preset::BrightnessPoints);
    bindCharted(ui->contrast, target, lists, MaskPreset::Contrast, Preset::ContrastPoints);
    // Takes the value and its base through one index, so a control cannot end up with the base of
    // another field.
    auto const single = [&](ParameterControl* control, int parameter) {
        control->setParameters(valueOf(target, parameter), baseOf(target, parameter));
    };
    // Each control is paired with its field by hand. A wrong index would still compile, and the
    // control would then edit another parameter.
    single(ui->highlightsProtection, MaskPreset::HighlightsProtection);
    single(ui->lights, MaskPreset::Lights);
    single(ui->lightsBlacks, MaskPreset::LightsBlacks);
    single(ui->midtones, MaskPreset::Midtones);
    single(ui->midtonesBlacks, MaskPreset::MidtonesBlacks);
    single(ui->shadows, MaskPreset::Shadows);
    single(ui->blacks, MaskPreset::Blacks);
    single(ui->whitePoint, MaskPreset::WhitePoint);
    single(ui->blackPoint, MaskPreset::BlackPoint);
    single(ui->sharpening, MaskPreset::Sharpening);
}

void BasicPanel::setHistoryTools(HistoryTools const& tools)
{
    historyTools = tools;
    ui->brightness->setHistoryTools(tools);
    ui->contrast->setHistoryTools(tools);
    // The same ten controls as in the constructor: a control added to the form has to be entered
    // there, here and in bind().
    for (ParameterControl* control : { ui->whitePoint, ui->highlightsProtection, ui->lights, ui->lightsBlacks,
             ui->midtones, ui->midtonesBlacks, ui->shadows, ui->blacks, ui->blackPoint, ui->sharpening })
        control->setHistoryTools(tools);
}

void BasicPanel::lightsToggled(bool state)
{
    ui->brightness->setLightsChecked(state);
    ui->contrast->setLightsChecked(state);
}

void BasicPanel::parameterChangedEvent(int* parameter)
{
    emit parameterChanged(parameter);
}

void BasicPanel::pointsChangedEvent(std::vector<PointLCH>* points)
{
    emit pointsChanged(points);
}
