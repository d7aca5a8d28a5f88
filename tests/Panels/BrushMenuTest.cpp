// The brush popup: clamped setters, the cell under the pointer, presses and hover.

#include "Panels/BrushMenu.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// sendEvent delivers the event before it returns, so a test can check the menu's fields right
// after the call.
void move(BrushMenu& menu, QPoint p)
{
    QMouseEvent event(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&menu, &event);
}

void press(BrushMenu& menu, QPoint p, Qt::MouseButton button)
{
    QMouseEvent event(QEvent::MouseButtonPress, p, button, button, Qt::NoModifier);
    QApplication::sendEvent(&menu, &event);
}

struct CellCase {
    int x, y;
    int size, hardness; // 0, 0: a gap or outside, the mark stays
};

// The expected cells are 30 pixels apart, size falling from left to right and hardness from top to
// bottom. For (105, 44), integer division gives size 5 - 105 / 30 = 2 and hardness 5 - 44 / 30 =
// 4. Coordinates 1 and 28 are still in the first cell, 29 and 30 are in the gap, and 31 is in the
// next cell.
const CellCase cellCases[] = {
    { 15, 15, 5, 5 },
    { 1, 1, 5, 5 },
    { 28, 28, 5, 5 },
    { 29, 15, 0, 0 },
    { 30, 15, 0, 0 },
    { 31, 1, 4, 5 },
    { 45, 45, 4, 4 },
    { 75, 75, 3, 3 },
    { 135, 15, 1, 5 },
    { 15, 135, 5, 1 },
    { 135, 135, 1, 1 },
    { 148, 148, 1, 1 },
    { 149, 149, 0, 0 },
    { 105, 44, 2, 4 },
    { 58, 58, 4, 4 },
    { 59, 59, 0, 0 },
};

TEST(BrushMenu, CellMapping)
{
    for (CellCase const& c : cellCases) {
        // A new menu for each point starts without a mark, so a gap shows as 0, 0 and not as the
        // cell of the point before.
        BrushMenu menu;
        move(menu, QPoint(c.x, c.y));
        EXPECT_EQ(menu.hoverSize, c.size) << c.x << "," << c.y;
        EXPECT_EQ(menu.hoverHardness, c.hardness) << c.x << "," << c.y;
    }
}

TEST(BrushMenu, SettersClampAndEmitOnlyOnChange)
{
    BrushMenu menu;
    EXPECT_EQ(menu.brushSize, 4);
    EXPECT_EQ(menu.brushHardness, 3);
    QSignalSpy changed(&menu, &BrushMenu::parametersChanged);
    menu.setBrushSize(0);
    EXPECT_EQ(menu.brushSize, 1);
    menu.setBrushSize(-3);
    // Both 0 and -3 are clamped to 1, so the second call changes nothing and the count stays at 1.
    EXPECT_EQ(changed.count(), 1);
    menu.setBrushSize(9);
    EXPECT_EQ(menu.brushSize, 5);
    EXPECT_EQ(changed.count(), 2);
    menu.increaseSize();
    EXPECT_EQ(changed.count(), 2);
    menu.setBrushHardness(1);
    menu.decreaseHardness();
    EXPECT_EQ(menu.brushHardness, 1);
    // Going from hardness 3 to 1 is the third change; the decrease at the lower limit adds none.
    EXPECT_EQ(changed.count(), 3);
    menu.increaseHardness();
    EXPECT_EQ(menu.brushHardness, 2);
    EXPECT_EQ(changed.count(), 4);
}

TEST(BrushMenu, PressesAndLeave)
{
    BrushMenu menu;
    QSignalSpy changed(&menu, &BrushMenu::parametersChanged);
    press(menu, QPoint(15, 15), Qt::LeftButton); // nothing marked yet
    EXPECT_EQ(menu.brushSize, 4);
    // The signal comes even though the press chose nothing, unlike the setters, which are silent
    // without a change.
    EXPECT_EQ(changed.count(), 1);
    move(menu, QPoint(15, 15));
    move(menu, QPoint(29, 15)); // the gap keeps the mark
    press(menu, QPoint(29, 15), Qt::RightButton);
    EXPECT_EQ(menu.brushSize, 4);
    EXPECT_EQ(changed.count(), 2);
    // The press is in the gap, yet it chooses 5, 5: the cell marked by the move to (15, 15)
    // counts, not the place of the press.
    press(menu, QPoint(29, 15), Qt::LeftButton);
    EXPECT_EQ(menu.brushSize, 5);
    EXPECT_EQ(menu.brushHardness, 5);
    EXPECT_EQ(changed.count(), 3);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&menu, &leave);
    EXPECT_EQ(menu.hoverSize, 0);
    EXPECT_EQ(menu.hoverHardness, 0);
    EXPECT_EQ(menu.brushSize, 5);
}

TEST(BrushMenu, ChosenCellIsHighlighted)
{
    BrushMenu menu;
    menu.setBrushSize(1);
    menu.setBrushHardness(1);
    const QImage picture = menu.grab().toImage();
    // The chosen cell (bottom right) has its gradient background in the corner of its
    // square; the same corner of an unchosen cell stays as the widget's background.
    EXPECT_NE(picture.pixel(123, 123), picture.pixel(3, 123));
    // Column 93 / 30 = 3 is size 2 and row 123 / 30 = 4 is hardness 1, so this neighbour differs
    // from the chosen cell in size alone.
    EXPECT_EQ(picture.pixel(93, 123), picture.pixel(3, 123));
}

} // namespace
