/*
 * Checks the colours an IccPalette derives from the accent choice given to its constructor. Design
 * colours are built from one another in steps by lightening and darkening, and display colours are
 * the converted form, with an alpha of their own in some cases. Because the converter changes
 * nothing here, display values can be compared directly with the design values. The helpers
 * lighterByLuma() and monitorColor() are tested on their own as well.
 */
#include "Widgets/IccPalette.h"

#include <gtest/gtest.h>

// No monitor transform is installed in the tests: the converter is the identity.

TEST(IccPalette, IdentityTransformValues)
{
    IccPalette const palette(0);
    EXPECT_EQ(palette.display(IccPalette::window), QColor(64, 64, 64, 255));
    EXPECT_EQ(palette.display(IccPalette::text), QColor(255, 255, 255, 170));
    // HexArgb puts alpha first, and 170 is aa in hexadecimal.
    EXPECT_EQ(palette.display(IccPalette::text).name(QColor::HexArgb), "#aaffffff");
    EXPECT_EQ(palette.display(IccPalette::lightText), QColor(255, 255, 255, 210));
    EXPECT_EQ(palette.display(IccPalette::selectedText), QColor(255, 255, 255, 189));
    EXPECT_EQ(palette.display(IccPalette::disabledText), QColor(255, 255, 255, 50));
    EXPECT_EQ(palette.display(IccPalette::disabledColoredText).alpha(), 128);
    EXPECT_EQ(palette.display(IccPalette::disabledCheckedPushButton).alpha(), 128);
    EXPECT_EQ(palette.display(IccPalette::coloredText).alpha(), 255);
}

TEST(IccPalette, DerivationSteps)
{
    IccPalette const p(0);
    QColor const window(64, 64, 64);
    // Each step works on the previous full-precision colour.
    EXPECT_EQ(p.design(IccPalette::windowTitleBar), window.darker(260));
    // 64 / 2.6 is about 24.6, and that / 1.5 about 16.4. QColor compares 16-bit channels, so
    // rounding to 24 between the steps would make this fail.
    EXPECT_EQ(p.design(IccPalette::windowTitleBarBorder), window.darker(260).darker(150));
    // A factor below 100 makes lighter() darken: 64 goes up to 80 and then back to about 73.
    EXPECT_EQ(p.design(IccPalette::darkToolBar), window.lighter(125).lighter(91));
    EXPECT_EQ(p.design(IccPalette::toolButton), lighterByLuma(QColor(186, 116, 46), window.lighter(125)));
    EXPECT_EQ(p.design(IccPalette::checkedToolButtonBorder), p.design(IccPalette::toolButtonBorder));
    EXPECT_EQ(p.design(IccPalette::darkDisabledPushButton), p.design(IccPalette::darkPushButton));
    // Relies on the enum order: the colours from coloredText up to designCount are compared with
    // their design values.
    for (int i = IccPalette::coloredText; i < IccPalette::designCount; ++i) {
        auto const c = IccPalette::Color(i);
        if (!IccPalette::hasDisplay(c))
            continue;
        QColor const d = p.design(c);
        int const alpha
            = (c == IccPalette::disabledColoredText || c == IccPalette::disabledCheckedPushButton) ? 128 : 255;
        // The expected colour is rebuilt from 8-bit channels, since the display colour does not
        // keep the finer precision of the design colour.
        EXPECT_EQ(p.display(c), QColor(d.red(), d.green(), d.blue(), alpha)) << IccPalette::name(c).toStdString();
    }
}

TEST(IccPalette, AccentChoices)
{
    struct Case {
        int choice;
        QColor accent;
    };
    // Only 0 selects the first accent. The other values tried, -1 included, give the second one.
    Case const cases[] = { { 0, QColor(186, 116, 46) }, { 1, QColor(30, 65, 100) }, { 2, QColor(30, 65, 100) },
        { -1, QColor(30, 65, 100) } };
    for (Case const& c : cases) {
        IccPalette const p(c.choice);
        EXPECT_EQ(p.design(IccPalette::accent), c.accent) << c.choice;
        EXPECT_EQ(p.design(IccPalette::hoverWindow), lighterByLuma(c.accent, QColor(64, 64, 64).lighter(155)));
    }
    EXPECT_NE(IccPalette(0).display(IccPalette::hoverPushButton), IccPalette(1).display(IccPalette::hoverPushButton));
}

TEST(IccPalette, DisplayTableNames)
{
    int count = 0;
    for (int i = 0; i < IccPalette::colorCount; ++i)
        count += IccPalette::hasDisplay(IccPalette::Color(i)) ? 1 : 0;
    // Has to be adjusted whenever a colour gains or loses its display entry.
    EXPECT_EQ(count, 67);
    for (auto c : { IccPalette::checkedToolButton, IccPalette::checkedPushButton, IccPalette::hoverClosePushButton,
             IccPalette::hoverSliderButton, IccPalette::base, IccPalette::accent, IccPalette::white }) {
        EXPECT_FALSE(IccPalette::hasDisplay(c)) << IccPalette::name(c).toStdString();
        // A colour without a display entry yields an invalid QColor, which cannot be mistaken for
        // black.
        EXPECT_FALSE(IccPalette(0).display(c).isValid());
    }
    EXPECT_EQ(IccPalette::name(IccPalette::darkDockTitleBar), "darkDockTitleBar");
    EXPECT_EQ(IccPalette::name(IccPalette::disabledText), "disabledText");
}

TEST(IccPalette, LighterByLuma)
{
    // Black has a luma of 0, which would be the divisor, so it is returned unchanged.
    EXPECT_EQ(lighterByLuma(QColor(0, 0, 0), QColor(200, 10, 10)), QColor(0, 0, 0));
    QColor const base(100, 50, 20);
    QColor const like(180, 180, 180);
    // The lumas are 61.53 and 180, so the factor is 18000 / 61.53 = 292.5, cut to 292 by the int
    // conversion.
    float const lb = (0.299f * 100 + 0.587f * 50) + 0.114f * 20;
    float const ll = (0.299f * 180 + 0.587f * 180) + 0.114f * 180;
    EXPECT_EQ(lighterByLuma(base, like), base.lighter(int(ll * 100.0f / lb)));
}

TEST(IccPalette, MonitorColorIdentity)
{
    // Differing channel values would reveal swapped arguments.
    EXPECT_EQ(monitorColor(255, 128, 0, 255), QColor(255, 128, 0, 255));
    EXPECT_EQ(monitorColor(1, 2, 3, 40), QColor(1, 2, 3, 40));
}
