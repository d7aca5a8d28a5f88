/*
 * Lets the user edit points in a chart, each with a radius shown on a bar beneath it. Mouse moves
 * without a press pick hotPoint; a left press then selects it, adds a point or grabs the bar,
 * further moves change selectedPoint, and the release writes the history entry named by action.
 * Drag, press and wheel edits repaint first and then emit pointsChanged. selectedPoint and
 * hotPoint point into the vector given to setPoints, so code that adds or erases elements must set
 * both again. Painting and hit tests share the same column and row helpers.
 */
#include "Editor/LCHControl.h"

#include "Editor/HeldPress.h"
#include "Presets/CurveAlgorithms.h"
#include "Widgets/IccPalette.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Clamps to lo..hi; a value that is not a number gives lo.
float clampFinite(float v, float lo, float hi)
{
    // Written as a negated comparison because every comparison with NaN is false: a plain v < lo
    // would let NaN through to the result.
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

// Nearest integer, halves upward.
int pixel(double v)
{
    // floor rather than a cast, since a drag can leave the widget to the left or top: -1.2 becomes
    // -1, where int(-1.2 + 0.5) would give 0.
    return int(std::floor(v + 0.5));
}

QPoint pixelPos(QMouseEvent const* event)
{
    return QPoint(pixel(event->localPos().x()), pixel(event->localPos().y()));
}

} // namespace

// The 13 pixels of leftMargin shorten only the radius bar; the chart above it keeps the full
// width.
LCHControl::LCHControl(QWidget* parent, bool reserveButtonRoom)
    : QWidget(parent)
    , leftMargin(reserveButtonRoom ? 13 : 0)
{
    // Presses act on hotPoint, which is found while no button is held, so moves must arrive
    // without a pressed button too.
    setMouseTracking(true);
    setMinimumSize(20, 20);
    setFocusPolicy(Qt::ClickFocus);
}

LCHControl::~LCHControl() = default;

// The vector stays the caller's and is edited in place. It must outlive its use here, and a caller
// that resizes it must call this again, since the point pointers would dangle. Null switches
// editing off.
void LCHControl::setPoints(std::vector<PointLCH>* points_)
{
    points = points_;
    selectedPoint = points && !points->empty() ? &points->front() : nullptr;
    hotPoint = nullptr;
    repaint();
}

// Empties the caller's own vector, without emitting pointsChanged or adding a history entry.
void LCHControl::removePoints()
{
    if (points)
        points->clear();
    selectedPoint = nullptr;
    hotPoint = nullptr;
    repaint();
}

void LCHControl::setImageCreator(QImage (*creator)(QSize), QColor const& curve, QColor const& highlight, bool luminance)
{
    imageCreator = creator;
    curveColor = curve;
    highlightColor = highlight;
    luminanceChart = luminance;
    updateImage();
}

// Renders the background in device pixels and tags it with the ratio, so it stays sharp: width 202
// at ratio 1.5 gives an image 300 pixels wide. The result depends on size and ratio, hence the
// call from resizeEvent.
void LCHControl::updateImage()
{
    if (!imageCreator)
        return;
    qreal const ratio = devicePixelRatioF();
    QSize const size(qRound((width() - 2) * ratio), qRound(chartBottom() * ratio));
    // A widget narrower than 2 pixels would give a negative width; expandedTo raises it to 0, so
    // the creator must cope with an empty size.
    background = QPixmap::fromImage(imageCreator(size.expandedTo(QSize(0, 0))));
    background.setDevicePixelRatio(ratio);
    repaint();
}

void LCHControl::setHistoryTools(HistoryTools const& tools)
{
    historyTools = tools;
}

QString LCHControl::label() const
{
    return label_;
}

void LCHControl::setLabel(QString const& label)
{
    label_ = label;
}

void LCHControl::updateHistory(QString const& action_, void* source)
{
    QString const text = label_ + ": " + action_;
    if (source)
        historyTools.addItem(text, source, false, false);
    else
        historyTools.addItem(text, nullptr, true, false);
}

// Turns the colour into the two positions the chart can mark, hue and luminance, both in 0..1.
// Hiding keeps the old values, and hiding twice does not repaint.
void LCHControl::selectColor(bool visible, ColorRGB<float, false> const& colour)
{
    if (!visible && !selectedColorVisible_)
        return;
    selectedColorVisible_ = visible;
    if (visible) {
        float const r = colour.r, g = colour.g, b = colour.b;
        float const max = std::max({ r, g, b });
        float const min = std::min({ r, g, b });
        float const delta = max - min;
        float hue = 0.0f;
        // Greys and black have no hue and would divide by zero, so they keep 0. For r, g, b = 1,
        // 0, 0.5 the red branch gives -0.5, times 60 is -30, wrapped to 330, stored as about
        // 0.917.
        if (max != 0.0f && delta != 0.0f) {
            if (max == r)
                hue = (g - b) / delta;
            else if (max == g)
                hue = (b - r) / delta + 2.0f;
            else
                hue = (r - g) / delta + 4.0f;
            hue *= 60.0f;
            if (hue < 0.0f)
                hue += 360.0f;
        }
        if (hue > 360.0f)
            hue -= 360.0f;
        selectedHue_ = clampFinite(hue / 360.0f, 0.0f, 1.0f);
        selectedLuminance_ = clampFinite(0.299f * r + 0.587f * g + 0.114f * b, 0.0f, 1.0f);
    }
    update();
}

// Maps x 0..1 to a widget column; with width 203, x = 0 gives 1 and x = 1 gives 202. Spacing
// between points is judged in these columns, not in x.
int LCHControl::pointColumn(PointLCH const& p) const
{
    return int(p.x * (width() - 2) + 1.5);
}

// y runs upward from -1 to 1 while rows run downward: with chartBottom() 101, y = 1 gives row 1, y
// = 0 gives 51 and y = -1 gives 101.
int LCHControl::pointRow(PointLCH const& p) const
{
    return int((chartBottom() - 1) * (0.5 - p.y / 2) + 1.5);
}

// The max keeps the divisor positive in a tiny widget, and the clamp keeps a drag beyond the chart
// at its edge.
float LCHControl::pointerX(int px) const
{
    return clampFinite(float(px - 1) / float(std::max(1, width() - 3)), 0.0f, 1.0f);
}

float LCHControl::pointerY(int py) const
{
    return clampFinite(-2.0f * (float(py - 1) / float(std::max(1, chartBottom() - 1)) - 0.5f), -1.0f, 1.0f);
}

// Inverse of radiusColumn up to rounding. With width 216 and margin 13 the bar spans 200 steps
// from column 14, so column 114 gives 0.5 and 0.5 gives column 114 again.
float LCHControl::pointerRadius(int px) const
{
    return clampFinite(float(px - leftMargin - 1) / float(std::max(1, width() - 3 - leftMargin)), 0.0f, 1.0f);
}

int LCHControl::radiusColumn(float radius) const
{
    return int((width() - 3 - leftMargin) * radius + leftMargin + 1);
}

bool LCHControl::inChart(QPoint const& p) const
{
    return p.x() >= 1 && p.x() <= width() - 2 && p.y() >= 1 && p.y() <= chartBottom();
}

bool LCHControl::inBar(QPoint const& p) const
{
    int const bc = chartBottom();
    return p.x() >= leftMargin + 1 && p.x() <= width() - 2 && p.y() >= bc + 5 && p.y() <= bc + 15;
}

// A box of 12 by 12 pixels around the point, larger than the painted dot so that it is easy to
// grab.
bool LCHControl::inHitBox(PointLCH const& point, QPoint const& p) const
{
    int const x = pointColumn(point);
    int const y = pointRow(point);
    return p.x() >= x - 6 && p.x() <= x + 5 && p.y() >= y - 5 && p.y() <= y + 6;
}

// Same rectangle as the clip used when the marker is painted; change both together.
bool LCHControl::inMarkerBox(QPoint const& p) const
{
    if (!selectedPoint)
        return false;
    int const xr = radiusColumn(selectedPoint->radius);
    int const bc = chartBottom();
    return p.x() >= xr - 6 && p.x() <= xr + 6 && p.y() >= bc + 7 && p.y() <= bc + 15;
}

// Looks a point up by value, for use after an erase has moved the elements. Of equal points the
// first is returned. points must not be null.
PointLCH* LCHControl::findPoint(PointLCH const& values) const
{
    auto const it = std::find(points->begin(), points->end(), values);
    return it == points->end() ? nullptr : &*it;
}

// Compares columns only, not rows. On a tie the earlier element wins, and an empty vector gives
// null.
PointLCH* LCHControl::nearestPoint(int px) const
{
    PointLCH* nearest = nullptr;
    int best = 0;
    for (PointLCH& p : *points) {
        int const distance = std::abs(pointColumn(p) - px);
        if (!nearest || distance < best) {
            nearest = &p;
            best = distance;
        }
    }
    return nearest;
}

// A right press removes the hot point or, on the bar, resets the radius. A left press selects the
// hot point, adds a point on free chart space, or sets the radius on the bar.
void LCHControl::mousePressEvent(QMouseEvent* event)
{
    historyTools.endUpdate();
    action = 0;
    if (!points)
        return;
    QPoint const pos = pixelPos(event);
    if (event->button() == Qt::RightButton) {
        if (!hotPoint) {
            if (selectedPoint && inBar(pos)) {
                selectedPoint->radius = defaultRadius();
                repaint();
                emit pointsChanged(points);
                updateHistory("radius changed");
            }
            return;
        }
        bool const wasSelected = hotPoint == selectedPoint;
        // Copied before the erase, because erasing shifts later elements and leaves selectedPoint
        // on the wrong point or past the end.
        PointLCH const selectedValues = selectedPoint ? *selectedPoint : PointLCH();
        bool const hadSelected = selectedPoint != nullptr;
        points->erase(std::find(points->begin(), points->end(), *hotPoint));
        hotPoint = nullptr;
        PointLCH* const nearest = nearestPoint(pos.x());
        // The pointer has not moved, so no move event would find a point lying under the removed
        // one; setting it here lets the next right press remove that too.
        if (nearest && inHitBox(*nearest, pos))
            hotPoint = nearest;
        if (wasSelected)
            selectedPoint = nearest;
        else
            selectedPoint = hadSelected ? findPoint(selectedValues) : nullptr;
        repaint();
        emit pointsChanged(points);
        updateHistory("remove point");
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (!inChart(pos)) {
        if (selectedPoint && inBar(pos)) {
            selectedPoint->radius = pointerRadius(pos.x());
            pressPosition = pos;
            markerHot = true;
            action = 3;
            emit pointsChanged(points);
        }
        repaint();
        return;
    }
    // Chart and bar both start at column 1 or later, so a real press is never (0, 0) and the null
    // QPoint can mean that no press is held.
    pressPosition = pos;
    if (hotPoint) {
        selectedPoint = hotPoint;
        repaint();
        return;
    }
    for (PointLCH const& p : *points) {
        // Points must be at least two columns apart, so a press at column 51 beside a point at 50
        // adds nothing. Clearing pressPosition keeps the following moves from dragging the
        // selected point.
        if (std::abs(pointColumn(p) - pos.x()) < 2) {
            pressPosition = QPoint();
            repaint();
            return;
        }
    }
    points->push_back(PointLCH(pointerX(pos.x()), pointerY(pos.y()), defaultRadius()));
    // push_back may reallocate the vector, so both pointers are taken from it afresh.
    selectedPoint = &points->back();
    hotPoint = selectedPoint;
    repaint();
    emit pointsChanged(points);
    action = 1;
}

// Qt sends this in place of the second press, so mousePressEvent does not run for it. On the
// selected point or its marker it restores the default radius.
void LCHControl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!points || !selectedPoint)
        return;
    QPoint const pos = pixelPos(event);
    if (inMarkerBox(pos) || inHitBox(*selectedPoint, pos)) {
        selectedPoint->radius = defaultRadius();
        repaint();
        emit pointsChanged(points);
        updateHistory("radius changed");
    }
}

void LCHControl::mouseMoveEvent(QMouseEvent* event)
{
    if (!points)
        return;
    QPoint const pos = pixelPos(event);
    // Without a held press the move only updates highlights, and it repaints only if one may have
    // changed.
    if (pressPosition.isNull()) {
        if (inChart(pos)) {
            PointLCH* hot = nullptr;
            for (PointLCH& p : *points) {
                // No break on a hit: where boxes overlap, the later element in the vector wins.
                if (inHitBox(p, pos))
                    hot = &p;
            }
            if (hot != hotPoint) {
                hotPoint = hot;
                repaint();
            }
        } else {
            if (inMarkerBox(pos))
                markerHot = true;
            else if (!markerHot && !hotPoint)
                return;
            else
                markerHot = false;
            hotPoint = nullptr;
            repaint();
        }
        return;
    }
    if (hotPoint && selectedPoint) {
        // Finds a free column for the dragged point. Neighbours are visited from left to right on
        // a sorted copy, since reordering the vector itself would break the pointers.
        int h = std::clamp(pos.x(), 1, width() - 2);
        std::vector<PointLCH> sorted = *points;
        std::stable_sort(sorted.begin(), sorted.end(), [](PointLCH const& a, PointLCH const& b) { return a.x < b.x; });
        for (PointLCH const& q : sorted) {
            if (q == *selectedPoint)
                continue;
            int const column = pointColumn(q);
            if (std::abs(h - column) < 2) {
                // A neighbour to the right stops the point two columns before it. One to the left
                // pushes it two columns past, and the loop goes on because that column may be too
                // close to the next neighbour.
                if (q.x > selectedPoint->x) {
                    h = column - 2;
                    break;
                }
                h = column + 2;
            }
        }
        // Where neighbours leave no free column the point keeps its place along the axis.
        bool const blocked = std::any_of(points->begin(), points->end(),
            [&](PointLCH const& q) { return &q != selectedPoint && pointColumn(q) == h; });
        // The push may have moved h outside the chart, so the result is clamped again.
        if (!blocked)
            selectedPoint->x = clampFinite(float(h - 1) / float(std::max(1, width() - 3)), 0.0f, 1.0f);
        selectedPoint->y = pointerY(pos.y());
        // A point added by this same press keeps action 1, so adding and dragging it makes one
        // "add point" entry.
        if (action == 0)
            action = 2;
    } else if (selectedPoint) {
        selectedPoint->radius = pointerRadius(pos.x());
        action = 3;
    } else {
        return;
    }
    repaint();
    emit pointsChanged(points);
}

bool LCHControl::event(QEvent* event)
{
    // A modal dialog opening during a drag can swallow the real release. Handling a made-up one
    // here records the edit and ends the press, so later moves do not go on dragging.
    if (event->type() == QEvent::WindowBlocked && (action != 0 || !pressPosition.isNull())) {
        QMouseEvent release = releaseUnderPointer(*this);
        mouseReleaseEvent(&release);
        // mouseReleaseEvent leaves action set; clearing it keeps a further WindowBlocked from
        // recording the same edit again.
        action = 0;
    }
    return QWidget::event(event);
}

void LCHControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (action == 3)
        updateHistory("radius point");
    else if (action == 2)
        updateHistory("move point");
    else if (action == 1)
        updateHistory("add point");
    historyTools.endUpdate();
    // Releasing another button leaves the left press held, so its drag goes on.
    if (event->button() == Qt::LeftButton)
        pressPosition = QPoint();
    QPoint const pos = pixelPos(event);
    if (!inChart(pos) && hotPoint) {
        hotPoint = nullptr;
        repaint();
    }
    if (!inMarkerBox(pos) && markerHot) {
        markerHot = false;
        repaint();
    }
}

void LCHControl::wheelEvent(QWheelEvent* event)
{
    if (!points || !selectedPoint)
        return;
    // The step grows with the radius, and the constant part lets it leave 0. From 0.4 the step is
    // 0.08, giving 0.48 or 0.32.
    float const step = 0.125f * selectedPoint->radius + 0.03f;
    float const radius = event->angleDelta().y() > 0 ? selectedPoint->radius + step : selectedPoint->radius - step;
    selectedPoint->radius = clampFinite(radius, 0.0f, 1.0f);
    repaint();
    emit pointsChanged(points);
    // Unlike the other edits this passes a source, the point itself, so the history tools can tell
    // which point the wheel steps belong to.
    updateHistory("radius changed", selectedPoint);
}

void LCHControl::leaveEvent(QEvent*)
{
    hotPoint = nullptr;
    markerHot = false;
    repaint();
}

void LCHControl::resizeEvent(QResizeEvent*)
{
    updateImage();
}

void LCHControl::paintEvent(QPaintEvent*)
{
    IccPalette const& palette = IccPalette::instance();
    int const w = width();
    int const bc = chartBottom();
    int const m = leftMargin;
    QPainter painter(this);

    painter.setPen(palette.display(IccPalette::windowBorder));
    // The outline is drawn one pixel beyond the rectangle's size, at column w - 1 and row bc + 1,
    // leaving columns 1 to w - 2 and rows 1 to bc inside, just as inChart tests.
    painter.drawRect(QRect(QPoint(0, 0), QPoint(w - 2, bc)));
    if (!background.isNull())
        painter.drawPixmap(QRect(1, 1, w - 2, bc), background);

    // Grid: fine lines, quarters and the dotted zero line.
    int const hc = bc + 2;
    painter.setPen(QColor(255, 255, 255, 4));
    for (int k = 1; k < 20; ++k) {
        // Every fifth line falls on a quarter or the middle and is drawn below in a stronger
        // white; drawing it here too would brighten it.
        if (k % 5 == 0)
            continue;
        int const x = int(float(k) * float(w) / 20.0f);
        painter.drawLine(x, 1, x, bc);
    }
    for (int k = 1; k < 8; k += 2) {
        int const y = int(float(k) * float(hc) / 8.0f);
        painter.drawLine(1, y, w - 2, y);
    }
    painter.setPen(QColor(255, 255, 255, 15));
    for (int x : { int(float(w) / 4.0f), int(float(w) / 2.0f), int(3.0f * float(w) / 4.0f) })
        painter.drawLine(x, 1, x, bc);
    for (int y : { int(float(hc) / 4.0f), int(3.0f * float(hc) / 4.0f) })
        painter.drawLine(1, y, w - 2, y);
    painter.setPen(QPen(QColor(255, 255, 255, 80), 1, Qt::DotLine));
    int const zero = int(float(hc) / 2.0f);
    painter.drawLine(1, zero, w - 2, zero);

    // Radius scale.
    qreal const ratio = devicePixelRatioF();
    QFont font = this->font();
    font.setPointSize(ratio == 1.0 ? 7 : 9);
    painter.setFont(font);
    QColor const lightSlider = palette.display(IccPalette::lightSlider);
    painter.setPen(lightSlider.darker(115));
    painter.drawLine(m + 1, bc + 5, w - 2, bc + 5);
    if (ratio == 1.0)
        painter.setPen(lightSlider.lighter(105));
    painter.drawText(QPoint(m + 1, bc + 15), "1");
    // "100" ends at the bar's right end whatever the font's width.
    painter.drawText(QPoint(std::min(w - 16, w - 2 - painter.fontMetrics().horizontalAdvance("100")), bc + 15), "100");

    // When disabled, the veil covers what is drawn so far, and the curve, points and marker are
    // left out.
    if (!isEnabled()) {
        QColor veil = palette.display(IccPalette::window);
        veil.setAlpha(192);
        painter.fillRect(rect(), veil);
        return;
    }
    if (!points)
        return;

    if (selectedPoint) {
        int const xr = radiusColumn(selectedPoint->radius);
        painter.save();
        // The outer triangle reaches past the marker box and is trimmed to it; restore() then
        // lifts this clip before the chart's own is set.
        painter.setClipRect(QRect(QPoint(xr - 6, bc + 7), QPoint(xr + 6, bc + 15)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.display(IccPalette::sliderButtonBorder));
        QPoint const outer[] = { QPoint(xr - 7, bc + 15), QPoint(xr, bc + 7), QPoint(xr + 8, bc + 15) };
        painter.drawPolygon(outer, 3);
        QColor inner = lightSlider;
        if (markerHot) {
            QColor const hot = lighterByLuma(
                palette.design(IccPalette::accent), palette.design(IccPalette::lightSlider).lighter(110));
            inner = monitorColor(hot.red(), hot.green(), hot.blue(), 255);
        }
        painter.setBrush(inner);
        QPoint const core[] = { QPoint(xr - 6, bc + 14), QPoint(xr, bc + 8), QPoint(xr + 6, bc + 14) };
        painter.drawPolygon(core, 3);
        painter.restore();
    }

    painter.setClipRect(QRect(1, 1, w - 2, bc));
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen curvePen(curveColor, 1.05);
    painter.setPen(curvePen);
    // One sample per column, sample i at x = i + 1. The interpolation also runs for an empty point
    // list and must return at least n values, as the loop reads them all.
    int const n = std::max(2, w - 1);
    std::vector<float> const samples = luminanceChart ? CurveAlgorithms::interpolateLuminance(*points, n)
                                                      : CurveAlgorithms::interpolateChrominance(*points, n);
    // The formula of pointRow without the cut to an integer, so the curve passes through pixel
    // centres: with bc 101, value 0 lies at 51.5.
    auto const sampleY = [&](float v) { return (0.5 - v / 2.0) * (bc - 1) + 1.5; };
    QPolygonF curve;
    for (int i = 0; i < n; ++i)
        curve << QPointF(i + 1, sampleY(samples[i]));
    painter.drawPolyline(curve);

    auto const center
        = [&](PointLCH const& p) { return QPointF(p.x * (w - 1.5) + 0.5, (0.5 - p.y / 2.0) * (bc - 1) + 1.5); };
    auto const dot = [&](QPointF const& c, double diameter) { painter.drawEllipse(c, diameter / 2.0, diameter / 2.0); };
    painter.setBrush(curveColor);
    painter.setPen(Qt::NoPen);
    for (PointLCH const& p : *points) {
        // The hot point is left for the end, so that its highlight lies on top of the curve and
        // its neighbours.
        if (&p != hotPoint)
            dot(center(p), 5);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(curvePen);
    if (selectedPoint && selectedPoint != hotPoint) {
        // At ratio 1 the thin antialiased ring looks faint, and a second pass strengthens it.
        for (int i = 0; i < (ratio == 1.0 ? 2 : 1); ++i)
            dot(center(*selectedPoint), 8);
    }
    if (selectedColorVisible_) {
        float const v = luminanceChart ? selectedLuminance_ : selectedHue_;
        // Picks the curve sample at the colour's position, so the dot sits on the curve: width 202
        // and value 0.5 give sample 100, drawn at x = 101. The clamp keeps the index valid in very
        // narrow widgets.
        int const i = std::clamp(int(float(w - 2) * v), 0, n - 1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlightColor);
        dot(QPointF(i + 1, sampleY(samples[i])), 4.5);
    }
    if (hotPoint) {
        painter.setPen(QPen(highlightColor, 1.05));
        painter.setBrush(Qt::NoBrush);
        if (hotPoint == selectedPoint) {
            dot(center(*hotPoint), 8);
            dot(center(*hotPoint), 8);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlightColor);
        dot(center(*hotPoint), 5);
    }
}
