// A brush stroke or a gradient that starts or ends on the picture's top-left pixel paints its
// mask like any other: once finished nothing of it is left pending in the picture, to show
// through whichever mask is edited next.
#include "App/MaskKeysWindow.h"
#include "App/PictureCorner.h"
#include "common/NamedChild.h"

#include "Editor/ImageArea.h"
#include "HDR-Engine/HDRImage.h"
#include "Panels/MasksPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <optional>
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
    int maskByte(int slot, QPoint pixel) const
    {
        return HDRImageTest::storedMaskByte(*window->document(), slot, pixel.x(), pixel.y());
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
    std::optional<QPoint> const found = pictureCorner(*ui()->imageArea, area);
    ASSERT_TRUE(found);
    QPoint const corner = *found;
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
    EXPECT_EQ(HDRImageTest::pendingPixels(*window->document()), 0);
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
