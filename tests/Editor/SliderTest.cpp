// The parameter slider: mouse and wheel rules and the painted groove.

#include "Editor/Slider.h"

#include "Widgets/IccPalette.h"
#include "Widgets/Style.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

namespace {

// initStyleOption is protected in QSlider, so a derived type is needed to ask the style where
// groove and handle lie.
struct ProbeSlider : Slider {
    ProbeSlider()
    {
        setOrientation(Qt::Horizontal);
        setRange(-100, 100);
        // 200 pixels for 201 values: one column is about one value, which the pixel positions in
        // the tests build on.
        resize(200, 12);
    }
    QRect subControl(QStyle::SubControl control)
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, control, this);
    }
};

// The application style sheet gives the groove and handle their real sizes.
class SliderTest : public ::testing::Test {
protected:
    void SetUp() override { qApp->setStyleSheet(defaultStyle()); }
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

// A drag step with the left button held.
void dragTo(QWidget& widget, QPoint const& pos)
{
    // Built by hand so that the left button is reported as held. With no button in the event the
    // slider would see a hover instead of a drag.
    QMouseEvent move(QEvent::MouseMove, pos, widget.mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
}

// Sends a wheel step and answers whether the slider took it.
bool wheel(Slider& slider, int delta)
{
    // The delta is in eighths of a degree, so 120 is one notch of a common wheel.
    QPoint const at(slider.width() / 2, slider.height() / 2);
    QWheelEvent event(
        at, slider.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Accepted beforehand, so a false result means that the slider itself declined the event.
    event.accept();
    QApplication::sendEvent(&slider, &event);
    return event.isAccepted();
}

// Near the right end, column 190 of 200 stands for about 90. The limits of 80 and -80 leave room
// for the width of the handle.
TEST_F(SliderTest, LeftPressJumpsToThePointerAndRightPressOnlySignals)
{
    ProbeSlider slider;
    slider.show();
    QSignalSpy right(&slider, &Slider::mouseRightClick);
    QTest::mousePress(&slider, Qt::RightButton, Qt::NoModifier, QPoint(190, 6));
    QTest::mouseRelease(&slider, Qt::RightButton, Qt::NoModifier, QPoint(190, 6));
    EXPECT_EQ(right.count(), 1);
    // The right press was made at the same far column and still left the value at 0: it must not
    // jump.
    EXPECT_EQ(slider.value(), 0);

    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(190, 6));
    EXPECT_GT(slider.value(), 80);
    dragTo(slider, QPoint(10, 6));
    EXPECT_LT(slider.value(), -80);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(10, 6));
    EXPECT_EQ(right.count(), 1);
    // A window system may refuse to activate the test window, and then focus cannot be observed.
    EXPECT_TRUE(slider.hasFocus() || !slider.isActiveWindow());
}

// Covers a range around 0, one above and one below. Where 0 is outside, the end closest to it is
// expected: 10 for 10..50 and -10 for -50..-10.
TEST_F(SliderTest, DoubleClickSetsZeroOrTheNearestEnd)
{
    struct Case {
        int min, max, expected;
    } const cases[] = { { -100, 100, 0 }, { 10, 50, 10 }, { -50, -10, -10 } };
    for (Case const& c : cases) {
        ProbeSlider slider;
        slider.setRange(c.min, c.max);
        // Starts a third of the way up, which gives -34, 23 and -37, so the expected value is not
        // there from the start.
        slider.setValue(c.min + (c.max - c.min) / 3);
        slider.show();
        QTest::mouseDClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(150, 6));
        EXPECT_EQ(slider.value(), c.expected) << c.min << ".." << c.max;
    }
}

// At an end the slider must leave the event unaccepted. Qt then offers it to the parent widget, so
// a surrounding area can scroll on.
TEST_F(SliderTest, WheelMovesOnlyWhileItCan)
{
    ProbeSlider slider;
    slider.show();
    slider.setValue(100);
    EXPECT_FALSE(wheel(slider, 120));
    EXPECT_EQ(slider.value(), 100);
    EXPECT_TRUE(wheel(slider, -120));
    EXPECT_LT(slider.value(), 100);
    slider.setValue(-100);
    EXPECT_FALSE(wheel(slider, -120));
    // A step without vertical movement is declined as well, even though the value could still rise
    // from here.
    EXPECT_FALSE(wheel(slider, 0));
    EXPECT_EQ(slider.value(), -100);
}

// Samples single pixels of one row at the two ends and in the middle of the range. The places lie
// clear of the handle, which would hide the groove.
TEST_F(SliderTest, ValuePartPaintedFromTheLeftEndToTheHandle)
{
    ProbeSlider slider;
    slider.show();
    QRect const groove = slider.subControl(QStyle::SC_SliderGroove);
    int const row = groove.top() + 1; // the unmixed top row of the inner groove
    QColor const grooveColor = IccPalette::instance().display(IccPalette::slider);
    QColor const valueColor = IccPalette::instance().display(IccPalette::coloredSlider);

    slider.setValue(-100); // value part empty; the handle sits at the left end
    QImage image = slider.grab().toImage();
    EXPECT_EQ(QColor(image.pixel(groove.left() + groove.width() / 2, row)), grooveColor);
    EXPECT_EQ(QColor(image.pixel(groove.right() - 2, row)), grooveColor);

    slider.setValue(0); // value part from the left end to the handle in the middle
    // The handle is now at half width, so a quarter of the way is in the value part and three
    // quarters is beyond it.
    image = slider.grab().toImage();
    EXPECT_EQ(QColor(image.pixel(groove.left() + groove.width() / 4, row)), valueColor);
    EXPECT_EQ(QColor(image.pixel(groove.left() + 3 * groove.width() / 4, row)), grooveColor);

    slider.setValue(100); // value part up to the handle at the right end
    image = slider.grab().toImage();
    // Asked after the value was set, because the rectangle moves with it. The pixel just left of
    // the handle is the last part of the groove that can be seen.
    QRect const handle = slider.subControl(QStyle::SC_SliderHandle);
    EXPECT_EQ(QColor(image.pixel(handle.left() - 2, row)), valueColor);
}

// Setting a kind must leave nothing behind from the one before. A slider that was first a hue
// slider has to paint pixel for pixel like one set once.
TEST_F(SliderTest, SecondKindReplacesTheFirst)
{
    for (int kind = TemperatureSlider; kind < DefaultSlider; ++kind) {
        ProbeSlider once;
        ProbeSlider twice;
        once.setSliderParameter(SliderParameter(kind));
        twice.setSliderParameter(HueSlider);
        twice.setSliderParameter(SliderParameter(kind));
        // An equal value on both puts the handles in the same place, so a difference in the images
        // can only come from the groove.
        once.setValue(30);
        twice.setValue(30);
        EXPECT_EQ(once.grab().toImage(), twice.grab().toImage()) << kind;
    }
    // The coloured kinds differ from the default groove.
    ProbeSlider plain;
    ProbeSlider hue;
    hue.setSliderParameter(HueSlider);
    EXPECT_NE(plain.grab().toImage(), hue.grab().toImage());
}

TEST_F(SliderTest, EmptyRangePaintsWithoutValuePart)
{
    ProbeSlider slider;
    // Minimum equals maximum, so there is no length to divide by when the share of the value part
    // is worked out. Painting has to finish all the same.
    slider.setRange(5, 5);
    slider.show();
    QImage const image = slider.grab().toImage();
    EXPECT_FALSE(image.isNull());
}

} // namespace
