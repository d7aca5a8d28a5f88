/*
 * Works out the base folder for working folders from one shared global, read afresh on each call.
 */
#include "Imaging/TempDirectory.h"

#include <QDir>
#include <QFileInfo>

QString tempDirectory;

QString tempDirectoryPath()
{
    return tempDirectory.isEmpty() ? QDir::tempPath() : tempDirectory;
}

QString remadeTempDirectoryPath()
{
    const QString path = QDir(tempDirectoryPath()).absolutePath();
    if (!QFileInfo::exists(path))
        QDir().mkpath(path);
    return path;
}
