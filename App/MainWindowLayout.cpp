#include "App/MainWindow.h"
#include "Widgets/Settings.h"
#include "ui_MainWindow.h"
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
    normalState = saveState(0);
}

void MainWindow::setDefaultSize()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    QWidget* frame = styledWindow.window();
    if (frame->windowHandle() && frame->windowHandle()->screen())
        screen = frame->windowHandle()->screen();
    if (screen) {
        QRect const area = screen->availableGeometry();
        int const cx = area.left() + area.width() / 2;
        int const cy = area.top() + area.height() / 2;
        frame->setGeometry(QRect(QPoint(cx - 600, cy - 355), QPoint(cx + 599, cy + 354)));
    }
    styledWindow.setWindowState(Qt::WindowMaximized);
}

void MainWindow::on_actionLayout_triggered()
{
}

void MainWindow::posChanged()
{
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
}

void MainWindow::windowShown()
{
}

void MainWindow::resetLayout()
{
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
}
