/*
 * Puts a real canvas between two fake panels and drives it with synthetic mouse events. The canvas
 * reads the panels' state through the getters in the callback bundles and registers listeners,
 * which the fakes keep in vectors. A test changes the state and fires the listeners through
 * select, choose or setChecked, or calls a stored listener directly. The bundles point back at the
 * fakes, which must therefore outlive the canvas. Results are read from the fakes' records and,
 * for masks, through coverage.
 */
#pragma once

// Stand-ins for the colour panel and the masks panel behind the canvas's callback bundles,
// and small helpers to drive the canvas and read masks.

#include "Editor/ColorTools.h"
#include "Editor/ImageArea.h"
#include "Editor/MasksTools.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Imaging/IccProfile.h"
#include "Presets/MaskPreset.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// Writing to checked changes the state silently; setChecked also tells the listeners. Tests use
// the first when the canvas should find out by asking.
struct FakeColorPanel {
    bool checked = false;
    int uncheckCalls = 0;
    std::vector<ColorRGB<float, false>> picks;
    // The edited adjustments and the history texts, as the colour panel keeps them.
    MaskPreset preset { "Picture", 0, 0 };
    QStringList history;
    std::vector<std::function<void()>> toolsChanged;

    ColorTools tools()
    {
        ColorTools t;
        t.pipetteChecked = [this] { return checked; };
        t.uncheckPipette = [this] {
            ++uncheckCalls;
            setChecked(false);
        };
        t.setWhiteBalance = [this](ColorRGB<float, false> const& c, float a, float b, float cc, float d) {
            picks.push_back(c);
            // Turns the pick into the preset's own parameters, so a test can look at Temperature
            // and Tint as well as at the raw colour.
            preset.setWB(c, a, b, cc, d);
            history << QString("%1: %2").arg("White Balance", "set");
        };
        t.addToolsChangedListener = [this](std::function<void()> const& f) { toolsChanged.push_back(f); };
        return t;
    }
    void setChecked(bool on)
    {
        // The flag changes before the listeners run, so one that asks pipetteChecked gets the new
        // state.
        checked = on;
        for (auto const& f : toolsChanged)
            f();
    }
};

// The getters return these fields as they are at the time of the call, so a test can assign one at
// any moment, but no listener hears of it.
struct FakeMasksPanel {
    MasksTools::Tools chosen = MasksTools::BrushTool;
    int size = 1;
    float hardness = 1.0f;
    float opacity = 1.0f;
    int current = 0;
    bool autoMask = false;
    // Slots in the order in which thumbnails were requested; repeated requests stay in the list.
    std::vector<int> thumbnails;
    QWidget panel;

    // Listeners are stored in the order they were added, so tests call [0] for the first one. That
    // index is valid only after the canvas has been given the bundle.
    std::vector<std::function<void(int)>> newMask, invert, clear, remove, visibleIndex;
    std::vector<std::function<void(int, int)>> duplicate, indexChanged;
    std::vector<std::function<void(int, float)>> brush;
    std::vector<std::function<void(MasksTools::Tools const&)>> toolsChanged;
    std::vector<std::function<void(float)>> opacityChanged;
    std::vector<std::function<void(bool)>> autoMaskChanged;
    std::vector<std::function<void()>> visible, forceVisible, colour;

    MasksTools tools()
    {
        MasksTools t;
        t.tool = [this] { return chosen; };
        t.brushSize = [this] { return size; };
        t.brushHardness = [this] { return hardness; };
        t.toolsOpacity = [this] { return opacity; };
        t.currentMask = [this] { return current; };
        t.autoMask = [this] { return autoMask; };
        // A fixed value, which tests compare with the canvas's sensitivity.
        t.autoMaskSensitivity = [] { return 0.75f; };
        t.updateThumbnail = [this](int slot) { thumbnails.push_back(slot); };
        t.addNewMaskListener = [this](auto const& f) { newMask.push_back(f); };
        t.addDuplicateMaskListener = [this](auto const& f) { duplicate.push_back(f); };
        t.addInvertMaskListener = [this](auto const& f) { invert.push_back(f); };
        t.addClearMaskListener = [this](auto const& f) { clear.push_back(f); };
        t.addRemoveMaskListener = [this](auto const& f) { remove.push_back(f); };
        t.addToolsChangedListener = [this](auto const& f) { toolsChanged.push_back(f); };
        t.addBrushParametersChangedListener = [this](auto const& f) { brush.push_back(f); };
        t.addOpacityChangedListener = [this](auto const& f) { opacityChanged.push_back(f); };
        t.addAutoMaskChangedListener = [this](auto const& f) { autoMaskChanged.push_back(f); };
        t.addIndexMaskChangedListener = [this](auto const& f) { indexChanged.push_back(f); };
        t.addVisibleIndexMaskChangedListener = [this](auto const& f) { visibleIndex.push_back(f); };
        t.addVisibleMaskChangedListener = [this](auto const& f) { visible.push_back(f); };
        t.addForceVisibleMaskChangedListener = [this](auto const& f) { forceVisible.push_back(f); };
        t.addColorMaskChangedListener = [this](auto const& f) { colour.push_back(f); };
        t.widget = [this] { return &panel; };
        return t;
    }
    // Selects another row, as the panel does.
    void select(int slot)
    {
        // Saved because current is overwritten before the listeners run. Going from row 1 to 2
        // calls them with (2, 1), while currentMask already answers 2.
        const int previous = current;
        current = slot;
        for (auto const& f : indexChanged)
            f(slot, previous);
    }
    // Calls the listeners twice, first with the old tool while tool() still returns it, then with
    // the new one. From brush to fill they get BrushTool and then FillTool, so a listener must
    // cope with a call that changes nothing.
    void choose(MasksTools::Tools tool)
    {
        const MasksTools::Tools old = chosen;
        for (auto const& f : toolsChanged)
            f(old);
        chosen = tool;
        for (auto const& f : toolsChanged)
            f(tool);
    }
};

namespace CanvasTest {

// The display table as for an sRGB picture on an sRGB monitor: colours pass unchanged. Until
// it is filled every entry is 0 and every painted picture black.
inline void identityDisplayTable()
{
    unsigned int* lut = iccImageLut();
    // The last entry is written last and becomes 0xFFFFFFFF, so finding it there means the whole
    // table is done. This spares later fixtures 16 million writes.
    if (lut[0xFFFFFF] == 0xFFFFFFFFu)
        return;
    // The index is the packed 24-bit colour itself; the top byte is set to make each entry opaque.
    for (unsigned int i = 0; i < (1u << 24); ++i)
        lut[i] = 0xFF000000u | i;
}

// Coverage 0..255 of mask k at (x, y), a pending temporary edit merged in.
inline int coverage(HDRImage const& image, int k, int x, int y)
{
    // The mask arrives as rows of 32-bit pixels with the coverage in the top byte, so a value of
    // 0xC8000000 reads as 200.
    HDRImageTest::Rows32 rows(image.width(), image.height());
    image.copyMaskToRGB32(k, rows.callback());
    return int(rows.at(x, y) >> 24);
}

// Takes p in the widget's coordinates. The real cursor moves too, so code that asks QCursor agrees
// with the event. sendEvent is synchronous: the handlers have finished when this returns.
inline void send(QWidget* w, QEvent::Type type, QPoint const& p, Qt::MouseButton button, Qt::MouseButtons buttons,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QCursor::setPos(w->mapToGlobal(p));
    QMouseEvent event(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

inline void press(QWidget* w, QPoint const& p, Qt::MouseButton b = Qt::LeftButton)
{
    send(w, QEvent::MouseButtonPress, p, b, b);
}

inline void move(QWidget* w, QPoint const& p, Qt::MouseButtons held = Qt::LeftButton,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // As Qt does, a move names no changed button and passes the held ones separately.
    send(w, QEvent::MouseMove, p, Qt::NoButton, held, modifiers);
}

inline void release(QWidget* w, QPoint const& p, Qt::MouseButton b = Qt::LeftButton)
{
    // The released button no longer counts as held, so the set of held buttons is empty.
    send(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}

} // namespace CanvasTest

namespace CanvasTest {

// Opens the coordinate mapping of ImageArea to the tests, so they can aim at picture pixels at any
// zoom.
class Canvas : public ImageArea {
public:
    using ImageArea::ImageArea;
    QRect pictureRect() const { return imageRect(); }
    // Keeps the fraction, whereas at() rounds to whole canvas points, so a trip through both may
    // not return exactly to the same position.
    QPointF toFull(QPointF const& p) const { return mapToSource(p); }
    // The canvas point over full-image pixel (x, y).
    QPoint at(int x, int y) const { return mapFromSource(QPointF(x, y)).toPoint(); }
};

// A canvas of 400 x 300 with both fake panels and a generated document (fitted at 100 % for
// pictures up to 368 x 268).
struct Fixture {
    // Members are destroyed in reverse order, so the canvas goes before the panels its callbacks
    // point to. Keep both panels above it.
    FakeColorPanel colour;
    FakeMasksPanel masks;
    Canvas canvas;
    std::shared_ptr<HDRImage> full;
    std::shared_ptr<HDRImage> preview;

    explicit Fixture(int w = 200, int h = 150)
    {
        // Must come before the first painting, or colours read from a grab would be black.
        identityDisplayTable();
        canvas.resize(400, 300);
        canvas.show();
        // The result is not checked, so the tests go on even where the window is never exposed.
        const bool exposed = QTest::qWaitForWindowExposed(&canvas);
        Q_UNUSED(exposed)
        canvas.setColorTools(colour.tools());
        canvas.setMasksTools(masks.tools());
        // The document comes after both bundles, so the panels can already answer when the canvas
        // receives it. Integer division makes the preview of a 200 x 150 picture 50 x 37.
        full = HDRImageTest::syntheticImage(w, h);
        preview = HDRImageTest::syntheticImage(w / 4, h / 4);
        canvas.setImage(full, preview);
    }
    // Selects mask slot with a tool, as the masks panel does.
    void selectMask(int slot, MasksTools::Tools tool)
    {
        // Set before select() and without calling the tool listeners, so the canvas sees one row
        // change with the new tool already in place.
        masks.chosen = tool;
        masks.select(slot);
    }
    void drag(QPoint a, QPoint b, Qt::MouseButton button = Qt::LeftButton)
    {
        // Hovers at the start first, as a real pointer would, then presses, passes the midpoint
        // and releases at the end. Equal ends make it a click.
        move(&canvas, a, Qt::NoButton);
        press(&canvas, a, button);
        move(&canvas, (a + b) / 2, button);
        move(&canvas, b, button);
        release(&canvas, b, button);
    }
};

} // namespace CanvasTest
