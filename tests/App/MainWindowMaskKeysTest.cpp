// The masks panel's keys act when they are pressed. M, and at once a turn, a history row, a
// preset or a slider drag: the new mask is the one edited by the masks panel, the canvas's
// images, the history and the parameter panels alike, and each history list's current row is
// the state of what it records. A key pressed while a slider is held does nothing.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/MaskKeysWindow.h"
#include "common/NamedChild.h"

#include "Editor/ImageArea.h"
#include "Editor/ParameterPanel.h"
#include "Editor/Slider.h"
#include "Editor/WidgetMouse.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Panels/MasksPanel.h"
#include "Panels/PresetsPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>

namespace {

// Presses the masks panel's keys in a window supplied by the MaskKeysWindow fixture, in two
// parameterized suites. The first presses M and starts another action without waiting in between,
// then checks that one slot number and one mask object are found in the masks panel, the document,
// the canvas, the history and the parameter panels. The second settles a new mask first, holds a
// slider, presses a key in mid-drag and checks that the drag finishes on the same mask with no
// mask added.
struct ActionCase {
    char const* name;
    // What the user does right after the key: "turn", "history", "preset" or "drag" (Brightness,
    // the button held a while).
    char const* action;
};

void PrintTo(ActionCase const& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowMaskKeysTest : public MaskKeysWindow, public ::testing::WithParamInterface<ActionCase> { };

TEST_P(MainWindowMaskKeysTest, TheNewMaskIsEditedEverywhere)
{
    ActionCase const c = GetParam();
    MasksPanel* masks = ui()->masksPanel;
    HistoryPanel* history = ui()->historyPanel;
    std::atomic<bool> created { false };
    // Connected before the key is pressed, so that a mask made during the key click itself is
    // noticed too.
    QObject::connect(masks, &MasksPanel::maskCreated, masks, [&created] { created = true; });
    // The turn's job waits (at most a few seconds) for a mask made while it runs.
    window->geometryJobProbe = [&created](bool done) {
        QElapsedTimer waited;
        waited.start();
        // Returns at once when the job is done or the mask exists already. The 3000 ms limit keeps
        // a mask that never comes from hanging the test; the check of created further down then
        // fails instead.
        while (!done && !created && waited.elapsed() < 3000)
            QThread::msleep(5);
    };

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
    QString const action = c.action;
    // Nothing waits between the key and the action: buttonsUp() is asked only later, so the action
    // meets whatever state the key has left by then.
    if (action == "turn") {
        QWidget* button = ui()->mainToolBar->widgetForAction(ui()->actionRotateLeft);
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    } else if (action == "history") {
        HistoryWidget* list = history->list(history->shownList());
        ASSERT_GT(list->count(), 0);
        QTest::mouseClick(
            list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
    } else if (action == "drag") {
        auto* brightness = namedChild<QWidget>(ui()->basicPanel, "brightness");
        ASSERT_NE(brightness, nullptr);
        auto* slider = namedChild<Slider>(brightness, "slider");
        ASSERT_NE(slider, nullptr);
        WidgetMouse mouse(*slider);
        QPoint const middle = slider->rect().center();
        // The button stays down across the buttonsUp() check, and only then does the slider get
        // its last move and the release. As Qt expects, the move names no changed button but the
        // left one as held, and the release names the left one as changed and none as held.
        mouse.hold(middle, middle + QPoint(20, 0));
        ASSERT_TRUE(buttonsUp());
        mouse.mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, middle + QPoint(40, 0));
        mouse.mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, middle + QPoint(40, 0));
    } else {
        // Reached by every action not named above, so a misspelt action in the table would run as
        // a preset click.
        PresetsPanel* presets = ui()->presetsPanel;
        QTest::mouseClick(presets, Qt::LeftButton, Qt::NoModifier, presets->presetGeometry(1, true).center());
    }
    ASSERT_TRUE(buttonsUp());
    QApplication::processEvents();
    // The probe refers to a local variable of this test, so it must not stay installed after the
    // test returns.
    window->geometryJobProbe = nullptr;

    ASSERT_TRUE(created);
    PresetPtr const preset = window->preset();
    ASSERT_EQ(preset->masks.size(), 1u);
    EXPECT_EQ(masks->list()->count(), 2);
    int const slot = masks->tools().currentMask();
    // Slot 0 stands for the picture itself, so a new mask has to have another number.
    ASSERT_NE(slot, 0) << "the masks panel selects no mask";
    MaskPresetPtr const mask = preset->maskPresetAtIndex(slot);
    ASSERT_TRUE(mask);
    ImageArea* canvas = ui()->imageArea;
    EXPECT_EQ(window->document()->currentMask, slot);
    ASSERT_TRUE(canvas->shown());
    EXPECT_EQ(canvas->shown()->currentMask, slot);
    ASSERT_TRUE(canvas->preview());
    EXPECT_EQ(canvas->preview()->currentMask, slot);
    EXPECT_EQ(history->shownList(), slot);
    HistoryWidget* rows = history->list(slot);
    EXPECT_GT(rows->count(), 0);
    EXPECT_GE(rows->currentRow(), 0);
    EXPECT_EQ(rows->preset, mask);
    MaskPresetPtr const maskRow = rows->selectedPreset();
    ASSERT_TRUE(maskRow);
    maskRow->enabled = mask->enabled; // the enabled box is no history step
    EXPECT_TRUE(maskRow->equalsWithoutMasks(*mask)) << "the mask's current history row is not the mask";
    // The picture's own list is checked as well, since an action recorded in the wrong list, or
    // applied to the wrong object, can show up here while the mask's row looks right.
    MaskPresetPtr const baseRow = history->list(0)->selectedPreset();
    ASSERT_TRUE(baseRow);
    EXPECT_TRUE(baseRow->equalsWithoutMasks(*preset)) << "the picture's current history row is not the picture";
    // The casts give the braced list a single element type, without which the loop could not
    // deduce one from four different panel classes.
    for (ParameterPanel* panel :
        { static_cast<ParameterPanel*>(ui()->basicPanel), static_cast<ParameterPanel*>(ui()->advancedPanel),
            static_cast<ParameterPanel*>(ui()->colorPanel), static_cast<ParameterPanel*>(ui()->curvesPanel) })
        EXPECT_EQ(panel->editedPreset(), mask) << panel->metaObject()->className();
}

ActionCase const actionCases[] = {
    { "ATurn", "turn" },
    { "AHistoryRow", "history" },
    { "APreset", "preset" },
    { "ASliderDrag", "drag" },
};

// The name becomes part of the test's name, so it has to be unique in the table and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(RightAfterTheKey, MainWindowMaskKeysTest, ::testing::ValuesIn(actionCases),
    [](::testing::TestParamInfo<ActionCase> const& info) { return std::string(info.param.name); });

// Carries no expected result, because each key must leave the same state behind: the one mask and
// a finished drag.
struct HeldKeyCase {
    char const* name;
    Qt::Key key;
};

void PrintTo(HeldKeyCase const& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowMaskKeyDuringADragTest : public MaskKeysWindow, public ::testing::WithParamInterface<HeldKeyCase> { };

// The drag ends on the mask it began on, with its one row in that mask's list.
TEST_P(MainWindowMaskKeyDuringADragTest, DoesNothing)
{
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
    // Unlike in the first suite, the new mask is settled before the drag starts, so the only key
    // under test is the one pressed while the slider is held.
    ASSERT_TRUE(buttonsUp());
    MasksPanel* masks = ui()->masksPanel;
    int const slot = masks->tools().currentMask();
    ASSERT_GT(slot, 0);
    PresetPtr const preset = window->preset();
    ASSERT_EQ(preset->masks.size(), 1u);
    MaskPresetPtr const mask = preset->maskPresetAtIndex(slot);
    ASSERT_TRUE(mask);
    HistoryWidget* rows = ui()->historyPanel->list(slot);
    int const rowsBefore = rows->count();

    auto* brightness = namedChild<QWidget>(ui()->basicPanel, "brightness");
    ASSERT_NE(brightness, nullptr);
    auto* slider = namedChild<Slider>(brightness, "slider");
    ASSERT_TRUE(slider && slider->isVisible());
    QWidget* frame = MainWindow::instance();
    frame->resize(1400, 900); // the panels beside the canvas, inside the window
    QApplication::processEvents();
    QWindow* handle = frame->windowHandle();
    QPoint const from = slider->mapTo(frame, slider->rect().center());
    // The mouse events below go to the window, and Qt picks the receiving widget by position. If
    // something else lay over this point, the drag would miss the slider.
    ASSERT_EQ(frame->childAt(from), slider);
    QTest::mouseMove(handle, from);
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(handle, from + QPoint(20, 0));
    QTest::keyClick(QApplication::focusWidget(), GetParam().key);
    QTest::qWait(150); // longer than Qt's delayed click of a key
    // The drag goes on after the key, from 20 to 40 pixels right of the start, so a key that broke
    // it off or switched masks would show in the checks below.
    QTest::mouseMove(handle, from + QPoint(40, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, from + QPoint(40, 0));
    ASSERT_TRUE(buttonsUp());
    QApplication::processEvents();

    EXPECT_EQ(window->preset()->masks.size(), 1u);
    EXPECT_EQ(masks->list()->count(), 2);
    EXPECT_EQ(masks->tools().currentMask(), slot);
    EXPECT_EQ(ui()->historyPanel->shownList(), slot);
    // The mask pointer was taken before the drag, so this proves that the slider wrote to the
    // original mask.
    EXPECT_NE(mask->parameters[MaskPreset::Brightness], 0);
    // Two moves and a release make one row, not one per move: a list of n rows ends with n + 1.
    ASSERT_EQ(rows->count(), rowsBefore + 1);
    EXPECT_TRUE(rows->item(rows->count() - 1)->text().startsWith("Brightness: "));
    MaskPresetPtr const maskRow = rows->selectedPreset();
    ASSERT_TRUE(maskRow);
    maskRow->enabled = mask->enabled;
    EXPECT_TRUE(maskRow->equalsWithoutMasks(*mask)) << "the mask's current history row is not the mask";
}

// A key that did act would leave two masks in the preset and three rows in the panel, which the
// counts of 1 and 2 in the test rule out.
HeldKeyCase const heldKeyCases[] = {
    { "NewMask", Qt::Key_M },
    { "DuplicateMask", Qt::Key_D },
};

INSTANTIATE_TEST_SUITE_P(WhileASliderIsHeld, MainWindowMaskKeyDuringADragTest, ::testing::ValuesIn(heldKeyCases),
    [](::testing::TestParamInfo<HeldKeyCase> const& info) { return std::string(info.param.name); });

} // namespace
