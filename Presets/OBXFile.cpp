/*
 * Reads and writes the project container: a version number, then presets and histories, each as a
 * length-prefixed compressed blob. open() selects the device and handles the version, after which
 * read() must follow the order of the write() calls, because the blobs carry no type tag. Errors
 * collect in the stream's status, which commit() consults before it lets the new file replace the
 * target. Closing or destroying the object without commit() drops what was written.
 */
#include "Presets/OBXFile.h"

#include "Presets/PresetStream.h"

#include "Core/QtCompressed.h"

#include <QtEndian>

namespace {

constexpr int kStreamVersion = QDataStream::Qt_5_6;
// zlib cannot expand data by more than about 1032 times.
constexpr qint64 kMaxExpansion = 1100;

// The object gets a stream of its own, which does not inherit the container's settings; the
// version set here must therefore match the one in readObject().
template <class T> QByteArray compressed(T const& object)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        out << object;
    }
    return qCompress(bytes, 1);
}

// The stored length is trusted for the first allocation; refuse lengths the data cannot hold.
bool uncompress(QByteArray& bytes)
{
    if (bytes.size() < 4) {
        bytes.clear();
        return false;
    }
    // qCompress puts the unpacked length in front as four big-endian bytes. A blob of 104 bytes
    // has 100 bytes of packed data, so it may declare at most 100 * 1100 + 64 = 110064.
    const qint64 declared = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()));
    const qint64 bound = (qint64(bytes.size()) - 4) * kMaxExpansion + 64;
    if (declared > bound) {
        bytes.clear();
        return false;
    }
    QByteArray inflated;
    const bool ok = uncompressQtData(bytes, inflated, bound);
    bytes = inflated;
    return ok;
}

// Failures of the inner stream are passed on to the container, which has itself read the blob
// without error and would still report Ok. QDataStream keeps the first error set, so an earlier
// one is not overwritten. The object may be partly filled after a failure.
template <class T> void readObject(QDataStream& container, QByteArray bytes, T& object)
{
    if (!uncompress(bytes)) {
        container.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    QDataStream in(&bytes, QIODevice::ReadOnly);
    in.setVersion(kStreamVersion);
    in >> object;
    if (in.status() != QDataStream::Ok)
        container.setStatus(in.status());
}

} // namespace

OBXFile::OBXFile(QString const& path)
    : file(path)
    , saveFile(path)
{
}

// Only the address is kept, so the caller's array must outlive this object.
OBXFile::OBXFile(QByteArray& array_)
    : array(&array_)
{
}

OBXFile::~OBXFile()
{
    close();
}

QIODevice* OBXFile::fileDevice() const
{
    return writing ? static_cast<QIODevice*>(const_cast<ReplacingFile*>(&saveFile))
                   : static_cast<QIODevice*>(const_cast<QFile*>(&file));
}

bool OBXFile::open(QIODevice::OpenModeFlag mode)
{
    std::unique_ptr<QDataStream> s;
    if (array) {
        s = std::make_unique<QDataStream>(array, QIODevice::OpenMode(mode));
    } else {
        close();
        // Must be set before fileDevice() is called, which chooses between the two files by it.
        writing = mode == QIODevice::WriteOnly;
        errorString_.clear();
        if (!fileDevice()->open(mode)) {
            if (writing)
                errorString_ = saveFile.errorString();
            return false;
        }
        s = std::make_unique<QDataStream>(fileDevice());
    }
    stream = std::move(s);
    stream->setVersion(kStreamVersion);
    if (mode == QIODevice::WriteOnly) {
        *stream << qint32(currentVersion);
    } else if (mode == QIODevice::ReadOnly) {
        qint32 v = 0;
        *stream >> v;
        // Data too short for the number still opens: version becomes 0 and status() turns false,
        // so callers need to check both.
        version = v;
    }
    return true;
}

bool OBXFile::status() const
{
    return stream && stream->status() == QDataStream::Ok;
}

bool OBXFile::flush()
{
    if (array)
        return true;
    if (writing)
        return saveFile.isOpen() && saveFile.flush();
    return file.isOpen() && file.flush();
}

bool OBXFile::commit()
{
    // Nothing has to be replaced for an array or a file being read, so only the stream's state
    // counts.
    if (array || !writing)
        return status();
    if (!saveFile.isOpen())
        return false;
    // commit() does not see a failure of its own final flush: flush first.
    if (!status() || !saveFile.flush()) {
        // The reason is fetched before the cancellation. If only the stream failed, without a
        // device error, errorString_ stays as it was.
        if (saveFile.error() != QFileDevice::NoError)
            errorString_ = saveFile.errorString();
        saveFile.cancelWriting();
        saveFile.commit();
        return false;
    }
    if (saveFile.commit())
        return true;
    errorString_ = saveFile.errorString();
    return false;
}

void OBXFile::close()
{
    if (array)
        return;
    // An uncommitted save file is discarded, the target left as it was.
    if (saveFile.isOpen()) {
        saveFile.cancelWriting();
        saveFile.commit();
    }
    if (file.isOpen())
        file.close();
}

qint64 OBXFile::size() const
{
    if (array)
        return array->size();
    QIODevice* device = fileDevice();
    return device->isOpen() ? device->size() : 0;
}

template <> void OBXFile::write<std::shared_ptr<Preset>>(std::shared_ptr<Preset> const& preset)
{
    if (stream)
        *stream << compressed(*preset);
}

template <> void OBXFile::write<std::shared_ptr<PresetHistory>>(std::shared_ptr<PresetHistory> const& history)
{
    if (stream)
        *stream << compressed(*history);
}

// The result is never null. Without an open stream it is a default preset, and after damaged data
// possibly a partial one, so status() decides whether it can be used.
template <> std::shared_ptr<Preset> OBXFile::read<std::shared_ptr<Preset>>()
{
    auto preset = std::make_shared<Preset>();
    if (stream) {
        QByteArray bytes;
        *stream >> bytes;
        readObject(*stream, bytes, *preset);
    }
    return preset;
}

template <> std::shared_ptr<PresetHistory> OBXFile::read<std::shared_ptr<PresetHistory>>()
{
    auto history = std::make_shared<PresetHistory>();
    if (stream) {
        QByteArray bytes;
        *stream >> bytes;
        readObject(*stream, bytes, *history);
    }
    return history;
}
