#pragma once

// The canvas benchmarks' scene and step. The scene: a 24 MPix picture and its preview shown
// by a canvas of 1920 x 1080, not yet fitted (both smaller in dry runs). The step: a
// parameter change as a slider makes it, up to the repainted canvas: one field of the
// rendering record changes, the canvas takes it without preview or recompute (as the main
// window passes it after every edit) and the visible part is painted again at once.

#include "Editor/ImageArea.h"
#include "HDR-Engine/Parameters.h"
#include "common/BenchSize.h"
#include "tests/HDR-Engine/HDRImageTestSupport.h"

#include <QApplication>

#include <memory>

struct CanvasScene {
    std::shared_ptr<HDRImage> full;
    std::shared_ptr<HDRImage> preview;
    std::unique_ptr<ImageArea> canvas;

    CanvasScene()
    {
        full = HDRImageTest::syntheticImage(benchSize(6000, 96), benchSize(4000, 64));
        preview = full->cloneHDR(0.1f, true);
        canvas = std::make_unique<ImageArea>();
        canvas->resize(benchSize(1920, 160), benchSize(1080, 100));
        canvas->show();
        QApplication::processEvents();
        canvas->setImage(full, preview);
    }
};

inline void sliderChange(ImageArea& canvas, Parameters& parameters, MaskParameters::Value field, float value)
{
    parameters.base.values[field] = value;
    canvas.setParameters(parameters, false, false);
    canvas.repaint();
}
