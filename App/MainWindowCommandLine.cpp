#include "App/MainWindow.h"
#include "Widgets/MessageBox.h"
#include "Widgets/ProgressDialog.h"
#include "ui_MainWindow.h"

// Command lines handed over by later launches.

void MainWindow::setCommandLine(CommandLine const& line)
{
    commandLine = line;
}

void MainWindow::performCommandLine(CommandLine const& line)
{
    styledWindow.forceActivate();
    if (line.noArguments)
        return;
    if (progressDialog->isVisible()
        && MessageBox::question(this, tr("Create image"), tr("Do you want to cancel the current process?"), YesNo) == 3)
        return;
    // Stops whatever loads or creates an image; harmless when nothing runs.
    emit progressDialog->cancel();
    setCommandLine(line);
    processingCommandLine();
}

void MainWindow::processingCommandLine()
{
    if (!commandLine.valid) {
        MessageBox::error(this, tr("Create image"), commandLine.errorMessage, Close);
        return;
    }
    if (!commandLine.noArguments && !commandLine.taken && !commandLine.files.isEmpty()) {
        commandLine.taken = true;
        dropFiles(commandLine.files);
    }
}
