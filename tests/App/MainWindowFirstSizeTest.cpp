// The window at its first size in the program's own look: the whole window fits its frame,
// the toolbar shows every button and the dock tabs show their whole titles.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "Widgets/Settings.h"
#include "common/NamedChild.h"
#include "common/ProgramLook.h"

#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

class MainWindowFirstSizeTest : public AppTest {
protected:
    void SetUp() override
    {
        for (char const* key : { "FrameWindow/geometry", "FrameWindow/state", "MainWindow/geometry", "MainWindow/state",
                 "MainWindow/normalState" })
            Settings::remove(key);
    }

    // A first start: the window shown and arranged, then the frame restored from maximised to
    // its first size.
    std::unique_ptr<MainWindow> firstStart()
    {
        auto window = std::make_unique<MainWindow>(nullptr);
        int shown = 0;
        window->showWork.updateCheck = [] {};
        window->showWork.commandLine = [&shown] { ++shown; };
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown > 0; }, 5000));
        window->showWork.commandLine = [] {};
        MainWindow::instance()->showNormal();
        QTest::qWait(50);
        return window;
    }

    ProgramLook look;
};

TEST_F(MainWindowFirstSizeTest, WindowFitsItsFrameAndTheToolbarShowsEveryButton)
{
    auto window = firstStart();
    QWidget* frame = MainWindow::instance();
    EXPECT_EQ(frame->size(), QSize(1200, 710));
    EXPECT_LE(window->mapTo(frame, QPoint(window->width(), 0)).x(), frame->width()) << "the right edge is cut off";

    QToolBar* bar = window->form()->mainToolBar;
    auto* overflow = namedChild<QToolButton>(bar, "qt_toolbar_ext_button");
    ASSERT_NE(overflow, nullptr);
    EXPECT_FALSE(overflow->isVisible()) << "buttons are hidden behind the toolbar's overflow arrow";
    for (QAction* action : bar->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        QWidget* button = bar->widgetForAction(action);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible()) << qPrintable(action->objectName());
        EXPECT_LE(button->mapTo(frame, QPoint(button->width(), 0)).x(), frame->width())
            << qPrintable(action->objectName());
    }
}

TEST_F(MainWindowFirstSizeTest, DockTabsShowTheirWholeTitles)
{
    auto window = firstStart();
    QWidget* frame = MainWindow::instance();
    int bars = 0;
    for (QTabBar* bar : window->findChildren<QTabBar*>()) {
        if (!bar->isVisible())
            continue;
        ++bars;
        QStringList titles;
        for (int i = 0; i < bar->count(); ++i)
            titles << bar->tabText(i);
        SCOPED_TRACE(qPrintable(titles.join(", ")));
        // The tabs at their full widths: what the bar needs to show each title unshortened.
        EXPECT_LE(bar->sizeHint().width(), bar->width());
        EXPECT_LE(bar->mapTo(frame, QPoint(bar->sizeHint().width(), 0)).x(), frame->width());
    }
    EXPECT_EQ(bars, 2) << "the left pair and the right group of four";
}

// Whichever tab of each group is selected (clicked), at the first size and in a larger frame,
// every dock tab shows its whole title: the bar never shortens one, each tab holds its title
// with room on both sides, and all tabs lie inside the bar with no scroll arrows.
TEST_F(MainWindowFirstSizeTest, EveryDockTabShowsItsWholeTitleWhicheverIsSelected)
{
    auto window = firstStart();
    QWidget* frame = MainWindow::instance();
    for (QSize const size : { QSize(1200, 710), QSize(1800, 1000) }) {
        frame->resize(size);
        QApplication::processEvents();
        ASSERT_EQ(frame->size(), size);
        QList<QTabBar*> bars;
        for (QTabBar* bar : window->findChildren<QTabBar*>())
            if (bar->isVisible() && bar->count() > 1)
                bars << bar;
        ASSERT_EQ(bars.size(), 2) << "the left pair and the right group of four";
        for (QTabBar* clicked : bars) {
            for (int i = 0; i < clicked->count(); ++i) {
                QTest::mouseClick(clicked, Qt::LeftButton, Qt::NoModifier, clicked->tabRect(i).center());
                QApplication::processEvents();
                ASSERT_EQ(clicked->currentIndex(), i);
                for (QTabBar* bar : bars) {
                    SCOPED_TRACE(qPrintable(
                        QString("%1 x %2, %3 selected").arg(size.width()).arg(size.height()).arg(clicked->tabText(i))));
                    EXPECT_EQ(bar->elideMode(), Qt::ElideNone) << "titles shortened when the tabs are narrow";
                    for (QWidget* arrow : bar->findChildren<QWidget*>())
                        EXPECT_FALSE(arrow->isVisible()) << "scroll arrows";
                    for (int j = 0; j < bar->count(); ++j) {
                        QString const text = bar->tabText(j);
                        QRect const r = bar->tabRect(j);
                        EXPECT_GE(r.width(), bar->fontMetrics().horizontalAdvance(text) + 8) << qPrintable(text);
                        EXPECT_LE(r.right(), bar->width() - 1) << qPrintable(text);
                    }
                    EXPECT_LE(bar->mapTo(frame, QPoint(bar->width(), 0)).x(), frame->width());
                }
            }
        }
    }
}

} // namespace
