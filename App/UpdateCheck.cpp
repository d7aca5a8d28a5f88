#include "App/UpdateCheck.h"

#include "Core/SmallFile.h"
#include "Widgets/FramelessDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QVector>
#include <QVersionNumber>

#include <atomic>

// Both addresses are set by App/CMakeLists.txt from cache variables (empty by default).
#if !defined(OMBRIX_UPDATE_URL) || !defined(OMBRIX_DOWNLOAD_URL)
#error "OMBRIX_UPDATE_URL and OMBRIX_DOWNLOAD_URL are set by App/CMakeLists.txt"
#endif

namespace UpdateCheck {

namespace {

int timeout = 10000;
std::atomic<bool> claimed { false };

// The state file holds three short lines.
constexpr qint64 maxStateBytes = 64 << 10;

// The environment variable when set (even empty), else the configured value; only http and https.
QUrl address(char const* variable, char const* configured)
{
    QString const text
        = qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable) : QString::fromUtf8(configured);
    QUrl const url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty())
        return QUrl();
    return url;
}

// The whole text as a version number: numbers of the digits 0-9, each within int, joined by
// dots. Anything else gives a null number. (QVersionNumber::fromString is declared pure, so
// the optimiser may drop the suffix index it writes; it is not used here.)
QVersionNumber versionNumber(QString const& text)
{
    static QRegularExpression const pattern(QRegularExpression::anchoredPattern("[0-9]+(\\.[0-9]+)*"));
    if (!pattern.match(text).hasMatch())
        return QVersionNumber();
    QVector<int> segments;
    for (QStringRef const& part : text.splitRef('.')) {
        bool ok = false;
        segments.append(part.toInt(&ok));
        if (!ok)
            return QVersionNumber();
    }
    return QVersionNumber(segments);
}

} // namespace

QUrl versionFileUrl()
{
    return address("OMBRIX_UPDATE_URL", OMBRIX_UPDATE_URL);
}

QUrl downloadUrl()
{
    return address("OMBRIX_DOWNLOAD_URL", OMBRIX_DOWNLOAD_URL);
}

int transferTimeout()
{
    return timeout;
}

void setTransferTimeout(int milliseconds)
{
    timeout = milliseconds;
}

bool claim()
{
    return !claimed.exchange(true);
}

void allowAnotherCheck()
{
    claimed = false;
}

QString stateFilePath()
{
    QString const location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QString const name = QCoreApplication::applicationName();
    if (location.isEmpty())
        return QString();
    // The data folder ends in the application's name; only that last occurrence is replaced,
    // so a home folder that happens to contain the name stays as it is.
    int const at = name.isEmpty() ? -1 : location.lastIndexOf(name);
    if (at < 0)
        return location + "/Ombrix/version_pro.txt";
    return location.left(at) + "Ombrix/version_pro.txt" + location.mid(at + name.size());
}

State readState(QString const& path, QString const& programVersion, QDateTime const& now)
{
    State state { programVersion, now.addDays(-1) };
    if (path.isEmpty() || !QFileInfo::exists(path))
        return state;
    QByteArray bytes;
    QString why;
    if (!SmallFile::read(path, maxStateBytes, bytes, &why)) {
        qWarning("Update check state %s not read: %s", qUtf8Printable(path), qUtf8Printable(why));
        return state;
    }
    QTextStream stream(bytes, QIODevice::ReadOnly);
    stream.setCodec("UTF-8");
    if (stream.readLine() != programVersion)
        return state;
    QString const stored = stream.readLine();
    if (stored.isEmpty())
        return state;
    state.storedVersion = stored;
    state.nextCheckDate = QDateTime::fromString(stream.readLine(), Qt::TextDate);
    return state;
}

bool writeState(QString const& path, QString const& programVersion, State const& state)
{
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // Whatever else holds the file's place (a FIFO, a device) stays as it is.
    if (!SmallFile::acceptable(path, maxStateBytes))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << programVersion << "\n"
           << state.storedVersion << "\n"
           << state.nextCheckDate.toString(Qt::TextDate) << "\n";
    stream.flush();
    return stream.status() == QTextStream::Ok && file.commit();
}

QString replyText(QByteArray const& body)
{
    int const end = body.indexOf('\0');
    return QString::fromUtf8(body.constData(), end < 0 ? body.size() : end);
}

QString offeredVersion(QString const& text)
{
    static QRegularExpression const pattern("\\d+\\.\\d+\\.\\d+");
    return pattern.match(text).captured();
}

bool isNewer(QString const& version, QString const& other)
{
    QVersionNumber const number = versionNumber(version);
    return !number.isNull() && number > versionNumber(other);
}

bool shouldNotify(QString const& offered, QString const& programVersion, State const& state, QDateTime const& now)
{
    if (offered.isEmpty() || offered == programVersion || !isNewer(offered, state.storedVersion))
        return false;
    // A date that does not parse counts as passed.
    return !state.nextCheckDate.isValid() || state.nextCheckDate < now;
}

State answered(State state, int result, QString const& offered, QDateTime const& now)
{
    switch (result) {
    case DialogResult::RemindLater:
        state.nextCheckDate = now.addDays(1);
        break;
    case DialogResult::Skip:
        state.storedVersion = offered;
        state.nextCheckDate = now;
        break;
    default:
        // Download and closing change nothing: the notice comes again at the next start.
        break;
    }
    return state;
}

} // namespace UpdateCheck
