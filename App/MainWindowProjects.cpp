#include "App/MainWindow.h"
#include "ui_MainWindow.h"

// Opening and saving projects.

void MainWindow::on_actionOpenProject_triggered()
{
}

void MainWindow::on_actionSaveProject_triggered()
{
}

void MainWindow::on_actionSaveProjectAs_triggered()
{
}

void MainWindow::loadProject(QString)
{
}

void MainWindow::saveProject(QString const&)
{
}
