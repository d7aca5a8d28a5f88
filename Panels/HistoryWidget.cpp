/*
 * Keeps an undo history by cloning the live object into list rows and moving the current row back
 * and forth. addItem decides between a new row, overwriting the current one and doing nothing.
 * While updating is set, currentRowChanged returns false, which keeps the list's own changes from
 * being applied as if the user had chosen a row. source names the control whose edit is still
 * open, and clearing it closes that edit.
 */
#include "Panels/HistoryWidget.h"

#include "Widgets/IccPalette.h"

#include <QSignalBlocker>

HistoryWidget::HistoryWidget(QWidget* parent)
    : QListWidget(parent)
{
}

void HistoryWidget::setPreset(MaskPresetPtr const& preset_)
{
    preset = preset_;
}

void HistoryWidget::addPreset(MaskPresetPtr const& preset_)
{
    preset = preset_;
    if (currentRow() >= 0) {
        MaskPresetPtr current = snapshot(currentRow());
        if (current && preset && current->equalsWithoutMasks(*preset))
            return;
    }
    if (!preset)
        return;
    updating = true;
    addItem("Preset: " + preset->displayName(), nullptr, false, false);
    updating = false;
}

void HistoryWidget::createMask(MaskPresetPtr const& preset_)
{
    preset = preset_;
    addItem(tr("Create mask"), nullptr, true, false);
}

void HistoryWidget::addItem(QString const& text, void* source_, bool endOfEdit, bool merge)
{
    if (!isEnabled() || !preset)
        return;
    updating = true;
    if (currentRow() >= 0) {
        MaskPresetPtr current = snapshot(currentRow());
        // Nothing differs from the current row, so none is added. Setting unchanged stops a
        // following merge call from overwriting this row, which belongs to an earlier step.
        if (current && current->equalsWithoutMasks(*preset)) {
            if (endOfEdit)
                source = nullptr;
            updating = false;
            unchanged = true;
            return;
        }
        // Recording after an undo discards the redo tail: with 6 rows and row 2 current, rows 5, 4
        // and 3 go. takeItem hands over ownership, hence the delete. Clearing source keeps the
        // same control from folding into the older row.
        if (currentRow() < count() - 1) {
            for (int row = count() - 1; row > currentRow(); --row)
                delete takeItem(row);
            source = nullptr;
        }
    }
    QListWidgetItem* item = nullptr;
    // Three calls from one slider with endOfEdit false share one row; after a call with endOfEdit
    // true its next change starts another, unless merge is set. A null source_ gets a new row.
    if (source_ && (source_ == source || (merge && !unchanged)) && currentRow() >= 0) {
        item = this->item(currentRow());
    } else {
        item = new QListWidgetItem;
        QListWidget::addItem(item);
        // The row becomes current before its snapshot is stored, so updating must still be set: a
        // handler reading the row now would find no state.
        setCurrentRow(count() - 1);
    }
    // The label goes into the clone as well, since addHistoryItem takes the row text from
    // historyText when a history is restored.
    MaskPresetPtr state = preset->cloneWithoutMasks();
    state->historyText = text;
    item->setData(Qt::UserRole, QVariant::fromValue(state));
    item->setData(Qt::DisplayRole, text);
    source = endOfEdit ? nullptr : source_;
    updating = false;
    unchanged = false;
}

void HistoryWidget::addHistoryItem(MaskPreset const& state, bool dimmed)
{
    MaskPresetPtr copy = state.cloneWithoutMasks();
    auto* item = new QListWidgetItem(copy->historyText);
    item->setData(Qt::UserRole, QVariant::fromValue(copy));
    if (dimmed)
        item->setForeground(dimmedBrush());
    QListWidget::addItem(item);
}

template <class Entry> void HistoryWidget::fill(QList<Entry> const& states, int selected)
{
    // With signals blocked currentRowChanged does not run, so the redo tail is dimmed row by row:
    // with selected 2 of 5 rows, rows 3 and 4 are dimmed.
    const QSignalBlocker blocker(this);
    updating = true;
    QListWidget::clear();
    source = nullptr;
    updating = false;
    for (int i = 0; i < states.size(); ++i)
        addHistoryItem(states[i], i > selected);
    setCurrentRow(selected);
}

void HistoryWidget::setHistory(QList<Preset> const& states, int selected)
{
    fill(states, selected);
}

void HistoryWidget::setHistory(QList<MaskPreset> const& states, int selected)
{
    fill(states, selected);
}

void HistoryWidget::clear()
{
    updating = true;
    QListWidget::clear();
    source = nullptr;
    updating = false;
}

void HistoryWidget::endUpdate()
{
    source = nullptr;
}

// Only moves the current row; the panel applies the state when the row change signal reaches it.
// Row 0 is the limit, and an empty list, with current row -1, does nothing.
void HistoryWidget::undo()
{
    if (currentRow() > 0)
        setCurrentRow(currentRow() - 1);
}

void HistoryWidget::redo()
{
    if (currentRow() < count() - 1)
        setCurrentRow(currentRow() + 1);
}

bool HistoryWidget::currentRowChanged(int row)
{
    if (updating)
        return false;
    const QBrush solid = textBrush(), dimmed = dimmedBrush();
    // Rows up to the current one are solid and later ones dimmed; row -1 dims them all.
    for (int i = 0; i < count(); ++i)
        item(i)->setForeground(row >= 0 && i <= row ? solid : dimmed);
    return true;
}

MaskPresetPtr HistoryWidget::selectedPreset() const
{
    return snapshot(currentRow());
}

// Returns the row's own object, not a copy, so callers must clone before changing it. A row out of
// range, such as -1, gives null.
MaskPresetPtr HistoryWidget::snapshot(int row) const
{
    QListWidgetItem* it = item(row);
    return it ? it->data(Qt::UserRole).value<MaskPresetPtr>() : MaskPresetPtr();
}

QBrush HistoryWidget::textBrush()
{
    return QBrush(IccPalette::instance().display(IccPalette::text));
}

QBrush HistoryWidget::dimmedBrush()
{
    // A factor below 100 makes lighter() darken: 50 halves the brightness, so a value of 200
    // becomes 100.
    return QBrush(IccPalette::instance().display(IccPalette::text).lighter(50));
}
