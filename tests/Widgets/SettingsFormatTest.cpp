// The settings file's own reader and writer against QSettings' INI format: files spelt in any
// way QSettings reads read the same, values of the kinds the program stores are written as
// QSettings writes them, and no spelling of a stored object becomes a value.
#include "Widgets/SettingsFormat.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QColor>
#include <QFile>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariantMap>

namespace {

// What QSettings' INI format reads from the text, from a file no QSettings has opened before.
QSettings::SettingsMap readByQt(QByteArray const& text)
{
    static int files = 0;
    static QTemporaryDir dir;
    QString const path = dir.filePath(QString("%1.ini").arg(++files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    QSettings::SettingsMap map;
    for (QString const& key : settings.allKeys())
        map.insert(key, settings.value(key));
    return map;
}

// The keys, and each value's type and value, as one text for comparisons. A list of texts that
// QSettings reads as a list of variants counts as a list of texts.
std::string described(QSettings::SettingsMap const& map)
{
    QString text;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QVariant value = it.value();
        if (value.userType() == QMetaType::QVariantList) {
            QVariantList const items = value.toList();
            if (std::all_of(items.begin(), items.end(), [](QVariant const& item) {
                    return item.userType() == QMetaType::QString && !item.toString().startsWith('@');
                }))
                value = value.toStringList();
        }
        text += it.key() + " (" + value.typeName() + "): ";
        if (value.userType() == QMetaType::QByteArray)
            text += QString::fromLatin1(value.toByteArray().toHex(' '));
        else if (value.userType() == QMetaType::QStringList)
            text += "[" + value.toStringList().join("|") + "]";
        else
            text += value.toString();
        text += "\n";
    }
    return text.toStdString();
}

} // namespace

TEST(SettingsFormat, ReadsEverySpellingAsQSettingsDoes)
{
    QByteArray const texts[] = {
        "[General]\nversion=2\n\n[MainWindow]\ngeometry=\"@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3\\0\\0)\"\nstate=@"
        "ByteArray()\n",
        "; a comment\n  [Dialog]  \n ; another = comment\n  key = value ; and a comment after\nnext=\"a;b\" ;c\n",
        "[A]\r\nx=1\r\ny=2\rz=3\n\rw=4\n\n\n",
        "[A]\nx=one \\\n  two\\\r\nthree\ny=\"quoted \\\"text\\\"  \"  \nz=\"open\nstill=open\"\nafter=1\n",
        "e=\\t\\x41\\101\\x20ac\\0\\a\\?\\'\\q end  \\\nf=  spaced out  \ng=\\x\nh=\\xZ1\ni=tail \\\n",
        "l=a, b ,\"c, d\" , @@e\nempty=@Invalid()\none=x,\nnone=,\nquoted=\" x \",\"\"\nnul=a,@String(b\\0c)\n",
        "[sp%20ace]\nk%25ey=1\n[%General]\nk=2\n[general]\nroot=3\n[a]\nb\\c=4\nw%U20ACx=5\n[GENERAL]\nr2=6\n",
        "s=@@at\nn=@String(a\\0b)\nlead=\" lead\"\nsemi=\"a;b=c\"\nkey==value=\n",
        "[Sec\nk=1\n[Other] trailing\nk=2\nno equals sign\n\"[quoted]\"=4\n",
        "Fotos=\\xdc\\x62\\x65r \\xfc\\x20\\x61\\x63\nraw=\xdc\xfc\n",
    };
    for (QByteArray const& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(described(SettingsFormat::parse(text)), described(readByQt(text)));
    }
}

// The values of each kind the program stores (numbers and truth values are written as text
// and read back as text, as QSettings does) under keys with characters to escape.
TEST(SettingsFormat, WritesWhatQSettingsWrites)
{
    QByteArray bytes;
    for (int i = 255; i >= 0; --i)
        bytes += char(i);
    QVariantMap const values {
        { "number", -42 },
        { "large", qint64(1) << 40 },
        { "fraction", 0.1 },
        { "flag", true },
        { "text", QString::fromUtf8("  Ünïcödé € \"quoted\" \\ back;slash,comma=equals\t\r\n\a\x01 ") },
        { "digits", QString("\x01") + "1f" + QChar(0) + "7" },
        { "at", "@Variant(no)" },
        { "bytes", bytes },
        { "noBytes", QByteArray() },
        { "list", QStringList { "a", " b ", "c,d", "", "@e", "\"" } },
        { "emptyList", QStringList() },
        { "oneItem", QStringList { "only" } },
        { "invalid", QVariant() },
        { "General/x", 1 },
        { "general/y", 2 },
        { "Sec tion/sub/key \u00e9\u20ac", 3 },
        { "a/b", 4 },
    };
    QTemporaryDir dir;
    QString const path = dir.filePath("written.ini");
    {
        QSettings file(path, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            file.setValue(it.key(), it.value());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray const written = file.readAll();

    QStringList skipped;
    QByteArray const text = SettingsFormat::text(values, &skipped);
    EXPECT_EQ(text.toStdString(), written.toStdString());
    EXPECT_TRUE(skipped.isEmpty());
    QStringList dropped;
    EXPECT_EQ(described(SettingsFormat::parse(text, &dropped)), described(readByQt(text)));
    EXPECT_TRUE(dropped.isEmpty());
}

// Values naming any other type, however spelt, are dropped on reading and named; on writing,
// values of other types are left out and named.
TEST(SettingsFormat, OtherTypesAreNeitherReadNorWritten)
{
    QByteArray const color = "@Variant(\\0\\0\\0\\x43\\x1\\xff\\xff\\xff\\xff\\0\\0\\0\\0\\0\\0)";
    QByteArray const text = "[General]\nkept=1\nplain=" + color + "\nquoted=\"" + color + "\"\nhex=\\x40Variant(\\0)\n"
        + "octal=\\100Variant(\\0)\ncontinued=\\\n" + color + "\nsplit=@Var\\\niant(\\0)\n"
        + "rect=@Rect(1 2 3 4)\nsize=@Size(1 2)\npoint=@Point(1 2)\ntime=@DateTime(\\0)\nunknown=@Image(1)\n"
        + "at=@\nodd=@Something\nlist=a, " + color + "\nbytesList=@ByteArray(a), b\nlast=" + color
        + "\rcr=@Variant(\\0)\r" + "[Window]\nkept=2\nsame=1\nsame=" + color + "\n";
    QStringList dropped;
    QSettings::SettingsMap const map = SettingsFormat::parse(text, &dropped);
    EXPECT_EQ(map.keys(), QStringList({ "Window/kept", "kept" }));
    dropped.sort();
    EXPECT_EQ(dropped,
        QStringList({ "Window/same", "at", "bytesList", "continued", "cr", "hex", "last", "list", "octal", "odd",
            "plain", "point", "quoted", "rect", "size", "split", "time", "unknown" }));

    QSettings::SettingsMap const values {
        { "kept", "text" },
        { "color", QColor(Qt::red) },
        { "rect", QRect(1, 2, 3, 4) },
        { "map", QVariantMap { { "a", 1 } } },
        { "variants", QVariantList { 1, "a" } },
    };
    QStringList skipped;
    EXPECT_EQ(SettingsFormat::text(values, &skipped), "[General]\nkept=text\n");
    skipped.sort();
    EXPECT_EQ(skipped, QStringList({ "color", "map", "rect", "variants" }));
}
