#include "Imaging/ExifTool.h"

#include "Imaging/EmbeddedMetadataCheck.h"
#include "Imaging/FileSnapshot.h"
#include "Imaging/ReplacingFile.h"
#include "Imaging/TempDirectory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <cstdio>

#include <sys/resource.h>

namespace {

std::atomic<int> timeLimitMs { 30000 };
// What a reading run may take: address space (the program itself needs some 60 MB) and
// the size of each file it writes (a profile or a metadata block).
std::atomic<qint64> readMemoryBytes { qint64(512) << 20 };
std::atomic<qint64> readFileBytes { qint64(16) << 20 };

// A process whose child runs within limits set between fork and exec, where only system
// calls are made. Limits of 0 leave the child as it is.
class LimitedProcess : public QProcess {
public:
    LimitedProcess(qint64 memoryBytes, qint64 fileBytes)
        : memoryBytes_(memoryBytes)
        , fileBytes_(fileBytes)
    {
    }

protected:
    void setupChildProcess() override
    {
        if (memoryBytes_ > 0) {
            const struct rlimit memory = { rlim_t(memoryBytes_), rlim_t(memoryBytes_) };
            setrlimit(RLIMIT_AS, &memory);
        }
        if (fileBytes_ > 0) {
            const struct rlimit file = { rlim_t(fileBytes_), rlim_t(fileBytes_) };
            setrlimit(RLIMIT_FSIZE, &file);
        }
    }

private:
    qint64 memoryBytes_;
    qint64 fileBytes_;
};

// ExifTool writes the pixel dimensions as SHORT; libtiff reads them only as LONG
// and ignores them otherwise. The EXIF standard allows both.
const char longPixelDimensions[] = "%Image::ExifTool::UserDefined = (\n"
                                   "    'Image::ExifTool::Exif::Main' => {\n"
                                   "        0xa002 => { Name => 'ExifImageWidth', Writable => 'int32u' },\n"
                                   "        0xa003 => { Name => 'ExifImageHeight', Writable => 'int32u' },\n"
                                   "    },\n"
                                   ");\n"
                                   "1;\n";

// The name of a working file inside the working folder, where the program runs: it
// reads the paths given to -o, -tagsfromfile and "<=" as patterns (%d, %f, %e, %c and
// more stand for parts of the source's name, and %% is not taken for a per-cent sign),
// so the working folder's path, which may hold such codes, is never passed to it.
QString workName(QString const& path)
{
    return QFileInfo(path).fileName();
}

bool writeWholeFile(QString const& path, QByteArray const& bytes)
{
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    return file.flush();
}

} // namespace

ExifTool::ExifTool(QString const& imageFile)
    : imageFile_(imageFile.isEmpty() ? imageFile : QFileInfo(imageFile).absoluteFilePath())
{
    // The template is absolute: a relative one would put the working folder into
    // whatever the current folder happens to be.
    const QString root = remadeTempDirectoryPath();
    tmpDir_.reset(new QTemporaryDir(root + "/ombrixp2-"));
    if (!tmpDir_->isValid())
        workFolderError_ = QCoreApplication::translate("ExifTool", "Cannot make a working folder in %1: %2")
                               .arg(QDir::toNativeSeparators(root), tmpDir_->errorString());
}

QString ExifTool::workFile(const char* name) const
{
    if (!tmpDir_ || !tmpDir_->isValid())
        return QString();
    return tmpDir_->path() + QLatin1String(name);
}

QString ExifTool::program()
{
    const QString bundled = QCoreApplication::applicationDirPath() + "/../Tools/exiftool";
    const QFileInfo info(bundled);
    if (info.isFile() && info.isExecutable())
        return info.absoluteFilePath();
    return QStandardPaths::findExecutable("exiftool");
}

int ExifTool::timeLimit()
{
    return timeLimitMs.load();
}

void ExifTool::setTimeLimit(int milliseconds)
{
    timeLimitMs.store(milliseconds);
}

ExifTool::Limits ExifTool::readLimits()
{
    return { readMemoryBytes.load(), readFileBytes.load() };
}

void ExifTool::setReadLimits(Limits limits)
{
    readMemoryBytes.store(limits.memoryBytes);
    readFileBytes.store(limits.fileBytes);
}

bool ExifTool::execute(QStringList const& arguments) const
{
    return run(arguments, 0, 0);
}

bool ExifTool::readable() const
{
    if (imageFile_.isEmpty() || FileSnapshot::kindOf(imageFile_) != FileSnapshot::Kind::Regular)
        return false;
    const QString refusal = EmbeddedMetadataCheck::refusal(imageFile_);
    if (!refusal.isNull()) {
        qWarning().noquote()
            << QString("ExifTool does not read %1: %2; its metadata is skipped").arg(imageFile_, refusal);
        return false;
    }
    return true;
}

bool ExifTool::run(QStringList const& arguments, qint64 memoryBytes, qint64 fileBytes) const
{
    const QString exe = program();
    if (exe.isEmpty())
        return false;
    const int limit = timeLimit();
    LimitedProcess process(memoryBytes, fileBytes);
    if (tmpDir_ && tmpDir_->isValid())
        process.setWorkingDirectory(tmpDir_->path());
    // The output is not read; discarding it keeps a talkative run from filling a pipe.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(exe, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(limit)) {
        process.kill();
        process.waitForFinished(limit);
        return false;
    }
    if (!process.waitForFinished(limit)) {
        process.kill();
        process.waitForFinished(limit);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

IccProfile ExifTool::iccProfile() const
{
    const IccProfile profile = embeddedIccProfile();
    return profile.isNull() ? IccProfile::sRGB() : profile;
}

IccProfile ExifTool::embeddedIccProfile() const
{
    const QString iccFile = tmpIccFile();
    if (iccFile.isEmpty() || !readable())
        return IccProfile();
    // ExifTool refuses to overwrite an existing output file.
    QFile::remove(iccFile);
    if (!run({ "-q", "-b", "-icc_profile", "-w", "icc", "-o", workName(iccFile), imageFile_ }, readMemoryBytes.load(),
            readFileBytes.load()))
        return IccProfile();
    if (!QFileInfo(iccFile).isFile())
        return IccProfile();
    return IccProfile(iccFile);
}

QByteArray ExifTool::exifData() const
{
    const QString metadataFile = tmpMetadataFile();
    if (metadataFile.isEmpty() || !readable())
        return QByteArray();
    QFile::remove(metadataFile);
    if (!run({ "-q", "-b", "-exif:all", "-gps:all", "--subifd:all", "-o", workName(metadataFile), imageFile_ },
            readMemoryBytes.load(), readFileBytes.load()))
        return QByteArray();
    QFile file(metadataFile);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool ExifTool::saveMetadata(QByteArray const& icc, QByteArray const& metadata, bool storeExif, bool storeGps,
    bool panorama, bool replaceImage, QString* reason) const
{
    if (imageFile_.isEmpty())
        return false;
    if (!writeWholeFile(tmpIccFile(), icc))
        return false;
    const bool copyMetadata = storeExif && !metadata.isEmpty();
    if (copyMetadata && !writeWholeFile(tmpMetadataFile(), metadata))
        return false;

    const QString target = replaceImage ? tmpImageFile() : imageFile_;
    // The copied pixel dimensions are those of the camera's picture, not of this one.
    const QSize size = copyMetadata ? QImageReader(target).size() : QSize();

    QStringList arguments;
    if (size.isValid()) {
        if (!writeWholeFile(tmpConfigFile(), longPixelDimensions))
            return false;
        arguments << "-config" << tmpConfigFile();
    }
    arguments << "-overwrite_original"
              << "-icc_profile<=" + workName(tmpIccFile()) << "-n";
    if (copyMetadata) {
        arguments << "-tagsfromfile" << workName(tmpMetadataFile()) << "-exif:all"
                  << (storeGps ? QStringLiteral("-gps:all") : QStringLiteral("-gps:all=")) << "-exif:Orientation=1"
                  << "-ifd1:all=";
        if (size.isValid())
            arguments << QString("-ExifImageWidth=%1").arg(size.width())
                      << QString("-ExifImageHeight=%1").arg(size.height());
    }
    if (panorama)
        arguments << "-ProjectionType=equirectangular"
                  << "-UsePanoramaViewer=true";
    arguments << "-XResolution=300"
              << "-YResolution=300" << QString("-software=Ombrix Pro %1").arg("2.7") << target;

    if (!execute(arguments)) {
        std::fputs("ExifTool: error saving metadata.\n", stderr);
        return false;
    }
    if (!replaceImage)
        return true;
    QString why;
    const bool replaced = replaceTarget(why);
    if (!replaced && reason)
        *reason = why;
    return replaced;
}

bool ExifTool::replaceTarget(QString& reason) const
{
    // The finished file is copied beside the target, whatever file system the working
    // folder is on, and replaces it there as ReplacingFile says.
    return ReplacingFile::copy(tmpImageFile(), imageFile_, reason);
}
