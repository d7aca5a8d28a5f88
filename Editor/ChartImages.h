#pragma once

// Backgrounds of the hue and luminance charts: each draws, for a size, the colours or
// greys along the chart's axis, converted for the monitor. Pure functions of the size (and
// the monitor transform); rows run in parallel. A size with no pixels gives an empty image.

#include <QImage>
#include <QSize>

QImage brightnessImage(QSize size);
QImage luminanceBrightnessImage(QSize size);
QImage contrastImage(QSize size);
QImage luminanceContrastImage(QSize size);
QImage midtoneContrastImage(QSize size);
QImage luminanceMidtoneContrastImage(QSize size);
QImage emphasizingLightImage(QSize size);
QImage luminanceEmphasizingLightImage(QSize size);
QImage detailsImage(QSize size);
QImage luminanceDetailsImage(QSize size);
QImage clarityImage(QSize size);
QImage luminanceClarityImage(QSize size);
QImage saturationImage(QSize size);
QImage luminanceSaturationImage(QSize size);
QImage hueImage(QSize size);
QImage luminanceHueImage(QSize size);
