#pragma once

// The rendering record: every adjustment of the user as the renderer reads it.
// A plain value without pointers, copied whole into an HDR image. Built from a
// preset by the preset code; read only by the kernels and pixel queries.

// One layer of adjustments: the base picture or one of the twelve masks.
struct MaskParameters {
    // values[i]: slider value x 0.01. Indices as named below; 26..31 are the derived
    // white-balance gains (red, lights red, green, lights green, blue, lights blue).
    float values[44];
    // Tone curves master, red, green, blue: entry i is the output at input i / 255;
    // entry 256 repeats entry 255.
    float curves[4][257];
    // True: that curve is the identity and is never read.
    bool curveIdentity[4];
    // Read for mask blocks only.
    bool enabled;
    float opacity;

    enum Value {
        Brightness = 0,
        BrightnessLights = 1,
        Contrast = 2,
        ContrastLights = 3,
        HighlightsProtection = 4,
        Lights = 5,
        LightsBlacks = 6,
        Midtones = 7,
        MidtonesBlacks = 8,
        Shadows = 9,
        Blacks = 10,
        WhitePoint = 11,
        BlackPoint = 12,
        Sharpening = 13,
        MidtoneContrast = 14,
        MidtoneContrastLights = 15,
        EmphasizingLight = 16,
        EmphasizingLightLights = 17,
        Details = 18,
        DetailsLights = 19,
        Clarity = 20,
        ClarityLights = 21,
        Temperature = 22,
        TemperatureLights = 23,
        Tint = 24,
        TintLights = 25,
        GainRed = 26,
        GainRedLights = 27,
        GainGreen = 28,
        GainGreenLights = 29,
        GainBlue = 30,
        GainBlueLights = 31,
        Saturation = 32,
        SaturationLights = 33,
        Vibrance = 34,
        VibranceLights = 35,
        Hue = 36,
        HueLights = 37,
        Red = 38,
        RedLights = 39,
        Green = 40,
        GreenLights = 41,
        Blue = 42,
        BlueLights = 43,
        ValueCount = 44
    };

    // The neutral block: values 0 except the gains (1.0), identity curves filled as the
    // identity, not enabled, opacity 1.
    static MaskParameters neutral();
};

struct Parameters {
    MaskParameters base;
    // Hue and luminance tables: table L belongs to chart parameter L / 3 (Hue, Brightness,
    // Contrast, MidtoneContrast, EmphasizingLight, Details, Clarity, Saturation) and list
    // kind L % 3 (Points, LightsPoints, LuminancePoints).
    float tables[24][256];
    // Flag j is true when the preset's point list j is empty; it guards table (j + 3) % 24.
    bool tableEmpty[24];
    // Block k - 1 holds mask k (k = 1..12).
    MaskParameters maskBlocks[12];

    // The neutral record: renders the plain conversion to RGB.
    static Parameters neutral();
};
