// While the pointer rests on a preset tile or a history row, the window shows that row's or
// tile's preview. A save writes the picture's own adjustments, not the preview, a mask
// command given with its key acts on them, and a picture opened meanwhile takes them over:
// once the pointer has gone, the picture, the project, the masks panel and the history agree.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "App/SeriesFiles.h"
#include "common/ModalAnswerer.h"
#include "common/NamedChild.h"

#include "Editor/ImageArea.h"
#include "Editor/ParameterLCHControlEx.h"
#include "Editor/Slider.h"
#include "Editor/WidgetMouse.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Panels/MasksPanel.h"
#include "Panels/PresetsPanel.h"

#include <QApplication>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

// A shown and active window with a small picture and its first history row.
class DuringHover : public AppTest {
protected:
    void SetUp() override
    {
        window = std::make_unique<MainWindow>(nullptr);
        window->show();
        QWidget* frame = MainWindow::instance();
        ASSERT_NO_FATAL_FAILURE(waitActive(frame));
        window->setImage(HDRImageTest::syntheticImage(64, 48));
        ui()->historyPanel->addItem("Create image", nullptr, true, false);
    }
    void TearDown() override { window.reset(); }

    Ui::MainWindow* ui() const { return window->form(); }

    static void focus(QWidget* widget)
    {
        widget->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([widget] { return widget->hasFocus(); }, 5000));
    }

    // Brightness raised with the keys on its slider: a history row of the shown list.
    void raiseBrightness()
    {
        auto* brightness = namedChild<ParameterLCHControlEx>(ui()->basicPanel, "brightness");
        ASSERT_NE(brightness, nullptr);
        auto* slider = namedChild<Slider>(brightness, "slider");
        ASSERT_NE(slider, nullptr);
        focus(slider);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
    }

    // The pointer comes to rest on the third preset tile or the shown list's first history row.
    void hover(QString const& what)
    {
        if (what == "preset") {
            PresetsPanel* presets = ui()->presetsPanel;
            QPoint const tile = presets->presetGeometry(2, true).center();
            ASSERT_TRUE(presets->findPreset(tile));
            WidgetMouse(*presets).hover(tile);
        } else {
            HistoryWidget* list = ui()->historyPanel->list(ui()->historyPanel->shownList());
            WidgetMouse(*list->viewport()).hover(list->visualItemRect(list->item(0)).center());
        }
    }

    void leave(QString const& what)
    {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(
            what == "preset" ? static_cast<QWidget*>(ui()->presetsPanel) : ui()->historyPanel, &leave);
        QApplication::processEvents();
    }

    std::unique_ptr<MainWindow> window;
};

struct SaveCase {
    char const* name;
    // "preset": a tile of the presets panel; "history": the first history row.
    char const* hovered;
};

void PrintTo(SaveCase const& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowSaveDuringHoverTest : public DuringHover, public ::testing::WithParamInterface<SaveCase> { };

TEST_P(MainWindowSaveDuringHoverTest, TheProjectKeepsTheAdjustments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const project = dir.filePath("hovered.obxx");
    window->fileDialogs.saveFileName
        = [&](QWidget*, QString const&, QString const&, QString const&, QString*) { return project; };
    raiseBrightness();
    ASSERT_EQ(ui()->historyPanel->list(0)->count(), 2);
    PresetPtr const adjusted = window->preset()->clone();
    ASSERT_NE(adjusted->parameters[MaskPreset::Brightness], 0);

    QString const hovered = GetParam().hovered;
    hover(hovered);
    ASSERT_FALSE(window->preset()->equals(*adjusted)) << "the hover shows no preview";

    // The keys go to the canvas (the number field of the row would take Ctrl+A as select all).
    focus(ui()->imageArea);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(QFileInfo::exists(project));

    // The pointer leaves: the picture shows its own adjustments, and the project has them.
    leave(hovered);
    EXPECT_TRUE(window->preset()->equals(*adjusted));
    std::shared_ptr<HDRImage> const reopened = HDRImage::fromFile(project);
    ASSERT_TRUE(reopened && reopened->preset) << qPrintable(reopened ? reopened->errorText : QString());
    EXPECT_TRUE(reopened->preset->equals(*adjusted));
    EXPECT_EQ(reopened->preset->parameters[MaskPreset::Brightness], adjusted->parameters[MaskPreset::Brightness]);
    EXPECT_FALSE(window->projectIsModified());
}

SaveCase const saveCases[] = {
    { "APresetTile", "preset" },
    { "AHistoryRow", "history" },
};

INSTANTIATE_TEST_SUITE_P(Hovering, MainWindowSaveDuringHoverTest, ::testing::ValuesIn(saveCases),
    [](::testing::TestParamInfo<SaveCase> const& info) { return std::string(info.param.name); });

struct CommandCase {
    char const* name;
    // "history": the mask's first history row; "preset": a tile of the presets panel.
    char const* hovered;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    size_t masksAfter;
};

void PrintTo(CommandCase const& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowMaskCommandDuringHoverTest : public DuringHover, public ::testing::WithParamInterface<CommandCase> { };

TEST_P(MainWindowMaskCommandDuringHoverTest, TheCommandStaysWhenThePointerLeaves)
{
    CommandCase const c = GetParam();
    // A mask made with M, then brightened: the history shows the mask's list.
    focus(ui()->imageArea);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
    ASSERT_EQ(window->preset()->masks.size(), 1u);
    raiseBrightness();
    HistoryPanel* history = ui()->historyPanel;
    ASSERT_NE(history->shownList(), 0);
    ASSERT_EQ(history->list(history->shownList())->count(), 2);

    hover(c.hovered);
    focus(ui()->imageArea);
    QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
    leave(c.hovered);

    PresetPtr const preset = window->preset();
    EXPECT_EQ(preset->masks.size(), c.masksAfter);
    EXPECT_EQ(ui()->masksPanel->list()->count(), int(c.masksAfter) + 1) << "the masks panel's rows";
    int const shown = history->shownList();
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

// Ctrl+O while the pointer rests on a preset tile or the new mask's history row: the new
// picture takes the adjustments the photographer made, without the old picture's masks, and
// its first history row is them.
class MainWindowOpenDuringHoverTest : public DuringHover, public ::testing::WithParamInterface<SaveCase> { };

TEST_P(MainWindowOpenDuringHoverTest, TheNewPictureTakesTheRealAdjustments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const next = SeriesFiles::writeExposure(dir.filePath("next.png"), 1.0f);
    ASSERT_FALSE(next.isEmpty());
    window->fileDialogs.openFileNames
        = [&](QWidget*, QString const&, QString const&, QString const&, QString*) { return QStringList { next }; };
    raiseBrightness();
    PresetPtr const adjusted = window->preset()->clone();
    focus(ui()->imageArea);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
    ASSERT_EQ(window->preset()->masks.size(), 1u);

    QString const hovered = GetParam().hovered;
    if (hovered == "history")
        raiseBrightness(); // the mask's list gets a second row; its first is hovered
    PresetPtr const beforeHover = window->preset()->clone();
    hover(hovered);
    ASSERT_FALSE(window->preset()->equals(*beforeHover)) << "the hover shows no preview";
    {
        ModalAnswerer answerer;
        answerer.expectClick("noButton"); // the old picture is not saved
        answerer.expectClick("okButton"); // the load options
        focus(ui()->imageArea);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
        ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
        EXPECT_EQ(answerer.answered(), 2);
    }
    HistoryPanel* history = ui()->historyPanel;
    for (char const* when : { "with the pointer on the tile", "after the pointer left" }) {
        if (QString(when).startsWith("after"))
            leave(hovered);
        PresetPtr const preset = window->preset();
        EXPECT_TRUE(preset->masks.empty()) << when;
        EXPECT_EQ(ui()->masksPanel->list()->count(), 1) << when;
        EXPECT_EQ(history->shownList(), 0) << when;
        EXPECT_EQ(history->list(0)->preset, MaskPresetPtr(preset)) << when;
        MaskPresetPtr const row = history->list(0)->selectedPreset();
        ASSERT_TRUE(row) << when;
        EXPECT_TRUE(row->equalsWithoutMasks(*adjusted)) << when << ": the row \"Create image\"";
    }
    EXPECT_TRUE(window->preset()->equalsWithoutMasks(*adjusted));
}

INSTANTIATE_TEST_SUITE_P(Hovering, MainWindowOpenDuringHoverTest, ::testing::ValuesIn(saveCases),
    [](::testing::TestParamInfo<SaveCase> const& info) { return std::string(info.param.name); });

} // namespace
