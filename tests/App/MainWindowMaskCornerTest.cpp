// A brush stroke or a gradient that starts or ends on the picture's top-left pixel paints its
// mask like any other: once finished nothing of it is left pending in the picture, to show
// through whichever mask is edited next.
#include "App/MaskKeysWindow.h"
#include "common/NamedChild.h"

#include "Editor/ImageArea.h"
#include "HDR-Engine/HDRImage.h"
#include "Panels/MasksPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct CornerCase {
    char const* name;
    char const* tool; // the masks panel's button
    bool fromCorner; // else the gesture ends on the corner
};

void PrintTo(CornerCase const& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowMaskCornerTest : public MaskKeysWindow, public ::testing::WithParamInterface<CornerCase> {
protected:
    // The canvas pixel that shows the picture's top-left pixel: the first of its row and column.
    QPoint pictureCorner(QWidget* area) const
    {
        ImageArea* canvas = ui()->imageArea;
        QPoint pixel;
        auto shows = [&](QPoint p) { return canvas->pixelUnder(area->mapTo(canvas, p), &pixel); };
        QPoint const centre = area->rect().center();
        QPoint corner = centre;
        while (shows(corner - QPoint(1, 0)))
            corner.rx() -= 1;
        while (shows(corner - QPoint(0, 1)))
            corner.ry() -= 1;
        return corner;
    }

    int maskByte(int slot, QPoint pixel) const
    {
        HDRImage const& picture = *window->document();
        QImage mask(picture.width(), picture.height(), QImage::Format_Grayscale8);
        picture.copyMaskToGrayscale(slot, [&mask](int y) { return mask.scanLine(y); });
        return qGray(mask.pixel(pixel));
    }

    int pendingPixels() const
    {
        HDRImage const& picture = *window->document();
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                count += picture.pointAt(x, y).tmpMask != 0;
        return count;
    }
};

TEST_P(MainWindowMaskCornerTest, PaintsAndLeavesNothingPending)
{
    CornerCase const c = GetParam();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
    ASSERT_TRUE(buttonsUp());
    MasksPanel* masks = ui()->masksPanel;
    int const slot = masks->tools().currentMask();
    ASSERT_GT(slot, 0);
    auto* tool = namedChild<QAbstractButton>(masks, c.tool);
    ASSERT_NE(tool, nullptr);
    if (!tool->isChecked())
        QTest::mouseClick(tool, Qt::LeftButton, Qt::NoModifier, tool->rect().center());
    ASSERT_TRUE(tool->isChecked());

    QWidget* area = ui()->imageArea->imageAreaWidget();
    QPoint const corner = pictureCorner(area);
    QPoint pixel;
    ASSERT_TRUE(ui()->imageArea->pixelUnder(area->mapTo(ui()->imageArea, corner), &pixel));
    ASSERT_EQ(pixel, QPoint(0, 0));
    QPoint const inside = area->rect().center();
    QPoint const from = c.fromCorner ? corner : inside, to = c.fromCorner ? inside : corner;
    // Where the gesture paints fully: the brush's first dab, the start of a gradient.
    QPoint const painted = from + (to - from) / 10;
    QPoint paintedPixel;
    ASSERT_TRUE(ui()->imageArea->pixelUnder(area->mapTo(ui()->imageArea, painted), &paintedPixel));
    ASSERT_EQ(maskByte(slot, paintedPixel), 0);

    QWidget* frame = MainWindow::instance();
    QWindow* handle = frame->windowHandle();
    QTest::mouseMove(handle, area->mapTo(frame, from));
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, area->mapTo(frame, from));
    QTest::mouseMove(handle, area->mapTo(frame, (from + to) / 2));
    QTest::mouseMove(handle, area->mapTo(frame, to));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, area->mapTo(frame, to));
    // A gradient stays adjustable by its handles until Return.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();

    EXPECT_GT(maskByte(slot, paintedPixel), 150) << "pixel " << paintedPixel.x() << ", " << paintedPixel.y();
    EXPECT_EQ(pendingPixels(), 0);
}

CornerCase const cornerCases[] = {
    { "BrushFromTheCorner", "brushButton", true },
    { "BrushToTheCorner", "brushButton", false },
    { "GradientFromTheCorner", "linearGradientButton", true },
    { "GradientToTheCorner", "linearGradientButton", false },
    { "RadialGradientFromTheCorner", "radialGradientButton", true },
};

INSTANTIATE_TEST_SUITE_P(OnThePicturesTopLeftPixel, MainWindowMaskCornerTest, ::testing::ValuesIn(cornerCases),
    [](::testing::TestParamInfo<CornerCase> const& info) { return std::string(info.param.name); });

} // namespace
