#pragma once

// The point of the canvas's drawing widget that shows the picture's top-left pixel: from the
// widget's middle, left along the row and then up along the column while the picture is under
// the point. None when the middle shows no picture.
#include "Editor/ImageArea.h"

#include <QPoint>
#include <QWidget>

#include <optional>

inline std::optional<QPoint> pictureCorner(ImageArea const& canvas, QWidget* area)
{
    QPoint pixel;
    auto shows = [&](QPoint p) { return canvas.pixelUnder(area->mapTo(&canvas, p), &pixel); };
    QPoint corner = area->rect().center();
    if (!shows(corner))
        return std::nullopt;
    while (shows(corner - QPoint(1, 0)))
        corner.rx() -= 1;
    while (shows(corner - QPoint(0, 1)))
        corner.ry() -= 1;
    return corner;
}
