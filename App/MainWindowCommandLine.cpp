#include "App/MainWindow.h"
#include "ui_MainWindow.h"

// Command lines handed over by later launches.

void MainWindow::setCommandLine(CommandLine const& line)
{
    commandLine = line;
}

void MainWindow::performCommandLine(CommandLine const& line)
{
    commandLine = line;
    styledWindow.forceActivate();
}

void MainWindow::processingCommandLine()
{
}
