#pragma once

// QDataStream forms of mask presets and presets. Readers report only through the
// stream's status; counts that cannot fit in the rest of the stream and non-finite
// numbers mark the stream as corrupt. A preset's masks with a slot outside 1..12,
// and those after its twelfth, are read past and left out.

#include "Presets/MaskPreset.h"
#include "Presets/Preset.h"

#include <QDataStream>

QDataStream& operator<<(QDataStream& stream, MaskPreset const& preset);
QDataStream& operator>>(QDataStream& stream, MaskPreset& preset);
QDataStream& operator<<(QDataStream& stream, Preset const& preset);
QDataStream& operator>>(QDataStream& stream, Preset& preset);

namespace PresetStream {

// Smallest stream forms, used to check counts before reserving space.
constexpr qint64 minMaskPresetBytes = 4 + 38 * 4 + 4 * 4 + 44 * 4 + 4 * 4 + 4 + 4 + 1 + 3 * 4;
constexpr qint64 minPresetBytes = 4 + minMaskPresetBytes + 48 * 4 + 1 + 1 + 4;
constexpr int maxMasks = 12;

// False (and the stream marked corrupt) when count is negative or count elements of
// at least elementBytes each cannot be in what is left of the stream's device.
bool countFits(QDataStream& stream, qint32 count, qint64 elementBytes);

} // namespace PresetStream
