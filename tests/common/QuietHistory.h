#pragma once

// History tools that record nothing: for panels and sessions shown or timed without an undo history.

#include "Editor/HistoryTools.h"

#include <QString>

inline HistoryTools quietHistory()
{
    HistoryTools tools;
    tools.addItem = [](QString const&, void*, bool, bool) {};
    tools.addMaskItem = [](int, QString const&, void*, bool, bool) {};
    tools.endUpdate = [] {};
    tools.undo = [] {};
    tools.redo = [] {};
    return tools;
}
