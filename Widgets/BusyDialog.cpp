/*
 * Shows a dialog without buttons; a delayed one is transparent until its timer event restores full
 * opacity.
 */
#include "Widgets/BusyDialog.h"

#include "ui_BusyDialog.h"

#include <QCloseEvent>

BusyDialog::BusyDialog(QWidget* parent)
    : FramelessDialog(parent, OkCancel)
    , ui(new Ui::BusyDialog)
{
    ui->setupUi(centralWidget());
    fixSize();
    hideButtons();
}

BusyDialog::~BusyDialog()
{
    delete ui;
}

void BusyDialog::show(QString const& title, bool delayed)
{
    setTitle(title);
    if (delayed) {
        setWindowOpacity(0.0);
        startTimer(300, Qt::CoarseTimer);
    }
    FramelessDialog::show();
}

void BusyDialog::timerEvent(QTimerEvent* event)
{
    setWindowOpacity(1.0);
    // The timer would repeat, so its first event stops it.
    killTimer(event->timerId());
}

void BusyDialog::closeEvent(QCloseEvent* event)
{
    // Spontaneous closes come from the window system, not from close().
    if (event->spontaneous())
        event->ignore();
    else
        event->accept();
}
