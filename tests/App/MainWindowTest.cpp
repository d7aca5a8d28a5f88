// The main window's form, its enable rules, the job runner and the profile menus.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Imaging/IccProfile.h"
#include "Widgets/DockWidget.h"
#include "Widgets/Settings.h"
#include "common/NamedChild.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QShortcut>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Builds real main windows and checks them through their form, actions, menus and stored settings.
// Each test makes its own window with makeWindow(), usually as its first step; tests about
// remembered state write the settings first, or destroy one window and build a second, because the
// window picks its stored choices up while it is constructed. Settings are the state shared
// between windows, so SetUp clears the keys these tests depend on. Lookups go by object name for
// actions and by visible text for menu items.
class MainWindowTest : public AppTest {
protected:
    void SetUp() override
    {
        // The keys are removed, not set to defaults, so a window sees them as absent. Otherwise a
        // value left by an earlier test, such as a background of 9 or correction switched off,
        // would decide what the next window starts with.
        for (char const* key : { "defaultMonitorProfileEnabled", "monitorProfileEnabled", "monitorProfilePath",
                 "MainWindow/backgroundColor", "Style/palette" })
            Settings::remove(key);
    }

    // The window has no parent, so the returned pointer is its only owner. Tests use that to
    // choose when it is destroyed, by ending a scope or calling reset().
    std::unique_ptr<MainWindow> makeWindow() { return std::make_unique<MainWindow>(nullptr); }

    static QAction* action(MainWindow& window, QString const& name) { return namedChild<QAction>(window, name); }

    // Matches the whole text exactly and returns the first hit, or null when no item has it.
    // Several callers use the result at once, so a renamed menu entry crashes those tests instead
    // of failing an expectation.
    static QAction* menuItem(QMenu* menu, QString const& text)
    {
        for (QAction* item : menu->actions())
            if (item->text() == text)
                return item;
        return nullptr;
    }
};

// One expected action. An empty shortcut means the action must have none, and a null toolTip skips
// the tool tip check. The tip has its own column because it does not always follow from the other
// two: the neutral preset's tip ends in [N] although its shortcut is empty, and "Save project
// As..." leaves its shortcut out.
struct ActionRow {
    char const* name;
    char const* text;
    char const* shortcut;
    char const* toolTip;
};

TEST_F(MainWindowTest, BuildsEveryActionWithItsTextShortcutAndToolTip)
{
    auto window = makeWindow();
    ActionRow const rows[] = {
        { "actionNew", "New image", "Ctrl+N", "New image [Ctrl+N]" },
        { "actionSave", "Save image", "Ctrl+S", "Save image [Ctrl+S]" },
        { "actionSaveAs", "Save image As...", "Ctrl+Shift+S", "Save image As... [Ctrl+Shift+S]" },
        { "actionUndo", "Undo", "Ctrl+Z", "Undo [Ctrl+Z]" },
        { "actionRedo", "Redo", "Ctrl+Shift+Z", "Redo [Ctrl+Shift+Z]" },
        { "actionExternalEditor", "Open image in external editor", "Ctrl+E", "Open image in external editor [Ctrl+E]" },
        { "actionExternalEditorPath", "External editor path...", "", nullptr },
        { "actionBatchProcess", "Batch process", "Ctrl+B", "Batch process [Ctrl+B]" },
        { "actionInfo", "About", "", "About" },
        { "actionLayout", "Set the default layout", "", "Set the default layout" },
        { "actionRotateLeft", "Rotate left", "", "Rotate left" },
        { "actionRotateRight", "Rotate right", "", "Rotate right" },
        { "actionFlipHorizontal", "Flip horizontal", "", "Flip horizontal" },
        { "actionFlipVertical", "Flip vertical", "", "Flip vertical" },
        { "actionOpenProject", "Open project", "", "Open project" },
        { "actionSaveProject", "Save project", "Ctrl+A", "Save project [Ctrl+A]" },
        { "actionSaveProjectAs", "Save project As...", "Ctrl+Shift+A", "Save project As..." },
        { "actionMonitorColorProfile", "Monitor color profile", "", nullptr },
        { "actionFitToScreen", "Fit to screen", "Ctrl+0", "Fit to screen [Ctrl+0]" },
        { "actionViewAt100", "View at 100%", "Ctrl+Alt+0", "View at 100% [Ctrl+Alt+0]" },
        { "actionZoomOut", "Zoom out", "Ctrl+-", "Zoom out [Ctrl+-]" },
        { "actionZoomIn", "Zoom in", "Ctrl++", "Zoom in [Ctrl++]" },
        { "actionImageColorProfile", "Image color profile", "", nullptr },
        { "actionBackground", "Background color", "", nullptr },
        { "actionShowNeutral", "Show with the neutral preset", "", "Show with the neutral preset [N]" },
        { "actionNextSeriesImage", "Processing next image", "", "Processing next image" },
        { "actionStopBatchProcess", "Stop batch process", "", "Stop batch process" },
        { "actionProgramOptions", "Program options", "", "Program options" },
    };
    for (ActionRow const& row : rows) {
        // Adds the action's name to each failure message, since all rows share the same
        // expectations.
        SCOPED_TRACE(row.name);
        QAction* a = action(*window, row.name);
        // Stops the test here, because the lines below dereference the action.
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), row.text);
        EXPECT_EQ(a->shortcut(), QKeySequence(row.shortcut));
        if (row.toolTip) {
            EXPECT_EQ(a->toolTip(), row.toolTip);
        }
    }
    EXPECT_EQ(window->windowTitle(), "Ombrix Pro 2.7");
    // The window is never shown in this test, so isVisible() would be false for any child.
    // isVisibleTo() asks whether the bar would appear once the window does, which proves it is
    // hidden on purpose.
    EXPECT_FALSE(window->form()->menuBar->isVisibleTo(window.get()));
    // value(0) gives null for an empty menu, so a missing entry fails the comparison and does not
    // trip an index assertion.
    EXPECT_EQ(
        window->form()->actionExternalEditor->menu()->actions().value(0), window->form()->actionExternalEditorPath);
    EXPECT_EQ(window->form()->actionSaveProject->menu()->actions().value(0), window->form()->actionSaveProjectAs);
    EXPECT_TRUE(window->form()->actionBatchProcess->isCheckable());
    EXPECT_TRUE(window->form()->actionShowNeutral->isCheckable());
}

// Turns the toolbar into one line of words, so that a moved, missing or extra item shows up as a
// plain text difference. Actions appear by name, separators as a bar, and spacer widgets by their
// width limits.
TEST_F(MainWindowTest, ToolbarHoldsItsButtonsSeparatorsSpacersAndProgressBarInOrder)
{
    auto window = makeWindow();
    QToolBar* bar = window->form()->mainToolBar;
    QStringList items;
    for (QAction* a : bar->actions()) {
        if (a->isSeparator()) {
            // Ordinary actions are shown by a QToolButton, so any other widget was put in the bar
            // as itself. Those have no useful action name and are described by what they are.
            items << "|";
        } else if (QWidget* w = bar->widgetForAction(a); w && !qobject_cast<QToolButton*>(w)) {
            // Must come before the width tests: the progress bar has 118 as both minimum and
            // maximum width and would otherwise be listed as a spacer named "118". A spacer fixed
            // at 16 gives "16", one limited to 0 and 123 gives "0-123", and one without an upper
            // limit gives "stretch".
            if (w == window->batchProgress())
                items << "progress";
            else if (w->minimumWidth() == w->maximumWidth())
                items << QString::number(w->minimumWidth());
            else if (w->maximumWidth() < QWIDGETSIZE_MAX)
                items << QString("%1-%2").arg(w->minimumWidth()).arg(w->maximumWidth());
            else
                items << "stretch";
        } else {
            // Drops the six letters of "action", so "actionSaveAs" becomes "SaveAs".
            items << a->objectName().mid(6);
        }
    }
    EXPECT_EQ(items.join(" "),
        "New | OpenProject SaveProject | Save SaveAs ExternalEditor | NextSeriesImage BatchProcess progress "
        "StopBatchProcess | ImageColorProfile stretch Undo Redo 16 ViewAt100 FitToScreen ZoomIn ZoomOut 16 "
        "ShowNeutral stretch 0-123 RotateRight RotateLeft FlipHorizontal FlipVertical 20 MonitorColorProfile | "
        "Background Layout ProgramOptions | Info");
    EXPECT_FALSE(bar->isMovable());
    EXPECT_EQ(bar->iconSize(), QSize(22, 22));

    // Works only for actions shown by a tool button on this bar; for others the cast gives null,
    // which is dereferenced here.
    auto popup = [&](QAction* a) { return qobject_cast<QToolButton*>(bar->widgetForAction(a))->popupMode(); };
    Ui::MainWindow* ui = window->form();
    // With InstantPopup a click anywhere on the button opens the menu, so the action itself is not
    // triggered by the click. The MenuButtonPopup buttons below keep a click that triggers the
    // action and open the menu from a separate arrow.
    EXPECT_EQ(popup(ui->actionImageColorProfile), QToolButton::InstantPopup);
    EXPECT_EQ(popup(ui->actionBackground), QToolButton::InstantPopup);
    EXPECT_EQ(popup(ui->actionSaveProject), QToolButton::MenuButtonPopup);
    EXPECT_EQ(popup(ui->actionExternalEditor), QToolButton::MenuButtonPopup);
    EXPECT_EQ(popup(ui->actionMonitorColorProfile), QToolButton::MenuButtonPopup);
    EXPECT_EQ(window->neutralButton(), bar->widgetForAction(ui->actionShowNeutral));
    QProgressBar* progress = window->batchProgress();
    EXPECT_FALSE(progress->isEnabled());
    EXPECT_EQ(progress->minimumWidth(), 118);
    EXPECT_EQ(progress->maximumWidth(), 118);
    EXPECT_EQ(progress->maximumHeight(), 21);
}

TEST_F(MainWindowTest, EightDocksWithTheirPanelsTitlesAreasAndSizes)
{
    auto window = makeWindow();
    // Equal minimum and maximum sizes mean a fixed panel: Basic is exactly 201 by 509. The docks
    // on the left may instead be 201 or 202 wide and grow in height, Presets from 200 upwards.
    struct Row {
        char const* dock;
        char const* title;
        char const* panel;
        Qt::DockWidgetArea area;
        QSize minimum;
        QSize maximum;
    } const rows[] = {
        { "dockPresets", "Presets", "presetsPanel", Qt::LeftDockWidgetArea, { 201, 200 }, { 202, 524287 } },
        { "dockHistogram", "Histogram", "histogramPanel", Qt::RightDockWidgetArea, { 201, 105 }, { 201, 105 } },
        { "dockBasic", "Basic", "basicPanel", Qt::RightDockWidgetArea, { 201, 509 }, { 201, 509 } },
        { "dockAdvanced", "Advanced", "advancedPanel", Qt::RightDockWidgetArea, { 201, 508 }, { 201, 508 } },
        { "dockColor", "Color", "colorPanel", Qt::RightDockWidgetArea, { 201, 438 }, { 201, 438 } },
        { "dockCurves", "Curves", "curvesPanel", Qt::RightDockWidgetArea, { 201, 238 }, { 201, 238 } },
        { "dockMasks", "Masks", "masksPanel", Qt::LeftDockWidgetArea, { 201, 250 }, { 202, 524287 } },
        { "dockHistory", "History", "historyPanel", Qt::LeftDockWidgetArea, { 201, 250 }, { 202, 524287 } },
    };
    // Catches a ninth dock, which the loop over the known rows would not notice.
    EXPECT_EQ(window->findChildren<DockWidget*>().size(), 8);
    for (Row const& row : rows) {
        SCOPED_TRACE(row.dock);
        auto* dock = namedChild<DockWidget>(window, row.dock);
        ASSERT_NE(dock, nullptr);
        EXPECT_EQ(dock->windowTitle(), row.title);
        EXPECT_EQ(dock->widget()->objectName(), row.panel);
        EXPECT_EQ(window->dockWidgetArea(dock), row.area);
        EXPECT_EQ(dock->minimumSize(), row.minimum);
        EXPECT_EQ(dock->maximumSize(), row.maximum);
        // Compared as a whole set, so this also proves that a dock cannot be closed by the user:
        // DockWidgetClosable is not among the features.
        EXPECT_EQ(dock->features(), QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        EXPECT_EQ(dock->allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    }
    EXPECT_FALSE(window->form()->historyPanel->isEnabled());
}

// The image tools and the actions outside them, with and without a picture.
TEST_F(MainWindowTest, ImageToolsFollowThePicture)
{
    auto window = makeWindow();
    QStringList const imageTools { "actionSave", "actionSaveAs", "actionExternalEditor", "actionSaveProject",
        "actionImageColorProfile", "actionViewAt100", "actionFitToScreen", "actionZoomIn", "actionZoomOut",
        "actionShowNeutral", "actionRotateLeft", "actionRotateRight", "actionFlipHorizontal", "actionFlipVertical" };
    QStringList const alwaysEnabled { "actionNew", "actionOpenProject", "actionBatchProcess",
        "actionMonitorColorProfile", "actionBackground", "actionLayout", "actionProgramOptions", "actionInfo" };
    // Checks the complete set of rules for one state. Only the image tools and the history panel
    // depend on the picture. Undo and redo stay disabled even with one, as nothing has been edited
    // yet, and the batch controls stay off because no batch is running.
    auto check = [&](bool picture) {
        for (QString const& name : imageTools)
            EXPECT_EQ(action(*window, name)->isEnabled(), picture) << qPrintable(name);
        for (QString const& name : alwaysEnabled)
            EXPECT_TRUE(action(*window, name)->isEnabled()) << qPrintable(name);
        EXPECT_FALSE(action(*window, "actionUndo")->isEnabled());
        EXPECT_FALSE(action(*window, "actionRedo")->isEnabled());
        EXPECT_FALSE(action(*window, "actionStopBatchProcess")->isEnabled());
        EXPECT_FALSE(action(*window, "actionNextSeriesImage")->isVisible());
        EXPECT_EQ(window->form()->historyPanel->isEnabled(), picture);
    };
    {
        // The same lambda runs three times, so the trace tells which state a failure belongs to.
        SCOPED_TRACE("after construction");
        check(false);
    }
    window->setImage(HDRImageTest::syntheticImage(64, 48));
    ASSERT_TRUE(window->document());
    {
        SCOPED_TRACE("with a picture");
        check(true);
    }
    // Closing must bring back exactly the state found after construction, not just drop the
    // document.
    window->closeImage();
    EXPECT_FALSE(window->document());
    {
        SCOPED_TRACE("after closing");
        check(false);
    }
}

// The toolbar is switched as a whole, separately from its actions. An action changed while the bar
// is off must keep its new state, and enabling the bar must not enable actions that were off.
TEST_F(MainWindowTest, DisablingTheToolsKeepsTheActionStates)
{
    auto window = makeWindow();
    window->disableTools();
    EXPECT_FALSE(window->form()->mainToolBar->isEnabled());
    // Stands for a state change that arrives while the tools are disabled. No picture is loaded,
    // so Save would otherwise be off here.
    window->form()->actionSave->setEnabled(true);
    window->enableTools();
    EXPECT_TRUE(window->form()->mainToolBar->isEnabled());
    EXPECT_TRUE(window->form()->actionSave->isEnabled());
    // Save As was never enabled, so it shows that enableTools() does not simply switch everything
    // on.
    EXPECT_FALSE(window->form()->actionSaveAs->isEnabled());
}

// Ctrl+O is a separate QShortcut, not the shortcut of the New action, which is Ctrl+N. Its enabled
// state therefore has to follow the action explicitly, in both directions, or the key would keep
// working while New is disabled.
TEST_F(MainWindowTest, CtrlOFollowsTheNewAction)
{
    auto window = makeWindow();
    QShortcut* shortcut = window->openShortcut();
    EXPECT_EQ(shortcut->key(), QKeySequence("Ctrl+O"));
    EXPECT_TRUE(shortcut->isEnabled());
    window->form()->actionNew->setEnabled(false);
    EXPECT_FALSE(shortcut->isEnabled());
    window->form()->actionNew->setEnabled(true);
    EXPECT_TRUE(shortcut->isEnabled());
}

// While a job runs on the job thread no toolbar button, dock, action shortcut or Ctrl+O can
// start another one or close the picture the job uses; everything comes back afterwards.
TEST_F(MainWindowTest, AJobRunsWithToolsDocksAndShortcutsDisabled)
{
    auto window = makeWindow();
    window->setImage(HDRImageTest::syntheticImage(32, 32));
    Ui::MainWindow* ui = window->form();
    // Written by the timer on the window's thread and read by the job on its own thread, hence
    // atomic.
    std::atomic<bool> release { false };
    // The flags start as true, the opposite of what is expected, so a sample that was never taken
    // cannot pass. The checked flag tells separately whether the timer ran at all.
    struct Seen {
        bool toolbar = true, dockBasic = true, dockHistory = true, save = true, newAction = true, ctrlO = true,
             checked = false;
    } seen;
    // Has to be queued before runJob(), and fires only if runJob() keeps processing events while
    // the job is busy. If it did not, the job would wait for release forever and the test would
    // hang.
    QTimer::singleShot(0, [&] {
        seen.toolbar = ui->mainToolBar->isEnabled();
        seen.dockBasic = ui->dockBasic->isEnabled();
        seen.dockHistory = ui->dockHistory->isEnabled();
        seen.save = ui->actionSave->isEnabled();
        seen.newAction = ui->actionNew->isEnabled();
        seen.ctrlO = window->openShortcut()->isEnabled();
        seen.checked = true;
        // Set last, so every sample above is taken while the job is certainly still running.
        release = true;
    });
    bool const result = window->runJob("Saving", false, [&] {
        // Holds the job open until the samples are taken; the short sleep avoids a busy loop.
        while (!release)
            QThread::msleep(1);
        return true;
    });
    // The job's own return value comes back through runJob().
    EXPECT_TRUE(result);
    ASSERT_TRUE(seen.checked);
    EXPECT_FALSE(seen.toolbar);
    EXPECT_FALSE(seen.dockBasic);
    EXPECT_FALSE(seen.dockHistory);
    EXPECT_FALSE(seen.save);
    EXPECT_FALSE(seen.newAction);
    EXPECT_FALSE(seen.ctrlO);

    EXPECT_TRUE(ui->mainToolBar->isEnabled());
    EXPECT_TRUE(ui->dockBasic->isEnabled());
    EXPECT_TRUE(ui->actionSave->isEnabled());
    EXPECT_TRUE(ui->actionNew->isEnabled());
    // Undo was disabled before the job and must still be. Afterwards the earlier states return;
    // the actions are not all enabled.
    EXPECT_FALSE(ui->actionUndo->isEnabled());
    EXPECT_TRUE(window->openShortcut()->isEnabled());
}

// The first window lives in its own scope, so it is gone before the second is built and the choice
// can only have travelled through the settings.
TEST_F(MainWindowTest, BackgroundChoiceIsAppliedStoredAndRestored)
{
    {
        auto window = makeWindow();
        QMenu* menu = window->form()->actionBackground->menu();
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        for (QAction* item : menu->actions())
            texts << item->text();
        EXPECT_EQ(texts, QStringList({ "White", "Gray", "Dark gray", "Black" }));
        EXPECT_TRUE(menuItem(menu, "Dark gray")->isChecked());
        menuItem(menu, "Black")->trigger();
        // The stored number is the item's position in the menu: White 0, Gray 1, Dark gray 2,
        // Black 3.
        EXPECT_EQ(Settings::value("MainWindow/backgroundColor").toInt(), 3);
    }
    auto window = makeWindow();
    EXPECT_TRUE(menuItem(window->form()->actionBackground->menu(), "Black")->isChecked());

    // Only 0 to 3 name an item, so 9 must fall back to Dark gray, the same choice as with no
    // stored value.
    Settings::setValue("MainWindow/backgroundColor", 9);
    auto outOfRange = makeWindow();
    EXPECT_TRUE(menuItem(outOfRange->form()->actionBackground->menu(), "Dark gray")->isChecked());
}

// ---- Monitor and image profile menus ----

int checkedItems(QMenu* menu)
{
    int n = 0;
    for (QAction* item : menu->actions())
        n += item->isChecked();
    return n;
}

TEST_F(MainWindowTest, MonitorMenuListsSystemThenBuiltInProfiles)
{
    auto window = makeWindow();
    QMenu* menu = window->monitorMenu();
    QList<QAction*> const items = menu->actions();
    // Only a lower bound, because the list may go on after the built-in profiles. It also guards
    // the fixed indexes used below.
    ASSERT_GE(items.size(), 5);
    EXPECT_EQ(items[0], window->systemProfileItem());
    EXPECT_EQ(items[0]->text(), QString("From system: %1").arg(IccProfile::systemMonitorProfile_.name));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), IccProfile::sRGB().name);
    EXPECT_EQ(items[3]->text(), IccProfile::adobeRGB().name);
    EXPECT_EQ(items[4]->text(), IccProfile::proPhoto().name);
    EXPECT_EQ(items[3]->data().toString(), IccProfile::adobeRGB().path);
    QStringList names;
    for (QAction* item : items)
        if (!item->isSeparator() && item != items[0])
            names << item->text();
    // removeDuplicates() returns how many entries it removed, so 0 means that no profile is listed
    // twice. The system item is left out above because its text carries a prefix.
    EXPECT_EQ(names.removeDuplicates(), 0);
    // With the monitor keys cleared by SetUp, correction starts switched on and uses the system
    // profile.
    EXPECT_TRUE(window->form()->actionMonitorColorProfile->isChecked());
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_EQ(checkedItems(menu), 1);

    QList<QAction*> const imageItems = window->imageMenu()->actions();
    ASSERT_GE(imageItems.size(), 5);
    // No picture is open, so no profile name follows the colon.
    EXPECT_EQ(imageItems[0]->text(), "Embedded: ");
    EXPECT_TRUE(imageItems[0]->isChecked());
    EXPECT_EQ(imageItems[3]->text(), IccProfile::adobeRGB().name);
}

TEST_F(MainWindowTest, StoredMissingMonitorProfileFallsBackToFromSystem)
{
    QTemporaryDir folder;
    Settings::setValue("defaultMonitorProfileEnabled", false);
    // The folder is new and empty, so this path is certain not to exist. The settings must be
    // written before the window is built, since that is when they are read.
    Settings::setValue("monitorProfilePath", folder.path() + "/gone.icc");
    Settings::setValue("monitorProfileEnabled", true);
    auto window = makeWindow();
    EXPECT_TRUE(window->form()->actionMonitorColorProfile->isChecked());
    EXPECT_TRUE(window->systemProfileItem()->isChecked());
    EXPECT_EQ(checkedItems(window->monitorMenu()), 1);
    // The fallback is also written back: the dead path is cleared and the system choice stored, so
    // the next start does not meet the missing file again.
    EXPECT_TRUE(Settings::value("defaultMonitorProfileEnabled").toBool());
    EXPECT_EQ(Settings::value("monitorProfilePath").toString(), "");
}

TEST_F(MainWindowTest, StoredExistingMonitorProfileIsCheckedAgain)
{
    // A precondition on the machine running the test. If Adobe RGB were the system's monitor
    // profile, choosing it would count as the system choice and the expectations below would not
    // hold.
    ASSERT_NE(IccProfile::adobeRGB().path, IccProfile::systemMonitorProfile_.path);
    Settings::setValue("defaultMonitorProfileEnabled", false);
    Settings::setValue("monitorProfilePath", IccProfile::adobeRGB().path);
    auto window = makeWindow();
    EXPECT_TRUE(menuItem(window->monitorMenu(), IccProfile::adobeRGB().name)->isChecked());
    EXPECT_EQ(checkedItems(window->monitorMenu()), 1);
    EXPECT_FALSE(Settings::value("defaultMonitorProfileEnabled").toBool());
    EXPECT_EQ(Settings::value("monitorProfilePath").toString(), IccProfile::adobeRGB().path);
}

TEST_F(MainWindowTest, SwitchingCorrectionOffUnchecksEveryItemAndIsRemembered)
{
    {
        auto window = makeWindow();
        // trigger() flips the checkable action as a click would. Correction starts on, so this
        // switches it off.
        window->form()->actionMonitorColorProfile->trigger();
        EXPECT_FALSE(window->form()->actionMonitorColorProfile->isChecked());
        EXPECT_EQ(checkedItems(window->monitorMenu()), 0);
        EXPECT_FALSE(Settings::value("monitorProfileEnabled").toBool());
        EXPECT_EQ(window->form()->actionMonitorColorProfile->toolTip(), "Monitor color profile\nDisabled");
    }
    // The first window is destroyed by now, so the off state comes from the settings alone.
    auto window = makeWindow();
    EXPECT_FALSE(window->form()->actionMonitorColorProfile->isChecked());
    EXPECT_EQ(checkedItems(window->monitorMenu()), 0);

    // An item chosen while correction is off switches it on for this run only.
    menuItem(window->monitorMenu(), IccProfile::adobeRGB().name)->trigger();
    EXPECT_TRUE(window->form()->actionMonitorColorProfile->isChecked());
    EXPECT_FALSE(Settings::value("monitorProfileEnabled").toBool());
}

TEST_F(MainWindowTest, ChoosingAProfileStoresItAndFromSystemStoresNoPath)
{
    auto window = makeWindow();
    QAction* adobe = menuItem(window->monitorMenu(), IccProfile::adobeRGB().name);
    adobe->trigger();
    EXPECT_TRUE(adobe->isChecked());
    EXPECT_FALSE(window->systemProfileItem()->isChecked());
    // The outcome depends on the machine. Normally the Adobe RGB path is stored and the system
    // flag is false; where that profile is also the system's, the flag becomes true and the path
    // stays empty. The clicked item is checked in both cases.
    bool const adobeIsSystem = IccProfile::adobeRGB().path == IccProfile::systemMonitorProfile_.path;
    EXPECT_EQ(Settings::value("defaultMonitorProfileEnabled").toBool(), adobeIsSystem);
    EXPECT_EQ(Settings::value("monitorProfilePath").toString(), adobeIsSystem ? "" : IccProfile::adobeRGB().path);
    EXPECT_EQ(
        window->form()->actionMonitorColorProfile->toolTip(), "Monitor color profile\n" + IccProfile::adobeRGB().name);

    // Going back to the system profile must also clear the path stored by the previous choice.
    window->systemProfileItem()->trigger();
    EXPECT_TRUE(window->systemProfileItem()->isChecked());
    EXPECT_TRUE(Settings::value("defaultMonitorProfileEnabled").toBool());
    EXPECT_EQ(Settings::value("monitorProfilePath").toString(), "");
}

// Choosing from the image menu changes the profile held by the open document itself, so a picture
// has to be loaded first.
TEST_F(MainWindowTest, ImageProfileItemGivesThePictureItsProfile)
{
    auto window = makeWindow();
    window->setImage(HDRImageTest::syntheticImage(32, 32));
    QAction* item = menuItem(window->imageMenu(), IccProfile::proPhoto().name);
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(window->document()->iccProfile.name, IccProfile::proPhoto().name);
    EXPECT_EQ(
        window->form()->actionImageColorProfile->toolTip(), "Image color profile\n" + IccProfile::proPhoto().name);
}

TEST_F(MainWindowTest, F9TogglesTheAccentSettingOnly)
{
    auto window = makeWindow();
    window->show();
    QWidget* frame = MainWindow::instance();
    ASSERT_NE(frame, nullptr);
    QShortcut* f9 = nullptr;
    // Searches all shortcuts by key; when no F9 is found the pointer stays null and the assertion
    // below ends the test.
    for (QShortcut* s : window->findChildren<QShortcut*>())
        if (s->key() == QKeySequence(Qt::Key_F9))
            f9 = s;
    ASSERT_NE(f9, nullptr);
    // Emits the signal directly, so the result does not depend on keyboard focus or window
    // activation. The stored value goes from absent to 1, then back to 0.
    emit f9->activated();
    EXPECT_EQ(Settings::value("Style/palette").toInt(), 1);
    emit f9->activated();
    EXPECT_EQ(Settings::value("Style/palette").toInt(), 0);
}

// A floated panel joins the end of the window's children, after the history. Closing the window
// with a number of that panel in the focus ends the number's edit while the panel goes: that
// must not reach the history, which is gone by then.
TEST_F(MainWindowTest, ClosesWithTheFocusInAFloatedPanelsNumber)
{
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainWindow::instance()));
    auto* dock = namedChild<DockWidget>(*window, "dockBasic");
    ASSERT_NE(dock, nullptr);
    auto* floatButton = dock->titleBarWidget()->findChild<QAbstractButton*>();
    ASSERT_NE(floatButton, nullptr);
    // Floats the dock through its own title bar button, as a user would. The next assertion also
    // confirms that the first button found there is the float button.
    QTest::mouseClick(floatButton, Qt::LeftButton);
    ASSERT_TRUE(dock->isFloating());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dock));

    QSpinBox* number = nullptr;
    // Takes the first visible spin box, since a hidden one cannot receive the focus.
    for (QSpinBox* box : dock->findChildren<QSpinBox*>())
        if (!number && box->isVisible())
            number = box;
    ASSERT_NE(number, nullptr);
    // A widget gets the keyboard focus only in the active window, so the floated dock is activated
    // and given a moment before the click.
    dock->activateWindow();
    QTest::qWait(20);
    // The click must land on the line edit inside the spin box. That edit passes its focus on to
    // the spin box, which is why the wait below asks the number and not the edit.
    QWidget* edit = number->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return number->hasFocus(); }));

    // This is the actual check: the window is destroyed while the number still has the focus, and
    // the test passes if that completes without a crash.
    window.reset();
}

TEST_F(MainWindowTest, WorkingFolderIsRemovedWithTheWindow)
{
    // Declared outside the scope so that the path is still known after the window is gone.
    QString folder;
    {
        auto window = makeWindow();
        folder = window->workingFolder();
        ASSERT_FALSE(folder.isEmpty());
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("ombrixp2-"));
        EXPECT_TRUE(QDir(folder).exists());
        // Leaves a file behind so that the folder is not empty; removing it then requires deleting
        // its contents too. The file object is declared after the window, so it is closed before
        // the window is destroyed.
        QFile file(folder + "/left.jpg");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(QDir(folder).exists());
}

} // namespace
