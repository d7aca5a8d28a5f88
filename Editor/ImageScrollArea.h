#pragma once

// The zoomable, scrollable picture view. Shows one Image through the display table, either
// fitted (never enlarged) or at a free scale reached by zoom steps of 1.5, 100 % or a click.
// Only the visible part is rendered, into a device-pixel cache; a pure scroll moves the cache
// and renders the uncovered bands. A wheel step to a new scaled copy paints the last frame
// scaled at once and the exact frame in the next turn of the event loop (the copy's tiles are
// made lazily by that render). GUI thread only.
//
// Coordinates: canvas (logical pixels of the view), device (canvas x pixelRatio), shown-image
// pixels and full-image ("source") pixels. scaleFactor is device pixels per full-image pixel.

#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <memory>
#include <optional>

class Image;
class QScrollBar;

namespace Ui {
class ImageScrollArea;
}

class ImageScrollArea : public QWidget {
    Q_OBJECT
public:
    explicit ImageScrollArea(QWidget* parent = nullptr);
    ~ImageScrollArea() override;

    // Shows the picture fitted; renders at once.
    void setImage(std::shared_ptr<Image> const& image);
    // Releases the picture and paints the empty canvas.
    void clearImage();
    // Releases the picture like clearImage but goes on painting its last frame, as it stands,
    // until the next setImage or clearImage: a job that changes the picture holds it meanwhile.
    void holdLastFrame();
    // The picture's pixels changed (not its size): renders the visible part again at once.
    void updateImage();

    float fitFactor() const;
    float getScaleFactor() const { return scaleFactor; }
    bool isFitMode() const { return fitMode; }
    // 0 white, 1 grey, 2 the palette's window border, 3 black; other values change nothing.
    void setBackgroundColor(int value);
    void setScaleFactor(float scale);
    // True when both scroll bars have maximum 0.
    bool isAllVisible() const;
    // anchor in canvas pixels, target in full-image pixels: the target is scrolled under the
    // anchor. Any canvas pixel, (0, 0) included, may be the anchor.
    void updateScale(std::optional<QPoint> anchor = std::nullopt, QPoint const& target = QPoint());
    void updateScrollBars(std::optional<QPoint> anchor = std::nullopt, QPoint const& target = QPoint());
    // Zoom steps keeping the full-image point under the canvas point anchor.
    void zoomIn(QPoint const& anchor);
    void zoomOut(QPoint const& anchor);

    // True from a wheel step's first paint until its exact frame is rendered.
    bool isStepPending() const { return stepPending; }
    // Renders a pending wheel step's exact frame now.
    void finishStep();

    QWidget* imageAreaWidget() const;
    QScrollBar* horizontalBar() const;
    QScrollBar* verticalBar() const;
    QColor background() const { return backgroundColor; }

public slots:
    void fitToScreen();
    void viewAt100();
    void zoomIn();
    void zoomOut();

signals:
    void scaleFactorChanged(float scale);

protected:
    // Called before the shown image is replaced, so that a subclass can drop its reference.
    virtual void imageResizingEvent() { }
    // Called with the new shown image after the scroll bars are updated.
    virtual void imageResizedEvent(std::shared_ptr<Image> const&) { }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Canvas point to shown-image point (double precision).
    QPointF mapToShown(QPointF const& p) const;
    // Canvas point to full-image point and back (float precision).
    QPointF mapToFull(QPointF const& p) const;
    QPointF mapFromFull(QPointF const& q) const;
    // The full-image point under a canvas point, each coordinate rounded.
    QPoint sourcePointAt(QPoint const& p) const;
    void updateRects();

    bool panMode = false;
    int pixelRatio = 1;
    std::shared_ptr<Image> sourceImage;
    std::shared_ptr<Image> shownImage;
    QImage displayCache;
    QRect imageRect;
    QRect visibleImageRect;
    QRect visibleSourceRect;
    QRect visibleDeviceRect;
    bool rectsChanged = true;
    bool imageChanged = true;
    QRect lastDeviceRect;
    float lastScaleFactor = 0.0f;
    float scaleFactor = 1.0f;
    float imageScale = 1.0f;
    bool fitMode = true;
    QElapsedTimer clickTimer;
    // Where a left press that may become a zoom click and a press that may pan went down;
    // none while no such press is held. Any canvas pixel, (0, 0) included, may be one.
    std::optional<QPoint> clickPos;
    std::optional<QPoint> dragPos;
    QColor backgroundColor;
    QColor titleColor;
    QColor hintColor;

private slots:
    void scrollPositionChanged();

private:
    int displayWidth() const;
    int displayHeight() const;
    void allocateCache();
    void render();
    void paintEmpty(QPainter& painter);
    // A press on the last picture is no click or drag on the next one: its release only ends it.
    void forgetGesture();
    // The last exact frame drawn scaled to the present rects, where it covers them.
    void paintStepFrame(QPainter& painter);

    // A wheel step's stand-in: the frame rendered before it, its device rect and its scale.
    bool stepPending = false;
    bool lazyStep = false;
    QImage stepFrame;
    QRect stepDeviceRect;
    float stepScaleFactor = 0.0f;
    // The last frame held by holdLastFrame, in canvas coordinates of the picture area.
    QPixmap heldFrame;

    Ui::ImageScrollArea* ui;
};
