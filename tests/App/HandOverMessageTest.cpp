// The hand-over message reader: what a launch writes reads back as it was, byte for byte as
// QDataStream reads it, and a damaged message is refused with a reason before anything of
// its declared size is allocated.
#include "App/HandOverMessage.h"

#include "HandOverFrames.h"

#include <QDataStream>

#include <gtest/gtest.h>

namespace {

// One launch to be written and read back: its working folder and its arguments, the program
// included where there is one.
struct Line {
    char const* name;
    QString folder;
    QStringList arguments;
};

TEST(HandOverMessage, WrittenLinesReadBackAsQDataStreamReadsThem)
{
    // The texts include a character outside the basic plane and a lone surrogate, 0xd800, which a
    // detour through UTF-8 would not preserve.
    Line const lines[] = {
        { "program alone", "/home/u", { "/usr/bin/ombrix-pro" } },
        { "no arguments at all", "/home/u", {} },
        { "empty and null texts", QString(""), { "prog", "", QString(), "x" } },
        { "null folder", QString(), { "prog" } },
        { "beyond Latin-1", "/home/\u00e9t\u00e9",
            { "prog", "\U0001F4F7 photo.jpg", "two\nlines", QString(1, QChar(0xd800)) } },
        { "largest", "/f", { "prog", QString((HandOverMessage::maxPayload - 32) / 2, 'x') } },
    };
    for (Line const& line : lines) {
        SCOPED_TRACE(line.name);
        QByteArray const payload = HandOverMessage::payload(line.arguments, line.folder);
        ASSERT_LE(payload.size(), HandOverMessage::maxPayload);
        HandOverMessage message;
        ASSERT_EQ(HandOverMessage::read(payload, &message), QString());
        EXPECT_EQ(message.arguments, line.arguments);
        EXPECT_EQ(message.workingFolder, line.folder);
        // A null QString equals an empty one, so the comparison above cannot tell them apart; null
        // is checked separately here and for each argument.
        EXPECT_EQ(message.workingFolder.isNull(), line.folder.isNull());
        for (int i = 0; i < line.arguments.size(); ++i)
            EXPECT_EQ(message.arguments[i].isNull(), line.arguments[i].isNull()) << i;

        // A second, independent decoding: version, folder, then arguments, with nothing left over.
        // The stream version is pinned so that Qt's current default cannot change the layout being
        // compared.
        QDataStream in(payload);
        in.setVersion(QDataStream::Qt_5_6);
        qint32 version = 0;
        QString folder;
        QStringList arguments;
        in >> version >> folder >> arguments;
        EXPECT_EQ(version, HandOverMessage::formatVersion);
        EXPECT_EQ(folder, message.workingFolder);
        EXPECT_EQ(arguments, message.arguments);
        EXPECT_TRUE(in.atEnd());
    }
    // The largest line fills the payload exactly.
    EXPECT_EQ(HandOverMessage::payload(lines[5].arguments, lines[5].folder).size(), HandOverMessage::maxPayload);
}

TEST(HandOverMessage, DamagedMessagesAreRefusedWithAReason)
{
    for (HandOverFrames::Damaged const& damaged : HandOverFrames::damagedFrames()) {
        SCOPED_TRACE(damaged.name);
        ASSERT_GE(damaged.frame.size(), 4);
        int const length = HandOverMessage::payloadLength(damaged.frame.constData());
        if (length < 0)
            continue; // refused by its header
        QByteArray const payload = damaged.frame.mid(4);
        // Past the header check, the announced length is true, so the refusal below has to come
        // from the content.
        ASSERT_EQ(payload.size(), length);
        HandOverMessage message;
        // Leftover content shows that a refused read empties the message instead of leaving old
        // arguments behind.
        message.arguments = QStringList { "left over" };
        QString const error = HandOverMessage::read(payload, &message);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(message.arguments.isEmpty());
        EXPECT_TRUE(message.workingFolder.isNull());
    }
    // Zero, 65533 (one above the limit) and 2^32-1, in big-endian order.
    char const* const headers[] = { "\0\0\0\0", "\0\0\xff\xfd", "\xff\xff\xff\xff" };
    for (char const* header : headers)
        EXPECT_EQ(HandOverMessage::payloadLength(header), -1);
    EXPECT_EQ(HandOverMessage::payloadLength("\0\0\0\1"), 1);
    EXPECT_EQ(HandOverMessage::payloadLength("\0\0\xff\xfc"), HandOverMessage::maxPayload);

    HandOverMessage message;
    // The twelve bytes are version 2, a null folder (ffffffff) and the count 7fffffff, so nothing
    // remains for the arguments claimed.
    EXPECT_EQ(HandOverMessage::read(QByteArray::fromHex("00000002ffffffff7fffffff"), &message),
        "the message claims 2147483647 arguments, 0 bytes are left");
}

} // namespace
