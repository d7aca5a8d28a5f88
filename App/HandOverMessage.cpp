/*
 * Writes a hand-over payload with QDataStream and takes it apart again with a small cursor class.
 * read() goes through the version, the folder, the argument count and the arguments in the order
 * payload() wrote them, and each step can end it with a reason. The caller's message is filled
 * only after the last check, so a refused payload leaves nothing half read.
 */
#include "App/HandOverMessage.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace {

// A cursor over the payload that never reads past its end.
class Reader {
public:
    explicit Reader(QByteArray const& bytes)
        : data_(reinterpret_cast<uchar const*>(bytes.constData()))
        , size_(bytes.size())
    {
    }

    // Never negative, since position_ moves only after a check that the bytes are there.
    int left() const { return size_ - position_; }

    bool readUInt32(quint32* value)
    {
        if (left() < 4)
            return false;
        *value = qFromBigEndian<quint32>(data_ + position_);
        position_ += 4;
        return true;
    }

    // A QString as QDataStream writes it: a byte count (0xffffffff for a null string), then
    // that many bytes of big-endian UTF-16.
    QString readString(QString* error)
    {
        quint32 bytes = 0;
        if (!readUInt32(&bytes)) {
            *error = QStringLiteral("a text ends before its length");
            return QString();
        }
        // A null text is a valid result and sets no error, so callers have to test error and not
        // the returned string.
        if (bytes == 0xffffffffu)
            return QString();
        if (bytes % 2 != 0) {
            *error = QStringLiteral("a text has an odd byte count (%1)").arg(bytes);
            return QString();
        }
        // Compared as unsigned numbers: a claim of 0x80000000 bytes would turn negative as an int
        // and pass the test.
        if (bytes > quint32(left())) {
            *error = QStringLiteral("a text claims %1 bytes, %2 are left").arg(bytes).arg(left());
            return QString();
        }
        int const length = int(bytes / 2);
        QString text(length, Qt::Uninitialized);
        QChar* out = text.data();
        for (int i = 0; i < length; ++i)
            out[i] = QChar(qFromBigEndian<quint16>(data_ + position_ + 2 * i));
        position_ += int(bytes);
        // Keeps an empty text distinct from a null one, as the stream does.
        if (length == 0)
            return QStringLiteral("");
        return text;
    }

private:
    uchar const* data_;
    int size_;
    int position_ = 0;
};

} // namespace

QByteArray HandOverMessage::payload(QStringList const& arguments, QString const& workingFolder)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pins the encoding, so that sender and receiver agree even when built with different Qt
    // versions.
    out.setVersion(QDataStream::Qt_5_6);
    // Folder "/a" and the one argument "b" take 4 + (4 + 4) + 4 + (4 + 2) = 22 bytes: version,
    // folder, count, argument.
    out << formatVersion << workingFolder << arguments;
    return bytes;
}

int HandOverMessage::payloadLength(char const* header)
{
    quint32 const length = qFromBigEndian<quint32>(header);
    // The length is still unsigned here, so 0xffffffff is refused as too large and not mistaken
    // for a negative number.
    if (length < 1 || length > quint32(maxPayload))
        return -1;
    return int(length);
}

QString HandOverMessage::read(QByteArray const& payload, HandOverMessage* message)
{
    *message = HandOverMessage();
    if (payload.isEmpty() || payload.size() > maxPayload)
        return QStringLiteral("the message has %1 bytes (1 to %2 are read)").arg(payload.size()).arg(maxPayload);
    Reader in(payload);
    quint32 version = 0;
    if (!in.readUInt32(&version))
        return QStringLiteral("the message ends before its version");
    // Judged before the rest, because the fields that follow are laid out as this version has
    // them.
    if (qint32(version) != formatVersion)
        return QStringLiteral("unknown version %1").arg(qint32(version));
    QString error;
    QString const folder = in.readString(&error);
    if (!error.isEmpty())
        return QStringLiteral("working folder: ") + error;
    quint32 count = 0;
    if (!in.readUInt32(&count))
        return QStringLiteral("the message ends before its argument count");
    // Every argument takes at least its 4-byte length.
    if (count > quint32(in.left() / 4))
        return QStringLiteral("the message claims %1 arguments, %2 bytes are left").arg(count).arg(in.left());
    QStringList arguments;
    arguments.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        arguments.append(in.readString(&error));
        if (!error.isEmpty())
            return QStringLiteral("argument %1: ").arg(i + 1) + error;
    }
    // Leftover bytes mean that the lengths and the content disagree, so the whole payload is
    // refused.
    if (in.left() != 0)
        return QStringLiteral("%1 bytes follow the arguments").arg(in.left());
    message->workingFolder = folder;
    message->arguments = arguments;
    return QString();
}
