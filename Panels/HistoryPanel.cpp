/*
 * Routes recorded steps to the right undo list and turns a chosen or hovered row back into a whole
 * preset. A row holds one adjustment set without masks, so compose joins the base row, the masks
 * of the live preset and, for a mask list, that mask's row. Row changes arrive through Qt's
 * signal, whether from a click, undo, redo or the list's own recording, and the list tells the
 * panel which of them to apply. The live preset has to be handed over by setPreset or addPreset
 * before lists can record anything. The member shown must stay in step with the stacked widget's
 * page.
 */
#include "Panels/HistoryPanel.h"

#include "Panels/HistoryWidget.h"

#include "ui_HistoryPanel.h"

#include <QPointer>

HistoryPanel::HistoryPanel(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::HistoryPanel)
{
    ui->setupUi(this);
    // The order here fixes the numbering: position 0 is the picture's own list and position n
    // serves the mask whose maskIndex is n.
    HistoryWidget* const formLists[listCount] = { ui->listWidget, ui->listWidget1, ui->listWidget2, ui->listWidget3,
        ui->listWidget4, ui->listWidget5, ui->listWidget6, ui->listWidget7, ui->listWidget8, ui->listWidget9,
        ui->listWidget10, ui->listWidget11, ui->listWidget12 };
    for (int i = 0; i < listCount; ++i) {
        HistoryWidget* list = formLists[i];
        list->index = i;
        lists[i] = list;
        // The signal is named through QListWidget because HistoryWidget has a method of the same
        // name that hides it.
        connect(list, &QListWidget::currentRowChanged, this, [this, list](int row) { currentRowChanged(list, row); });
        connect(
            list, &QListWidget::itemEntered, this, [this, list](QListWidgetItem* item) { itemEntered(list, item); });
    }
}

// Defined here, where ui_HistoryPanel.h is included, because unique_ptr needs the complete Ui type
// to delete it.
HistoryPanel::~HistoryPanel() = default;

// The tools may be called while the window's children go, after this panel: a number whose
// focus leaves as its floated panel closes ends its edit then. Once the panel is gone they do nothing.
HistoryTools HistoryPanel::tools()
{
    QPointer<HistoryPanel> panel(this);
    HistoryTools t;
    t.addItem = [panel](QString const& text, void* source, bool endOfEdit, bool merge) {
        if (panel)
            panel->addItem(text, source, endOfEdit, merge);
    };
    t.addMaskItem = [panel](int slot, QString const& text, void* source, bool endOfEdit, bool merge) {
        if (panel)
            panel->addMaskItem(slot, text, source, endOfEdit, merge);
    };
    t.endUpdate = [panel] {
        if (panel)
            panel->endUpdate();
    };
    t.undo = [panel] {
        if (panel)
            panel->undo();
    };
    t.redo = [panel] {
        if (panel)
            panel->redo();
    };
    return t;
}

void HistoryPanel::addItem(QString const& text, void* source, bool endOfEdit, bool merge)
{
    lists[shown]->addItem(text, source, endOfEdit, merge);
}

void HistoryPanel::addMaskItem(int slot, QString const& text, void* source, bool endOfEdit, bool merge)
{
    if (slot >= 0 && slot < listCount)
        lists[slot]->addItem(text, source, endOfEdit, merge);
}

void HistoryPanel::endUpdate()
{
    lists[shown]->endUpdate();
}

void HistoryPanel::undo()
{
    lists[shown]->undo();
}

void HistoryPanel::redo()
{
    lists[shown]->redo();
}

// Masks are matched to lists by maskIndex, not by their position in masks, and indexes outside
// 1..12 are skipped. A list whose mask is absent from the new preset keeps its former live object.
void HistoryPanel::setPreset(PresetPtr const& preset_)
{
    lists[0]->setPreset(preset_);
    if (preset_)
        for (MaskPresetPtr const& mask : preset_->masks)
            if (mask && mask->maskIndex > 0 && mask->maskIndex < listCount)
                lists[mask->maskIndex]->setPreset(mask);
    preset = preset_;
}

// Only list 0 may gain a row here. The mask lists just get their live objects, and maskChanged
// starts an empty one when it is first shown.
void HistoryPanel::addPreset(PresetPtr const& preset_)
{
    lists[0]->addPreset(preset_);
    if (preset_)
        for (MaskPresetPtr const& mask : preset_->masks)
            if (mask && mask->maskIndex > 0 && mask->maskIndex < listCount)
                lists[mask->maskIndex]->setPreset(mask);
    preset = preset_;
}

// The live preset is kept, so a mask list emptied here can start again in maskChanged.
void HistoryPanel::clear()
{
    shown = 0;
    ui->stackedWidget->setCurrentIndex(0);
    for (HistoryWidget* list : lists)
        list->clear();
}

void HistoryPanel::clearMask(int slot)
{
    if (slot >= 0 && slot < listCount)
        lists[slot]->clear();
}

void HistoryPanel::maskChanged(int slot, int)
{
    if (slot < 0 || slot >= listCount)
        return;
    // Set before createMask, so that the row change it causes already counts as coming from the
    // shown list.
    shown = slot;
    if (slot != 0 && lists[slot]->count() == 0 && preset) {
        if (MaskPresetPtr mask = preset->maskPresetAtIndex(slot))
            lists[slot]->createMask(mask);
    }
    ui->stackedWidget->setCurrentIndex(slot);
    emitItemsChanged();
}

std::shared_ptr<PresetHistory> HistoryPanel::presetHistory() const
{
    auto history = std::make_shared<PresetHistory>();
    HistoryWidget* base = lists[0];
    for (int row = 0; row < base->count(); ++row) {
        // List 0 stores its rows as MaskPresetPtr like the others; the cast recovers the full
        // Preset, and a row holding anything else is left out.
        auto state = std::dynamic_pointer_cast<Preset>(base->item(row)->data(Qt::UserRole).value<MaskPresetPtr>());
        if (state)
            history->addPreset(state);
    }
    history->setSelectedPreset(base->currentRow());
    for (int slot = 1; slot < listCount; ++slot) {
        HistoryWidget* list = lists[slot];
        for (int row = 0; row < list->count(); ++row)
            if (MaskPresetPtr state = list->item(row)->data(Qt::UserRole).value<MaskPresetPtr>())
                history->addMaskPreset(slot, state);
        history->setSelectedMaskPreset(slot, list->currentRow());
    }
    return history;
}

void HistoryPanel::setPresetHistory(std::shared_ptr<PresetHistory> const& history)
{
    if (!history)
        return;
    lists[0]->setHistory(history->presets(), history->selectedPreset());
    for (int slot = 1; slot < listCount; ++slot)
        lists[slot]->setHistory(history->maskPresets(slot), history->selectedMaskPreset(slot));
    // setHistory blocks the lists' signals, so the new size and row of the shown list are
    // announced here once.
    emitItemsChanged();
}

// A null preset goes out when the pointer leaves, whereas itemEntered only emits a composed one.
void HistoryPanel::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    emit presetFocused(PresetPtr(), shown);
}

void HistoryPanel::itemEntered(HistoryWidget* list, QListWidgetItem* item)
{
    if (!item)
        return;
    MaskPresetPtr row = item->data(Qt::UserRole).value<MaskPresetPtr>();
    // In list 0 the hovered row is itself the base. In a mask list the base is list 0's current
    // row and the hovered row replaces just that mask.
    MaskPresetPtr base = list->index == 0 ? row : lists[0]->selectedPreset();
    PresetPtr composed = compose(base, list->index, list->index == 0 ? MaskPresetPtr() : row);
    if (composed)
        emit presetFocused(composed, list->index);
}

void HistoryPanel::currentRowChanged(HistoryWidget* list, int currentRow)
{
    // Sent before the check below, so listeners also hear of rows the list adds itself. Recording
    // a fifth step emits itemsChanged(5, 4) but no presetSelected, as the live preset already has
    // that state.
    if (list->index == shown)
        emit itemsChanged(list->count(), currentRow);
    if (!list->currentRowChanged(currentRow))
        return;
    if (currentRow < 0)
        return;
    PresetPtr composed
        = compose(lists[0]->selectedPreset(), list->index, list->index == 0 ? MaskPresetPtr() : list->selectedPreset());
    if (composed)
        emit presetSelected(composed, list->index);
}

// Builds a new preset from clones, so receivers do not get the row's own object. Returns null if
// there is neither a base nor a live preset, or if the base is not a Preset.
PresetPtr HistoryPanel::compose(MaskPresetPtr const& base, int index, MaskPresetPtr const& mask) const
{
    // The base row may be missing (list 0 not started yet); then the live preset stands in.
    MaskPresetPtr source = base ? base : MaskPresetPtr(preset);
    if (!source)
        return PresetPtr();
    PresetPtr result = std::dynamic_pointer_cast<Preset>(source->cloneWithoutMasks());
    if (!result)
        return PresetPtr();
    // Null entries are copied as null to keep the positions the same as in the live preset. With
    // index 0 the live masks go through unchanged, so undoing in list 0 leaves the masks alone.
    if (preset)
        for (MaskPresetPtr const& m : preset->masks)
            result->masks.push_back(m ? m->clone() : MaskPresetPtr());
    // Only a mask that still exists in the preset takes the row's state: a list left over
    // from a removed mask must not overwrite another mask's position.
    if (index > 0 && mask && result->maskPresetAtIndex(index)) {
        const int position = result->maskNumberAtIndex(index);
        result->masks[position] = mask->clone();
    }
    return result;
}

void HistoryPanel::emitItemsChanged()
{
    HistoryWidget* list = lists[shown];
    emit itemsChanged(list->count(), list->currentRow());
}
