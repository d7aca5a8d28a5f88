#include "App/MainWindow.h"
#include "ui_MainWindow.h"

// Saving the picture as JPEG or TIFF, and the question before dropping it.

void MainWindow::on_actionSave_triggered()
{
}

void MainWindow::on_actionSaveAs_triggered()
{
}

void MainWindow::savingCompleted(bool, QString const&)
{
}

bool MainWindow::checkSave(QString const&)
{
    return true;
}
