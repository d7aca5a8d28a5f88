/*
 * Checks how the status bar panel turns dimensions, zoom and colour into label texts. The tests
 * call a setter and read the result back through the labels' object names, so renaming a label
 * breaks them. The tables run on one panel, so each case also has to overwrite the text of the one
 * before.
 */
#include "Widgets/StatusBarPanel.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace {
QString text(StatusBarPanel& panel, char const* name)
{
    auto* label = panel.findChild<QLabel*>(name);
    // A label that is not found yields a text that is neither empty nor an expected value, so the
    // comparison fails instead of a null pointer being used.
    return label ? label->text() : QString("<missing>");
}
} // namespace

TEST(StatusBarPanel, Dimensions)
{
    struct Case {
        int width, height;
        char const* text;
    };
    // Below 10 megapixels one decimal is shown, from 10 on none. The choice is made before
    // rounding: 3650x2729 is 9.96 and reads 10.0, while 4000x2500 is exactly 10 and reads 10.
    Case const cases[] = {
        { 6000, 4000, "6000x4000 [24 Mpix]" },
        { 3000, 2000, "3000x2000 [6.0 Mpix]" },
        { 3650, 2729, "3650x2729 [10.0 Mpix]" },
        { 4000, 2500, "4000x2500 [10 Mpix]" },
        { 1, 1, "1x1 [0.0 Mpix]" },
    };
    StatusBarPanel panel(nullptr);
    for (Case const& c : cases) {
        panel.setDimensions(c.width, c.height);
        EXPECT_EQ(text(panel, "labelDimensions"), c.text);
    }
}

TEST(StatusBarPanel, Zoom)
{
    struct Case {
        float zoom;
        char const* text;
    };
    Case const cases[] = { { 0.5f, "50%" }, { 1.0f, "100%" }, { 0.3333f, "33%" }, { 8.0f, "800%" } };
    StatusBarPanel panel(nullptr);
    for (Case const& c : cases) {
        panel.setZoom(c.zoom);
        EXPECT_EQ(text(panel, "labelZoom"), c.text);
    }
}

TEST(StatusBarPanel, ColorPercentages)
{
    struct Case {
        QColor color;
        char const *r, *g, *b;
    };
    // Channels are shares of 255: 128 gives 50.2 and 254 gives 99.6. Full scale drops the decimal,
    // zero keeps it.
    Case const cases[]
        = { { QColor(255, 128, 0), "100", "50.2", "0.0" }, { QColor(254, 254, 254), "99.6", "99.6", "99.6" } };
    StatusBarPanel panel(nullptr);
    for (Case const& c : cases) {
        panel.setColor(c.color);
        EXPECT_EQ(text(panel, "labelR"), c.r);
        EXPECT_EQ(text(panel, "labelG"), c.g);
        EXPECT_EQ(text(panel, "labelB"), c.b);
        EXPECT_EQ(text(panel, "labelUnit"), "%");
    }
    for (char const* name : { "labelR", "labelG", "labelB" }) {
        auto* label = panel.findChild<QLabel*>(name);
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance("99.6")) << name << " too narrow";
    }
    EXPECT_TRUE(panel.findChild<QLabel*>("labelR")->styleSheet().contains("#ff4040"));
    EXPECT_TRUE(panel.findChild<QLabel*>("labelG")->styleSheet().contains("#40c840"));
    EXPECT_TRUE(panel.findChild<QLabel*>("labelB")->styleSheet().contains("#60a0ff"));
}

TEST(StatusBarPanel, ClearAllKeepsTheCaptions)
{
    StatusBarPanel panel(nullptr);
    for (char const* name : { "labelDimensions", "labelZoom", "labelR", "labelG", "labelB", "labelUnit" })
        EXPECT_TRUE(text(panel, name).isEmpty()) << name << " after construction";
    // Every value label is filled first, so that the empty texts below can only come from
    // clearAll.
    panel.setDimensions(10, 10);
    panel.setZoom(1);
    panel.setColor(Qt::white);
    panel.clearAll();
    for (char const* name : { "labelDimensions", "labelZoom", "labelR", "labelG", "labelB", "labelUnit" })
        EXPECT_TRUE(text(panel, name).isEmpty()) << name;
    EXPECT_EQ(text(panel, "label"), "Dimensions:");
    EXPECT_EQ(text(panel, "label_3"), "Zoom:");
    EXPECT_EQ(text(panel, "label_4"), "Color:");
}
