#pragma once

// The mask tools: gestures on the canvas turned into edits of the current mask of three
// HDRImage objects at once: the display image (what the canvas draws), the full-size image
// and the small preview image (for the thumbnail). Any two of them may be one object; an
// edit then reaches it once. The canvas inherits the tools and implements the hooks of Tool.
// GUI thread only.

#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/MaskPoint.h"

#include <QCursor>
#include <QPen>
#include <QPointF>
#include <QRect>

#include <memory>

class QMouseEvent;
class QWidget;

namespace MaskTools {

class Tool {
public:
    // Writes the strength (opacity, negated when erasing) into the three images.
    void updateImagesOpacity(bool erase);

    QPen outlinePen;
    QPen dashPen;
    QPen softOutlinePen;
    QPen softDashPen;
    QPen crossPen;
    QPen crossInnerPen;
    int pressedButton = 0;
    std::shared_ptr<HDRImage> displayImage;
    std::shared_ptr<HDRImage> fullImage;
    std::shared_ptr<HDRImage> previewImage;
    MaskPoint maskPoint;
    float opacity = 1.0f;
    bool autoMask = false;
    bool erase = false;
    float sensitivity = 0.0f;

    // Device pixels per canvas pixel; scales the cursors and the brush.
    int pixelRatio = 1;

protected:
    Tool();

    // Canvas rectangle where the visible part of the picture is drawn.
    virtual QRect imageRect() const = 0;
    // Visible part in display-image pixels and in full-image pixels.
    virtual QRect visibleImageRect() const = 0;
    virtual QRect visibleSourceRect() const = 0;
    virtual QPointF mapToImage(QPointF const& p) const = 0;
    virtual QPointF mapToSource(QPointF const& p) const = 0;
    virtual QPointF mapFromSource(QPointF const& p) const = 0;
    // Device pixels per display-image pixel and per full-image pixel.
    virtual float scale() const = 0;
    virtual float sourceScale() const = 0;
    // Re-renders the display and repaints at once.
    virtual void updateImage() = 0;
    // Repaints the canvas at once without re-rendering.
    virtual void repaint() = 0;
    virtual void setCursor(QCursor const& cursor) = 0;
    virtual void updateMaskThumbnail() = 0;
    // A finished edit changed the current mask.
    virtual void maskUpdated() = 0;

    // The full image when it is another object than the display image, else null.
    HDRImage* fullApart() const;
    // The preview when it is neither the display nor the full image, else null.
    HDRImage* previewApart() const;
    // A finished edit changed mask k of the full image within area (full-image pixels; null:
    // anywhere). The display image drew it at its own size: there it is made again from the
    // full image as the display's copy is made, so that the canvas shows what the picture keeps
    // and a copy made later (a turn, a reopen) shows the same. Re-renders when it changed, and
    // always when the display image is the full image.
    void showKeptMask(int k, QRect const* area);
    // Mask point of the full image at a full-image point, clipped to the image.
    MaskPoint maskPointAt(QPointF const& source) const;
    static QPoint rounded(QMouseEvent* event);
};

class Brush : public virtual Tool {
public:
    void mousePressEvent(QMouseEvent* event);
    void mouseMoveEvent(QMouseEvent* event);
    void mouseReleaseEvent(QMouseEvent* event);
    // Ends an open stroke: merged into the current mask as at a release, or with discard
    // thrown away.
    void finalize(bool discard);
    QCursor cursor() const;
    void paintEvent(QWidget*) { }
    // Brush radius in device pixels.
    float radius() const;

    // A stroke is under way: pressed and not yet merged or discarded. Any point, (0, 0)
    // included, may be its last dab.
    bool stroking = false;
    QPointF lastImagePoint;
    QPointF lastSourcePoint;
    int size = 3;
    float hardness = 0.5f;
    bool brushAutoMask = false;
    float brushSensitivity = 0.0f;

private:
    void dab(HDRImage& image, QPointF const& p, float r);
    void spreadStroke(QPointF const& p, float r);
    // Full-image pixels the stroke's dabs reached.
    QRect strokeArea;
    void mergeStroke();
    void discardStroke();
};

class Fill : public virtual Tool {
public:
    void mousePressEvent(QMouseEvent* event);
    void mouseMoveEvent(QMouseEvent*) { }
    void mouseReleaseEvent(QMouseEvent* event);
    // Ends a held fill: the whole mask filled as at a release, or with discard nothing.
    void finalize(bool discard);
    QCursor cursor() const;
    void paintEvent(QWidget*) { }

    // A press filled the visible part; its release fills the rest.
    bool filling = false;
    bool fillAutoMask = false;
    float fillSensitivity = 0.0f;

private:
    void fillWhole(HDRImage& image);
    void mergeFill();
};

class Gradient : public virtual Tool {
public:
    void mousePressEvent(QMouseEvent* event);
    void mouseMoveEvent(QMouseEvent* event);
    void mouseReleaseEvent(QMouseEvent* event);
    // Ends the gradient: merged into the current mask (a drag still held is first drawn
    // whole, as its release would), or with discard thrown away.
    void finalize(bool discard);
    QCursor cursor() const;
    void paintEvent(QWidget* widget);

    // True while a button is pressed or a handle is under the pointer.
    bool draws() const;
    // Where the gamma handle lies between a and b.
    QPointF gammaPoint(QPointF const& a, QPointF const& b) const;
    // gamma from the projection of a full-image point on the gradient's line, clamped to -1..1.
    void updateGamma(QPointF const& p);
    // Which handle lies under the canvas pixel p.
    void updateMovePoint(QPoint const& p);
    bool pending() const { return hasEnd; }

    // Which of the points below are set; any point, (0, 0) included, may be one.
    bool hasStart = false;
    bool hasEnd = false;
    QPointF startImagePoint;
    QPointF endImagePoint;
    QPointF startSourcePoint;
    QPointF endSourcePoint;
    float gamma = 0.0f;
    int handle = 0;
    bool moving = false;
    bool gradientAutoMask = false;
    float gradientSensitivity = 0.0f;

protected:
    // The gradient from (x1, y1) to (x2, y2) into the image's temporary mask: only inside area
    // (null: everywhere), only where the picture is like point (null: everywhere).
    virtual void drawGradient(std::shared_ptr<HDRImage> const& image, float x1, float y1, float x2, float y2,
        float gamma, QRect const* area, MaskPoint const* point, float sensitivity)
        = 0;

private:
    void moveEnd(QPoint const& p, Qt::KeyboardModifiers modifiers);
    void moveStart(QPoint const& p, Qt::KeyboardModifiers modifiers);
    void drawFeedback();
    void drawWhole();
    void drawInto(std::shared_ptr<HDRImage> const& image, QPointF const& a, QPointF const& b);
};

class LinearGradient : public Gradient {
protected:
    void drawGradient(std::shared_ptr<HDRImage> const& image, float x1, float y1, float x2, float y2, float gamma,
        QRect const* area, MaskPoint const* point, float sensitivity) override;
};

class RadialGradient : public Gradient {
protected:
    void drawGradient(std::shared_ptr<HDRImage> const& image, float x1, float y1, float x2, float y2, float gamma,
        QRect const* area, MaskPoint const* point, float sensitivity) override;
};

} // namespace MaskTools
