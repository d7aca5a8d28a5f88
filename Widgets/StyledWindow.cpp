#include "Widgets/StyledWindow.h"

#include "Widgets/FrameWindow.h"

StyledWindow::~StyledWindow()
{
    delete frame;
}

void StyledWindow::init(QMainWindow* window)
{
    wrapped = window;
    frame = new FrameWindow(window);
}

QWidget* StyledWindow::window() const
{
    return frame;
}

void StyledWindow::show()
{
    frame->show();
}

void StyledWindow::close()
{
    frame->close();
}

void StyledWindow::setCloseEnabled(bool enabled)
{
    frame->setCloseEnabled(enabled);
}

void StyledWindow::setWindowState(Qt::WindowState state)
{
    frame->setWindowState(state);
}

void StyledWindow::forceActivate()
{
    if (!(frame->windowState() & Qt::WindowMinimized))
        frame->setWindowState(Qt::WindowMinimized);
    frame->restoreState();
    frame->activateWindow();
}

void StyledWindow::destroy()
{
    if (wrapped)
        wrapped->setParent(nullptr);
}
