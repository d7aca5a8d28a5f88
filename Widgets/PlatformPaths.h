#pragma once

// Where the widget toolkit finds its per-user files and installed resources on Linux.
// Answers come from QStandardPaths, read at each call (tests point HOME and XDG_* elsewhere).

#include <QString>

namespace PlatformPaths {

// The settings file: "Ombrix/SettingsPro.ini" in the user's configuration folder
// ($XDG_CONFIG_HOME, by default ~/.config).
QString settingsFile();

// Where file and folder choosers start without a folder of their own: the user's Desktop,
// or the home folder when there is no Desktop folder.
QString desktopFolder();

// The folder of installed interface translations (*.qm): "../Resources/languages" beside
// the program, or $OMBRIX_RESOURCES/languages when that variable is set.
QString languagesDirectory();

} // namespace PlatformPaths
