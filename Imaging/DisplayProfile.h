#pragma once

// ICC profile of a display, read from the X11 _ICC_PROFILE root-window properties
// (_ICC_PROFILE for monitor 0, _ICC_PROFILE_n for monitor n > 0).

#include <QByteArray>

// Bytes of the profile of the display under the global screen point (x, y); a null
// array when the platform is not X11, no display is there or it has no profile.
QByteArray displayIccProfile(int x, int y);

// Bytes of the profile of the given monitor on an X server (null name: $DISPLAY);
// a null array when the server cannot be reached or the property is absent or empty.
QByteArray x11IccProfile(QByteArray const& displayName, int monitor);
