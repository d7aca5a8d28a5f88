/*
 * Lets the user drag out a gradient and adjust it before it enters the mask. A press sets the
 * start, moves set the end and draw the visible part of the display image, and the release draws
 * it whole into the temporary masks. It then stays pending, with handles for start (1), gamma (2)
 * and end (3), until finalize merges or discards it; a new press inside the picture merges it
 * first. The full-image points are the lasting ones, from which handles and display points are
 * mapped. The linear and radial classes supply only the drawing.
 */
#include "Editor/MaskTools.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace MaskTools {

namespace {
float length(QPointF const& v)
{
    return float(std::hypot(v.x(), v.y()));
}

// The box of a handle: from the truncated point - 6 to that + 12, inclusive.
bool inHandleBox(QPoint const& p, QPointF const& at)
{
    // A handle at 50.7 accepts columns 44 to 56, thirteen in all.
    const int left = int(at.x() - 6), top = int(at.y() - 6);
    return p.x() >= left && p.x() <= left + 12 && p.y() >= top && p.y() <= top + 12;
}

// Moves a handle (display and full-image point) onto the horizontal or the vertical through
// the other handle, whichever lies nearer.
void alignWith(QPointF& image, QPointF& source, QPointF const& otherImage, QPointF const& otherSource)
{
    // The axis is chosen in display pixels and then applied to both points, so that they cannot be
    // aligned differently. An offset of (80, 30) takes the other handle's y and becomes
    // horizontal; equal offsets become vertical.
    const QPointF d = image - otherImage;
    if (std::abs(d.x()) > std::abs(d.y())) {
        image.setY(otherImage.y());
        source.setY(otherSource.y());
    } else {
        image.setX(otherImage.x());
        source.setX(otherSource.x());
    }
}
} // namespace

bool Gradient::draws() const
{
    return pressedButton != 0 || handle != 0;
}

QPointF Gradient::gammaPoint(QPointF const& a, QPointF const& b) const
{
    const float d = length(a - b);
    // Gamma -1 to 1 moves the handle along the line but keeps it 8.5 pixels from either end, so it
    // does not cover the end handles' centres. For a length of 117 and gamma 0.5 it lies 58.5 + 25
    // = 83.5 from a. Up to length 17 there is no room to move and it stays in the middle.
    const float t = d <= 17.0f ? 0.5f : ((d - 17.0f) * gamma / d + 1.0f) * 0.5f;
    return a * (1.0f - t) + b * t;
}

void Gradient::updateGamma(QPointF const& p)
{
    const float vx = float(endSourcePoint.x() - startSourcePoint.x());
    const float vy = float(endSourcePoint.y() - startSourcePoint.y());
    // A gradient without length has no direction to project on; gamma keeps its value and the
    // division by zero below is avoided.
    if (vx == 0.0f && vy == 0.0f)
        return;
    // Position along the line, 0 at the start and 1 at the end, whatever the distance to the side.
    // A value of 0.75 gives gamma 0.5; points beyond the ends are clamped.
    const float u
        = (float(p.x() - startSourcePoint.x()) * vx + float(p.y() - startSourcePoint.y()) * vy) / (vx * vx + vy * vy);
    gamma = std::clamp(2.0f * u - 1.0f, -1.0f, 1.0f);
}

void Gradient::updateMovePoint(QPoint const& p)
{
    // While a button is down the handle must not change, or a drag would switch to whatever it
    // passes over.
    if (pressedButton != 0 || !hasEnd)
        return;
    // Tested in canvas pixels, so the handles are equally easy to hit at any zoom.
    const QPointF a = mapFromSource(startSourcePoint);
    const QPointF b = mapFromSource(endSourcePoint);
    const QPointF m = gammaPoint(a, b);
    const int old = handle;
    handle = 0;
    // Later tests override earlier ones: where boxes overlap, the end wins over gamma and gamma
    // over the start.
    if (inHandleBox(p, a))
        handle = 1;
    if (inHandleBox(p, m))
        handle = 2;
    if (inHandleBox(p, b))
        handle = 3;
    if (handle != old)
        setCursor(cursor());
}

void Gradient::mousePressEvent(QMouseEvent* event)
{
    if (pressedButton != 0)
        return;
    if (event->button() == Qt::LeftButton && handle != 0) {
        // The gradient stays pending and pressedButton stays 0; moving alone marks this kind of
        // drag.
        moving = true;
        return;
    }
    const QPoint p = rounded(event);
    if (displayImage && imageRect().contains(p)) {
        // The pending gradient has to be merged before its points, strength and auto-mask sample
        // are replaced below. It also resets handle and pressedButton, so both are set after it.
        finalize(false);
        pressedButton = event->button();
        updateImagesOpacity(event->button() != Qt::LeftButton);
        startImagePoint = mapToImage(p);
        startSourcePoint = mapToSource(p);
        hasStart = true;
        gradientAutoMask = autoMask;
        gradientSensitivity = sensitivity;
        // The sample comes from the start point and is kept while the gradient is adjusted, even
        // when the start handle is moved later.
        if (gradientAutoMask)
            maskPoint = maskPointAt(startSourcePoint);
        // The drag that follows pulls the end point, so the cursor shows the handle arrow at once.
        handle = 3;
        setCursor(cursor());
    }
    repaint();
}

void Gradient::moveEnd(QPoint const& p, Qt::KeyboardModifiers modifiers)
{
    endImagePoint = mapToImage(p);
    endSourcePoint = mapToSource(p);
    hasEnd = true;
    // Shift must be the sole modifier; with Ctrl held as well the point is not aligned.
    if (modifiers == Qt::ShiftModifier)
        alignWith(endImagePoint, endSourcePoint, startImagePoint, startSourcePoint);
}

// Aligns with the end point, whose display position mouseMoveEvent refreshes before calling this.
void Gradient::moveStart(QPoint const& p, Qt::KeyboardModifiers modifiers)
{
    startImagePoint = mapToImage(p);
    startSourcePoint = mapToSource(p);
    if (modifiers == Qt::ShiftModifier)
        alignWith(startImagePoint, startSourcePoint, endImagePoint, endSourcePoint);
}

void Gradient::drawFeedback()
{
    if (!displayImage)
        return;
    // Moves come often, so only what can be seen is drawn; drawWhole completes the images at the
    // release or in finalize.
    const QRect r = visibleImageRect();
    const float x1 = float(startImagePoint.x()), y1 = float(startImagePoint.y());
    const float x2 = float(endImagePoint.x()), y2 = float(endImagePoint.y());
    drawGradient(displayImage, x1, y1, x2, y2, gamma, &r, gradientAutoMask ? &maskPoint : nullptr, gradientSensitivity);
    updateImage();
}

void Gradient::drawInto(std::shared_ptr<HDRImage> const& image, QPointF const& a, QPointF const& b)
{
    drawGradient(image, float(a.x()), float(a.y()), float(b.x()), float(b.y()), gamma, nullptr,
        gradientAutoMask ? &maskPoint : nullptr, gradientSensitivity);
}

// Fills temporary masks and leaves the current masks alone, so the gradient can still be adjusted
// or discarded afterwards.
void Gradient::drawWhole()
{
    if (!displayImage)
        return;
    if (previewApart()) {
        const float k = float(previewImage->width()) / float(fullImage->width());
        drawInto(previewImage, startSourcePoint * k, endSourcePoint * k);
        updateMaskThumbnail();
    }
    // Repeated without an area, because the feedback covered just the visible part.
    drawInto(displayImage, startImagePoint, endImagePoint);
    if (fullApart())
        drawInto(fullImage, startSourcePoint, endSourcePoint);
}

void Gradient::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = rounded(event);
    if (moving) {
        // The display mapping may have changed since these points were set, for instance by
        // zooming, so both are made again from the full-image points before one of them moves.
        startImagePoint = mapToImage(mapFromSource(startSourcePoint));
        endImagePoint = mapToImage(mapFromSource(endSourcePoint));
        if (handle == 3)
            moveEnd(p, event->modifiers());
        else if (handle == 2)
            updateGamma(mapToSource(p));
        else if (handle == 1)
            moveStart(p, event->modifiers());
    } else {
        // Returns at once during a first drag, since a button is pressed then.
        updateMovePoint(p);
        // Without a start the press is not this tool's gradient, and plain hovering ends here as
        // well.
        if (pressedButton == 0 || !hasStart)
            return;
        moveEnd(p, event->modifiers());
    }
    drawFeedback();
}

void Gradient::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = rounded(event);
    if (event->button() == Qt::LeftButton && moving) {
        moving = false;
    } else {
        // Reached by a first drag; the release of any other button changes nothing.
        if (pressedButton == 0 || int(event->button()) != pressedButton)
            return;
        // A click without a move has no end point and draws nothing: finalize forgets the start
        // and the button, and the repaint removes the start handle. The cursor is set here because
        // finalize returns before doing so.
        if (!hasEnd) {
            finalize(false);
            repaint();
            setCursor(cursor());
            return;
        }
    }
    drawWhole();
    // Cleared first, as updateMovePoint does nothing while a button counts as pressed. It then
    // finds the handle now under the pointer.
    pressedButton = 0;
    updateMovePoint(p);
    repaint();
}

void Gradient::finalize(bool discard)
{
    // Remembered because the points and flags are reset before the masks are handled.
    const bool hadEnd = hasEnd;
    // While the mouse still drags, only the visible part of the display image has it.
    const bool held = moving || (pressedButton != 0 && hasStart);
    // Must run before the reset below, since it draws from the points.
    if (held && hadEnd && !discard)
        drawWhole();
    // Without a start the button may belong to another tool, whose press is left alone.
    if (hasStart)
        pressedButton = 0;
    startImagePoint = endImagePoint = startSourcePoint = endSourcePoint = QPointF();
    hasStart = hasEnd = false;
    handle = 0;
    moving = false;
    // With no end point nothing was drawn, so there is no temporary mask to merge or clear.
    if (!hadEnd || !displayImage)
        return;
    setCursor(cursor());
    // The apart functions give null for shared objects, so one image is never merged twice.
    for (HDRImage* image : { displayImage.get(), fullApart(), previewApart() }) {
        if (!image)
            continue;
        if (discard)
            image->clearTmpMask();
        else
            image->updateCurrentMaskFromTmp();
    }
    // The display merged its own drawing at its own size; this replaces it with the mask made from
    // the full image.
    if (!discard)
        showKeptMask(fullImage ? fullImage->currentMask : displayImage->currentMask, nullptr);
    updateMaskThumbnail();
    maskUpdated();
}

void Gradient::paintEvent(QWidget* widget)
{
    if (!hasStart)
        return;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Mapped afresh at each paint, so the line and handles follow the picture when the view moves.
    const QPointF a = mapFromSource(startSourcePoint);
    const QPen handlePen(dashPen.color(), 1.2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    auto drawHandle = [&](QPointF const& at) {
        painter.setPen(handlePen);
        painter.setBrush(outlinePen.color());
        painter.drawEllipse(at, 4.0, 4.0);
    };
    if (!hasEnd) {
        drawHandle(a);
        return;
    }
    const QPointF b = mapFromSource(endSourcePoint);
    // White dashes over a solid black line remain visible on both light and dark pictures.
    for (QPen const& p : { outlinePen, dashPen }) {
        painter.setPen(p);
        painter.drawLine(a, b);
    }
    // Goes first, so that the start and end handles lie on top where a short line makes them
    // overlap.
    drawHandle(gammaPoint(a, b));
    drawHandle(a);
    drawHandle(b);
}

QCursor Gradient::cursor() const
{
    const int ratio = pixelRatio;
    QPixmap pixmap(21 * ratio, 21 * ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        const qreal c = 10 * ratio;
        if (handle != 0) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            const qreal tip = 8 * ratio, head = 3 * ratio, shaft = 1 * ratio, neck = 5 * ratio;
            QPainterPath arrow;
            // Outline of a four-way arrow, clockwise from the top tip. At ratio 1 the centre is 10
            // and the tips lie at 2 and 18, which leaves room for the pen within 21 pixels.
            arrow.moveTo(c, c - tip);
            arrow.lineTo(c + head, c - neck);
            arrow.lineTo(c + shaft, c - neck);
            arrow.lineTo(c + shaft, c - shaft);
            arrow.lineTo(c + neck, c - shaft);
            arrow.lineTo(c + neck, c - head);
            arrow.lineTo(c + tip, c);
            arrow.lineTo(c + neck, c + head);
            arrow.lineTo(c + neck, c + shaft);
            arrow.lineTo(c + shaft, c + shaft);
            arrow.lineTo(c + shaft, c + neck);
            arrow.lineTo(c + head, c + neck);
            arrow.lineTo(c, c + tip);
            arrow.lineTo(c - head, c + neck);
            arrow.lineTo(c - shaft, c + neck);
            arrow.lineTo(c - shaft, c + shaft);
            arrow.lineTo(c - neck, c + shaft);
            arrow.lineTo(c - neck, c + head);
            arrow.lineTo(c - tip, c);
            arrow.lineTo(c - neck, c - head);
            arrow.lineTo(c - neck, c - shaft);
            arrow.lineTo(c - shaft, c - shaft);
            arrow.lineTo(c - shaft, c - neck);
            arrow.lineTo(c - head, c - neck);
            arrow.closeSubpath();
            painter.setPen(QPen(Qt::white, ratio));
            painter.setBrush(Qt::black);
            painter.drawPath(arrow);
        } else {
            // The pens are copied in the loop, so scaling the width does not alter the members.
            for (QPen p : { crossPen, crossInnerPen }) {
                p.setWidthF(p.widthF() * ratio);
                painter.setPen(p);
                painter.drawLine(QPointF(c - 5 * ratio, c), QPointF(c + 5 * ratio, c));
                painter.drawLine(QPointF(c, c - 5 * ratio), QPointF(c, c + 5 * ratio));
            }
        }
    }
    pixmap.setDevicePixelRatio(ratio);
    return QCursor(pixmap);
}

// --- Linear: straight into the temporary mask.

void LinearGradient::drawGradient(std::shared_ptr<HDRImage> const& image, float x1, float y1, float x2, float y2,
    float g, QRect const* area, MaskPoint const* point, float s)
{
    // QRect's right and bottom are the last column and row inside the area, not one past them.
    if (area && point)
        image->drawLinearGradient(
            x1, y1, x2, y2, g, area->left(), area->top(), area->right(), area->bottom(), *point, s);
    else if (area)
        image->drawLinearGradient(x1, y1, x2, y2, g, area->left(), area->top(), area->right(), area->bottom());
    else if (point)
        image->drawLinearGradient(x1, y1, x2, y2, g, *point, s);
    else
        image->drawLinearGradient(x1, y1, x2, y2, g);
}

// --- Radial: into the stroke buffer (everywhere: an empty area), then made the temporary mask.

void RadialGradient::drawGradient(std::shared_ptr<HDRImage> const& image, float x1, float y1, float x2, float y2,
    float g, QRect const* area, MaskPoint const* point, float s)
{
    // The start is the centre and its distance to the end the radius: from (100, 100) to (130,
    // 140) is 50. The direction of the drag therefore makes no difference to the shape.
    if (area)
        image->drawRadialGradient(
            x1, y1, std::hypot(x1 - x2, y1 - y2), g, area->left(), area->top(), area->right(), area->bottom());
    else
        image->drawRadialGradient(x1, y1, std::hypot(x1 - x2, y1 - y2), g, 0, 0, 0, 0);
    // The auto-mask sample takes effect in this second step, as the radial drawing itself takes
    // none.
    if (point)
        image->replaceTmpMask(*point, s);
    else
        image->replaceTmpMask();
}

} // namespace MaskTools
