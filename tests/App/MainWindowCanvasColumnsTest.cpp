// In the program's own look (its style sheet gives the dock separators a width of 1 px), a press
// sent to the top-level window at the screen position of the picture's first, second or third
// column acts like a press anywhere else on the picture: pan, zoom click, brush, fill and both
// gradients, at 100 % scrolled to the left and at fit. The separator beside the canvas does not
// take the press.
#include "App/MaskKeysWindow.h"
#include "App/PictureCorner.h"
#include "App/Startup.h"
#include "common/NamedChild.h"

#include "Editor/ImageArea.h"
#include "HDR-Engine/HDRImage.h"
#include "Panels/MasksPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Sends one gesture per case to the top-level QWindow and checks its effect on the canvas. SetUp
// loads a picture, sets the zoom and stores the point to press in `at`, and the test body then
// drives the gesture through press, dragTo and release. Those helpers take points of the drawing
// widget and turn them into window coordinates by way of the screen. Pan and zoom click are judged
// by the scroll bars and the fit mode, the mask tools by the mask byte stored in the document
// before and after. The look applies to the whole application, so it is set once for the suite and
// put back at its end.
enum class Gesture { Pan, ZoomClick, Brush, Fill, LinearGradient, RadialGradient };

struct ColumnCase {
    // Becomes the test's name and the file name of a saved picture, so it must be unique in the
    // table and hold only letters, digits and underscores.
    char const* name;
    Gesture gesture;
    int column; // 0: the picture's first screen column
    bool fit;
};

// GoogleTest finds this overload by argument lookup; without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(ColumnCase const& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowCanvasColumnsTest : public MaskKeysWindow, public ::testing::WithParamInterface<ColumnCase> {
protected:
    static void SetUpTestSuite()
    {
        MaskKeysWindow::SetUpTestSuite();
        // These four settings belong to the application and outlive the window, so they are read
        // before applyLook runs and restored in TearDownTestSuite; otherwise later suites in the
        // same process could inherit this look.
        savedSheet = qApp->styleSheet();
        // The name is kept instead of the pointer, because QApplication owns its style and
        // setStyle replaces that object.
        savedStyle = QApplication::style()->objectName();
        savedFont = QApplication::font();
        savedInterval = QApplication::doubleClickInterval();
        Startup::applyLook(*qobject_cast<QApplication*>(qApp));
    }
    static void TearDownTestSuite()
    {
        qApp->setStyleSheet(savedSheet);
        QApplication::setStyle(savedStyle);
        QApplication::setFont(savedFont);
        QApplication::setDoubleClickInterval(savedInterval);
    }

    void SetUp() override
    {
        // A fatal failure inside the base SetUp only returns from that function; the macro makes
        // this one stop as well.
        ASSERT_NO_FATAL_FAILURE(MaskKeysWindow::SetUp());
        window->setImage(HDRImageTest::syntheticImage(1100, 800));
        QApplication::processEvents();
        // At 100 % both bars go to 0, so that the picture's left edge is in view and the pan case
        // can read its distance straight from the bars.
        if (GetParam().fit) {
            canvas()->fitToScreen();
        } else {
            canvas()->viewAt100();
            canvas()->horizontalBar()->setValue(0);
            canvas()->verticalBar()->setValue(0);
        }
        QApplication::processEvents();
        // The zoom click expects this state to flip, so the start must be certain.
        ASSERT_EQ(canvas()->isFitMode(), GetParam().fit);
        std::optional<QPoint> const corner = pictureCorner(*canvas(), area());
        // Stops before the empty optional would be dereferenced below.
        ASSERT_TRUE(corner);
        // Column 2 gives the corner plus (2, 100). With 100 rows above the point, the pan's 80
        // pixels upward still end 20 rows below the picture's top, while its 60 pixels to the left
        // run out past the picture's edge.
        at = *corner + QPoint(GetParam().column, 100);
    }

    ImageArea* canvas() const { return ui()->imageArea; }
    QWidget* area() const { return canvas()->imageAreaWidget(); }
    QWindow* handle() const { return MainWindow::instance()->windowHandle(); }
    // A point of the drawing widget as the top-level window receives it from the screen.
    QPoint onWindow(QPoint p) const { return handle()->mapFromGlobal(area()->mapToGlobal(p)); }
    // Describes the topmost widget at the point for failure messages; widgetAt gives null where
    // the application has no widget.
    QString widgetUnder(QPoint p) const
    {
        QWidget* w = QApplication::widgetAt(area()->mapToGlobal(p));
        return w ? QString("%1 \"%2\"").arg(w->metaObject()->className(), w->objectName()) : QString("nothing");
    }

    // The events go to the window and not to the canvas, so Qt picks the receiving widget by
    // position. Sending them to the widget directly would pass even if a neighbour covered the
    // point.
    void press(QPoint p) const
    {
        QTest::mouseMove(handle(), onWindow(p));
        QTest::mousePress(handle(), Qt::LeftButton, Qt::NoModifier, onWindow(p));
    }
    void release(QPoint p) const
    {
        QTest::mouseRelease(handle(), Qt::LeftButton, Qt::NoModifier, onWindow(p));
        // Handles what the release has queued, so that callers can check the result right away.
        QApplication::processEvents();
    }
    // Needs a press before it and ends with the release. Multiplying before dividing makes the
    // fourth step land exactly on the target: a drag by (-60, -80) moves through (-15, -20), (-30,
    // -40) and (-45, -60).
    void dragTo(QPoint from, QPoint to) const
    {
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(handle(), onWindow(from + (to - from) * i / 4));
        release(to);
    }

    // Makes a mask and chooses the tool; returns the mask's slot.
    int newMask(char const* tool) const
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
        EXPECT_TRUE(buttonsUp());
        MasksPanel* masks = ui()->masksPanel;
        auto* button = namedChild<QAbstractButton>(masks, tool);
        // The ASSERT macros need a void function, so this one records failures and goes on; hence
        // the null checks below.
        EXPECT_NE(button, nullptr);
        if (button && !button->isChecked())
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        EXPECT_TRUE(button && button->isChecked());
        return masks->tools().currentMask();
    }
    // Maps the point from the drawing widget to the canvas and on to a picture pixel, then reads
    // the document's mask, not the colours on screen.
    int maskByteUnder(int slot, QPoint p) const
    {
        QPoint pixel;
        EXPECT_TRUE(canvas()->pixelUnder(area()->mapTo(canvas(), p), &pixel));
        return HDRImageTest::storedMaskByte(*window->document(), slot, pixel.x(), pixel.y());
    }

    // With OMBRIX_COLUMNS_PICTURES naming a folder: the dock's edge and the picture's first
    // columns around the press, enlarged four times, for people to look at.
    void savePicture() const
    {
        QString const folder = qEnvironmentVariable("OMBRIX_COLUMNS_PICTURES");
        if (folder.isEmpty())
            return;
        QWidget* frame = MainWindow::instance();
        // Reaches 40 pixels left of and above the press and is 120 by 80 in size, so the press
        // sits a third of the way across and halfway down.
        QRect const around(area()->mapTo(frame, at) - QPoint(40, 40), QSize(120, 80));
        QImage const picture = frame->grab(around).toImage();
        picture.scaled(picture.size() * 4).save(folder + "/" + GetParam().name + ".png");
    }

    // In the drawing widget's coordinates; set by SetUp.
    QPoint at;
    static QString savedSheet;
    static QString savedStyle;
    static QFont savedFont;
    static int savedInterval;
};

QString MainWindowCanvasColumnsTest::savedSheet;
QString MainWindowCanvasColumnsTest::savedStyle;
QFont MainWindowCanvasColumnsTest::savedFont;
int MainWindowCanvasColumnsTest::savedInterval = 0;

TEST_P(MainWindowCanvasColumnsTest, TakesThePress)
{
    ColumnCase const c = GetParam();
    // Adds the widget found before the gesture to each failure message below, which tells who took
    // the press instead.
    SCOPED_TRACE(("under the point: " + widgetUnder(at)).toStdString());
    QPoint const to = at + QPoint(200, 0);

    switch (c.gesture) {
    case Gesture::Pan:
        press(at);
        dragTo(at, at - QPoint(60, 80));
        // The bars started at 0, so their values equal the drag's length; this needs a picture at
        // least that much larger than the view.
        EXPECT_EQ(canvas()->horizontalBar()->value(), 60);
        EXPECT_EQ(canvas()->verticalBar()->value(), 80);
        break;
    case Gesture::ZoomClick:
        press(at);
        release(at);
        EXPECT_EQ(canvas()->isFitMode(), !c.fit);
        break;
    case Gesture::Brush:
    case Gesture::Fill: {
        int const slot = newMask(c.gesture == Gesture::Brush ? "brushButton" : "fillButton");
        // Slot 0 is the base image, so a new mask must have a higher one.
        ASSERT_GT(slot, 0);
        // An empty mask at the start proves that the later value comes from this press.
        ASSERT_EQ(maskByteUnder(slot, at), 0);
        press(at);
        release(at);
        EXPECT_GT(maskByteUnder(slot, at), 150);
        savePicture();
        break;
    }
    case Gesture::LinearGradient:
    case Gesture::RadialGradient: {
        bool const linear = c.gesture == Gesture::LinearGradient;
        int const slot = newMask(linear ? "linearGradientButton" : "radialGradientButton");
        ASSERT_GT(slot, 0);
        // Near the start, where either gradient is at its full strength.
        QPoint const painted = linear ? at + (to - at) / 10 : at;
        // For the linear gradient this is 20 pixels right of the press, 200 / 10; for the radial
        // one it is the press point itself.
        ASSERT_EQ(maskByteUnder(slot, painted), 0);
        press(at);
        dragTo(at, to);
        // Return ends the adjusting of the gradient; the check for pending pixels below confirms
        // that nothing is left unmerged.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_GT(maskByteUnder(slot, painted), 150);
        EXPECT_EQ(HDRImageTest::pendingPixels(*window->document()), 0);
        break;
    }
    }
}

ColumnCase const columnCases[] = {
    { "PanFirstColumn", Gesture::Pan, 0, false },
    { "PanSecondColumn", Gesture::Pan, 1, false },
    { "PanThirdColumn", Gesture::Pan, 2, false },
    { "ZoomClickFirstColumn", Gesture::ZoomClick, 0, false },
    { "ZoomClickSecondColumn", Gesture::ZoomClick, 1, false },
    { "ZoomClickThirdColumn", Gesture::ZoomClick, 2, false },
    { "BrushFirstColumn", Gesture::Brush, 0, false },
    { "BrushSecondColumn", Gesture::Brush, 1, false },
    { "BrushThirdColumn", Gesture::Brush, 2, false },
    { "FillFirstColumn", Gesture::Fill, 0, false },
    { "FillSecondColumn", Gesture::Fill, 1, false },
    { "FillThirdColumn", Gesture::Fill, 2, false },
    { "LinearGradientFirstColumn", Gesture::LinearGradient, 0, false },
    { "LinearGradientSecondColumn", Gesture::LinearGradient, 1, false },
    { "LinearGradientThirdColumn", Gesture::LinearGradient, 2, false },
    { "RadialGradientFirstColumn", Gesture::RadialGradient, 0, false },
    { "RadialGradientSecondColumn", Gesture::RadialGradient, 1, false },
    { "RadialGradientThirdColumn", Gesture::RadialGradient, 2, false },
    { "ZoomClickFirstColumnAtFit", Gesture::ZoomClick, 0, true },
    { "BrushFirstColumnAtFit", Gesture::Brush, 0, true },
    { "FillFirstColumnAtFit", Gesture::Fill, 0, true },
    { "LinearGradientFirstColumnAtFit", Gesture::LinearGradient, 0, true },
    { "RadialGradientFirstColumnAtFit", Gesture::RadialGradient, 0, true },
};

INSTANTIATE_TEST_SUITE_P(InTheProgramsLook, MainWindowCanvasColumnsTest, ::testing::ValuesIn(columnCases),
    [](::testing::TestParamInfo<ColumnCase> const& info) { return std::string(info.param.name); });

} // namespace
