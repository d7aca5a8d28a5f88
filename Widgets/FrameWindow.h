#pragma once

// The frame around the main window: holds the wrapped window, takes its menu bar and
// title, keeps its geometry and dock state in the settings ("<name>/geometry",
// "<name>/state"; name "FrameWindow" for the window named "MainWindow"), reports moves
// once the frame comes to rest, and asks the wrapped window before it closes.

#include <QMainWindow>
#include <QRect>
#include <QTimer>

class QMenuBar;
namespace Ui {
class FrameWindow;
}

class FrameWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit FrameWindow(QMainWindow* window);
    ~FrameWindow() override;

    // While disabled, the window system cannot close the frame (the program still can).
    void setCloseEnabled(bool enabled);
    // Shows the frame normally at the remembered normal geometry.
    void restoreState();
    QRect normalGeometryRemembered() const { return normalGeometry_; }

signals:
    // 10 ms after the last move of the frame.
    void posChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent*) override { }
    void mouseReleaseEvent(QMouseEvent*) override { }
    void mouseDoubleClickEvent(QMouseEvent*) override { }
    void mouseMoveEvent(QMouseEvent*) override { }

private:
    QString settingsName() const;
    void setDefaultSize();

    Ui::FrameWindow* ui;
    QMainWindow* window_;
    QMenuBar* menuBar_;
    QRect normalGeometry_;
    bool closeEnabled_ = true;
    QTimer timer_;
};
