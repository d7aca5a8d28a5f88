// The dock arrangement by window height, its storage across runs, the first show,
// following the frame to another display, and closing.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "Dialogs/BatchProcessDialog.h"
#include "Imaging/IccProfile.h"
#include "Widgets/Settings.h"
#include "common/ModalAnswerer.h"

#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QMoveEvent>
#include <QProcess>
#include <QSettings>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// The first-show, close and restore tests rely on these being absent at the start. The
// default-layout test fills all five and expects them gone after the close.
char const* const layoutKeys[] = { "FrameWindow/geometry", "FrameWindow/state", "MainWindow/geometry",
    "MainWindow/state", "MainWindow/normalState" };

// The hooks set in makeWindow() capture the fixture, so a window must not outlive it. Each test
// holds its window in a local pointer, which is destroyed before the fixture.
class MainWindowLayoutTest : public AppTest {
protected:
    // Also called by hand: between the rounds of the close test, where the first close has written
    // layout keys, and at the end of the profile test.
    void SetUp() override
    {
        // A child starts from the settings file its parent gave it.
        if (std::getenv("OMBRIX_LAYOUT_CHILD"))
            return;
        for (char const* key : layoutKeys)
            Settings::remove(key);
        // The profile test expects the system entry to be checked in a new window, so no earlier
        // profile choice may remain in the settings.
        for (char const* key : { "defaultMonitorProfileEnabled", "monitorProfileEnabled", "monitorProfilePath" })
            Settings::remove(key);
    }

    // A window whose deferred show work is counted instead of run.
    std::unique_ptr<MainWindow> makeWindow()
    {
        // The hooks are replaced after construction but before any show, because the work they
        // stand for is run by the show.
        auto window = std::make_unique<MainWindow>(nullptr);
        window->showWork.updateCheck = [this] { ++updateChecks; };
        window->showWork.commandLine = [this] { ++commandLines; };
        return window;
    }

    // Shows the frame and waits until the deferred show work has run.
    void showAndWait(MainWindow& window)
    {
        // The count is taken before show() and the wait is for an increase, not for a fixed
        // number, so the helper also works for the second and third show of one window.
        int const before = commandLines;
        window.show();
        // The command line hook is the one to wait for: it runs at later shows too, while the
        // update check runs at the first one only. A timeout ends this helper, not the calling
        // test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return commandLines > before; }, 5000));
    }

    int updateChecks = 0;
    int commandLines = 0;
};

QString title(QDockWidget* dock)
{
    // Drops the four letters of "dock", so "dockBasic" becomes "Basic".
    return dock->objectName().mid(4);
}

// The docks of the given ones, grouped as they share tabs: "Histogram | Basic Advanced | ...".
QString groups(MainWindow& window, QList<QDockWidget*> const& docks)
{
    // The order of the result follows the given list, not the screen or the tab order. With Curves
    // tabbed onto Histogram, the right docks give "Histogram Curves | Basic | Advanced | Color"
    // although Curves is last in the list.
    QStringList result;
    QList<QDockWidget*> seen;
    for (QDockWidget* dock : docks) {
        if (seen.contains(dock))
            continue;
        // tabifiedDockWidgets() leaves out the dock it is asked about, hence the extra test for
        // the dock itself below. Tab partners that are not in the given list are not reported.
        QList<QDockWidget*> const tabbed = window.tabifiedDockWidgets(dock);
        QStringList group;
        for (QDockWidget* other : docks)
            if (other == dock || tabbed.contains(other)) {
                group << title(other);
                seen << other;
            }
        result << group.join(' ');
    }
    return result.join(" | ");
}

QString rightGroups(MainWindow& window)
{
    Ui::MainWindow* ui = window.form();
    // Expected strings in the tests depend on this order. A dock tabbed with one from the left
    // list does not show up here.
    return groups(window, { ui->dockHistogram, ui->dockBasic, ui->dockAdvanced, ui->dockColor, ui->dockCurves });
}

QString leftGroups(MainWindow& window)
{
    Ui::MainWindow* ui = window.form();
    return groups(window, { ui->dockPresets, ui->dockHistory, ui->dockMasks });
}

// The docks in front of their tab groups, in the order of the window's tab bars.
QString raised(MainWindow& window)
{
    // Tab bars are brought up to date through events, so pending ones must be handled before the
    // bars are read.
    QApplication::processEvents();
    QStringList result;
    for (QTabBar* bar : window.findChildren<QTabBar*>())
        if (bar->isVisibleTo(&window) && bar->count() > 1)
            result << bar->tabText(bar->currentIndex());
    // Sorting by text makes the result independent of the order in which findChildren() meets the
    // bars. A dock without tab partners, such as Masks by default, adds nothing.
    result.sort();
    return result.join(' ');
}

TEST_F(MainWindowLayoutTest, DefaultArrangementFollowsTheWindowHeight)
{
    auto window = makeWindow();
    showAndWait(*window);
    // A normal frame would get the group of four at its first default arrangement, whatever the
    // height, and the table below would not apply.
    ASSERT_TRUE(MainWindow::instance()->isMaximized());
    struct Case {
        int height;
        char const* right;
        char const* raised;
    };
    // The pairs 1853/1852, 1145/1144 and 925/924 sit on either side of each change of arrangement.
    // Only groups of two or more docks have a front tab, so at 1853 "Presets" stands alone, while
    // at 1200 both Basic and Color lead a group.
    Case const cases[] = {
        { 1900, "Histogram | Basic | Advanced | Color | Curves", "Presets" },
        { 1853, "Histogram | Basic | Advanced | Color | Curves", "Presets" },
        { 1852, "Histogram | Basic Advanced | Color | Curves", "Basic Presets" },
        { 1400, "Histogram | Basic Advanced | Color | Curves", "Basic Presets" },
        { 1200, "Histogram | Basic Advanced | Color Curves", "Basic Color Presets" },
        { 1145, "Histogram | Basic Advanced | Color Curves", "Basic Color Presets" },
        { 1144, "Histogram | Basic Advanced Color | Curves", "Basic Presets" },
        { 1000, "Histogram | Basic Advanced Color | Curves", "Basic Presets" },
        { 925, "Histogram | Basic Advanced Color | Curves", "Basic Presets" },
        { 924, "Histogram | Basic Advanced Color Curves", "Basic Presets" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.height);
        window->resize(window->width(), c.height);
        // The arrangement is chosen from the height at the moment of resetLayout(), so a size the
        // window did not take would test the wrong row.
        ASSERT_EQ(window->height(), c.height);
        window->resetLayout();
        EXPECT_EQ(rightGroups(*window), c.right);
        EXPECT_EQ(leftGroups(*window), "Presets History | Masks");
        EXPECT_EQ(raised(*window), c.raised);
        // Rearranging must leave the window as it was found: signals on and the window shown.
        EXPECT_FALSE(window->signalsBlocked());
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(MainWindowLayoutTest, FirstDefaultArrangementInANormalFrameIsOneGroupOfFour)
{
    auto window = makeWindow();
    showAndWait(*window);
    QWidget* frame = MainWindow::instance();
    frame->setWindowState(Qt::WindowNoState);
    // By height alone 1900 would give five separate docks, so a group of four can only come from
    // the rule for the first arrangement in a normal frame.
    window->resize(window->width(), 1900);
    window->resetLayout();
    EXPECT_EQ(rightGroups(*window), "Histogram | Basic Advanced Color Curves");
    EXPECT_EQ(raised(*window), "Basic Presets");
    // Only the first one: later arrangements follow the height.
    window->resize(window->width(), 1900);
    window->resetLayout();
    EXPECT_EQ(rightGroups(*window), "Histogram | Basic | Advanced | Color | Curves");
}

TEST_F(MainWindowLayoutTest, LaterShowsOnlyPerformTheCommandLine)
{
    auto window = makeWindow();
    showAndWait(*window);
    EXPECT_EQ(updateChecks, 1);
    EXPECT_EQ(commandLines, 1);
    Ui::MainWindow* ui = window->form();
    // Moves a dock away from its default place, so that a later show which rearranged the docks
    // would be noticed.
    window->tabifyDockWidget(ui->dockCurves, ui->dockHistogram);
    QString const arranged = rightGroups(*window);

    QWidget* frame = MainWindow::instance();
    // Starts at 2 because the show above was the first; the loop number is then also the expected
    // command line count.
    for (int show = 2; show <= 3; ++show) {
        SCOPED_TRACE(show);
        frame->hide();
        showAndWait(*window);
        EXPECT_EQ(commandLines, show);
        EXPECT_EQ(updateChecks, 1);
        EXPECT_EQ(rightGroups(*window), arranged) << "the user's arrangement stays";
    }
}

TEST_F(MainWindowLayoutTest, CloseWritesTheArrangementOfEachFrameState)
{
    for (bool maximized : { true, false }) {
        SCOPED_TRACE(maximized ? "maximised" : "normal");
        SetUp();
        auto window = makeWindow();
        showAndWait(*window);
        QWidget* frame = MainWindow::instance();
        if (!maximized)
            frame->setWindowState(Qt::WindowNoState);
        Ui::MainWindow* ui = window->form();
        // An arrangement of the user's that no default makes.
        window->tabifyDockWidget(ui->dockMasks, ui->dockHistogram);
        // True only while Masks and Histogram share tabs. No default does that, as they belong to
        // the left and right groups.
        auto arranged = [&] { return window->tabifiedDockWidgets(ui->dockHistogram).contains(ui->dockMasks); };
        ASSERT_TRUE(arranged());

        frame->close();
        EXPECT_FALSE(frame->isVisible());
        EXPECT_FALSE(Settings::value("MainWindow/geometry").toByteArray().isEmpty());
        // "state" holds the arrangement for the maximised frame and "normalState" the one for the
        // normal frame. Both must be written at close, whichever state the frame is in.
        QByteArray const state = Settings::value("MainWindow/state").toByteArray();
        QByteArray const normal = Settings::value("MainWindow/normalState").toByteArray();
        ASSERT_FALSE(state.isEmpty());
        ASSERT_FALSE(normal.isEmpty());

        // The arrangement in use is restored first and the other one second, so the final check
        // also shows that the second restore really replaced the first. The version 0 must match
        // the one used when saving.
        ASSERT_TRUE(window->restoreState(maximized ? state : normal, 0));
        EXPECT_TRUE(arranged()) << "the arrangement in use";
        ASSERT_TRUE(window->restoreState(maximized ? normal : state, 0));
        EXPECT_FALSE(arranged()) << "the other state's arrangement";
    }
}

TEST_F(MainWindowLayoutTest, SetTheDefaultLayoutRemovesTheFiveKeysAtClose)
{
    auto window = makeWindow();
    showAndWait(*window);
    // With every key filled beforehand, its absence after the close can only come from removal.
    for (char const* key : layoutKeys)
        Settings::setValue(key, QByteArray("stored"));
    {
        ModalAnswerer answerer;
        // The answer must be prepared before trigger(), which does not return until the modal
        // message has been answered.
        answerer.expectEscape();
        window->form()->actionLayout->trigger();
        ASSERT_EQ(answerer.answered(), 1);
        EXPECT_EQ(
            answerer.texts().value(0), "Set the default layout\nYou must restart the application to make changes.");
    }
    for (char const* key : layoutKeys)
        EXPECT_TRUE(Settings::contains(key)) << key << ": nothing changes before the close";

    // An ordinary close writes the MainWindow keys. After the menu command it must leave them out
    // as well as remove the old ones.
    MainWindow::instance()->close();
    for (char const* key : layoutKeys)
        EXPECT_FALSE(Settings::contains(key)) << key;
}

TEST_F(MainWindowLayoutTest, QuittingDuringABatchRunAsksFirst)
{
    struct Case {
        char const* button;
        bool closed;
    };
    // The refusal has to come first: the accepted close writes the geometry key, which would make
    // the check for an unwritten layout fail in a following round.
    for (Case const& c : { Case { "noButton", false }, Case { "okButton", true } }) {
        SCOPED_TRACE(c.button);
        auto window = makeWindow();
        showAndWait(*window);
        auto* batch = window->findChild<BatchProcessDialog*>();
        ASSERT_TRUE(batch);
        // A run without series: it ends by itself, but only once the event loop runs.
        batch->batchWorker().setEvents({});
        batch->batchWorker().start(BatchParameters(), false);
        // No events may be processed between start() and this point, or the empty run could
        // already be over and no question would be asked.
        ASSERT_TRUE(batch->isRunning());

        QWidget* frame = MainWindow::instance();
        ModalAnswerer answerer;
        answerer.expectClick(c.button);
        frame->close();
        ASSERT_EQ(answerer.answered(), 1);
        EXPECT_EQ(
            answerer.texts().value(0), "Batch process\nBatch processing is running. Are you sure you want to quit?");
        EXPECT_EQ(frame->isVisible(), !c.closed);
        EXPECT_EQ(Settings::contains("MainWindow/geometry"), c.closed) << "a refused close writes no layout";
        if (c.closed) {
            EXPECT_FALSE(batch->isRunning()) << "the run was cancelled";
        }
        // After a refused close the run may still be active, so it is ended before the window is
        // destroyed.
        batch->cancel();
    }
}

TEST_F(MainWindowLayoutTest, MovingTheFrameReadsTheDisplaysProfile)
{
    // The profile is a static shared by the whole test process, so it is put back at the end.
    IccProfile const saved = IccProfile::systemMonitorProfile_;
    // The display profile read before the move; offscreen displays have none, so sRGB is read.
    IccProfile::systemMonitorProfile_ = IccProfile::adobeRGB();
    // If both names were equal, the entry would show the expected text before the move and the
    // wait would prove nothing.
    ASSERT_NE(IccProfile::adobeRGB().name, IccProfile::sRGB().name);
    QString const expected = "From system: " + IccProfile::sRGB().name;

    auto window = makeWindow();
    QAction* system = window->systemProfileItem();
    QAction* monitor = window->form()->actionMonitorColorProfile;
    ASSERT_EQ(system->text(), "From system: " + IccProfile::adobeRGB().name);
    ASSERT_TRUE(system->isChecked());
    ASSERT_TRUE(monitor->isChecked());

    QWidget* frame = MainWindow::instance();
    QMoveEvent move(QPoint(40, 30), QPoint(0, 0));
    // The event is sent straight to the frame, without moving it. The entry may be updated later
    // than this call, hence the wait.
    QApplication::sendEvent(frame, &move);
    EXPECT_TRUE(QTest::qWaitFor([&] { return system->text() == expected; }, 5000));
    EXPECT_EQ(monitor->toolTip(), "Monitor color profile\n" + expected) << "the display's profile is applied";

    // With another profile chosen the entry follows the display but the choice stays.
    QAction* adobe = nullptr;
    for (QAction* item : window->monitorMenu()->actions())
        if (item->text() == IccProfile::adobeRGB().name)
            adobe = item;
    ASSERT_TRUE(adobe);
    adobe->trigger();
    // The entry already shows the expected text from the first move. Overwriting it makes the wait
    // below depend on the second one.
    system->setText("From system: stale");
    QApplication::sendEvent(frame, &move);
    EXPECT_TRUE(QTest::qWaitFor([&] { return system->text() == expected; }, 5000));
    // The tooltip names the profile in use, which stays the chosen one although the system entry
    // was refreshed.
    EXPECT_EQ(monitor->toolTip(), "Monitor color profile\n" + IccProfile::adobeRGB().name);

    IccProfile::systemMonitorProfile_ = saved;
    SetUp();
}

// The stored layout of another run, in a child process whose settings file is given.

bool isLayoutChild()
{
    return std::getenv("OMBRIX_LAYOUT_CHILD") != nullptr;
}

TEST_F(MainWindowLayoutTest, StoredLayoutChild)
{
    if (!isLayoutChild())
        GTEST_SKIP() << "runs as a child of StoredLayoutIsUsedFromSettingsVersionTwo";
    bool const restored = qgetenv("OMBRIX_LAYOUT_CHILD") == "restored";
    ASSERT_EQ(Settings::oldVersion(), restored ? 2 : 1);
    // The stored geometry is present in both runs, so the different outcome comes from the
    // settings version and not from missing data.
    ASSERT_TRUE(Settings::contains("MainWindow/geometry"));

    auto window = makeWindow();
    QWidget* frame = MainWindow::instance();
    // Without a usable stored geometry the frame starts maximised.
    EXPECT_EQ(frame->isMaximized(), !restored);
    showAndWait(*window);
    if (restored) {
        EXPECT_EQ(rightGroups(*window), "Histogram Curves | Basic | Advanced | Color") << "the normal arrangement";
        frame->setWindowState(Qt::WindowMaximized);
        EXPECT_EQ(rightGroups(*window), "Histogram | Basic Advanced | Color | Curves") << "the maximised arrangement";
    } else {
        // Only the start is compared, since the rest depends on the height of the maximised
        // window: at 1400 Color and Curves stand alone, at 1200 they share tabs.
        EXPECT_TRUE(rightGroups(*window).startsWith("Histogram | Basic Advanced"))
            << rightGroups(*window).toStdString();
        frame->setWindowState(Qt::WindowNoState);
        EXPECT_EQ(rightGroups(*window), "Histogram | Basic Advanced Color Curves") << "the captured arrangement";
    }
}

TEST_F(MainWindowLayoutTest, StoredLayoutIsUsedFromSettingsVersionTwo)
{
    if (isLayoutChild())
        GTEST_SKIP();
    // Two arrangements no default makes: one for the normal, one for the maximised frame.
    QByteArray geometry, normal, maximized;
    {
        auto window = makeWindow();
        Ui::MainWindow* ui = window->form();
        window->resize(window->width(), 1900);
        window->resetLayout();
        geometry = window->saveGeometry();
        // At 1900 all five right docks are separate, so this gives "Histogram Curves | Basic |
        // Advanced | Color", which the child expects in the normal frame.
        window->tabifyDockWidget(ui->dockCurves, ui->dockHistogram);
        normal = window->saveState(0);
        // The default for 1400 is "Histogram | Basic Advanced | Color | Curves", which the child
        // expects once the frame is maximised.
        window->resize(window->width(), 1400);
        window->resetLayout();
        maximized = window->saveState(0);
    }
    for (int version : { 2, 1 }) {
        SCOPED_TRACE(version);
        QTemporaryDir dir;
        QString const seed = dir.filePath("seed.ini");
        {
            // The inner block destroys the QSettings object, which writes the file out before the
            // child is started.
            QSettings settings(seed, QSettings::IniFormat);
            settings.setValue("version", version);
            settings.setValue("MainWindow/geometry", geometry);
            settings.setValue("MainWindow/state", maximized);
            settings.setValue("MainWindow/normalState", normal);
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OMBRIX_LAYOUT_CHILD", version == 2 ? "restored" : "default");
        env.insert("OMBRIX_TEST_SETTINGS_FILE", seed);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Runs this same test program again, limited to the one child test.
        child.start(
            QCoreApplication::applicationFilePath(), { "--gtest_filter=MainWindowLayoutTest.StoredLayoutChild" });
        ASSERT_TRUE(child.waitForFinished(120000));
        QByteArray const output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.data();
        // The exit code is also 0 when the child test was skipped or not found, so the output must
        // show that one test really passed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.data();
    }
}

} // namespace
