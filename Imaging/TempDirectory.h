#pragma once

// The folder under which working folders are made. main sets it once at start-up,
// before any image is loaded or saved, to an existing, writable folder without a
// trailing separator; it is not changed afterwards. While it is empty, working
// folders go into the system's temporary folder (QDir::tempPath()).

#include <QString>

extern QString tempDirectory;

// tempDirectory, or QDir::tempPath() while tempDirectory is empty.
QString tempDirectoryPath();
