#pragma once

// The payload of one hand-over between two launches of the program: a QDataStream (Qt_5_6,
// big-endian) of qint32 format version 2, the sender's working folder (QString) and the
// argument list (QStringList). On the socket a 32-bit big-endian payload length
// (1..maxPayload) goes before it.
//
// The reader takes the payload apart by hand and judges every declared length and count
// against the bytes that are left before it allocates anything, so no message, however
// damaged, makes it ask for more memory than the message itself holds.

#include <QByteArray>
#include <QString>
#include <QStringList>

class HandOverMessage {
public:
    static constexpr int maxPayload = 65532;
    static constexpr qint32 formatVersion = 2;

    QString workingFolder;
    QStringList arguments;

    // The payload that carries arguments and workingFolder (as QDataStream writes them).
    static QByteArray payload(QStringList const& arguments, QString const& workingFolder);
    // The payload length a 4-byte frame header announces, or -1 when it is out of range.
    static int payloadLength(char const* header);
    // Reads one payload into message. Returns an empty text on success, otherwise why the
    // payload was refused (message is then left empty).
    static QString read(QByteArray const& payload, HandOverMessage* message);
};
