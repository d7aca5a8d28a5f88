// With a zoomed picture scrolled to its top-left corner, the first screen columns and the top
// row of the picture take a press like any other pixel: a brush dot, a gradient, a pan drag
// and a zoom click all start there, (0, 0) included, and a pan drag goes on over (0, 0).
#include "App/MaskKeysWindow.h"
#include "common/NamedChild.h"

#include "Editor/ImageArea.h"
#include "HDR-Engine/HDRImage.h"
#include "Panels/MasksPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Presses fixed points on the top row and left column of a picture that is larger than the view,
// and checks that each gesture starts there. SetUp brings the canvas to 100 % with both bars at 0,
// which makes a point of the drawing widget equal to the picture pixel of the same coordinates;
// the test asserts this before it sends anything. The mouse helpers map such points into the main
// window and send them to its QWindow, which leaves the choice of the receiving widget to Qt.
// Results are read from the scroll bars, the fit mode or the document's stored mask.
enum class Gesture { BrushDot, Gradient, Pan, PanThrough, ZoomClick };

struct EdgeCase {
    char const* name;
    Gesture gesture;
    QPoint at; // in the canvas's drawing widget, which starts at the canvas's (0, 0)
};

// Lets GoogleTest show the case's name in its messages instead of the struct's bytes.
void PrintTo(EdgeCase const& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowCanvasEdgeTest : public MaskKeysWindow, public ::testing::WithParamInterface<EdgeCase> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MaskKeysWindow::SetUp());
        window->setImage(HDRImageTest::syntheticImage(1600, 1200));
        QApplication::processEvents();
        canvas()->viewAt100();
        canvas()->horizontalBar()->setValue(0);
        canvas()->verticalBar()->setValue(0);
        QApplication::processEvents();
        ASSERT_FALSE(canvas()->isFitMode());
        // The picture must exceed the view in both directions; with no room to scroll, a pan would
        // leave the bars at 0.
        ASSERT_GT(canvas()->horizontalBar()->maximum(), 100);
        ASSERT_GT(canvas()->verticalBar()->maximum(), 100);
    }

    ImageArea* canvas() const { return ui()->imageArea; }
    QWidget* area() const { return canvas()->imageAreaWidget(); }
    // Goes up the parent chain, so the main window must be an ancestor of the drawing widget.
    // Points outside the widget are allowed: the pan from the corner ends at (-60, -80).
    QPoint inFrame(QPoint p) const { return area()->mapTo(MainWindow::instance(), p); }
    QWindow* handle() const { return MainWindow::instance()->windowHandle(); }

    void press(QPoint p) const
    {
        QTest::mouseMove(handle(), inFrame(p));
        QTest::mousePress(handle(), Qt::LeftButton, Qt::NoModifier, inFrame(p));
    }
    void release(QPoint p) const
    {
        QTest::mouseRelease(handle(), Qt::LeftButton, Qt::NoModifier, inFrame(p));
        QApplication::processEvents();
    }
    // Expects the button to be down already. From (0, 0) to (200, 0) the moves go to x = 50, 100,
    // 150 and 200, and the release follows at the last point.
    void dragTo(QPoint from, QPoint to) const
    {
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(handle(), inFrame(from + (to - from) * i / 4));
        release(to);
    }

    // Makes a mask and chooses the tool; returns the mask's slot.
    int newMask(char const* tool) const
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
        EXPECT_TRUE(buttonsUp());
        MasksPanel* masks = ui()->masksPanel;
        auto* button = namedChild<QAbstractButton>(masks, tool);
        EXPECT_NE(button, nullptr);
        // Clicks only if the tool is not chosen yet; the check below must hold either way.
        if (button && !button->isChecked())
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        EXPECT_TRUE(button && button->isChecked());
        return masks->tools().currentMask();
    }
    // A point off the picture fails the test here, through pixelUnder's result.
    int maskByteUnder(int slot, QPoint p) const
    {
        QPoint pixel;
        EXPECT_TRUE(canvas()->pixelUnder(area()->mapTo(canvas(), p), &pixel));
        return HDRImageTest::storedMaskByte(*window->document(), slot, pixel.x(), pixel.y());
    }
};

TEST_P(MainWindowCanvasEdgeTest, TakesThePress)
{
    EdgeCase const c = GetParam();
    QPoint const at = c.at;
    // The table's points count from the canvas's corner, so an offset of the drawing widget would
    // make them miss the columns they name.
    ASSERT_EQ(area()->mapTo(canvas(), QPoint()), QPoint());
    QPoint pixel;
    ASSERT_TRUE(canvas()->pixelUnder(area()->mapTo(canvas(), at), &pixel));
    ASSERT_EQ(pixel, at) << "the picture's own pixel at 100 %, scrolled to its corner";

    switch (c.gesture) {
    case Gesture::BrushDot: {
        int const slot = newMask("brushButton");
        ASSERT_GT(slot, 0);
        // The mask must be empty here first, or the value after the click would prove nothing.
        ASSERT_EQ(maskByteUnder(slot, at), 0);
        press(at);
        release(at);
        EXPECT_GT(maskByteUnder(slot, at), 150);
        break;
    }
    case Gesture::Gradient: {
        int const slot = newMask("linearGradientButton");
        ASSERT_GT(slot, 0);
        QPoint const to = at + QPoint(200, 0);
        // A tenth of the way along: a start at (0, 300) gives (20, 300), close to the start, where
        // the gradient is strong.
        QPoint const painted = at + (to - at) / 10;
        ASSERT_EQ(maskByteUnder(slot, painted), 0);
        press(at);
        dragTo(at, to);
        // The gradient stays adjustable until Return, so the stored mask is read only after it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_GT(maskByteUnder(slot, painted), 150);
        EXPECT_EQ(HDRImageTest::pendingPixels(*window->document()), 0);
        break;
    }
    case Gesture::Pan:
        // The picture follows the pointer up and left, out of the drawing widget.
        press(at);
        dragTo(at, at - QPoint(60, 80));
        // Dragging the picture left and up raises the bars from 0 by the length of the drag.
        EXPECT_EQ(canvas()->horizontalBar()->value(), 60);
        EXPECT_EQ(canvas()->verticalBar()->value(), 80);
        break;
    case Gesture::PanThrough: {
        // A pan that passes over the point on its way keeps panning.
        QPoint const from = at + QPoint(30, 40);
        // Starts inside the picture, at (30, 40) for the corner, so that the point under test is
        // met in the middle of a drag and not at its press.
        press(from);
        // The three moves go to (20, 27), (10, 13) and exactly (0, 0), since QPoint rounds the
        // division; dragTo then carries on from there without a new press.
        for (int i = 1; i <= 3; ++i)
            QTest::mouseMove(handle(), inFrame(from + (at - from) * i / 3));
        dragTo(at, at - QPoint(60, 80));
        // The whole way counts, from (30, 40) to (-60, -80): 90 across and 120 down. A pan that
        // broke off at the corner would stop at 30 and 40.
        EXPECT_EQ(canvas()->horizontalBar()->value(), 90);
        EXPECT_EQ(canvas()->verticalBar()->value(), 120);
        break;
    }
    case Gesture::ZoomClick:
        press(at);
        release(at);
        // SetUp has made sure that the canvas was not in fit mode, so only the click can have
        // switched it.
        EXPECT_TRUE(canvas()->isFitMode());
        break;
    }
}

// The points cover the corner itself, its right neighbour on the top row, and the left column well
// below the corner.
EdgeCase const edgeCases[] = {
    { "BrushDotOnTheCorner", Gesture::BrushDot, QPoint(0, 0) },
    { "BrushDotOnTheSecondColumn", Gesture::BrushDot, QPoint(1, 0) },
    { "BrushDotOnTheFirstColumn", Gesture::BrushDot, QPoint(0, 300) },
    { "GradientFromTheCorner", Gesture::Gradient, QPoint(0, 0) },
    { "GradientFromTheSecondColumn", Gesture::Gradient, QPoint(1, 0) },
    { "GradientFromTheFirstColumn", Gesture::Gradient, QPoint(0, 300) },
    { "PanFromTheCorner", Gesture::Pan, QPoint(0, 0) },
    { "PanFromTheSecondColumn", Gesture::Pan, QPoint(1, 0) },
    { "PanFromTheFirstColumn", Gesture::Pan, QPoint(0, 300) },
    { "PanThroughTheCorner", Gesture::PanThrough, QPoint(0, 0) },
    { "ZoomClickOnTheCorner", Gesture::ZoomClick, QPoint(0, 0) },
    { "ZoomClickOnTheSecondColumn", Gesture::ZoomClick, QPoint(1, 0) },
    { "ZoomClickOnTheFirstColumn", Gesture::ZoomClick, QPoint(0, 300) },
};

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(OnThePicturesFirstColumns, MainWindowCanvasEdgeTest, ::testing::ValuesIn(edgeCases),
    [](::testing::TestParamInfo<EdgeCase> const& info) { return std::string(info.param.name); });

} // namespace
