/*
 * Moves a value written by other threads onto the bar: show() starts a timer, each tick copies the
 * shared value, and a tick that finds the dialog hidden ends its timer. Escape is swallowed.
 */
#include "Widgets/ProgressDialog.h"

#include "Core/Progress.h"

#include "ui_ProgressDialog.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include <algorithm>

ProgressDialog::ProgressDialog(QWidget* parent, QString const& title)
    : FramelessDialog(parent, OkCancel)
    , ui(new Ui::ProgressDialog)
{
    ui->setupUi(centralWidget());
    fixSize();
    setTitle(title);
    hideOkButton();
}

ProgressDialog::~ProgressDialog()
{
    delete ui;
}

void ProgressDialog::setLabel(QString const& text)
{
    ui->label->setText(text);
    ui->progressBar->setValue(int(float(ui->progressBar->maximum()) * 0.0f + 0.5f));
    // The shared value goes back to 0 as well, or the next tick would bring back the old phase's
    // position.
    setProgress(&value_, 0.0f);
}

void ProgressDialog::setValue(float value)
{
    // Adding 0.5 rounds to the nearest step: with a maximum of 100, 0.256 becomes 26.1 and is cut
    // to 26.
    ui->progressBar->setValue(int(float(ui->progressBar->maximum()) * value + 0.5f));
}

void ProgressDialog::show()
{
    if (isVisible())
        return;
    startTimer(10, Qt::CoarseTimer);
    FramelessDialog::show();
}

void ProgressDialog::timerEvent(QTimerEvent* event)
{
    if (!isVisible()) {
        killTimer(event->timerId());
        return;
    }
    // A shared value above 1 shows as a full bar.
    setValue(std::min(readProgress(&value_), 1.0f));
}

void ProgressDialog::closeEvent(QCloseEvent* event)
{
    // The window system cannot close it; only the program (or Cancel) can.
    if (event->spontaneous())
        event->ignore();
    else
        event->accept();
}

void ProgressDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    FramelessDialog::keyPressEvent(event);
}
