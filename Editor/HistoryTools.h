#pragma once

// What the history panel offers every control that changes the picture.

#include <QString>

#include <functional>

struct HistoryTools {
    // Records the live state in the list shown now. A further change from the same source
    // overwrites the current row until endOfEdit; merge overwrites the previous call's row.
    std::function<void(QString const& text, void* source, bool endOfEdit, bool merge)> addItem;
    // The same on the list of a mask slot (0 is the picture's list).
    std::function<void(int slot, QString const& text, void* source, bool endOfEdit, bool merge)> addMaskItem;
    // Forgets the stored source, so that the next change opens a new row.
    std::function<void()> endUpdate;
    std::function<void()> undo;
    std::function<void()> redo;
};
