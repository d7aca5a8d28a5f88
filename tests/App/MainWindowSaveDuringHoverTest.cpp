// A save while the pointer still rests on a preset tile or a history row writes the picture's
// own adjustments, not the preview of the hovered one: the project reopens as the picture is
// once the pointer has gone.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "common/NamedChild.h"

#include "Editor/ImageArea.h"
#include "Editor/ParameterLCHControlEx.h"
#include "Editor/Slider.h"
#include "Editor/WidgetMouse.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Panels/PresetsPanel.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

struct HoverCase {
    char const* name;
    // "preset": a tile of the presets panel; "history": the first history row.
    char const* hovered;
};

void PrintTo(HoverCase const& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowSaveDuringHoverTest : public AppTest, public ::testing::WithParamInterface<HoverCase> { };

TEST_P(MainWindowSaveDuringHoverTest, TheProjectKeepsTheAdjustments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const project = dir.filePath("hovered.obxx");
    auto window = std::make_unique<MainWindow>(nullptr);
    Ui::MainWindow* ui = window->form();
    window->fileDialogs.saveFileName
        = [&](QWidget*, QString const&, QString const&, QString const&, QString*) { return project; };
    window->show();
    QWidget* frame = MainWindow::instance();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    QApplication::setActiveWindow(frame);
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    window->setImage(HDRImageTest::syntheticImage(64, 48));
    ui->historyPanel->addItem("Create image", nullptr, true, false);

    // Brightness raised with the keys on its slider: a second history row.
    auto* brightness = namedChild<ParameterLCHControlEx>(ui->basicPanel, "brightness");
    ASSERT_NE(brightness, nullptr);
    auto* slider = namedChild<Slider>(brightness, "slider");
    ASSERT_NE(slider, nullptr);
    slider->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([slider] { return slider->hasFocus(); }, 5000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
    ASSERT_EQ(ui->historyPanel->list(0)->count(), 2);
    PresetPtr const adjusted = window->preset()->clone();
    ASSERT_NE(adjusted->parameters[MaskPreset::Brightness], 0);

    QString const hovered = GetParam().hovered;
    if (hovered == "preset") {
        PresetsPanel* presets = ui->presetsPanel;
        QPoint const tile = presets->presetGeometry(2, true).center();
        ASSERT_TRUE(presets->findPreset(tile));
        WidgetMouse(*presets).hover(tile);
    } else {
        HistoryWidget* list = ui->historyPanel->list(0);
        QPoint const row = list->visualItemRect(list->item(0)).center();
        WidgetMouse(*list->viewport()).hover(row);
    }
    ASSERT_FALSE(window->preset()->equals(*adjusted)) << "the hover shows no preview";

    // The keys go to the canvas (the number field of the row would take Ctrl+A as select all).
    ui->imageArea->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([ui] { return ui->imageArea->hasFocus(); }, 5000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(QFileInfo::exists(project));

    // The pointer leaves: the picture shows its own adjustments, and the project has them.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(hovered == "preset" ? static_cast<QWidget*>(ui->presetsPanel) : ui->historyPanel, &leave);
    EXPECT_TRUE(window->preset()->equals(*adjusted));
    std::shared_ptr<HDRImage> const reopened = HDRImage::fromFile(project);
    ASSERT_TRUE(reopened && reopened->preset) << qPrintable(reopened ? reopened->errorText : QString());
    EXPECT_TRUE(reopened->preset->equals(*adjusted));
    EXPECT_EQ(reopened->preset->parameters[MaskPreset::Brightness], adjusted->parameters[MaskPreset::Brightness]);
    EXPECT_FALSE(window->projectIsModified());
}

HoverCase const hoverCases[] = {
    { "APresetTile", "preset" },
    { "AHistoryRow", "history" },
};

INSTANTIATE_TEST_SUITE_P(Hovering, MainWindowSaveDuringHoverTest, ::testing::ValuesIn(hoverCases),
    [](::testing::TestParamInfo<HoverCase> const& info) { return std::string(info.param.name); });

} // namespace
