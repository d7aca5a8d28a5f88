#pragma once

// The keys of the settings store that the panels read when they are built and write back
// when they change. Each key is spelt and given its default here only.

#include "Widgets/Setting.h"

namespace PanelSettings {

// Which preset groups the presets panel lists.
namespace PresetGroups {
inline Setting<bool> const imageButton { "PresetsPanel/imageButton", false };
inline Setting<bool> const homeButton { "PresetsPanel/homeButton", true };
inline Setting<bool> const userButton { "PresetsPanel/userButton", true };
} // namespace PresetGroups

// The mask overlay: shown or not, and its colour (1 green, 2 red).
namespace MaskOverlay {
inline Setting<bool> const maskVisible { "MasksPanel/maskVisible", true };
inline Setting<int> const maskColor { "MasksPanel/maskColor", 1 };
} // namespace MaskOverlay

} // namespace PanelSettings
