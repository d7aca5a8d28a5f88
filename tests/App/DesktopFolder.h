#pragma once

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

// The test home's Desktop folder, made for the tests that start there and removed again
// when it is still empty.
class DesktopFolder {
public:
    DesktopFolder()
        : path_(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
    {
        made_ = !QFileInfo(path_).isDir() && QDir().mkpath(path_);
    }
    ~DesktopFolder()
    {
        if (made_)
            QDir().rmdir(path_);
    }
    DesktopFolder(const DesktopFolder&) = delete;
    DesktopFolder& operator=(const DesktopFolder&) = delete;

    QString const& path() const { return path_; }

private:
    QString path_;
    bool made_ = false;
};
