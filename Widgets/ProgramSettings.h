#pragma once

// The keys of the settings store that belong to the widget toolkit or that several folders
// read: the palette, the interface language, the folder for working files and the window
// frame's layout. Each key is spelt and given its default here only.

#include "Widgets/Setting.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

namespace ProgramSettings {

// The accent of the interface palette: 0 brown, any other value blue. Read once per run.
inline Setting<int> const palette { "Style/palette", 0 };

// The interface language chosen in the program options; by default the system's locale
// name ("de_DE"), the name start-up loads the translations for.
inline Setting<QString> const language { "language", [] { return QLocale::system().name(); } };
// The language as the options list codes it: the stored one, or else the system's
// two-letter language ("de").
QString languageCode();

// Working folders go into the system's temporary folder, or else into tempDirectory.
inline Setting<bool> const systemTempDirectory { "systemTempDirectory", true };
inline Setting<QString> const tempDirectory { "tempDirectory", QString() };

// The layout of a window frame: "<name>/geometry" and "<name>/state".
Setting<QByteArray> frameGeometry(QString const& name);
Setting<QByteArray> frameState(QString const& name);
// The name under which the main window's frame keeps its layout.
inline char const mainFrameName[] = "FrameWindow";

} // namespace ProgramSettings
