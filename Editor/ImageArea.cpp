/*
 * Turns pointer, key and drag events over the picture into mask strokes, white balance picks,
 * panning, before views and colour read-outs. A press is offered to pan mode, then the pipette,
 * then the selected mask's tool; the base class ImageScrollArea gets it afterwards, marked ignored
 * if the pipette or a tool was in charge. The tools work on the images held in Tool, which
 * setImage fills, releaseImage empties and a resize updates with a new display copy. setParameters
 * passes settings to those images and redraws.
 */
#include "Editor/ImageArea.h"

#include "Core/Dispatcher.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/Parameters.h"
#include "Imaging/IccProfile.h"
#include "Widgets/IccPalette.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QUrl>

#include <algorithm>

// Stands outside the unnamed namespace because Q_INIT_RESOURCE cannot be used inside a namespace.
static void initCanvasResources()
{
    Q_INIT_RESOURCE(editor_canvas);
}

namespace {
// The pipette glyph in black with a white rim, so that it shows on any picture.
QCursor makePipetteCursor(int ratio)
{
    initCanvasResources();
    const QString path = ratio >= 2 ? ":/MainWindow/Resources/Pipette@2x.png" : ":/MainWindow/Resources/Pipette.png";
    QImage glyph(path);
    if (glyph.isNull())
        return QCursor(Qt::CrossCursor);
    glyph = glyph.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto tinted = [&glyph](QColor const& colour) {
        QImage t = glyph;
        QPainter p(&t);
        // SourceIn keeps the glyph's alpha and replaces its colour, so the soft edges survive the
        // tinting.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(t.rect(), colour);
        return t;
    };
    const QImage rim = tinted(Qt::white), body = tinted(Qt::black);
    QImage picture(glyph.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        // Eight white copies, each shifted by one logical pixel (ratio device pixels), form the
        // rim, and the black glyph goes on top. The block ends the painter before the picture is
        // converted.
        QPainter p(&picture);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx != 0 || dy != 0)
                    p.drawImage(dx * ratio, dy * ratio, rim);
        p.drawImage(0, 0, body);
    }
    QPixmap pixmap = QPixmap::fromImage(picture);
    // Makes the double-size glyph appear as large on screen as the normal one.
    pixmap.setDevicePixelRatio(ratio >= 2 ? 2 : 1);
    // With no hot spot given, Qt takes the centre of the pixmap.
    return QCursor(pixmap);
}

QColor converted(int r, int g, int b)
{
    // 257 stretches 8 bits over the full 16: 255 * 257 = 65535. Dividing by it afterwards goes
    // back, so an unchanged 128 (32896) returns as 128.
    unsigned short rgb[3] = { (unsigned short)(r * 257), (unsigned short)(g * 257), (unsigned short)(b * 257) };
    iccMonitorConverter()(rgb, 1);
    return QColor(rgb[0] / 257, rgb[1] / 257, rgb[2] / 257);
}

QString percent(int v)
{
    // 128 gives "50.2" and 254 gives "99.6"; only 255 is written without a decimal.
    return v == 255 ? QStringLiteral("100") : QString::number(double(float(v) / 2.55f), 'f', 1);
}
} // namespace

ImageArea::ImageArea(QWidget* parent)
    : ImageScrollArea(parent)
{
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::ClickFocus);
    // Two filters are needed: the inner widget reports the pointer entering and leaving the
    // picture area, the canvas itself receives the keys.
    imageAreaWidget()->installEventFilter(this);
    installEventFilter(this);
    pipetteCursor = makePipetteCursor(ImageScrollArea::pixelRatio);
}

ImageArea::~ImageArea() = default;

void ImageArea::setImage(std::shared_ptr<HDRImage> const& full, std::shared_ptr<HDRImage> const& preview)
{
    // A gradient still pending belongs to the old document: its points mean nothing in the new one.
    if (Tool::fullImage && Tool::fullImage != full) {
        // Runs while Tool::fullImage still points to the old picture. A call with the same full
        // image, perhaps with another preview, keeps the pending gradient.
        RadialGradient::finalize(true);
        LinearGradient::finalize(true);
    }
    Tool::fullImage = full;
    Tool::previewImage = preview;
    applyMaskOverlay();
    ImageScrollArea::setImage(full);
    updateCurrentColor();
}

void ImageArea::clearImage()
{
    ImageScrollArea::clearImage();
    releaseImage();
}

void ImageArea::holdLastFrame()
{
    ImageScrollArea::holdLastFrame();
    releaseImage();
}

void ImageArea::releaseImage()
{
    // The images go first, so the tools are finalized with Tool::fullImage already null.
    Tool::fullImage.reset();
    Tool::previewImage.reset();
    Tool::displayImage.reset();
    finalizeTools(false);
    if (colorTools.uncheckPipette)
        colorTools.uncheckPipette();
    imageAreaWidget()->setCursor(Qt::ArrowCursor);
    updateCurrentColor();
}

void ImageArea::setParameters(Parameters const& parameters, bool preview, bool recompute)
{
    if (!Tool::fullImage)
        return;
    // The copies of the pointers keep the images alive until the end of the call, whatever
    // updateImage does to the members.
    const std::shared_ptr<HDRImage> images[] = { Tool::fullImage, shown(), Tool::previewImage };
    // Runs fn once per distinct image. When shown() is the full image, entry 1 equals entry 0 and
    // is skipped; null entries are skipped too.
    auto each = [&images](auto&& fn) {
        for (size_t i = 0; i < 3; ++i) {
            HDRImage* image = images[i].get();
            if (image && std::none_of(images, images + i, [image](auto const& o) { return o.get() == image; }))
                fn(*image);
        }
    };
    each([&parameters](HDRImage& image) { image.setParameters(parameters); });
    updateImage();
    updateCurrentColor();
    // A preview, such as a hover, stops after the redraw; a real change also updates the basic
    // parameters of each image.
    if (!preview)
        each([recompute](HDRImage& image) { image.basicParametersUpdate(recompute); });
}

void ImageArea::setNeutralParameters(bool on)
{
    if (Tool::fullImage) {
        Tool::fullImage->setNeutralParameters(on);
        if (auto s = shown(); s && s != Tool::fullImage)
            s->setNeutralParameters(on);
        if (Tool::previewImage && Tool::previewImage != Tool::fullImage)
            Tool::previewImage->setNeutralParameters(on);
        updateImage();
        updateCurrentColor();
    }
    // Sent without a picture as well, so that listeners still learn of the switch.
    emit setNeutralPreset(on);
}

// Decides whether a plain letter is meant for the canvas: not when another control, such as a text
// field, has the focus.
bool ImageArea::keyForCanvas() const
{
    QWidget* focus = QApplication::focusWidget();
    return !focus || focus == this || isAncestorOf(focus) || focus->isWindow();
}

void ImageArea::keyPress(int key)
{
    // Only the press is checked. A release is accepted wherever the focus has gone, so a before
    // view or a frozen read-out cannot get stuck by a focus change.
    if ((key == Qt::Key_N || key == Qt::Key_F) && !keyForCanvas())
        return;
    if (key == Qt::Key_N) {
        neutralByKey = true;
        setNeutralParameters(true);
    } else if (key == Qt::Key_F) {
        frozen = true;
    }
}

void ImageArea::keyRelease(int key)
{
    if (key == Qt::Key_Shift) {
        panMode = false;
        updateCursor();
        update();
    } else if (key == Qt::Key_N) {
        // Only an N that started the before view ends it; one typed into a text field leaves a
        // view held by the mouse alone.
        if (neutralByKey) {
            neutralByKey = false;
            setNeutralParameters(false);
        }
    } else if (key == Qt::Key_F) {
        if (frozen) {
            // Cleared before the call, because updateCurrentColor returns at once while frozen is
            // set.
            frozen = false;
            updateCurrentColor();
        }
    }
}

// Ends the pending work of all four tools: discard drops it, as Escape does, and false keeps it,
// as Return does.
void ImageArea::finalizeTools(bool discard)
{
    if (masksTools.widget)
        if (QWidget* panel = masksTools.widget())
            panel->repaint();
    Brush::finalize(discard);
    Fill::finalize(discard);
    RadialGradient::finalize(discard);
    LinearGradient::finalize(discard);
}

namespace {
bool isModifier(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return true;
    default:
        return false;
    }
}
} // namespace

// A gradient can be moving without a pressed button being recorded, so both are asked.
bool ImageArea::gestureHeld() const
{
    return Tool::pressedButton != 0 || LinearGradient::moving || RadialGradient::moving;
}

// Ends a held stroke before another key acts. With Ctrl+Z during a stroke, Ctrl is a modifier and
// changes nothing, then Z finishes the stroke before the shortcut runs.
void ImageArea::finishHeldGesture(int key)
{
    if (!gestureHeld() || isModifier(key))
        return;
    if (key == Qt::Key_Escape) {
        finalizeTools(true);
        updateImage();
    } else {
        finalizeTools(false);
        update();
    }
}

bool ImageArea::pointerOver() const
{
    return isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
}

bool ImageArea::pipetteChecked() const
{
    // The hooks in colorTools and masksTools are optional; an unset one counts as unchecked, or as
    // no mask selected.
    return colorTools.pipetteChecked && colorTools.pipetteChecked();
}

bool ImageArea::maskSelected() const
{
    return masksTools.currentMask && masksTools.currentMask() != 0;
}

bool ImageArea::fullIsApart() const
{
    return Tool::fullImage && shownImage && shownImage != Tool::fullImage;
}

// Maps a widget point to a pixel of the full image and clamps it, since the right edge may map to
// the width itself: 6000.0 in a picture 6000 wide becomes 5999. Without a picture the result is
// (0, 0).
QPoint ImageArea::pixelAt(QPoint const& p) const
{
    const QPointF q = mapToFull(QPointF(p));
    const int w = Tool::fullImage ? Tool::fullImage->width() : 1;
    const int h = Tool::fullImage ? Tool::fullImage->height() : 1;
    return QPoint(std::clamp(int(q.x()), 0, std::max(0, w - 1)), std::clamp(int(q.y()), 0, std::max(0, h - 1)));
}

// Returns false outside the picture and then leaves *pixel untouched.
bool ImageArea::pixelUnder(QPoint const& p, QPoint* pixel) const
{
    if (!Tool::fullImage || !ImageScrollArea::imageRect.contains(p))
        return false;
    *pixel = pixelAt(p);
    return true;
}

void ImageArea::updateCurrentColor()
{
    if (frozen)
        return;
    // The position is read from the cursor rather than from an event, so this can also be called
    // after a key release or an image change.
    const QPoint p = mapFromGlobal(QCursor::pos());
    HDRImage* full = Tool::fullImage.get();
    if (full && full->width() > 0 && full->height() > 0 && ImageScrollArea::imageRect.contains(p)) {
        const QPoint px = pixelAt(p);
        const unsigned int c = full->rgbPoint(px.x(), px.y(), nullptr);
        emit currentColorChanged(QColor(c & 255, (c >> 8) & 255, (c >> 16) & 255), true);
        // With a mask selected the charts get no colour from the picture; the clearing signal
        // below is still sent once the pointer is off it.
        if (full->currentMask == 0)
            emit chartColorChanged(true, full->color(px.x(), px.y()));
        return;
    }
    emit chartColorChanged(false, ColorRGB<float, false> { 0.0f, 0.0f, 0.0f });
    emit currentColorChanged(QColor(), false);
}

QCursor ImageArea::toolCursor() const
{
    // Without a hook the value -1 matches no case, so the switch falls through to the plain arrow.
    // The other tool switches rely on the same value.
    switch (masksTools.tool ? masksTools.tool() : MasksTools::Tools(-1)) {
    case MasksTools::BrushTool:
        return Brush::cursor();
    case MasksTools::FillTool:
        return Fill::cursor();
    case MasksTools::LinearGradientTool:
        return LinearGradient::cursor();
    case MasksTools::RadialGradientTool:
        return RadialGradient::cursor();
    }
    return QCursor(Qt::ArrowCursor);
}

void ImageArea::updateCursor()
{
    // The order matches the one in mousePressEvent, so the cursor shows what a press would do.
    if (panMode || neutralHeld)
        setCursor(QCursor(Qt::SizeAllCursor));
    else if (pipetteChecked())
        setCursor(pipetteCursor);
    else if (maskSelected())
        setCursor(toolCursor());
    else
        setCursor(QCursor(Qt::ArrowCursor));
}

bool ImageArea::toolPress(QMouseEvent* event)
{
    switch (masksTools.tool ? masksTools.tool() : MasksTools::Tools(-1)) {
    case MasksTools::BrushTool:
        Brush::mousePressEvent(event);
        return true;
    case MasksTools::FillTool:
        Fill::mousePressEvent(event);
        return true;
    case MasksTools::LinearGradientTool:
        LinearGradient::mousePressEvent(event);
        return true;
    case MasksTools::RadialGradientTool:
        RadialGradient::mousePressEvent(event);
        return true;
    }
    return false;
}

void ImageArea::toolMove(QMouseEvent* event)
{
    switch (masksTools.tool ? masksTools.tool() : MasksTools::Tools(-1)) {
    case MasksTools::BrushTool:
        Brush::mouseMoveEvent(event);
        break;
    case MasksTools::FillTool:
        Fill::mouseMoveEvent(event);
        break;
    case MasksTools::LinearGradientTool:
        LinearGradient::mouseMoveEvent(event);
        break;
    case MasksTools::RadialGradientTool:
        RadialGradient::mouseMoveEvent(event);
        break;
    }
}

void ImageArea::toolRelease(QMouseEvent* event)
{
    switch (masksTools.tool ? masksTools.tool() : MasksTools::Tools(-1)) {
    case MasksTools::BrushTool:
        Brush::mouseReleaseEvent(event);
        break;
    case MasksTools::FillTool:
        Fill::mouseReleaseEvent(event);
        break;
    case MasksTools::LinearGradientTool:
        LinearGradient::mouseReleaseEvent(event);
        break;
    case MasksTools::RadialGradientTool:
        RadialGradient::mouseReleaseEvent(event);
        break;
    }
}

// Only the two gradients draw on top of the picture; the other tools have nothing to paint here.
void ImageArea::toolPaint()
{
    switch (masksTools.tool ? masksTools.tool() : MasksTools::Tools(-1)) {
    case MasksTools::LinearGradientTool:
        LinearGradient::paintEvent(this);
        break;
    case MasksTools::RadialGradientTool:
        RadialGradient::paintEvent(this);
        break;
    default:
        break;
    }
}

void ImageArea::mousePressEvent(QMouseEvent* event)
{
    if (!event->isAccepted())
        return;
    const QPoint p = event->localPos().toPoint();
    const bool right = event->button() == Qt::RightButton;
    // Must come before the test of panMode, which it may clear.
    forgetLostReleases(event);
    if (panMode) {
        if (right) {
            neutralHeld = true;
            setNeutralParameters(true);
        }
        ImageScrollArea::mousePressEvent(event);
        return;
    }
    // Remembers for the release whether this press went to the pipette's right click or to a tool,
    // as either state may have changed by then.
    toolPressed = false;
    // Without a picture only a right click that puts the pipette away is still handled.
    if (!Tool::fullImage && !(right && pipetteChecked()))
        return;
    if (pipetteChecked()) {
        if (event->button() == Qt::LeftButton && Tool::fullImage && ImageScrollArea::imageRect.contains(p)) {
            const QPoint px = pixelAt(p);
            float t1 = 0, t2 = 0, t3 = 0, t4 = 0;
            const ColorRGB<float, false> colour = Tool::fullImage->wbColor(px.x(), px.y(), t1, t2, t3, t4);
            // The white balance is set before the signal, whose receivers pass the new parameters
            // on.
            colorTools.setWhiteBalance(colour, t1, t2, t3, t4);
            emit parametersChanged();
            updateCurrentColor();
        } else if (right) {
            colorTools.uncheckPipette();
            // The pipette is unchecked by now. Without this flag the release would be taken for
            // the end of a right-button before view.
            toolPressed = true;
        }
        // The base class handler sees the event as ignored; the accept after it keeps Qt from
        // offering the press to the parent widget.
        event->ignore();
    } else if (maskSelected()) {
        toolPress(event);
        toolPressed = true;
        updateCurrentColor();
        event->ignore();
    } else if (right) {
        // With neither pipette nor mask, the right button shows the before view until its release.
        setNeutralParameters(true);
    }
    ImageScrollArea::mousePressEvent(event);
    event->accept();
}

// Shift or the right button let go while another window had the keys or the mouse: the
// canvas never heard the release. A press tells what is really held.
void ImageArea::forgetLostReleases(QMouseEvent* event)
{
    // buttons() includes the button just pressed, so a new right press keeps the before view and
    // its own release ends it.
    if (neutralHeld && !(event->buttons() & Qt::RightButton)) {
        neutralHeld = false;
        setNeutralParameters(false);
    }
    if (panMode && !(event->modifiers() & Qt::ShiftModifier)) {
        panMode = false;
        updateCursor();
    }
}

void ImageArea::mouseMoveEvent(QMouseEvent* event)
{
    // While dragPos is set, the read-out is left as it is.
    if (!dragPos)
        updateCurrentColor();
    if (!Tool::fullImage || !event->isAccepted())
        return;
    if (!panMode && !neutralHeld && (pipetteChecked() || maskSelected())) {
        toolMove(event);
        // The magnifier is drawn by paintEvent at the cursor, so it follows the pointer only if
        // each move repaints.
        if (pipetteChecked())
            repaint();
    }
    ImageScrollArea::mouseMoveEvent(event);
}

void ImageArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (!Tool::fullImage || !event->isAccepted())
        return;
    updateCurrentColor();
    const bool right = event->button() == Qt::RightButton;
    // This is the before view begun in pan mode. It is tested first, so it also ends if Shift was
    // let go before the button.
    if (neutralHeld && right) {
        neutralHeld = false;
        setNeutralParameters(false);
        updateCursor();
    } else if (!panMode) {
        // toolPressed covers a press whose pipette or mask has since been deselected: its release
        // still goes to the tool switch.
        if (pipetteChecked() || maskSelected() || toolPressed) {
            toolRelease(event);
            event->ignore();
        } else if (right) {
            setNeutralParameters(false);
        }
    }
    ImageScrollArea::mouseReleaseEvent(event);
    event->accept();
}

void ImageArea::paintEvent(QPaintEvent* event)
{
    // The base class paints first, so that the magnifier and the gradient handles lie above the
    // picture.
    ImageScrollArea::paintEvent(event);
    if (!pointerInside || !Tool::fullImage)
        return;
    const QPoint p = mapFromGlobal(QCursor::pos());
    if (!panMode && pipetteChecked()) {
        if (ImageScrollArea::imageRect.contains(p)) {
            QPainter painter(this);
            paintMagnifier(painter, p);
        }
    } else if (maskSelected()) {
        toolPaint();
    }
}

void ImageArea::paintMagnifier(QPainter& painter, QPoint const& p)
{
    const QSize area = imageAreaWidget()->size();
    const int W = area.width(), H = area.height();
    // The box is 112 wide and starts 16 right of the pointer, so its last column is x + 127. If
    // that comes too near the edge, it flips to the left: with W = 1000, x = 869 gives left = 885
    // and x = 870 gives 742. The next line does the same for the height of 126.
    const int left = p.x() + 127 > W - 4 ? p.x() - 128 : p.x() + 16;
    const int top = p.y() + 141 > H - 4 ? p.y() - 142 : p.y() + 16;
    const QColor frame = IccPalette::instance().display(IccPalette::windowTitleBar);

    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(left - 0.5, top - 0.5, 112, 126);
    QPainterPath path;
    path.addRoundedRect(box, 5, 5);
    painter.fillPath(path, frame);
    painter.setPen(frame);
    painter.drawRoundedRect(box, 8, 8);

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    QFont font = this->font();
    font.setPixelSize(11);
    painter.setFont(font);

    HDRImage const& full = *Tool::fullImage;
    const QPointF f = mapToFull(QPointF(p));
    const float fx = float(f.x()), fy = float(f.y());
    unsigned int* lut = iccImageLut();
    // Five by five picture pixels around the pointer, each a 19-pixel square in a 21-pixel step.
    // The middle one spans left + 46 to left + 64, so the small cross below is centred on left +
    // 55.
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 5; ++i) {
            const float sx = fx + float(i - 2), sy = fy + float(j - 2);
            // Samples beyond the picture's edge keep the frame colour and look empty.
            QColor colour = frame;
            if (sx >= 0.0f && sx < float(full.width()) && sy >= 0.0f && sy < float(full.height())) {
                // rgbPoint packs red in the low byte, unlike QRgb.
                const unsigned int c = full.rgbPoint(int(sx), int(sy), lut);
                colour = QColor(int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255));
            }
            painter.fillRect(left + 4 + 21 * i, top + 4 + 21 * j, 19, 19, colour);
        }
    }
    painter.setPen(frame);
    painter.drawLine(left + 52, top + 55, left + 58, top + 55);
    painter.drawLine(left + 55, top + 52, left + 55, top + 58);

    // Unlike the squares, the figures need an existing pixel, so the position is clamped to the
    // picture.
    const int x = std::clamp(int(fx), 0, full.width() - 1), y = std::clamp(int(fy), 0, full.height() - 1);
    // Read without the lookup table used for the squares, so the figures agree with the values
    // updateCurrentColor reports.
    const unsigned int c = full.rgbPoint(x, y, nullptr);
    const QPoint corner(left + 111, top + 121);
    const int flags = Qt::AlignBottom | Qt::AlignLeft;
    painter.setPen(converted(240, 0, 0));
    painter.drawText(QRect(QPoint(left + 6, top), corner), flags, percent(int(c & 255)));
    painter.setPen(converted(0, 180, 0));
    painter.drawText(QRect(QPoint(left + 37, top), corner), flags, percent(int((c >> 8) & 255)));
    painter.setPen(converted(64, 128, 255));
    painter.drawText(QRect(QPoint(left + 68, top), corner), flags, percent(int((c >> 16) & 255)));
    painter.setPen(IccPalette::instance().display(IccPalette::text));
    painter.drawText(QRect(QPoint(left + 95, top), corner), flags, "%");
}

bool ImageArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imageAreaWidget()) {
        if (event->type() == QEvent::Enter) {
            pointerInside = true;
            updateCurrentColor();
            if (pipetteChecked()) {
                // The mask overlay is hidden while the pipette is over the picture, so that it
                // does not tint what is being picked.
                setMaskOverlayHidden(true);
                updateImage();
            } else if (overlay.hidden) {
                // If the pipette was put away inside the picture, leaving did not bring the
                // overlay back; the next entry does.
                setMaskOverlayHidden(false);
                updateImage();
            } else {
                update();
            }
        } else if (event->type() == QEvent::Leave) {
            pointerInside = false;
            updateCurrentColor();
            if (pipetteChecked()) {
                setMaskOverlayHidden(false);
                updateImage();
            } else {
                update();
            }
        }
    } else if (watched == this) {
        // Qt sends ShortcutOverride before it triggers a shortcut, so the gesture is finished by
        // the time the shortcut's action runs.
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)
            finishHeldGesture(static_cast<QKeyEvent*>(event)->key());
        if (event->type() == QEvent::Enter) {
            // Focus follows the pointer, so that keys work over the picture without a click first.
            setFocus(Qt::OtherFocusReason);
        } else if (event->type() == QEvent::ShortcutOverride) {
            // F over the picture holds the read-out; elsewhere it stays the masks panel's key.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_F && key->modifiers() == Qt::NoModifier && pointerOver()) {
                // An accepted ShortcutOverride makes Qt deliver the key as an ordinary press
                // instead of triggering a shortcut.
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress && Tool::fullImage) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape) {
                finalizeTools(true);
                updateImage();
                return true;
            }
            if (key == Qt::Key_Return) {
                finalizeTools(false);
                update();
                return true;
            }
            // Needs a selected mask and no held button, so Shift pressed during a stroke does not
            // turn it into a pan.
            if (key == Qt::Key_Shift && QApplication::mouseButtons() == Qt::NoButton
                && Tool::fullImage->currentMask > 0) {
                panMode = true;
                imageAreaWidget()->setCursor(Qt::SizeAllCursor);
                update();
            }
        }
    }
    return ImageScrollArea::eventFilter(watched, event);
}

namespace {
// The local file names of the drag's URLs, in their order; empty when any is not a local image.
QStringList imageFiles(QMimeData const* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (QUrl const& url : mime->urls()) {
        const QString file = url.toLocalFile();
        if (!url.isLocalFile() || file.isEmpty() || !Image::isImage(file))
            return QStringList();
        files << file;
    }
    return files;
}
} // namespace

void ImageArea::dragEnterEvent(QDragEnterEvent* event)
{
    // The signal's return value is the listener's answer. With nothing connected Qt returns false,
    // and the drag is refused.
    const bool allowed = emit dragEnter();
    if (!allowed || !dragDropEnabled || imageFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Has to follow acceptProposedAction, which sets the drop action to the proposed one.
    event->setDropAction(Qt::MoveAction);
}

void ImageArea::dropEvent(QDropEvent* event)
{
    // Checked again: the drop must hold only local image files, whatever the drag entered with.
    const QStringList files = dragDropEnabled ? imageFiles(event->mimeData()) : QStringList();
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The guarded pointer turns null if the canvas is destroyed before the call runs, and the file
    // names are then dropped.
    QPointer<ImageArea> self(this);
    invoke([self, files] {
        if (self)
            emit self->dropFiles(files);
    });
}

void ImageArea::imageResizingEvent()
{
    // The old display copy is let go at once; the tools have none until imageResizedEvent delivers
    // the new one.
    Tool::displayImage.reset();
}

void ImageArea::imageResizedEvent(std::shared_ptr<Image> const& image)
{
    // The cast gives null for an image that is not an HDRImage. The overlay is applied again
    // because the display copy has been replaced.
    Tool::displayImage = std::dynamic_pointer_cast<HDRImage>(image);
    applyMaskOverlay();
    updateCurrentColor();
}

// --- Tool hooks

void ImageArea::updateImage()
{
    ImageScrollArea::updateImage();
}

QRect ImageArea::imageRect() const
{
    // The qualified name is needed: here a plain imageRect would mean this method, not the base
    // class member.
    return ImageScrollArea::imageRect;
}

QRect ImageArea::visibleImageRect() const
{
    return ImageScrollArea::visibleImageRect;
}

QRect ImageArea::visibleSourceRect() const
{
    return ImageScrollArea::visibleSourceRect;
}

QPointF ImageArea::mapToImage(QPointF const& p) const
{
    return mapToShown(p);
}

QPointF ImageArea::mapToSource(QPointF const& p) const
{
    return mapToFull(p);
}

QPointF ImageArea::mapFromSource(QPointF const& p) const
{
    return mapFromFull(p);
}

float ImageArea::scale() const
{
    return imageScale;
}

float ImageArea::sourceScale() const
{
    return scaleFactor;
}

void ImageArea::repaint()
{
    // Qualified because an unqualified call would call this override again without end.
    QWidget::repaint();
}

void ImageArea::setCursor(QCursor const& cursor)
{
    // The cursor goes to the inner widget, which lies under the pointer, and not to the canvas
    // itself.
    imageAreaWidget()->setCursor(cursor);
}

void ImageArea::updateMaskThumbnail()
{
    if (masksTools.updateThumbnail && Tool::fullImage)
        masksTools.updateThumbnail(Tool::fullImage->currentMask);
    // Sent even when no thumbnail could be refreshed; the editing session recomputes its
    // histograms on it.
    emit thumbnailChanged();
}

void ImageArea::maskUpdated()
{
    emit maskChanged();
}
