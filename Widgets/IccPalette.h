#pragma once

// The interface colours: 72 design colours (sRGB) derived from one grey, the accent chosen
// by "Style/palette" and three fixed colours, and 67 display colours converted through the
// monitor transform installed when the palette is first used. Built once, never changed.

#include <QColor>
#include <QString>

class IccPalette {
public:
    // Names of the colours. 0..71 index the design table; every name with a display colour
    // (hasDisplay) indexes the display table; text..disabledText exist only as display colours.
    enum Color {
        base,
        accent,
        selectionBase,
        white,
        closeBase,
        coloredText,
        disabledColoredText,
        window,
        disabledWindow,
        disabledWindowBorder,
        lightWindow,
        lightWindowBorder,
        hoverWindow,
        hoverWindowBW,
        selectedWindow,
        windowBorder,
        darkWindow,
        darkWindowBorder,
        windowTitleBar,
        windowTitleBarBorder,
        lightWindowTitleBarBorder,
        selectionColor,
        toolBar,
        lightToolBar,
        darkToolBar,
        lightToolBarBorder,
        darkToolBarBorder,
        toolButton,
        darkToolButton,
        hoverToolButton,
        toolButtonBorder,
        lightHoverToolButton,
        darkHoverToolButton,
        checkedToolButton,
        checkedToolButtonBorder,
        lightCheckedToolButton,
        darkCheckedToolButton,
        pushButton,
        pushButtonBorder,
        lightPushButton,
        darkPushButton,
        hoverPushButton,
        lightHoverPushButton,
        darkHoverPushButton,
        lightPressedPushButton,
        darkPressedPushButton,
        checkedPushButton,
        lightCheckedPushButton,
        darkCheckedPushButton,
        disabledCheckedPushButton,
        disabledPushButton,
        lightDisabledPushButton,
        darkDisabledPushButton,
        hoverClosePushButton,
        lightHoverClosePushButton,
        darkHoverClosePushButton,
        darkPressedClosePushButton,
        slider,
        lightSlider,
        coloredSlider,
        sliderBorder,
        sliderButton,
        sliderButtonBorder,
        lightSliderButton,
        darkSliderButton,
        hoverSliderButton,
        lightHoverSliderButton,
        darkHoverSliderButton,
        darkPressedSliderButton,
        dockTitleBar,
        lightDockTitleBar,
        darkDockTitleBar,
        text,
        lightText,
        selectedText,
        disabledText,
        colorCount
    };
    static constexpr int designCount = text;

    // The single palette; the first call builds it from "Style/palette" (the monitor
    // transform must be installed first).
    static IccPalette const& instance();
    // A palette for an accent choice: 0 brown, any other value blue.
    explicit IccPalette(int paletteChoice);

    QColor const& design(Color c) const { return design_[c]; }
    // The display colour of that name; an invalid QColor for names without one.
    QColor const& display(Color c) const { return display_[c]; }
    static bool hasDisplay(Color c);
    // The colour's name as the code and the style-sheet placeholders spell it.
    static QString name(Color c);

private:
    QColor design_[colorCount];
    QColor display_[colorCount];
};

// base.lighter(f) with f = luma(like) * 100 / luma(base) (Rec. 601, single precision).
QColor lighterByLuma(QColor const& base, QColor const& like);
// An 8-bit colour passed through the monitor transform (16-bit, truncated back to 8 bits).
QColor monitorColor(int r, int g, int b, int a);
