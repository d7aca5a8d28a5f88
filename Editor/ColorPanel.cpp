/*
 * Connects the colour controls to the preset being edited: the mask preset when one is set,
 * otherwise the plain preset. Changes made in a control come back through the event slots, leave
 * as this panel's signals and reach ParameterPanel::edited. The white-balance pipette works the
 * other way round: the closures from tools() call setWb, which writes to the preset directly, so
 * the temperature and tint controls are bound again afterwards. All controls share one lights
 * switch, and the temperature control's state stands for it.
 */
#include "Editor/ColorPanel.h"

#include "Editor/ChartImages.h"
#include "Editor/PanelBinding.h"
#include "Imaging/Image.h"
#include "Widgets/ShortcutClick.h"

#include "ui_ColorPanel.h"

#include <QCoreApplication>

using namespace PanelBinding;

// Outside any namespace, as the resource's registration function requires.
static void initEditorPanelsResources()
{
    // Qt needs this explicit call when a resource collection is linked in from a static library;
    // without it the icon paths may not resolve.
    Q_INIT_RESOURCE(editor_panels);
}

ColorPanel::ColorPanel(QWidget* parent)
    : ParameterPanel(parent)
    , ui(new Ui::ColorPanel)
{
    // Has to run before the first icon is loaded, whether by setupUi or by the lines below.
    initEditorPanelsResources();
    // setupUi also connects slots by name, which is how on_resetWBButton_clicked receives its
    // clicks; renaming that slot would cut the link without a compile error.
    ui->setupUi(this);
    connect(this, &ColorPanel::parameterChanged, this, &ParameterPanel::edited);
    connect(this, &ColorPanel::pointsChanged, this, &ParameterPanel::edited);
    ui->pipetteButton->setToolTip(tr("White balance selector") + " [W]");
    clickOnShortcutAtOnce(ui->pipetteButton);
    ui->resetWBButton->setToolTip(tr("Reset white balance"));
    ui->pipetteButton->setIcon(Image::icon(":/MainWindow/Resources/Pipette_16.png", Qt::white, 170, 210, 50));
    ui->resetWBButton->setIcon(Image::icon(":/MainWindow/Resources/ResetWB_16.png", Qt::white, 170, 210, 50));

    // One table line for a control without a chart. The labels stay untranslated literals, marked
    // for the translation tools by QT_TR_NOOP, and pass through tr() only in the loop below.
    struct Row {
        ParameterControlEx* control;
        char const* label;
        char const* lightsLabel;
        SliderParameter kind;
    };
    Row const rows[] = {
        { ui->temperature, QT_TR_NOOP("Temperature"), QT_TR_NOOP("Lights Temperature"), TemperatureSlider },
        { ui->tint, QT_TR_NOOP("Tint"), QT_TR_NOOP("Lights Tint"), TintSlider },
        { ui->vibrance, QT_TR_NOOP("Vibrance"), QT_TR_NOOP("Lights Vibrance"), VibranceSlider },
        { ui->red, QT_TR_NOOP("Red"), QT_TR_NOOP("Lights Red"), RedSlider },
        { ui->green, QT_TR_NOOP("Green"), QT_TR_NOOP("Lights Green"), GreenSlider },
        { ui->blue, QT_TR_NOOP("Blue"), QT_TR_NOOP("Lights Blue"), BlueSlider },
    };
    for (Row const& row : rows) {
        row.control->setLabel(tr(row.label));
        row.control->setLabelLights(tr(row.lightsLabel));
        row.control->setSliderParameter(row.kind);
        connect(row.control, &ParameterControlEx::lightsToggled, this, &ColorPanel::lightsToggled);
        connect(row.control, &ParameterControlEx::parameterChanged, this, &ColorPanel::parameterChangedEvent);
    }
    ui->saturation->setLabel(tr("Saturation"));
    ui->saturation->setLabelLights(tr("Lights Saturation"));
    ui->saturation->setSliderParameter(SaturationSlider);
    ui->saturation->setImageCreator(saturationImage, chromaCurve(), chromaHighlight());
    ui->saturation->setLuminanceImageCreator(luminanceSaturationImage, luminanceCurve(), luminanceHighlight());
    ui->hue->setLabel(tr("Hue"));
    ui->hue->setLabelLights(tr("Lights Hue"));
    ui->hue->setSliderParameter(HueSlider);
    ui->hue->setRange(-180, 180);
    ui->hue->setImageCreator(hueImage, chromaCurve(), chromaHighlight());
    ui->hue->setLuminanceImageCreator(luminanceHueImage, luminanceCurve(), luminanceHighlight());
    // The two controls with charts have another type, so they are wired apart from the table; they
    // also report changed chart points.
    for (ParameterLCHControlEx* control : { ui->saturation, ui->hue }) {
        connect(control, &ParameterLCHControlEx::lightsToggled, this, &ColorPanel::lightsToggled);
        connect(control, &ParameterLCHControlEx::parameterChanged, this, &ColorPanel::parameterChangedEvent);
        connect(control, &ParameterLCHControlEx::pointsChanged, this, &ColorPanel::pointsChangedEvent);
    }
    // Carries each toggle of the pipette, by a click or by uncheckPipette, to the listeners
    // registered through tools().
    connect(ui->pipetteButton, &QToolButton::toggled, this, &ColorPanel::toolsChanged);
}

ColorPanel::~ColorPanel() = default;

// The preset is stored even while a mask is being edited, so that setMaskPreset can return to it
// later; the controls are bound to it only when no mask preset is set.
void ColorPanel::setPreset(PresetPtr const& preset_)
{
    preset = preset_;
    if (maskPreset || !preset)
        return;
    MaskPreset& target = *preset;
    for (auto [control, parameter] :
        { std::pair { ui->temperature, int(MaskPreset::Temperature) }, { ui->tint, int(MaskPreset::Tint) },
            { ui->vibrance, int(MaskPreset::Vibrance) }, { ui->red, int(MaskPreset::Red) },
            { ui->green, int(MaskPreset::Green) }, { ui->blue, int(MaskPreset::Blue) } })
        bindPair(control, target, parameter);
    // The charted controls also get the preset itself, for their chart points. setMaskPreset
    // passes null in that place and disables the charts.
    bindCharted(ui->saturation, target, preset.get(), MaskPreset::Saturation, Preset::SaturationPoints);
    bindCharted(ui->hue, target, preset.get(), MaskPreset::Hue, Preset::HuePoints);
}

void ColorPanel::setMaskPreset(MaskPresetPtr const& maskPreset_)
{
    // Must be assigned before the call to setPreset below, which returns without binding for as
    // long as a mask preset is set.
    maskPreset = maskPreset_;
    ui->saturation->setLCHControlEnabled(!maskPreset);
    ui->hue->setLCHControlEnabled(!maskPreset);
    if (!maskPreset) {
        setPreset(preset);
        return;
    }
    MaskPreset& target = *maskPreset;
    for (auto [control, parameter] :
        { std::pair { ui->temperature, int(MaskPreset::Temperature) }, { ui->tint, int(MaskPreset::Tint) },
            { ui->vibrance, int(MaskPreset::Vibrance) }, { ui->red, int(MaskPreset::Red) },
            { ui->green, int(MaskPreset::Green) }, { ui->blue, int(MaskPreset::Blue) } })
        bindPair(control, target, parameter);
    bindCharted(ui->saturation, target, nullptr, MaskPreset::Saturation, Preset::SaturationPoints);
    bindCharted(ui->hue, target, nullptr, MaskPreset::Hue, Preset::HuePoints);
}

// The controls record their own edits; the panel keeps a copy for the white-balance items, which
// cover two sliders at once.
void ColorPanel::setHistoryTools(HistoryTools const& tools)
{
    historyTools = tools;
    for (ParameterControlEx* control : { ui->temperature, ui->tint, ui->vibrance, ui->red, ui->green, ui->blue })
        control->setHistoryTools(tools);
    ui->saturation->setHistoryTools(tools);
    ui->hue->setHistoryTools(tools);
}

ColorTools ColorPanel::tools() const
{
    // The function is const, but its closures change the button and the listener list. They hold a
    // bare pointer to the panel, so the bundle must not be used after the panel is gone.
    ColorPanel* self = const_cast<ColorPanel*>(this);
    ColorTools tools;
    tools.pipetteChecked = [self] { return self->ui->pipetteButton->isChecked(); };
    tools.uncheckPipette = [self] { self->ui->pipetteButton->setChecked(false); };
    tools.setWhiteBalance = [self](ColorRGB<float, false> const& colour, float a, float b, float c, float d) {
        self->setWb(colour, a, b, c, d);
    };
    // Listeners are only appended, so whatever one refers to has to stay alive as long as this
    // panel can toggle its pipette.
    tools.addToolsChangedListener
        = [self](std::function<void()> const& listener) { self->listeners.push_back(listener); };
    return tools;
}

// The mask preset takes precedence; the result is null when neither preset is set, and callers
// check for that.
MaskPresetPtr ColorPanel::target() const
{
    if (maskPreset)
        return maskPreset;
    return preset;
}

void ColorPanel::bindWhiteBalance(MaskPreset& target)
{
    bindPair(ui->temperature, target, MaskPreset::Temperature);
    bindPair(ui->tint, target, MaskPreset::Tint);
}

// The verb arrives as source text marked in the "HistoryWidget" context and is translated here.
// With the lights switch on, "reset" gives "Lights White Balance: reset" before translation.
void ColorPanel::addWhiteBalanceItem(char const* verb)
{
    QString const what = ui->temperature->isLightsChecked() ? tr("Lights White Balance") : tr("White Balance");
    historyTools.addItem(
        QString("%1: %2").arg(what, QCoreApplication::translate("HistoryWidget", verb)), nullptr, true, false);
}

void ColorPanel::setWb(ColorRGB<float, false> const& colour, float a, float b, float c, float d)
{
    MaskPresetPtr const edited = target();
    if (!edited)
        return;
    // The lights switch decides which pair of values is written; lightsToggled keeps it equal on
    // all controls, so asking one is enough.
    if (ui->temperature->isLightsChecked())
        edited->setLightsWB(colour, a, b, c, d);
    else
        edited->setWB(colour, a, b, c, d);
    bindWhiteBalance(*edited);
    addWhiteBalanceItem(QT_TRANSLATE_NOOP("HistoryWidget", "set"));
}

void ColorPanel::on_resetWBButton_clicked()
{
    MaskPresetPtr const edited = target();
    if (!edited)
        return;
    // Read once so that both zeros go to the same pair: with lights on, TemperatureLights and
    // TintLights are cleared and the normal pair keeps its values.
    bool const lights = ui->temperature->isLightsChecked();
    edited->parameters[lights ? MaskPreset::TemperatureLights : MaskPreset::Temperature] = 0;
    edited->parameters[lights ? MaskPreset::TintLights : MaskPreset::Tint] = 0;
    addWhiteBalanceItem(QT_TRANSLATE_NOOP("HistoryWidget", "reset"));
    bindWhiteBalance(*edited);
    // One signal announces both cleared values.
    emit parameterChanged(&edited->parameters[MaskPreset::Temperature]);
}

void ColorPanel::toolsChanged()
{
    for (auto const& listener : listeners)
        listener();
}

// Brings all eight controls to the same lights state, whichever one was clicked. setWb and the
// reset ask only the temperature control, so they depend on this.
void ColorPanel::lightsToggled(bool state)
{
    for (ParameterControlEx* control : { ui->temperature, ui->tint, ui->vibrance, ui->red, ui->green, ui->blue })
        control->setLightsChecked(state);
    ui->saturation->setLightsChecked(state);
    ui->hue->setLightsChecked(state);
}

void ColorPanel::parameterChangedEvent(int* parameter)
{
    emit parameterChanged(parameter);
}

void ColorPanel::pointsChangedEvent(std::vector<PointLCH>* points)
{
    emit pointsChanged(points);
}
