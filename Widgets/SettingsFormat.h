#pragma once

// The settings file's own reader and writer, registered with QSettings as a format of its
// own. The file is INI text spelt as QSettings::IniFormat spells it (sections, escaped keys,
// quoted and escaped values, comma-joined lists, "@ByteArray(...)"), so files of either read
// in the other. The reader yields only plain values: text, lists of text, bytes and the empty
// value. A value that would name any other type ("@Variant(...)", "@Rect(...)", an unknown
// "@" word), however it is spelt, is dropped with a line in the log, so its key reads as its
// default; the file's text never builds an object. The writer writes the same plain values
// (numbers and truth values as text) and leaves out any other, with a line in the log.

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

class QIODevice;

class SettingsFormat {
public:
    // The format to open the settings file with (registered on the first call).
    static QSettings::Format format();

    // The keys and values of an INI text; the keys of values dropped go to *dropped.
    static QSettings::SettingsMap parse(QByteArray const& text, QStringList* dropped = nullptr);
    // The INI text of the keys and values; the keys of values left out go to *skipped.
    static QByteArray text(QSettings::SettingsMap const& map, QStringList* skipped = nullptr);

    // The text of a settings file holds no more bytes than this.
    static constexpr qint64 maxFileBytes = 16 << 20;

private:
    static bool read(QIODevice& device, QSettings::SettingsMap& map);
    static bool write(QIODevice& device, QSettings::SettingsMap const& map);
};
