#pragma once

// Hue and luminance chart (placeholder: only the colour marker call that the canvas makes).

#include "Imaging/ColorRGB.h"

#include <QWidget>

class LCHControl : public QWidget {
    Q_OBJECT
public:
    // Marks the colour under the pointer in every chart, or hides the marker.
    static void selectColor(bool visible, ColorRGB<float, false> const& colour);
};
