/*
 * Turns brush strokes and fills into mask edits, and holds the pens, strength and mask hand-over
 * shared with the gradients. A press stores the button, strength and auto-mask sample, then draws
 * into the display image's temporary mask, so the canvas shows the edit while the button is held.
 * A stroke also dabs the full and preview images as it goes; a fill leaves them for the release.
 * Release or finalize merges each separate image, remakes the display's mask from the full one and
 * calls maskUpdated. Tool is a virtual base, so pressedButton can be another tool's; stroking and
 * filling tell whose edit is open.
 */
#include "Editor/MaskTools.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace MaskTools {

namespace {
QPen pen(QColor const& colour, qreal width, bool dashed)
{
    QPen p(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    // Qt counts dash lengths in pen widths: at width 2 this is 6 on and 8 off before the caps, and
    // scaledPen stretches the dashes along with the line.
    if (dashed)
        p.setDashPattern({ 3, 4 });
    return p;
}

// Takes the pen by value, so the tool's own pen keeps its unscaled width. Cursor pixmaps are
// painted in device pixels and need the ratio applied here.
QPen scaledPen(QPen p, int ratio)
{
    p.setWidthF(p.widthF() * ratio);
    return p;
}

// A cross with arms of arm device pixels around c, outer pen then inner pen.
void drawCross(QPainter& painter, QPointF const& c, qreal arm, QPen const& outer, QPen const& inner)
{
    // The wide outer pen goes first, so that the thin inner one stays visible as a core with a
    // border around it.
    for (QPen const& p : { outer, inner }) {
        painter.setPen(p);
        painter.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
    }
}
} // namespace

Tool::Tool()
    : outlinePen(pen(Qt::black, 2, false))
    , dashPen(pen(Qt::white, 2, true))
    , softOutlinePen(pen(QColor(0, 0, 0, 128), 2, false))
    , softDashPen(pen(QColor(255, 255, 255, 128), 2, true))
    , crossPen(pen(Qt::black, 3, false))
    , crossInnerPen(QPen(Qt::white, 1))
{
}

// Erasing is drawing with a negative strength: opacity 0.6 becomes -0.6. The strength is copied
// into the images, so a later change of opacity or button has no effect on them until this is
// called again.
void Tool::updateImagesOpacity(bool erasing)
{
    erase = erasing;
    const float strength = erasing ? -opacity : opacity;
    for (auto const& image : { displayImage, fullImage, previewImage })
        if (image)
            image->toolStrength = strength;
}

// Together with previewApart this lets callers edit the display image first and then the others
// without drawing twice into a shared object.
HDRImage* Tool::fullApart() const
{
    return fullImage && fullImage != displayImage ? fullImage.get() : nullptr;
}

HDRImage* Tool::previewApart() const
{
    return previewImage && previewImage != displayImage && previewImage != fullImage ? previewImage.get() : nullptr;
}

void Tool::showKeptMask(int k, QRect const* area)
{
    if (!displayImage)
        return;
    HDRImage* full = fullApart();
    if (!full) {
        // The canvas shows the picture itself: the merged tiles render from the kept bytes.
        updateImage();
        return;
    }
    // (0, 0, 0, 0) stands for the whole image; an empty area changed nothing.
    if (area && area->isEmpty())
        return;
    // The empty rectangle is a mere placeholder for a null area; that case passes the four zeros
    // below instead.
    const QRect r = area ? *area : QRect();
    const bool changed = area
        ? displayImage->takeMaskFrom(*full, sourceScale(), k, r.left(), r.top(), r.right(), r.bottom())
        : displayImage->takeMaskFrom(*full, sourceScale(), k, 0, 0, 0, 0);
    if (changed)
        updateImage();
}

MaskPoint Tool::maskPointAt(QPointF const& source) const
{
    // Without pixels there is no valid index, and the clamps below would get an upper bound of -1,
    // under their lower one.
    if (!fullImage || fullImage->width() <= 0 || fullImage->height() <= 0)
        return MaskPoint();
    const int x = std::clamp(qRound(source.x()), 0, fullImage->width() - 1);
    const int y = std::clamp(qRound(source.y()), 0, fullImage->height() - 1);
    return fullImage->maskPoint(x, y);
}

QPoint Tool::rounded(QMouseEvent* event)
{
    return event->localPos().toPoint();
}

// --- Brush

float Brush::radius() const
{
    // Grows by 1.75 per size step: at pixel ratio 1, size 0 gives 6 and size 3 gives about 32.2.
    // Callers divide by scale() or sourceScale() to get image pixels.
    return 6.0f * std::pow(1.75f, float(size)) * float(pixelRatio);
}

// Hardness is read at each dab, so unlike the auto-mask settings it can change within a stroke.
void Brush::dab(HDRImage& image, QPointF const& p, float r)
{
    image.drawBrush(float(p.x()), float(p.y()), r, hardness);
}

void Brush::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = rounded(event);
    // A second button pressed during a stroke ends up here too and leaves the stroke as it is.
    if (stroking || !displayImage || !imageRect().contains(p)) {
        repaint();
        return;
    }
    pressedButton = event->button();
    stroking = true;
    updateImagesOpacity(event->button() != Qt::LeftButton);
    lastImagePoint = mapToImage(p);
    lastSourcePoint = mapToSource(p);
    // Copies hold for the whole stroke: the merge must use the same auto-mask choice, sample and
    // sensitivity as the dabs shown so far.
    brushAutoMask = autoMask;
    brushSensitivity = sensitivity;
    if (brushAutoMask)
        maskPoint = maskPointAt(lastSourcePoint);
    const float R = radius();
    dab(*displayImage, lastImagePoint, R / scale());
    if (brushAutoMask)
        displayImage->updateTmpMask(maskPoint, brushSensitivity);
    else
        displayImage->updateTmpMask();
    const float sourceRadius = R / sourceScale();
    // Starts empty for each stroke and grows only when the full image is a separate object;
    // otherwise the merge passes no area at all.
    strokeArea = QRect();
    if (HDRImage* full = fullApart()) {
        dab(*full, lastSourcePoint, sourceRadius);
        spreadStroke(lastSourcePoint, sourceRadius);
    }
    if (HDRImage* preview = previewApart()) {
        // Full-image to preview pixels: for widths 4000 and 200, k is 0.05 and a source radius of
        // 40 becomes 2.
        const float k = float(preview->width()) / float(fullImage->width());
        dab(*preview, lastSourcePoint * k, sourceRadius * k);
    }
    updateImage();
}

// The dab's square with room to spare for its soft edge, here and in the display image's dab.
void Brush::spreadStroke(QPointF const& p, float r)
{
    // Two full-image pixels plus four device pixels: radius 100 at source scale 0.25 gives 100 + 2
    // + 16 = 118. The lower bound on the scale avoids a division by zero.
    const float e = std::min(r, 1.0e7f) + 2.0f + 4.0f / std::max(sourceScale(), 1.0e-3f);
    if (!std::isfinite(float(p.x())) || !std::isfinite(float(p.y())) || !std::isfinite(e))
        return;
    // The limits keep the conversion to int below defined, even for points mapped far outside the
    // picture.
    const QPointF lo(std::clamp(p.x() - e, -1.0e7, 1.0e7), std::clamp(p.y() - e, -1.0e7, 1.0e7));
    const QPointF hi(std::clamp(p.x() + e, -1.0e7, 1.0e7), std::clamp(p.y() + e, -1.0e7, 1.0e7));
    strokeArea |= QRect(QPoint(int(std::floor(lo.x())), int(std::floor(lo.y()))),
        QPoint(int(std::ceil(hi.x())), int(std::ceil(hi.y()))));
}

void Brush::mouseMoveEvent(QMouseEvent* event)
{
    if (!stroking || !displayImage)
        return;
    const QPoint p = rounded(event);
    const float R = radius();
    const float imageRadius = R / scale();
    const QPointF q = mapToImage(p);
    const float dx = float(q.x() - lastImagePoint.x()), dy = float(q.y() - lastImagePoint.y());
    const float dist = std::sqrt(dx * dx + dy * dy);
    const float step = 0.25f * imageRadius;
    // The last point stays put on a short move, so slow movement adds up over several events until
    // a step is reached. The test for zero also keeps a zero step out of the divisions below.
    if (dist < step || step <= 0.0f) {
        updateImage();
        return;
    }
    const float sx = dx / dist * step, sy = dy / dist * step;
    // Whole steps that fit in the move, measured on an axis that has movement. With radius 40 the
    // step is 10; a move of 37 gives dabs at 10, 20 and 30.
    const int n = sx != 0.0f ? int(dx / sx) : int(dy / sy);
    for (int i = 1; i <= n; ++i)
        dab(*displayImage, lastImagePoint + QPointF(i * sx, i * sy), imageRadius);
    if (brushAutoMask)
        displayImage->updateTmpMask(maskPoint, brushSensitivity);
    else
        displayImage->updateTmpMask();
    // Advances by the steps drawn, not to the pointer: in the example the remaining 7 pixels count
    // towards the next event, which keeps the spacing even.
    lastImagePoint += QPointF(n * sx, n * sy);

    const float sourceRadius = R / sourceScale();
    const QPointF ds = mapToSource(p) - lastSourcePoint;
    const float sourceDist = float(std::hypot(ds.x(), ds.y()));
    // One step in full-image pixels, again a quarter of the radius. The count n comes from the
    // display image, so the images get equal numbers of dabs.
    const QPointF u = sourceDist > 0.0f ? ds / sourceDist * (0.25f * sourceRadius) : QPointF();
    HDRImage* full = fullApart();
    HDRImage* preview = previewApart();
    const float k = preview ? float(preview->width()) / float(fullImage->width()) : 1.0f;
    for (int i = 1; i <= n; ++i) {
        const QPointF at = lastSourcePoint + i * u;
        if (full) {
            dab(*full, at, sourceRadius);
            spreadStroke(at, sourceRadius);
        }
        if (preview)
            dab(*preview, at * k, sourceRadius * k);
    }
    lastSourcePoint += n * u;
    updateImage();
}

void Brush::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing some other button does not end the stroke.
    if (!stroking || int(event->button()) != pressedButton || !displayImage)
        return;
    mergeStroke();
}

// The display image collected the stroke in its temporary mask, the others in their stroke
// buffers: each goes into the current mask.
void Brush::mergeStroke()
{
    if (HDRImage* preview = previewApart()) {
        if (brushAutoMask)
            preview->updateCurrentMask(maskPoint, brushSensitivity);
        else
            preview->updateCurrentMask();
    }
    // Comes after the separate preview has merged, so that the thumbnail can show the new mask.
    updateMaskThumbnail();
    displayImage->updateCurrentMaskFromTmp();
    if (HDRImage* full = fullApart()) {
        if (brushAutoMask)
            full->updateCurrentMask(maskPoint, brushSensitivity);
        else
            full->updateCurrentMask();
        // Limits the remake of the display's mask to the pixels the dabs could reach.
        showKeptMask(full->currentMask, &strokeArea);
    } else {
        showKeptMask(displayImage->currentMask, nullptr);
    }
    // Cleared before maskUpdated, so a call of finalize from there finds no open stroke and
    // returns.
    stroking = false;
    pressedButton = 0;
    maskUpdated();
}

// Nothing of the stroke stays behind to be merged into whichever mask is edited next.
void Brush::discardStroke()
{
    for (HDRImage* image : { displayImage.get(), fullApart(), previewApart() }) {
        if (image) {
            // Dabs may still sit in the stroke buffer. This moves them into the temporary mask,
            // which the next call empties.
            image->replaceTmpMask();
            image->clearTmpMask();
        }
    }
    stroking = false;
    pressedButton = 0;
}

void Brush::finalize(bool discard)
{
    if (!stroking)
        return;
    // Merging needs the display image, so a stroke whose display image is gone is dropped.
    if (discard || !displayImage)
        discardStroke();
    else
        mergeStroke();
}

QCursor Brush::cursor() const
{
    const int R = int(radius());
    const int ratio = pixelRatio;
    // The odd size leaves a middle pixel for the cross, and QCursor puts the hot spot at the
    // centre by default.
    QPixmap pixmap(2 * R + 1, 2 * R + 1);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QPointF c(R + 0.5, R + 0.5);
        // Radius of the inner ring, from a fifth of R at hardness 0 to R at hardness 1, where the
        // soft outer ring is left out. R 32 with hardness 0.5 gives 19.
        const int e = int((0.2f + 0.8f * hardness) * float(R));
        if (e != R) {
            for (QPen const& p : { softOutlinePen, softDashPen }) {
                painter.setPen(scaledPen(p, ratio));
                // Drawn one ratio inside R, because half the scaled pen width would otherwise fall
                // outside the pixmap.
                painter.drawEllipse(c, R - ratio, R - ratio);
            }
        }
        for (QPen const& p : { outlinePen, dashPen }) {
            painter.setPen(scaledPen(p, ratio));
            painter.drawEllipse(c, std::max(1, e - ratio), std::max(1, e - ratio));
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
        drawCross(painter, QPointF(R, R), 4 * ratio, scaledPen(crossPen, ratio), scaledPen(crossInnerPen, ratio));
    }
    pixmap.setDevicePixelRatio(ratio);
    return QCursor(pixmap);
}

// --- Fill

void Fill::fillWhole(HDRImage& image)
{
    // Uses the settings stored at the press, so the result matches what the held button showed.
    if (fillAutoMask)
        image.fill(maskPoint, fillSensitivity);
    else
        image.fill();
    image.updateCurrentMaskFromTmp();
}

void Fill::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = rounded(event);
    // Any pressed button blocks a new fill, including one that belongs to another tool.
    if (pressedButton != 0 || !displayImage || !imageRect().contains(p))
        return;
    pressedButton = event->button();
    filling = true;
    updateImagesOpacity(event->button() != Qt::LeftButton);
    fillAutoMask = autoMask;
    fillSensitivity = sensitivity;
    if (fillAutoMask)
        maskPoint = maskPointAt(mapToSource(p));
    // Only the visible part is filled now, as feedback; mergeFill does the whole image.
    const QRect r = visibleImageRect();
    if (fillAutoMask)
        displayImage->fill(r.left(), r.top(), r.right(), r.bottom(), maskPoint, fillSensitivity);
    else
        displayImage->fill(r.left(), r.top(), r.right(), r.bottom());
    updateImage();
}

void Fill::mouseReleaseEvent(QMouseEvent* event)
{
    if (!filling || int(event->button()) != pressedButton || !displayImage)
        return;
    mergeFill();
}

void Fill::mergeFill()
{
    if (HDRImage* preview = previewApart())
        fillWhole(*preview);
    updateMaskThumbnail();
    // Fills the display image again, this time beyond the part that was visible at the press.
    fillWhole(*displayImage);
    if (HDRImage* full = fullApart())
        fillWhole(*full);
    showKeptMask(fullImage ? fullImage->currentMask : displayImage->currentMask, nullptr);
    filling = false;
    pressedButton = 0;
    maskUpdated();
}

void Fill::finalize(bool discard)
{
    if (!filling)
        return;
    if (displayImage && !discard) {
        mergeFill();
        return;
    }
    // The press drew into the display image alone, so nothing else has to be cleared.
    if (displayImage)
        displayImage->clearTmpMask();
    filling = false;
    pressedButton = 0;
}

QCursor Fill::cursor() const
{
    const int ratio = pixelRatio;
    QPixmap pixmap(21 * ratio, 21 * ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, ratio > 1);
        const int c = 10 * ratio;
        drawCross(painter, QPointF(c, c), 5 * ratio, scaledPen(crossPen, ratio), scaledPen(crossInnerPen, ratio));
        painter.setPen(scaledPen(crossInnerPen, ratio));
        painter.setBrush(crossPen.color());
        // A small dot to the lower right of the cross sets this cursor apart from the plain cross.
        painter.drawEllipse(QRect(QPoint(c + 5 * ratio, c + 5 * ratio), QPoint(c + 9 * ratio - 1, c + 9 * ratio - 1)));
    }
    pixmap.setDevicePixelRatio(ratio);
    return QCursor(pixmap);
}

} // namespace MaskTools
