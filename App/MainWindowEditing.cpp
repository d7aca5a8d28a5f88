/*
 * Ties the canvas, four parameter panels and the preset, history and mask views to one editing
 * session. A choice made in a view goes to the session as a signal; an edit there comes back and
 * marks both image and project as changed. Undo and Redo keep no stack here: they step the history
 * panel, whose item count and selection then switch the two actions.
 */
#include "App/MainWindow.h"
#include "Editor/EditingSession.h"
#include "Presets/Presets.h"
#include "ui_MainWindow.h"

// Editing seen from the window: the canvas and the panels bound to the editing session, the
// modified flags it raises, Undo and Redo.

void MainWindow::connectEditing()
{
    session->setCanvas(ui->imageArea);
    for (ParameterPanel* panel :
        std::initializer_list<ParameterPanel*> { ui->basicPanel, ui->advancedPanel, ui->colorPanel, ui->curvesPanel })
        session->addPanel(panel);
    session->setHistogramPanel(ui->histogramPanel);
    session->setViews(ui->presetsPanel, ui->historyPanel, ui->masksPanel);

    connect(ui->presetsPanel, &PresetsPanel::presetFocused, session, &EditingSession::presetFocused);
    connect(ui->presetsPanel, &PresetsPanel::presetSelected, session, &EditingSession::predefinedPresetSelected);
    connect(ui->presetsPanel, &PresetsPanel::presetModified, session, &EditingSession::presetModified);
    connect(ui->historyPanel, &HistoryPanel::presetFocused, session, &EditingSession::historyPresetFocused);
    connect(ui->historyPanel, &HistoryPanel::presetSelected, session, &EditingSession::historyPresetSelected);
    connect(ui->masksPanel, &MasksPanel::maskPresetSelected, session, &EditingSession::maskPresetSelected);
    connect(ui->masksPanel, &MasksPanel::commandStarting, session, &EditingSession::endHover);
    connect(ui->masksPanel, &MasksPanel::parametersChanged, session, &EditingSession::parametersChanged);

    connect(session, &EditingSession::edited, this, [this] {
        imageModified = true;
        projectModified = true;
    });
    // Presets::current lives outside the window and follows each preset change the session
    // announces.
    connect(session, &EditingSession::presetChanged, this, [](PresetPtr const& preset) { Presets::current = preset; });
    connect(ui->imageArea, &ImageArea::setNeutralPreset, ui->actionShowNeutral, &QAction::setChecked);
    connect(ui->historyPanel, &HistoryPanel::itemsChanged, this, &MainWindow::historyItemsChanged);
}

std::shared_ptr<HDRImage> const& MainWindow::preview() const
{
    return session->preview();
}

PresetPtr const& MainWindow::preset() const
{
    return session->preset();
}

PresetPtr MainWindow::adjustmentsToSave()
{
    // Without this the clone could hold a preset the pointer merely rests on.
    session->endHover();
    // A clone, so that a job can write it while the session's preset goes on changing.
    return session->preset()->clone();
}

void MainWindow::on_actionUndo_triggered()
{
    ui->historyPanel->undo();
}

void MainWindow::on_actionRedo_triggered()
{
    ui->historyPanel->redo();
}

void MainWindow::historyItemsChanged(int size, int selected)
{
    // Of 3 items, selecting item 1 enables both actions, item 0 disables Undo and item 2 disables
    // Redo. Size 0 disables both.
    ui->actionUndo->setEnabled(selected > 0);
    ui->actionRedo->setEnabled(selected < size - 1);
}
