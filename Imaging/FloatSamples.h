#pragma once

// The samples the float readers keep, so that everything after them works on finite values:
// a sample greater than 0 stays, negative ones, -Inf and NaN become 0, and +Inf (a renderer's
// sun) becomes the brightest finite sample of the picture.

#include "Imaging/ColorRGB.h"
#include "Imaging/ImageRGB.h"

// One sample as a reader fills it in; +Inf stays for replaceInfinities.
inline float keptSample(float value)
{
    return value > 0.0f ? value : 0.0f;
}

// Replaces every +Inf sample by the largest finite sample of the picture, or by 1 when the
// picture has no finite sample above 0. Returns whether it found one.
bool replaceInfinities(ImageRGB<ColorRGB<float, false>>& image);
