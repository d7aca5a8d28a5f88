#pragma once

// The project file container: a QDataStream (version 17) over a file or a caller's
// byte array, starting with the container version, with compressed blobs for the
// preset and the history. Written files go through a temporary file that replaces
// the target only when commit() is called after a complete write (ReplacingFile:
// through symbolic links, keeping the replaced file's permission bits and group).

#include "Presets/Preset.h"
#include "Presets/PresetHistory.h"

#include "Imaging/ReplacingFile.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QString>

#include <memory>

class OBXFile {
public:
    static constexpr int currentVersion = 3;

    explicit OBXFile(QString const& path);
    explicit OBXFile(QByteArray& array);
    ~OBXFile();

    OBXFile(OBXFile const&) = delete;
    OBXFile& operator=(OBXFile const&) = delete;

    bool open(QIODevice::OpenModeFlag mode);
    bool status() const;
    bool flush();
    // Written file: replaces the target when the stream is intact, else discards the
    // temporary file. Other forms: status().
    bool commit();
    // The system's reason why a written file could not be opened or committed, or empty.
    QString errorString() const { return errorString_; }
    void close();
    qint64 size() const;
    operator QDataStream&() { return *stream; }

    template <class T> void write(T const& object);
    template <class T> T read();

    int version = currentVersion;

private:
    QIODevice* fileDevice() const;
    void writeBlob(QByteArray const& bytes);
    bool readBlob(QByteArray& bytes);

    QFile file;
    ReplacingFile saveFile;
    bool writing = false;
    QString errorString_;
    QByteArray* array = nullptr;
    std::unique_ptr<QDataStream> stream;
};

template <> void OBXFile::write<std::shared_ptr<Preset>>(std::shared_ptr<Preset> const& preset);
template <> void OBXFile::write<std::shared_ptr<PresetHistory>>(std::shared_ptr<PresetHistory> const& history);
template <> std::shared_ptr<Preset> OBXFile::read<std::shared_ptr<Preset>>();
template <> std::shared_ptr<PresetHistory> OBXFile::read<std::shared_ptr<PresetHistory>>();
