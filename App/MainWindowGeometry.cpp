#include "App/MainWindow.h"
#include "ui_MainWindow.h"

// The external editor, rotation and flips.

void MainWindow::on_actionExternalEditor_triggered()
{
}

void MainWindow::on_actionExternalEditorPath_triggered()
{
}

void MainWindow::on_actionRotateLeft_triggered()
{
}

void MainWindow::on_actionRotateRight_triggered()
{
}

void MainWindow::on_actionFlipHorizontal_triggered()
{
}

void MainWindow::on_actionFlipVertical_triggered()
{
}
