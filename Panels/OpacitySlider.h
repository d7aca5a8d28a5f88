#pragma once

// The opacity slider of the masks' drop-down menus: 1 to 100 %, at 100.

#include "Editor/Slider.h"

inline Slider* makeOpacitySlider(QWidget* parent)
{
    auto* slider = new Slider(parent);
    slider->setSliderParameter(DefaultSlider);
    slider->setFixedSize(100, 13);
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(1, 100);
    slider->setValue(100);
    return slider;
}
