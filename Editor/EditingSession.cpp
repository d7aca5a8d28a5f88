/*
 * Keeps whatever is bound in step with one edited preset. takePreset clones the incoming preset
 * into current and rebinds the panels; its callers then pass current to the views and, as
 * Parameters, to the canvas. A change made in a panel returns through parametersChanged, which
 * reads current, so a preset must be set before a panel may report. Histograms take their own
 * path: the preview image gets the same parameters and showHistogram hands out its result. Hovers
 * run through focus, with presetBeforeFocus holding the way back.
 */
#include "Editor/EditingSession.h"

#include "Editor/HistogramPanel.h"
#include "Editor/ImageArea.h"
#include "Editor/ParameterPanel.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/Parameters.h"

#include <algorithm>

EditingSession::EditingSession(QObject* parent)
    : QObject(parent)
{
}

EditingSession::~EditingSession() = default;

void EditingSession::setCanvas(ImageArea* canvas_)
{
    canvas = canvas_;
    connect(canvas, &ImageArea::parametersChanged, this, &EditingSession::parametersChanged);
    connect(canvas, &ImageArea::thumbnailChanged, this, &EditingSession::thumbnailChanged);
    // The histograms show the neutral rendering while the before view is shown.
    connect(canvas, &ImageArea::setNeutralPreset, this, [this](bool on) { updateHistogram(on); });
    // This goes straight to the signal: no parameters are sent and no histogram is recomputed for
    // it.
    connect(canvas, QOverload<>::of(&ImageArea::maskChanged), this, &EditingSession::edited);
    connect(canvas, &ImageArea::chartColorChanged, this, &EditingSession::selectColor);
}

void EditingSession::addPanel(ParameterPanel* panel)
{
    panels.push_back(panel);
    connect(panel, &ParameterPanel::edited, this, &EditingSession::parametersChanged);
}

void EditingSession::setHistogramPanel(HistogramPanel* panel)
{
    histogramPanel = panel;
}

void EditingSession::setViews(PresetsView* presets, HistoryView* history, MasksView* masks)
{
    presetsView = presets;
    historyView = history;
    masksView = masks;
}

void EditingSession::setHistoryTools(HistoryTools const& tools)
{
    for (ParameterPanel* panel : panels)
        panel->setHistoryTools(tools);
}

std::shared_ptr<HDRImage> EditingSession::previewOf(HDRImage const& picture)
{
    // The longer side is brought down to 512 pixels: 6000 x 4000 gives s = 0.085, about 512 x 341.
    // For 400 x 300 s would be 1.28, so the factor is held at 1 and a small picture is not
    // enlarged.
    float const s = 512.0f / float(std::max(picture.width(), picture.height()));
    auto preview = std::static_pointer_cast<HDRImage>(picture.clone(s < 1.0f ? s : 1.0f, false));
    preview->hideMasks();
    return preview;
}

void EditingSession::setPreview(std::shared_ptr<HDRImage> const& preview)
{
    previewImage = preview;
}

// A private copy of preset becomes the preset being edited; the parameter panels bind to it.
void EditingSession::takePreset(PresetPtr const& preset)
{
    // Everything below receives the clone, so what the panels write never reaches the caller's
    // object.
    current = preset->clone();
    emit presetChanged(current);
    if (presetsView)
        presetsView->setEditedPreset(current);
    for (ParameterPanel* panel : panels)
        panel->setPreset(current);
}

// Unlike setPreset, this does not recompute the histograms itself and adds no history row.
void EditingSession::setProjectPreset(PresetPtr const& preset)
{
    // A hover still open has nothing to return to: the new preset is the one edited.
    presetBeforeFocus.reset();
    takePreset(preset);
    if (masksView)
        masksView->setPreset(current, false, false);
    if (presetsView)
        presetsView->setPreset(current);
    if (historyView)
        historyView->setPreset(current);
    if (canvas)
        canvas->setParameters(*current, false, false);
}

void EditingSession::setPreset(PresetPtr const& preset, bool toHistory, bool keepMasks, bool fromHistory, int maskIndex)
{
    if (!preset)
        return;
    takePreset(preset);
    // Must follow takePreset, which has just bound the panels to the whole preset. The mask is
    // looked up in current, not in the argument, so that edits land in the clone.
    if (maskIndex != 0) {
        // The controls show the mask whose history step was chosen.
        MaskPresetPtr const mask = current->maskPresetAtIndex(maskIndex);
        for (ParameterPanel* panel : panels)
            panel->setMaskPreset(mask);
    }
    // The keep flag by caller: a hover (false, false) gives true, a catalogue preset (true, true)
    // gives true, a history step (true, false) gives false. A preview therefore never drops the
    // rows.
    if (masksView)
        masksView->setPreset(current, !toHistory || keepMasks, fromHistory);
    if (maskIndex == 0 && fromHistory && presetsView)
        presetsView->setPreset(current);
    if (toHistory && historyView)
        historyView->addPreset(current);
    Parameters const parameters = *current;
    // The canvas takes these as its preview and recompute flags: a hover skips the basic parameter
    // update, and an applied preset passes keepMasks as recompute.
    if (canvas)
        canvas->setParameters(parameters, !toHistory, keepMasks);
    updateHistogram(parameters);
}

void EditingSession::parametersChanged()
{
    Parameters const parameters = *current;
    // The canvas and the histograms are brought up to date before edited() goes out, so its
    // listeners find them current.
    if (canvas)
        canvas->setParameters(parameters, false, false);
    updateHistogram(parameters);
    emit edited();
    if (presetsView)
        presetsView->updateTools();
}

void EditingSession::thumbnailChanged()
{
    updateHistogram(Parameters(*current));
}

void EditingSession::presetFocused(PresetPtr preset)
{
    focus(preset, false, 0);
}

void EditingSession::historyPresetFocused(PresetPtr preset, int index)
{
    focus(preset, true, index);
}

void EditingSession::focus(PresetPtr const& preset, bool fromHistory, int index)
{
    if (preset) {
        // Saved on the first hover only. Moving from tile A straight to tile B keeps the preset
        // from before A, which is where leaving B has to return.
        if (!presetBeforeFocus)
            presetBeforeFocus = current;
        focusFromHistory = fromHistory;
        focusIndex = index;
        setPreset(preset, false, false, fromHistory, index);
        return;
    }
    if (!presetBeforeFocus)
        return;
    // The reset must come after this call: setPreset receives the member by reference, and a null
    // one would make it return at once.
    setPreset(presetBeforeFocus, false, false, fromHistory, index);
    presetBeforeFocus.reset();
    // The return made a fresh clone, so the history view must be given the new object in place of
    // the one from before the hover.
    if (historyView)
        historyView->setPreset(current);
}

void EditingSession::endHover()
{
    // Repeats the origin and mask index stored by the last focus, so the return takes the same
    // branches in setPreset. Outside a hover nothing happens.
    if (presetBeforeFocus)
        focus(PresetPtr(), focusFromHistory, focusIndex);
}

void EditingSession::predefinedPresetSelected(PresetPtr preset)
{
    setPreset(preset, true, true, false, 0);
    // Has to follow setPreset, which replaces current; called earlier it would store the preset
    // from before the choice.
    keepAfterHover();
    emit edited();
    if (presetsView)
        presetsView->updateTools();
}

void EditingSession::historyPresetSelected(PresetPtr preset, int index)
{
    setPreset(preset, true, false, true, index);
    keepAfterHover();
    emit edited();
    if (presetsView)
        presetsView->updateTools();
}

void EditingSession::presetModified(PresetPtr preset)
{
    setPreset(preset, true, true, false, 0);
}

void EditingSession::maskPresetSelected(MaskPresetPtr preset)
{
    for (ParameterPanel* panel : panels)
        panel->setMaskPreset(preset);
}

// A choice made during a hover is what the end of the hover returns to. Outside a hover
// nothing is kept: a later hover starts from the preset edited then.
void EditingSession::keepAfterHover()
{
    if (presetBeforeFocus)
        presetBeforeFocus = current;
}

void EditingSession::updateHistogram(Parameters const& parameters)
{
    if (!previewImage)
        return;
    previewImage->setParameters(parameters);
    showHistogram();
}

void EditingSession::updateHistogram(bool neutral)
{
    if (!previewImage)
        return;
    previewImage->setNeutralParameters(neutral);
    showHistogram();
}

// Requires a preview image, which both callers check. The reference points into that image, so a
// receiver that needs the data later must copy it.
void EditingSession::showHistogram()
{
    previewImage->updateHistogram();
    Histogram const& histogram = previewImage->histogram();
    if (histogramPanel)
        histogramPanel->setHistogram(histogram);
    for (ParameterPanel* panel : panels)
        panel->setHistogram(histogram);
}

void EditingSession::clearHistogram()
{
    if (histogramPanel)
        histogramPanel->clearHistogram();
    for (ParameterPanel* panel : panels)
        panel->clearHistogram();
}

void EditingSession::selectColor(bool visible, ColorRGB<float, false> const& colour)
{
    for (ParameterPanel* panel : panels)
        panel->selectColor(visible, colour);
}
