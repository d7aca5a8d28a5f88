// A finished stroke, fill or gradient shows on the canvas as the picture keeps it. The canvas
// draws a scaled copy of the picture, and the tools paint that copy at its own size; a copy
// made later (at a turn, at a reopen) is made from the picture's mask. The canvas once
// changed by up to 6 levels on the soft edges of a fresh stroke at the first turn there and
// back, and by up to 4 at a save and reopen. At 100 % the canvas draws the picture itself,
// whose render showed the stroke merged in floating point until something else made it render
// again: one level off after a turn. Compared here: the canvas's own pixels.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "Editor/ImageArea.h"
#include "Editor/ParameterLCHControlEx.h"
#include "Editor/Slider.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Panels/HistoryPanel.h"
#include "Panels/MasksPanel.h"
#include "common/NamedChild.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

namespace {

struct KeptCase {
    char const* name;
    char const* tool; // the masks panel's button
    bool autoMask; // the tool weighs by the colour under its start
    bool drag; // else a click
    bool erase; // with the right button
    bool atFullSize; // a picture the canvas shows at 100 %, with a strong look on the mask
};

void PrintTo(KeptCase const& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowCanvasKeptTest : public AppTest, public ::testing::WithParamInterface<KeptCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<MainWindow>(nullptr);
        window->show();
        QWidget* frame = MainWindow::instance();
        frame->resize(1100, 760);
        ASSERT_NO_FATAL_FAILURE(waitActive(frame));
        // Pixels the project stream keeps exactly: only the mask could make a difference.
        auto picture
            = GetParam().atFullSize ? HDRImageTest::syntheticImage(600, 420) : HDRImageTest::syntheticImage(1200, 860);
        picture->normalizeForCompressing();
        window->setImage(picture);
        ui()->historyPanel->addItem("Create image", nullptr, true, false);
        QApplication::processEvents();
        ui()->imageArea->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, 5000));
    }
    void TearDown() override { window.reset(); }

    Ui::MainWindow* ui() const { return window->form(); }

    // Drags (or clicks) the chosen tool across the canvas from a to b, given as fractions of it.
    void gesture(QPointF const& a, QPointF const& b, bool drag, Qt::MouseButton button)
    {
        QWidget* area = ui()->imageArea->imageAreaWidget();
        auto at = [area](QPointF const& f) {
            return area->mapTo(MainWindow::instance(), QPoint(int(f.x() * area->width()), int(f.y() * area->height())));
        };
        QWindow* handle = MainWindow::instance()->windowHandle();
        QTest::mouseMove(handle, at(a));
        QTest::mousePress(handle, button, Qt::NoModifier, at(a));
        QPoint end = at(a);
        if (drag) {
            for (int i = 1; i <= 8; ++i)
                QTest::mouseMove(handle, at(a + (b - a) * (i / 8.0)));
            end = at(b);
        }
        QTest::mouseRelease(handle, button, Qt::NoModifier, end);
        // A gradient stays adjustable by its handles until Return.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QApplication::processEvents();
    }

    void turnThereAndBack()
    {
        namedChild<QAction>(window, "actionRotateRight")->trigger();
        namedChild<QAction>(window, "actionRotateLeft")->trigger();
    }

    static void setSliderToMost(QWidget* panel, char const* name)
    {
        auto* control = namedChild<ParameterLCHControlEx>(panel, name);
        auto* slider = control ? namedChild<Slider>(control, "slider") : nullptr;
        ASSERT_NE(slider, nullptr) << name;
        slider->setValue(slider->maximum());
    }

    // The canvas once nothing is left to paint.
    QImage canvas()
    {
        QTest::qWait(30);
        QApplication::processEvents();
        return ui()->imageArea->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // "" when equal, else how many pixels differ and by how much.
    static std::string difference(QImage const& a, QImage const& b)
    {
        if (a.size() != b.size())
            return "the canvas has another size";
        int differing = 0, most = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                QRgb const p = a.pixel(x, y), q = b.pixel(x, y);
                int const d = std::max(
                    { std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)) });
                if (d != 0) {
                    ++differing;
                    most = std::max(most, d);
                }
            }
        if (differing == 0)
            return "";
        return std::to_string(differing) + " pixels differ, by up to " + std::to_string(most);
    }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

TEST_P(MainWindowCanvasKeptTest, NothingChangesOnTheCanvasAtATurnOrAReopen)
{
    KeptCase const c = GetParam();
    ImageArea* area = ui()->imageArea;
    if (c.atFullSize) {
        ASSERT_GE(area->getScaleFactor(), 0.9f) << "the canvas is to show the picture itself";
        ASSERT_EQ(area->shown(), area->document());
    } else {
        ASSERT_LT(area->getScaleFactor(), 0.9f) << "the canvas is to show a scaled copy";
        ASSERT_NE(area->shown(), area->document());
    }

    // A new mask that darkens what it covers.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
    MasksPanel* masks = ui()->masksPanel;
    ASSERT_GT(masks->tools().currentMask(), 0);
    auto* brightness = namedChild<ParameterLCHControlEx>(ui()->basicPanel, "brightness");
    auto* slider = brightness ? namedChild<Slider>(brightness, "slider") : nullptr;
    ASSERT_NE(slider, nullptr);
    slider->setValue(c.atFullSize ? slider->minimum() : slider->value() - 80);
    if (c.atFullSize) {
        ASSERT_NO_FATAL_FAILURE(setSliderToMost(ui()->basicPanel, "contrast"));
    }
    QApplication::processEvents();

    auto* tool = namedChild<QAbstractButton>(masks, c.tool);
    ASSERT_NE(tool, nullptr);
    if (!tool->isChecked())
        QTest::mouseClick(tool, Qt::LeftButton, Qt::NoModifier, tool->rect().center());
    ASSERT_TRUE(tool->isChecked());
    auto* autoButton = namedChild<QAbstractButton>(masks, "autoButton");
    ASSERT_NE(autoButton, nullptr);
    if (autoButton->isChecked() != c.autoMask)
        QTest::mouseClick(autoButton, Qt::LeftButton, Qt::NoModifier, autoButton->rect().center());
    ASSERT_EQ(autoButton->isChecked(), c.autoMask);
    ui()->imageArea->setFocus();
    gesture(QPointF(0.23, 0.31), QPointF(0.71, 0.62), c.drag, c.erase ? Qt::RightButton : Qt::LeftButton);
    ASSERT_EQ(HDRImageTest::pendingPixels(*window->document()), 0);

    if (c.atFullSize) {
        // Painting goes on with the mask selected.
        QImage const kept = canvas();
        turnThereAndBack();
        EXPECT_EQ(difference(canvas(), kept), "") << "at a turn there and back, the mask selected";
    }

    // The base image selected, the canvas still.
    auto* list = masks->findChild<QListWidget*>("masksList");
    ASSERT_NE(list, nullptr);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
    ASSERT_EQ(masks->tools().currentMask(), 0);
    QImage const painted = canvas();

    turnThereAndBack();
    EXPECT_EQ(difference(canvas(), painted), "") << "at a turn there and back";

    QString const file = dir.filePath("kept.obxx");
    window->saveProject(file);
    ASSERT_FALSE(window->projectIsModified());
    EXPECT_EQ(difference(canvas(), painted), "") << "at the save";
    window->closeImage();
    window->loadProject(file);
    ASSERT_NE(window->document(), nullptr);
    ASSERT_EQ(masks->tools().currentMask(), 0);
    EXPECT_EQ(difference(canvas(), painted), "") << "at the reopen";
}

KeptCase const keptCases[] = {
    { "SoftBrush", "brushButton", false, true, false, false },
    { "ColourFill", "fillButton", true, false, false, false },
    { "LinearGradient", "linearGradientButton", false, true, false, false },
    { "RadialGradient", "radialGradientButton", false, true, false, false },
    { "ColourGradient", "linearGradientButton", true, true, false, false },
    { "SoftBrushAt100", "brushButton", false, true, false, true },
    { "ErasingBrushAt100", "brushButton", false, true, true, true },
    { "ColourFillAt100", "fillButton", true, false, false, true },
    { "LinearGradientAt100", "linearGradientButton", false, true, false, true },
    { "ErasingRadialGradientAt100", "radialGradientButton", false, true, true, true },
};

INSTANTIATE_TEST_SUITE_P(FreshEdits, MainWindowCanvasKeptTest, ::testing::ValuesIn(keptCases),
    [](::testing::TestParamInfo<KeptCase> const& info) { return std::string(info.param.name); });

} // namespace
