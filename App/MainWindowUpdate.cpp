#include "App/MainWindow.h"
#include "ui_MainWindow.h"

// Asking the web server for a newer version.

void MainWindow::toDownloadVersionFile()
{
}

void MainWindow::downloadVersionFileFinished(QNetworkReply*)
{
}
