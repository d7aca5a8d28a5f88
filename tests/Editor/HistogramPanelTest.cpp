// The histogram panel: grid only without a valid histogram, channel areas and overlaps.

#include "Editor/HistogramPanel.h"

#include "Widgets/IccPalette.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>

namespace {

// Fills all bins alike, so a channel's area is a rectangle from the bottom of the plot up to its
// value. With rgbScale at 1 the value is directly a fraction of the plot height: 0.3 covers the
// lowest 30 %.
Histogram flat(float r, float g, float b)
{
    Histogram h;
    for (auto& bin : h.bins)
        bin = { r, g, b, 0 };
    h.rgbScale = 1.0f;
    h.valid = true;
    return h;
}

struct Probe {
    HistogramPanel panel;
    QRect area;
    QImage image;
    Probe()
    {
        // The size and show() come before geometry() is read, so the rectangle belongs to the
        // laid-out panel. at() uses it unchanged as coordinates in the panel's grab.
        panel.resize(371, 240);
        panel.show();
        area = panel.findChild<QWidget*>("drawArea")->geometry();
    }
    // at() reads this snapshot, not the live panel, so grab again after each change to the
    // histogram.
    void grab() { image = panel.grab().toImage(); }
    // The colour at a height (0 bottom, 1 top) of the plot in column 100 (off the grid lines).
    QColor at(double height) const
    {
        // QRect::bottom() is the last row inside the area. With 101 rows, height 0.3 is 30 rows
        // above it and height 1 is the top row.
        int const y = area.bottom() - int(height * (area.height() - 1));
        return QColor(image.pixel(area.left() + 100, y));
    }
};

TEST(HistogramPanelTest, InvalidHistogramShowsOnlyTheGrid)
{
    Probe probe;
    Histogram h = flat(0.5f, 0.5f, 0.5f);
    h.valid = false;
    probe.panel.setHistogram(h);
    probe.grab();
    QColor const background = IccPalette::instance().display(IccPalette::darkWindow);
    EXPECT_EQ(probe.at(0.1), background);
    EXPECT_EQ(probe.at(0.9), background);
    EXPECT_EQ(QColor(probe.image.pixel(probe.area.left() - 1, probe.area.top() + 20)),
        IccPalette::instance().display(IccPalette::windowBorder));

    // A valid histogram goes in first, so that clearHistogram() has something to take away.
    probe.panel.setHistogram(flat(0.5f, 0.5f, 0.5f));
    probe.panel.clearHistogram();
    probe.grab();
    EXPECT_EQ(probe.at(0.1), background);
}

TEST(HistogramPanelTest, OverlapsTakeTheMixedColours)
{
    struct Case {
        float r, g, b;
        double height;
        // The colour follows from which channels reach the height. For 0.8, 0.3, 0.3 all three
        // cover 0.2, which gives grey, while only red reaches 0.6.
        QColor expected;
    } const cases[] = {
        { 0.5f, 0.5f, 0.5f, 0.3, QColor(165, 165, 165) },
        { 0.8f, 0.3f, 0.3f, 0.2, QColor(165, 165, 165) },
        { 0.8f, 0.3f, 0.3f, 0.6, QColor(220, 40, 40) },
        { 0.8f, 0.6f, 0.2f, 0.4, QColor(220, 210, 0) },
        { 0.2f, 0.6f, 0.8f, 0.4, QColor(0, 215, 255) },
        { 0.6f, 0.2f, 0.8f, 0.4, QColor(230, 60, 230) },
        { 0.2f, 0.8f, 0.2f, 0.6, QColor(0, 190, 0) },
        { 0.2f, 0.2f, 0.8f, 0.6, QColor(60, 90, 210) },
        { 2.0f, 0.0f, 0.0f, 1.0, QColor(220, 40, 40) },
    };
    QColor const background = IccPalette::instance().display(IccPalette::darkWindow);
    for (Case const& c : cases) {
        Probe probe;
        probe.panel.setHistogram(flat(c.r, c.g, c.b));
        probe.grab();
        EXPECT_EQ(probe.at(c.height), c.expected) << c.r << " " << c.g << " " << c.b << " at " << c.height;
        // Height 0.97 stays empty only if every channel ends below it; the 2.0 case fills the plot
        // to the top and is left out.
        if (std::max({ c.r, c.g, c.b }) < 0.95f) {
            EXPECT_EQ(probe.at(0.97), background);
        }
        // Above the plot the frame stays: the clip holds heights above 1.
        EXPECT_EQ(QColor(probe.image.pixel(probe.area.left() + 100, probe.area.top() - 1)),
            IccPalette::instance().display(IccPalette::windowBorder));
    }
}

} // namespace
