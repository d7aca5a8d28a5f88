#pragma once

// A parameter change as a slider makes it, up to the repainted canvas: one field of the
// rendering record changes, the canvas takes it without preview or recompute (as the main
// window passes it after every edit) and the visible part is painted again at once.

#include "Editor/ImageArea.h"
#include "HDR-Engine/Parameters.h"

inline void sliderChange(ImageArea& canvas, Parameters& parameters, MaskParameters::Value field, float value)
{
    parameters.base.values[field] = value;
    canvas.setParameters(parameters, false, false);
    canvas.repaint();
}
