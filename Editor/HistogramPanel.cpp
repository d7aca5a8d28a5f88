/*
 * Draws the stored histogram over a dark box with grid lines, at the place the form reserves as
 * drawArea. setHistogram and clearHistogram replace the copy and ask for a repaint; paintEvent
 * then turns the 256 bins into seven outlines and fills them in a fixed order, the overlaps over
 * the single channels.
 */
#include "Editor/HistogramPanel.h"

#include "Widgets/IccPalette.h"

#include "ui_HistogramPanel.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>

HistogramPanel::HistogramPanel(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::HistogramPanel)
{
    ui->setupUi(this);
    histogram = Histogram();
}

HistogramPanel::~HistogramPanel() = default;

void HistogramPanel::setHistogram(Histogram const& histogram_)
{
    histogram = histogram_;
    repaint();
}

void HistogramPanel::clearHistogram()
{
    histogram = Histogram();
    update();
}

void HistogramPanel::paintEvent(QPaintEvent* event)
{
    if (!event->isAccepted())
        return;
    QWidget::paintEvent(event);
    IccPalette const& palette = IccPalette::instance();
    QRect const r = ui->drawArea->geometry();
    int const x1 = r.left(), y1 = r.top(), x2 = r.right(), y2 = r.bottom();
    // QRect::right() is left + width - 1, hence the + 1: left 10 and width 300 give x2 = 309 and w
    // = 300.
    int const w = x2 - x1 + 1, h = y2 - y1 + 1;

    QPainter painter(this);
    painter.fillRect(r, palette.display(IccPalette::darkWindow));
    painter.setPen(palette.display(IccPalette::windowBorder));
    painter.drawRect(QRect(QPoint(x1 - 1, y1 - 1), QPoint(x2, y2)));

    painter.setPen(QColor(255, 255, 255, 2));
    // Twenty columns need 19 lines. With w = 258 the step is 13 and the first line falls on x1 +
    // 12.
    double step = (w + 2) / 20.0;
    for (int k = 1; k < 20; ++k) {
        int const x = x1 - 1 + int(k * step);
        painter.drawLine(x, y1, x, y2);
    }
    step = (h + 2) / 8.0;
    for (int k = 1; k < 8; ++k) {
        int const y = y1 - 1 + int(k * step);
        painter.drawLine(x1, y, x2, y);
    }
    // The quarter lines fall on every fifth fine line and make it brighter.
    painter.setPen(QColor(255, 255, 255, 6));
    step = (w + 2) / 4.0;
    for (int k = 1; k < 4; ++k) {
        int const x = x1 - 1 + int(k * step);
        painter.drawLine(x, y1, x, y2);
    }

    if (!histogram.valid)
        return;
    painter.setClipRect(r);

    float const s = histogram.rgbScale;
    // A scaled bin of 1 ends at y2 + 0.5 - (h - 0.5) = y1, the top row. Larger values run past it
    // and are cut off by the clip rectangle.
    float const base = float(y2) + 0.5f;
    float const height = float(h) - 0.5f;
    QPolygonF polygons[7];
    for (QPolygonF& p : polygons)
        p.reserve(259);
    for (int i = 0; i < 256; ++i) {
        // The integer division puts bin 0 on x1 and bin 255 on x2 whatever the width.
        double const x = float(i * (x2 - x1) / 255 + x1);
        Histogram::Bin const& bin = histogram.bins[i];
        double const yR = base - (bin.r * s) * height;
        double const yG = base - (bin.g * s) * height;
        double const yB = base - (s * bin.b) * height;
        polygons[0] << QPointF(x, yR);
        polygons[1] << QPointF(x, yG);
        polygons[2] << QPointF(x, yB);
        // y grows downwards, so the larger value is the lower curve: yR = 40 and yG = 70 give 70,
        // the height that both channels reach.
        polygons[3] << QPointF(x, std::max(yG, yR));
        polygons[4] << QPointF(x, std::max(yB, yR));
        polygons[5] << QPointF(x, std::max(yG, yB));
        polygons[6] << QPointF(x, std::max({ yR, yG, yB }));
    }
    QColor const colours[7] = { QColor(220, 40, 40), QColor(0, 190, 0), QColor(60, 90, 210), QColor(220, 210, 0),
        QColor(230, 60, 230), QColor(0, 215, 255), QColor(165, 165, 165) };
    painter.setPen(Qt::NoPen);
    // The order matters: pairs cover the single channels, and the grey area shared by all three
    // covers the pairs.
    for (int k = 0; k < 7; ++k) {
        QPolygonF& p = polygons[k];
        // Three corners close the outline along the bottom, one pixel beyond the last bin; with
        // the 256 bins they make the 259 points reserved above.
        p << QPointF(x2 + 1, p[255].y()) << QPointF(x2 + 1, y2 + 1) << QPointF(x1, y2 + 1);
        QPainterPath path;
        path.addPolygon(p);
        QColor const& c = colours[k];
        painter.fillPath(path, monitorColor(c.red(), c.green(), c.blue(), 255));
    }
}
