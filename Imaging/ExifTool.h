#pragma once

// ExifTool: runs the external ExifTool program for one image file.
//
// Each runner owns a private working folder under tempDirectoryPath() ("ombrixp2-"
// plus a unique suffix), removed with everything in it when the runner goes.
// A runner is used by one thread at a time; runners never share a folder.
// When the working folder cannot be made, or the program is missing, fails,
// crashes or outlives its time limit, reads yield nothing (no or the sRGB profile,
// an empty metadata block) and saveMetadata returns false. Reads run only on a
// regular file, within a memory and a file-size limit, and not on a PNG whose
// profile or text chunks unpack to more than a photograph's metadata takes or that holds
// more ancillary chunks than any picture has. The image file is handed to the program by its
// absolute path, so that no file name is taken for an option; the program runs in the working
// folder and gets the working files by their names alone.

#include "Imaging/IccProfile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class ExifTool {
public:
    explicit ExifTool(QString const& imageFile);

    QString imageFile() const { return imageFile_; }
    // Working files; empty strings when the working folder could not be made.
    QString tmpIccFile() const { return workFile("/colorprofile.icc"); }
    QString tmpMetadataFile() const { return workFile("/metadata.mie"); }
    QString tmpImageFile() const { return workFile("/image.tmp"); }
    QString tmpConfigFile() const { return workFile("/exiftool.config"); }
    // Why the working folder could not be made, naming the folder it was to go into; empty
    // when it was made. A folder of working folders that has gone is made again first.
    QString workFolderError() const { return workFolderError_; }

    // Runs the program once with arguments; true when it ended normally with exit code 0
    // within the time limit. A run that outlives the limit is killed and fails.
    bool execute(QStringList const& arguments) const;

    // The ICC profile embedded in the image file, or a copy of IccProfile::sRGB().
    IccProfile iccProfile() const;
    // The ICC profile embedded in the image file; a null profile when the program gives
    // none: the file has none, is not read, or the run fails or outlives its limits.
    IccProfile embeddedIccProfile() const;
    // The EXIF and GPS metadata of the image file as a MIE block, or a null array.
    QByteArray exifData() const;
    // Writes the profile, the metadata (as the flags say), the panorama tags, the
    // resolution and the software tag. Copied metadata gets the pixel dimensions of
    // the picture it is written into (as LONG values, through tmpConfigFile(), which
    // must come first on the command line). With replaceImage the tags go into
    // tmpImageFile(), which then takes the image file's place as ReplacingFile does
    // (through symbolic links, with the replaced file's permission bits and group, an
    // existing file that may not be written refused); the old file stays intact on any
    // failure, and reason, when given, receives the text of why the replacing failed.
    // Without replaceImage the image file is changed in place.
    bool saveMetadata(QByteArray const& icc, QByteArray const& metadata, bool storeExif, bool storeGps, bool panorama,
        bool replaceImage, QString* reason = nullptr) const;

    // The program: "/../Tools/exiftool" after the executable's folder when it is an
    // executable file, else "exiftool" on the PATH; empty when neither exists.
    static QString program();
    // Time limit for the start and for the end of one run, in milliseconds (30000).
    static int timeLimit();
    static void setTimeLimit(int milliseconds);
    // Limits of the runs that read an image file: the program's address space (512 MB)
    // and the size of each file it writes (16 MB). A run beyond them fails; 0 lifts one.
    struct Limits {
        qint64 memoryBytes;
        qint64 fileBytes;
    };
    static Limits readLimits();
    static void setReadLimits(Limits limits);

private:
    // True when the image file is a regular file whose compressed metadata fits
    // (EmbeddedMetadataCheck); otherwise the reads yield nothing, with a line in the log
    // for metadata too large or too many chunks.
    bool readable() const;
    // execute() within the limits given (0: none).
    bool run(QStringList const& arguments, qint64 memoryBytes, qint64 fileBytes) const;
    QString workFile(const char* name) const;
    bool replaceTarget(QString& reason) const;

    std::unique_ptr<QTemporaryDir> tmpDir_;
    QString workFolderError_;
    QString imageFile_;
};
