#pragma once

// One undo list: rows are snapshots of one adjustment set (the picture's preset or one
// mask's), the current row is the state on screen and later rows form the dimmed redo tail.
// Changes from one control fold into one row until its edit ends. GUI thread only.

#include "Presets/MaskPreset.h"
#include "Presets/Preset.h"

#include <QList>
#include <QListWidget>

class HistoryWidget : public QListWidget {
    Q_OBJECT
public:
    explicit HistoryWidget(QWidget* parent = nullptr);

    // Replaces the live object that rows snapshot; adds no row.
    void setPreset(MaskPresetPtr const& preset);
    // Replaces the live object and records "Preset: <name>" unless the current row equals it.
    void addPreset(MaskPresetPtr const& preset);
    // Replaces the live object and records the mask's first row.
    void createMask(MaskPresetPtr const& preset);
    // Records the live object labelled text (folding rules in the source).
    void addItem(QString const& text, void* source, bool endOfEdit, bool merge);
    // Appends a row for a stored state; the current row stays.
    void addHistoryItem(MaskPreset const& state, bool dimmed);
    // Replaces every row without notifying anyone; selected becomes the current row.
    void setHistory(QList<Preset> const& states, int selected);
    void setHistory(QList<MaskPreset> const& states, int selected);
    void clear();
    void endUpdate();
    void undo();
    void redo();
    // For every row change: false while the list changes its own rows, else recolours.
    bool currentRowChanged(int row);
    // The snapshot of the current row.
    MaskPresetPtr selectedPreset() const;

    MaskPresetPtr preset;
    void* source = nullptr;
    bool updating = false;
    bool unchanged = false;
    int index = 0;

private:
    template <class Entry> void fill(QList<Entry> const& states, int selected);
    MaskPresetPtr snapshot(int row) const;
    static QBrush textBrush();
    static QBrush dimmedBrush();
};
