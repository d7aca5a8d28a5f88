// Pictures of the canvas with a generated HDR picture: fitted, at 100 % with the pipette's
// magnifier, with a linear gradient being drawn, and with the mask overlay of brush strokes.

#include "pictures/PictureSupport.h"

#include "Editor/ColorTools.h"
#include "Editor/ImageArea.h"
#include "Editor/MasksTools.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "HDR-Engine/Parameters.h"
#include "Imaging/IccProfile.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Just enough of the colour and masks panels: a pipette switch, a chosen tool and a mask slot.
struct Panels {
    bool pipette = false;
    int mask = 0;
    MasksTools::Tools tool = MasksTools::BrushTool;
    // Listeners the canvas adds through masksTools(); select() calls them in the order they were
    // added.
    std::vector<std::function<void(int, int)>> indexChanged;
    QWidget masksWidget;

    // The callbacks capture this, so they read the live members: a test changes pipette and the
    // canvas sees it at its next call. The Panels object must therefore stay at its address and
    // outlive whoever holds the tools.
    ColorTools colorTools()
    {
        ColorTools t;
        t.pipetteChecked = [this] { return pipette; };
        t.uncheckPipette = [this] { pipette = false; };
        t.setWhiteBalance = [](ColorRGB<float, false> const&, float, float, float, float) {};
        t.addToolsChangedListener = [](std::function<void()> const&) {};
        return t;
    }
    MasksTools masksTools()
    {
        MasksTools t;
        t.tool = [this] { return tool; };
        t.brushSize = [] { return 3; };
        t.brushHardness = [] { return 0.5f; };
        t.toolsOpacity = [] { return 1.0f; };
        t.currentMask = [this] { return mask; };
        t.autoMask = [] { return false; };
        t.autoMaskSensitivity = [] { return 0.0f; };
        t.updateThumbnail = [](int) {};
        // The panel values behind these listeners do not change during a picture, so the listeners
        // are dropped; only a change of the mask index is passed on, by select().
        auto ignore1 = [](std::function<void(int)> const&) {};
        t.addNewMaskListener = ignore1;
        t.addInvertMaskListener = ignore1;
        t.addClearMaskListener = ignore1;
        t.addRemoveMaskListener = ignore1;
        t.addVisibleIndexMaskChangedListener = ignore1;
        t.addDuplicateMaskListener = [](std::function<void(int, int)> const&) {};
        t.addIndexMaskChangedListener = [this](std::function<void(int, int)> const& f) { indexChanged.push_back(f); };
        t.addToolsChangedListener = [](std::function<void(MasksTools::Tools const&)> const&) {};
        t.addBrushParametersChangedListener = [](std::function<void(int, float)> const&) {};
        t.addOpacityChangedListener = [](std::function<void(float)> const&) {};
        t.addAutoMaskChangedListener = [](std::function<void(bool)> const&) {};
        auto ignore0 = [](std::function<void()> const&) {};
        t.addVisibleMaskChangedListener = ignore0;
        t.addForceVisibleMaskChangedListener = ignore0;
        t.addColorMaskChangedListener = ignore0;
        t.widget = [this] { return &masksWidget; };
        return t;
    }
    // Tool and mask are stored before the listeners run, so that one asking tool() or
    // currentMask() from its callback gets the new choice. The listeners receive the new slot
    // first, then the one left: from the initial state, select(2, ...) calls them with 2 and 0.
    void select(int slot, MasksTools::Tools chosen)
    {
        tool = chosen;
        const int previous = mask;
        mask = slot;
        for (auto const& f : indexChanged)
            f(slot, previous);
    }
};

// Takes p in the coordinates of w and delivers the event before returning. The real cursor is
// moved too, so that code asking QCursor::pos() agrees with the event. As Qt does it, button is
// NoButton for a move, and held no longer contains the button on its release.
void mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held)
{
    QCursor::setPos(w->mapToGlobal(p));
    QMouseEvent event(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// The pointer over the picture, as the canvas learns it from the enter event.
void pointAt(ImageArea* canvas, QPoint p)
{
    QCursor::setPos(canvas->mapToGlobal(p));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(canvas->imageAreaWidget(), &enter);
    mouse(canvas, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
}

// The order of the members matters: panels comes before canvas, so it is destroyed after the
// canvas that holds callbacks into it, and full comes before preview, which is cloned from it.
struct Scene {
    Panels panels;
    std::unique_ptr<ImageArea> canvas = std::make_unique<ImageArea>();
    std::shared_ptr<HDRImage> full = HDRImageTest::syntheticImage(1500, 1000);
    std::shared_ptr<HDRImage> preview = full->cloneHDR(0.1f, true);

    Scene()
    {
        canvas->resize(820, 560);
        canvas->setColorTools(panels.colorTools());
        canvas->setMasksTools(panels.masksTools());
        canvas->show();
        settle();
        canvas->setImage(full, preview);
        Parameters brighter = Parameters::neutral();
        brighter.base.values[MaskParameters::Brightness] = 0.6f;
        brighter.base.values[MaskParameters::Saturation] = 0.3f;
        canvas->setParameters(brighter, false, false);
        settle();
    }
};

void canvasPictures()
{
    // The display table as the program sets it up for an sRGB monitor.
    setMonitorProfile(IccProfile::sRGB());
    setIccImageTransform(IccProfile::sRGB());
    // The table has one entry for each 24-bit RGB value, 2^24 in all. An entry of 0 for white is
    // taken as a table that was not filled; the fallback then maps each colour to itself with full
    // alpha, so 0x336699 gives 0xFF336699.
    unsigned int* lut = iccImageLut();
    if (lut[0xFFFFFF] == 0) // no profile files next to the program: show the colours unchanged
        for (unsigned int i = 0; i < (1u << 24); ++i)
            lut[i] = 0xFF000000u | i;
    {
        // Each picture builds its own Scene, so that no mask, zoom or pipette state carries over
        // to the next.
        Scene s;
        save(s.canvas.get(), "canvas-fitted");
    }
    {
        Scene s;
        s.canvas->viewAt100();
        // Set before the pointer events, because the canvas learns of the switch only by asking
        // pipetteChecked().
        s.panels.pipette = true;
        pointAt(s.canvas.get(), QPoint(300, 220));
        settle();
        save(s.canvas.get(), "canvas-100-magnifier");
    }
    {
        Scene s;
        s.canvas->setMasksVisible(true);
        s.panels.select(1, MasksTools::LinearGradientTool);
        const QPoint a(260, 330), b(560, 230);
        pointAt(s.canvas.get(), a);
        mouse(s.canvas.get(), QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        // A drag in two moves with the left button held, by way of the midpoint (410, 280).
        mouse(s.canvas.get(), QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
        mouse(s.canvas.get(), QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
        settle();
        // Saved between press and release, while the gradient is still being dragged; the release
        // afterwards ends the drag before the canvas is destroyed.
        save(s.canvas.get(), "canvas-gradient-drawn");
        mouse(s.canvas.get(), QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    }
    {
        Scene s;
        s.canvas->setMasksVisible(true);
        s.panels.select(2, MasksTools::BrushTool);
        pointAt(s.canvas.get(), QPoint(200, 200));
        // Two separate strokes, each with its own press and release, starting 60 pixels apart.
        for (int row : { 200, 260 }) {
            mouse(s.canvas.get(), QEvent::MouseButtonPress, QPoint(200, row), Qt::LeftButton, Qt::LeftButton);
            // The stroke drops one pixel for every six to the right, in whole numbers: x = 210
            // gives row + 1 and x = 620 gives row + 70, which is where the button is released. The
            // first stroke thus ends at (620, 270), the second at (620, 330).
            for (int x = 210; x <= 620; x += 10)
                mouse(s.canvas.get(), QEvent::MouseMove, QPoint(x, row + (x - 200) / 6), Qt::NoButton, Qt::LeftButton);
            mouse(s.canvas.get(), QEvent::MouseButtonRelease, QPoint(620, row + 70), Qt::LeftButton, Qt::NoButton);
        }
        // Undoes the enter event of pointAt(), so that the picture is taken with the canvas told
        // that the pointer has gone.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(s.canvas->imageAreaWidget(), &leave);
        settle();
        save(s.canvas.get(), "canvas-mask-overlay");
    }
}

} // namespace

PictureSet const canvas("Canvas", canvasPictures);
