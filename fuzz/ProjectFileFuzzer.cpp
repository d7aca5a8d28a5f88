// libFuzzer target: project files opened with HDRImage::fromFile.
//
// The loader takes a path, so each input is written to one file in a private
// temporary folder first. Every input must give an image: the empty image with an
// error text, or a loaded image with its preset and a history whose rows fit.

#include "FuzzSupport.h"

#include "HDR-Engine/HDRImage.h"
#include "Presets/MaskPreset.h"
#include "Presets/Preset.h"
#include "Presets/PresetHistory.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Function-local statics, so the folder and path are made on the first call and reused by later
// inputs. The folder is checked before a path is built in it.
QString inputPath()
{
    static QTemporaryDir dir;
    FuzzSupport::check(dir.isValid(), "no temporary folder");
    static const QString path = dir.filePath("input.obxx");
    return path;
}

// A row of -1 passes for a list of any length. Three entries allow -1 to 2, and an empty list
// allows -1 and also 0.
bool rowFits(int row, int length)
{
    return row >= -1 && row <= (length > 0 ? length - 1 : 0);
}

void checkLoaded(HDRImage const& image, QString const& path)
{
    FuzzSupport::check(image.errorText.isEmpty(), "loaded image carries an error");
    FuzzSupport::check(image.height() > 0, "loaded image without rows");
    FuzzSupport::check(image.projectSaved && image.projectFileName == path && image.fileName == path,
        "loaded image without its project path");
    // Has to come before the lines below, which dereference both pointers.
    FuzzSupport::check(image.preset != nullptr && image.presetHistory != nullptr, "no preset or history");
    FuzzSupport::check(image.preset->masks.size() <= 12, "more than twelve masks");
    for (MaskPresetPtr const& mask : image.preset->masks)
        FuzzSupport::check(mask && mask->maskIndex >= 1 && mask->maskIndex <= 12, "mask slot out of range");
    PresetHistory const& history = *image.presetHistory;
    FuzzSupport::check(rowFits(history.selected[0], history.presetList.size()), "preset row out of range");
    // selected has one entry more than maskPresetLists: index 0 is the row in presetList, so mask
    // slot s pairs selected[s] with maskPresetLists[s - 1].
    for (int s = 1; s <= PresetHistory::slotCount; ++s) {
        QList<MaskPreset> const& list = history.maskPresetLists[s - 1];
        FuzzSupport::check(rowFits(history.selected[s], list.size()), "mask row out of range");
        for (MaskPreset const& m : list)
            FuzzSupport::check(m.maskIndex >= 1 && m.maskIndex <= 12, "history mask slot out of range");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = inputPath();
    {
        // The inner block destroys the QFile, which flushes and closes it, before fromFile opens
        // the same path. Truncate drops the tail that a longer earlier input would leave behind.
        QFile file(path);
        FuzzSupport::check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input");
        FuzzSupport::check(
            file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size), "cannot write the input");
    }
    std::shared_ptr<HDRImage> image = HDRImage::fromFile(path);
    FuzzSupport::check(image != nullptr, "null image");
    // Zero width is what tells a refused file from a loaded one. A refusal must then have zero
    // height and an error text, and it ends the run normally, since most changed inputs may well
    // be refused.
    if (image->width() == 0) {
        FuzzSupport::check(image->height() == 0, "failed load kept rows");
        FuzzSupport::check(!image->errorText.isEmpty(), "failed load without an error text");
        return 0;
    }
    checkLoaded(*image, path);
    return 0;
}
