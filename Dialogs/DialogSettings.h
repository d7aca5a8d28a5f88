#pragma once

// The keys of the settings store that the option dialogs read when they are built and write
// back when they close. Each key is spelt and given its default here only.

#include "Imaging/IccProfile.h"
#include "Widgets/Setting.h"

#include <QString>
#include <QStringList>

namespace DialogSettings {

// The load options dialog.
namespace Loader {
inline Setting<int> const sizeReduction { "LoaderDialog/sizeReduction", 1 }; // the factor, 1 for none
inline Setting<bool> const alignImages { "LoaderDialog/alignImages", true };
inline Setting<bool> const removeGhosts { "LoaderDialog/removeGhosts", true };
inline Setting<bool> const panoramaMode { "LoaderDialog/panoramaMode", false };
inline Setting<bool> const autoLuminance { "LoaderDialog/autoLuminance", true };
// Names of the working-space profiles chosen for HDR and for RAW sources.
inline Setting<QString> const hdrColorProfile { "LoaderDialog/hdrColorProfile",
    [] { return IccProfile::sRGB().name; } };
inline Setting<QString> const rawColorProfile { "LoaderDialog/rawColorProfile",
    [] { return IccProfile::adobeRGB().name; } };
} // namespace Loader

// The JPEG options dialog.
namespace Jpeg {
inline Setting<int> const quality { "JpegDialog/quality", 90 };
inline Setting<bool> const storeExif { "JpegDialog/storeExif", false };
inline Setting<bool> const storeGps { "JpegDialog/storeGps", false };
inline Setting<bool> const convertToSrgb { "JpegDialog/convertToSrgb", true };
} // namespace Jpeg

// The TIFF options dialog.
namespace Tiff {
inline Setting<bool> const depth8bit { "TiffDialog/depth8bit", false };
inline Setting<bool> const storeExif { "TiffDialog/storeExif", true };
inline Setting<bool> const storeGps { "TiffDialog/storeGps", true };
inline Setting<bool> const convertToSrgb { "TiffDialog/convertToSrgb", false };
} // namespace Tiff

// The batch dialog; the list indexes are positions in the dialog's lists.
namespace Batch {
inline Setting<QStringList> const presets { "BatchProcess/presets", QStringList() };
inline Setting<QString> const sourceDirectory { "BatchProcess/sourceDirectory", QString() };
inline Setting<int> const sourceImageFormat { "BatchProcess/sourceImageFormat", 0 };
inline Setting<int> const exposuresNumber { "BatchProcess/exposuresNumber", 3 };
inline Setting<int> const sizeReduction { "BatchProcess/sizeReduction", 0 };
inline Setting<bool> const alignImages { "BatchProcess/alignImages", true };
inline Setting<bool> const removeGhosts { "BatchProcess/removeGhosts", true };
inline Setting<bool> const panoramaMode { "BatchProcess/panoramaMode", false };
inline Setting<bool> const autoLuminance { "BatchProcess/autoLuminance", true };
inline Setting<bool> const destinationSubfolder { "BatchProcess/destinationSubfolder", true };
inline Setting<bool> const renameDirectory { "BatchProcess/renameDirectory", false };
inline Setting<QString> const destinationDirectory { "BatchProcess/destinationDirectory", QString() };
inline Setting<bool> const filenameNumber { "BatchProcess/filenameNumber", false };
inline Setting<int> const destinationImageFormat { "BatchProcess/destinationImageFormat", 0 };
inline Setting<int> const qualityComboBox { "BatchProcess/qualityComboBox", 1 };
inline Setting<int> const qualitySpinBox { "BatchProcess/qualitySpinBox", 90 };
inline Setting<bool> const storeExif { "BatchProcess/storeExif", false };
inline Setting<bool> const storeGps { "BatchProcess/storeGps", false };
inline Setting<bool> const convertToSrgb { "BatchProcess/convertToSrgb", true };
inline Setting<bool> const currentPreset { "BatchProcess/currentPreset", true };
inline Setting<bool> const automaticMode { "BatchProcess/automaticMode", true };
inline Setting<QString> const hdrColorProfile { "BatchProcess/hdrColorProfile", "sRGB" };
inline Setting<QString> const rawColorProfile { "BatchProcess/rawColorProfile", "Adobe RGB" };
} // namespace Batch

} // namespace DialogSettings
