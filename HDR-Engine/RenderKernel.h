#pragma once

// The tone and colour kernels: PointHDR records into RGB pixels, four records
// per step in 128-bit vectors. Two instruction-set builds exist (SSE2 and
// SSE4.1) that compute identical results; the best one supported is chosen at every
// call.
//
// A kernel reads only a RenderContext: the parameters and the image state fixed
// for one render, so that a render never depends on fields changing under it.

#include "HDR-Engine/Parameters.h"
#include "HDR-Engine/PointHDR.h"
#include "Imaging/ColorRGB.h"

#include <memory>
#include <vector>

// What the full kernel needs of the parameters, derived once per render by
// RenderContext::prepare() so that the per-pixel work reads no flags and skips what
// cannot contribute: the enabled masks with the entries they change, the curves that
// are not the identity as (e[i], e[i + 1]) pairs, and the present lookup tables
// interleaved by index so that one row load fetches an entry of several tables.
struct RenderPrepared {
    static constexpr int HueStride = 16; // tables 3, 4, 6, 7, ..., 21, 22 (read at the hue index)
    static constexpr int ToneStride = 8; // tables 2, 5, 8, ..., 23 (read at the tone index)
    static constexpr int ShiftStride = 4; // tables 0, 1 (read at the shifted hue index)

    // Rows of the present tables: row i holds entry i of each present table at its slot.
    alignas(64) float hueRows[256][HueStride];
    alignas(64) float toneRows[256][ToneStride];
    alignas(64) float shiftRows[256][ShiftStride];
    // Slot of table t in its rows, -1 when the table is absent (never read).
    int slot[24];
    int hueChunks = 0; // groups of four hue slots in use
    int toneChunks = 0; // groups of four tone slots in use
    bool anyHueTable = false, anyToneTable = false, anyShiftTable = false;

    struct Mask {
        int number = 0; // 1..12
        float opacity = 0.0f;
        int valueCount = 0; // entries with a non-zero value, ascending
        unsigned char entry[44] = {};
        unsigned char position[44] = {}; // of the entry in touched
        float value[44] = {};
        const float* curve[4] = {}; // pairs, null for an identity curve
        bool anyCurve = false;
    };
    Mask masks[12]; // the enabled masks, ascending
    int maskCount = 0;
    int maskIndex[13]; // position in masks of mask k, -1 when not enabled
    // Entries that some enabled mask changes (the stored gains excluded), ascending.
    unsigned char touched[44] = {};
    bool touchedAdditive[44] = {}; // summed without the stacking rule (white balance, hue)
    int touchedCount = 0;
    bool masksBalance = false; // some enabled mask changes temperature or tint
    const float* baseCurve[4] = {}; // pairs of the base curves, null for identity
    bool anyBaseCurve = false;
    bool anyCurve = false; // any curve of the base or an enabled mask

    // (e[i], e[i + 1]) for i = 0..255 of every curve in use, 257 pairs apart.
    std::vector<float> pairs;
};

struct RenderContext {
    const Parameters* parameters = nullptr;
    float iccSaturationFactor = 1.0f;
    float colorBoost = 0.0f;
    float shadowLift = 0.0f;
    float toolStrength = 0.0f;
    int currentMask = 0; // 0 none, 1..12
    int visibleMask = -1; // -1 follow the current mask, 0 none, 1..12
    bool currentMaskInit = false;

    // Derived by prepare() from the parameters.
    bool tablePresent[24] = {};
    int enabledMasks[12] = {}; // mask numbers 1..12 whose block is enabled, ascending
    int enabledCount = 0;
    std::shared_ptr<const RenderPrepared> prepared;

    // Fills the derived fields; call after setting parameters.
    void prepare();
};

enum class KernelIsa { Sse2 = 0, Sse41 = 1 };

// Whether the processor has the set and the process-wide cap (Core/CpuFeatures.h) allows it.
bool kernelIsaSupported(KernelIsa isa);
// The build used by default: SSE4.1 where it is supported.
KernelIsa defaultKernelIsa();

namespace RenderKernel {

using RGB24 = ColorRGB<unsigned char, false>;
using RGB32 = ColorRGB<unsigned char, true>;
using RGB48 = ColorRGB<unsigned short, false>;
using RGB96 = ColorRGB<float, false>;

// Full kernel over count consecutive records (a multiple of 4). The RGB32 form
// writes the mask overlay byte into the fourth byte.
void renderPixels(
    const RenderContext& c, const PointHDR* src, RGB24* dst, int count, KernelIsa isa = defaultKernelIsa());
void renderPixels(
    const RenderContext& c, const PointHDR* src, RGB32* dst, int count, KernelIsa isa = defaultKernelIsa());
void renderPixels(
    const RenderContext& c, const PointHDR* src, RGB48* dst, int count, KernelIsa isa = defaultKernelIsa());
void renderPixels(
    const RenderContext& c, const PointHDR* src, RGB96* dst, int count, KernelIsa isa = defaultKernelIsa());

// Neutral kernel (the picture before adjustments); overlay byte 0.
void renderPixelsNeutral(
    const RenderContext& c, const PointHDR* src, RGB24* dst, int count, KernelIsa isa = defaultKernelIsa());
void renderPixelsNeutral(
    const RenderContext& c, const PointHDR* src, RGB32* dst, int count, KernelIsa isa = defaultKernelIsa());
void renderPixelsNeutral(
    const RenderContext& c, const PointHDR* src, RGB48* dst, int count, KernelIsa isa = defaultKernelIsa());
void renderPixelsNeutral(
    const RenderContext& c, const PointHDR* src, RGB96* dst, int count, KernelIsa isa = defaultKernelIsa());

// One record through the full or the neutral kernel: rgb[0..2] = trunc(255 c).
void renderPixel(
    const RenderContext& c, const PointHDR& p, unsigned char rgb[3], bool neutral, KernelIsa isa = defaultKernelIsa());

// The colour bytes R, G, B of count records (a multiple of 4) from the base block alone.
void updateRenderedRgbBytes(const RenderContext& c, PointHDR* records, int count, KernelIsa isa = defaultKernelIsa());

// White balance, colour boost and hue of one record, clamped to 0..1.
RGB96 colorAtPixel(const RenderContext& c, const PointHDR& p, KernelIsa isa = defaultKernelIsa());

// The plain conversion of a record to RGB without clamping.
RGB96 neutralConversion(const PointHDR& p);

// Function table of one instruction-set build.
struct Table {
    void (*full[4])(const RenderContext&, const PointHDR*, void*, int); // by ColorFormat
    void (*neutral[4])(const RenderContext&, const PointHDR*, void*, int); // by ColorFormat
    void (*pixel)(const RenderContext&, const PointHDR&, unsigned char*, bool);
    void (*rgbBytes)(const RenderContext&, PointHDR*, int);
    void (*colorAt)(const RenderContext&, const PointHDR&, float*);
};

const Table& sse2Table();
const Table& sse41Table();

} // namespace RenderKernel
