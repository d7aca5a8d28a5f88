#pragma once

// The folder under which working folders are made. main sets it once at start-up,
// before any image is loaded or saved, to an existing, writable folder without a
// trailing separator; it is not changed afterwards. While it is empty, working
// folders go into the system's temporary folder (QDir::tempPath()).

#include <QString>

extern QString tempDirectory;

// tempDirectory, or QDir::tempPath() while tempDirectory is empty.
QString tempDirectoryPath();

// The absolute path of tempDirectoryPath(), which is made again, with the folders above
// it, when it has gone (removed while the program runs). Whether that succeeded shows
// when a working folder is made in it.
QString remadeTempDirectoryPath();
