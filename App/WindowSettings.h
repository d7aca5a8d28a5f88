#pragma once

// The keys of the settings store that the main window and start-up read and write. Each key
// is spelt and given its default here only.

#include "App/ImageFilters.h"
#include "Widgets/Setting.h"

#include <QByteArray>
#include <QStandardPaths>
#include <QString>

namespace WindowSettings {

// The window's layout: its geometry, the dock state of the maximized and of the normal
// window.
inline Setting<QByteArray> const geometry { "MainWindow/geometry", QByteArray() };
inline Setting<QByteArray> const state { "MainWindow/state", QByteArray() };
inline Setting<QByteArray> const normalState { "MainWindow/normalState", QByteArray() };
// The canvas background: 0 white, 1 grey, 2 dark grey, 3 black.
inline Setting<int> const backgroundColor { "MainWindow/backgroundColor", 2 };

// Where the file dialogs start: projects, source images and saved images; by default the
// Desktop as the system names it (whether or not it exists).
inline QString desktopLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}
inline Setting<QString> const projectDirectory { "projectDirectory", &desktopLocation };
inline Setting<QString> const imagesDirectory { "imagesDirectory", &desktopLocation };
inline Setting<QString> const destinationDirectory { "destinationDirectory", &desktopLocation };
// The file types chosen last in the Open images and the Save As dialogs.
inline Setting<QString> const loadImagesFilter { "loadImagesFilter", &ImageFilters::allImages };
inline Setting<QString> const imagesFilter { "imagesFilter", "TIFF (*.tif)" };

// The monitor profile: the system's (default) or the one at monitorProfilePath, and whether
// pictures are shown through it at all.
inline Setting<bool> const defaultMonitorProfileEnabled { "defaultMonitorProfileEnabled", true };
inline Setting<bool> const monitorProfileEnabled { "monitorProfileEnabled", true };
inline Setting<QString> const monitorProfilePath { "monitorProfilePath", QString() };

// The program the picture is opened in; a null string until the user chooses one.
inline Setting<QString> const externalEditor { "externalEditor", QString() };

} // namespace WindowSettings
