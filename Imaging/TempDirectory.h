#pragma once

// The folder under which working folders are made. main sets it once at start-up,
// before any image is loaded or saved, to an existing, writable folder without a
// trailing separator; it is not changed afterwards. Empty means that no working
// folder can be made (readers then find nothing and saves fail).

#include <QString>

extern QString tempDirectory;
