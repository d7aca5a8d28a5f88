// The masks panel always highlights the row of the mask being edited: a Ctrl+click or
// Ctrl+Space on that row, which takes the highlight off an item of a single-selection list,
// leaves it highlighted, and the picture, the canvas and the panels stay on that mask.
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

struct RowCase {
    char const* name;
    bool key; // Ctrl+Space on the focused list, else a Ctrl+click on the row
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
    int const slot = masks->tools().currentMask();
    ASSERT_GT(slot, 0);
    QWidget* frame = MainWindow::instance();
    QWindow* handle = frame->windowHandle();
    QRect const rect = list->visualItemRect(list->item(1));
    QPoint const at = list->viewport()->mapTo(frame, QPoint(rect.left() + 6, rect.center().y()));

    if (c.key) {
        list->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), list);
        QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    } else {
        QTest::mouseMove(handle, at);
        QTest::mouseClick(handle, Qt::LeftButton, Qt::ControlModifier, at);
    }
    QApplication::processEvents();

    EXPECT_EQ(list->currentRow(), 1);
    ASSERT_EQ(list->selectedItems().size(), 1) << "the masks panel highlights no row";
    EXPECT_EQ(list->selectedItems().front(), list->item(1));
    EXPECT_EQ(masks->tools().currentMask(), slot);
    EXPECT_EQ(window->document()->currentMask, slot);
    ASSERT_TRUE(ui()->imageArea->shown());
    EXPECT_EQ(ui()->imageArea->shown()->currentMask, slot);
    EXPECT_EQ(ui()->basicPanel->editedPreset(), window->preset()->maskPresetAtIndex(slot));
}

RowCase const rowCases[] = {
    { "ControlClick", false },
    { "ControlSpace", true },
};

INSTANTIATE_TEST_SUITE_P(OnTheCurrentMaskRow, MainWindowMaskRowTest, ::testing::ValuesIn(rowCases),
    [](::testing::TestParamInfo<RowCase> const& info) { return std::string(info.param.name); });

} // namespace
