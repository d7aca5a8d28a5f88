#pragma once

// The update check without widgets: where the version file and the installer are, the
// per-user state file, the server's reply and the decision whether to offer a version.
// Versions are compared as version numbers (2.10.0 is newer than 2.7.3).

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

namespace UpdateCheck {

// The version file: $OMBRIX_UPDATE_URL when that variable is set (an empty value turns the
// check off), else the address the build was configured with. Empty: no request at all.
QUrl versionFileUrl();
// The installer: $OMBRIX_DOWNLOAD_URL, else the configured address. Empty: Download opens nothing.
QUrl downloadUrl();

// The request is given up after this many milliseconds (10 s unless a test sets it).
int transferTimeout();
void setTransferTimeout(int milliseconds);
// A reply longer than this is dropped unread.
constexpr qint64 maxReplySize = 64 * 1024;

// True the first time it is called in the process: the check runs once.
bool claim();
// For tests: lets the next claim() succeed again.
void allowAnotherCheck();

// "Ombrix/version_pro.txt" in place of the application's name in its data folder.
QString stateFilePath();

// What the state file remembers: the last skipped version and the earliest next notice.
struct State {
    QString storedVersion;
    QDateTime nextCheckDate;
};

// The defaults (programVersion, a day before now) unless path holds a file written by
// programVersion with a non-empty second line.
State readState(QString const& path, QString const& programVersion, QDateTime const& now);
// Replaces the file by the three lines; creates its folder when needed. False when it cannot.
bool writeState(QString const& path, QString const& programVersion, State const& state);

// The reply's text: UTF-8 up to the first zero byte.
QString replyText(QByteArray const& body);
// The first match of "\d+\.\d+\.\d+" in text, or an empty string.
QString offeredVersion(QString const& text);
// True when version is a higher version number than other. An unreadable version (digits
// other than 0-9, numbers too large) is never higher and is lower than any readable one.
bool isNewer(QString const& version, QString const& other);
// Whether to show the notice for offered.
bool shouldNotify(QString const& offered, QString const& programVersion, State const& state, QDateTime const& now);

// The state after the notice was answered with result, a DialogResult code.
State answered(State state, int result, QString const& offered, QDateTime const& now);

} // namespace UpdateCheck
