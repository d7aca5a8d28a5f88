// The hue and luminance chart: adding, moving, resizing and removing points, their history
// items, the shared colour marker, and the column rule that keeps x values apart.

#include "Editor/LCHControl.h"

#include "Editor/HistoryRecorder.h"
#include "Editor/WidgetMouse.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

Q_DECLARE_METATYPE(std::vector<PointLCH>*)

namespace {

// 202 x 80: chart area columns 1..200, rows 1..63; a point at x sits at column int(200 x + 1.5)
// and a pointer column px gives x = (px - 1) / 199; y = 0 is row 32.
class LCHControlTest : public ::testing::Test, protected WidgetMouse {
protected:
    LCHControlTest()
        : WidgetMouse(chart)
    {
        chart.resize(202, 80);
        chart.setLabel("Hue (chroma)");
        chart.setHistoryTools(history.tools());
        chart.setPoints(&points);
        chart.show();
    }

    void wheel(int delta)
    {
        QPoint const pos(100, 32);
        QWheelEvent event(pos, chart.mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(&chart, &event);
    }
    static double columnX(int px) { return double(float(px - 1) / 199.0f); }

    std::vector<PointLCH> points;
    HistoryRecorder history;
    LCHControl chart;
};

TEST_F(LCHControlTest, ClickAddsAPointWithTheDefaultRadiusUnlessOneIsTooClose)
{
    qRegisterMetaType<std::vector<PointLCH>*>();
    QSignalSpy changed(&chart, &LCHControl::pointsChanged);
    click(QPoint(51, 32));
    ASSERT_EQ(points.size(), 1u);
    EXPECT_DOUBLE_EQ(points[0].x, columnX(51));
    EXPECT_DOUBLE_EQ(points[0].y, 0.0);
    EXPECT_FLOAT_EQ(points[0].radius, 0.3f);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(history.items.size(), 1u);
    EXPECT_EQ(history.items[0].text, "Hue (chroma): add point");
    EXPECT_EQ(history.items[0].source, nullptr);
    EXPECT_TRUE(history.items[0].endOfEdit);

    click(QPoint(52, 10)); // one column from the point: nothing
    EXPECT_EQ(points.size(), 1u);
    click(QPoint(53, 10)); // two columns away: a second point
    EXPECT_EQ(points.size(), 2u);

    // A luminance chart gives new points the radius 1.
    std::vector<PointLCH> luminance;
    chart.setImageCreator(nullptr, Qt::white, Qt::white, true);
    chart.setPoints(&luminance);
    click(QPoint(120, 20));
    ASSERT_EQ(luminance.size(), 1u);
    EXPECT_FLOAT_EQ(luminance[0].radius, 1.0f);
}

// A dialog that opens while the button is held takes the release. The edit once went
// without a history step: the moved point was missing from Undo.
TEST_F(LCHControlTest, ADialogUnderAHeldPressEndsTheEdit)
{
    points = { PointLCH(columnX(51), 0.0, 0.3f) };
    chart.setPoints(&points);
    hold(QPoint(51, 32), QPoint(70, 20));
    EXPECT_DOUBLE_EQ(points[0].x, columnX(70));
    EXPECT_TRUE(history.items.empty());
    dialogUnderAHeldButton();
    ASSERT_FALSE(history.items.empty());
    EXPECT_EQ(history.last(), "Hue (chroma): move point");
    EXPECT_TRUE(history.items.back().endOfEdit);

    // Moving on without the button changes nothing more.
    std::size_t const items = history.items.size();
    hover(QPoint(150, 10));
    EXPECT_DOUBLE_EQ(points[0].x, columnX(70));
    EXPECT_EQ(history.items.size(), items);
}

TEST_F(LCHControlTest, DragMovesAPointAndStopsBeforeItsNeighbour)
{
    points = { PointLCH(columnX(51), 0.0, 0.3f), PointLCH(columnX(101), 0.5, 0.3f) };
    chart.setPoints(&points);
    drag(QPoint(51, 32), QPoint(70, 20));
    EXPECT_DOUBLE_EQ(points[0].x, columnX(70));
    EXPECT_EQ(history.last(), "Hue (chroma): move point");

    // The neighbour sits at column 102 (points use w - 2, the pointer w - 3).
    int const neighbour = int(points[1].x * 200 + 1.5);
    drag(QPoint(70, 20), QPoint(neighbour, 20));
    EXPECT_EQ(int(points[0].x * 200 + 1.5), neighbour - 2);
    EXPECT_DOUBLE_EQ(points[1].x, columnX(101));

    // Pressing on a point and releasing without a move records nothing.
    history.items.clear();
    click(QPoint(neighbour - 2, 20));
    EXPECT_TRUE(history.items.empty());
}

TEST_F(LCHControlTest, WheelStepsOnOnePointMakeOneItemUntilTheNextPress)
{
    points = { PointLCH(0.5, 0.0, 0.3f) };
    chart.setPoints(&points);
    for (int i = 0; i < 5; ++i)
        wheel(120);
    ASSERT_EQ(history.items.size(), 5u);
    for (auto const& item : history.items) {
        EXPECT_EQ(item.text, "Hue (chroma): radius changed");
        EXPECT_EQ(item.source, &points[0]);
        EXPECT_FALSE(item.endOfEdit);
        EXPECT_FALSE(item.merge);
    }
    EXPECT_GT(points[0].radius, 0.6f);
    int const ends = history.endUpdates;
    click(QPoint(180, 70)); // a press in the radius bar ends the run
    EXPECT_GT(history.endUpdates, ends);

    points[0].radius = 0.0f;
    wheel(120);
    EXPECT_FLOAT_EQ(points[0].radius, 0.03f);
    points[0].radius = 0.02f;
    wheel(-120);
    EXPECT_FLOAT_EQ(points[0].radius, 0.0f);
}

TEST_F(LCHControlTest, RadiusBarAndRightClicks)
{
    points = { PointLCH(0.5, 0.0, 0.3f) };
    chart.setPoints(&points);
    // A click in the bar sets the radius from the column: (px - 1) / 199 with no left margin.
    click(QPoint(150, 71));
    EXPECT_FLOAT_EQ(points[0].radius, 149.0f / 199.0f);
    EXPECT_EQ(history.last(), "Hue (chroma): radius point");

    click(QPoint(20, 71), Qt::RightButton);
    EXPECT_FLOAT_EQ(points[0].radius, 0.3f);
    EXPECT_EQ(history.last(), "Hue (chroma): radius changed");

    click(QPoint(101, 32), Qt::RightButton); // on the only point
    EXPECT_TRUE(points.empty());
    EXPECT_EQ(history.last(), "Hue (chroma): remove point");
    QImage const image = chart.grab().toImage();
    EXPECT_FALSE(image.isNull());
}

TEST_F(LCHControlTest, ColourMarkerTakesHueAndLuminance)
{
    LCHControl other;
    other.selectColor(true, ColorRGB<float, false> { 0.0f, 1.0f, 0.0f });
    EXPECT_TRUE(other.selectedColorVisible());
    EXPECT_FLOAT_EQ(other.selectedHue(), 120.0f / 360.0f);
    EXPECT_FLOAT_EQ(other.selectedLuminance(), 0.587f);
    other.selectColor(true, ColorRGB<float, false> { 0.5f, 0.5f, 0.5f });
    EXPECT_FLOAT_EQ(other.selectedHue(), 0.0f);
    other.selectColor(false, ColorRGB<float, false> { 0.0f, 0.0f, 0.0f });
    EXPECT_FALSE(other.selectedColorVisible());
}

// A point between two neighbours only two columns apart (as a narrower chart leaves them)
// cannot be pushed onto the x of one of them.
TEST_F(LCHControlTest, DragNeverGivesTwoPointsTheSameX)
{
    PointLCH const left(columnX(10), 0.0, 0.3f);
    PointLCH const right(columnX(12), 0.0, 0.3f);
    points = { left, right, PointLCH(0.04875, 0.0, 0.3f) };
    chart.setPoints(&points);
    drag(QPoint(11, 32), QPoint(11, 20));
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NE(points[2].x, left.x);
    EXPECT_NE(points[2].x, right.x);
    EXPECT_DOUBLE_EQ(points[2].x, 0.04875);
    EXPECT_GT(points[2].y, 0.0);
}

} // namespace
