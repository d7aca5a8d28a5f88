// The picture view: zoom ladder, fit, click toggle, panning, wheel anchor, scroll rendering.

#include "Editor/ImageScrollArea.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "ImageAreaTestFakes.h"

#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Opens the geometry and the shown copy to the tests. Both position helpers call updateRects
// first, so they can be read right after a zoom or a scroll without waiting for a paint.
class View : public ImageScrollArea {
public:
    using ImageScrollArea::ImageScrollArea;
    QPointF toFull(QPoint const& p)
    {
        updateRects();
        return mapToFull(QPointF(p));
    }
    QRect shownRect()
    {
        updateRects();
        return imageRect;
    }
    std::shared_ptr<Image> shown() const { return shownImage; }
};

// A view whose image area is w x h while the bars are hidden.
std::unique_ptr<View> makeView(int w, int h, int imageW, int imageH)
{
    // Pictures larger than the view are fitted with 32 pixels to spare in each direction: 432 x
    // 332 leaves 400 x 300, which is where the fit factors in the tests come from.
    auto view = std::make_unique<View>();
    view->resize(w, h);
    view->show();
    view->setImage(HDRImageTest::syntheticImage(imageW, imageH));
    return view;
}

// Samples every third pixel both ways and counts distinct values. A blank frame gives 1, so a high
// count proves that two equal grabs are not merely equally empty.
int colours(QImage const& picture)
{
    QSet<QRgb> seen;
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3)
            seen.insert(picture.pixel(x, y));
    return seen.size();
}

void wheel(QWidget* w, QPoint const& p, int delta)
{
    // Only the angle delta is set; 120 is one notch of a common wheel. sendEvent delivers at once
    // and does not take ownership, so an event on the stack is fine and its effect can be checked
    // on the next line.
    QWheelEvent event(QPointF(p), QPointF(w->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

TEST(ImageScrollArea, SmallPictureIsShownAt100PercentCentredWithoutBars)
{
    auto view = makeView(400, 300, 100, 80);
    EXPECT_TRUE(view->isFitMode());
    // The view could hold the picture at three times its size, but fit does not enlarge past 1.0.
    EXPECT_FLOAT_EQ(view->getScaleFactor(), 1.0f);
    EXPECT_TRUE(view->isAllVisible());
    EXPECT_FALSE(view->horizontalBar()->isVisible());
    // Centred: (400 - 100) / 2 = 150 and (300 - 80) / 2 = 110.
    EXPECT_EQ(view->shownRect(), QRect(150, 110, 100, 80));
    // At exactly 1.0 in fit mode, 100 % leaves fit mode on.
    view->viewAt100();
    EXPECT_TRUE(view->isFitMode());
}

// Fit factor 400 / 1081 = 0.37 (the width decides).
struct LadderCase {
    const char* name;
    std::vector<int> steps; // +1 zoom in, -1 zoom out, 0 set a free scale of 0.5
    float expected;
    bool fit;
};

TEST(ImageScrollArea, ZoomLadder)
{
    // The rungs are powers of 1.5, with fit as an extra rung between them. From fit 0.370, in
    // gives 0.444 and out gives 0.296. From 0.5, out would reach 0.333 and so pass fit, hence it
    // stops there. Five times out runs 0.296, 0.198, 0.132, 0.088; the fifth does nothing because
    // 0.088 is already below 0.370 / 3 = 0.123.
    const LadderCase cases[] = {
        { "in from fit", { 1 }, 1.0f / 2.25f, false },
        { "in twice", { 1, 1 }, 1.0f / 1.5f, false },
        { "out from fit", { -1 }, 1.0f / 3.375f, false },
        { "out from 0.5 lands on fit", { 0, -1 }, 400.0f / 1081.0f, true },
        { "in then out back to fit", { 1, -1 }, 400.0f / 1081.0f, true },
        { "out stops near a third of fit", { -1, -1, -1, -1, -1 }, 1.0f / 11.390625f, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = makeView(432, 332, 1081, 700);
        EXPECT_NEAR(view->fitFactor(), 0.37f, 0.001f);
        for (int step : c.steps) {
            if (step > 0)
                view->zoomIn();
            else if (step < 0)
                view->zoomOut();
            else {
                // The zoom in leaves fit mode before the free scale is set, so the case starts
                // from a scale off the ladder and not from fit.
                view->zoomIn();
                view->setScaleFactor(0.5f);
            }
        }
        EXPECT_NEAR(view->getScaleFactor(), c.expected, 1e-4f);
        EXPECT_EQ(view->isFitMode(), c.fit);
    }
}

TEST(ImageScrollArea, ZoomInStopsBelowSixTimes)
{
    auto view = makeView(300, 200, 64, 64);
    view->zoomIn();
    // The limit is tested before the step, not after it: 5.9 is below 6, so one more step is
    // allowed and gives 5.9 * 1.5 = 8.85. From there the next zoom in is refused.
    view->setScaleFactor(5.9f);
    view->zoomIn();
    EXPECT_NEAR(view->getScaleFactor(), 8.85f, 1e-4f);
    view->zoomIn();
    EXPECT_NEAR(view->getScaleFactor(), 8.85f, 1e-4f);
    // With fit 1.0 zoom out from fit goes to 1 / 1.5.
    view->fitToScreen();
    view->zoomOut();
    EXPECT_NEAR(view->getScaleFactor(), 1.0f / 1.5f, 1e-5f);
}

TEST(ImageScrollArea, ClickTogglesDragDoesNotDoubleClickTogglesOnce)
{
    using namespace CanvasTest;
    // Fit 0.909: the view draws the picture itself, so a toggle is quick next to the 300 ms
    // that tell a double click.
    auto view = makeView(432, 332, 440, 330);
    const QPoint p(200, 150);
    QTest::qWait(320);
    press(view.get(), p);
    // One pixel of hand tremor on both axes still counts as a click.
    release(view.get(), p + QPoint(1, -1));
    EXPECT_FALSE(view->isFitMode());
    EXPECT_FLOAT_EQ(view->getScaleFactor(), 1.0f);

    // Waiting past the double click time keeps the next press from being paired with the previous
    // one.
    QTest::qWait(320);
    press(view.get(), p);
    move(view.get(), p + QPoint(2, 0));
    release(view.get(), p + QPoint(2, 0));
    EXPECT_FALSE(view->isFitMode()) << "a drag of 2 pixels is no click";

    QTest::qWait(320);
    press(view.get(), p);
    release(view.get(), p);
    // Qt replaces the second press of a double click by this event, so the handler sees two
    // releases. The view stands at 100 % here: the first release goes back to fit, and the second
    // must not toggle again.
    send(view.get(), QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
    release(view.get(), p);
    EXPECT_TRUE(view->isFitMode()) << "a double click toggles once";
}

TEST(ImageScrollArea, ClickAt100KeepsTheClickedPointInPlace)
{
    using namespace CanvasTest;
    auto view = makeView(432, 332, 1081, 700);
    // Chosen so that the bars can keep the point: x is about (300 - 16) / 0.37 = 767 in the
    // picture, which needs a scroll of about 467, well inside the range. Near a picture edge the
    // bar limit would move the point.
    const QPoint p(300, 200);
    const QPointF before = view->toFull(p);
    QTest::qWait(320);
    press(view.get(), p);
    release(view.get(), p);
    ASSERT_FLOAT_EQ(view->getScaleFactor(), 1.0f);
    const QPointF after = view->toFull(p);
    // Bars hold whole pixels, and at 100 % one of them is one picture pixel, so a small rounding
    // error has to be allowed.
    EXPECT_NEAR(after.x(), before.x(), 1.5);
    EXPECT_NEAR(after.y(), before.y(), 1.5);
}

TEST(ImageScrollArea, WheelKeepsThePointUnderThePointer)
{
    // Fit 0.3; every step keeps the picture larger than the view in both directions.
    auto view = makeView(432, 332, 1081, 1000);
    const QPoint p(230, 170);
    for (int delta : { 120, 120, 120, -120 }) {
        const QPointF before = view->toFull(p);
        wheel(view.get(), p, delta);
        const QPointF after = view->toFull(p);
        // One view pixel covers 1 / scale picture pixels, so whole-pixel scrolling is coarser at
        // small scales: 2.75 is allowed at 0.444 and 1.5 at 1.0.
        const double tolerance = 1.0 / view->getScaleFactor() + 0.5;
        EXPECT_NEAR(after.x(), before.x(), tolerance) << delta;
        EXPECT_NEAR(after.y(), before.y(), tolerance) << delta;
    }
    // The wheel does nothing without a picture.
    view->clearImage();
    const float scale = view->getScaleFactor();
    wheel(view.get(), p, 120);
    EXPECT_EQ(view->getScaleFactor(), scale);
}

TEST(ImageScrollArea, ScrolledViewIsPixelIdenticalToAFullRender)
{
    CanvasTest::identityDisplayTable();
    auto view = makeView(300, 220, 700, 500);
    view->viewAt100();
    // Starting away from both ends lets all four steps move the bars by their full amount: x runs
    // 103, 103, 96, 98 and y runs 80, 85, 89, 80.
    view->horizontalBar()->setValue(100);
    view->verticalBar()->setValue(80);
    // Draws a first frame, so that the grabs after the steps have something to scroll.
    view->grab();
    for (QPoint step : { QPoint(3, 0), QPoint(0, 5), QPoint(-7, 4), QPoint(2, -9) }) {
        view->horizontalBar()->setValue(view->horizontalBar()->value() + step.x());
        view->verticalBar()->setValue(view->verticalBar()->value() + step.y());
        const QImage scrolled = view->grab().toImage();
        // Asks for a new render at the same position; the scrolled frame must match it bit for
        // bit, including the strips that came into view.
        view->updateImage();
        const QImage full = view->grab().toImage();
        ASSERT_GT(colours(full), 100) << "a picture that shows where it was scrolled to";
        EXPECT_EQ(scrolled, full) << step.x() << "," << step.y();
    }
}

bool anyTileMade(Image const& image)
{
    // The cast to a reference throws if the shown image is not an HDRImage, so a wrong type fails
    // the test and does not read as no tiles.
    auto const& copy = dynamic_cast<HDRImage const&>(image);
    for (int k = 0; k < copy.tilesCount(); ++k)
        if (copy.tile(k).initialized)
            return true;
    return false;
}

// The first frame of wheel steps is the last frame scaled, made without the new copy's tiles;
// the exact frame follows by itself and equals the frame of a view zoomed at once. A press
// renders a pending step first.
TEST(ImageScrollArea, WheelStepShowsTheLastFrameUntilTheExactOne)
{
    CanvasTest::identityDisplayTable();
    const QPoint p(230, 170);
    const std::vector<int> cases[] = { { 120 }, { -120 }, { 120, 120 }, { -120, 120 } };
    for (auto const& steps : cases) {
        SCOPED_TRACE(testing::PrintToString(steps));
        auto view = makeView(432, 332, 1081, 1000); // fit 0.3
        // The reference view takes the same steps through zoomIn and zoomOut at the same anchor,
        // and is not grabbed until the end.
        auto fresh = makeView(432, 332, 1081, 1000);
        // Without a drawn frame before the first wheel step there would be no last frame to scale.
        view->grab();
        for (int delta : steps) {
            wheel(view.get(), p, delta);
            EXPECT_GT(colours(view->grab().toImage()), 100) << "the first frame shows the picture";
            EXPECT_TRUE(view->isStepPending());
            EXPECT_FALSE(anyTileMade(*view->shown())) << "the first frame makes no tile of the new copy";
            if (delta > 0)
                fresh->zoomIn(p);
            else
                fresh->zoomOut(p);
        }
        // qWaitFor keeps the event loop running, which lets the exact frame come without further
        // input.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isStepPending(); }, 5000)) << "the exact frame follows";
        const QImage settled = view->grab().toImage();
        const QImage expected = fresh->grab().toImage();
        ASSERT_GT(colours(expected), 100);
        EXPECT_EQ(settled, expected);
        EXPECT_EQ(view->horizontalBar()->value(), fresh->horizontalBar()->value());
        EXPECT_EQ(view->verticalBar()->value(), fresh->verticalBar()->value());
    }

    auto view = makeView(432, 332, 1081, 1000);
    view->grab();
    wheel(view.get(), p, 120);
    view->grab();
    // Guards the checks below: had the step already been settled, the press would prove nothing.
    ASSERT_TRUE(view->isStepPending());
    CanvasTest::press(view.get(), p);
    EXPECT_FALSE(view->isStepPending());
    EXPECT_TRUE(anyTileMade(*view->shown()));
    CanvasTest::release(view.get(), p);
}

TEST(ImageScrollArea, DragPansAndLimitsAreNotReplayed)
{
    using namespace CanvasTest;
    auto view = makeView(300, 220, 700, 500);
    view->viewAt100();
    QScrollBar* h = view->horizontalBar();
    h->setValue(10);
    const QPoint p(150, 100);
    press(view.get(), p);
    move(view.get(), p + QPoint(5, 0));
    EXPECT_EQ(h->value(), 5);
    move(view.get(), p + QPoint(40, 0)); // the bar stops at 0
    EXPECT_EQ(h->value(), 0);
    // Positions count from the press, where the bar stood at 10: 10 - 40 and 10 - 20 are both held
    // at 0, and 10 - 5 gives 5. Adding the last pointer move to the held value would jump to 20
    // here.
    move(view.get(), p + QPoint(20, 0)); // turning back moves nothing until the limit point
    EXPECT_EQ(h->value(), 0);
    move(view.get(), p + QPoint(5, 0));
    EXPECT_EQ(h->value(), 5);
    release(view.get(), p + QPoint(5, 0));
}

TEST(ImageScrollArea, EmptyCanvasShowsTheBackground)
{
    View view;
    view.resize(300, 200);
    view.setBackgroundColor(3);
    const QImage picture = view.grab().toImage();
    EXPECT_EQ(picture.pixelColor(2, 2), view.background());
    QSignalSpy spy(&view, &ImageScrollArea::scaleFactorChanged);
    view.clearImage();
    // Clearing announces the scale once even though the view had no picture before.
    EXPECT_EQ(spy.count(), 1);
}

} // namespace
