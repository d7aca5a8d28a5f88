#include "Imaging/TempDirectory.h"

QString tempDirectory;
