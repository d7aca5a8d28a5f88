#include "App/MainWindow.h"
#include "HDR-Engine/HDRImage.h"
#include "Presets/Presets.h"
#include "ui_MainWindow.h"

// Editing: presets, history, parameters and the histograms.

void MainWindow::on_actionUndo_triggered()
{
    ui->historyPanel->undo();
}

void MainWindow::on_actionRedo_triggered()
{
    ui->historyPanel->redo();
}

void MainWindow::parameterChangedEvent(int*)
{
    parametersChangedEvent();
}

void MainWindow::pointsChangedEvent(std::vector<PointLCH>*)
{
    parametersChangedEvent();
}

void MainWindow::curvePointsChangedEvent(std::vector<QPointF>*)
{
    parametersChangedEvent();
}

void MainWindow::parametersChangedEvent()
{
    Parameters const parameters = *currentPreset;
    ui->imageArea->setParameters(parameters, false, false);
    updateHistogram(parameters);
    imageModified = true;
    projectModified = true;
    ui->presetsPanel->updateTools();
}

void MainWindow::thumbnailChangedEvent()
{
    updateHistogram(Parameters(*currentPreset));
}

void MainWindow::setNeutralPreset(bool state)
{
    ui->actionShowNeutral->setChecked(state);
    updateHistogram(state);
}

void MainWindow::presetFocused(PresetPtr preset)
{
    if (preset) {
        if (!presetBeforeFocus)
            presetBeforeFocus = currentPreset;
        setPreset(preset, false, false, false, 0);
        return;
    }
    if (!presetBeforeFocus)
        return;
    setPreset(presetBeforeFocus, false, false, false, 0);
    presetBeforeFocus.reset();
    ui->historyPanel->setPreset(currentPreset);
}

void MainWindow::predefinedPresetSelected(PresetPtr preset)
{
    setPreset(preset, true, true, false, 0);
    keepAfterHover();
    imageModified = true;
    projectModified = true;
    ui->presetsPanel->updateTools();
}

void MainWindow::presetModified(PresetPtr preset)
{
    setPreset(preset, true, true, false, 0);
}

void MainWindow::historyPresetFocused(PresetPtr preset, int index)
{
    if (preset) {
        if (!presetBeforeFocus)
            presetBeforeFocus = currentPreset;
        setPreset(preset, false, false, true, index);
        return;
    }
    if (!presetBeforeFocus)
        return;
    setPreset(presetBeforeFocus, false, false, true, index);
    presetBeforeFocus.reset();
    ui->historyPanel->setPreset(currentPreset);
}

void MainWindow::historyPresetSelected(PresetPtr preset, int index)
{
    setPreset(preset, true, false, true, index);
    keepAfterHover();
    imageModified = true;
    projectModified = true;
    ui->presetsPanel->updateTools();
}

void MainWindow::historyItemsChanged(int size, int selected)
{
    ui->actionUndo->setEnabled(selected > 0);
    ui->actionRedo->setEnabled(selected < size - 1);
}

void MainWindow::maskPresetSelected(MaskPresetPtr preset)
{
    ui->basicPanel->setMaskPreset(preset);
    ui->advancedPanel->setMaskPreset(preset);
    ui->colorPanel->setMaskPreset(preset);
    ui->curvesPanel->setMaskPreset(preset);
}

// A choice made during a hover is what the end of the hover returns to. Outside a hover
// nothing is kept: a later hover starts from the preset edited then.
void MainWindow::keepAfterHover()
{
    if (presetBeforeFocus)
        presetBeforeFocus = currentPreset;
}

// A private copy of preset becomes the preset being edited; the four parameter panels bind to it.
void MainWindow::takePreset(PresetPtr const& preset)
{
    currentPreset = preset->clone();
    Presets::current = currentPreset;
    ui->basicPanel->setPreset(currentPreset);
    ui->advancedPanel->setPreset(currentPreset);
    ui->colorPanel->setPreset(currentPreset);
    ui->curvesPanel->setPreset(currentPreset);
}

void MainWindow::setProjectPreset(PresetPtr const& preset)
{
    // A hover still open has nothing to return to: the new preset is the one edited.
    presetBeforeFocus.reset();
    takePreset(preset);
    ui->masksPanel->setPreset(currentPreset, false, false);
    ui->presetsPanel->setPreset(currentPreset);
    ui->historyPanel->setPreset(currentPreset);
    ui->imageArea->setParameters(*currentPreset, false, false);
}

void MainWindow::setPreset(PresetPtr const& preset, bool toHistory, bool keepMasks, bool fromHistory, int maskIndex)
{
    if (!preset)
        return;
    takePreset(preset);
    if (maskIndex != 0) {
        // The controls show the mask whose history step was chosen.
        MaskPresetPtr const mask = currentPreset->maskPresetAtIndex(maskIndex);
        ui->basicPanel->setMaskPreset(mask);
        ui->advancedPanel->setMaskPreset(mask);
        ui->colorPanel->setMaskPreset(mask);
        ui->curvesPanel->setMaskPreset(mask);
    }
    ui->masksPanel->setPreset(currentPreset, !toHistory || keepMasks, fromHistory);
    if (maskIndex == 0 && fromHistory)
        ui->presetsPanel->setPreset(currentPreset);
    if (toHistory)
        ui->historyPanel->addPreset(currentPreset);
    Parameters const parameters = *currentPreset;
    ui->imageArea->setParameters(parameters, !toHistory, keepMasks);
    updateHistogram(parameters);
}

void MainWindow::updateHistogram(Parameters const& parameters)
{
    if (!previewImage)
        return;
    previewImage->setParameters(parameters);
    previewImage->updateHistogram();
    ui->histogramPanel->setHistogram(previewImage->histogram());
    ui->curvesPanel->setHistogram(previewImage->histogram());
}

void MainWindow::updateHistogram(bool neutral)
{
    if (!previewImage)
        return;
    previewImage->setNeutralParameters(neutral);
    previewImage->updateHistogram();
    ui->histogramPanel->setHistogram(previewImage->histogram());
    ui->curvesPanel->setHistogram(previewImage->histogram());
}
