// libFuzzer target: the payload of one hand-over, as the running instance reads it from a
// later launch's socket frame (HandOverMessage::read).
//
// A read that succeeds must write back to exactly the bytes it read, and QDataStream must
// read those bytes to the same line. A refused read says why and leaves the message empty.

#include "App/HandOverMessage.h"

#include <QByteArray>
#include <QDataStream>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    HandOverMessage message;
    const QString error = HandOverMessage::read(payload, &message);
    if (!error.isEmpty()) {
        check(message.arguments.isEmpty() && message.workingFolder.isNull(), "a refused message left a line");
        return 0;
    }
    check(size >= 1 && size <= size_t(HandOverMessage::maxPayload), "a message of a refused size was read");
    check(HandOverMessage::payload(message.arguments, message.workingFolder) == payload,
        "the line read does not write back to its bytes");

    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_5_6);
    qint32 version = 0;
    QString folder;
    QStringList arguments;
    in >> version >> folder >> arguments;
    check(in.status() == QDataStream::Ok && in.atEnd(), "QDataStream does not read the accepted message");
    check(version == HandOverMessage::formatVersion, "an accepted message of another version");
    check(folder == message.workingFolder && folder.isNull() == message.workingFolder.isNull(),
        "QDataStream reads another working folder");
    check(arguments == message.arguments, "QDataStream reads other arguments");
    for (int i = 0; i < arguments.size(); ++i)
        check(arguments[i].isNull() == message.arguments[i].isNull(), "an argument's nullness changed");
    return 0;
}
