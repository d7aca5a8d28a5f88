// A mask command given with its key while the pointer rests on a history row or a preset
// tile acts on the picture's own adjustments, not on the preview of the hovered one: when the
// pointer leaves, the command's result stays and the panels agree with the picture.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "common/NamedChild.h"

#include "Editor/ImageArea.h"
#include "Editor/ParameterLCHControlEx.h"
#include "Editor/Slider.h"
#include "Editor/WidgetMouse.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Panels/MasksPanel.h"
#include "Panels/PresetsPanel.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

// Drives a real main window with synthetic key, hover and leave events, once per row of
// commandCases. Each run first builds the same state: one mask, edited, whose history list holds
// two rows. It then hovers a target, sends the key, sends the leave event, and compares the
// preset, the masks panel and the shown history list. The key has to fall between the hover and
// the leave, because the checks concern what survives the end of the hover.
struct CommandCase {
    char const* name;
    // "history": the mask's first history row; "preset": a tile of the presets panel.
    char const* hovered;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // Each run starts from one mask, so 0 means the command removed it and 2 means it added
    // another.
    size_t masksAfter;
};

void PrintTo(CommandCase const& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowMaskCommandDuringHoverTest : public AppTest, public ::testing::WithParamInterface<CommandCase> { };

TEST_P(MainWindowMaskCommandDuringHoverTest, TheCommandStaysWhenThePointerLeaves)
{
    CommandCase const c = GetParam();
    auto window = std::make_unique<MainWindow>(nullptr);
    Ui::MainWindow* ui = window->form();
    window->show();
    QWidget* frame = MainWindow::instance();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    QApplication::setActiveWindow(frame);
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    window->setImage(HDRImageTest::syntheticImage(64, 48));
    ui->historyPanel->addItem("Create image", nullptr, true, false);

    // A mask made with M, then brightened with the keys on the Brightness slider.
    ui->imageArea->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([ui] { return ui->imageArea->hasFocus(); }, 5000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
    ASSERT_EQ(window->preset()->masks.size(), 1u);
    auto* brightness = namedChild<ParameterLCHControlEx>(ui->basicPanel, "brightness");
    ASSERT_NE(brightness, nullptr);
    auto* slider = namedChild<Slider>(brightness, "slider");
    ASSERT_NE(slider, nullptr);
    slider->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([slider] { return slider->hasFocus(); }, 5000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
    HistoryPanel* history = ui->historyPanel;
    ASSERT_NE(history->shownList(), 0);
    // Two rows are needed: row 0, hovered below, is the state before the Page Up, so its preview
    // differs from the mask's present state.
    ASSERT_EQ(history->list(history->shownList())->count(), 2);

    QString const hovered = c.hovered;
    if (hovered == "preset") {
        PresetsPanel* presets = ui->presetsPanel;
        QPoint const tile = presets->presetGeometry(2, true).center();
        // Makes sure the point hits a tile; a hover over empty space would leave nothing to
        // preview and the checks would prove nothing.
        ASSERT_TRUE(presets->findPreset(tile));
        WidgetMouse(*presets).hover(tile);
    } else {
        HistoryWidget* list = history->list(history->shownList());
        WidgetMouse(*list->viewport()).hover(list->visualItemRect(list->item(0)).center());
    }

    // The slider still has the focus from the setup. Moving it to the canvas by call, not by a
    // click, leaves the hover in place.
    ui->imageArea->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([ui] { return ui->imageArea->hasFocus(); }, 5000));
    QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(hovered == "preset" ? static_cast<QWidget*>(ui->presetsPanel) : ui->historyPanel, &leave);
    QApplication::processEvents();

    PresetPtr const preset = window->preset();
    EXPECT_EQ(preset->masks.size(), c.masksAfter);
    // One row more than there are masks, for the base row: 0 masks give 1 row, 2 masks give 3.
    EXPECT_EQ(ui->masksPanel->list()->count(), int(c.masksAfter) + 1) << "the masks panel's rows";
    int const shown = history->shownList();
    // List 0 belongs to the picture itself and has no mask to look up; another number must still
    // name a mask in the preset, which the next check confirms.
    MaskPresetPtr const edited = shown == 0 ? MaskPresetPtr(preset) : preset->maskPresetAtIndex(shown);
    EXPECT_TRUE(edited);
    EXPECT_EQ(history->list(shown)->preset, edited) << "history list " << shown << " records another object";
}

CommandCase const commandCases[] = {
    { "RemoveOverAHistoryRow", "history", Qt::Key_D, Qt::AltModifier, 0 },
    { "NewOverAHistoryRow", "history", Qt::Key_M, Qt::NoModifier, 2 },
    { "RemoveOverAPresetTile", "preset", Qt::Key_D, Qt::AltModifier, 0 },
};

INSTANTIATE_TEST_SUITE_P(Hovering, MainWindowMaskCommandDuringHoverTest, ::testing::ValuesIn(commandCases),
    [](::testing::TestParamInfo<CommandCase> const& info) { return std::string(info.param.name); });

} // namespace
