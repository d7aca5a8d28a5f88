// libFuzzer target: the preset and history streams that a project file carries
// compressed. Inside a project they sit behind zlib, which random changes rarely get
// through, so they are fed here directly: one preset stream, then one history stream.
//
// A read that succeeds must write back to bytes that read again to the same bytes.

#include "FuzzSupport.h"

#include "Presets/MaskPreset.h"
#include "Presets/Preset.h"
#include "Presets/PresetHistory.h"
#include "Presets/PresetStream.h"

#include <QByteArray>
#include <QDataStream>

#include <cstddef>
#include <cstdint>

namespace {

constexpr int kStreamVersion = QDataStream::Qt_5_6;

bool read(QByteArray const& bytes, Preset& preset, PresetHistory& history)
{
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    in >> preset >> history;
    return in.status() == QDataStream::Ok;
}

QByteArray written(Preset const& preset, PresetHistory const& history)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << preset << history;
    return bytes;
}

void checkRead(Preset const& preset, PresetHistory const& history)
{
    FuzzSupport::check(preset.masks.size() <= 12, "more than twelve masks");
    for (MaskPresetPtr const& mask : preset.masks)
        FuzzSupport::check(mask && mask->maskIndex >= 1 && mask->maskIndex <= 12, "mask slot out of range");
    for (int s = 0; s <= PresetHistory::slotCount; ++s) {
        const int length = s == 0 ? history.presetList.size() : history.maskPresetLists[s - 1].size();
        FuzzSupport::check(history.selected[s] >= -1 && history.selected[s] <= (length > 0 ? length - 1 : 0),
            "history row out of range");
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
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    Preset preset;
    PresetHistory history;
    const bool ok = read(bytes, preset, history);
    checkRead(preset, history);
    if (!ok)
        return 0;
    const QByteArray once = written(preset, history);
    Preset again;
    PresetHistory againHistory;
    FuzzSupport::check(read(once, again, againHistory), "a written preset cannot be read");
    FuzzSupport::check(written(again, againHistory) == once, "preset or history changed on the way");
    return 0;
}
