/*
 * Derives the interface's colours by arithmetic from a grey, an accent and a few constants, then
 * converts those meant for drawing to the monitor's colours. The constructor fills design_ from
 * top to bottom, with later entries computed from earlier ones, and then writes display_ for the
 * names hasDisplay() accepts. Users of instance() share one palette, so its accent and monitor
 * transform are fixed by the first call.
 */
#include "Widgets/IccPalette.h"

#include "Imaging/IccProfile.h"
#include "Widgets/ProgramSettings.h"

namespace {

// The order must match the Color enum, since name() uses the enum value as index. Too many names
// fail to compile, but a missing one silently shifts those after it and leaves a null pointer at
// the end.
const char* const colorNames[IccPalette::colorCount] = {
    "base",
    "accent",
    "selectionBase",
    "white",
    "closeBase",
    "coloredText",
    "disabledColoredText",
    "window",
    "disabledWindow",
    "disabledWindowBorder",
    "lightWindow",
    "lightWindowBorder",
    "hoverWindow",
    "hoverWindowBW",
    "selectedWindow",
    "windowBorder",
    "darkWindow",
    "darkWindowBorder",
    "windowTitleBar",
    "windowTitleBarBorder",
    "lightWindowTitleBarBorder",
    "selectionColor",
    "toolBar",
    "lightToolBar",
    "darkToolBar",
    "lightToolBarBorder",
    "darkToolBarBorder",
    "toolButton",
    "darkToolButton",
    "hoverToolButton",
    "toolButtonBorder",
    "lightHoverToolButton",
    "darkHoverToolButton",
    "checkedToolButton",
    "checkedToolButtonBorder",
    "lightCheckedToolButton",
    "darkCheckedToolButton",
    "pushButton",
    "pushButtonBorder",
    "lightPushButton",
    "darkPushButton",
    "hoverPushButton",
    "lightHoverPushButton",
    "darkHoverPushButton",
    "lightPressedPushButton",
    "darkPressedPushButton",
    "checkedPushButton",
    "lightCheckedPushButton",
    "darkCheckedPushButton",
    "disabledCheckedPushButton",
    "disabledPushButton",
    "lightDisabledPushButton",
    "darkDisabledPushButton",
    "hoverClosePushButton",
    "lightHoverClosePushButton",
    "darkHoverClosePushButton",
    "darkPressedClosePushButton",
    "slider",
    "lightSlider",
    "coloredSlider",
    "sliderBorder",
    "sliderButton",
    "sliderButtonBorder",
    "lightSliderButton",
    "darkSliderButton",
    "hoverSliderButton",
    "lightHoverSliderButton",
    "darkHoverSliderButton",
    "darkPressedSliderButton",
    "dockTitleBar",
    "lightDockTitleBar",
    "darkDockTitleBar",
    "text",
    "lightText",
    "selectedText",
    "disabledText",
};

// Weighted brightness from 0 to 255. The sum is single precision and its grouping is fixed: a
// different rounding could move the truncated factor in lighterByLuma() by one.
float luma(QColor const& c)
{
    return (0.299f * float(c.red()) + 0.587f * float(c.green())) + 0.114f * float(c.blue());
}

} // namespace

// Keeps the hue of base and takes the brightness of like. For base (200, 40, 40) the luma is
// 87.84; against a grey of 64 the factor is 6400 / 87.84 = 72.86, cut to 72, and lighter() with a
// factor below 100 darkens. A black base gets factor 0, which avoids dividing by zero.
QColor lighterByLuma(QColor const& base, QColor const& like)
{
    float const b = luma(base);
    int const factor = b > 0.0f ? int(luma(like) * 100.0f / b) : 0;
    return base.lighter(factor);
}

QColor monitorColor(int r, int g, int b, int a)
{
    // Multiplying by 257 spreads 0..255 exactly over 0..65535, so an unchanged pixel divides back
    // to the same value, while a converted 65000 becomes 252. Inputs must lie in 0..255, as larger
    // ones wrap in the cast. Alpha bypasses the transform.
    unsigned short pixel[3] = { (unsigned short)(r * 257), (unsigned short)(g * 257), (unsigned short)(b * 257) };
    iccMonitorConverter()(pixel, 1);
    return QColor(pixel[0] / 257, pixel[1] / 257, pixel[2] / 257, a);
}

bool IccPalette::hasDisplay(Color c)
{
    // Besides the five source colours below coloredText, four names serve here as steps towards
    // their light and dark variants: 76 - 5 - 4 leaves 67 display colours.
    switch (c) {
    case checkedToolButton:
    case checkedPushButton:
    case hoverClosePushButton:
    case hoverSliderButton:
    case colorCount:
        return false;
    default:
        return c >= coloredText;
    }
}

QString IccPalette::name(Color c)
{
    return c >= 0 && c < colorCount ? QString::fromLatin1(colorNames[c]) : QString();
}

IccPalette const& IccPalette::instance()
{
    // The setting is read once, on first use, so later changes to it do not reach this palette;
    // C++ runs the initialization once even with concurrent callers.
    static IccPalette palette(ProgramSettings::palette.value());
    return palette;
}

IccPalette::IccPalette(int paletteChoice)
{
    QColor* d = design_;
    auto match = lighterByLuma;
    d[base] = QColor(64, 64, 64).lighter(100);
    // Any value but 0 is the blue accent (an unreadable setting reads as 0).
    d[accent] = paletteChoice == 0 ? QColor(186, 116, 46) : QColor(30, 65, 100);
    d[selectionBase] = QColor(46, 116, 186);
    d[white] = QColor(255, 255, 255);
    d[closeBase] = QColor(200, 40, 40);

    // From here on an entry may use only those assigned above it; a line moved ahead of its source
    // would read an invalid colour.
    d[coloredText] = match(d[accent], d[base].lighter(210));
    d[disabledColoredText] = match(d[accent], d[base].lighter(190));
    d[window] = d[base];
    d[disabledWindow] = d[window].darker(103);
    d[disabledWindowBorder] = d[window].darker(130);
    d[lightWindow] = d[window].lighter(115);
    d[lightWindowBorder] = d[window].lighter(280);
    d[hoverWindow] = match(d[accent], d[window].lighter(155));
    d[hoverWindowBW] = d[window].lighter(130);
    d[selectedWindow] = match(d[accent], d[window].lighter(135));
    // darker(160) divides the brightness by 1.6, so the window grey 64 becomes 40.
    d[windowBorder] = d[window].darker(160);
    d[darkWindow] = d[window].darker(130);
    d[darkWindowBorder] = d[darkWindow].darker(160);
    d[windowTitleBar] = d[window].darker(260);
    d[windowTitleBarBorder] = d[windowTitleBar].darker(150);
    d[lightWindowTitleBarBorder] = d[windowTitleBar].lighter(150);
    d[selectionColor] = match(d[selectionBase], d[hoverWindow]);
    d[toolBar] = d[window].lighter(125);
    d[lightToolBar] = d[toolBar].lighter(111);
    d[darkToolBar] = d[toolBar].lighter(91);
    d[lightToolBarBorder] = d[toolBar].lighter(125);
    d[darkToolBarBorder] = d[toolBar].darker(160);
    d[toolButton] = match(d[accent], d[toolBar]);
    d[darkToolButton] = d[toolButton].lighter(91);
    d[hoverToolButton] = d[toolButton].lighter(147);
    d[toolButtonBorder] = d[hoverToolButton].lighter(111);
    d[lightHoverToolButton] = d[hoverToolButton].lighter(111);
    d[darkHoverToolButton] = d[hoverToolButton].lighter(91);
    d[checkedToolButton] = d[toolButton].lighter(125);
    d[checkedToolButtonBorder] = d[toolButtonBorder];
    d[lightCheckedToolButton] = d[checkedToolButton].lighter(111);
    d[darkCheckedToolButton] = d[checkedToolButton].lighter(91);
    d[pushButton] = d[window].lighter(130);
    d[pushButtonBorder] = d[windowBorder];
    d[lightPushButton] = d[pushButton].lighter(120);
    d[darkPushButton] = d[pushButton].lighter(80);
    d[hoverPushButton] = match(d[accent], d[pushButton].lighter(130));
    d[lightHoverPushButton] = d[hoverPushButton].lighter(120);
    d[darkHoverPushButton] = d[hoverPushButton].lighter(80);
    d[lightPressedPushButton] = match(d[accent], d[lightPushButton]);
    d[darkPressedPushButton] = match(d[accent], d[darkPushButton]);
    d[checkedPushButton] = d[pushButton].lighter(120);
    d[lightCheckedPushButton] = match(d[accent], d[checkedPushButton].lighter(120));
    d[darkCheckedPushButton] = match(d[accent], d[checkedPushButton].lighter(80));
    d[disabledCheckedPushButton] = match(d[accent], d[checkedPushButton].lighter(90));
    d[disabledPushButton] = d[window];
    d[lightDisabledPushButton] = d[disabledPushButton].lighter(103);
    d[darkDisabledPushButton] = d[darkPushButton];
    d[hoverClosePushButton] = match(d[closeBase], d[pushButton]);
    d[lightHoverClosePushButton] = d[hoverClosePushButton].lighter(120);
    d[darkHoverClosePushButton] = d[hoverClosePushButton].lighter(80);
    d[darkPressedClosePushButton] = match(d[closeBase], d[pushButton].lighter(60));
    d[slider] = d[window].lighter(160);
    d[lightSlider] = d[slider].lighter(120);
    d[coloredSlider] = match(d[accent], d[lightSlider]);
    d[sliderBorder] = d[window].darker(120);
    d[sliderButton] = d[slider].lighter(145);
    // Factors chain: 64 * 1.6 * 1.45 is about 148 for sliderButton, and dividing by 3.2 gives a
    // border near 46.
    d[sliderButtonBorder] = d[sliderButton].darker(320);
    d[lightSliderButton] = d[sliderButton].lighter(130);
    d[darkSliderButton] = d[sliderButton].lighter(70);
    d[hoverSliderButton] = match(d[accent], d[sliderButton].lighter(130));
    d[lightHoverSliderButton] = d[hoverSliderButton].lighter(130);
    d[darkHoverSliderButton] = d[hoverSliderButton].lighter(70);
    d[darkPressedSliderButton] = match(d[accent], d[darkSliderButton]);
    d[dockTitleBar] = d[window].darker(173);
    d[lightDockTitleBar] = d[dockTitleBar].lighter(130);
    d[darkDockTitleBar] = d[dockTitleBar].lighter(70);

    auto convert = [](QColor const& c, int alpha) { return monitorColor(c.red(), c.green(), c.blue(), alpha); };
    // Stops before text, since the last four names have no design colour.
    for (int i = coloredText; i < designCount; ++i) {
        if (hasDisplay(Color(i)))
            display_[i] = convert(d[i], d[i].alpha());
    }
    // These two replace the opaque values the loop has just stored, so they must stay after it.
    display_[disabledColoredText] = convert(d[disabledColoredText], 128);
    display_[disabledCheckedPushButton] = convert(d[disabledCheckedPushButton], 128);
    // Text is white at four opacities, so it blends with whatever lies beneath: 170 of 255 is two
    // thirds opaque.
    display_[text] = convert(d[white], 170);
    display_[lightText] = convert(d[white], 210);
    display_[selectedText] = convert(d[white], 189);
    display_[disabledText] = convert(d[white], 50);
}
