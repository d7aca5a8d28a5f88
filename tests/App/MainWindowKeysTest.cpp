// Keys in the main window as the keyboard sends them: to the widget with the focus, shortcuts
// routed by Qt. A typed number goes to the focused control, the masks panel's keys wait for
// their condition, F holds the read-out over the canvas, N and Shift act on the canvas, and a
// key pressed while the mouse still holds a mask gesture first finishes or discards it.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "common/NamedChild.h"

#include "Core/Dispatcher.h"
#include "Editor/ImageArea.h"
#include "Editor/Slider.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Panels/MasksPanel.h"
#include "Presets/Preset.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

class MainWindowKeysTest : public AppTest {
protected:
    // A shown, active main window with a picture; a large one does not fit the canvas, which
    // then shows a scaled copy apart from the full image.
    void open(bool large = false)
    {
        window = std::make_unique<MainWindow>(nullptr);
        window->show();
        QWidget* frame = MainWindow::instance();
        ASSERT_NO_FATAL_FAILURE(waitActive(frame));
        window->setImage(large ? HDRImageTest::syntheticImage(1000, 700) : HDRImageTest::syntheticImage(360, 240));
        QApplication::processEvents();
        if (large) {
            ASSERT_LT(canvas()->getScaleFactor(), 0.9f);
            ASSERT_NE(canvas()->shown(), canvas()->document());
        }
    }
    void TearDown() override { window.reset(); }

    Ui::MainWindow* ui() const { return window->form(); }
    ImageArea* canvas() const { return ui()->imageArea; }
    QPoint centre() const { return canvas()->rect().center(); }

    static void send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QCursor::setPos(w->mapToGlobal(p));
        QMouseEvent event(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }

    // The pointer enters the canvas at p, which then takes the keyboard focus.
    void pointTo(QPoint p)
    {
        QCursor::setPos(canvas()->mapToGlobal(p));
        for (QWidget* w : { static_cast<QWidget*>(canvas()), canvas()->imageAreaWidget() }) {
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(w, &enter);
        }
        send(canvas(), QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        ASSERT_EQ(QApplication::focusWidget(), canvas());
    }

    // keys: a key sequence such as "M", "Ctrl+-" or "Esc", clicked on the focused widget.
    static void key(QString const& keys)
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "no focus for " << keys.toStdString();
        int const combined = QKeySequence(keys)[0];
        QTest::keyClick(focus, Qt::Key(combined & ~Qt::KeyboardModifierMask),
            Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
        // A button's key clicks it once its press has been shown.
        auto anyDown = [] {
            for (QAbstractButton* b : MainWindow::instance()->findChildren<QAbstractButton*>())
                if (b->isDown())
                    return true;
            return false;
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return !anyDown(); }, 2000));
    }
    static void keyDown(Qt::Key k)
    {
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keyPress(QApplication::focusWidget(), k);
    }
    static void keyUp(Qt::Key k)
    {
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keyRelease(QApplication::focusWidget(), k);
    }
    // The pause between two keys of a user: the tasks posted so far have run.
    static void runPosted()
    {
        bool ran = false;
        invoke([&ran] { ran = true; });
        ASSERT_TRUE(QTest::qWaitFor([&ran] { return ran; }, 5000));
    }

    // M over the canvas: a new mask, current, its name editor open; the pointer comes back.
    void newMask()
    {
        pointTo(centre());
        int const rows = ui()->masksPanel->list()->count();
        key("M");
        ASSERT_EQ(ui()->masksPanel->list()->count(), rows + 1);
        runPosted();
        pointTo(centre());
    }
    int currentSlot() const { return ui()->masksPanel->tools().currentMask(); }

    // The full-image pixel under canvas point p of the fitted view (the picture is centred).
    QPoint pixelAt(QPoint p) const
    {
        QWidget* area = canvas()->imageAreaWidget();
        HDRImage const& full = *canvas()->document();
        float const s = canvas()->getScaleFactor();
        QPoint const a = area->mapFrom(canvas(), p);
        float const left = float(area->width() - qRound(float(full.width()) * s)) / 2.0f;
        float const top = float(area->height() - qRound(float(full.height()) * s)) / 2.0f;
        return QPoint(int((float(a.x()) - left) / s), int((float(a.y()) - top) / s));
    }
    // Coverage 0..255 of mask slot under canvas point p, in the full image or its preview.
    int coverage(int slot, QPoint p, bool preview = false) const
    {
        HDRImage const& image = preview ? *canvas()->preview() : *canvas()->document();
        QPoint q = pixelAt(p);
        if (preview)
            q = q * image.width() / canvas()->document()->width();
        HDRImageTest::Rows32 rows(image.width(), image.height());
        image.copyMaskToRGB32(slot, rows.callback());
        return int(rows.at(q.x(), q.y()) >> 24);
    }

    Slider* slider(char const* control) const
    {
        auto* row = namedChild<QWidget>(ui()->basicPanel, control);
        return row ? namedChild<Slider>(row, "slider") : nullptr;
    }
    QSpinBox* spinBox(char const* control) const
    {
        auto* row = ui()->basicPanel->findChild<QWidget*>(control);
        return row ? row->findChild<QSpinBox*>("spinBox") : nullptr;
    }
    QStringList historyRows(int slot) const
    {
        QStringList rows;
        HistoryWidget* list = ui()->historyPanel->list(slot);
        for (int row = 0; row < list->count(); ++row)
            rows << list->item(row)->text();
        return rows;
    }

    std::unique_ptr<MainWindow> window;
};

struct TypingCase {
    char const* name;
    char const* focus; // "canvas", a parameter row of the Basic panel, or "name" (the mask's name)
    std::vector<char const*> keys;
    int value; // the row's value afterwards; only for typed numbers
    int opacity; // tools opacity in percent
    int brushSize;
    // How the row gets the focus: a click on the slider's middle (its handle at 0), "groove"
    // (a click beside the handle), "tab" (Tab from the number of the row above); the last two also check
    // that the typed number is one history row.
    char const* via = nullptr;
};
int const unchecked = -1000;

void PrintTo(TypingCase const& c, std::ostream* os)
{
    *os << c.name;
}

TypingCase const typingCases[] = {
    { "DigitsOnTheBrightnessSlider", "brightness", { "2", "5" }, 25, 100, 4 },
    { "DigitsOnTheMidtonesSlider", "midtones", { "4", "0" }, 40, 100, 4 },
    { "BracketsOnASlider", "brightness", { "]" }, unchecked, 100, 5 },
    { "DigitsOnTheCanvas", "canvas", { "7" }, unchecked, 70, 4 },
    { "BracketsOnTheCanvas", "canvas", { "[" }, unchecked, 100, 3 },
    { "DigitsAndBracketsInTheName", "name", { "7", "]", "Ctrl+]" }, unchecked, 100, 4 },
    { "DigitsAfterAGrooveClick", "shadows", { "4", "5", "Tab" }, 45, 100, 4, "groove" },
    { "DigitsAfterAGrooveClickOnBrightness", "brightness", { "2", "5", "Tab" }, 25, 100, 4, "groove" },
    { "DigitsAfterAHandleClick", "shadows", { "4", "5", "Tab" }, 45, 100, 4, "handle" },
    { "DigitsAfterTab", "shadows", { "4", "5", "Tab" }, 45, 100, 4, "tab" },
};

class MainWindowTypingTest : public MainWindowKeysTest, public ::testing::WithParamInterface<TypingCase> { };

// A typed number belongs to the focused slider's row, however the row got the focus, and the
// keys run with the pauses of a user's typing in between; the masks panel's digits and brackets
// act with the canvas or a slider focused (brush chosen), never on keys typed into a text field.
TEST_P(MainWindowTypingTest, TypedNumbersGoToTheFocusedControl)
{
    TypingCase const& c = GetParam();
    open();
    newMask();
    QWidget* target = canvas();
    if (std::string(c.focus) == "name") {
        key("M"); // the second mask's name editor keeps the focus
        target = QApplication::focusWidget();
        ASSERT_TRUE(qobject_cast<QLineEdit*>(target));
    } else if (std::string(c.focus) != "canvas") {
        Slider* s = slider(c.focus);
        ASSERT_TRUE(s && s->isVisible());
        std::string const via = c.via ? c.via : "handle";
        if (via == "tab") {
            QSpinBox* above = spinBox("midtonesBlacks");
            ASSERT_TRUE(above);
            above->setFocus(Qt::MouseFocusReason);
            runPosted();
            key("Tab");
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus && s->parentWidget()->isAncestorOf(focus)) << "Tab goes on to the row";
        } else {
            int const x = via == "groove" ? s->width() / 5 : s->width() / 2;
            QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(x, s->height() / 2));
            ASSERT_EQ(QApplication::focusWidget(), s) << "a click gives the slider the focus";
            if (via == "groove") {
                ASSERT_LT(s->value(), -30) << "the handle jumps to the click";
            }
        }
        runPosted();
        target = s;
    }
    QStringList const rowsBefore = historyRows(currentSlot());
    for (char const* k : c.keys) {
        key(k);
        runPosted();
    }
    MasksTools const tools = ui()->masksPanel->tools();
    EXPECT_EQ(qRound(tools.toolsOpacity() * 100.0f), c.opacity);
    EXPECT_EQ(tools.brushSize(), c.brushSize);
    EXPECT_FLOAT_EQ(tools.brushHardness(), 0.5f);
    if (c.value != unchecked) {
        auto* s = qobject_cast<Slider*>(target);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->value(), c.value);
    }
    if (c.via) {
        QStringList const rows = historyRows(currentSlot());
        ASSERT_EQ(rows.size(), rowsBefore.size() + 1) << qPrintable(rows.join(" | "));
        EXPECT_TRUE(rows.last().endsWith(": " + QString::number(c.value))) << qPrintable(rows.last());
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, MainWindowTypingTest, ::testing::ValuesIn(typingCases),
    [](auto const& info) { return std::string(info.param.name); });

// Where the style paints a slider's handle, as the slider itself asks it.
QRect handleRect(QSlider* s)
{
    struct Access : QSlider {
        using QSlider::initStyleOption;
    };
    void (QSlider::*init)(QStyleOptionSlider*) const = &Access::initStyleOption;
    QStyleOptionSlider option;
    (s->*init)(&option);
    return s->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, s);
}

// A click on a slider's handle keeps its value and makes no history row, wherever on the
// handle it lands (Shadows at 30 used to become 31, with the row "Shadows: 31"); a press on
// the handle and a move drag it from there, and a click beside it still jumps.
TEST_F(MainWindowKeysTest, AClickOnTheHandleKeepsTheValueAndADragMovesIt)
{
    open();
    ui()->historyPanel->addItem("Create image", nullptr, true, false); // as a created picture starts
    Slider* s = slider("shadows");
    ASSERT_TRUE(s && s->isVisible());
    s->setValue(30);
    ui()->historyPanel->endUpdate();
    runPosted();
    auto shadows = [&] { return window->preset()->parameters[MaskPreset::Shadows]; };
    ASSERT_EQ(shadows(), 30);
    QStringList const rows = historyRows(currentSlot());
    ASSERT_FALSE(rows.isEmpty());

    QRect const handle = handleRect(s);
    ASSERT_TRUE(s->rect().contains(handle.center()));
    int const y = handle.center().y();
    for (int x : { handle.center().x(), handle.left(), handle.left() + 1, handle.center().x() + 1, handle.right() }) {
        SCOPED_TRACE(
            testing::Message() << "pressed at x " << x << " of the handle " << handle.left() << ".." << handle.right());
        QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
        runPosted();
        EXPECT_EQ(s->value(), 30);
        EXPECT_EQ(shadows(), 30);
        EXPECT_EQ(historyRows(currentSlot()), rows);
        EXPECT_EQ(handleRect(s), handle);
    }

    // A drag from the handle moves it by the pointer's way and leaves one row.
    QPoint const from = handle.center(), to = from + QPoint(s->width() / 8, 0);
    QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, from);
    EXPECT_EQ(s->value(), 30);
    QMouseEvent move(
        QEvent::MouseMove, QPointF(to), QPointF(s->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s, &move);
    QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, to);
    runPosted();
    int const dragged = s->value();
    EXPECT_GT(dragged, 40);
    EXPECT_EQ(shadows(), dragged);
    EXPECT_NEAR(handleRect(s).center().x(), to.x(), 2);
    QStringList const afterDrag = historyRows(currentSlot());
    ASSERT_EQ(afterDrag.size(), rows.size() + 1);
    EXPECT_EQ(afterDrag.last(), "Shadows: " + QString::number(dragged));

    // A click beside the handle jumps there.
    QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(s->width() / 5, y));
    runPosted();
    EXPECT_LT(s->value(), -30);
    EXPECT_EQ(historyRows(currentSlot()).size(), afterDrag.size() + 1);
}

struct NextPictureCase {
    char const* name;
    // What is done on the first, small picture: "wheel" (a zoom-out step still to be rendered),
    // "click" (a click zoom), "100%" / "zoom in" (their keys), "held press" (a press whose
    // release comes after the next picture is shown).
    char const* step;
};

void PrintTo(NextPictureCase const& c, std::ostream* os)
{
    *os << c.name;
}

NextPictureCase const nextPictureCases[] = {
    { "AfterAWheelStep", "wheel" },
    { "AfterAClickZoom", "click" },
    { "AfterThe100Key", "100%" },
    { "AfterTheZoomInKey", "zoom in" },
    { "AfterAPressHeldAcrossTheOpening", "held press" },
};

class MainWindowNextPictureTest : public MainWindowKeysTest, public ::testing::WithParamInterface<NextPictureCase> { };

// Whatever was done to the scale of the last picture, a picture opened next starts fitted: a
// picture larger than the canvas is scaled down, with no scroll bars.
TEST_P(MainWindowNextPictureTest, OpensFitted)
{
    std::string const step = GetParam().step;
    open();
    QPoint const p = centre();
    // A press counts as a click only some time after the last one.
    auto press = [&] {
        QTest::qWait(400);
        send(canvas(), QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    };
    auto release = [&] { send(canvas(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); };
    if (step == "wheel") {
        canvas()->repaint();
        QWheelEvent wheel(QPointF(p), QPointF(canvas()->mapToGlobal(p)), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas(), &wheel);
        ASSERT_TRUE(canvas()->isStepPending());
    } else if (step == "click") {
        press();
        release();
        ASSERT_FALSE(canvas()->isFitMode());
    } else if (step == "100%") {
        pointTo(p);
        canvas()->zoomIn();
        key(ui()->actionViewAt100->shortcut().toString());
        ASSERT_FLOAT_EQ(canvas()->getScaleFactor(), 1.0f);
        ASSERT_FALSE(canvas()->isFitMode());
    } else if (step == "zoom in") {
        pointTo(p);
        key(ui()->actionZoomIn->shortcut().toString());
        ASSERT_GT(canvas()->getScaleFactor(), 1.0f);
    } else if (step == "held press") {
        press();
    }

    window->setImage(HDRImageTest::syntheticImage(1600, 1100));
    if (step == "held press")
        release();
    QApplication::processEvents();
    EXPECT_TRUE(canvas()->isFitMode());
    EXPECT_LT(canvas()->getScaleFactor(), 1.0f);
    EXPECT_NEAR(canvas()->getScaleFactor(), canvas()->fitFactor(), 1e-6f);
    EXPECT_TRUE(canvas()->isAllVisible());
    EXPECT_FALSE(canvas()->horizontalBar()->isVisible());
    EXPECT_FALSE(canvas()->verticalBar()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Keys, MainWindowNextPictureTest, ::testing::ValuesIn(nextPictureCases),
    [](auto const& info) { return std::string(info.param.name); });

// Over the canvas F holds the colour read-out, also with a mask selected; with the pointer
// elsewhere F chooses the fill tool. In a spin box F is the spin box's key.
TEST_F(MainWindowKeysTest, FHoldsTheReadOutOverTheCanvasAndChoosesFillElsewhere)
{
    open();
    newMask();
    QSignalSpy readOut(canvas(), &ImageArea::currentColorChanged);
    QPoint const a = centre() - QPoint(120, 40), b = centre() + QPoint(100, 60);
    send(canvas(), QEvent::MouseMove, b, Qt::NoButton, Qt::NoButton);
    ASSERT_FALSE(readOut.isEmpty());
    QColor const atB = readOut.last().at(0).value<QColor>();
    pointTo(a);
    QColor const atA = readOut.last().at(0).value<QColor>();
    ASSERT_NE(atA, atB) << "two places of different colour";

    keyDown(Qt::Key_F);
    EXPECT_TRUE(canvas()->isFrozen());
    EXPECT_EQ(ui()->masksPanel->tools().tool(), MasksTools::BrushTool) << "F over the canvas is no tool key";
    int const seen = readOut.count();
    send(canvas(), QEvent::MouseMove, b, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(readOut.count(), seen) << "a held read-out does not follow the pointer";
    keyUp(Qt::Key_F);
    EXPECT_FALSE(canvas()->isFrozen());
    ASSERT_GT(readOut.count(), seen) << "releasing F reads out at once";
    EXPECT_EQ(readOut.last().at(0).value<QColor>(), atB);

    // A spin box with the focus and the pointer over the picture: F is typed, nothing held.
    auto* spin = namedChild<QSpinBox>(namedChild<QWidget>(ui()->basicPanel, "brightness"), "spinBox");
    ASSERT_TRUE(spin);
    spin->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QApplication::focusWidget() == spin || spin->isAncestorOf(QApplication::focusWidget()));
    send(canvas(), QEvent::MouseMove, a, Qt::NoButton, Qt::NoButton);
    keyDown(Qt::Key_F);
    EXPECT_FALSE(canvas()->isFrozen());
    send(canvas(), QEvent::MouseMove, b, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(readOut.last().at(0).value<QColor>(), atB) << "the read-out follows the pointer";
    keyUp(Qt::Key_F);
    EXPECT_EQ(ui()->masksPanel->tools().tool(), MasksTools::BrushTool);

    // The pointer goes on over the masks panel; the canvas keeps the focus.
    pointTo(a);
    QCursor::setPos(ui()->masksPanel->mapToGlobal(ui()->masksPanel->rect().center()));
    key("F");
    EXPECT_FALSE(canvas()->isFrozen());
    EXPECT_EQ(ui()->masksPanel->tools().tool(), MasksTools::FillTool);
}

// N held over the canvas shows the neutral view until it is released.
TEST_F(MainWindowKeysTest, NHoldsTheNeutralView)
{
    open();
    pointTo(centre());
    QSignalSpy neutral(canvas(), &ImageArea::setNeutralPreset);
    keyDown(Qt::Key_N);
    EXPECT_TRUE(canvas()->document()->neutralRendering);
    EXPECT_TRUE(canvas()->preview()->neutralRendering);
    EXPECT_TRUE(ui()->actionShowNeutral->isChecked());
    keyUp(Qt::Key_N);
    EXPECT_FALSE(canvas()->document()->neutralRendering);
    ASSERT_EQ(neutral.count(), 2);
    EXPECT_TRUE(neutral.at(0).at(0).toBool());
    EXPECT_FALSE(neutral.at(1).at(0).toBool());
}

// Shift held over the canvas pans only while a mask is selected; its release brings the tool's
// cursor back.
TEST_F(MainWindowKeysTest, ShiftPansOnlyWithAMaskSelected)
{
    open();
    pointTo(centre());
    keyDown(Qt::Key_Shift);
    EXPECT_FALSE(canvas()->isPanMode());
    keyUp(Qt::Key_Shift);
    newMask();
    keyDown(Qt::Key_Shift);
    EXPECT_TRUE(canvas()->isPanMode());
    EXPECT_EQ(canvas()->imageAreaWidget()->cursor().shape(), Qt::SizeAllCursor);
    keyUp(Qt::Key_Shift);
    EXPECT_FALSE(canvas()->isPanMode());
    EXPECT_EQ(canvas()->imageAreaWidget()->cursor().shape(), Qt::BitmapCursor) << "the brush cursor again";
}

struct LostReleaseCase {
    char const* name;
    bool rightButton; // the right button pressed while panning, besides Shift, is let go elsewhere
};

void PrintTo(LostReleaseCase const& c, std::ostream* os)
{
    *os << c.name;
}

LostReleaseCase const lostReleaseCases[] = {
    { "Shift", false },
    { "ShiftAndRightButton", true },
};

class MainWindowLostReleaseTest : public MainWindowKeysTest, public ::testing::WithParamInterface<LostReleaseCase> {
protected:
    void mouse(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons,
        Qt::KeyboardModifiers modifiers) const
    {
        QCursor::setPos(canvas()->mapToGlobal(p));
        QMouseEvent event(type, QPointF(p), QPointF(canvas()->mapToGlobal(p)), button, buttons, modifiers);
        QApplication::sendEvent(canvas(), &event);
    }
};

// Shift (and the right button of the neutral view while panning) let go over another program:
// the window never hears the release. The next stroke, made without them, still paints the
// selected mask along its whole way, and the picture is shown with its adjustments again.
TEST_P(MainWindowLostReleaseTest, TheNextStrokePaints)
{
    LostReleaseCase const& c = GetParam();
    open();
    newMask();
    int const slot = currentSlot();
    ASSERT_EQ(slot, 1);
    pointTo(centre());
    keyDown(Qt::Key_Shift);
    ASSERT_TRUE(canvas()->isPanMode());
    if (c.rightButton) {
        mouse(QEvent::MouseButtonPress, centre(), Qt::RightButton, Qt::RightButton, Qt::ShiftModifier);
        ASSERT_TRUE(canvas()->document()->neutralRendering);
    }
    // The releases go to another program; the pointer comes back to the picture.
    pointTo(centre());

    QPoint const from = centre() - QPoint(70, 0), to = centre() + QPoint(70, 0);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    for (int i = 1; i <= 7; ++i)
        mouse(QEvent::MouseMove, from + (to - from) * i / 7, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);

    EXPECT_FALSE(canvas()->isPanMode());
    EXPECT_FALSE(canvas()->document()->neutralRendering);
    for (QPoint const& p : { from, centre(), to })
        EXPECT_GT(coverage(slot, p), 200) << "at " << p.x() << ", " << p.y();
}

INSTANTIATE_TEST_SUITE_P(Keys, MainWindowLostReleaseTest, ::testing::ValuesIn(lostReleaseCases),
    [](auto const& info) { return std::string(info.param.name); });

struct HeldCase {
    char const* name;
    char const* tool; // the tool key
    char const* key; // pressed while the mouse holds the gesture
    bool kept; // whether the gesture is in mask 1 afterwards
};

void PrintTo(HeldCase const& c, std::ostream* os)
{
    *os << c.name;
}

HeldCase const heldCases[] = {
    { "BrushEscape", "B", "Esc", false },
    { "BrushReturn", "B", "Return", true },
    { "BrushNewMask", "B", "M", true },
    { "BrushAt100", "B", "Ctrl+Alt+0", true },
    { "GradientReturn", "L", "Return", true },
    { "GradientAt100", "L", "Ctrl+Alt+0", true },
};

class MainWindowHeldPressTest : public MainWindowKeysTest, public ::testing::WithParamInterface<HeldCase> { };

// A key pressed while the mouse still holds a brush stroke or a gradient drag first finishes
// the gesture (Escape throws it away), in the full image and the preview as on screen; nothing
// of it turns up in the mask edited next.
TEST_P(MainWindowHeldPressTest, AKeyFinishesTheGestureFirst)
{
    HeldCase const& c = GetParam();
    open(true);
    newMask();
    ASSERT_EQ(currentSlot(), 1);
    key(c.tool);
    bool const brush = std::string(c.tool) == "B";
    int const y = centre().y() - 80;
    QPoint const from(centre().x() - 60, y), to(centre().x() + 60, y);
    // The brush covers the middle of its stroke; the gradient is full before its start.
    QPoint const probe = brush ? QPoint(centre().x(), y) : QPoint(centre().x() - 90, y);
    QPoint const fullProbe = pixelAt(probe);
    QPoint const fullFrom = pixelAt(from), fullTo = pixelAt(to);
    float const reach = 6.0f * std::pow(1.75f, 4.0f) / canvas()->getScaleFactor() + 8.0f; // brush size 4

    pointTo(from);
    send(canvas(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 6; ++i)
        send(canvas(), QEvent::MouseMove, from + (to - from) * i / 6, Qt::NoButton, Qt::LeftButton);
    key(c.key);
    pointTo(to);
    send(canvas(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    if (!canvas()->isFitMode())
        key("Ctrl+0"); // back to the fitted view that the probes are placed in

    auto covered = [&](int slot, bool preview) {
        HDRImage const& image = preview ? *canvas()->preview() : *canvas()->document();
        QPoint const q = preview ? fullProbe * image.width() / canvas()->document()->width() : fullProbe;
        HDRImageTest::Rows32 rows(image.width(), image.height());
        image.copyMaskToRGB32(slot, rows.callback());
        return int(rows.at(q.x(), q.y()) >> 24);
    };
    if (brush && c.kept) {
        // Nothing is painted away from the stroke.
        HDRImage const& full = *canvas()->document();
        HDRImageTest::Rows32 rows(full.width(), full.height());
        full.copyMaskToRGB32(1, rows.callback());
        int stray = 0;
        for (int y = 0; y < full.height(); y += 4)
            for (int x = 0; x < full.width(); x += 4) {
                float const t = std::clamp(float(x - fullFrom.x()) / float(fullTo.x() - fullFrom.x()), 0.0f, 1.0f);
                float const dx = float(x) - (float(fullFrom.x()) + t * float(fullTo.x() - fullFrom.x()));
                float const dy = float(y - fullFrom.y());
                if (std::hypot(dx, dy) > reach && (rows.at(x, y) >> 24) != 0)
                    ++stray;
            }
        EXPECT_EQ(stray, 0) << "pixels painted away from the stroke";
    }
    for (bool preview : { false, true }) {
        if (c.kept)
            EXPECT_GT(covered(1, preview), 200) << (preview ? "preview" : "full image");
        else
            EXPECT_EQ(covered(1, preview), 0) << (preview ? "preview" : "full image");
    }

    // The next stroke, on another mask and far below, takes nothing of the first gesture.
    if (currentSlot() == 1)
        newMask();
    int const next = currentSlot();
    ASSERT_NE(next, 1);
    pointTo(centre());
    key("B");
    QPoint const below(centre().x(), centre().y() + 80);
    send(canvas(), QEvent::MouseButtonPress, below, Qt::LeftButton, Qt::LeftButton);
    send(canvas(), QEvent::MouseMove, below + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    send(canvas(), QEvent::MouseButtonRelease, below + QPoint(30, 0), Qt::LeftButton, Qt::NoButton);
    for (bool preview : { false, true }) {
        EXPECT_GT(coverage(next, below, preview), 60) << "the next stroke";
        EXPECT_EQ(covered(next, preview), 0) << (preview ? "preview" : "full image");
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, MainWindowHeldPressTest, ::testing::ValuesIn(heldCases),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
