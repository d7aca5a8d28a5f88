#pragma once

// The history dock panel: thirteen undo lists in a stack (the picture's preset and one per
// mask slot), the one on screen following the current mask. Composes the preset of a
// chosen or hovered step and converts the lists to and from a project's history record.

#include "Editor/EditingSession.h"
#include "Editor/HistoryTools.h"
#include "Presets/Preset.h"
#include "Presets/PresetHistory.h"

#include <QWidget>

#include <memory>

class HistoryWidget;
class QListWidgetItem;

namespace Ui {
class HistoryPanel;
}

class HistoryPanel : public QWidget, public EditingSession::HistoryView {
    Q_OBJECT
public:
    static constexpr int listCount = 13;

    explicit HistoryPanel(QWidget* parent = nullptr);
    ~HistoryPanel() override;

    // Callbacks bound to this panel, which must outlive every holder.
    HistoryTools tools();

    void addItem(QString const& text, void* source, bool endOfEdit, bool merge);
    void addMaskItem(int slot, QString const& text, void* source, bool endOfEdit, bool merge);
    void endUpdate();
    void undo();
    void redo();

    // Gives list 0 and the mask lists their live objects; adds no row.
    void setPreset(PresetPtr const& preset) override;
    // As setPreset, and records the preset in list 0 unless its current row equals it.
    void addPreset(PresetPtr const& preset) override;
    void clear();
    void clearMask(int slot);
    // Shows the list of slot, giving an empty mask list its first row.
    void maskChanged(int slot, int previous);

    std::shared_ptr<PresetHistory> presetHistory() const;
    // Fills the lists without selecting or applying anything.
    void setPresetHistory(std::shared_ptr<PresetHistory> const& history);

    HistoryWidget* list(int index) const { return lists[index]; }
    int shownList() const { return shown; }

signals:
    void presetFocused(PresetPtr preset, int index);
    void presetSelected(PresetPtr preset, int index);
    void itemsChanged(int size, int selected);

protected:
    void leaveEvent(QEvent* event) override;

private slots:
    void itemEntered(HistoryWidget* list, QListWidgetItem* item);
    void currentRowChanged(HistoryWidget* list, int currentRow);

private:
    PresetPtr compose(MaskPresetPtr const& base, int index, MaskPresetPtr const& mask) const;
    void emitItemsChanged();

    std::unique_ptr<Ui::HistoryPanel> ui;
    HistoryWidget* lists[listCount];
    PresetPtr preset;
    int shown = 0;
};
