#include "App/MainWindow.h"
#include "Dialogs/BatchProcessDialog.h"
#include "Widgets/FramelessDialog.h"
#include "Widgets/MessageBox.h"
#include "Widgets/ProgressDialog.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QTimer>

// Command lines: the program's own, and those handed over by later launches. A line
// belongs to the picture it loaded; it is kept as the window's line only once its files
// are taken.

void MainWindow::setCommandLine(CommandLine const& line)
{
    commandLine = line;
}

void MainWindow::performCommandLine(CommandLine const& line)
{
    // A line that arrives after the close would bring the window back and keep the program
    // from ending.
    if (closeAccepted)
        return;
    styledWindow.forceActivate();
    if (line.noArguments)
        return;
    whenIdle([this, line] { performLine(line); });
}

void MainWindow::performLine(CommandLine const& line)
{
    if (closeAccepted)
        return;
    if (progressDialog->isVisible()
        && MessageBox::question(this, tr("Create image"), tr("Do you want to cancel the current process?"), YesNo)
            == DialogResult::No)
        return;
    // Stops whatever loads or creates an image; harmless when nothing runs.
    emit progressDialog->cancel();
    if (!line.valid) {
        MessageBox::error(this, tr("Create image"), line.errorMessage, Close);
        return;
    }
    if (line.files.isEmpty())
        return;
    openFiles(line.files, &line);
}

void MainWindow::processingCommandLine()
{
    // The program's own line, performed once after the first show like a handed-over one.
    if (commandLine.noArguments || commandLine.taken)
        return;
    CommandLine const line = commandLine;
    commandLine.clear();
    performCommandLine(line);
}

bool MainWindow::isBusy() const
{
    // A batch run saves the picture it shows as its result: nothing may replace it meanwhile.
    if (separateThread.working() || askingFileDialogs > 0 || QApplication::activeModalWidget() != nullptr
        || (batchProcessDialog && batchProcessDialog->isRunning()))
        return true;
    // A drag is under way (a brush stroke, a slider): a question now would cut it off.
    if (QGuiApplication::mouseButtons() != Qt::NoButton)
        return true;
    // A dialog its answer has hidden is busy until its exec returns and the command goes on.
    for (FramelessDialog const* dialog : window()->findChildren<FramelessDialog*>())
        if (dialog->isExecuting())
            return true;
    return false;
}

void MainWindow::whenIdle(std::function<void()> work)
{
    waitingWork.push_back(std::move(work));
    if (!idleTimer) {
        idleTimer = new QTimer(this);
        idleTimer->setInterval(25);
        connect(idleTimer, &QTimer::timeout, this, &MainWindow::performWaitingWork);
    }
    idleTicks = 0;
    idleTimer->start();
}

void MainWindow::performWaitingWork()
{
    // Idle at two ticks in a row: the events that close one dialog may fire this timer
    // before the command that opened it goes on to its next dialog or job.
    if (isBusy()) {
        idleTicks = 0;
        return;
    }
    if (++idleTicks < 2)
        return;
    idleTicks = 0;
    // One at a time: each may open a question or start a load, which the next one waits for.
    std::function<void()> const work = std::move(waitingWork.front());
    waitingWork.pop_front();
    if (waitingWork.empty())
        idleTimer->stop();
    work();
}
