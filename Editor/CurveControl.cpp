/*
 * Draws a tone curve with its points and lets the mouse edit the bound vector in place. Hovering
 * picks the hot point, a left press grabs it or adds a new one, moves drag it, and the release
 * writes one history item for the whole gesture. The hot point is a raw pointer into the vector,
 * so it has to be dropped or looked up again whenever elements are added, erased or replaced.
 * Curve coordinates run from 0 to 1 with y upward; column and row turn them into pixels, pointerX
 * and pointerY turn them back.
 */
#include "Editor/CurveControl.h"

#include "Editor/HeldPress.h"
#include "Presets/CurveAlgorithms.h"
#include "Widgets/IccPalette.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Nearest integer, halves upward.
int pixel(double v)
{
    // floor keeps negative values right, where a bare cast would cut towards zero: -1.7 gives
    // floor(-1.2) = -2, not -1.
    return int(std::floor(v + 0.5));
}

QPoint pixelPos(QMouseEvent const* event)
{
    return QPoint(pixel(event->localPos().x()), pixel(event->localPos().y()));
}

// Clamps to 0..1; a value that is not a number gives 0.
float unit(float v)
{
    // Written as a negated comparison because every comparison with NaN is false; a plain v < 0
    // test would let NaN through.
    if (!(v >= 0.0f))
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// Works on a copy: the bound vector keeps its own order, in which added points stand last, and the
// hot pointer into it stays valid.
std::vector<QPointF> sortedByX(std::vector<QPointF> points)
{
    std::stable_sort(points.begin(), points.end(), [](QPointF const& a, QPointF const& b) { return a.x() < b.x(); });
    return points;
}

QColor monitor(int r, int g, int b)
{
    return monitorColor(r, g, b, 255);
}

} // namespace

CurveControl::CurveControl(QWidget* parent)
    : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and hovering could not
    // pick the hot point.
    setMouseTracking(true);
}

void CurveControl::setParameters(std::vector<QPointF>* points_)
{
    points = points_;
    // The old pointer refers to the former vector, or to elements that have since been replaced,
    // so this call is also needed after a new curve is assigned to the same vector.
    hotPoint = nullptr;
    repaint();
}

void CurveControl::setParametersR(std::vector<QPointF>* points_)
{
    // The guide curves are only drawn. update() lets Qt merge several such calls into one paint.
    pointsR = points_;
    update();
}

void CurveControl::setParametersG(std::vector<QPointF>* points_)
{
    pointsG = points_;
    update();
}

void CurveControl::setParametersB(std::vector<QPointF>* points_)
{
    pointsB = points_;
    update();
}

void CurveControl::setHistogram(Histogram const& histogram_, Channel channel_)
{
    histogram = histogram_;
    channel = channel_;
    repaint();
}

void CurveControl::clearHistogram()
{
    histogram = Histogram();
    repaint();
}

void CurveControl::setHistogramColor(QColor const& color)
{
    histogramColor = color;
    repaint();
}

void CurveControl::setHistoryTools(HistoryTools const& tools)
{
    historyTools = tools;
}

QString CurveControl::label() const
{
    return label_;
}

void CurveControl::setLabel(QString const& label)
{
    label_ = label;
}

void CurveControl::updateHistory(QString const& action_)
{
    historyTools.addItem(label_ + ": " + action_, nullptr, true, false);
}

// QRect::right() is the last column inside the rectangle, so x = 1 lands on it. In a widget 258
// wide the plot spans columns 1 to 256, and x = 0.5 gives 1 + 127.5, rounded to 129.
int CurveControl::column(QPointF const& p) const
{
    QRect const r = plot();
    return pixel(r.left() + p.x() * (r.right() - r.left()));
}

int CurveControl::row(QPointF const& p) const
{
    QRect const r = plot();
    return pixel(r.top() + (1.0 - p.y()) * (r.bottom() - r.top()));
}

// Inverse of column, up to rounding. The divisor is at least 1 so that a plot one column wide does
// not divide by zero, and a pointer outside the plot is clamped to its edge.
float CurveControl::pointerX(int px) const
{
    QRect const r = plot();
    return unit(float(px - r.left()) / float(std::max(1, r.right() - r.left())));
}

float CurveControl::pointerY(int py) const
{
    QRect const r = plot();
    return unit(1.0f - float(py - r.top()) / float(std::max(1, r.bottom() - r.top())));
}

// The box is 12 by 12 pixels and one pixel off centre: a point at column 100, row 50 answers to
// columns 94 to 105 and rows 45 to 56.
bool CurveControl::inHitBox(QPointF const& point, QPoint const& pos) const
{
    int const x = column(point);
    int const y = row(point);
    return pos.x() >= x - 6 && pos.x() <= x + 5 && pos.y() >= y - 5 && pos.y() <= y + 6;
}

// Compares distance along x only; on a tie the earlier element wins, and an empty curve gives
// null. The vector must be bound.
QPointF* CurveControl::nearestPoint(int px) const
{
    QPointF* nearest = nullptr;
    int best = 0;
    for (QPointF& p : *points) {
        int const distance = std::abs(column(p) - px);
        if (!nearest || distance < best) {
            nearest = &p;
            best = distance;
        }
    }
    return nearest;
}

void CurveControl::mousePressEvent(QMouseEvent* event)
{
    // The gesture so far: 0 for nothing to record, 1 for a point added, 2 for a point moved. The
    // release turns it into the history text.
    action = 0;
    if (!points)
        return;
    QPoint const pos = pixelPos(event);
    if (event->button() == Qt::LeftButton) {
        if (!plot().contains(pos))
            return;
        // A stored press position is what tells mouseMoveEvent that a drag is under way.
        pressPosition = pos;
        if (hotPoint) {
            repaint();
            return;
        }
        for (QPointF const& p : *points) {
            // A press at most one column from an existing point adds nothing, since the new point
            // would crowd it in x. Clearing the position keeps the following moves from counting
            // as a drag.
            if (std::abs(pos.x() - column(p)) < 2) {
                pressPosition = QPoint();
                repaint();
                return;
            }
        }
        // A curve needs two points for its spline: one with fewer gets the neutral ends first.
        if (points->size() < 2) {
            for (QPointF const& end : { QPointF(0, 0), QPointF(1, 1) }) {
                // An end that is already there is not added twice: a curve holding only (0, 0)
                // gets just (1, 1).
                if (std::find(points->begin(), points->end(), end) == points->end())
                    points->push_back(end);
            }
        }
        points->push_back(QPointF(pointerX(pos.x()), pointerY(pos.y())));
        // Taken after the insertion, because push_back may move the whole vector to new memory.
        hotPoint = &points->back();
        repaint();
        emit pointsChanged(points);
        action = 1;
    } else if (event->button() == Qt::RightButton && hotPoint) {
        // The ends are found by x, not by place in the vector. The leftmost point goes to (0, 0),
        // the rightmost to (1, 1), and only a point between them is erased, so removing never
        // leaves a curve with fewer than two points if it had two.
        std::vector<QPointF> const sorted = sortedByX(*points);
        if (*hotPoint == sorted.front())
            *hotPoint = QPointF(0, 0);
        else if (points->size() <= 2 || *hotPoint == sorted.back())
            *hotPoint = QPointF(1, 1);
        else
            points->erase(
                std::find_if(points->begin(), points->end(), [&](QPointF const& p) { return p == *hotPoint; }));
        // Erasing shifts the later elements, so the old pointer may now refer to another point or
        // past the end. The point under the pointer, if there is one, becomes hot instead.
        hotPoint = nullptr;
        QPointF* const nearest = nearestPoint(pos.x());
        if (nearest && inHitBox(*nearest, pos))
            hotPoint = nearest;
        repaint();
        emit pointsChanged(points);
        updateHistory("remove point");
    }
}

void CurveControl::mouseMoveEvent(QMouseEvent* event)
{
    if (!points)
        return;
    QPoint const pos = pixelPos(event);
    QRect const r = plot();
    // A null QPoint is (0, 0), and the plot starts at (1, 1), so a real press inside it can't be
    // mistaken for no press.
    if (pressPosition.isNull()) {
        if (r.contains(pos)) {
            QPointF* hot = nullptr;
            for (QPointF& p : *points) {
                if (inHitBox(p, pos))
                    hot = &p;
            }
            if (hot != hotPoint) {
                hotPoint = hot;
                repaint();
            }
        } else if (hotPoint) {
            hotPoint = nullptr;
            repaint();
        }
        return;
    }
    if (!hotPoint)
        return;
    // The point stays two columns inside its neighbours along x, however far one move jumps:
    // points never pass each other, and no two share a column (the spline cannot take that).
    int low = r.left(), high = r.right();
    // Neighbours are told apart by the hot point's x before this move. With them at columns 60 and
    // 120 the range is 62 to 118, so a jump to column 300 stops at 118.
    for (QPointF const& q : *points) {
        if (&q == hotPoint)
            continue;
        if (q.x() > hotPoint->x())
            high = std::min(high, column(q) - 2);
        else
            low = std::max(low, column(q) + 2);
    }
    // Neighbours fewer than four columns apart leave no room, and std::clamp requires low <= high;
    // the point then keeps its x and moves only in y.
    if (low <= high)
        hotPoint->setX(pointerX(std::clamp(pos.x(), low, high)));
    hotPoint->setY(pointerY(pos.y()));
    repaint();
    emit pointsChanged(points);
    // A point added by this press and then dragged stays an addition, so the history gets one
    // item, "add point".
    if (action == 0)
        action = 2;
}

bool CurveControl::event(QEvent* event)
{
    // When a modal dialog blocks the window in the middle of a gesture, the real release may not
    // arrive here. A made-up one finishes the drag, and clearing the action keeps a late release
    // from recording it again.
    if (event->type() == QEvent::WindowBlocked && (action != 0 || !pressPosition.isNull())) {
        QMouseEvent release = releaseUnderPointer(*this);
        mouseReleaseEvent(&release);
        action = 0;
    }
    return QWidget::event(event);
}

void CurveControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (action == 2)
        updateHistory("move point");
    else if (action == 1)
        updateHistory("add point");
    if (event->button() == Qt::LeftButton)
        pressPosition = QPoint();
    if (!plot().contains(pixelPos(event)) && hotPoint) {
        hotPoint = nullptr;
        repaint();
    }
}

void CurveControl::leaveEvent(QEvent*)
{
    hotPoint = nullptr;
    repaint();
}

void CurveControl::paintEvent(QPaintEvent*)
{
    IccPalette const& palette = IccPalette::instance();
    QRect const r = plot();
    int const L = r.left(), T = r.top(), R = r.right(), B = r.bottom();
    QPainter painter(this);
    painter.fillRect(r, palette.display(IccPalette::darkWindow));
    painter.setPen(palette.display(IccPalette::windowBorder));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // Set after the border is drawn, because the border lies one pixel outside the plot.
    painter.setClipRect(r);

    if (histogram.valid && channel) {
        QPolygonF polygon;
        // Bin 0 stands at the left edge and bin 255 at the right; a value of 1 reaches exactly T,
        // a value of 0 stays at B + 0.5.
        for (int i = 0; i < 256; ++i)
            polygon << QPointF(L + i * (R - L) / 255.0, B + 0.5 - (histogram.*channel)(i) * (B - T + 0.5));
        polygon << QPointF(R + 1, polygon[255].y()) << QPointF(R + 1, B + 1) << QPointF(L, B + 1);
        QPainterPath path;
        path.addPolygon(polygon);
        painter.fillPath(path, histogramColor);
    }

    // These are the sizes of the whole widget, one pixel more than the plot on each side. At width
    // 258 the fraction 0.5 gives x = 129, the same column as the curve's middle.
    int const W = R - L + 3, H = B - T + 3;
    auto grid = [&](float fx, float fy) {
        int const x = L - 1 + int(fx * float(W));
        int const y = T - 1 + int(fy * float(H));
        painter.drawLine(x, T, x, B);
        painter.drawLine(L, y, R, y);
    };
    painter.setPen(QColor(255, 255, 255, 2));
    for (int k = 1; k < 20; ++k) {
        // Multiples of 5 are the quarter lines, drawn more strongly below.
        if (k % 5)
            grid(float(k) / 20.0f, float(k) / 20.0f);
    }
    painter.setPen(QColor(255, 255, 255, 10));
    grid(0.25f, 0.25f);
    grid(0.75f, 0.75f);
    painter.setPen(QColor(255, 255, 255, 18));
    grid(0.5f, 0.5f);

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(palette.display(IccPalette::darkWindow).lighter(240), 1, Qt::DotLine));
    painter.drawLine(QPointF(L, B + 1), QPointF(R + 1, T));
    painter.setClipRect(r);

    int const n = R - L + 1;
    auto drawCurve = [&](std::vector<QPointF> const& curve, QColor const& colour) {
        painter.setPen(QPen(colour, 1.1));
        // One sample for each plot column, but at least two are requested even when the plot is
        // narrower.
        std::vector<float> const samples = CurveAlgorithms::interpolate(curve, std::max(2, n));
        QPolygonF line;
        for (int i = 0; i < n; ++i)
            line << QPointF(L + i, T + (B - T) * (1.0 - samples[i]) + 0.5);
        painter.drawPolyline(line);
    };
    if (pointsR)
        drawCurve(*pointsR, monitor(120, 60, 60));
    if (pointsG)
        drawCurve(*pointsG, monitor(50, 100, 50));
    if (pointsB)
        drawCurve(*pointsB, monitor(45, 85, 150));
    if (!points)
        return;
    QColor const pointColour(200, 200, 200);
    drawCurve(*points, pointColour);

    // Not rounded, unlike column and row, so that the dots sit on the antialiased curve.
    auto const centre = [&](QPointF const& p) { return QPointF(L + p.x() * (R - L), T + (1 - p.y()) * (B - T) + 0.5); };
    painter.setPen(Qt::NoPen);
    painter.setBrush(pointColour);
    for (QPointF const& p : *points) {
        if (&p != hotPoint)
            painter.drawEllipse(centre(p), 2.5, 2.5);
    }
    // Drawn last so that no neighbouring dot covers the highlighted one.
    if (hotPoint) {
        painter.setBrush(Qt::white);
        painter.drawEllipse(centre(*hotPoint), 2.5, 2.5);
    }
}
