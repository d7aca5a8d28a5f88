/*
 * Drives four charted controls from one table of labels, chart functions and field indexes.
 * Binding runs from the preset or mask to the controls through bindCharted(); changes come back as
 * signals that the panel passes on as its own. A bound mask takes precedence: a preset that
 * arrives meanwhile is only kept, and is bound once the mask is cleared.
 */
#include "Editor/AdvancedPanel.h"

#include "Editor/ChartImages.h"
#include "Editor/PanelBinding.h"

#include "ui_AdvancedPanel.h"

using namespace PanelBinding;

namespace {

// What sets one control apart from the others. The parameter index belongs to MaskPreset and so
// fits masks and presets alike; the list index belongs to Preset, which is why a mask is bound
// without lists.
struct Row {
    char const* label;
    char const* lightsLabel;
    QImage (*chart)(QSize);
    QImage (*luminanceChart)(QSize);
    int parameter;
    int list;
};

// Row i describes element i of controls(), and nothing checks this at run time: index 2 must be
// Details in both. The labels are only marked here and translated by tr() in the constructor.
Row const rows[] = {
    { QT_TRANSLATE_NOOP("AdvancedPanel", "Midtone Contrast"),
        QT_TRANSLATE_NOOP("AdvancedPanel", "Lights Midtone Contrast"), midtoneContrastImage,
        luminanceMidtoneContrastImage, MaskPreset::MidtoneContrast, Preset::MidtoneContrastPoints },
    { QT_TRANSLATE_NOOP("AdvancedPanel", "Emphasizing Light"),
        QT_TRANSLATE_NOOP("AdvancedPanel", "Lights Emphasizing Light"), emphasizingLightImage,
        luminanceEmphasizingLightImage, MaskPreset::EmphasizingLight, Preset::EmphasizingLightPoints },
    { QT_TRANSLATE_NOOP("AdvancedPanel", "Details"), QT_TRANSLATE_NOOP("AdvancedPanel", "Lights Details"), detailsImage,
        luminanceDetailsImage, MaskPreset::Details, Preset::DetailsPoints },
    { QT_TRANSLATE_NOOP("AdvancedPanel", "Clarity"), QT_TRANSLATE_NOOP("AdvancedPanel", "Lights Clarity"), clarityImage,
        luminanceClarityImage, MaskPreset::Clarity, Preset::ClarityPoints },
};

} // namespace

AdvancedPanel::AdvancedPanel(QWidget* parent)
    : ParameterPanel(parent)
    , ui(new Ui::AdvancedPanel)
{
    ui->setupUi(this);
    // Both typed signals also raise edited, so a listener that does not care what changed can
    // connect to that one alone.
    connect(this, &AdvancedPanel::parameterChanged, this, &ParameterPanel::edited);
    connect(this, &AdvancedPanel::pointsChanged, this, &ParameterPanel::edited);
    std::vector<ParameterLCHControlEx*> const all = controls();
    for (size_t i = 0; i < all.size(); ++i) {
        ParameterLCHControlEx* control = all[i];
        connect(control, &ParameterLCHControlEx::lightsToggled, this, &AdvancedPanel::lightsToggled);
        control->setLabel(tr(rows[i].label));
        control->setLabelLights(tr(rows[i].lightsLabel));
        control->setImageCreator(rows[i].chart, chromaCurve(), chromaHighlight());
        control->setLuminanceImageCreator(rows[i].luminanceChart, luminanceCurve(), luminanceHighlight());
        connect(control, &ParameterLCHControlEx::parameterChanged, this, &AdvancedPanel::parameterChangedEvent);
        connect(control, &ParameterLCHControlEx::pointsChanged, this, &AdvancedPanel::pointsChangedEvent);
    }
}

// Defined here because unique_ptr needs the complete Ui::AdvancedPanel to delete it, and the
// header only declares that type.
AdvancedPanel::~AdvancedPanel() = default;

std::vector<ParameterLCHControlEx*> AdvancedPanel::controls() const
{
    return { ui->midtoneContrast, ui->emphasizingLight, ui->details, ui->clarity };
}

void AdvancedPanel::setPreset(PresetPtr const& preset_)
{
    preset = preset_;
    if (maskPreset || !preset)
        return;
    std::vector<ParameterLCHControlEx*> const all = controls();
    // The preset goes in twice: as the holder of the parameter and as the owner of the point
    // lists.
    for (size_t i = 0; i < all.size(); ++i)
        bindCharted(all[i], *preset, preset.get(), rows[i].parameter, rows[i].list);
}

void AdvancedPanel::setMaskPreset(MaskPresetPtr const& maskPreset_)
{
    // Must be assigned before setPreset() is called below, since that returns early while a mask
    // is set.
    maskPreset = maskPreset_;
    for (ParameterLCHControlEx* control : controls())
        control->setLCHControlEnabled(!maskPreset);
    if (!maskPreset) {
        setPreset(preset);
        return;
    }
    std::vector<ParameterLCHControlEx*> const all = controls();
    for (size_t i = 0; i < all.size(); ++i)
        bindCharted(all[i], *maskPreset, nullptr, rows[i].parameter, rows[i].list);
}

void AdvancedPanel::setHistoryTools(HistoryTools const& tools)
{
    for (ParameterLCHControlEx* control : controls())
        control->setHistoryTools(tools);
}

void AdvancedPanel::lightsToggled(bool state)
{
    // A toggle in one control reaches all four, the sender included, so that their lights state
    // stays the same.
    for (ParameterLCHControlEx* control : controls())
        control->setLightsChecked(state);
}

void AdvancedPanel::parameterChangedEvent(int* parameter)
{
    emit parameterChanged(parameter);
}

void AdvancedPanel::pointsChangedEvent(std::vector<PointLCH>* points)
{
    emit pointsChanged(points);
}
