// The undo lists: the row rules of addItem, undo and redo, the composed presets of chosen
// and hovered steps, and the round trip through a project's history record.

#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"

#include "Widgets/IccPalette.h"

#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Masks are stored in the order given, so a slot number is not a position: { 3, 1 } puts slot 3 at
// masks[0]. Tests index the preset by position and the panel's lists by slot.
PresetPtr presetWithMasks(std::vector<int> const& maskSlots)
{
    auto preset = std::make_shared<Preset>("Test");
    for (int slot : maskSlots)
        preset->masks.push_back(std::make_shared<MaskPreset>(QString("Mask %1").arg(slot), slot, slot));
    return preset;
}

QString texts(QListWidget const& list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << list.item(i)->text();
    return out.join('|');
}

// A null preset gives -999, a value no test sets, so a missing state fails the comparison instead
// of being dereferenced.
int brightness(MaskPresetPtr const& p)
{
    return p ? p->parameters[MaskPreset::Brightness] : -999;
}

// One call of addItem after setting the live value, or undo steps when undos > 0.
struct Step {
    int value;
    const char* text;
    int source; // 0: null
    bool endOfEdit;
    bool merge;
    // When this is positive, the other fields are not used. The last step of a case must be an
    // addItem call, because its value is the one expected in the current row.
    int undos;
};

struct RuleCase {
    const char* name;
    std::vector<Step> steps;
    const char* rows;
    int current;
};

// Two cases differ only in how the row returned to is treated. After a, b, c and two undos, row 0
// is current; d is appended behind a, and b and c go: "a|d". After one undo, row 1 is current; d
// with merge replaces b, and c goes: again "a|d", with row 1 current.
const std::vector<RuleCase> ruleCases = {
    { "first call appends", { { 1, "a", 1, false, false, 0 } }, "a", 0 },
    { "same source folds", { { 1, "a", 1, false, false, 0 }, { 2, "b", 1, false, false, 0 } }, "b", 0 },
    { "end of edit opens a new row", { { 1, "a", 1, true, false, 0 }, { 2, "b", 1, false, false, 0 } }, "a|b", 1 },
    { "unchanged adds nothing", { { 1, "a", 1, false, false, 0 }, { 1, "x", 2, false, false, 0 } }, "a", 0 },
    { "unchanged end forgets the source",
        { { 1, "a", 1, false, false, 0 }, { 1, "x", 1, true, false, 0 }, { 2, "b", 1, false, false, 0 } }, "a|b", 1 },
    { "merge overwrites for a new source", { { 1, "a", 1, true, false, 0 }, { 2, "b", 2, false, true, 0 } }, "b", 0 },
    { "merge after an unchanged call appends",
        { { 1, "a", 1, true, false, 0 }, { 1, "x", 2, false, false, 0 }, { 2, "b", 3, false, true, 0 } }, "a|b", 1 },
    { "null source never overwrites", { { 1, "a", 0, false, false, 0 }, { 2, "b", 0, false, true, 0 } }, "a|b", 1 },
    { "a change after undo drops the redo tail",
        { { 1, "a", 0, false, false, 0 }, { 2, "b", 0, false, false, 0 }, { 3, "c", 0, false, false, 0 },
            { 0, "", 0, false, false, 2 }, { 4, "d", 5, false, false, 0 } },
        "a|d", 1 },
    { "merge after undo overwrites the row returned to",
        { { 1, "a", 0, false, false, 0 }, { 2, "b", 0, false, false, 0 }, { 3, "c", 0, false, false, 0 },
            { 0, "", 0, false, false, 1 }, { 4, "d", 7, false, true, 0 } },
        "a|d", 1 },
};

// GoogleTest finds this overload through the type's namespace and prints the case's name instead
// of its raw bytes when a test fails.
void PrintTo(RuleCase const& c, std::ostream* os)
{
    *os << c.name;
}

class AddItemRules : public ::testing::TestWithParam<RuleCase> { };

TEST_P(AddItemRules, RowsAndCurrentRow)
{
    HistoryWidget list;
    auto live = std::make_shared<MaskPreset>("Mask 1", 1, 1);
    list.setPreset(live);
    // Only the addresses matter: equal source numbers in a case give the same pointer, different
    // numbers give different ones. With 8 elements, a case may use sources 1 to 7, while 0 stands
    // for null.
    int sources[8];
    for (Step const& step : GetParam().steps) {
        if (step.undos > 0) {
            for (int i = 0; i < step.undos; ++i)
                list.undo();
            continue;
        }
        live->parameters[MaskPreset::Brightness] = step.value;
        list.addItem(step.text, step.source ? &sources[step.source] : nullptr, step.endOfEdit, step.merge);
    }
    EXPECT_EQ(texts(list).toStdString(), GetParam().rows);
    EXPECT_EQ(list.currentRow(), GetParam().current);
    // The current row holds the state written last, not a later edit of the live object.
    const int written = GetParam().steps.back().value;
    // If the row shared the live object instead of holding its own state, the next check would
    // read 99.
    live->parameters[MaskPreset::Brightness] = 99;
    EXPECT_EQ(brightness(list.selectedPreset()), written);
}

// Test names may hold only letters, digits and underscores, so "first call appends" becomes
// first_call_appends. Case names must still differ after this replacement, since duplicate test
// names are rejected.
INSTANTIATE_TEST_SUITE_P(History, AddItemRules, ::testing::ValuesIn(ruleCases), [](auto const& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!isalnum((unsigned char)c))
            c = '_';
    return name;
});

TEST(HistoryWidget, DisabledListRecordsNothingButTakesTheLiveObject)
{
    HistoryWidget list;
    list.setEnabled(false);
    auto live = std::make_shared<MaskPreset>("Mask 1", 1, 1);
    list.createMask(live);
    EXPECT_EQ(list.count(), 0);
    // This compares shared pointers, so the list must hold this very object and not an equal copy.
    EXPECT_EQ(list.preset, live);
    auto preset = std::make_shared<Preset>("Night");
    list.addPreset(preset);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.preset, preset);
}

TEST(HistoryWidget, AddPresetEqualToTheCurrentRowOnlyReattaches)
{
    HistoryWidget list;
    auto first = std::make_shared<Preset>("Night");
    list.addPreset(first);
    ASSERT_EQ(texts(list), QString("Preset: Night"));
    auto copy = first->clone();
    // The new name must not count as a difference: the copy adds no row and the list only switches
    // to the new object.
    copy->name = "Other";
    list.addPreset(copy);
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.preset, copy);
}

TEST(HistoryWidget, UndoAndRedoStopAtTheEnds)
{
    HistoryWidget list;
    auto live = std::make_shared<MaskPreset>("Mask 1", 1, 1);
    list.setPreset(live);
    for (int v = 1; v <= 3; ++v) {
        live->parameters[MaskPreset::Contrast] = v;
        // A null source that also ends the edit gives each value its own row, so the list has rows
        // 0 to 2.
        list.addItem(QString::number(v), nullptr, true, false);
    }
    list.redo();
    EXPECT_EQ(list.currentRow(), 2);
    list.undo();
    list.undo();
    // Two undos already lead from row 2 to row 0; the third must have no effect, and the row must
    // not become -1.
    list.undo();
    EXPECT_EQ(list.currentRow(), 0);
}

TEST(HistoryWidget, SetHistoryDimsTheTailWithoutNotifying)
{
    HistoryWidget list;
    // The spy is connected before the list is filled, so any row change during setHistory would be
    // counted.
    QSignalSpy rows(&list, &QListWidget::currentRowChanged);
    QList<MaskPreset> states;
    for (int i = 0; i < 5; ++i) {
        MaskPreset state("Mask 1", 1, 1);
        state.historyText = QString("step %1").arg(i);
        states << state;
    }
    list.setHistory(states, 2);
    EXPECT_EQ(rows.count(), 0);
    EXPECT_EQ(list.currentRow(), 2);
    EXPECT_EQ(texts(list), QString("step 0|step 1|step 2|step 3|step 4"));
    // In Qt a lighter() factor below 100 darkens the colour, so this is the dimmed text colour of
    // the steps that redo would bring back.
    const QColor dimmed = IccPalette::instance().display(IccPalette::text).lighter(50);
    for (int i = 0; i < 5; ++i) {
        // Rows 3 and 4 lie after the current row 2 and are dimmed. For rows 0 to 2, NoBrush means
        // that no colour of their own is set.
        QBrush brush = list.item(i)->foreground();
        if (i > 2)
            EXPECT_EQ(brush.color(), dimmed) << i;
        else
            EXPECT_EQ(brush.style(), Qt::NoBrush) << i;
    }
}

TEST(HistoryPanel, MaskChangedStartsAMaskListOnce)
{
    HistoryPanel panel;
    PresetPtr preset = presetWithMasks({ 3, 1 });
    panel.setPreset(preset);
    QSignalSpy items(&panel, &HistoryPanel::itemsChanged);
    QSignalSpy selected(&panel, &HistoryPanel::presetSelected);
    panel.maskChanged(3, 0);
    EXPECT_EQ(panel.shownList(), 3);
    EXPECT_EQ(texts(*panel.list(3)), QString("Create mask"));
    // Slot 3 is the first mask in the preset, so list 3 has to be attached to masks[0].
    EXPECT_EQ(panel.list(3)->preset, preset->masks[0]);
    // List 3 has its "Create mask" row already, so showing the mask again must not add a second
    // one.
    panel.maskChanged(3, 1);
    EXPECT_EQ(panel.list(3)->count(), 1);
    panel.maskChanged(0, 3);
    // List 0 belongs to the base preset and gets no starting row when it is shown.
    EXPECT_EQ(panel.list(0)->count(), 0);
    EXPECT_EQ(selected.count(), 0);
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.last().at(0).toInt(), 0);
}

TEST(HistoryPanel, ToolsRecordIntoTheShownListOrTheNamedMaskList)
{
    HistoryPanel panel;
    PresetPtr preset = presetWithMasks({ 5 });
    panel.setPreset(preset);
    HistoryTools tools = panel.tools();
    QSignalSpy items(&panel, &HistoryPanel::itemsChanged);
    QSignalSpy selected(&panel, &HistoryPanel::presetSelected);
    tools.addItem("Create image", nullptr, true, false);
    EXPECT_EQ(panel.list(0)->count(), 1);
    ASSERT_EQ(items.count(), 1);
    EXPECT_EQ(items.last().at(0).toInt(), 1);
    EXPECT_EQ(items.last().at(1).toInt(), 0);
    EXPECT_EQ(selected.count(), 0);
    preset->masks[0]->opacity = 40;
    // The base list is still the shown one here. The slot number alone sends the step to list 5,
    // and list 0 keeps its single row.
    tools.addMaskItem(5, "Opacity: 40%", nullptr, true, false);
    EXPECT_EQ(panel.list(5)->count(), 1);
    EXPECT_EQ(panel.list(0)->count(), 1);
}

TEST(HistoryPanel, ChoosingABaseStepKeepsThePresentMasks)
{
    HistoryPanel panel;
    PresetPtr preset = presetWithMasks({ 1, 2 });
    panel.setPreset(preset);
    panel.addItem("Create image", nullptr, true, false);
    preset->parameters[MaskPreset::Brightness] = 10;
    panel.addItem("Brightness: 10", nullptr, true, false);
    panel.maskChanged(2, 0);
    preset->masks[1]->parameters[MaskPreset::Contrast] = 30;
    panel.addItem("Contrast: 30", nullptr, true, false);
    // addItem and undo work on the shown list, so the base list must be shown again before undo;
    // otherwise the mask's contrast step would be undone.
    panel.maskChanged(0, 2);

    QSignalSpy selected(&panel, &HistoryPanel::presetSelected);
    panel.undo();
    ASSERT_EQ(selected.count(), 1);
    PresetPtr composed = selected.last().at(0).value<PresetPtr>();
    EXPECT_EQ(selected.last().at(1).toInt(), 0);
    // Undo goes back to "Create image", recorded before the brightness became 10, so the composed
    // preset has the default 0.
    EXPECT_EQ(brightness(composed), 0);
    ASSERT_EQ(composed->masks.size(), 2u);
    EXPECT_EQ(composed->masks[1]->parameters[MaskPreset::Contrast], 30);
    // The composed preset has its own copy of the mask, so changing it does not alter the live
    // one.
    EXPECT_NE(composed->masks[1], preset->masks[1]);
}

TEST(HistoryPanel, ChoosingAMaskStepKeepsTheBaseAndTheOtherMasks)
{
    HistoryPanel panel;
    PresetPtr preset = presetWithMasks({ 3, 2, 1 });
    panel.setPreset(preset);
    preset->parameters[MaskPreset::Brightness] = 20;
    panel.addItem("Brightness: 20", nullptr, true, false);
    // This shows list 2 and starts it with "Create mask", recorded at contrast 0. The undo below
    // returns to that row.
    panel.maskChanged(2, 0);
    preset->masks[1]->parameters[MaskPreset::Contrast] = 30;
    panel.addItem("Contrast: 30", nullptr, true, false);
    // Mask 3 has no recorded steps, so the composed preset must take its live contrast of 7.
    preset->masks[0]->parameters[MaskPreset::Contrast] = 7;
    preset->parameters[MaskPreset::Brightness] = 50; // live, not recorded

    QSignalSpy selected(&panel, &HistoryPanel::presetSelected);
    panel.undo();
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.last().at(1).toInt(), 2);
    PresetPtr composed = selected.last().at(0).value<PresetPtr>();
    // The base list does have a step, so its recorded 20 is used and not the live 50.
    EXPECT_EQ(brightness(composed), 20);
    ASSERT_EQ(composed->masks.size(), 3u);
    EXPECT_EQ(composed->masks[1]->maskIndex, 2);
    EXPECT_EQ(composed->masks[1]->parameters[MaskPreset::Contrast], 0);
    EXPECT_EQ(composed->masks[0]->parameters[MaskPreset::Contrast], 7);
}

// A list whose mask has left the preset must not write its state over another mask:
// the position lookup answers 0 for a missing slot (the first mask, or past the end of
// an empty list).
TEST(HistoryPanel, AStepOfARemovedMaskLeavesTheOtherMasksAlone)
{
    HistoryPanel panel;
    PresetPtr preset = presetWithMasks({ 1, 2 });
    panel.setPreset(preset);
    panel.addItem("Create image", nullptr, true, false);
    panel.maskChanged(1, 0);
    preset->masks[0]->parameters[MaskPreset::Contrast] = 5;
    panel.addItem("Contrast: 5", nullptr, true, false);
    // The shown list stays 1, so the undo and redo below still step through the rows of the
    // removed mask.
    preset->masks.erase(preset->masks.begin()); // mask 1 removed, its list kept

    QSignalSpy selected(&panel, &HistoryPanel::presetSelected);
    panel.undo();
    ASSERT_EQ(selected.count(), 1);
    PresetPtr composed = selected.last().at(0).value<PresetPtr>();
    ASSERT_EQ(composed->masks.size(), 1u);
    // The remaining mask has moved to position 0. Its index must still be 2, which shows that the
    // state of mask 1 was not written over it.
    EXPECT_EQ(composed->masks[0]->maskIndex, 2);

    preset->masks.clear();
    panel.redo();
    // The step is still chosen and signalled although the preset has no mask left to receive it.
    ASSERT_EQ(selected.count(), 2);
    EXPECT_TRUE(selected.last().at(0).value<PresetPtr>()->masks.empty());
}

TEST(HistoryPanel, HoverPreviewsAndLeavingEndsThePreview)
{
    HistoryPanel panel;
    PresetPtr preset = presetWithMasks({});
    panel.setPreset(preset);
    preset->parameters[MaskPreset::Brightness] = 1;
    panel.addItem("one", nullptr, true, false);
    preset->parameters[MaskPreset::Brightness] = 2;
    panel.addItem("two", nullptr, true, false);
    QSignalSpy focused(&panel, &HistoryPanel::presetFocused);
    QSignalSpy selected(&panel, &HistoryPanel::presetSelected);
    // The signal is emitted by hand in place of a pointer entering the row, so the panel need not
    // be shown on screen.
    emit panel.list(0)->itemEntered(panel.list(0)->item(0));
    ASSERT_EQ(focused.count(), 1);
    EXPECT_EQ(brightness(focused.last().at(0).value<PresetPtr>()), 1);
    // Hovering previews row 0 with brightness 1, while the current row stays at 1 with brightness
    // 2.
    EXPECT_EQ(panel.list(0)->currentRow(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&panel, &leave);
    ASSERT_EQ(focused.count(), 2);
    // A null preset tells the receiver that the preview is over.
    EXPECT_FALSE(focused.last().at(0).value<PresetPtr>());
    EXPECT_EQ(selected.count(), 0);
}

TEST(HistoryPanel, RoundTripThroughTheProjectRecord)
{
    HistoryPanel panel;
    PresetPtr preset = presetWithMasks({ 4 });
    panel.setPreset(preset);
    for (int v = 1; v <= 4; ++v) {
        preset->parameters[MaskPreset::Brightness] = v;
        panel.addItem(QString("Brightness: %1").arg(v), nullptr, true, false);
    }
    panel.maskChanged(4, 0);
    preset->masks[0]->opacity = 50;
    panel.addItem("Opacity: 50%", nullptr, true, false);
    // The base list is shown again so that both undos act on it. They lead from row 3 to row 1 and
    // leave list 4 at its last step.
    panel.maskChanged(0, 4);
    panel.undo();
    panel.undo();

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << *panel.presetHistory();
    }
    auto read = std::make_shared<PresetHistory>();
    {
        QDataStream in(&bytes, QIODevice::ReadOnly);
        in >> *read;
        // The status is no longer Ok if the reader ran past the end of the data, for example when
        // it expects more fields than were written.
        ASSERT_EQ(in.status(), QDataStream::Ok);
    }

    HistoryPanel restored;
    QSignalSpy selected(&restored, &HistoryPanel::presetSelected);
    restored.setPresetHistory(read);
    // Loading a record must fill the lists without choosing a step, or the receiver would be given
    // a composed preset during the load.
    EXPECT_EQ(selected.count(), 0);
    for (int k = 0; k < HistoryPanel::listCount; ++k) {
        EXPECT_EQ(texts(*restored.list(k)), texts(*panel.list(k))) << k;
        EXPECT_EQ(restored.list(k)->currentRow(), panel.list(k)->currentRow()) << k;
    }
    // The loop only compares the two panels with each other; the fixed numbers from here on also
    // fail if both are wrong in the same way.
    EXPECT_EQ(restored.list(0)->currentRow(), 1);
    const QColor dimmed = IccPalette::instance().display(IccPalette::text).lighter(50);
    EXPECT_EQ(restored.list(0)->item(3)->foreground().color(), dimmed);
    EXPECT_EQ(restored.list(0)->item(1)->foreground().style(), Qt::NoBrush);
    // Row 1 is the second step, recorded when the brightness was 2.
    EXPECT_EQ(brightness(restored.list(0)->selectedPreset()), 2);
    EXPECT_EQ(restored.list(4)->selectedPreset()->opacity, 50);
    // No step was ever recorded for slot 3, and the record answers -1 for such a list.
    EXPECT_EQ(read->selectedMaskPreset(3), -1);
}

} // namespace
