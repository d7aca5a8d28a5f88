/*
 * Keeps two dock arrangements, one for the maximized window and one for the normal window, and
 * moves them between the docks, two members and the settings. The first show either restores the
 * stored arrangement or builds one that fits the window height, then runs the update check.
 * Closing can be refused by a running batch or by unsaved changes; otherwise it stores both
 * arrangements, or removes the keys if a reset was asked for.
 */
#include "App/MainWindow.h"
#include "App/WindowSettings.h"
#include "Core/Dispatcher.h"
#include "Dialogs/BatchProcessDialog.h"
#include "Imaging/IccProfile.h"
#include "Widgets/MessageBox.h"
#include "Widgets/ProgramSettings.h"
#include "Widgets/Settings.h"
#include "ui_MainWindow.h"
#include <QCloseEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>

// The dock arrangement, its storage, the first show and closing.

void MainWindow::setDefaultLayout()
{
    tabifyDockWidget(ui->dockPresets, ui->dockHistory);
    tabifyDockWidget(ui->dockBasic, ui->dockAdvanced);
    tabifyDockWidget(ui->dockAdvanced, ui->dockColor);
    tabifyDockWidget(ui->dockColor, ui->dockCurves);
    ui->dockPresets->raise();
    ui->dockBasic->raise();
    // closeEvent writes this value as the normal arrangement if the window closes maximized and
    // nothing has replaced it.
    normalState = saveState(0);
}

void MainWindow::setDefaultSize()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    QWidget* frame = styledWindow.window();
    // Before the frame has a native window there is no handle to ask, and the primary screen
    // stands.
    if (frame->windowHandle() && frame->windowHandle()->screen())
        screen = frame->windowHandle()->screen();
    if (screen) {
        QRect const area = screen->availableGeometry();
        int const cx = area.left() + area.width() / 2;
        int const cy = area.top() + area.height() / 2;
        // A QRect made from two corners includes both, so this is 1200 by 710. On a 1920 by 1040
        // area at 0,0 the centre is 960,520 and the corners are 360,165 and 1559,874.
        frame->setGeometry(QRect(QPoint(cx - 600, cy - 355), QPoint(cx + 599, cy + 354)));
    }
    styledWindow.setWindowState(Qt::WindowMaximized);
}

void MainWindow::on_actionLayout_triggered()
{
    // Nothing moves now: the flag makes closeEvent remove the stored keys where it would otherwise
    // write them.
    resetLayoutOnExit = true;
    MessageBox::information(
        this, tr("Set the default layout"), tr("You must restart the application to make changes."), Close);
}

void MainWindow::posChanged()
{
    QWidget* frame = styledWindow.window();
    setSystemMonitorProfile(
        frame->effectiveWinId(), frame->pos().x() + frame->width() / 2, frame->pos().y() + frame->height() / 2);
    systemProfileAction->setText(tr("From system: %1").arg(IccProfile::systemMonitorProfile_.name));
    // The menu text is refreshed on each call, but the profile is applied only while the system
    // entry is the chosen one; a profile picked by hand stays.
    if (ui->actionMonitorColorProfile->isChecked() && systemProfileAction->isChecked())
        setMonitorProfile(IccProfile::systemMonitorProfile_);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // restoreLayout and resetLayout hide and show the window with signals blocked. Without this
    // return their own show events would queue windowShown again.
    if (signalsBlocked())
        return;
    // Runs after the show event has returned; a window destroyed meanwhile is skipped.
    QPointer<MainWindow> self(this);
    invoke([self] {
        if (self)
            self->windowShown();
    });
}

void MainWindow::windowShown()
{
    // Handles the events already queued before the layout code reads the height and the maximized
    // state.
    QCoreApplication::processEvents();
    // The layout and the update check belong to the first show only; a later show (the
    // frame restored, a hand-over) only performs the pending command line.
    if (!firstShowDone) {
        // Set before the work, so that a show arriving while it runs goes straight to the command
        // line.
        firstShowDone = true;
        // The geometry key alone decides. The two dock states are optional, and a missing one
        // leaves its member as it was.
        if (!Settings::isFirstRun() && WindowSettings::geometry.isStored())
            restoreLayout();
        else
            resetLayout();
        showWork.updateCheck();
    }
    showWork.commandLine();
}

void MainWindow::restoreLayout()
{
    blockSignals(true);
    setVisible(false);
    restoreGeometry(WindowSettings::geometry.value());
    if (WindowSettings::state.isStored())
        maximizedState = WindowSettings::state.value();
    if (WindowSettings::normalState.isStored())
        normalState = WindowSettings::normalState.value();
    // The arrangement not applied here stays in its member for closeEvent to write back. An empty
    // one makes restoreState return false and leaves the docks where they are.
    restoreState(styledWindow.window()->isMaximized() ? maximizedState : normalState, 0);
    setVisible(true);
    blockSignals(false);
}

void MainWindow::resetLayout()
{
    // Read before the window is hidden and the docks move, since it chooses the grouping below.
    int const h = height();
    blockSignals(true);
    setVisible(false);
    for (QDockWidget* dock : { ui->dockHistory, ui->dockPresets, ui->dockMasks, ui->dockHistogram, ui->dockBasic,
             ui->dockAdvanced, ui->dockColor, ui->dockCurves })
        dock->setFloating(false);

    for (QDockWidget* dock : { ui->dockPresets, ui->dockHistory, ui->dockMasks })
        addDockWidget(Qt::LeftDockWidgetArea, dock);
    tabifyDockWidget(ui->dockPresets, ui->dockHistory);
    ui->dockPresets->raise();

    for (QDockWidget* dock : { ui->dockHistogram, ui->dockBasic, ui->dockAdvanced, ui->dockColor, ui->dockCurves })
        addDockWidget(Qt::RightDockWidgetArea, dock);

    QWidget* frame = styledWindow.window();
    bool const maximized = frame->isMaximized();
    if (!maximized && noStoredNormalState) {
        tabifyDockWidget(ui->dockBasic, ui->dockAdvanced);
        tabifyDockWidget(ui->dockAdvanced, ui->dockColor);
        tabifyDockWidget(ui->dockColor, ui->dockCurves);
        noStoredNormalState = false;
        frame->adjustSize();
    } else if (h > 1852) {
        // Room for all five panels one below the other.
    } else if (h >= 1364) {
        // Lower windows put more panels behind tabs. At 1400 only Basic and Advanced share a
        // place; at 1200 Color and Curves share a second; at 1000 Basic, Advanced and Color are
        // together and Curves is apart; below 925 all four form one group. The histogram is never
        // tabbed.
        tabifyDockWidget(ui->dockBasic, ui->dockAdvanced);
    } else if (h >= 1145) {
        tabifyDockWidget(ui->dockBasic, ui->dockAdvanced);
        tabifyDockWidget(ui->dockColor, ui->dockCurves);
        // The second group needs its own raise; the one after the branches only brings Basic
        // forward.
        ui->dockColor->raise();
    } else if (h >= 925) {
        tabifyDockWidget(ui->dockBasic, ui->dockAdvanced);
        tabifyDockWidget(ui->dockAdvanced, ui->dockColor);
    } else {
        tabifyDockWidget(ui->dockBasic, ui->dockAdvanced);
        tabifyDockWidget(ui->dockAdvanced, ui->dockColor);
        tabifyDockWidget(ui->dockColor, ui->dockCurves);
    }

    ui->dockBasic->raise();
    setVisible(true);
    blockSignals(false);
    if (maximized)
        maximizedState = saveState(0);
    else
        normalState = saveState(0);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Qt's input fields finish their edit on losing focus, so a value still being typed is
    // delivered before checkSave asks.
    ui->imageArea->setFocus(Qt::OtherFocusReason);
    if (batchProcessDialog->isRunning()) {
        int const answer = MessageBox::question(parentWidget(), tr("Batch process"),
            tr("Batch processing is running. Are you sure you want to quit?"), YesNo);
        if (answer != DialogResult::Yes) {
            event->ignore();
            return;
        }
        batchProcessDialog->cancel();
    }
    if (!checkSave(tr("Closing application"))) {
        event->ignore();
        return;
    }

    if (resetLayoutOnExit) {
        // The frame has just written its own keys; the next start makes the default arrangement.
        for (Setting<QByteArray> const& key : { ProgramSettings::frameGeometry(ProgramSettings::mainFrameName),
                 ProgramSettings::frameState(ProgramSettings::mainFrameName), WindowSettings::geometry,
                 WindowSettings::state, WindowSettings::normalState })
            if (key.isStored())
                key.remove();
    } else {
        WindowSettings::geometry.setValue(saveGeometry());
        if (styledWindow.window()->isMaximized()) {
            WindowSettings::state.setValue(saveState(0));
            WindowSettings::normalState.setValue(normalState);
        } else {
            // Empty means no maximized arrangement is known, so there is nothing worth storing.
            if (!maximizedState.isEmpty())
                WindowSettings::state.setValue(maximizedState);
            WindowSettings::normalState.setValue(saveState(0));
        }
    }

    if (event->isAccepted()) {
        closeAccepted = true;
        // The docks close only after saveState has recorded them; closed earlier, they would be
        // stored as hidden.
        for (QDockWidget* dock : { ui->dockAdvanced, ui->dockBasic, ui->dockColor, ui->dockCurves, ui->dockHistogram,
                 ui->dockHistory, ui->dockMasks, ui->dockPresets })
            dock->close();
    }
}
