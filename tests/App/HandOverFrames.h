#pragma once

// Raw hand-over frames written straight to an owner's socket: good ones and the damaged
// ones a buggy or hostile peer could send.

#include "App/HandOverMessage.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QString>
#include <QtEndian>

#include <vector>

namespace HandOverFrames {

// A frame of payload whose header announces length bytes.
inline QByteArray framed(QByteArray const& payload, quint32 length)
{
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(length, frame.data());
    return frame + payload;
}

inline QByteArray framed(QByteArray const& payload)
{
    return framed(payload, quint32(payload.size()));
}

// Writes a raw frame to the owner and returns its one-byte answer, or -1 without one.
inline int answerTo(QString const& socketPath, QByteArray const& frame, int patience)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(patience))
        return -1;
    socket.write(frame);
    socket.waitForBytesWritten(patience);
    while (socket.bytesAvailable() < 1 && socket.waitForReadyRead(patience)) { }
    char answer = 0;
    return socket.read(&answer, 1) == 1 ? answer : -1;
}

struct Damaged {
    char const* name;
    QByteArray frame;
};

// Payloads that no launch writes, each with the header that announces its true size unless
// the header is what is wrong.
inline std::vector<Damaged> damagedFrames()
{
    QByteArray const good = HandOverMessage::payload({ "prog", "a.jpg" }, "/f");
    QByteArray otherVersion = good;
    otherVersion[3] = 3;
    // Hexadecimal digits, spaces between the fields.
    auto hex = [](char const* text) { return QByteArray::fromHex(text); };
    return {
        { "a list of 2^31-1 arguments", hex("0000000c 00000002 ffffffff 7fffffff") },
        { "a list of 2^32-1 arguments", hex("0000000c 00000002 ffffffff ffffffff") },
        { "a list of 3 arguments in 8 bytes", hex("00000014 00000002 ffffffff 00000003 ffffffff ffffffff") },
        { "a working folder of 2^31 bytes", hex("0000000c 00000002 7ffffffe 00000000") },
        { "an argument of 2^32-2 bytes", hex("00000012 00000002 ffffffff 00000001 fffffffe 0000") },
        { "a text of an odd byte count", hex("00000010 00000002 00000003 616263 00000000 00") },
        { "a message without a version", hex("00000002 0000") },
        { "a message without arguments", hex("00000008 00000002 ffffffff") },
        { "another version", framed(otherVersion) },
        { "a cut message", framed(good.left(good.size() - 2)) },
        { "bytes after the arguments", framed(good + "zz") },
        { "an empty frame", framed(QByteArray(), 0) },
        { "a frame above the limit", framed(QByteArray(8, 'x'), HandOverMessage::maxPayload + 1) },
        { "a frame of 2^32-1 bytes", framed(QByteArray(8, 'x'), 0xffffffffu) },
    };
}

} // namespace HandOverFrames
