#include "Widgets/Settings.h"

#include "Core/SmallFile.h"
#include "Widgets/PlatformPaths.h"
#include "Widgets/SettingsFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QTranslator>

#include <algorithm>

namespace {

// The path when the file there may be read (or is absent); otherwise none, so that the
// store starts from the defaults, keeps its values in memory and neither blocks on a FIFO
// nor writes over what is there.
QString readablePath(QString const& path)
{
    QString why;
    if (SmallFile::acceptable(path, SettingsFormat::maxFileBytes, &why))
        return path;
    qWarning("Settings file %s not used: %s; the defaults apply", qUtf8Printable(path), qUtf8Printable(why));
    return QString();
}

} // namespace

Settings::Settings(QString const& path, QString const& languagesDirectory)
    : QSettings(readablePath(path), SettingsFormat::format())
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
