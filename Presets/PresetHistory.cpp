/*
 * Keeps thirteen lists of states, one for the picture's preset and one per mask slot, each with a
 * current row, and moves them through a QDataStream. Adding appends a copy and leaves the row
 * alone, so a caller sets the row itself. Writer and reader walk the same sequence: a version,
 * then each list followed by its row. Rows are brought into range only while reading.
 */
#include "Presets/PresetHistory.h"

#include "Core/Assert.h"
#include "Presets/PresetStream.h"

#include <algorithm>

namespace {

void checkSlot(int slot)
{
    CORE_CHECK(slot >= 1 && slot <= PresetHistory::slotCount, "PresetHistory", "PresetHistory.cpp");
}

// Cleared, count, one fresh state per element; a failure empties the list.
template <class T> void readList(QDataStream& stream, QList<T>& list, qint64 minBytes)
{
    list.clear();
    qint32 count = 0;
    stream >> count;
    // The count is checked before reserve, so that a damaged one does not ask for a huge block.
    // The stream's status sticks, so after one failure the later lists stay empty as well.
    if (stream.status() != QDataStream::Ok || !PresetStream::countFits(stream, count, minBytes))
        return;
    list.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        T state;
        stream >> state;
        if (stream.status() != QDataStream::Ok) {
            list.clear();
            return;
        }
        list.append(state);
    }
}

// A new history holds row 0 over empty lists; -1 means no current row.
int clampRow(qint32 row, int length)
{
    // With 3 states, row 7 becomes 2 and row -5 becomes -1; with none, row 5 becomes 0.
    return std::max(-1, std::min<qint32>(row, std::max(0, length - 1)));
}

} // namespace

PresetHistory::PresetHistory() = default;

void PresetHistory::addPreset(std::shared_ptr<Preset> const& preset)
{
    // Preset's copy takes over the mask pointers, so the stored state shares its mask objects with
    // *preset.
    presetList.append(*preset);
}

void PresetHistory::addMaskPreset(int slot, std::shared_ptr<MaskPreset> const& preset)
{
    checkSlot(slot);
    maskPresetLists[slot - 1].append(*preset);
}

void PresetHistory::setSelectedPreset(int row)
{
    selected[0] = row;
}

int PresetHistory::selectedPreset() const
{
    return selected[0];
}

void PresetHistory::setSelectedMaskPreset(int slot, int row)
{
    checkSlot(slot);
    selected[slot] = row;
}

int PresetHistory::selectedMaskPreset(int slot) const
{
    checkSlot(slot);
    return selected[slot];
}

QList<Preset> PresetHistory::presets() const
{
    return presetList;
}

QList<MaskPreset> PresetHistory::maskPresets(int slot)
{
    checkSlot(slot);
    return maskPresetLists[slot - 1];
}

QDataStream& operator<<(QDataStream& stream, PresetHistory const& history)
{
    stream << qint32(1) << qint32(history.presetList.size());
    for (Preset const& p : history.presetList)
        stream << p;
    stream << qint32(history.selected[0]);
    for (int s = 1; s <= PresetHistory::slotCount; ++s) {
        QList<MaskPreset> const& list = history.maskPresetLists[s - 1];
        stream << qint32(list.size());
        for (MaskPreset const& m : list)
            stream << m;
        stream << qint32(history.selected[s]);
    }
    return stream;
}

QDataStream& operator>>(QDataStream& stream, PresetHistory& history)
{
    qint32 version = 0, row = 0;
    stream >> version;
    readList(stream, history.presetList, PresetStream::minPresetBytes);
    row = 0;
    stream >> row;
    history.selected[0] = clampRow(row, history.presetList.size());
    for (int s = 1; s <= PresetHistory::slotCount; ++s) {
        QList<MaskPreset>& list = history.maskPresetLists[s - 1];
        readList(stream, list, PresetStream::minMaskPresetBytes);
        row = 0;
        stream >> row;
        // States of a mask slot drive a slot; one that cannot is left out, so that a
        // damaged state never costs the project its picture. The selected row follows
        // its state (a removed one gives way to the state before it).
        qint32 kept = 0, selected = row;
        for (int i = 0; i < list.size(); ++i) {
            if (list[i].maskIndex < 1 || list[i].maskIndex > PresetHistory::slotCount) {
                // Compares with the row as stored, since i counts the old positions. With row 2
                // and state 1 dropped, selected becomes 1, where old state 2 now stands.
                if (i <= row)
                    --selected;
                continue;
            }
            list[kept++] = list[i];
        }
        list.erase(list.begin() + kept, list.end());
        // If state 0 was current and is dropped, selected falls to -1; the max lifts it back to 0,
        // so that -1 comes only from a stored negative row.
        history.selected[s] = clampRow(std::max<qint32>(selected, std::min<qint32>(row, 0)), list.size());
    }
    return stream;
}
