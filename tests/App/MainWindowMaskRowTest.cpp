// The masks panel always highlights the row of the mask being edited: a Ctrl+click or
// Ctrl+Space on that row, which takes the highlight off an item of a single-selection list,
// leaves it highlighted, and the picture, the canvas and the panels stay on that mask. A drag
// from that row onto the base row takes the highlight and the editing there together.
#include "App/MaskKeysWindow.h"

#include "Editor/ImageArea.h"
#include "Editor/ParameterPanel.h"
#include "HDR-Engine/HDRImage.h"
#include "Panels/MasksPanel.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

enum class Gesture { ControlClick, ControlSpace, DragToTheBaseRow };

struct RowCase {
    char const* name;
    Gesture gesture;
    int row; // the row current and highlighted afterwards
};

void PrintTo(RowCase const& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowMaskRowTest : public MaskKeysWindow, public ::testing::WithParamInterface<RowCase> { };

TEST_P(MainWindowMaskRowTest, TheEditedMasksRowStaysHighlighted)
{
    RowCase const c = GetParam();
    MasksPanel* masks = ui()->masksPanel;
    QListWidget* list = masks->list();
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
        ASSERT_TRUE(buttonsUp());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // the new name as it is
    }
    ASSERT_EQ(list->count(), 3);
    ASSERT_EQ(list->currentRow(), 1) << "the newest mask is edited";
    ASSERT_GT(masks->tools().currentMask(), 0);
    int const slot = c.row == 0 ? 0 : masks->tools().currentMask();
    QWidget* frame = MainWindow::instance();
    QWindow* handle = frame->windowHandle();
    auto rowPoint = [&](int row) {
        QRect const rect = list->visualItemRect(list->item(row));
        return list->viewport()->mapTo(frame, QPoint(rect.left() + 6, rect.center().y()));
    };
    QPoint const at = rowPoint(1);

    switch (c.gesture) {
    case Gesture::ControlSpace:
        list->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), list);
        QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
        break;
    case Gesture::ControlClick:
        QTest::mouseMove(handle, at);
        QTest::mouseClick(handle, Qt::LeftButton, Qt::ControlModifier, at);
        break;
    case Gesture::DragToTheBaseRow: {
        QPoint const to = rowPoint(0);
        QTest::mouseMove(handle, at);
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseMove(handle, (at + to) / 2);
        QTest::mouseMove(handle, to);
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, to);
        break;
    }
    }
    QApplication::processEvents();

    EXPECT_EQ(list->currentRow(), c.row);
    ASSERT_EQ(list->selectedItems().size(), 1) << "the masks panel highlights no row";
    EXPECT_EQ(list->selectedItems().front(), list->item(c.row));
    EXPECT_EQ(masks->tools().currentMask(), slot);
    EXPECT_EQ(window->document()->currentMask, slot);
    ASSERT_TRUE(ui()->imageArea->shown());
    EXPECT_EQ(ui()->imageArea->shown()->currentMask, slot);
    MaskPresetPtr const edited
        = slot == 0 ? MaskPresetPtr(window->preset()) : window->preset()->maskPresetAtIndex(slot);
    EXPECT_EQ(ui()->basicPanel->editedPreset(), edited);
}

RowCase const rowCases[] = {
    { "ControlClick", Gesture::ControlClick, 1 },
    { "ControlSpace", Gesture::ControlSpace, 1 },
    { "DragToTheBaseRow", Gesture::DragToTheBaseRow, 0 },
};

INSTANTIATE_TEST_SUITE_P(OnTheCurrentMaskRow, MainWindowMaskRowTest, ::testing::ValuesIn(rowCases),
    [](::testing::TestParamInfo<RowCase> const& info) { return std::string(info.param.name); });

} // namespace
