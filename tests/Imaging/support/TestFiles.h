#pragma once

// Small helpers shared by the file tests: a scratch folder that is also the
// working-folder root, Qt-written TIFF/PNG/JPEG files, and running the real
// exiftool to tag or inspect a file.

#include "FileBytes.h"

#include "Imaging/TempDirectory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace TestSupport {

// A scratch folder; while it lives, tempDirectory points into it so that every
// working folder the code makes is removed with it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        previous_ = tempDirectory;
        QDir(dir_.path()).mkdir("work");
        tempDirectory = dir_.path() + "/work";
    }
    ~ScratchFolder() { tempDirectory = previous_; }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path(const QString& name) const { return dir_.path() + "/" + name; }
    QString root() const { return dir_.path(); }
    QString workRoot() const { return dir_.path() + "/work"; }

    // Working folders the code left behind under the working root.
    QStringList workFolders() const
    {
        return QDir(workRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// While it lives, tempDirectory is empty, as before main sets it, and the system's
// temporary folder (TMPDIR) is the folder given.
class UnsetTempDirectory {
public:
    explicit UnsetTempDirectory(const QString& systemTemp)
        : previous_(tempDirectory)
        , hadTmpDir_(qEnvironmentVariableIsSet("TMPDIR"))
        , previousTmpDir_(qgetenv("TMPDIR"))
    {
        tempDirectory = QString();
        qputenv("TMPDIR", QFile::encodeName(systemTemp));
    }
    ~UnsetTempDirectory()
    {
        tempDirectory = previous_;
        if (hadTmpDir_)
            qputenv("TMPDIR", previousTmpDir_);
        else
            qunsetenv("TMPDIR");
    }
    UnsetTempDirectory(const UnsetTempDirectory&) = delete;
    UnsetTempDirectory& operator=(const UnsetTempDirectory&) = delete;

private:
    QString previous_;
    bool hadTmpDir_;
    QByteArray previousTmpDir_;
};

// A QImage of the given format whose pixel (x, y) is colour(x, y) as 16-bit R, G, B.
inline QImage makeImage(
    int width, int height, QImage::Format format, const std::function<void(int x, int y, quint16 rgb[3])>& colour)
{
    QImage rgba(width, height, QImage::Format_RGBA64);
    for (int y = 0; y < height; ++y) {
        quint16* row = reinterpret_cast<quint16*>(rgba.scanLine(y));
        for (int x = 0; x < width; ++x) {
            quint16 c[3];
            colour(x, y, c);
            row[4 * x] = c[0];
            row[4 * x + 1] = c[1];
            row[4 * x + 2] = c[2];
            row[4 * x + 3] = 65535;
        }
    }
    return format == QImage::Format_RGBA64 ? rgba : rgba.convertToFormat(format);
}

inline bool writeQImage(const QImage& image, const QString& path, const char* format, int quality = -1)
{
    QImageWriter writer(path, format);
    if (quality >= 0)
        writer.setQuality(quality);
    return writer.write(image);
}

inline QString exiftoolProgram()
{
    return QStandardPaths::findExecutable("exiftool");
}

// Runs the real exiftool with arguments; returns its standard output, or a null
// array when it did not end with exit code 0.
inline QByteArray runExiftool(const QStringList& arguments)
{
    const QString program = exiftoolProgram();
    if (program.isEmpty())
        return QByteArray();
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(30000) || !p.waitForFinished(60000))
        return QByteArray();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QByteArray();
    QByteArray out = p.readAllStandardOutput();
    if (out.isNull())
        out = QByteArray("");
    return out;
}

// Writes tags into a file in place, e.g. {"-Make=Canon", "-GPSLatitude=10"}.
inline bool tagWithExiftool(const QString& file, QStringList tags)
{
    tags.prepend("-overwrite_original");
    tags.append(QFileInfo(file).absoluteFilePath());
    return !runExiftool(tags).isNull();
}

// One tag's value as exiftool prints it numerically ("-s3 -n"); null when absent.
inline QString readTag(const QString& file, const QString& tag)
{
    const QByteArray out = runExiftool({ "-s3", "-n", "-" + tag, QFileInfo(file).absoluteFilePath() });
    if (out.isNull())
        return QString();
    const QString text = QString::fromUtf8(out).trimmed();
    return text.isEmpty() ? QString() : text;
}

// The embedded ICC profile's bytes; empty when there is none.
inline QByteArray readIccBytes(const QString& file)
{
    QByteArray out = runExiftool({ "-b", "-icc_profile", QFileInfo(file).absoluteFilePath() });
    return out.isNull() ? QByteArray() : out;
}

} // namespace TestSupport
