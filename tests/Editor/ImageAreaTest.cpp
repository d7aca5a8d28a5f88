// The canvas: read-out, keys, pipette, mask tools through the canvas, drops.

#include "Editor/ImageArea.h"
#include "ImageAreaTestFakes.h"
#include "Imaging/IccProfile.h"

#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace CanvasTest;

QColor renderedAt(HDRImage const& image, int x, int y)
{
    // The packed value has red in its lowest byte, unlike QRgb, so it is taken apart by hand:
    // 0x102030 gives red 0x30, green 0x20 and blue 0x10.
    const unsigned int c = image.rgbPoint(x, y, nullptr);
    return QColor(c & 255, (c >> 8) & 255, (c >> 16) & 255);
}

TEST(ImageArea, ReadOutOverThePictureAndOverTheMargin)
{
    Fixture f;
    // Argument 0 of the signal is the colour, argument 1 tells whether the pointer is over the
    // picture.
    QSignalSpy spy(&f.canvas, &ImageArea::currentColorChanged);
    move(&f.canvas, f.canvas.at(30, 20), Qt::NoButton);
    ASSERT_FALSE(spy.isEmpty());
    EXPECT_TRUE(spy.last().at(1).toBool());
    EXPECT_EQ(spy.last().at(0).value<QColor>(), renderedAt(*f.full, 30, 20));

    // The last column and row of the picture read the last pixel; the margin reads nothing.
    move(&f.canvas, f.canvas.at(199, 149), Qt::NoButton);
    EXPECT_EQ(spy.last().at(0).value<QColor>(), renderedAt(*f.full, 199, 149));
    move(&f.canvas, QPoint(10, 10), Qt::NoButton);
    EXPECT_FALSE(spy.last().at(1).toBool());
    EXPECT_FALSE(spy.last().at(0).value<QColor>().isValid());
}

TEST(ImageArea, RightButtonHoldsTheNeutralViewWithoutPipetteOrMask)
{
    Fixture f;
    // The fixture starts with the pipette unchecked and no mask row selected, which is the state
    // this test depends on.
    press(&f.canvas, f.canvas.at(20, 20), Qt::RightButton);
    EXPECT_TRUE(f.full->neutralRendering);
    release(&f.canvas, f.canvas.at(20, 20), Qt::RightButton);
    EXPECT_FALSE(f.full->neutralRendering);
}

TEST(ImageArea, PipettePicksInsideThePictureOnly)
{
    Fixture f;
    // The flag is set without calling the listeners, so the canvas can learn of it only by asking
    // pipetteChecked.
    f.colour.checked = true;
    QSignalSpy changed(&f.canvas, &ImageArea::parametersChanged);
    press(&f.canvas, QPoint(20, 20)); // the margin
    release(&f.canvas, QPoint(20, 20));
    EXPECT_TRUE(f.colour.picks.empty());

    press(&f.canvas, f.canvas.at(50, 60));
    release(&f.canvas, f.canvas.at(50, 60));
    ASSERT_EQ(f.colour.picks.size(), 1u);
    // wbColor also fills these four values; the call needs them, but only the returned colour is
    // compared.
    float a, b, c, d;
    const ColorRGB<float, false> expected = f.full->wbColor(50, 60, a, b, c, d);
    EXPECT_FLOAT_EQ(f.colour.picks[0].r, expected.r);
    EXPECT_FLOAT_EQ(f.colour.picks[0].b, expected.b);
    // The spy was set up before the click in the margin, so a count of 1 also proves that the
    // first click changed nothing.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(f.canvas.isFitMode()) << "a pick is no zoom click";
    // The sample is off-grey, so the panel finds a non-neutral Temperature and Tint.
    EXPECT_NE(std::abs(f.colour.preset.parameters[MaskPreset::Temperature])
            + std::abs(f.colour.preset.parameters[MaskPreset::Tint]),
        0);
    // The fake adds one line for each setWhiteBalance call, so a single entry means the pick was
    // applied once.
    EXPECT_EQ(f.colour.history, QStringList { "White Balance: set" });

    // A right click unchecks the pipette, also without a picture.
    f.canvas.clearImage();
    f.colour.checked = true;
    press(&f.canvas, QPoint(200, 150), Qt::RightButton);
    EXPECT_FALSE(f.colour.checked);
}

// The magnifier's squares show the picture's colours through the display table, red as red:
// each square is compared with the colour of the pixel it samples.
TEST(ImageArea, MagnifierSquaresShowThePixelsAroundThePointer)
{
    Fixture f; // the display table passes colours unchanged
    unsigned int* lut = iccImageLut();
    f.colour.checked = true;
    const QPoint p = f.canvas.at(60, 40);
    // The real cursor, an Enter event and a move without buttons all put the pointer at the same
    // place before the grab, so that the magnifier is in the picture that gets compared.
    QCursor::setPos(f.canvas.mapToGlobal(p));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(f.canvas.imageAreaWidget(), &enter);
    move(&f.canvas, p, Qt::NoButton);
    const QImage shot = f.canvas.grab().toImage();

    // The centre keeps its fraction. The offsets of -2 to 2 are added before int() cuts it off, so
    // the order of these steps decides which pixel is expected.
    const QPointF centre = f.canvas.toFull(QPointF(p));
    // The squares begin 4 pixels inside this corner and repeat every 21 pixels. The middle one (i
    // = 2) is therefore read at left + 4 + 42 + 2 = left + 48.
    const int left = p.x() + 16, top = p.y() + 16; // below and right of the pointer
    // Guards the test itself: if all 25 samples had equal red and blue, exchanged channels would
    // pass unnoticed.
    bool coloured = false;
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 5; ++i) {
            const unsigned int c
                = f.full->rgbPoint(int(float(centre.x()) + float(i - 2)), int(float(centre.y()) + float(j - 2)), lut);
            const QColor expected(c & 255, (c >> 8) & 255, (c >> 16) & 255);
            coloured = coloured || expected.red() != expected.blue();
            // A corner of the square, clear of the cross over the middle one.
            const QColor painted = shot.pixelColor(left + 4 + 21 * i + 2, top + 4 + 21 * j + 2);
            EXPECT_EQ(painted.name().toStdString(), expected.name().toStdString()) << "square " << i << ", " << j;
        }
    }
    ASSERT_TRUE(coloured) << "the sampled pixels must tell red from blue";
}

TEST(ImageArea, BrushStrokeThroughTheCanvas)
{
    Fixture f;
    f.selectMask(1, MasksTools::BrushTool);
    // maskChanged is overloaded; qOverload<>() picks the form without arguments.
    QSignalSpy changed(&f.canvas, qOverload<>(&ImageArea::maskChanged));
    // Selecting the mask may already have asked for thumbnails, so the list is emptied to leave
    // just the requests of the stroke.
    f.masks.thumbnails.clear();
    f.drag(f.canvas.at(40, 70), f.canvas.at(140, 70));
    EXPECT_GT(coverage(*f.full, 1, 90, 70), 200);
    // The preview is a quarter of the size, so full-image pixel (90, 70) is (22, 17) there after
    // integer division.
    EXPECT_GT(coverage(*f.preview, 1, 22, 17), 200);
    EXPECT_EQ(coverage(*f.full, 1, 90, 140), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(f.masks.thumbnails, std::vector<int> { 1 });
    EXPECT_TRUE(f.canvas.isFitMode()) << "a stroke is no zoom click";
}

TEST(ImageArea, BrushPressOutsideThePictureDoesNothing)
{
    Fixture f;
    f.selectMask(1, MasksTools::BrushTool);
    // Both ends lie in the margin above the picture. The mask must not even be marked as
    // initialised, which an empty stroke could otherwise do without showing in the coverage.
    f.drag(QPoint(10, 10), QPoint(380, 10));
    EXPECT_FALSE(f.full->isMaskInit(1));
    EXPECT_EQ(coverage(*f.full, 1, 100, 0), 0);
}

// A picture of two colours side by side, red on the left and blue on the right, equally bright.
std::shared_ptr<HDRImage> twoColours(int w, int h)
{
    Buffer2D<PointHDR> pixels(w, h);
    // Pixels are stored in tiles of 32 x 32. The column is tx * 32 plus the low five bits of i:
    // for a width of 200 the border at 100 falls into tile column 3, which starts at 96, so its
    // first four columns are red and the rest blue.
    for (int t = 0; t < pixels.tilesCount(); ++t) {
        const int tx = t % pixels.tilesX_;
        for (int i = 0; i < 1024; ++i) {
            PointHDR& p = pixels.tile(t).data[i];
            // Clears the whole pixel first, so that fields not assigned below hold no leftover
            // values.
            std::memset(&p, 0, sizeof p);
            const bool left = tx * 32 + (i & 31) < w / 2;
            // Brightness and detail are the same on both halves, which leaves Cr and Cb alone to
            // tell them apart.
            p.Y = p.layer0 = p.layer1 = p.layer2 = p.detail = 40000;
            p.Cr = left ? 56000 : 20000;
            p.Cb = left ? 20000 : 56000;
        }
    }
    return std::make_shared<HDRImage>(pixels, false);
}

struct AutoMaskCase {
    const char* name;
    MasksTools::Tools tool;
    QPoint from, to; // the gesture, in picture pixels; it starts on the red half
    // Both points must lie where the gesture reaches without auto mask; otherwise low coverage on
    // the blue half would prove nothing.
    QPoint red, blue; // where it reaches on either half
};

// With auto mask on, a stroke, a fill or a gradient that starts on the red half reaches only
// the red half; without it, both halves.
TEST(ImageArea, AutoMaskKeepsTheGestureToTheColourWhereItStarts)
{
    // The halves meet at x = 100. The brush crosses it from 70 to 130, the fill is a click with
    // equal ends, and the gradient runs down column 60 from row 20, so row 8 lies before its
    // start, on the full side.
    const AutoMaskCase cases[] = {
        { "brush", MasksTools::BrushTool, { 70, 75 }, { 130, 75 }, { 80, 75 }, { 120, 75 } },
        { "fill", MasksTools::FillTool, { 50, 75 }, { 50, 75 }, { 20, 20 }, { 180, 130 } },
        { "gradient", MasksTools::LinearGradientTool, { 60, 20 }, { 60, 140 }, { 40, 8 }, { 160, 8 } },
    };
    for (auto const& c : cases) {
        for (bool autoMask : { true, false }) {
            SCOPED_TRACE(std::string(c.name) + (autoMask ? " with auto mask" : " without"));
            Fixture f;
            // Replaces the fixture's document. The preview is cloned from the same pixels, so both
            // images have the colour border in the same place.
            f.full = twoColours(200, 150);
            f.preview = f.full->cloneHDR(0.25f, true);
            f.canvas.setImage(f.full, f.preview);
            // The field answers the canvas when it asks and the listeners tell it of the change,
            // so both are brought to the same value.
            f.masks.autoMask = autoMask;
            for (auto const& listener : f.masks.autoMaskChanged)
                listener(autoMask);
            f.selectMask(1, c.tool);
            f.drag(f.canvas.at(c.from.x(), c.from.y()), f.canvas.at(c.to.x(), c.to.y()));
            // A gradient stays pending after the button is released; this ends it and keeps its
            // coverage, as the checks below require.
            f.canvas.finalizeTools(false);
            EXPECT_GT(coverage(*f.full, 1, c.red.x(), c.red.y()), 200);
            if (autoMask)
                EXPECT_LT(coverage(*f.full, 1, c.blue.x(), c.blue.y()), 30);
            else
                EXPECT_GT(coverage(*f.full, 1, c.blue.x(), c.blue.y()), 200);
        }
    }
}

TEST(ImageArea, EscapeDiscardsAndReturnMergesAGradient)
{
    struct Case {
        int key;
        bool kept;
    };
    // Column 22 is 2 of 160 pixels past the gradient's start, where it is still almost full, so
    // the limit of 200 clearly separates kept from discarded.
    for (Case c : { Case { Qt::Key_Escape, false }, Case { Qt::Key_Return, true } }) {
        Fixture f;
        f.selectMask(1, MasksTools::LinearGradientTool);
        f.drag(f.canvas.at(20, 70), f.canvas.at(180, 70));
        ASSERT_TRUE(f.canvas.MaskTools::LinearGradient::pending());
        QKeyEvent key(QEvent::KeyPress, c.key, Qt::NoModifier);
        QApplication::sendEvent(&f.canvas, &key);
        EXPECT_FALSE(f.canvas.MaskTools::LinearGradient::pending());
        // coverage() merges a temporary edit into what it returns. Without this line a gradient
        // that was never merged would look as if it had been.
        f.full->clearTmpMask();
        EXPECT_EQ(coverage(*f.full, 1, 22, 70) > 200, c.kept) << c.key;
    }
}

// --- Drops

std::unique_ptr<QMimeData> urls(QStringList const& files)
{
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> list;
    for (QString const& f : files)
        list << QUrl::fromLocalFile(f);
    mime->setUrls(list);
    return mime;
}

// Returns whether the canvas accepted the drag. The event begins as ignored and sendEvent returns
// after the handlers have run, so true can come only from them. The event does not own the mime
// data; the caller keeps it alive.
bool enter(QWidget* w, QMimeData* mime)
{
    QDragEnterEvent event(QPoint(50, 50), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(w, &event);
    return event.isAccepted();
}

// Sends a drop by itself, without an enter event before it, so a test can also drop data other
// than what entered.
bool drop(QWidget* w, QMimeData* mime)
{
    QDropEvent event(QPointF(50, 50), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(w, &event);
    return event.isAccepted();
}

TEST(ImageArea, DroppedImagesKeepTheirOrderAndArriveLater)
{
    Fixture f;
    bool allowed = true;
    // The signal returns a bool: the connected lambda's answer is what the canvas gets back. It
    // reads allowed by reference, so the test can change the answer later.
    QObject::connect(&f.canvas, &ImageArea::dragEnter, [&allowed] { return allowed; });
    QSignalSpy spy(&f.canvas, &ImageArea::dropFiles);
    // The order is chosen on purpose: a sort by number would put IMG_2 before IMG_10. Nothing here
    // creates these files.
    const QStringList files { "/tmp/series/IMG_10.CR2", "/tmp/series/IMG_2.jpg", "/tmp/series/b.obxx" };
    auto mime = urls(files);
    ASSERT_TRUE(enter(&f.canvas, mime.get()));
    EXPECT_TRUE(drop(&f.canvas, mime.get()));
    EXPECT_EQ(spy.count(), 0) << "posted to a later turn";
    // wait() runs the event loop for up to a second, which lets the posted delivery happen.
    ASSERT_TRUE(spy.wait(1000));
    EXPECT_EQ(spy.at(0).at(0).toStringList(), files);

    allowed = false;
    EXPECT_FALSE(enter(&f.canvas, mime.get()));
    allowed = true;
    // The listener agrees again here, so the refusal below comes from this switch alone.
    f.canvas.setDragDropEnabled(false);
    EXPECT_FALSE(enter(&f.canvas, mime.get()));
}

TEST(ImageArea, ADropWithANonImageIsRefused)
{
    Fixture f;
    QObject::connect(&f.canvas, &ImageArea::dragEnter, [] { return true; });
    QSignalSpy spy(&f.canvas, &ImageArea::dropFiles);
    auto mixed = urls({ "/tmp/a/IMG_1.jpg", "/tmp/a/notes.txt" });
    EXPECT_FALSE(enter(&f.canvas, mixed.get()));
    // Even when the drag entered with images only, the drop is checked again.
    auto good = urls({ "/tmp/a/IMG_1.jpg" });
    ASSERT_TRUE(enter(&f.canvas, good.get()));
    EXPECT_FALSE(drop(&f.canvas, mixed.get()));
    // The name ends like an image, but the URL is not a local file.
    auto remote = std::make_unique<QMimeData>();
    remote->setUrls({ QUrl("http://example.invalid/IMG_1.jpg") });
    EXPECT_FALSE(drop(&f.canvas, remote.get()));
    // A wrongly posted delivery would run only in a later turn of the event loop, so the zero
    // count means something only after this wait.
    QTest::qWait(50);
    EXPECT_EQ(spy.count(), 0);
}

TEST(ImageArea, ACanvasClosedBeforeTheDropIsDeliveredIsNotTouched)
{
    // Held by pointer so that the canvas can be destroyed in the middle of the test.
    auto f = std::make_unique<Fixture>();
    QObject::connect(&f->canvas, &ImageArea::dragEnter, [] { return true; });
    auto mime = urls({ "/tmp/a/IMG_1.jpg" });
    ASSERT_TRUE(enter(&f->canvas, mime.get()));
    ASSERT_TRUE(drop(&f->canvas, mime.get()));
    // The accepted drop is still waiting in the event queue when the canvas goes. The test passes
    // if the next turns of the loop run without touching it.
    f.reset();
    QTest::qWait(50); // the posted task runs now
}

} // namespace
