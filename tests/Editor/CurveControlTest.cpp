// The tone-curve editor's mouse table and the curves panel's resets and bindings.

#include "Editor/CurveControl.h"
#include "Editor/CurvesPanel.h"

#include "Editor/HistoryRecorder.h"
#include "Editor/WidgetMouse.h"
#include "Presets/Preset.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// 202 x 102: plot columns 1..200 and rows 1..100; x at column round(1 + 199 x), y at row
// round(1 + 99 (1 - y)).
class CurveControlTest : public ::testing::Test, protected WidgetMouse {
protected:
    CurveControlTest()
        : WidgetMouse(curve)
    {
        curve.resize(202, 102);
        curve.setLabel("RGB curve");
        curve.setHistoryTools(history.tools());
        curve.setParameters(&points);
        curve.show();
    }
    static QPoint at(QPointF const& p)
    {
        return QPoint(int(std::floor(1 + 199 * p.x() + 0.5)), int(std::floor(1 + 99 * (1 - p.y()) + 0.5)));
    }

    std::vector<QPointF> points { QPointF(0, 0), QPointF(1, 1) };
    HistoryRecorder history;
    CurveControl curve;
};

TEST_F(CurveControlTest, ClickNearAPointAddsNothingTwoColumnsAwayAddsOne)
{
    points.push_back(QPointF(0.5, 0.5)); // column 101
    curve.setParameters(&points);
    click(QPoint(102, 30));
    EXPECT_EQ(points.size(), 3u);
    EXPECT_TRUE(history.items.empty());
    click(QPoint(103, 30));
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points.back(), QPointF(102.0f / 199.0f, 1.0f - 29.0f / 99.0f));
    ASSERT_EQ(history.items.size(), 1u);
    EXPECT_EQ(history.items[0].text, "RGB curve: add point");
    EXPECT_EQ(history.items[0].source, nullptr);
    EXPECT_TRUE(history.items[0].endOfEdit);
}

// A dialog that opens while the button is held takes the release. The edit once went
// without a history step: the added or moved point was missing from Undo.
TEST_F(CurveControlTest, ADialogUnderAHeldPressEndsTheEdit)
{
    hold(QPoint(103, 30), QPoint(110, 40)); // adds a point and moves it
    ASSERT_EQ(points.size(), 3u);
    EXPECT_TRUE(history.items.empty());
    dialogUnderAHeldButton();
    ASSERT_EQ(history.items.size(), 1u);
    EXPECT_EQ(history.items[0].text, "RGB curve: add point");
    EXPECT_TRUE(history.items[0].endOfEdit);

    // Moving on without the button changes nothing more.
    hover(QPoint(150, 80));
    EXPECT_EQ(points.back(), QPointF(109.0f / 199.0f, 1.0f - 39.0f / 99.0f));
    EXPECT_EQ(history.items.size(), 1u);
}

TEST_F(CurveControlTest, RightClickRemovesInnerPointsAndSendsEndPointsHome)
{
    struct Case {
        std::vector<QPointF> curve;
        int clicked;
        std::vector<QPointF> expected;
    } const cases[] = {
        { { QPointF(0.2, 0.1), QPointF(1, 1), QPointF(0.6, 0.4) }, 0,
            { QPointF(0, 0), QPointF(1, 1), QPointF(0.6, 0.4) } },
        { { QPointF(0, 0), QPointF(0.8, 0.9), QPointF(0.4, 0.6) }, 1,
            { QPointF(0, 0), QPointF(1, 1), QPointF(0.4, 0.6) } },
        { { QPointF(0, 0), QPointF(1, 1), QPointF(0.4, 0.6) }, 2, { QPointF(0, 0), QPointF(1, 1) } },
        { { QPointF(0.3, 0.2), QPointF(0.7, 0.5) }, 0, { QPointF(0, 0), QPointF(0.7, 0.5) } },
        { { QPointF(0.3, 0.2), QPointF(0.7, 0.5) }, 1, { QPointF(0.3, 0.2), QPointF(1, 1) } },
    };
    for (Case const& c : cases) {
        points = c.curve;
        curve.setParameters(&points);
        history.items.clear();
        click(at(c.curve[c.clicked]), Qt::RightButton);
        EXPECT_EQ(points, c.expected) << c.clicked;
        EXPECT_EQ(history.last(), "RGB curve: remove point");
    }
    // Nothing hot: nothing changes, nothing is recorded.
    history.items.clear();
    click(QPoint(150, 90), Qt::RightButton);
    EXPECT_TRUE(history.items.empty());
}

TEST_F(CurveControlTest, DragStopsBeforeANeighbourAndPinsAtTheEdges)
{
    points.push_back(QPointF(0.5, 0.5));
    curve.setParameters(&points);
    drag(at(points[2]), QPoint(200, 40));
    EXPECT_DOUBLE_EQ(points[2].x(), double(float(198 - 1) / 199.0f));
    EXPECT_EQ(history.last(), "RGB curve: move point");

    drag(at(points[2]), QPoint(60, -30));
    EXPECT_DOUBLE_EQ(points[2].y(), 1.0);
    drag(at(points[2]), QPoint(60, 300));
    EXPECT_DOUBLE_EQ(points[2].y(), 0.0);

    history.items.clear();
    click(at(points[2]));
    EXPECT_TRUE(history.items.empty()); // press and release without a move
}

// A point dragged past a neighbour in one pointer move, as a quick hand does, stops two
// columns before it: the points keep their order along x.
TEST_F(CurveControlTest, FastDragStopsBeforeTheNeighbour)
{
    struct Case {
        int dragged;
        int toColumn;
        int stopColumn;
    } const cases[] = {
        { 2, 180, 118 }, // 0.3 past 0.6 (column 120)
        { 3, 20, 63 }, // 0.6 past 0.3 (column 61)
        { 0, 150, 59 }, // the left end past 0.3
        { 1, 5, 122 }, // the right end past 0.6
    };
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&curve));
    QWindow* window = curve.windowHandle();
    ASSERT_NE(window, nullptr);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.dragged);
        points = { QPointF(0, 0), QPointF(1, 1), QPointF(0.3, 0.3), QPointF(0.6, 0.6) };
        curve.setParameters(&points);
        QPoint const from = at(points[size_t(c.dragged)]);
        QPoint const to(c.toColumn, 50);
        QTest::mouseMove(window, from);
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(window, to);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
        ASSERT_EQ(points.size(), 4u);
        EXPECT_DOUBLE_EQ(points[size_t(c.dragged)].x(), double(float(c.stopColumn - 1) / 199.0f));
        std::vector<double> order;
        for (int i : { 0, 2, 3, 1 })
            order.push_back(points[size_t(i)].x());
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "no point passes another";
        EXPECT_EQ(history.last(), "RGB curve: move point");
    }
}

// A point between two neighbours only two columns apart (as a narrower editor leaves them)
// cannot be pushed onto the x of one of them: the spline cannot take two equal x.
TEST_F(CurveControlTest, DragNeverGivesTwoPointsTheSameX)
{
    QPointF const left(double(9.0f / 199.0f), 0.3);
    QPointF const right(double(11.0f / 199.0f), 0.3);
    points = { QPointF(0, 0), QPointF(1, 1), left, right, QPointF(10.0 / 199.0, 0.3) };
    curve.setParameters(&points);
    drag(at(points[4]), QPoint(11, 50));
    EXPECT_NE(points[4].x(), left.x());
    EXPECT_NE(points[4].x(), right.x());
    EXPECT_DOUBLE_EQ(points[4].x(), 10.0 / 199.0);
}

// A curve read with fewer than two points (a spline needs two) gets its neutral ends with
// the first point added.
TEST_F(CurveControlTest, CurveWithFewerThanTwoPointsGetsItsEnds)
{
    struct Case {
        std::vector<QPointF> curve;
        size_t expected;
    } const cases[] = { { {}, 3 }, { { QPointF(0, 0) }, 3 }, { { QPointF(0.7, 0.2) }, 4 } };
    for (Case const& c : cases) {
        points = c.curve;
        curve.setParameters(&points);
        click(QPoint(100, 40));
        ASSERT_EQ(points.size(), c.expected) << c.curve.size();
        EXPECT_NE(std::find(points.begin(), points.end(), QPointF(0, 0)), points.end());
        EXPECT_NE(std::find(points.begin(), points.end(), QPointF(1, 1)), points.end());
        EXPECT_EQ(points.back(), QPointF(99.0f / 199.0f, 1.0f - 39.0f / 99.0f));
    }
}

TEST(CurvesPanelTest, ResetsGiveTheNeutralCurveOfTheShownTarget)
{
    auto preset = std::make_shared<Preset>("Test");
    auto mask = std::make_shared<MaskPreset>("Mask", 1, 1);
    mask->initParameters();
    std::vector<QPointF> const bent { QPointF(0, 0.1), QPointF(0.5, 0.7), QPointF(1, 0.9) };
    preset->curvePoints = preset->curvePointsR = preset->curvePointsG = preset->curvePointsB = bent;
    mask->curvePointsR = bent;
    HistoryRecorder history;
    CurvesPanel panel;
    panel.setHistoryTools(history.tools());
    panel.setPreset(preset);
    panel.show();
    QSignalSpy changed(&panel, &CurvesPanel::pointsChanged);

    panel.findChild<QPushButton*>("buttonR")->click();
    EXPECT_EQ(panel.findChild<QStackedWidget*>("curvesWidget")->currentIndex(), 1);
    EXPECT_FALSE(panel.findChild<QPushButton*>("buttonRGB")->isChecked());

    panel.setMaskPreset(mask);
    panel.findChild<QToolButton*>("buttonReset")->click();
    std::vector<QPointF> const neutral { QPointF(0, 0), QPointF(1, 1) };
    EXPECT_EQ(mask->curvePointsR, neutral);
    EXPECT_EQ(preset->curvePointsR, bent);
    EXPECT_EQ(history.last(), "Red curve: reset");
    ASSERT_EQ(changed.count(), 1);

    panel.setMaskPreset(nullptr);
    panel.findChild<QToolButton*>("buttonResetAll")->click();
    for (auto const* c : { &preset->curvePoints, &preset->curvePointsR, &preset->curvePointsG, &preset->curvePointsB })
        EXPECT_EQ(*c, neutral);
    EXPECT_EQ(history.last(), "All curves: reset");
    EXPECT_TRUE(history.items.back().endOfEdit);
    EXPECT_EQ(history.items.back().source, nullptr);
}

} // namespace
