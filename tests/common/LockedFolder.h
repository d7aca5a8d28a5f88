#pragma once

// A folder where no file can be made while the object lives: its write permission is
// taken away and, for the super-user whom permissions do not stop, it is marked
// immutable where the file system allows. error() is what the system says to a file
// made there (EACCES, EPERM), or 0 when the folder could not be locked.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

class LockedFolder {
public:
    explicit LockedFolder(QString const& path)
        : name_(QFile::encodeName(path))
    {
        ::chmod(name_.constData(), 0555);
        if (::geteuid() == 0)
            immutable_ = setImmutable(true);
        const QByteArray probe = name_ + "/.probe";
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
        } else {
            error_ = errno;
        }
    }
    ~LockedFolder()
    {
        if (immutable_)
            setImmutable(false);
        ::chmod(name_.constData(), 0755);
    }
    LockedFolder(LockedFolder const&) = delete;
    LockedFolder& operator=(LockedFolder const&) = delete;

    int error() const { return error_; }

private:
    bool setImmutable(bool on) const
    {
        const int fd = ::open(name_.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QByteArray name_;
    bool immutable_ = false;
    int error_ = 0;
};

} // namespace TestSupport
