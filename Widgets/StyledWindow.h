#pragma once

// The holder through which the main window creates and drives its FrameWindow.

#include <Qt>

class FrameWindow;
class QMainWindow;
class QWidget;

class StyledWindow {
public:
    StyledWindow() = default;
    ~StyledWindow();
    StyledWindow(StyledWindow const&) = delete;
    StyledWindow& operator=(StyledWindow const&) = delete;

    // Creates the frame around window.
    void init(QMainWindow* window);
    QWidget* window() const;
    void show();
    void close();
    void setCloseEnabled(bool enabled);
    void setWindowState(Qt::WindowState state);
    // Brings the frame to the front as it is (un-minimised, same place, size and state).
    void forceActivate();
    // Takes the wrapped window out of the frame so that deleting the frame spares it.
    void destroy();

private:
    FrameWindow* frame = nullptr;
    QMainWindow* wrapped = nullptr;
};
