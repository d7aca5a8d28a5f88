/*
 * Drives a DockWidget inside a shown QMainWindow and checks what must change, and change back,
 * between docked and floating: height limits, button icon, title bar style, painted border and
 * mask. State is switched either with setFloating() or with a click on the title bar's own button,
 * which has to lead to the same isFloating() answer. A fresh Window is built for each test, and
 * for each row of the height table, so no dock state carries over. The last test covers closing,
 * which hides the dock but must keep it and its panel alive.
 */
#include "Widgets/DockWidget.h"
#include "Widgets/DockTitleBar.h"
#include "Widgets/IccPalette.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

namespace {

struct Window {
    QMainWindow main;
    // Declared after main because its initializer passes &main. The main window is the dock's Qt
    // parent and deletes it, so there is no delete here.
    DockWidget* dock = new DockWidget(&main);
    Window()
    {
        main.setCentralWidget(new QLabel("picture"));
        dock->setWindowTitle("History");
        dock->setWidget(new QWidget);
        main.addDockWidget(Qt::RightDockWidgetArea, dock);
        main.resize(600, 400);
        main.show();
    }
};

QPushButton* titleButton(DockWidget* dock)
{
    // Gives null if the title bar has no button of that object name, hence the assertion in the
    // caller.
    return dock->titleBarWidget()->findChild<QPushButton*>("pushButton");
}

} // namespace

TEST(DockWidget, HeightLimitsWhenFloatingAndDocked)
{
    struct Case {
        int minimum, maximum;
        int floatingMinimum, floatingMaximum;
        int dockedMinimum, dockedMaximum;
    };
    // Explicit limits only: an unlimited maximum is Qt's dock layout's to set (it caps
    // floating docks at its own layout maximum on X11).
    Case const cases[] = {
        { 100, 300, 105, 305, 100, 300 },
        { 60, 120, 65, 125, 60, 120 },
    };
    for (Case const& c : cases) {
        Window w;
        // The limits are set while docked. Floating raises both by 5, so 100 to 300 becomes 105 to
        // 305, and docking takes the 5 off again.
        w.dock->setMinimumHeight(c.minimum);
        w.dock->setMaximumHeight(c.maximum);
        w.dock->setFloating(true);
        EXPECT_EQ(w.dock->minimumHeight(), c.floatingMinimum);
        EXPECT_EQ(w.dock->maximumHeight(), c.floatingMaximum);
        w.dock->setFloating(false);
        EXPECT_EQ(w.dock->minimumHeight(), c.dockedMinimum);
        EXPECT_EQ(w.dock->maximumHeight(), c.dockedMaximum);
        // A second round trip does not drift.
        w.dock->setFloating(true);
        w.dock->setFloating(false);
        EXPECT_EQ(w.dock->minimumHeight(), c.dockedMinimum);
        EXPECT_EQ(w.dock->maximumHeight(), c.dockedMaximum);
    }
}

TEST(DockWidget, TitleButtonFloatsAndDocks)
{
    Window w;
    EXPECT_EQ(w.dock->windowTitle(), "History");
    QPushButton* button = titleButton(w.dock);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    // QIcon has no equality operator, so the icons are compared as rendered 9 x 9 images.
    QImage const floatingIcon = button->icon().pixmap(9, 9).toImage();
    button->click();
    EXPECT_TRUE(w.dock->isFloating());
    QImage const pinIcon = button->icon().pixmap(9, 9).toImage();
    EXPECT_NE(pinIcon, floatingIcon);
    EXPECT_TRUE(w.dock->titleBarWidget()->styleSheet().contains("transparent"));
    EXPECT_TRUE(w.dock->titleBarWidget()->findChild<QLabel*>("title")->font().bold());
    button->click();
    EXPECT_FALSE(w.dock->isFloating());
    EXPECT_EQ(button->icon().pixmap(9, 9).toImage(), floatingIcon);
    EXPECT_TRUE(w.dock->titleBarWidget()->styleSheet().contains("qlineargradient"));
    EXPECT_FALSE(w.dock->titleBarWidget()->findChild<QLabel*>("title")->font().bold());
}

TEST(DockWidget, FloatingDockPaintsItsTitleStrip)
{
    Window w;
    w.dock->setFloating(true);
    w.dock->resize(200, 150);
    processEventsFor(10);
    QImage const image = w.dock->grab().toImage();
    IccPalette const& palette = IccPalette::instance();
    // QRect::bottom() is top + height - 1, the last pixel row of the title bar, which is where the
    // border line is expected.
    int const bottom = w.dock->titleBarWidget()->geometry().bottom();
    EXPECT_EQ(image.pixelColor(60, bottom), palette.display(IccPalette::windowTitleBarBorder));
    EXPECT_FALSE(w.dock->mask().isEmpty());
    EXPECT_FALSE(w.dock->mask().contains(QPoint(0, 0))) << "rounded corner";
    EXPECT_TRUE(w.dock->mask().contains(QPoint(100, 75)));
    // An empty name matches any frame. The search stays with direct children because QLabel is a
    // QFrame too, and the title label deeper down could be found instead.
    auto* frame = w.dock->findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->testAttribute(Qt::WA_TransparentForMouseEvents));
    w.dock->setFloating(false);
    EXPECT_TRUE(w.dock->mask().isEmpty());
}

// Closing used to delete the dock and its panel while the window kept pointers to them.
TEST(DockWidget, ClosingHidesAndKeepsThePanel)
{
    Window w;
    // A QPointer turns null when its object is deleted, so the assertions below can test for
    // deletion without touching freed memory.
    QPointer<QWidget> panel = w.dock->widget();
    QPointer<DockWidget> dock = w.dock;
    EXPECT_TRUE(dock->close());
    processEventsFor(20);
    // Processing events by hand does not run a pending deleteLater(). Sending the deferred deletes
    // explicitly makes such a deletion happen now, where the next two lines notice it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(dock);
    ASSERT_TRUE(panel);
    EXPECT_FALSE(dock->isVisible());
    dock->show();
    EXPECT_TRUE(panel->isVisible());
}
