#include "Widgets/PlatformPaths.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace PlatformPaths {

QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Ombrix/SettingsPro.ini";
}

QString languagesDirectory()
{
    QString const resources = qEnvironmentVariable("OMBRIX_RESOURCES");
    if (!resources.isEmpty())
        return resources + "/languages";
    return QCoreApplication::applicationDirPath() + "/../Resources/languages";
}

} // namespace PlatformPaths
