#pragma once

// What the colour panel offers the canvas: its white-balance pipette.

#include "Imaging/ColorRGB.h"

#include <functional>

struct ColorTools {
    std::function<bool()> pipetteChecked;
    std::function<void()> uncheckPipette;
    // The picked colour and the four white-balance terms sampled with it.
    std::function<void(ColorRGB<float, false> const& color, float a, float b, float c, float d)> setWhiteBalance;
    // Called whenever the pipette button is toggled.
    std::function<void(std::function<void()> const&)> addToolsChangedListener;
};
