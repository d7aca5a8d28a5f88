#include "Imaging/TempDirectory.h"

#include <QDir>

QString tempDirectory;

QString tempDirectoryPath()
{
    return tempDirectory.isEmpty() ? QDir::tempPath() : tempDirectory;
}
