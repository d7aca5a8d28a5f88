#include "Widgets/Settings.h"

#include "Core/SmallFile.h"
#include "Widgets/PlatformPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTranslator>

#include <algorithm>

namespace {

// A settings file is a few kilobytes; far more is not one the program wrote.
constexpr qint64 maxFileBytes = 16 << 20;

// Whether an INI value (the text after '=') holds a "@Variant(...)", alone or in a list.
// QSettings decodes such a value into whatever type its stream names as it reads the file:
// a small file could make an image of gigabytes. The program stores text, numbers, truth
// values, lists of text and bytes, none of them so.
bool isVariant(QByteArray const& value)
{
    static const QRegularExpression variant(R"((?:^|,)\s*"?@Variant\()");
    return variant.match(QString::fromUtf8(value)).hasMatch();
}

// The file's text without the lines (a line ending in a backslash goes on in the next) whose
// values are variants, each dropped key logged; dropped counts them.
QByteArray withoutVariants(QByteArray const& text, int& dropped)
{
    QByteArray result;
    QByteArray section;
    int start = 0;
    while (start < text.size()) {
        int end = start;
        // A logical line: up to a line end not preceded by a backslash.
        while (end < text.size()) {
            const int newline = text.indexOf('\n', end);
            end = newline < 0 ? text.size() : newline + 1;
            const QByteArray upTo = text.mid(start, end - start).trimmed();
            if (!upTo.endsWith('\\'))
                break;
        }
        const QByteArray line = text.mid(start, end - start);
        start = end;
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            section = trimmed.mid(1, trimmed.indexOf(']') - 1);
        } else if (!trimmed.startsWith(';') && trimmed.contains('=')) {
            const int equals = trimmed.indexOf('=');
            if (isVariant(trimmed.mid(equals + 1).trimmed())) {
                const QByteArray key = trimmed.left(equals).trimmed();
                const QByteArray name = section.isEmpty() || section == "General" ? key : section + "/" + key;
                qWarning("Settings value %s is not of a type the program stores: dropped, its default applies",
                    name.constData());
                ++dropped;
                continue;
            }
        }
        result += line;
    }
    return result;
}

// The path when the file there may be read (or is absent); otherwise none, so that the
// store starts from the defaults, keeps its values in memory and neither blocks on a FIFO
// nor writes over what is there. Values the program never stores are taken out of the file
// first (the store rewrites it at start in any case).
QString readablePath(QString const& path)
{
    QString why;
    if (!SmallFile::acceptable(path, maxFileBytes, &why)) {
        qWarning("Settings file %s not used: %s; the defaults apply", qUtf8Printable(path), qUtf8Printable(why));
        return QString();
    }
    QByteArray text;
    if (!QFileInfo::exists(path) || !SmallFile::read(path, maxFileBytes, text))
        return path;
    int dropped = 0;
    const QByteArray kept = withoutVariants(text, dropped);
    if (dropped == 0)
        return path;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(kept) == kept.size() && file.commit())
        return path;
    qWarning("Settings file %s not used: it cannot be rewritten without its foreign values; the defaults apply",
        qUtf8Printable(path));
    return QString();
}

} // namespace

Settings::Settings(QString const& path, QString const& languagesDirectory)
    : QSettings(readablePath(path), QSettings::IniFormat)
{
    oldVersion_ = QSettings::value("version", 0).toInt();
    QSettings::setValue("version", 2);
    QSettings::sync(); // the file counts as version 2 from now on, whatever happens later
    languages_ = readLanguages(languagesDirectory);
}

Settings& Settings::instance()
{
    static Settings settings(PlatformPaths::settingsFile(), PlatformPaths::languagesDirectory());
    return settings;
}

Settings::Languages Settings::readLanguages(QString const& directory)
{
    Languages list;
    QDir const dir(directory);
    for (QString const& entry : dir.entryList({ "*.qm" }, QDir::Files)) {
        QString const code = QFileInfo(entry).baseName().toLower();
        QTranslator translator;
        QString name;
        if (translator.load(dir.filePath(entry)))
            name = translator.translate("MainWindow", "English");
        list.emplace_back(code, name.isNull() ? code : name);
    }
    list.emplace_back("en", "English");
    std::stable_sort(
        list.begin(), list.end(), [](auto const& a, auto const& b) { return a.first.toLower() < b.first.toLower(); });
    return list;
}

QVariant Settings::value(QString const& key, QVariant const& defaultValue)
{
    return instance().QSettings::value(key, defaultValue);
}

void Settings::setValue(QString const& key, QVariant const& value)
{
    instance().QSettings::setValue(key, value);
}

void Settings::remove(QString const& key)
{
    instance().QSettings::remove(key);
}

bool Settings::contains(QString const& key)
{
    return instance().QSettings::contains(key);
}

void Settings::beginGroup(QString const& prefix)
{
    instance().QSettings::beginGroup(prefix);
}

void Settings::endGroup()
{
    instance().QSettings::endGroup();
}

Settings::Languages const& Settings::languages()
{
    return instance().languages_;
}

int Settings::oldVersion()
{
    return instance().oldVersion_;
}

bool Settings::isFirstRun()
{
    return oldVersion() < 2;
}
