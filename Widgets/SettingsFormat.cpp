/*
 * Reads and writes the INI text behind the settings store, through two functions that format()
 * registers with QSettings. Reading runs from read() to parse(), where nextLine() cuts the text
 * into lines, a section line sets the prefix of the keys after it, and other lines are split into
 * a key and a value text that plainValue() or plainList() turns into a variant. Writing runs from
 * write() to text(), which groups keys by their first part and escapes them in the form the
 * reading side undoes.
 */
#include "Widgets/SettingsFormat.h"

#include <QFile>
#include <QIODevice>
#include <QMap>
#include <QVariant>

namespace {

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || isLineEnd(c);
}

// The value of a digit in base 8 or 16, or -1.
int digitValue(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    // Letters count as 10 to 15 in either base, so this test turns away what the base lacks: '9'
    // and 'a' both give -1 in base 8.
    return value < base ? value : -1;
}

bool isHexDigit(ushort c)
{
    // The range is tested first because the cast keeps only the low byte: U+0141 would pass as
    // 'A'.
    return c < 0x80 && digitValue(char(c), 16) >= 0;
}

// One line of the text: from begin to end, its first '=' outside quotes at equals (-1: none).
// A line ends at a CR or LF outside quotes, or at a ';' that does not start it; a backslash
// takes the character after it into the line (a CR LF or LF CR pair whole); a line that starts
// with ';' is a comment up to its end, and the next line starts after the spaces that follow.
struct Line {
    int begin = 0;
    int end = 0;
    int equals = -1;
};

bool nextLine(QByteArray const& text, int& pos, Line& line)
{
    int const size = text.size();
    int begin = pos;
    while (begin < size && isSpace(text[begin]))
        ++begin;
    line.equals = -1;
    // A quote left open carries the line over line ends, up to the closing quote or the end of the
    // text.
    bool quoted = false;
    int i = begin;
    while (i < size) {
        char const c = text[i++];
        if (c == '=') {
            if (!quoted && line.equals < 0)
                line.equals = i - 1;
        } else if (isLineEnd(c)) {
            if (i == begin + 1) {
                ++begin; // the end of a comment
            } else if (!quoted) {
                --i;
                break;
            }
        } else if (c == '\\') {
            // The escaped character is passed over without being looked at, so an escaped quote
            // does not switch quoting and an escaped ';' does not end the line.
            if (i < size) {
                char const escaped = text[i++];
                if (i < size && isLineEnd(escaped) && isLineEnd(text[i]) && text[i] != escaped)
                    ++i;
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';') {
            if (i == begin + 1) {
                while (i < size && !isLineEnd(text[i]))
                    ++i;
                while (i < size && isSpace(text[i]))
                    ++i;
                begin = i;
            } else if (!quoted) {
                // The ';' is left for the next call, which starts on it and skips the rest as a
                // comment: "a=1 ; note" gives the line "a=1 ".
                --i;
                break;
            }
        }
    }
    pos = i;
    line.begin = begin;
    line.end = i;
    // False comes only at the end of the text; before it a call takes at least one character, so
    // the caller's loop ends.
    return i > begin;
}

// A key (or section name) of the text: '\' stands for '/', %XX and %UXXXX for characters.
QString unescapedKey(QByteArray const& text, int from, int to)
{
    QString key;
    int i = from;
    while (i < to) {
        char const c = text[i];
        if (c == '\\') {
            key += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c == '%' && i + 1 < to) {
            bool const wide = text[i + 1] == 'U';
            int const first = wide ? i + 2 : i + 1;
            int const digits = wide ? 4 : 2;
            bool ok = false;
            // "%20" gives a space and "%U0141" one UTF-16 unit. When too few digits are left or
            // they are not a number, the '%' stays as it is and reading goes on behind it.
            int const code = first + digits <= to ? text.mid(first, digits).toInt(&ok, 16) : 0;
            if (ok) {
                key += QChar(ushort(code));
                i = first + digits;
                continue;
            }
        }
        key += QLatin1Char(c);
        ++i;
    }
    return key;
}

// The prefix of the keys below a section line: empty for "[General]".
QString sectionPrefix(QByteArray const& text, Line const& line)
{
    // A bracket that is missing, or found only in a later line, lets the name run to the end of
    // this line.
    int const close = text.indexOf(']', line.begin);
    int const end = close < 0 || close >= line.end ? line.end : close;
    QByteArray const name = text.mid(line.begin + 1, end - line.begin - 1).trimmed();
    if (qstricmp(name.constData(), "general") == 0)
        return QString();
    // The spelling for a section really called General, as text() writes it; the keys below it get
    // the prefix "General/".
    if (qstricmp(name.constData(), "%general") == 0)
        return QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
    return unescapedKey(name, 0, name.size()) + QLatin1Char('/');
}

// A value's text: escapes resolved, quotes taken off, spaces around unquoted parts dropped;
// a list when an unquoted comma occurs. Bytes are Latin-1, or UTF-8 in a file that starts with
// a UTF-8 byte order mark.
struct ValueText {
    QString text;
    QStringList list;
    // "a" is a plain text, while "a," is a list of "a" and an empty text.
    bool isList = false;
};

char simpleEscape(char c)
{
    switch (c) {
    case 'a':
        return '\a';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'v':
        return '\v';
    case '"':
    case '?':
    case '\'':
    case '\\':
        return c;
    default:
        // Zero means no simple escape. A digit or 'x' gets here too, and the caller reads it as a
        // number.
        return 0;
    }
}

ValueText unescapedValue(QByteArray const& text, int from, int to, bool utf8)
{
    ValueText value;
    // The item being built. A value without commas is finished in place; in a list this is cleared
    // after each comma.
    QString& current = value.text;
    bool inQuotes = false;
    bool quoted = false; // the current item had quotes: its spaces stay
    bool trimEnd = true;
    int keep = 0; // trailing spaces are taken off down to this length
    int i = from;
    auto skipSpaces = [&] {
        while (i < to && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        keep = current.size();
    };
    auto trimSpaces = [&] {
        // Only spaces typed as such are dropped: "a\x20" followed by a blank keeps the escaped
        // space and loses the blank.
        while (!quoted && current.size() > keep && (current.back() == ' ' || current.back() == '\t'))
            current.chop(1);
    };
    skipSpaces();
    while (i < to) {
        char const c = text[i];
        if (c == '\\') {
            // A backslash at the very end adds nothing, but the spaces before it are kept.
            if (++i == to) {
                trimEnd = false;
                break;
            }
            char const escaped = text[i++];
            int const base = escaped == 'x' ? 16 : escaped >= '0' && escaped <= '7' ? 8 : 0;
            if (char const simple = simpleEscape(escaped)) {
                current += QLatin1Char(simple);
            } else if (base != 0) {
                // In octal the character after the backslash is already the first digit: "\101"
                // goes 1, 8, 65 and gives 'A'.
                uint code = base == 8 ? uint(escaped - '0') : 0;
                if (base == 16 && i == to) {
                    trimEnd = false;
                    break;
                }
                // "\x" without a hex digit behind it adds nothing, and the next character is read
                // as usual.
                if (base == 8 || digitValue(text[i], 16) >= 0) {
                    // Digits are taken as long as they come, and the low 16 bits are kept:
                    // "\x10041" gives 'A'. This is why appendEscapedText() also escapes a hex
                    // digit that follows a number.
                    for (int digit; i < to && (digit = digitValue(text[i], base)) >= 0; ++i)
                        code = code * uint(base) + uint(digit);
                    current += QChar(ushort(code));
                    if (i == to) {
                        // This exit skips the update of keep below, so trimming is turned off
                        // instead to save an escaped space.
                        trimEnd = false;
                        break;
                    }
                }
            } else if (isLineEnd(escaped)) {
                if (i < to && isLineEnd(text[i]) && text[i] != escaped)
                    ++i; // the value goes on in the next line
            } // any other escaped character is left out
            keep = current.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipSpaces();
        } else if (c == ',' && !inQuotes) {
            trimSpaces();
            value.isList = true;
            value.list << current;
            current.clear();
            quoted = false;
            ++i;
            skipSpaces();
        } else {
            // The search starts one further on, because a comma inside quotes gets here itself and
            // has to be taken for the loop to advance.
            int end = i + 1;
            while (end < to && text[end] != '\\' && text[end] != '"' && text[end] != ',')
                ++end;
            // The run stops only at ASCII characters, which never occur inside a UTF-8 sequence,
            // so no character is cut in two.
            current += utf8 ? QString::fromUtf8(text.constData() + i, end - i)
                            : QString::fromLatin1(text.constData() + i, end - i);
            i = end;
        }
    }
    if (trimEnd)
        trimSpaces();
    // Commas store the items before them; the last one is still in current.
    if (value.isList)
        value.list << current;
    return value;
}

// The plain value a text of the file stands for; false for a text that names any other type.
bool plainValue(QString const& text, QVariant& value)
{
    if (!text.startsWith(QLatin1Char('@'))) {
        value = text;
        return true;
    }
    // A doubled '@' marks ordinary text: "@@home" stands for "@home".
    if (text.startsWith(QLatin1String("@@"))) {
        value = text.mid(1);
        return true;
    }
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(QLatin1String("@ByteArray("))) {
            // 11 is the length of the opening and 12 adds the closing bracket: "@ByteArray(abc)"
            // has 15 characters and gives the 3 bytes "abc". Each character turns back into one
            // byte.
            value = text.mid(11, text.size() - 12).toLatin1();
            return true;
        }
        if (text.startsWith(QLatin1String("@String("))) {
            value = text.mid(8, text.size() - 9);
            return true;
        }
        if (text == QLatin1String("@Invalid()")) {
            value = QVariant();
            return true;
        }
    }
    // Other forms QSettings knows, such as "@Variant(", end here, so no object is rebuilt from the
    // file.
    return false;
}

// A list of the file, whose items must all be text.
bool plainList(QStringList list, QVariant& value)
{
    for (QString& item : list) {
        QVariant itemValue;
        // One item that stands for bytes or for the invalid value refuses the whole list.
        if (!plainValue(item, itemValue) || itemValue.userType() != QMetaType::QString)
            return false;
        item = itemValue.toString();
    }
    value = list;
    return true;
}

void appendEscapedKey(QString const& key, QByteArray& out)
{
    for (QChar const ch : key) {
        ushort const c = ch.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == '.') {
            out += char(c);
        } else if (c <= 0xff) {
            // Padded because unescapedKey() takes exactly two digits, or four after 'U': a line
            // feed is written "%0A". A backslash becomes "%5C", since a bare one means '/'.
            out += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        } else {
            out += "%U" + QByteArray::number(c, 16).toUpper().rightJustified(4, '0');
        }
    }
}

// A text as the file spells it: control and non-ASCII characters as escapes (a hex digit after
// a numeric escape, too), quoted when it holds ';', ',' or '=' or starts or ends with a space.
void appendEscapedText(QString const& text, QByteArray& out)
{
    // The output already holds the key or earlier list items, so the test for quotes must look
    // only from here on.
    int const start = out.size();
    bool quote = false;
    bool afterNumber = false;
    for (QChar const ch : text) {
        ushort const c = ch.unicode();
        if (c == ';' || c == ',' || c == '=')
            quote = true;
        // A NUL followed by "12" is written "\0\x31\x32"; as "\012" it would be read back as a
        // line feed. The flag stays set, since this escape ends in a number too.
        if (afterNumber && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        afterNumber = false;
        switch (c) {
        case 0:
            out += "\\0";
            afterNumber = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(c);
            break;
        default:
            if (c <= 0x1f || c >= 0x7f) {
                // With such characters escaped the file is plain ASCII and reads the same as
                // Latin-1 or UTF-8.
                out += "\\x" + QByteArray::number(c, 16);
                afterNumber = true;
            } else {
                out += char(c);
            }
        }
    }
    // The size test comes first, since an empty text has no first character; it is written without
    // quotes.
    if (quote || (out.size() > start && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// A text item: one holding a NUL character as "@String(...)", a leading '@' doubled.
QString itemText(QString const& text)
{
    // Tested before the leading '@', as the wrapper is taken off by position and its content needs
    // no doubling.
    if (text.contains(QChar(0)))
        return QLatin1String("@String(") + text + QLatin1Char(')');
    // Without the second '@', a text "@Invalid()" would come back as an invalid value.
    if (text.startsWith(QLatin1Char('@')))
        return QLatin1Char('@') + text;
    return text;
}

bool appendValue(QVariant const& value, QByteArray& out)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        out += "@Invalid()";
        return true;
    case QMetaType::QByteArray: {
        QString text = QLatin1String("@ByteArray(");
        // Each byte becomes the character of the same number, so 0xff ends up as "\xff".
        for (char const byte : value.toByteArray())
            text += QLatin1Char(byte);
        appendEscapedText(text + QLatin1Char(')'), out);
        return true;
    }
    case QMetaType::QStringList: {
        QStringList const list = value.toStringList();
        // An invalid value converts to an empty list when read. A list of one is written without a
        // comma and comes back as text, which toStringList() makes a list of one again.
        if (list.isEmpty())
            out += "@Invalid()";
        for (int i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += ", ";
            appendEscapedText(itemText(list[i]), out);
        }
        return true;
    }
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        // The type is not stored: a number or bool returns as text, and the reader converts it.
        appendEscapedText(itemText(value.toString()), out);
        return true;
    default:
        // Nothing has been appended at this point.
        return false;
    }
}

QString fileName(QIODevice const& device)
{
    // Used for the warnings; a device that is not a QFile gives an empty name.
    auto const* file = qobject_cast<QFile const*>(&device);
    return file ? file->fileName() : QString();
}

} // namespace

QSettings::Format SettingsFormat::format()
{
    // The static registers the format once, as QSettings has room for a limited number of them.
    static QSettings::Format const format = QSettings::registerFormat("ini", &read, &write);
    return format;
}

QSettings::SettingsMap SettingsFormat::parse(QByteArray const& text, QStringList* dropped)
{
    QSettings::SettingsMap map;
    bool const utf8 = text.startsWith("\xef\xbb\xbf");
    // The three bytes of the mark are skipped, or they would become part of the first key.
    int pos = utf8 ? 3 : 0;
    QString section;
    Line line;
    while (nextLine(text, pos, line)) {
        if (text[line.begin] == '[') {
            section = sectionPrefix(text, line);
            continue;
        }
        // A line that is neither a section nor an assignment is passed over without a report.
        if (line.equals < 0)
            continue;
        int keyEnd = line.equals;
        while (keyEnd > line.begin && (text[keyEnd - 1] == ' ' || text[keyEnd - 1] == '\t'))
            --keyEnd;
        QString const key = section + unescapedKey(text, line.begin, keyEnd);
        ValueText const valueText = unescapedValue(text, line.equals + 1, line.end, utf8);
        QVariant value;
        if (valueText.isList ? plainList(valueText.list, value) : plainValue(valueText.text, value)) {
            // When a key occurs twice, the later line wins.
            map.insert(key, value);
        } else {
            // A refused value also removes what an earlier line gave the key, so its default
            // applies.
            map.remove(key);
            if (dropped)
                *dropped << key;
        }
    }
    return map;
}

QByteArray SettingsFormat::text(QSettings::SettingsMap const& map, QStringList* skipped)
{
    QMap<QString, QByteArray> sections; // the root's first
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Only the first '/' makes a section: "a/b/c" goes under "[a]" as "b\c".
        int const slash = it.key().indexOf(QLatin1Char('/'));
        QByteArray line;
        appendEscapedKey(slash < 0 ? it.key() : it.key().mid(slash + 1), line);
        line += '=';
        if (!appendValue(it.value(), line)) {
            if (skipped)
                *skipped << it.key();
            continue;
        }
        // The entry is made only after the value was accepted, so a section with nothing but
        // skipped values is not written.
        sections[slash < 0 ? QString() : it.key().left(slash)] += line + '\n';
    }
    QByteArray text;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        QByteArray name;
        appendEscapedKey(it.key(), name);
        if (!text.isEmpty())
            text += '\n';
        // The plain name stands for keys without a section, so a section called General needs the
        // '%' that sectionPrefix() recognises.
        if (name.isEmpty())
            text += "[General]\n";
        else if (qstricmp(name.constData(), "general") == 0)
            text += "[%General]\n";
        else
            text += '[' + name + "]\n";
        text += it.value();
    }
    return text;
}

bool SettingsFormat::read(QIODevice& device, QSettings::SettingsMap& map)
{
    // One byte more than allowed is asked for: a file of exactly the limit passes, and a longer
    // one is noticed without reading it whole.
    QByteArray const text = device.read(maxFileBytes + 1);
    if (text.size() > maxFileBytes) {
        qWarning("Settings file %s not read: it holds more than %lld bytes; the defaults apply",
            qUtf8Printable(fileName(device)), maxFileBytes);
        return false;
    }
    QStringList dropped;
    map = parse(text, &dropped);
    for (QString const& key : dropped)
        qWarning("Settings value %s of %s is not of a type the program stores: dropped, its default applies",
            qUtf8Printable(key), qUtf8Printable(fileName(device)));
    return true;
}

bool SettingsFormat::write(QIODevice& device, QSettings::SettingsMap const& map)
{
    QStringList skipped;
    QByteArray const bytes = text(map, &skipped);
    for (QString const& key : skipped)
        qWarning("Settings value %s is not of a type the program stores: not written to %s", qUtf8Printable(key),
            qUtf8Printable(fileName(device)));
    // A short write counts as a failure, like an error.
    return device.write(bytes) == bytes.size();
}
