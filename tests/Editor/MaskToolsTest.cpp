// The mask tools on a host whose canvas maps 1:1 onto the picture (display image = full image)
// with a half-size preview.

#include "Editor/MaskTools.h"
#include "ImageAreaTestFakes.h"

#include <gtest/gtest.h>

namespace {

using CanvasTest::coverage;
using HDRImageTest::pendingPixels;
using HDRImageTest::storedMaskByte;

// Kind: the gradient tool, linear or radial.
template <class Kind> class HostOf : public MaskTools::Brush, public MaskTools::Fill, public Kind {
public:
    HostOf()
    {
        // The display image is the same object as the full image, so what a tool paints on one is
        // seen in the other. Only the preview is separate, at half size: full pixel (80, 40) is
        // preview pixel (40, 20).
        fullImage = HDRImageTest::syntheticImage(128, 96);
        displayImage = fullImage;
        previewImage = HDRImageTest::syntheticImage(64, 48);
        // Both images need mask 1 as the current one, because the checks below read mask 1 in
        // either of them.
        for (auto const& image : { fullImage, previewImage })
            image->setCurrentMask(1);
        Brush::size = 1; // radius 10.5
        Brush::hardness = 1.0f;
    }
    // A test may narrow this to show that a tool works on the visible part first.
    QRect visible = QRect(0, 0, 128, 96);
    int thumbnails = 0;
    int updates = 0;
    // Counts finished edits: a stroke or a fill at its release, a gradient when it is finalized,
    // even if it is discarded then.
    int masks = 0;
    QCursor lastCursor;

    QRect imageRect() const override { return QRect(0, 0, 128, 96); }
    QRect visibleImageRect() const override { return visible; }
    QRect visibleSourceRect() const override { return visible; }
    // With identity maps an event position can be read directly as a picture pixel.
    QPointF mapToImage(QPointF const& p) const override { return p; }
    QPointF mapToSource(QPointF const& p) const override { return p; }
    QPointF mapFromSource(QPointF const& p) const override { return p; }
    float scale() const override { return 1.0f; }
    float sourceScale() const override { return 1.0f; }
    void updateImage() override { ++updates; }
    void repaint() override { }
    void setCursor(QCursor const& c) override { lastCursor = c; }
    void updateMaskThumbnail() override { ++thumbnails; }
    void maskUpdated() override { ++masks; }
};
using Host = HostOf<MaskTools::LinearGradient>;

// As in Qt, b is the button that caused the event and held are the buttons down after it: a move
// has no causing button, and a release no longer lists its own.
QMouseEvent mouse(QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return QMouseEvent(type, QPointF(p), QPointF(p), b, held, modifiers);
}

// The path needs at least one point, since front() and back() are read unchecked. A single point
// makes a press and a release without a move.
void stroke(Host& host, Qt::MouseButton b, std::vector<QPoint> const& path)
{
    auto e = mouse(QEvent::MouseButtonPress, path.front(), b, b);
    // The handler is named with its class because the host inherits handlers of the same name from
    // several tools.
    host.Brush::mousePressEvent(&e);
    for (size_t i = 1; i < path.size(); ++i) {
        auto m = mouse(QEvent::MouseMove, path[i], Qt::NoButton, b);
        host.Brush::mouseMoveEvent(&m);
    }
    auto r = mouse(QEvent::MouseButtonRelease, path.back(), b, Qt::NoButton);
    host.Brush::mouseReleaseEvent(&r);
}

TEST(MaskTools, BrushPaintsAlongItsPathAndTheEraserTakesItAway)
{
    Host host;
    stroke(host, Qt::LeftButton, { QPoint(20, 40), QPoint(60, 40), QPoint(100, 40) });
    // 50 and 80 lie between the pointer positions, more than the radius of 10.5 from the nearest
    // ones at 20, 60 and 100 or close to it, so they check that the gaps between moves are filled.
    for (int x : { 20, 50, 80, 100 })
        EXPECT_GT(coverage(*host.fullImage, 1, x, 40), 200) << x;
    // 40 pixels below the path, against a radius of 10.5.
    EXPECT_EQ(coverage(*host.fullImage, 1, 60, 80), 0) << "far from the path";
    EXPECT_GT(coverage(*host.previewImage, 1, 40, 20), 200) << "the preview gets the stroke at half size";
    // The whole stroke is reported once, however many moves it had.
    EXPECT_EQ(host.masks, 1);
    EXPECT_EQ(host.thumbnails, 1);

    stroke(host, Qt::RightButton, { QPoint(50, 40), QPoint(52, 40) });
    EXPECT_LT(coverage(*host.fullImage, 1, 50, 40), 50) << "any other button erases";
    // The eraser ends at x = 52, so its radius stays far from 100 and the rest of the stroke must
    // survive.
    EXPECT_GT(coverage(*host.fullImage, 1, 100, 40), 200);
}

TEST(MaskTools, ShortMovesAddUpUntilTheyMakeADab)
{
    Host host;
    // Quarter radius: 2.625 pixels. Moves of 2 pixels from the last dab paint nothing until
    // together they reach it.
    auto e = mouse(QEvent::MouseButtonPress, QPoint(20, 40), Qt::LeftButton, Qt::LeftButton);
    host.Brush::mousePressEvent(&e);
    auto m = mouse(QEvent::MouseMove, QPoint(22, 40), Qt::NoButton, Qt::LeftButton);
    host.Brush::mouseMoveEvent(&m);
    // The stored point is the last dab, not the last pointer position. If it followed the pointer,
    // slow moves would start from zero again and never paint.
    EXPECT_EQ(host.Brush::lastImagePoint, QPointF(20, 40));
    auto m2 = mouse(QEvent::MouseMove, QPoint(24, 40), Qt::NoButton, Qt::LeftButton);
    host.Brush::mouseMoveEvent(&m2);
    // The pointer is now 4 pixels from the dab at 20, so one dab falls at 20 + 2.625 = 22.625. The
    // remaining 1.375 pixels count towards the next one.
    EXPECT_NEAR(host.Brush::lastImagePoint.x(), 22.625, 1e-4);
    auto r = mouse(QEvent::MouseButtonRelease, QPoint(24, 40), Qt::LeftButton, Qt::NoButton);
    host.Brush::mouseReleaseEvent(&r);
    EXPECT_FALSE(host.stroking);
}

TEST(MaskTools, FillCoversTheVisiblePartAtPressAndEverythingAtRelease)
{
    Host host;
    // Only the left half is visible, so x = 10 is inside and x = 120 outside.
    host.visible = QRect(0, 0, 64, 96);
    auto e = mouse(QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    host.Fill::mousePressEvent(&e);
    EXPECT_GT(coverage(*host.fullImage, 1, 10, 10), 250);
    EXPECT_EQ(coverage(*host.fullImage, 1, 120, 10), 0) << "outside the visible part until the release";
    // Preview pixel (60, 10) stands for full pixel (120, 20), which is outside the visible part
    // too.
    EXPECT_EQ(coverage(*host.previewImage, 1, 60, 10), 0);
    auto r = mouse(QEvent::MouseButtonRelease, QPoint(10, 10), Qt::LeftButton, Qt::NoButton);
    host.Fill::mouseReleaseEvent(&r);
    EXPECT_GT(coverage(*host.fullImage, 1, 120, 10), 250);
    EXPECT_GT(coverage(*host.previewImage, 1, 60, 40), 250);
    EXPECT_EQ(host.masks, 1);
}

TEST(MaskTools, FillOutsideThePictureDoesNothing)
{
    Host host;
    auto e = mouse(QEvent::MouseButtonPress, QPoint(200, 10), Qt::LeftButton, Qt::LeftButton);
    host.Fill::mousePressEvent(&e);
    // The press at x = 200 lies beyond the width of 128 and is not taken as held.
    EXPECT_EQ(host.pressedButton, 0);
    EXPECT_EQ(coverage(*host.fullImage, 1, 10, 10), 0);
}

void drag(Host& host, QPoint a, QPoint b, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The hover comes first because moving without a button is what picks the handle under the
    // pointer; the press then acts on that choice.
    auto hover = mouse(QEvent::MouseMove, a, Qt::NoButton, Qt::NoButton);
    host.LinearGradient::mouseMoveEvent(&hover);
    auto e = mouse(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    host.LinearGradient::mousePressEvent(&e);
    // Only the move carries the modifiers. The release comes without them, and a snapped end point
    // must survive it.
    auto m = mouse(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, modifiers);
    host.LinearGradient::mouseMoveEvent(&m);
    auto r = mouse(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    host.LinearGradient::mouseReleaseEvent(&r);
}

TEST(MaskTools, GradientShiftSnapsAndGammaClamps)
{
    Host host;
    drag(host, QPoint(20, 40), QPoint(100, 47), Qt::ShiftModifier);
    // The drag is 80 wide and 7 high, so the longer direction wins and the end takes row 40 from
    // the start.
    EXPECT_EQ(host.endSourcePoint, QPointF(100, 40)) << "snapped to the start's row";
    EXPECT_TRUE(host.pending());

    // Grab the gamma handle (at the middle while gamma is 0) and drag it past the end.
    const QPoint middle(60, 40);
    auto hover = mouse(QEvent::MouseMove, middle, Qt::NoButton, Qt::NoButton);
    host.LinearGradient::mouseMoveEvent(&hover);
    // 2 is the gamma handle, found at (20 + 100) / 2 = 60. The steps below would move something
    // else if the hover had not chosen it.
    ASSERT_EQ(host.handle, 2);
    auto grab = mouse(QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
    host.LinearGradient::mousePressEvent(&grab);
    auto past = mouse(QEvent::MouseMove, QPoint(125, 40), Qt::NoButton, Qt::LeftButton);
    host.LinearGradient::mouseMoveEvent(&past);
    // The pointer at 125 is past the end at 100, so gamma is held at its upper limit; the move to
    // 0 below, past the start, gives the lower one.
    EXPECT_FLOAT_EQ(host.gamma, 1.0f);
    const QPointF handle = host.gammaPoint(QPointF(20, 40), QPointF(100, 40));
    EXPECT_NEAR(handle.x(), 91.5, 1e-4) << "8.5 pixels before the end";
    auto before = mouse(QEvent::MouseMove, QPoint(0, 40), Qt::NoButton, Qt::LeftButton);
    host.LinearGradient::mouseMoveEvent(&before);
    EXPECT_FLOAT_EQ(host.gamma, -1.0f);
    auto up = mouse(QEvent::MouseButtonRelease, QPoint(0, 40), Qt::LeftButton, Qt::NoButton);
    host.LinearGradient::mouseReleaseEvent(&up);
    EXPECT_FALSE(host.moving);
}

TEST(MaskTools, GradientClickWithoutDragLeavesNothing)
{
    Host host;
    auto e = mouse(QEvent::MouseButtonPress, QPoint(30, 30), Qt::LeftButton, Qt::LeftButton);
    host.LinearGradient::mousePressEvent(&e);
    auto r = mouse(QEvent::MouseButtonRelease, QPoint(30, 30), Qt::LeftButton, Qt::NoButton);
    host.LinearGradient::mouseReleaseEvent(&r);
    // A gradient without length is dropped at the release, so there is nothing to finalize and no
    // finished edit is reported.
    EXPECT_FALSE(host.pending());
    EXPECT_EQ(host.masks, 0);
}

TEST(MaskTools, GradientDiscardOrMerge)
{
    for (bool discard : { true, false }) {
        Host host;
        drag(host, QPoint(10, 40), QPoint(110, 40));
        // x = 12 is only 2 pixels into a gradient of 100, where it is still nearly at full
        // strength.
        EXPECT_GT(coverage(*host.fullImage, 1, 12, 40), 200) << "pending, shown through the temporary mask";
        host.LinearGradient::finalize(discard);
        EXPECT_FALSE(host.pending());
        // Coverage also sees the temporary mask. Clearing it leaves what was really stored, so a
        // discarded gradient cannot pass for a merged one.
        host.fullImage->clearTmpMask();
        EXPECT_EQ(coverage(*host.fullImage, 1, 12, 40) > 200, !discard) << discard;
        EXPECT_EQ(coverage(*host.previewImage, 1, 6, 20) > 200, !discard) << discard;
        EXPECT_EQ(host.masks, 1);
    }
}

TEST(MaskTools, NewGradientMergesThePreviousAndKeepsGamma)
{
    Host host;
    drag(host, QPoint(10, 40), QPoint(110, 40));
    // Set between the drags, so that the second gradient can only have got the value by keeping
    // it.
    host.gamma = 0.5f;
    // Starts 50 pixels from the first gradient's start, so the press begins a new gradient instead
    // of moving the old one. The new one is still pending at the end, which is why only one edit
    // is counted.
    drag(host, QPoint(10, 90), QPoint(10, 60));
    EXPECT_EQ(host.masks, 1) << "the first gradient was merged";
    EXPECT_FLOAT_EQ(host.gamma, 0.5f);
}

TEST(MaskTools, RadialGradientCoversAroundItsCentre)
{
    for (bool discard : { true, false }) {
        HostOf<MaskTools::RadialGradient> host;
        auto e = mouse(QEvent::MouseButtonPress, QPoint(64, 48), Qt::LeftButton, Qt::LeftButton);
        host.RadialGradient::mousePressEvent(&e);
        // The drag length is the radius, here 20. The pixel (120, 90) is about 70 away from the
        // centre, and preview pixel (60, 45) is the same place at half size.
        auto m = mouse(QEvent::MouseMove, QPoint(84, 48), Qt::NoButton, Qt::LeftButton);
        host.RadialGradient::mouseMoveEvent(&m);
        auto r = mouse(QEvent::MouseButtonRelease, QPoint(84, 48), Qt::LeftButton, Qt::NoButton);
        host.RadialGradient::mouseReleaseEvent(&r);
        ASSERT_TRUE(host.pending());
        EXPECT_GT(coverage(*host.fullImage, 1, 64, 48), 200) << "pending, shown through the temporary mask";
        EXPECT_EQ(coverage(*host.fullImage, 1, 120, 90), 0) << "beyond the radius";
        host.RadialGradient::finalize(discard);
        host.fullImage->clearTmpMask();
        EXPECT_EQ(coverage(*host.fullImage, 1, 64, 48) > 200, !discard) << discard;
        EXPECT_EQ(coverage(*host.previewImage, 1, 32, 24) > 200, !discard) << discard;
        EXPECT_EQ(coverage(*host.previewImage, 1, 60, 45), 0) << discard;
    }
}

// The picture's top-left pixel is a point like any other: a gesture that starts or ends
// there is kept and, once finished, nothing of it is left pending.
TEST(MaskTools, AGestureAtThePicturesTopLeftPixelIsKept)
{
    // A QPoint at (0, 0) counts as null in Qt, so a tool that read a null point as no point would
    // lose these gestures.
    struct Case {
        char const* name;
        QPoint from, to, painted;
    };
    // The gradients are strongest at their start, so both are checked 10 pixels from it: row 10
    // when starting at the top, row 80 when starting at row 90.
    for (Case const& c : { Case { "brush from the corner", QPoint(0, 0), QPoint(60, 0), QPoint(40, 0) },
             Case { "gradient from the corner", QPoint(0, 0), QPoint(0, 90), QPoint(0, 10) },
             Case { "gradient to the corner", QPoint(0, 90), QPoint(0, 0), QPoint(0, 80) } }) {
        SCOPED_TRACE(c.name);
        Host host;
        if (QString(c.name).startsWith("brush")) {
            stroke(host, Qt::LeftButton, { c.from, (c.from + c.to) / 2, c.to });
        } else {
            drag(host, c.from, c.to);
            EXPECT_TRUE(host.pending());
            host.LinearGradient::finalize(false);
        }
        EXPECT_FALSE(host.pending());
        // Reads the stored mask and not the temporary one, so this passes only once the gesture
        // has been merged.
        EXPECT_GT(storedMaskByte(*host.fullImage, 1, c.painted.x(), c.painted.y()), 200);
        EXPECT_GT(storedMaskByte(*host.previewImage, 1, c.painted.x() / 2, c.painted.y() / 2), 200);
        EXPECT_EQ(pendingPixels(*host.fullImage), 0);
        EXPECT_EQ(host.masks, 1);
    }
}

} // namespace
