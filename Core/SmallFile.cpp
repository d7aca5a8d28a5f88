/*
 * Reads a small regular file whole, or tells whether a path could hold one, with a short text for
 * each refusal. Both entry points pass a struct stat through judged(), which checks the kind
 * before the size. read() judges the opened descriptor, not the path, so the file judged is the
 * one read, and it counts the bytes against the limit again while reading.
 */
#include "Core/SmallFile.h"

#include "Core/FileDescriptor.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder, not a file");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO, not a file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device, not a file");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket, not a file");
    return QStringLiteral("not a regular file");
}

QString tooLarge(qint64 size, qint64 limit)
{
    return QStringLiteral("%1 bytes, more than the %2 such a file can have").arg(size).arg(limit);
}

// The reason for a struct stat that may not be read; empty when it may.
QString judged(struct stat const& st, qint64 limit)
{
    if (!S_ISREG(st.st_mode))
        return kindOf(st.st_mode);
    if (qint64(st.st_size) > limit)
        return tooLarge(qint64(st.st_size), limit);
    return QString();
}

// Returns false in every case, so that callers can store the reason and fail in one return
// statement; why may be null.
bool refuse(QString* why, QString const& text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

bool SmallFile::read(QString const& path, qint64 limit, QByteArray& bytes, QString* why)
{
    bytes.clear();
    // Non-blocking, so that opening a FIFO does not wait for a writer; the descriptor is
    // judged before anything is read from it.
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return refuse(why, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return refuse(why, QString::fromLocal8Bit(std::strerror(errno)));
    QString const reason = judged(st, limit);
    // An empty text means accepted, so each refusal in judged() has to return some words.
    if (!reason.isEmpty())
        return refuse(why, reason);

    // The file may grow after fstat: read at most one byte past the limit to see it.
    QByteArray data(int(qint64(st.st_size) + 1), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // The spare byte lets an unchanged file reach its end without growing the buffer. If a
        // 10-byte file grows under a limit of 100, the buffer goes from 11 to min(101, 4118) = 101
        // bytes, and filling that proves the file too long.
        if (total == data.size()) {
            if (total > limit)
                return refuse(why, tooLarge(total, limit));
            data.resize(int(std::min<qint64>(limit + 1, total * 2 + 4096)));
        }
        ssize_t const n = ::read(fd.get(), data.data() + total, size_t(data.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(why, QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        total += n;
    }
    if (total > limit)
        return refuse(why, tooLarge(total, limit));
    data.resize(int(total));
    // Assigned only on success; after any failure bytes stays empty.
    bytes = data;
    return true;
}

bool SmallFile::acceptable(QString const& path, qint64 limit, QString* why)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        int const error = errno;
        return error == ENOENT || refuse(why, QString::fromLocal8Bit(std::strerror(error)));
    }
    QString const reason = judged(st, limit);
    return reason.isEmpty() || refuse(why, reason);
}
