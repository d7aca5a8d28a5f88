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
    // Raised as it is: a moved, resized or maximised window keeps its place; only a
    // minimised one comes back.
    if (frame->windowState() & Qt::WindowMinimized)
        frame->setWindowState(frame->windowState() & ~Qt::WindowMinimized);
    frame->show();
    frame->raise();
    frame->activateWindow();
}

void StyledWindow::destroy()
{
    if (wrapped)
        wrapped->setParent(nullptr);
}
