#include "App/MainWindow.h"
#include "ui_MainWindow.h"

// Batch runs seen from the window: progress, the semi-automatic hand-shake, the end.

void MainWindow::on_actionBatchProcess_triggered()
{
}

void MainWindow::on_actionNextSeriesImage_triggered()
{
}

void MainWindow::on_actionStopBatchProcess_triggered()
{
}

bool MainWindow::initializeSemiAutomaticMode()
{
    return true;
}

void MainWindow::batchProcessStarted()
{
}

void MainWindow::batchProcessCanceled()
{
}

void MainWindow::batchProcessCompleted(int, int)
{
}

void MainWindow::batchProcessProgressChanged(int, int)
{
}

void MainWindow::batchLoadingImages()
{
}

void MainWindow::batchAlignImages()
{
}

void MainWindow::batchMergingImages()
{
}

void MainWindow::batchToneMapping()
{
}

void MainWindow::batchProcessedImage()
{
}

bool MainWindow::batchProgressDialogCancel()
{
    return true;
}
