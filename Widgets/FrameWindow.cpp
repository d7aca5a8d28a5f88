/*
 * Wraps a main window in an outer frame and remembers where that frame stood. Construction moves
 * the window and its menu bar into the frame's layouts, then picks a default placement on the
 * first run or restores the saved one, fitted to the screen. Closing saves the placement before
 * the wrapped window may refuse.
 */
#include "Widgets/FrameWindow.h"

#include "ui_FrameWindow.h"

#include "Widgets/ProgramSettings.h"
#include "Widgets/Settings.h"
#include "Widgets/Style.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>

FrameWindow::FrameWindow(QMainWindow* window)
    : QMainWindow(nullptr)
    , ui(new Ui::FrameWindow)
    , window_(window)
{
    initWidgetResources();
    ui->setupUi(this);
    // QTimer repeats by default; stopping it at the first timeout gives one posChanged() per pause
    // in the movement.
    connect(&timer_, &QTimer::timeout, this, [this] {
        timer_.stop();
        emit posChanged();
    });

    ui->windowLayout->addWidget(window_);
    menuBar_ = window_->menuBar();
    menuBar_->setParent(nullptr);
    menuBar_->setMinimumHeight(menuBar_->height());
    ui->menuBarLayout->addWidget(menuBar_);
    setWindowTitle(window_->windowTitle());

    ui->titleWidget->hide();
    setDefaultSize();
}

FrameWindow::~FrameWindow()
{
    delete ui;
}

QString FrameWindow::settingsName() const
{
    QString const name = window_->objectName();
    return name == "MainWindow" ? QString(ProgramSettings::mainFrameName) : name;
}

void FrameWindow::setDefaultSize()
{
    QString const name = settingsName();
    if (Settings::isFirstRun()) {
        QRect const available = screen()->availableGeometry();
        if (name == "FrameWindow") {
            resize(1200, 710);
            setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignHCenter | Qt::AlignTop, size(), available));
        } else {
            resize(640, 480);
            setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), available));
        }
        // The default placement itself is what forceActivate() brings back.
        normalGeometry_ = geometry();
        return;
    }
    restoreGeometry(ProgramSettings::frameGeometry(name).value());
    QMainWindow::restoreState(ProgramSettings::frameState(name).value(), 0);
    // A stored geometry from another screen layout must still fit the available area.
    QRect const available = screen()->availableGeometry();
    QRect g = geometry();
    // The minimum size wins over the screen size because expandedTo() comes last.
    g.setSize(g.size().boundedTo(available.size()).expandedTo(minimumSize()));
    // right() is the last pixel inside, hence the + 1: on a screen spanning 0..1919, a frame 1000
    // wide stored at left 1500 moves to 1919 - 1000 + 1 = 920.
    if (!available.contains(g))
        g.moveTo(qBound(available.left(), g.left(), available.right() - g.width() + 1),
            qBound(available.top(), g.top(), available.bottom() - g.height() + 1));
    if (g != geometry())
        setGeometry(g);
    normalGeometry_ = geometry();
}

void FrameWindow::setCloseEnabled(bool enabled)
{
    closeEnabled_ = enabled;
    menuBar_->setEnabled(enabled);
}

void FrameWindow::restoreState()
{
    showNormal();
    setGeometry(normalGeometry_);
}

void FrameWindow::closeEvent(QCloseEvent* event)
{
    QString const name = settingsName();
    ProgramSettings::frameGeometry(name).setValue(saveGeometry());
    ProgramSettings::frameState(name).setValue(saveState(0));
    if (closeEnabled_) {
        if (!window_->close())
            event->ignore();
        return;
    }
    // With closing disabled, a spontaneous event (from the window system) is refused, while a
    // close() from the program is accepted without asking window_.
    event->setAccepted(!event->spontaneous());
}

void FrameWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Each move restarts the 10 ms wait, so a drag whose steps come faster than that reports just
    // its end.
    timer_.stop();
    timer_.start(10);
}
