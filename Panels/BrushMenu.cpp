/*
 * Lets the user pick a brush sample by hovering and pressing, while the setters change size and
 * hardness from code. cellCentre supplies the geometry for both hit-testing and painting, so the
 * two stay aligned. Moving the mouse stores the cell in hoverSize and hoverHardness, a left press
 * copies that pair to brushSize and brushHardness, and painting highlights the cell matching
 * either pair. Hover values of 0 match no cell and mean that nothing is hovered.
 */
#include "Panels/BrushMenu.h"

#include "Widgets/IccPalette.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

BrushMenu::BrushMenu(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(150, 150);
    setMouseTracking(true);
}

void BrushMenu::setBrushHardness(int hardness)
{
    hardness = std::clamp(hardness, 1, 5);
    if (hardness == brushHardness)
        return;
    brushHardness = hardness;
    update();
    emit parametersChanged();
}

void BrushMenu::setBrushSize(int size)
{
    size = std::clamp(size, 1, 5);
    if (size == brushSize)
        return;
    brushSize = size;
    update();
    emit parametersChanged();
}

void BrushMenu::increaseHardness()
{
    setBrushHardness(brushHardness + 1);
}

void BrushMenu::decreaseHardness()
{
    setBrushHardness(brushHardness - 1);
}

void BrushMenu::increaseSize()
{
    setBrushSize(brushSize + 1);
}

void BrushMenu::decreaseSize()
{
    setBrushSize(brushSize - 1);
}

// At the fixed 150 pixels the pitch is 151 / 5 = 30 and the half pitch 151 / 10 = 15, so the
// centres fall at 15, 45, 75, 105 and 135 on both axes.
QPoint BrushMenu::cellCentre(int column, int row) const
{
    const int px = (width() + 1) / 5, qx = (width() + 1) / 10;
    const int py = (height() + 1) / 5, qy = (height() + 1) / 10;
    return QPoint(px * (column + 1) - qx, py * (row + 1) - qy);
}

// A cell covers 28 pixels, from centre - 14 to centre + 13: with centres at 15 and 45 that is
// 1..28 and 31..58, which leaves a gap of 2. column and row stay untouched when nothing is hit.
bool BrushMenu::cellAt(QPoint const& point, int& column, int& row) const
{
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            const QPoint centre = cellCentre(c, r);
            if (point.x() >= centre.x() - 14 && point.x() <= centre.x() + 13 && point.y() >= centre.y() - 14
                && point.y() <= centre.y() + 13) {
                column = c;
                row = r;
                return true;
            }
        }
    return false;
}

void BrushMenu::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    int column = 0, row = 0;
    // In a gap the last hovered cell stays set, so the highlight does not go out between
    // neighbours.
    if (!cellAt(event->localPos().toPoint(), column, row))
        return;
    if (hoverHardness == 5 - row && hoverSize == 5 - column)
        return;
    hoverHardness = 5 - row;
    hoverSize = 5 - column;
    update();
}

void BrushMenu::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && hoverHardness != 0) {
        // Written directly because going through both setters could emit parametersChanged twice
        // for one press.
        brushHardness = hoverHardness;
        brushSize = hoverSize;
        update();
    }
    QWidget::mousePressEvent(event);
    emit parametersChanged();
}

void BrushMenu::leaveEvent(QEvent* event)
{
    if (hoverHardness != 0) {
        hoverHardness = 0;
        hoverSize = 0;
        update();
    }
    QWidget::leaveEvent(event);
}

void BrushMenu::paintEvent(QPaintEvent*)
{
    IccPalette const& palette = IccPalette::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::transparent);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            const QPoint centre = cellCentre(c, r);
            const int size = 5 - c, hardness = 5 - r;
            const QRect square(centre.x() - 14, centre.y() - 14, 28, 28);
            bool marked = false;
            if (size == brushSize && hardness == brushHardness) {
                QLinearGradient gradient(0, centre.y() - 15, 0, centre.y() + 14);
                gradient.setColorAt(0, palette.display(IccPalette::lightCheckedToolButton));
                gradient.setColorAt(1, palette.display(IccPalette::darkCheckedToolButton));
                painter.fillRect(square, gradient);
                marked = true;
            }
            // Drawn second, so the hover gradient covers the checked one where both fall on the
            // same cell.
            if (size == hoverSize && hardness == hoverHardness) {
                QLinearGradient gradient(0, centre.y() - 15, 0, centre.y() + 14);
                gradient.setColorAt(0, palette.display(IccPalette::lightHoverToolButton));
                gradient.setColorAt(1, palette.display(IccPalette::darkHoverToolButton));
                painter.fillRect(square, gradient);
                marked = true;
            }
            const int radius = 2 * size + 1;
            // Radius of the core at full strength; from there the sample fades out towards radius.
            // Hardness 5 gives 2 * size, hardly any fade, and hardness 1 gives 0. Size 4 with
            // hardness 3 gives 8 - (2 * 8) / 4 = 4 inside a radius of 9.
            const int focal = 2 * size - ((5 - hardness) * 2 * size) / 4;
            QRadialGradient gradient(centre, radius, centre, focal);
            gradient.setColorAt(0, QColor(255, 255, 255, marked ? 195 : 176));
            gradient.setColorAt(1, QColor(255, 255, 255, 0));
            painter.setBrush(gradient);
            // QRect includes both corner points, so ending at centre + 2 * size makes the width
            // exactly 2 * radius, 18 pixels for size 4.
            painter.drawEllipse(QRect(QPoint(centre.x() - radius, centre.y() - radius),
                QPoint(centre.x() + 2 * size, centre.y() + 2 * size)));
        }
}
