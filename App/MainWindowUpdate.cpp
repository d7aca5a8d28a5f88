#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/UpdateCheck.h"
#include "Dialogs/UpdateDialog.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

// Asking the web server for a newer version: once per process, only when an address is
// configured, with a time limit and a size limit on the reply.

#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION is set by Dialogs/CMakeLists.txt from the project version"
#endif

void MainWindow::toDownloadVersionFile()
{
    if (!UpdateCheck::claim())
        return;
    QUrl const url = UpdateCheck::versionFileUrl();
    if (url.isEmpty())
        return;
    auto* manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &MainWindow::downloadVersionFileFinished);
    QNetworkRequest request(url);
    request.setTransferTimeout(UpdateCheck::transferTimeout());
    QNetworkReply* reply = manager->get(request);
    // Too long a reply is given up as soon as its length is announced or exceeded.
    auto tooLong = [reply](qint64 size) {
        if (size > UpdateCheck::maxReplySize && reply->isRunning())
            reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, this,
        [reply, tooLong] { tooLong(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()); });
    connect(reply, &QNetworkReply::downloadProgress, this, [tooLong](qint64 received, qint64) { tooLong(received); });
}

void MainWindow::downloadVersionFileFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError || reply->bytesAvailable() > UpdateCheck::maxReplySize)
        return;
    QString const programVersion = OMBRIX_VERSION;
    QString const path = UpdateCheck::stateFilePath();
    QDateTime const now = QDateTime::currentDateTime();
    UpdateCheck::State state = UpdateCheck::readState(path, programVersion, now);

    QString const text = UpdateCheck::replyText(reply->readAll());
    QString const offered = UpdateCheck::offeredVersion(text);
    if (!UpdateCheck::shouldNotify(offered, programVersion, state, now))
        return;
    int const result = UpdateDialog(text, this).showModal();
    if (result == DialogResult::Download) {
        QUrl const download = UpdateCheck::downloadUrl();
        if (!download.isEmpty())
            QDesktopServices::openUrl(download);
    }
    state = UpdateCheck::answered(state, result, offered, QDateTime::currentDateTime());
    // A state file that cannot be written is forgotten silently.
    UpdateCheck::writeState(path, programVersion, state);
}
