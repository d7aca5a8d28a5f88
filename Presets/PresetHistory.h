#pragma once

// The undo history as a project keeps it: the states of the picture's preset and of
// each of the twelve mask slots, held by value, and the current row of each list.

#include "Presets/MaskPreset.h"
#include "Presets/Preset.h"

#include <QDataStream>
#include <QList>

#include <memory>

class PresetHistory {
public:
    static constexpr int slotCount = 12;

    PresetHistory();

    void addPreset(std::shared_ptr<Preset> const& preset);
    // slot 1..12
    void addMaskPreset(int slot, std::shared_ptr<MaskPreset> const& preset);

    void setSelectedPreset(int row);
    int selectedPreset() const;
    void setSelectedMaskPreset(int slot, int row);
    int selectedMaskPreset(int slot) const;

    QList<Preset> presets() const;
    QList<MaskPreset> maskPresets(int slot);

    QList<Preset> presetList;
    QList<MaskPreset> maskPresetLists[slotCount];
    // Entry 0: row of the preset list; entry s: row of mask slot s.
    int selected[slotCount + 1] = {};
};

using PresetHistoryPtr = std::shared_ptr<PresetHistory>;

// Rows read are clamped to -1..max(0, length - 1) of their lists.
QDataStream& operator<<(QDataStream& stream, PresetHistory const& history);
QDataStream& operator>>(QDataStream& stream, PresetHistory& history);
