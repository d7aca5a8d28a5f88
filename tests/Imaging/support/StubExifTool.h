#pragma once

// A stand-in "exiftool" script placed first on the PATH for as long as the object
// lives, so that failures of the real program (exit codes, hangs, crashes) and
// the exact argument lists can be tested.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace TestSupport {

class StubExifTool {
public:
    // body: shell commands; "$ARGS" and "$PIDFILE" name files in the stub's folder.
    explicit StubExifTool(const QString& body)
    {
        oldPath_ = qgetenv("PATH");
        const QString script = QString("#!/bin/sh\nARGS='%1'\nPIDFILE='%2'\n%3\n").arg(argsFile(), pidFile(), body);
        QFile f(dir_.path() + "/exiftool");
        f.open(QIODevice::WriteOnly);
        f.write(script.toLocal8Bit());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(dir_.path()) + ":" + oldPath_);
    }
    ~StubExifTool() { qputenv("PATH", oldPath_); }
    StubExifTool(const StubExifTool&) = delete;
    StubExifTool& operator=(const StubExifTool&) = delete;

    // Records its arguments one per line and succeeds.
    static QString recorder() { return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ARGS\"\nexit 0"; }
    static QString failing() { return "exit 1"; }
    static QString crashing() { return "kill -SEGV $$"; }
    static QString hanging() { return "echo $$ > \"$PIDFILE\"\nexec sleep 120"; }

    QString argsFile() const { return dir_.path() + "/args.txt"; }
    QString pidFile() const { return dir_.path() + "/pid.txt"; }

    QStringList recordedArguments() const
    {
        QFile f(argsFile());
        if (!f.open(QIODevice::ReadOnly))
            return QStringList();
        QStringList lines = QString::fromLocal8Bit(f.readAll()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    // The process id the hanging stub wrote, or 0.
    long long pid() const
    {
        QFile f(pidFile());
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        return f.readAll().trimmed().toLongLong();
    }

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

// An empty PATH entry only: neither the real nor a stub exiftool can be found.
class NoExifTool {
public:
    NoExifTool()
    {
        oldPath_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir_.path()));
    }
    ~NoExifTool() { qputenv("PATH", oldPath_); }
    NoExifTool(const NoExifTool&) = delete;
    NoExifTool& operator=(const NoExifTool&) = delete;

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

} // namespace TestSupport
