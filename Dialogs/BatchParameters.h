#pragma once

// The options of one batch run, filled by the batch dialog's check and read by the worker.

#include "Imaging/IccProfile.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class Preset;

struct BatchParameters {
    QStringList files; // full paths of all source files, in run order
    int exposures = 1; // files per series
    int scale = 1; // images are loaded at 1 / scale of their size
    bool alignImages = false;
    bool removeGhosts = false;
    bool panoramaMode = false;
    bool autoLuminance = false;
    QString destination;
    int imageFormat = 0; // BatchSeries::DestinationFormat
    int quality = 90;
    bool storeExif = false;
    bool storeGps = false;
    bool convertToSrgb = true;
    IccProfile colorProfile; // empty: each file's own profile
    bool filenameNumber = false;
    std::vector<std::shared_ptr<Preset>> presets;
};
