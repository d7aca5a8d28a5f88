/*
 * Puts the paths together as text and creates nothing on disk.
 */
#include "Widgets/PlatformPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace PlatformPaths {

QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Ombrix/SettingsPro.ini";
}

QString desktopFolder()
{
    QString const desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // A desktop location may be named without existing, so the folder itself is checked before it
    // is offered.
    return !desktop.isEmpty() && QDir(desktop).exists() ? desktop : QDir::homePath();
}

QString languagesDirectory()
{
    // A variable set to an empty text counts as not set.
    QString const resources = qEnvironmentVariable("OMBRIX_RESOURCES");
    if (!resources.isEmpty())
        return resources + "/languages";
    return QCoreApplication::applicationDirPath() + "/../Resources/languages";
}

} // namespace PlatformPaths
