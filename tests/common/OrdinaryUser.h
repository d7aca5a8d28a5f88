#pragma once

// Acting as an ordinary user in a test that runs as the super-user, whom permissions do
// not stop.
//
// OrdinaryUser: while it lives, the real and effective user and group of the whole
// process (every thread) are nobody's and nogroup's, with the groups given as its only
// other groups; the saved ones stay root's, so that they come back at the end. access(2),
// which Qt asks whether a file may be written, then answers for that user. For a test run
// by an ordinary user it changes nothing and is that user. valid() is false when the
// change could not be made.
//
// OpenFolder: while it lives, a folder is open to every user (mode 0777, or 02777 with
// setgid) and every folder above it of the current user lets everybody through.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <utility>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

class OrdinaryUser {
public:
    explicit OrdinaryUser(std::vector<gid_t> groups = {})
    {
        if (::geteuid() != 0) {
            uid_ = ::geteuid();
            gid_ = ::getegid();
            valid_ = true;
            return;
        }
        const passwd* user = ::getpwnam("nobody");
        const group* group = ::getgrnam("nogroup");
        if (!user)
            return;
        uid_ = user->pw_uid;
        gid_ = group ? group->gr_gid : user->pw_gid;
        const int count = ::getgroups(0, nullptr);
        if (count < 0)
            return;
        rootGroups_.resize(size_t(count));
        if (::getgroups(count, rootGroups_.data()) != count)
            return;
        groups.insert(groups.begin(), gid_);
        if (::setgroups(groups.size(), groups.data()) != 0)
            return;
        if (::setresgid(gid_, gid_, 0) != 0) {
            restoreGroups();
            return;
        }
        if (::setresuid(uid_, uid_, 0) != 0) {
            static_cast<void>(::setresgid(0, 0, 0) == 0);
            restoreGroups();
            return;
        }
        changed_ = valid_ = true;
    }
    ~OrdinaryUser()
    {
        if (!changed_)
            return;
        static_cast<void>(::setresuid(0, 0, 0) == 0);
        static_cast<void>(::setresgid(0, 0, 0) == 0);
        restoreGroups();
    }
    OrdinaryUser(OrdinaryUser const&) = delete;
    OrdinaryUser& operator=(OrdinaryUser const&) = delete;

    bool valid() const { return valid_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // The ids the ordinary user has, without becoming it.
    static std::pair<uid_t, gid_t> ids()
    {
        if (::geteuid() != 0)
            return { ::geteuid(), ::getegid() };
        const passwd* user = ::getpwnam("nobody");
        const group* group = ::getgrnam("nogroup");
        const uid_t uid = user ? user->pw_uid : uid_t(65534);
        return { uid, group ? group->gr_gid : user ? user->pw_gid : gid_t(65534) };
    }

private:
    void restoreGroups() { static_cast<void>(::setgroups(rootGroups_.size(), rootGroups_.data()) == 0); }

    std::vector<gid_t> rootGroups_;
    uid_t uid_ = uid_t(-1);
    gid_t gid_ = gid_t(-1);
    bool changed_ = false;
    bool valid_ = false;
};

class OpenFolder {
public:
    explicit OpenFolder(QString const& path, bool setgid = false)
    {
        QByteArray name = QFile::encodeName(path);
        change(name, setgid ? 02777 : 0777);
        for (int slash = name.lastIndexOf('/'); slash > 0; slash = name.lastIndexOf('/')) {
            name.truncate(slash);
            struct stat st;
            if (::stat(name.constData(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IXOTH) == 0)
                change(name, (st.st_mode & 07777) | S_IXOTH);
        }
    }
    ~OpenFolder()
    {
        for (auto const& old : old_)
            ::chmod(old.first.constData(), old.second);
    }
    OpenFolder(OpenFolder const&) = delete;
    OpenFolder& operator=(OpenFolder const&) = delete;

private:
    void change(QByteArray const& name, mode_t mode)
    {
        struct stat st;
        if (::stat(name.constData(), &st) != 0)
            return;
        old_.emplace_back(name, st.st_mode & 07777);
        ::chmod(name.constData(), mode);
    }

    std::vector<std::pair<QByteArray, mode_t>> old_;
};

} // namespace TestSupport
