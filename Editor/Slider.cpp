/*
 * Paints a coloured groove under the base slider's own drawing and changes how presses, double
 * clicks and the wheel act on the value. setSliderParameter() fills four gradients with colour
 * stops, and paintEvent() stretches them over the current groove before the base class paints on
 * top. The mouse methods share handlePress: a left press on the handle sets it, the move handler
 * compares against it, and a release or the next press clears it.
 */
#include "Editor/Slider.h"

#include "Widgets/IccPalette.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QWheelEvent>

namespace {

QColor display(QColor const& c)
{
    return monitorColor(c.red(), c.green(), c.blue(), c.alpha());
}

// Alpha 128 lets the shade gradient mix half and half with the groove gradient painted below it.
QColor shade(QColor const& c)
{
    return monitorColor(c.red(), c.green(), c.blue(), 128);
}

} // namespace

Slider::Slider(QWidget* parent)
    : QSlider(parent)
{
    setSliderParameter(DefaultSlider);
    // The filled part ends at a place computed from the value, so a new value needs the whole
    // groove painted again.
    connect(this, &QSlider::valueChanged, this, [this](int) { repaint(); });
}

void Slider::setSliderParameter(SliderParameter kind)
{
    // setColorAt() replaces a stop only at the same position. Without fresh gradients, a change
    // from the hue kind to a two-sided one would keep the hue stops at 1/6, 1/3, 2/3 and 5/6.
    grooveGradient = QLinearGradient();
    grooveShadeGradient = QLinearGradient();
    valueGradient = QLinearGradient();
    valueShadeGradient = QLinearGradient();

    IccPalette const& palette = IccPalette::instance();
    QColor const window = palette.design(IccPalette::window);
    QColor const lightSlider = palette.design(IccPalette::lightSlider);

    // Two-sided ramps: left end toned against the darkened light slider colour, right end
    // against the plain one; one-sided ramps: the coloured right end against the darkened one.
    auto twoSided = [&](QColor const& a, QColor const& b, int factor) {
        QColor const dark = lightSlider.darker(factor);
        grooveGradient.setColorAt(0, display(lighterByLuma(a, dark)));
        grooveGradient.setColorAt(0.5, palette.display(IccPalette::lightSlider));
        grooveGradient.setColorAt(1, display(lighterByLuma(b, lightSlider)));
        grooveShadeGradient.setColorAt(0, shade(lighterByLuma(a, window)));
        grooveShadeGradient.setColorAt(0.5, shade(window));
        grooveShadeGradient.setColorAt(1, shade(lighterByLuma(b, window)));
    };
    auto oneSided = [&](QColor const& b, int factor) {
        QColor const dark = lightSlider.darker(factor);
        grooveGradient.setColorAt(0, palette.display(IccPalette::lightSlider));
        grooveGradient.setColorAt(1, display(lighterByLuma(b, dark)));
        grooveShadeGradient.setColorAt(0, shade(window));
        grooveShadeGradient.setColorAt(1, shade(lighterByLuma(b, window)));
    };

    switch (kind) {
    case TemperatureSlider:
        twoSided(QColor(80, 90, 240), QColor(200, 150, 0), 120);
        break;
    case TintSlider:
        twoSided(QColor(20, 140, 20), QColor(140, 40, 140), 135);
        break;
    case SaturationSlider:
        oneSided(QColor(20, 130, 240), 115);
        break;
    case VibranceSlider:
        oneSided(QColor(130, 10, 240), 115);
        break;
    case HueSlider: {
        QColor const dark = lightSlider.darker(120);
        for (int k = 0; k <= 6; ++k) {
            // Seven stops run through the hues 0, 60, .. 300 and end at 359, since fromHsv()
            // rejects 360.
            QColor const h = QColor::fromHsv(k < 6 ? 60 * k : 359, 185, 100);
            float const position = float(k) / 6.0f;
            grooveGradient.setColorAt(position, display(lighterByLuma(h, dark)));
            grooveShadeGradient.setColorAt(position, shade(lighterByLuma(h, window)));
        }
        break;
    }
    case RedSlider:
        oneSided(QColor(240, 40, 40), 140);
        break;
    case GreenSlider:
        oneSided(QColor(20, 200, 20), 135);
        break;
    case BlueSlider:
        oneSided(QColor(80, 90, 240), 110);
        break;
    case DefaultSlider:
        grooveGradient.setColorAt(0, palette.display(IccPalette::slider));
        grooveShadeGradient.setColorAt(0, shade(lighterByLuma(palette.design(IccPalette::slider), window)));
        valueGradient.setColorAt(0, palette.display(IccPalette::coloredSlider));
        valueShadeGradient.setColorAt(0, shade(lighterByLuma(palette.design(IccPalette::coloredSlider), window)));
        // Returns before the copies below, which would replace the value colours just set with the
        // groove colours.
        return;
    default:
        return;
    }
    // The coloured kinds paint the value part like the groove, so only the handle shows where the
    // value is.
    valueGradient = grooveGradient;
    valueShadeGradient = grooveShadeGradient;
}

void Slider::paintEvent(QPaintEvent* event)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    if (tickPosition() != NoTicks)
        option.subControls |= QStyle::SC_SliderTickmarks;
    QRect const groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    QRect const handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);

    QRect const inner(QPoint(groove.left() + 1, groove.top() + 1), QPoint(groove.right() - 1, groove.bottom()));
    int const handleWidth = handle.right() - handle.left() + 1;
    // An empty range has no value part.
    int valueRight = 0;
    // Multiplies before dividing to keep the integer precision. With a groove from 0 to 99, a
    // handle 10 wide and value 0 in -100..100 this gives 100 * 95 / 200 = 47.
    if (maximum() > minimum())
        valueRight = groove.left()
            + (value() - minimum()) * (groove.right() - groove.left() - handleWidth / 2 + 1) / (maximum() - minimum());
    // The left edge is 1, so a valueRight of 0 makes the width 0 and the value part is skipped
    // below.
    QRect const valueRect(QPoint(1, inner.top()), QPoint(valueRight, inner.bottom()));

    // All four gradients span the whole inner groove, also the value ones, so the colours of the
    // value part line up with those of the groove beside it.
    for (QLinearGradient* g : { &grooveGradient, &grooveShadeGradient, &valueGradient, &valueShadeGradient }) {
        g->setStart(inner.left(), inner.top());
        g->setFinalStop(inner.right(), inner.top());
    }

    IccPalette const& palette = IccPalette::instance();
    {
        // This painter lives in its own block because it must end before the base class opens
        // another one on the same widget.
        QPainter painter(this);
        painter.fillRect(QRect(groove.topLeft(), QPoint(groove.right(), groove.bottom() + 1)),
            palette.display(IccPalette::sliderBorder));
        painter.fillRect(inner, grooveGradient);
        painter.fillRect(inner.adjusted(0, 1, 0, 0), grooveShadeGradient);
        if (valueRect.width() > 0) {
            painter.fillRect(valueRect, valueGradient);
            painter.fillRect(valueRect.adjusted(0, 1, 0, 0), valueShadeGradient);
        }
    }

    QSlider::paintEvent(event);

    // A focused slider shows its handle in the hover colours while the pointer is elsewhere.
    if (hasFocus() && !QRect(mapToGlobal(handle.topLeft()), handle.size()).contains(QCursor::pos())) {
        QPainter painter(this);
        QLinearGradient frame(handle.left() + 1, handle.top() + 1, handle.left() + 1, handle.bottom() - 1);
        frame.setColorAt(0, palette.display(IccPalette::lightHoverSliderButton));
        frame.setColorAt(1, palette.display(IccPalette::darkHoverSliderButton));
        auto band = [&](int l, int t, int r, int b) { painter.fillRect(QRect(QPoint(l, t), QPoint(r, b)), frame); };
        band(handle.left() + 1, handle.top() + 1, handle.right() - 1, handle.top() + 2);
        band(handle.left() + 1, handle.bottom() - 2, handle.right() - 1, handle.bottom() - 1);
        band(handle.left() + 1, handle.top() + 1, handle.left() + 2, handle.bottom() - 1);
        band(handle.right() - 2, handle.top() + 1, handle.right() - 1, handle.bottom() - 1);
    }
}

void Slider::mousePressEvent(QMouseEvent* event)
{
    handlePress = QPoint(-1, -1);
    if (event->button() == Qt::RightButton) {
        emit mouseRightClick();
    } else if (event->button() == Qt::LeftButton) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        QRect const handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        if (handle.contains(event->pos())) {
            // A press on the handle drags it from the value it has: only a move changes the value.
            handlePress = event->pos();
            QSlider::mousePressEvent(event);
            return;
        }
        // A press with no button is an absolute set for the base slider: the handle jumps here.
        QMouseEvent jump(event->type(), QPointF(event->localPos().toPoint()), event->windowPos(), event->screenPos(),
            Qt::NoButton, Qt::NoButton, event->modifiers());
        QSlider::mousePressEvent(&jump);
    }
    QSlider::mouseMoveEvent(event);
}

// With a range of 200 values over 95 pixels, one pixel covers about two values. Recomputing the
// value from the pressed pixel could therefore shift it by one although the pointer did not move.
void Slider::mouseMoveEvent(QMouseEvent* event)
{
    // The handle's pixel stands for several values: the pressed pixel keeps the value.
    if (isSliderDown() && event->pos() == handlePress) {
        event->accept();
        return;
    }
    QSlider::mouseMoveEvent(event);
}

void Slider::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QSlider::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    // setValue() bounds 0 to the range, so a slider of 5..50 goes to 5.
    setValue(0);
    // Hiding a widget takes its focus away, so the focus is set again after show().
    hide();
    show();
    setFocus(Qt::OtherFocusReason);
}

void Slider::mouseReleaseEvent(QMouseEvent* event)
{
    handlePress = QPoint(-1, -1);
    hide();
    show();
    setFocus(Qt::OtherFocusReason);
    QSlider::mouseReleaseEvent(event);
}

void Slider::wheelEvent(QWheelEvent* event)
{
    // At the end of the range, or with no vertical movement, the event is ignored and Qt offers it
    // to the parent, which may scroll instead.
    int const delta = event->angleDelta().y();
    if ((delta < 0 && value() > minimum()) || (delta > 0 && value() < maximum()))
        QSlider::wheelEvent(event);
    else
        event->ignore();
}
