/*
 * Writes through QSaveFile's temporary file, so that the target changes only in commit(). open()
 * first swaps the name for the one behind any symbolic links and, once the temporary file exists,
 * gives it the old file's group and mode. copy() drives the whole sequence in chunks and cancels
 * when a read or write fails.
 */
#include "Imaging/ReplacingFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

ReplacingFile::ReplacingFile(QString const& target)
    : QSaveFile(target)
{
}

QString ReplacingFile::resolved(QString const& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QFileInfo info(absolute);
    for (int hops = 0; info.isSymLink(); ++hops) {
        // Up to 40 links are followed; a 41st, as in a loop, gives up and returns the path
        // unfollowed.
        if (hops == 40)
            return absolute;
        info.setFile(info.symLinkTarget());
    }
    return info.absoluteFilePath();
}

bool ReplacingFile::open(OpenMode mode)
{
    if (isOpen())
        return QSaveFile::open(mode);
    const QString target = resolved(fileName());
    setFileName(target);
    const QString folder = QFileInfo(target).absolutePath();
    if (!QFileInfo::exists(folder)) {
        // This leaves error() at NoError, so the failure shows only in the return value and
        // errorString().
        unsetError();
        setErrorString(QCoreApplication::translate("ReplacingFile", "The folder %1 does not exist")
                           .arg(QDir::toNativeSeparators(folder)));
        return false;
    }
    if (!QSaveFile::open(mode))
        return false;
    struct stat old;
    if (::stat(QFile::encodeName(target).constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Neither fails the save: a group the user does not belong to, or a file system
        // without modes, leaves the new file as the folder makes it.
        static_cast<void>(::fchown(handle(), uid_t(-1), old.st_gid) == 0);
        // The mask drops the set-id and sticky bits: 04755 becomes 0755.
        static_cast<void>(::fchmod(handle(), old.st_mode & 0777) == 0);
    }
    return true;
}

bool ReplacingFile::copy(QString const& source, QString const& target, QString& reason)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        reason = in.errorString();
        return false;
    }
    ReplacingFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        reason = out.errorString();
        return false;
    }
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size()) {
            reason = out.errorString();
            out.cancelWriting();
            return false;
        }
    }
    // read() gives an empty chunk at the end and on failure alike; without this test a source that
    // broke off would be committed as a short copy.
    if (in.error() != QFile::NoError) {
        reason = in.errorString();
        out.cancelWriting();
        return false;
    }
    // commit() does not see a failure of its own final flush: flush first.
    if (!out.flush() || !out.commit()) {
        reason = out.errorString();
        out.cancelWriting();
        return false;
    }
    return true;
}
