// The canvas's mask operations driven through the masks panel's and colour panel's listeners.

#include "Editor/ImageArea.h"
#include "ImageAreaTestFakes.h"

#include <QKeyEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace CanvasTest;

// A pending linear gradient on mask 1, full at x = 20 and empty at x = 180 (row 70).
void pendingGradient(Fixture& f, Qt::MouseButton button = Qt::LeftButton)
{
    f.selectMask(1, MasksTools::LinearGradientTool);
    f.drag(f.canvas.at(20, 70), f.canvas.at(180, 70), button);
    ASSERT_TRUE(f.canvas.MaskTools::LinearGradient::pending());
}

// Coverage of mask k in the shown image over full-image pixel (x, y).
int onScreen(Fixture& f, int k, int x, int y)
{
    HDRImage const& shown = *f.canvas.shown();
    return coverage(shown, k, x * shown.width() / f.full->width(), y * shown.height() / f.full->height());
}

int stored(HDRImage& image, int k, int x, int y)
{
    image.clearTmpMask();
    return coverage(image, k, x, y);
}

TEST(ImageAreaMasks, SelectingAnotherMaskMergesThePendingGradientIntoTheOldOne)
{
    Fixture f;
    pendingGradient(f);
    QSignalSpy thumbnail(&f.canvas, &ImageArea::thumbnailChanged);
    f.masks.select(2);
    EXPECT_FALSE(f.canvas.MaskTools::LinearGradient::pending());
    EXPECT_EQ(f.full->currentMask, 2);
    EXPECT_EQ(f.preview->currentMask, 2);
    EXPECT_GT(stored(*f.full, 1, 22, 70), 200);
    EXPECT_EQ(stored(*f.full, 2, 22, 70), 0);
    EXPECT_GE(thumbnail.count(), 1);
}

struct OperationCase {
    const char* name;
    std::function<void(FakeMasksPanel&)> run;
    int maskAtStart; // stored coverage of mask 1 at the gradient's start afterwards
    int maskAtEnd;
};

TEST(ImageAreaMasks, ClearAndRemoveDiscardInvertAndDuplicateMerge)
{
    const OperationCase cases[] = {
        { "clear", [](FakeMasksPanel& m) { m.clear[0](1); }, 0, 0 },
        { "remove", [](FakeMasksPanel& m) { m.remove[0](1); }, 0, 0 },
        { "invert", [](FakeMasksPanel& m) { m.invert[0](1); }, 0, 255 },
        { "duplicate", [](FakeMasksPanel& m) { m.duplicate[0](1, 3); }, 255, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        pendingGradient(f);
        QSignalSpy changed(&f.canvas, &ImageArea::parametersChanged);
        c.run(f.masks);
        EXPECT_FALSE(f.canvas.MaskTools::LinearGradient::pending());
        EXPECT_NEAR(stored(*f.full, 1, 20, 70), c.maskAtStart, 8);
        EXPECT_NEAR(stored(*f.full, 1, 190, 70), c.maskAtEnd, 8);
        EXPECT_NEAR(stored(*f.preview, 1, 5, 17), c.maskAtStart, 8);
        EXPECT_EQ(changed.count(), std::string(c.name) == "remove" ? 1 : 0);
    }
}

struct HeldCase {
    const char* name;
    MasksTools::Tools tool;
    std::function<void(FakeMasksPanel&)> change; // made while the mouse holds the gesture
};

// A tool or mask change while the mouse still holds a stroke, a fill or a gradient drag
// finishes the gesture into the mask it was made on, in the full image and the preview too
// (zoomed out, both apart from the shown image); the next stroke, on mask 2, takes nothing of it.
TEST(ImageAreaMasks, AHeldGestureEndsBeforeAToolOrMaskChange)
{
    auto toMask2 = [](FakeMasksPanel& m) { m.select(2); };
    const HeldCase cases[] = {
        { "brush, mask change", MasksTools::BrushTool, toMask2 },
        { "brush, tool change", MasksTools::BrushTool, [](FakeMasksPanel& m) { m.choose(MasksTools::FillTool); } },
        { "fill, mask change", MasksTools::FillTool, toMask2 },
        { "gradient, mask change", MasksTools::LinearGradientTool, toMask2 },
        { "gradient, tool change", MasksTools::LinearGradientTool,
            [](FakeMasksPanel& m) { m.choose(MasksTools::BrushTool); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(1200, 900);
        ASSERT_NE(f.canvas.shown(), f.full);
        f.selectMask(1, c.tool);
        const QPoint a = f.canvas.at(300, 200), b = f.canvas.at(700, 200);
        move(&f.canvas, a, Qt::NoButton);
        press(&f.canvas, a);
        move(&f.canvas, (a + b) / 2);
        move(&f.canvas, b);
        c.change(f.masks);
        release(&f.canvas, b);
        // The stroke's middle, the gradient's full side before its start, anywhere for the fill.
        const int x = c.tool == MasksTools::LinearGradientTool ? 150 : 500;
        EXPECT_GT(coverage(*f.full, 1, x, 200), 200) << "full image";
        EXPECT_GT(coverage(*f.preview, 1, x / 4, 50), 200) << "preview";
        EXPECT_GT(onScreen(f, 1, x, 200), 200) << "on screen";

        f.masks.chosen = MasksTools::BrushTool;
        if (f.masks.current != 2)
            f.masks.select(2);
        f.drag(f.canvas.at(300, 700), f.canvas.at(700, 700));
        EXPECT_GT(coverage(*f.full, 2, 500, 700), 200) << "the next stroke";
        EXPECT_EQ(coverage(*f.full, 2, x, 200), 0) << "full image";
        EXPECT_EQ(coverage(*f.preview, 2, x / 4, 50), 0) << "preview";
        EXPECT_EQ(onScreen(f, 2, x, 200), 0) << "on screen";
    }
}

// Escape while a stroke is held throws it away everywhere: the mask edited next does not get it.
TEST(ImageAreaMasks, EscapeDuringAHeldStrokeLeavesNothingBehind)
{
    Fixture f(1200, 900);
    f.selectMask(1, MasksTools::BrushTool);
    const QPoint a = f.canvas.at(300, 200), b = f.canvas.at(700, 200);
    move(&f.canvas, a, Qt::NoButton);
    press(&f.canvas, a);
    move(&f.canvas, b);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&f.canvas, &escape);
    release(&f.canvas, b);
    EXPECT_EQ(coverage(*f.full, 1, 500, 200), 0);
    EXPECT_EQ(onScreen(f, 1, 500, 200), 0) << "the picture on screen";
    f.masks.select(2);
    f.drag(f.canvas.at(300, 700), f.canvas.at(700, 700));
    EXPECT_EQ(coverage(*f.full, 2, 500, 200), 0);
    EXPECT_EQ(coverage(*f.preview, 2, 125, 50), 0);
    EXPECT_EQ(onScreen(f, 2, 500, 200), 0);
}

TEST(ImageAreaMasks, DuplicateTakesTheInitialisedMarkOfItsSource)
{
    Fixture f;
    f.full->setMaskInit(4, true);
    f.full->setMaskInit(5, true);
    f.masks.duplicate[0](2, 5);
    EXPECT_FALSE(f.full->isMaskInit(5));
    f.masks.duplicate[0](4, 6);
    EXPECT_TRUE(f.full->isMaskInit(6));
}

// At 0.9 and more the full image is the shown image and is inverted once; zoomed out it is
// apart and inverted too.
TEST(ImageAreaMasks, InvertReachesTheFullImageOnceAtAnyScale)
{
    for (int w : { 200, 1200 }) {
        SCOPED_TRACE(w);
        Fixture f(w, w * 3 / 4);
        EXPECT_EQ(f.canvas.shown() == f.full, w == 200);
        f.masks.invert[0](1);
        EXPECT_EQ(coverage(*f.full, 1, 10, 10), 255);
        EXPECT_EQ(coverage(*f.canvas.shown(), 1, 10, 10), 255);
        EXPECT_EQ(coverage(*f.preview, 1, 10, 10), 255);
    }
}

TEST(ImageAreaMasks, ToggledToolUnchecksThePipetteAndMergesTheGradient)
{
    Fixture f;
    pendingGradient(f);
    f.colour.checked = true;
    f.masks.choose(MasksTools::BrushTool);
    EXPECT_FALSE(f.colour.checked);
    EXPECT_FALSE(f.canvas.MaskTools::LinearGradient::pending());
    EXPECT_GT(stored(*f.full, 1, 22, 70), 200);
}

TEST(ImageAreaMasks, OpacityFollowsAPendingGradientOnly)
{
    Fixture f;
    pendingGradient(f, Qt::RightButton);
    f.masks.opacityChanged[0](0.5f);
    EXPECT_FLOAT_EQ(f.full->toolStrength, -0.5f) << "an erasing gradient";
    EXPECT_FLOAT_EQ(f.preview->toolStrength, -0.5f);

    f.masks.choose(MasksTools::BrushTool);
    f.full->toolStrength = 0.25f;
    f.masks.opacityChanged[0](0.75f);
    EXPECT_FLOAT_EQ(f.full->toolStrength, 0.25f) << "brush and fill take it at their next press";
}

TEST(ImageAreaMasks, HoveredRowShowsItsOverlay)
{
    Fixture f;
    f.masks.visibleIndex[0](3);
    EXPECT_EQ(f.full->visibleMask, 3);
    f.masks.visibleIndex[0](-1);
    EXPECT_EQ(f.full->visibleMask, -1);
}

TEST(ImageAreaMasks, SettingsComeFromThePanelAndFollowIt)
{
    Fixture f;
    EXPECT_EQ(f.canvas.MaskTools::Brush::size, 1);
    f.masks.brush[0](4, 0.25f);
    EXPECT_EQ(f.canvas.MaskTools::Brush::size, 4);
    EXPECT_FLOAT_EQ(f.canvas.MaskTools::Brush::hardness, 0.25f);
    f.masks.autoMaskChanged[0](true);
    EXPECT_TRUE(f.canvas.autoMask);
    EXPECT_FLOAT_EQ(f.canvas.sensitivity, 0.75f);
}

// A gradient still pending when another document arrives is thrown away with the old one.
TEST(ImageAreaMasks, NewDocumentDropsAPendingGradient)
{
    Fixture f;
    pendingGradient(f);
    auto next = HDRImageTest::syntheticImage(200, 150);
    next->setCurrentMask(1);
    f.canvas.setImage(next, next);
    EXPECT_FALSE(f.canvas.MaskTools::LinearGradient::pending());
    f.canvas.finalizeTools(false);
    EXPECT_EQ(coverage(*next, 1, 22, 70), 0);
    EXPECT_EQ(stored(*f.full, 1, 22, 70), 0);
}

// The canvas keeps the mask overlay and gives it to every image it shows: the document, its
// preview, the scaled copy it draws, and those of a later document or zoom step.
TEST(ImageAreaMasks, OverlayReachesEveryImageShown)
{
    Fixture f;
    f.canvas.setMasksVisible(true);
    f.canvas.setMasksColor(2);
    f.canvas.setMaskOverlayHidden(true);
    auto expectOverlay = [&f](HDRImage const& image, char const* which) {
        EXPECT_TRUE(image.maskOverlay.visible) << which;
        EXPECT_EQ(image.maskOverlay.color, 2) << which;
        EXPECT_TRUE(image.maskOverlay.hidden) << which;
    };
    expectOverlay(*f.full, "document");
    expectOverlay(*f.preview, "preview");
    expectOverlay(*f.canvas.shown(), "shown");

    auto next = HDRImageTest::syntheticImage(900, 700);
    auto nextPreview = HDRImageTest::syntheticImage(90, 70);
    f.canvas.setImage(next, nextPreview);
    ASSERT_NE(f.canvas.shown(), next); // fitted: a scaled copy is drawn
    expectOverlay(*next, "next document");
    expectOverlay(*nextPreview, "next preview");
    expectOverlay(*f.canvas.shown(), "next shown");
    std::shared_ptr<HDRImage> const fitted = f.canvas.shown();
    f.canvas.zoomIn();
    ASSERT_NE(f.canvas.shown(), fitted);
    expectOverlay(*f.canvas.shown(), "zoomed");

    f.canvas.setMaskOverlayHidden(false);
    EXPECT_FALSE(next->maskOverlay.hidden);
    EXPECT_FALSE(f.canvas.shown()->maskOverlay.hidden);
}

TEST(ImageAreaMasks, PipetteToggleOverTheCanvasHidesTheOverlay)
{
    Fixture f;
    QCursor::setPos(f.canvas.mapToGlobal(QPoint(200, 150)));
    f.colour.setChecked(true);
    EXPECT_TRUE(f.canvas.maskOverlay().hidden);
    EXPECT_EQ(f.canvas.imageAreaWidget()->cursor().shape(), Qt::BitmapCursor);
    f.colour.setChecked(false);
    EXPECT_FALSE(f.canvas.maskOverlay().hidden);
}

} // namespace
