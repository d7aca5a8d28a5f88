/*
 * Shows an image scaled and scrolled inside a widget, rendering the visible part into a
 * device-pixel cache. A change of scale goes through updateScale, which picks the shown image,
 * sets the scroll bars and has updateRects derive the visible rectangles that mapping and painting
 * share. paintEvent calls render when flags say the cache is stale, and after pure scrolling
 * render fills in just the uncovered strips. A wheel step first paints the old frame stretched,
 * and finishStep renders the exact one from the event loop. scaleFactor counts device pixels per
 * source pixel, imageScale device pixels per shown pixel.
 */
#include "Editor/ImageScrollArea.h"

#include "ui_ImageScrollArea.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Widgets/IccPalette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <cmath>
#include <cstring>

namespace {
// Milliseconds that must pass after one counted press before another can start a click. The second
// press of a double click thus does not toggle the zoom back.
constexpr int clickInterval = 300;

// Returns the rounded value as a float, so that dividing it by the pixel ratio is not an integer
// division.
float qRoundF(float v)
{
    return float(qRound(v));
}
} // namespace

ImageScrollArea::ImageScrollArea(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::ImageScrollArea)
{
    ui->setupUi(this);
    if (objectName().isEmpty())
        setObjectName("ImageScrollArea");
    connect(ui->horizontalScrollBar, &QScrollBar::valueChanged, this, &ImageScrollArea::scrollPositionChanged);
    connect(ui->verticalScrollBar, &QScrollBar::valueChanged, this, &ImageScrollArea::scrollPositionChanged);
    ui->horizontalScrollBar->hide();
    ui->verticalScrollBar->hide();
    ui->widget->hide();
    clickTimer.start();
    backgroundColor = IccPalette::instance().display(IccPalette::windowBorder);
    titleColor = backgroundColor.darker(110);
    hintColor = backgroundColor.lighter(140);
}

ImageScrollArea::~ImageScrollArea()
{
    delete ui;
}

QWidget* ImageScrollArea::imageAreaWidget() const
{
    return ui->imageArea;
}

QScrollBar* ImageScrollArea::horizontalBar() const
{
    return ui->horizontalScrollBar;
}

QScrollBar* ImageScrollArea::verticalBar() const
{
    return ui->verticalScrollBar;
}

// Starts in fit mode with a new source. A lastScaleFactor of zero tells wheelEvent that the cache
// holds no frame of this image, and imageChanged makes the repaint render it in full.
void ImageScrollArea::setImage(std::shared_ptr<Image> const& image)
{
    heldFrame = QPixmap();
    forgetGesture();
    shownImage = image;
    sourceImage = image;
    lastScaleFactor = 0.0f;
    fitMode = true;
    updateScale();
    imageChanged = true;
    repaint();
}

// The rectangles are emptied before imageResizingEvent, so an override already finds nothing
// visible. It is called here because updateScale returns before its own call once the source is
// gone.
void ImageScrollArea::clearImage()
{
    heldFrame = QPixmap();
    imageRect = visibleImageRect = visibleSourceRect = visibleDeviceRect = QRect();
    imageResizingEvent();
    forgetGesture();
    shownImage.reset();
    sourceImage.reset();
    fitMode = true;
    updateScale();
    update();
}

// The frame is grabbed while the image can still be painted and stored after clearImage, which
// empties heldFrame. The update that clearImage queued then paints the held frame. Without an
// image the frame is null and the empty canvas is drawn.
void ImageScrollArea::holdLastFrame()
{
    QPixmap const frame = shownImage ? grab(ui->imageArea->geometry()) : QPixmap();
    clearImage();
    heldFrame = frame;
}

void ImageScrollArea::forgetGesture()
{
    clickPos.reset();
    dragPos.reset();
}

// Ending a pending wheel step makes the repaint render the real picture instead of the stretched
// frame; the queued finishStep then finds nothing to do.
void ImageScrollArea::updateImage()
{
    stepPending = false;
    imageChanged = true;
    repaint();
}

// The scale at which the whole source fits with 32 logical pixels to spare, and at most 1. Visible
// scroll bars count as free space, because fitting hides them. With a 1000 x 700 canvas, pixel
// ratio 1 and a 4000 x 3000 source the factors are 968/4000 = 0.242 and 668/3000 = 0.2227, so
// 0.2227 is returned. The lower bound keeps the result positive when the canvas is smaller than
// the margin.
float ImageScrollArea::fitFactor() const
{
    if (!sourceImage || sourceImage->width() <= 0 || sourceImage->height() <= 0)
        return 1.0f;
    const bool bars = ui->verticalScrollBar->isVisibleTo(const_cast<ImageScrollArea*>(this));
    const int bw = bars ? ui->verticalScrollBar->width() : 0;
    const int bh = bars ? ui->horizontalScrollBar->height() : 0;
    const QSize area = ui->imageArea->size();
    const float fx = float(pixelRatio) * float(area.width() - 32 + bw) / float(sourceImage->width());
    const float fy = float(pixelRatio) * float(area.height() - 32 + bh) / float(sourceImage->height());
    return std::max(1e-4f, std::min({ 1.0f, fx, fy }));
}

// Values outside 0 to 3 leave the colours as they are.
void ImageScrollArea::setBackgroundColor(int value)
{
    switch (value) {
    case 0:
        backgroundColor = monitorColor(255, 255, 255, 255);
        titleColor = backgroundColor.darker(110);
        hintColor = backgroundColor.darker(170);
        break;
    case 1:
        backgroundColor = monitorColor(128, 128, 128, 255);
        titleColor = backgroundColor.darker(110);
        hintColor = backgroundColor.lighter(130);
        break;
    case 2:
        backgroundColor = IccPalette::instance().display(IccPalette::windowBorder);
        titleColor = backgroundColor.darker(110);
        hintColor = backgroundColor.lighter(150);
        break;
    case 3:
        backgroundColor = monitorColor(0, 0, 0, 255);
        // darker and lighter scale the brightness and leave black black, so these two shades are
        // given outright.
        titleColor = monitorColor(14, 14, 14, 255);
        hintColor = monitorColor(40, 40, 40, 255);
        break;
    default:
        break;
    }
    update();
}

// In fit mode with an image present updateScale replaces this value by the fit factor, so it lasts
// only outside fit mode.
void ImageScrollArea::setScaleFactor(float scale)
{
    scaleFactor = scale;
    updateScale();
}

bool ImageScrollArea::isAllVisible() const
{
    return ui->horizontalScrollBar->maximum() == 0 && ui->verticalScrollBar->maximum() == 0;
}

// Applies scaleFactor, or the fit factor in fit mode, and rebuilds what depends on it. With an
// anchor the view is scrolled so that source point target lies under that widget point. Callers
// must work out target beforehand, while the old scale still holds.
void ImageScrollArea::updateScale(std::optional<QPoint> anchor, QPoint const& target)
{
    stepPending = false;
    rectsChanged = true;
    if (!sourceImage) {
        updateScrollBars(anchor, target);
        emit scaleFactorChanged(scaleFactor);
        return;
    }
    // Announced while the old shown image still exists, so an override can finish its work on it.
    imageResizingEvent();
    if (fitMode)
        scaleFactor = fitFactor();
    // Below 0.9 a copy of the final size is shown and one shown pixel is one device pixel. From
    // 0.9 up the source itself is shown and imageScale stretches it. Above the fit scale, or
    // during a wheel step, the copy is a lazy one.
    if (scaleFactor < 0.9f) {
        shownImage.reset();
        if (scaleFactor > fitFactor() || lazyStep)
            shownImage = sourceImage->lazyClone(scaleFactor, true);
        else
            shownImage = sourceImage->clone(scaleFactor, true);
        imageScale = 1.0f;
    } else {
        shownImage = sourceImage;
        imageScale = scaleFactor;
    }
    // Bars and rectangles are computed from shownImage and imageScale, so both must be set by now;
    // imageResizedEvent then finds current rectangles.
    updateScrollBars(anchor, target);
    imageResizedEvent(shownImage);
    emit scaleFactorChanged(scaleFactor);
}

// Logical pixels, rounded to whole device pixels first: 1001 shown pixels at imageScale 1.5 give
// 1502 device pixels, which is 751 at pixel ratio 2.
int ImageScrollArea::displayWidth() const
{
    return shownImage ? qRound(float(qRound(float(shownImage->width()) * imageScale)) / float(pixelRatio)) : 0;
}

int ImageScrollArea::displayHeight() const
{
    return shownImage ? qRound(float(qRound(float(shownImage->height()) * imageScale)) / float(pixelRatio)) : 0;
}

// Fits the bars to the displayed size, shows or hides them together and scrolls to the anchor.
// Updates are off meanwhile, so the intermediate positions are not painted.
void ImageScrollArea::updateScrollBars(std::optional<QPoint> anchor, QPoint const& target)
{
    rectsChanged = true;
    const bool enabled = updatesEnabled();
    setUpdatesEnabled(false);
    QScrollBar* hBar = ui->horizontalScrollBar;
    QScrollBar* vBar = ui->verticalScrollBar;
    const bool barsShown = vBar->isVisibleTo(this);
    const int bw = std::min(vBar->sizeHint().width(), vBar->maximumWidth());
    const int bh = std::min(hBar->sizeHint().height(), hBar->maximumHeight());
    const QSize area = ui->imageArea->size();
    // Keeps the relative position when the range changes; a bar that had no range starts in the
    // middle. extra is the bar thickness while the bars are hidden, since showing them takes that
    // much canvas. A display of 995 on a canvas of 1000 with 12 pixel bars gives a range of 7
    // either way: 995 - 1000 + 12 hidden, 995 - 988 shown. The bars therefore do not flip on and
    // off.
    auto setBar = [](QScrollBar* bar, int display, int size, int extra) {
        const float f = bar->maximum() == 0 ? 0.5f : float(bar->value()) / float(bar->maximum());
        const int range = display - size + extra;
        bar->setSingleStep(display / 100);
        bar->setPageStep(size);
        bar->setMaximum(std::max(0, range));
        bar->setValue(int(std::roundf(f * float(bar->maximum()))));
    };
    setBar(hBar, displayWidth(), area.width(), barsShown ? 0 : bw);
    setBar(vBar, displayHeight(), area.height(), barsShown ? 0 : bh);
    const bool show = hBar->maximum() != 0 || vBar->maximum() != 0;
    if (show != barsShown) {
        hBar->setVisible(show);
        vBar->setVisible(show);
        ui->widget->setVisible(show);
        // Applies the new layout at once; otherwise updateRects below would still read the canvas
        // size from before the bars changed.
        layout()->activate();
    }
    if (anchor && sourceImage) {
        updateRects();
        // p is the source point now under the anchor. If it is x 500 and the target 400 at scale
        // 1.5 and pixel ratio 1, dx is 150, and moving the bar back by 150 brings 400 under the
        // pointer. The bar's range limits this at the edges.
        const QPoint p = sourcePointAt(*anchor);
        const int dx = qRound(qRoundF(float(p.x() - target.x()) * scaleFactor) / float(pixelRatio));
        const int dy = qRound(qRoundF(float(p.y() - target.y()) * scaleFactor) / float(pixelRatio));
        hBar->setValue(hBar->value() - dx);
        vBar->setValue(vBar->value() - dy);
    }
    updateRects();
    setUpdatesEnabled(enabled);
    if (enabled)
        update();
}

// Derives the four rectangles from bars, canvas size and scales, so it must run again after a
// change to any of them. With a bar at 100, pixel ratio 2 and 800 visible columns the device
// rectangle starts at 200 and is 1600 wide; at scaleFactor 0.5 the source rectangle starts at 400
// and is 3200 wide. A picture smaller than the canvas is centred.
void ImageScrollArea::updateRects()
{
    const QSize area = ui->imageArea->size();
    const int W = area.width(), H = area.height();
    const int dispW = displayWidth(), dispH = displayHeight();
    const int hv = ui->horizontalScrollBar->value(), vv = ui->verticalScrollBar->value();
    const int r = pixelRatio;
    const int visW = std::max(0, std::min(dispW - hv, W));
    const int visH = std::max(0, std::min(dispH - vv, H));
    const int offX = ui->horizontalScrollBar->maximum() == 0 ? (W - dispW) / 2 : 0;
    const int offY = ui->verticalScrollBar->maximum() == 0 ? (H - dispH) / 2 : 0;
    imageRect = QRect(offX, offY, visW, visH);
    if (!shownImage) {
        visibleDeviceRect = visibleImageRect = visibleSourceRect = QRect();
        return;
    }
    // The last device pixel whose shown-image pixel lies inside the shown image.
    auto lastPixel = [this](int size) {
        int last = qRound(float(size) * imageScale) - 1;
        const float step = 1.0f / imageScale;
        // The rounding above already ends half a device pixel or more inside the image; the loop
        // catches what float error in step could add, so that no read passes the last pixel.
        while (last > 0 && int(float(last) * step) >= size)
            --last;
        return last;
    };
    const int sx = hv * r, sy = vv * r;
    const int ex = std::min(sx + r * visW - 1, lastPixel(shownImage->width()));
    const int ey = std::min(sy + r * visH - 1, lastPixel(shownImage->height()));
    visibleDeviceRect = QRect(QPoint(sx, sy), QPoint(ex, ey));
    auto scaled = [sx, sy, ex, ey](float s) {
        return QRect(qRound(float(sx) / s), qRound(float(sy) / s), qRound(float(ex - sx + 1) / s),
            qRound(float(ey - sy + 1) / s));
    };
    visibleImageRect = scaled(imageScale);
    visibleSourceRect = scaled(scaleFactor);
}

QPointF ImageScrollArea::mapToShown(QPointF const& p) const
{
    const QPointF d = p - QPointF(imageRect.topLeft());
    return QPointF(visibleImageRect.topLeft()) + d * double(pixelRatio) / double(imageScale);
}

// Starts from the device rectangle instead of the rounded source rectangle, which keeps fractions
// exact and makes mapFromFull its inverse. With device left 200, image left 0, pixel ratio 2 and
// scale 0.5, x 50 maps to (200 + 100) / 0.5 = 600, and 600 maps back to 50.
QPointF ImageScrollArea::mapToFull(QPointF const& p) const
{
    const QPointF d = p - QPointF(imageRect.topLeft());
    const float x = (float(visibleDeviceRect.left()) + float(d.x()) * float(pixelRatio)) / scaleFactor;
    const float y = (float(visibleDeviceRect.top()) + float(d.y()) * float(pixelRatio)) / scaleFactor;
    return QPointF(x, y);
}

QPointF ImageScrollArea::mapFromFull(QPointF const& q) const
{
    const float x
        = float(imageRect.left()) + (float(q.x()) * scaleFactor - float(visibleDeviceRect.left())) / float(pixelRatio);
    const float y
        = float(imageRect.top()) + (float(q.y()) * scaleFactor - float(visibleDeviceRect.top())) / float(pixelRatio);
    return QPointF(x, y);
}

// Rounds to the nearest source pixel and does not clip, so a point beside the picture gives
// coordinates outside it.
QPoint ImageScrollArea::sourcePointAt(QPoint const& p) const
{
    return mapToFull(QPointF(p)).toPoint();
}

void ImageScrollArea::fitToScreen()
{
    if (fitMode)
        return;
    fitMode = true;
    updateScale();
}

void ImageScrollArea::viewAt100()
{
    // A small picture that fits at exactly 1 stays in fit mode here and goes on following the
    // canvas size.
    if (scaleFactor == 1.0f)
        return;
    fitMode = false;
    scaleFactor = 1.0f;
    updateScale();
}

void ImageScrollArea::zoomIn()
{
    const QRect g = ui->imageArea->geometry();
    zoomIn(QPoint((g.left() + g.right()) / 2, (g.top() + g.bottom()) / 2));
}

void ImageScrollArea::zoomOut()
{
    const QRect g = ui->imageArea->geometry();
    zoomOut(QPoint((g.left() + g.right()) / 2, (g.top() + g.bottom()) / 2));
}

// Steps up by about 1.5 around the anchor. The limit is tested before the step, so at pixel ratio
// 1 a scale of 5.9 still goes to 8.85.
void ImageScrollArea::zoomIn(QPoint const& anchor)
{
    const float f = fitFactor();
    float s = scaleFactor;
    if (!(s < 6.0f * float(pixelRatio)))
        return;
    updateRects();
    const QPoint target = sourcePointAt(anchor);
    fitMode = false;
    // 1.575 is a step of 1.5 with 5 percent slack. If the fit scale lies within one such step,
    // zooming stops there and enters fit mode.
    if (f > s && 1.575f * s >= f) {
        fitMode = true;
    } else if (s >= f && s < 1.0f) {
        // Between fit and 1 the scale snaps to 1 divided by powers of 1.5, taking the largest
        // within reach. From 0.2227 the reach is 0.3507, so 1, 0.667 and 0.444 are passed over for
        // 0.296. Repeated steps therefore land on exactly 1.
        float v = 1.0f;
        while (v > 1.575f * s)
            v /= 1.5f;
        s = v;
    } else {
        s *= 1.5f;
    }
    scaleFactor = s;
    updateScale(anchor, target);
}

// The mirror of zoomIn. 3.375 is 1.5 cubed, so no step starts from a scale at or below a third
// power of 1.5 under the fit scale.
void ImageScrollArea::zoomOut(QPoint const& anchor)
{
    const float f = fitFactor();
    float s = scaleFactor;
    if (!(double(s) > double(f) / 3.375))
        return;
    updateRects();
    const QPoint target = sourcePointAt(anchor);
    if (fitMode) {
        // Leaves fit mode for the largest power step clearly below the fit scale: a fit of 0.2227
        // is divided to 0.2121, and 0.1975 is the first value under it. The 1.05 avoids a step too
        // small to notice.
        float v = 1.0f / 1.5f;
        while (!(v < f / 1.05f))
            v /= 1.5f;
        s = v;
        fitMode = false;
    } else if (s > f && f >= s / 1.575f) {
        fitMode = true;
    } else {
        s /= 1.5f;
    }
    scaleFactor = s;
    updateScale(anchor, target);
}

// Several moves before the next paint merge into one update, and render then shifts the cache by
// the total distance.
void ImageScrollArea::scrollPositionChanged()
{
    rectsChanged = true;
    updateRects();
    update();
}

// A left press may become a click or a drag, so both positions are kept and the release decides by
// the distance moved. A drag needs a bar with some range.
void ImageScrollArea::mousePressEvent(QMouseEvent* event)
{
    if (!sourceImage || !event->isAccepted())
        return;
    const QPoint pos = event->pos();
    if (!ui->imageArea->geometry().contains(pos))
        return;
    if (event->button() == Qt::LeftButton && clickTimer.elapsed() > clickInterval) {
        clickPos = pos;
        clickTimer.restart();
    }
    if (ui->horizontalScrollBar->maximum() != 0 || ui->verticalScrollBar->maximum() != 0)
        dragPos = pos;
}

void ImageScrollArea::mouseMoveEvent(QMouseEvent* event)
{
    if (!sourceImage || !event->isAccepted() || !dragPos)
        return;
    ui->imageArea->setCursor(Qt::SizeAllCursor);
    QScrollBar* hBar = ui->horizontalScrollBar;
    QScrollBar* vBar = ui->verticalScrollBar;
    const QPoint pos = event->pos();
    const QPoint d = pos - *dragPos;
    const QPoint old(hBar->value(), vBar->value());
    const bool enabled = updatesEnabled();
    setUpdatesEnabled(false);
    hBar->setValue(old.x() - d.x());
    vBar->setValue(old.y() - d.y());
    setUpdatesEnabled(enabled);
    const QPoint now(hBar->value(), vBar->value());
    // old - d is the position asked for, now the one the bars accepted. Asking for -20 and getting
    // 0 moves the drag origin 20 pixels back, so the same picture point stays under the pointer
    // when the drag turns round.
    dragPos = pos + (old - d - now);
    update();
}

void ImageScrollArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (!sourceImage || !event->isAccepted())
        return;
    const QPoint pos = event->pos();
    if (event->button() == Qt::LeftButton && clickPos) {
        const QPoint moved = pos - *clickPos;
        // Up to one pixel of movement on each axis still counts as a click, which toggles between
        // fit and 100 percent around the clicked point.
        if (std::abs(moved.x()) <= 1 && std::abs(moved.y()) <= 1) {
            updateRects();
            const QPoint target = sourcePointAt(pos);
            if (fitMode) {
                scaleFactor = 1.0f;
                fitMode = false;
            } else {
                fitMode = true;
            }
            updateScale(pos, target);
        }
        clickPos.reset();
    }
    dragPos.reset();
    if (!panMode)
        ui->imageArea->setCursor(Qt::ArrowCursor);
}

// Each event is one zoom step whatever its delta, and steps are ignored while a button is held.
void ImageScrollArea::wheelEvent(QWheelEvent* event)
{
    if (!sourceImage || event->buttons() != Qt::NoButton)
        return;
    const QPoint pos = event->position().toPoint();
    if (!ui->imageArea->geometry().contains(pos))
        return;
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    // The frame on screen stands in until the next turn of the event loop renders the step.
    const bool framed = (stepPending || !imageChanged) && !lastDeviceRect.isNull() && lastScaleFactor > 0.0f;
    const std::shared_ptr<Image> before = shownImage;
    lazyStep = true;
    if (delta > 0)
        zoomIn(pos);
    else
        zoomOut(pos);
    lazyStep = false;
    // The same object means that the zoom limit was reached or that both scales show the source
    // itself; the normal paint handles that. before keeps the old copy alive, so a new image
    // cannot reuse its address.
    if (shownImage == before)
        return;
    imageChanged = true;
    if (!framed)
        return;
    // Until a render, the cache still holds the last exact frame, even after several steps.
    stepFrame = displayCache;
    stepDeviceRect = lastDeviceRect;
    stepScaleFactor = lastScaleFactor;
    stepPending = true;
    QTimer::singleShot(0, this, &ImageScrollArea::finishStep);
}

// Several wheel steps queue several calls; the first one renders and the others return at once.
// Rendering here does not depend on a paint event arriving.
void ImageScrollArea::finishStep()
{
    if (!stepPending)
        return;
    stepPending = false;
    // stepFrame shares its pixels with displayCache. Dropping it first spares render a deep copy
    // when it asks for writable bits.
    stepFrame = QImage();
    updateRects();
    if (!visibleDeviceRect.isEmpty())
        render();
    repaint();
}

bool ImageScrollArea::event(QEvent* event)
{
    // A press may start a tool on the shown copy: the step's tiles are made first.
    if (event->type() == QEvent::MouseButtonPress)
        finishStep();
    return QWidget::event(event);
}

// Sized in device pixels and at least 1 x 1. The old buffer is freed before the new one is
// allocated, and the null lastDeviceRect forces a full render.
void ImageScrollArea::allocateCache()
{
    const QSize size = ui->imageArea->size() * pixelRatio;
    displayCache = QImage();
    displayCache = QImage(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    lastDeviceRect = QRect();
}

void ImageScrollArea::resizeEvent(QResizeEvent*)
{
    allocateCache();
    if (fitMode)
        updateScale();
    else
        updateScrollBars();
}

// Brings the cache up to date, its top left pixel being that of visibleDeviceRect. Changed
// content, size or scale means a full copy; otherwise the kept part is shifted and the uncovered
// strips are rendered.
void ImageScrollArea::render()
{
    const QRect d = visibleDeviceRect;
    if (displayCache.width() < d.width() || displayCache.height() < d.height())
        allocateCache();
    const float step = 1.0f / imageScale;
    unsigned char* bits = displayCache.bits();
    const qsizetype stride = displayCache.bytesPerLine();
    auto rows = [bits, stride](int y) { return bits + stride * y; };
    const int w = d.width(), h = d.height();
    if (imageChanged || lastDeviceRect.isNull() || d.size() != lastDeviceRect.size()
        || scaleFactor != lastScaleFactor) {
        shownImage->copyToRGB32(rows, d.x(), d.y(), w, h, step, iccImageLut());
        imageChanged = false;
    } else {
        const int dx = d.x() - lastDeviceRect.x();
        const int dy = d.y() - lastDeviceRect.y();
        if (dx != 0 || dy != 0) {
            // Keep what stays visible: pixel (x, y) takes the old pixel (x + dx, y + dy).
            if (std::abs(dx) < w && std::abs(dy) < h) {
                const int count = w - std::abs(dx);
                const int to = std::max(0, -dx), from = std::max(0, dx);
                auto moveRow
                    = [&](int y) { std::memmove(rows(y) + 4 * to, rows(y + dy) + 4 * from, size_t(count) * 4); };
                // Rows are moved in the order that reads each one before it is overwritten:
                // downwards when the source row lies below, upwards when it lies above. memmove
                // handles the overlap within a row.
                if (dy >= 0) {
                    for (int y = 0; y + dy < h; ++y)
                        moveRow(y);
                } else {
                    for (int y = h - 1; y + dy >= 0; --y)
                        moveRow(y);
                }
            }
            // With w 1000 and dx 30, columns 0 to 969 were kept and 970 to 999 are rendered. A dx
            // of zero gives an empty strip, and one of w or more covers the full width.
            if (dx <= 0)
                shownImage->copyToRGB32(rows, 0, 0, d.x(), d.y(), std::min(-dx, w), h, step, iccImageLut());
            else
                shownImage->copyToRGB32(rows, std::max(0, w - dx), 0, d.x(), d.y(), w, h, step, iccImageLut());
            if (dy <= 0)
                shownImage->copyToRGB32(rows, 0, 0, d.x(), d.y(), w, std::min(-dy, h), step, iccImageLut());
            else
                shownImage->copyToRGB32(rows, 0, std::max(0, h - dy), d.x(), d.y(), w, h, step, iccImageLut());
        }
    }
    rectsChanged = false;
    lastDeviceRect = d;
    lastScaleFactor = scaleFactor;
}

// The title is a ninth of the canvas width high, at least 1 because a font needs a positive pixel
// size. The hint starts at the lower edge of the centred title: a canvas height of 700 and a title
// height of 140 put it 420 below the top.
void ImageScrollArea::paintEmpty(QPainter& painter)
{
    const QRect area = ui->imageArea->geometry();
    QFont font = this->font();
    font.setPixelSize(std::max(1, area.width() / 9));
    font.setWeight(75);
    painter.setFont(font);
    painter.setPen(titleColor);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignVCenter, "Ombrix Pro");
    const int h = QFontMetrics(font).height();
    QFont hint = this->font();
    hint.setPixelSize(20);
    hint.setWeight(50);
    painter.setFont(hint);
    painter.setPen(hintColor);
    const QRect below(QPoint(area.left(), area.top() + (area.height() + h) / 2), area.bottomRight());
    painter.drawText(below, Qt::AlignHCenter | Qt::AlignTop,
        QCoreApplication::translate("MainWindow", "Drag and drop image files here."));
}

void ImageScrollArea::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = ui->imageArea->geometry();
    painter.setClipRect(area);
    painter.fillRect(area, backgroundColor);
    if (!shownImage) {
        if (heldFrame.isNull())
            paintEmpty(painter);
        else
            painter.drawPixmap(area.topLeft(), heldFrame);
        return;
    }
    // The canvas or the bars may have changed since the last paint, so the rectangles are derived
    // again before anything relies on them.
    updateRects();
    if (visibleDeviceRect.isEmpty())
        return;
    if (stepPending) {
        paintStepFrame(painter);
        return;
    }
    stepFrame = QImage();
    if (rectsChanged || imageChanged)
        render();
    const QRect d = visibleDeviceRect;
    painter.drawImage(QRectF(imageRect), displayCache, QRectF(0, 0, d.width(), d.height()));
}

// Draws the old frame where its content lies at the new scale. Going from 0.2 to 0.3 makes k 1.5,
// so an old left edge of 100 lies at 150; if the view now starts at 130, the frame is drawn 20
// device pixels inside it. After zooming out the area around the frame stays background until
// finishStep.
void ImageScrollArea::paintStepFrame(QPainter& painter)
{
    // Device pixel x of the old frame lies at x * k in the present device pixels.
    const double k = double(scaleFactor) / double(stepScaleFactor);
    const double r = pixelRatio;
    const QRect d = visibleDeviceRect;
    const QRectF target(imageRect.left() + (double(stepDeviceRect.left()) * k - double(d.left())) / r,
        imageRect.top() + (double(stepDeviceRect.top()) * k - double(d.top())) / r,
        double(stepDeviceRect.width()) * k / r, double(stepDeviceRect.height()) * k / r);
    // An enlarged frame reaches past the picture's place, so it is clipped there in addition to
    // the canvas clip.
    painter.setClipRect(imageRect, Qt::IntersectClip);
    painter.drawImage(target, stepFrame, QRectF(0, 0, stepDeviceRect.width(), stepDeviceRect.height()));
}
