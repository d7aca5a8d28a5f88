#include "Imaging/FileSnapshot.h"

#include "Core/FileDescriptor.h"
#include "Imaging/MemoryCheck.h"

#include <QFile>

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sameTime(struct timespec const& a, struct timespec const& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file, untouched: a write, a cut or a rewrite changes the size or the times.
bool unchanged(struct stat const& before, struct stat const& after)
{
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size
        && sameTime(before.st_mtim, after.st_mtim) && sameTime(before.st_ctim, after.st_ctim);
}

ssize_t readSome(int fd, char* data, size_t count)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, count);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

FileSnapshot::Kind FileSnapshot::kindOf(QString const& path)
{
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return Kind::Missing;
    if (S_ISREG(info.st_mode))
        return Kind::Regular;
    if (S_ISDIR(info.st_mode))
        return Kind::Folder;
    if (S_ISFIFO(info.st_mode))
        return Kind::Pipe;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return Kind::Device;
    if (S_ISSOCK(info.st_mode))
        return Kind::Socket;
    return Kind::Other;
}

FileSnapshot::Status FileSnapshot::read(QString const& path, QByteArray& bytes)
{
    bytes.clear();
    // Without waiting: a pipe put in the file's place opens at once and is refused below.
    const FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return Status::Unreadable;
    struct stat before;
    if (::fstat(file.get(), &before) != 0)
        return Status::Unreadable;
    if (!S_ISREG(before.st_mode))
        return Status::NotRegular;
    const qint64 size = before.st_size;
    // A byte array holds less than 2 GB; the bytes stay while the picture is decoded.
    if (size >= std::numeric_limits<int>::max() - 64 || !MemoryCheck::fits(0.0, double(size)))
        return Status::TooLarge;
    bytes.resize(int(size));
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = readSome(file.get(), bytes.data() + got, size_t(size - got));
        if (n < 0) {
            bytes.clear();
            return Status::Unreadable;
        }
        if (n == 0)
            break;
        got += n;
    }
    // A byte beyond the size read means the file grew meanwhile.
    char beyond;
    const ssize_t more = got == size ? readSome(file.get(), &beyond, 1) : 0;
    struct stat after;
    if (more < 0 || ::fstat(file.get(), &after) != 0) {
        bytes.clear();
        return Status::Unreadable;
    }
    if (got != size || more != 0 || !unchanged(before, after)) {
        bytes.clear();
        return Status::Changed;
    }
    return Status::Read;
}
