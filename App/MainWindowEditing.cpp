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
}

void MainWindow::pointsChangedEvent(std::vector<PointLCH>*)
{
}

void MainWindow::curvePointsChangedEvent(std::vector<QPointF>*)
{
}

void MainWindow::setNeutralPreset(bool state)
{
    ui->actionShowNeutral->setChecked(state);
}

void MainWindow::parametersChangedEvent()
{
}

void MainWindow::thumbnailChangedEvent()
{
}

void MainWindow::presetFocused(PresetPtr)
{
}

void MainWindow::predefinedPresetSelected(PresetPtr)
{
}

void MainWindow::presetModified(PresetPtr)
{
}

void MainWindow::historyPresetFocused(PresetPtr, int)
{
}

void MainWindow::historyPresetSelected(PresetPtr, int)
{
}

void MainWindow::historyItemsChanged(int, int)
{
}

void MainWindow::maskPresetSelected(MaskPresetPtr)
{
}

void MainWindow::setProjectPreset(PresetPtr const& preset)
{
    currentPreset = preset->clone();
    Presets::current = currentPreset;
    ui->basicPanel->setPreset(currentPreset);
    ui->advancedPanel->setPreset(currentPreset);
    ui->colorPanel->setPreset(currentPreset);
    ui->curvesPanel->setPreset(currentPreset);
    ui->presetsPanel->setPreset(currentPreset);
    ui->masksPanel->setPreset(currentPreset, false, false);
    ui->historyPanel->setPreset(currentPreset);
}

void MainWindow::setPreset(PresetPtr const&, bool, bool, bool, int)
{
}

void MainWindow::updateHistogram(Parameters const&)
{
}

void MainWindow::updateHistogram(bool)
{
}
