// Editing in the main window: parameter changes, preset hovers and choices, the history's
// Undo and Redo, and the neutral view.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "SeriesFiles.h"
#include "common/ModalAnswerer.h"
#include "common/NamedChild.h"

#include "Editor/CurveControl.h"
#include "Editor/ParameterLCHControlEx.h"
#include "Editor/Slider.h"
#include "Editor/WidgetMouse.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Imaging/IccProfile.h"
#include "Panels/MaskPanel.h"
#include "Panels/MasksPanel.h"
#include "Panels/PresetsPanel.h"
#include "Presets/Presets.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

class MainWindowEditingTest : public AppTest {
protected:
    void SetUp() override { window = std::make_unique<MainWindow>(nullptr); }

    Ui::MainWindow* ui() const { return window->form(); }

    Slider* brightnessSlider() const
    {
        auto* control = namedChild<ParameterLCHControlEx>(ui()->basicPanel, "brightness");
        return control ? namedChild<Slider>(control, "slider") : nullptr;
    }

    // Mean grey level of the middle of the canvas as painted now.
    double canvasLevel() const
    {
        QImage const shot = ui()->imageArea->grab().toImage();
        QRect const middle(shot.width() / 2 - 8, shot.height() / 2 - 8, 16, 16);
        double sum = 0.0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                sum += qGray(shot.pixel(x, y));
        return sum / double(middle.width() * middle.height());
    }

    // The pointer moves onto the presets panel's tile index: the window previews its preset.
    void hoverTile(int index) const
    {
        PresetsPanel* presets = ui()->presetsPanel;
        QPoint const tile = presets->presetGeometry(index, true).center();
        PresetPtr const hovered = presets->findPreset(tile);
        ASSERT_TRUE(hovered);
        WidgetMouse(*presets).hover(tile);
        EXPECT_EQ(window->preset()->name, hovered->name);
    }

    void leavePresets() const
    {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(ui()->presetsPanel, &leave);
    }

    static double meanLevel(Histogram const& histogram)
    {
        double weighted = 0.0, total = 0.0;
        for (int i = 0; i < 256; ++i) {
            weighted += double(i) * histogram.bins[i].y;
            total += histogram.bins[i].y;
        }
        return total > 0.0 ? weighted / total : 0.0;
    }

    std::unique_ptr<MainWindow> window;
};

// Moving Brightness on the Basic panel renders the canvas brighter, records one history row
// and marks the picture changed for both kinds of save.
TEST_F(MainWindowEditingTest, BrightnessOnThePanelBrightensTheCanvas)
{
    setIccImageTransform(IccProfile::sRGB()); // the display table of the shown picture
    window->show();
    window->setImage(HDRImageTest::syntheticImage(160, 120));
    ui()->historyPanel->addItem("Create image", nullptr, true, false);
    window->setModified(false, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainWindow::instance()));
    QApplication::processEvents();
    double const before = canvasLevel();
    double const histogramBefore = meanLevel(window->preview()->histogram());

    Slider* slider = brightnessSlider();
    ASSERT_NE(slider, nullptr);
    slider->setValue(slider->value() + 60);
    QApplication::processEvents();

    EXPECT_GT(canvasLevel(), before + 5.0);
    EXPECT_GT(meanLevel(window->preview()->histogram()), histogramBefore + 5.0);
    EXPECT_TRUE(window->imageIsModified());
    EXPECT_TRUE(window->projectIsModified());
    QStringList const rows = SeriesFiles::historyTexts(*window);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[1].startsWith("Brightness: ")) << qPrintable(rows[1]);
    EXPECT_TRUE(ui()->actionUndo->isEnabled());
}

// Without a picture a change still marks both flags; nothing is rendered.
TEST_F(MainWindowEditingTest, ParameterChangeWithoutAPictureSetsTheFlags)
{
    window->setModified(false, false);
    window->preset()->parameters[MaskPreset::Brightness] += 10;
    emit ui()->basicPanel->parameterChanged(&window->preset()->parameters[MaskPreset::Brightness]);
    EXPECT_TRUE(window->imageIsModified());
    EXPECT_TRUE(window->projectIsModified());
    EXPECT_FALSE(window->preview());
}

// A mask thumbnail refresh recomputes the histograms from the preset but is no change of
// the picture.
TEST_F(MainWindowEditingTest, ThumbnailRefreshUpdatesHistogramsOnly)
{
    window->setImage(HDRImageTest::syntheticImage(96, 64));
    window->setModified(false, false);
    double const before = meanLevel(window->preview()->histogram());
    window->preset()->parameters[MaskPreset::Brightness] += 80;
    emit ui()->imageArea->thumbnailChanged();
    EXPECT_GT(meanLevel(window->preview()->histogram()), before + 5.0);
    EXPECT_FALSE(window->imageIsModified());
    EXPECT_FALSE(window->projectIsModified());
}

struct HoverCase {
    char const* name;
    // h: hover over a tile, s: click a tile, l: leave the panel; H, S, L the same on the history.
    std::vector<std::pair<char, QString>> steps;
    char const* edited;
    int historyRows;
    bool modified;
};

// Hovering previews a preset without touching the history; leaving returns to the preset
// edited before the first hover, or to the one clicked meanwhile.
TEST_F(MainWindowEditingTest, HoverPreviewsAndLeavingReturns)
{
    HoverCase const cases[] = {
        { "three hovers then leave", { { 'h', "Night" }, { 'h', "Interior" }, { 'h', "Landscape" }, { 'l', "" } },
            "Default", 1, false },
        { "hover shows the tile", { { 'h', "Night" } }, "Night", 1, false },
        { "click during hover", { { 'h', "Night" }, { 's', "Interior" }, { 'h', "Natural" }, { 'l', "" } }, "Interior",
            2, true },
        { "click without hover", { { 's', "Natural" } }, "Natural", 2, true },
        { "leave without hover", { { 'l', "" } }, "Default", 1, false },
        { "history hover then leave", { { 'h', "Night" }, { 'L', "" } }, "Default", 1, false },
        { "history hover", { { 'H', "Landscape" } }, "Landscape", 1, false },
    };
    for (HoverCase const& c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<MainWindow>(nullptr);
        window->setImage(HDRImageTest::syntheticImage(64, 48));
        ui()->historyPanel->addItem("Create image", nullptr, true, false);
        window->setModified(false, false);
        for (auto const& [kind, name] : c.steps) {
            PresetPtr const preset = name.isEmpty() ? PresetPtr() : Presets::preset(name);
            if (!name.isEmpty()) {
                ASSERT_TRUE(preset) << qPrintable(name);
            }
            switch (kind) {
            case 'h':
            case 'l':
                emit ui()->presetsPanel->presetFocused(preset);
                break;
            case 's':
                emit ui()->presetsPanel->presetSelected(preset);
                break;
            case 'H':
            case 'L':
                emit ui()->historyPanel->presetFocused(preset, 0);
                break;
            }
        }
        EXPECT_EQ(window->preset()->name, c.edited);
        EXPECT_EQ(Presets::current, window->preset());
        EXPECT_NE(window->preset(), Presets::preset(c.edited)); // always a private copy
        EXPECT_EQ(SeriesFiles::historyTexts(*window).size(), c.historyRows);
        EXPECT_EQ(window->imageIsModified(), c.modified);
        EXPECT_EQ(window->projectIsModified(), c.modified);
    }
}

// A hover ends where it began. On one picture two curve points are added and the move of a
// third is undone (outside any hover); another picture, a project, is opened without saving;
// a preset tile is hovered and left: that picture keeps its own curve and history.
TEST_F(MainWindowEditingTest, LeavingAHoverReturnsToThePictureOpenedSince)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const project = dir.filePath("other.obxx");
    window->fileDialogs.saveFileName
        = [&](QWidget*, QString const&, QString const&, QString const&, QString*) { return project; };
    window->fileDialogs.openFileName = window->fileDialogs.saveFileName;
    window->show();
    QWidget* frame = MainWindow::instance();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    QApplication::setActiveWindow(frame);

    // The other picture, saved as a project with the settings of the start.
    window->setImage(HDRImageTest::syntheticImage(64, 48));
    ui()->historyPanel->addItem("Create image", nullptr, true, false);
    ui()->actionSaveProjectAs->trigger();
    ASSERT_TRUE(QFileInfo::exists(project));
    std::vector<QPointF> const otherCurve = window->preset()->curvePoints;
    window->closeImage();

    window->setImage(HDRImageTest::syntheticImage(80, 60));
    ui()->historyPanel->addItem("Create image", nullptr, true, false);
    auto* curve = namedChild<CurveControl>(ui()->curvesPanel, "curveY");
    ASSERT_NE(curve, nullptr);
    QSize const size = curve->size();
    ASSERT_GT(size.width(), 40);
    ASSERT_GT(size.height(), 20);
    WidgetMouse mouse(*curve);
    mouse.click(QPoint(size.width() * 3 / 10, size.height() * 6 / 10));
    mouse.click(QPoint(size.width() * 7 / 10, size.height() * 3 / 10));
    mouse.drag(QPoint(size.width() - 2, 1), QPoint(size.width() - 2, size.height() / 3)); // the white end
    ASSERT_EQ(SeriesFiles::historyTexts(*window).size(), 4);
    QTest::keyClick(frame, Qt::Key_Z, Qt::ControlModifier);
    std::vector<QPointF> const edited = window->preset()->curvePoints;
    ASSERT_EQ(edited.size(), 4u);

    {
        ModalAnswerer answerer;
        answerer.expectClick("noButton"); // do not save this picture
        ui()->actionOpenProject->trigger();
    }
    ASSERT_TRUE(window->document());
    EXPECT_EQ(window->preset()->curvePoints, otherCurve);
    QStringList const rows = SeriesFiles::historyTexts(*window);

    hoverTile(0);
    leavePresets();
    EXPECT_EQ(window->preset()->curvePoints, otherCurve);
    EXPECT_EQ(SeriesFiles::historyTexts(*window), rows);
}

// After an undo, the settings are saved as a new preset and edited further: a hover that
// comes later returns to them with every edit.
TEST_F(MainWindowEditingTest, LeavingAHoverKeepsEditsOfAPresetSavedAfterAnUndo)
{
    window->show();
    QWidget* frame = MainWindow::instance();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    QApplication::setActiveWindow(frame);
    window->setImage(HDRImageTest::syntheticImage(64, 48));
    ui()->historyPanel->addItem("Create image", nullptr, true, false);
    Slider* slider = brightnessSlider();
    ASSERT_NE(slider, nullptr);
    int const start = slider->value();
    slider->setValue(start + 20);
    ui()->historyPanel->endUpdate();
    QTest::keyClick(frame, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(window->preset()->parameters[MaskPreset::Brightness], start);

    {
        ModalAnswerer answerer;
        answerer.expect([](QWidget* modal) {
            auto* name = modal->findChild<QLineEdit*>();
            if (name)
                QTest::keyClicks(name, "Mine");
            else
                ADD_FAILURE() << "no name field";
            QTest::keyClick(modal, Qt::Key_Return);
        });
        QTest::mouseClick(namedChild<QToolButton>(ui()->presetsPanel, "newButton"), Qt::LeftButton);
    }
    ASSERT_EQ(window->preset()->name, "Mine");
    slider->setValue(start + 40);
    ui()->historyPanel->endUpdate();

    hoverTile(0);
    leavePresets();
    EXPECT_EQ(window->preset()->name, "Mine");
    EXPECT_EQ(window->preset()->parameters[MaskPreset::Brightness], start + 40);
    EXPECT_EQ(slider->value(), start + 40);
}

// A line handed over during a hover (a processing option skips the load options) makes its
// preset the one edited: leaving the tile afterwards keeps it.
TEST_F(MainWindowEditingTest, LeavingAHoverKeepsThePresetOfALineHandedOverMeanwhile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList const files = SeriesFiles::writeSeries(dir.path() + "/night", "n");
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainWindow::instance()));
    hoverTile(0);
    ASSERT_NE(window->preset()->name, "Night");

    window->performCommandLine(CommandLine(QStringList { "ombrix-pro", "-night", "-x1" } + files, false));
    ASSERT_TRUE(SeriesFiles::waitForCreatedImage(*window));
    EXPECT_EQ(window->preset()->name, "Night");
    leavePresets();
    EXPECT_EQ(window->preset()->name, "Night");
    EXPECT_EQ(SeriesFiles::historyTexts(*window), QStringList { "Create image" });
}

// A chosen catalogue preset keeps the picture's masks.
TEST_F(MainWindowEditingTest, ChosenPresetKeepsTheMasks)
{
    window->setImage(HDRImageTest::syntheticImage(64, 48));
    auto mask = std::make_shared<MaskPreset>();
    mask->maskIndex = 1;
    window->preset()->masks.push_back(mask);
    ui()->masksPanel->setPreset(window->preset(), false, false);
    emit ui()->presetsPanel->presetSelected(Presets::preset("Night"));
    EXPECT_EQ(window->preset()->name, "Night");
    ASSERT_EQ(window->preset()->masks.size(), 1u);
    EXPECT_EQ(window->preset()->masks[0]->maskIndex, 1);
}

TEST_F(MainWindowEditingTest, UndoAndRedoFollowTheHistoryRows)
{
    struct Case {
        int size, selected;
        bool undo, redo;
    } const cases[] = { { 1, 0, false, false }, { 3, 0, false, true }, { 3, 1, true, true }, { 3, 2, true, false },
        { 0, -1, false, false } };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " rows, row " << c.selected);
        emit ui()->historyPanel->itemsChanged(c.size, c.selected);
        EXPECT_EQ(ui()->actionUndo->isEnabled(), c.undo);
        EXPECT_EQ(ui()->actionRedo->isEnabled(), c.redo);
    }
}

// Ctrl+Z and Ctrl+Shift+Z move through the history and bring the edited values back.
TEST_F(MainWindowEditingTest, UndoAndRedoFromTheKeyboard)
{
    window->show();
    QWidget* frame = MainWindow::instance();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    QApplication::setActiveWindow(frame);
    window->setImage(HDRImageTest::syntheticImage(64, 48));
    ui()->historyPanel->addItem("Create image", nullptr, true, false);
    int const start = window->preset()->parameters[MaskPreset::Brightness];
    Slider* slider = brightnessSlider();
    ASSERT_NE(slider, nullptr);
    slider->setValue(start + 20);
    ui()->historyPanel->endUpdate();
    slider->setValue(start + 40);
    ui()->historyPanel->endUpdate();
    ASSERT_EQ(SeriesFiles::historyTexts(*window).size(), 3);
    auto brightness = [&] { return window->preset()->parameters[MaskPreset::Brightness]; };

    QTest::keyClick(frame, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(brightness(), start + 20);
    QTest::keyClick(frame, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(brightness(), start);
    EXPECT_FALSE(ui()->actionUndo->isEnabled());
    EXPECT_TRUE(ui()->actionRedo->isEnabled());
    EXPECT_EQ(slider->value(), start); // the controls follow the restored preset

    QTest::keyClick(frame, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(brightness(), start + 20);
    EXPECT_TRUE(ui()->actionUndo->isEnabled());
    EXPECT_TRUE(ui()->actionRedo->isEnabled());
    EXPECT_TRUE(window->imageIsModified());
}

// A mask's row shows the name and the enabled state of every restored step: undo, redo and
// a click on a row of the mask's history.
TEST_F(MainWindowEditingTest, MaskRowFollowsTheRestoredSteps)
{
    window->show();
    QWidget* frame = MainWindow::instance();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    QApplication::setActiveWindow(frame);
    window->setImage(HDRImageTest::syntheticImage(64, 48));
    ui()->historyPanel->addItem("Create image", nullptr, true, false);
    MasksPanel* masks = ui()->masksPanel;

    QTest::mouseClick(namedChild<QToolButton>(masks, "newButton"), Qt::LeftButton);
    MaskPanel* row = masks->maskAtIndex(1);
    ASSERT_NE(row, nullptr);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "Sky");
    QTest::keyClick(editor, Qt::Key_Return);
    auto* enabledBox = namedChild<QCheckBox>(row, "maskEnabled");
    ASSERT_NE(enabledBox, nullptr);
    QTest::mouseClick(enabledBox, Qt::LeftButton, {}, enabledBox->rect().center());
    MaskPresetPtr mask = window->preset()->maskPresetAtIndex(1);
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->name, "Sky");
    ASSERT_FALSE(mask->enabled);
    Slider* slider = brightnessSlider(); // bound to the new mask
    slider->setValue(slider->value() + 20);
    ui()->historyPanel->endUpdate();
    HistoryWidget* steps = ui()->historyPanel->list(1);
    ASSERT_EQ(steps->count(), 2);

    auto expectRow = [&](char const* name, bool enabled) {
        MaskPresetPtr const shown = window->preset()->maskPresetAtIndex(1);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->name, name);
        EXPECT_EQ(shown->enabled, enabled);
        EXPECT_EQ(row->name(), name);
        EXPECT_EQ(row->isEnabled(), enabled);
    };
    {
        SCOPED_TRACE("undo");
        QTest::keyClick(frame, Qt::Key_Z, Qt::ControlModifier);
        expectRow("Mask 1", true);
    }
    {
        SCOPED_TRACE("redo");
        QTest::keyClick(frame, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        expectRow("Sky", false);
    }
    {
        SCOPED_TRACE("click on the first step");
        QTest::mouseClick(steps->viewport(), Qt::LeftButton, {}, steps->visualItemRect(steps->item(0)).center());
        EXPECT_EQ(steps->currentRow(), 0);
        expectRow("Mask 1", true);
    }
}

// A hovered mask row shows its mask on the controls only while the pointer stays on it. After
// a popup closed Qt may send the list no Leave: the pointer that goes on to the Basic panel
// still gives the controls back to the selected mask, whose Brightness is then edited.
TEST_F(MainWindowEditingTest, HoveredRowGivesTheControlsBackWithoutALeave)
{
    window->show();
    QWidget* frame = MainWindow::instance();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    QApplication::setActiveWindow(frame);
    window->setImage(HDRImageTest::syntheticImage(64, 48));
    MasksPanel* masks = ui()->masksPanel;
    auto* newButton = namedChild<QToolButton>(masks, "newButton");
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(newButton, Qt::LeftButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    ASSERT_EQ(masks->tools().currentMask(), 2);
    MaskPanel* first = masks->maskAtIndex(1);
    ASSERT_NE(first, nullptr);

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(first, &enter);
    EXPECT_EQ(ui()->basicPanel->editedPreset(), window->preset()->maskPresetAtIndex(1)) << "the hover shows mask 1";

    Slider* slider = brightnessSlider();
    ASSERT_NE(slider, nullptr);
    QPoint const p = slider->rect().center();
    QMouseEvent move(
        QEvent::MouseMove, QPointF(p), QPointF(slider->mapToGlobal(p)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    EXPECT_EQ(ui()->basicPanel->editedPreset(), window->preset()->maskPresetAtIndex(2));
    slider->setValue(-100);
    EXPECT_EQ(window->preset()->maskPresetAtIndex(2)->parameters[MaskPreset::Brightness], -100);
    EXPECT_EQ(window->preset()->maskPresetAtIndex(1)->parameters[MaskPreset::Brightness], 0);
    EXPECT_EQ(window->preset()->parameters[MaskPreset::Brightness], 0);
}

// The canvas's neutral view checks the toolbar button and shows neutral histograms.
TEST_F(MainWindowEditingTest, NeutralViewChecksItsButtonAndHistograms)
{
    window->setImage(HDRImageTest::syntheticImage(96, 64));
    window->preset()->parameters[MaskPreset::Brightness] = 100;
    emit ui()->basicPanel->parameterChanged(&window->preset()->parameters[MaskPreset::Brightness]);
    double const edited = meanLevel(window->preview()->histogram());

    emit ui()->imageArea->setNeutralPreset(true);
    EXPECT_TRUE(ui()->actionShowNeutral->isChecked());
    double const neutral = meanLevel(window->preview()->histogram());
    EXPECT_LT(neutral, edited - 5.0);

    emit ui()->imageArea->setNeutralPreset(false);
    EXPECT_FALSE(ui()->actionShowNeutral->isChecked());
    EXPECT_NEAR(meanLevel(window->preview()->histogram()), edited, 0.5);
}

// Selecting a mask row binds the parameter controls to that mask; the base row returns.
TEST_F(MainWindowEditingTest, SelectedMaskBindsTheControls)
{
    window->setImage(HDRImageTest::syntheticImage(64, 48));
    auto mask = std::make_shared<MaskPreset>();
    mask->maskIndex = 1;
    mask->parameters[MaskPreset::Brightness] = -55;
    window->preset()->masks.push_back(mask);
    window->preset()->parameters[MaskPreset::Brightness] = 25;
    emit ui()->masksPanel->maskPresetSelected(mask);
    EXPECT_EQ(brightnessSlider()->value(), -55);
    emit ui()->masksPanel->maskPresetSelected(MaskPresetPtr());
    EXPECT_EQ(brightnessSlider()->value(), 25);
}

} // namespace
