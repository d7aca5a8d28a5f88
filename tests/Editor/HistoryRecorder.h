/*
 * Turns each history callback into an entry in items or a raised counter, so a test can run
 * editing code and then check what was reported, in call order.
 */
#pragma once

// A HistoryTools bundle whose members record every call, for the parameter-editing tests.

#include "Editor/HistoryTools.h"

#include <QString>

#include <vector>

struct HistoryRecorder {
    struct Item {
        QString text;
        void* source;
        bool endOfEdit;
        bool merge;
    };
    std::vector<Item> items;
    int endUpdates = 0;
    int undos = 0;
    int redos = 0;

    // The callbacks hold this, so the recorder must outlive the bundle and stay at its address.
    HistoryTools tools()
    {
        HistoryTools t;
        t.addItem = [this](QString const& text, void* source, bool endOfEdit, bool merge) {
            items.push_back({ text, source, endOfEdit, merge });
        };
        // The mask index is dropped: mask items look like plain ones.
        t.addMaskItem = [this](int, QString const& text, void* source, bool endOfEdit, bool merge) {
            items.push_back({ text, source, endOfEdit, merge });
        };
        t.endUpdate = [this] { ++endUpdates; };
        t.undo = [this] { ++undos; };
        t.redo = [this] { ++redos; };
        return t;
    }
    QString last() const { return items.empty() ? QString() : items.back().text; }
};
