/*
 * Turns the parameters of a render into the packed data the kernels read, and passes each render
 * call to one instruction-set build. prepare() finds the present tables and enabled masks and has
 * prepareTables() copy tables, curves and mask entries into a shared constant RenderPrepared. The
 * entry points of the full kernel go through withPrepared(), while the neutral kernel and the
 * colour-byte update take the context as it is. tableFor() picks the build at each call, so a
 * request for SSE4.1 falls back to SSE2 where it is not supported.
 */
#include "HDR-Engine/RenderKernel.h"

#include "Core/CpuFeatures.h"
#include "Imaging/Image.h"

#include <cstring>

namespace {

// The full kernel computes its gains from temperature and tint, so the stored gains are kept out
// of the masks' entries.
bool storedGain(int n)
{
    return n >= MaskParameters::GainRed && n <= MaskParameters::GainBlueLights;
}

std::shared_ptr<const RenderPrepared> prepareTables(const Parameters& p, const bool present[24])
{
    std::shared_ptr<RenderPrepared> r(new RenderPrepared);
    RenderPrepared& d = *r;
    // Rows of a kind are read only when a table of that kind is present; their unused slots read as 0.
    bool anyHue = false, anyTone = false, anyShift = false;
    for (int t = 0; t < 24; ++t) {
        if (!present[t])
            continue;
        (t < 2 ? anyShift : t % 3 == 2 ? anyTone : anyHue) = true;
    }
    if (anyHue)
        std::memset(d.hueRows, 0, sizeof d.hueRows);
    if (anyTone)
        std::memset(d.toneRows, 0, sizeof d.toneRows);
    if (anyShift)
        std::memset(d.shiftRows, 0, sizeof d.shiftRows);
    int hue = 0, tone = 0, shift = 0;
    for (int t = 0; t < 24; ++t) {
        d.slot[t] = -1;
        if (!present[t])
            continue;
        // Slots are handed out without gaps per kind: with tables 3, 5 and 7 present, 3 and 7 get
        // hue slots 0 and 1, and 5 gets tone slot 0.
        if (t < 2) {
            d.slot[t] = shift++;
            for (int i = 0; i < 256; ++i)
                d.shiftRows[i][d.slot[t]] = p.tables[t][i];
        } else if (t % 3 == 2) {
            d.slot[t] = tone++;
            for (int i = 0; i < 256; ++i)
                d.toneRows[i][d.slot[t]] = p.tables[t][i];
        } else {
            d.slot[t] = hue++;
            for (int i = 0; i < 256; ++i)
                d.hueRows[i][d.slot[t]] = p.tables[t][i];
        }
    }
    // Rounded up to whole vectors: five hue tables need (5 + 3) / 4 = 2 chunks.
    d.hueChunks = (hue + 3) / 4;
    d.toneChunks = (tone + 3) / 4;
    d.anyHueTable = hue > 0;
    d.anyToneTable = tone > 0;
    d.anyShiftTable = shift > 0;

    // Curves in use, each as 256 pairs (e[i], e[i + 1]).
    int curves = 0;
    for (int c = 0; c < 4; ++c)
        curves += p.base.curveIdentity[c] ? 0 : 1;
    for (const MaskParameters& m : p.maskBlocks)
        if (m.enabled)
            for (int c = 0; c < 4; ++c)
                curves += m.curveIdentity[c] ? 0 : 1;
    // Sized once for all counted curves, because the masks and the base keep raw pointers into
    // this vector; growing it later would leave them dangling. The count above must use the same
    // conditions as the calls of pairsOf() below.
    d.pairs.assign(size_t(curves) * 512, 0.0f);
    float* next = d.pairs.data();
    // Reads 257 entries of a curve, since the last pair is (e[255], e[256]). An input of 1.0 lands
    // on index 255 with fraction 0, so the kernel loads e[256] but gives it weight 0.
    auto pairsOf = [&next](const float* e) {
        float* out = next;
        for (int i = 0; i < 256; ++i) {
            out[2 * i] = e[i];
            out[2 * i + 1] = e[i + 1];
        }
        next += 512;
        return static_cast<const float*>(out);
    };
    for (int c = 0; c < 4; ++c)
        if (!p.base.curveIdentity[c]) {
            d.baseCurve[c] = pairsOf(p.base.curves[c]);
            d.anyBaseCurve = true;
        }

    bool touched[44] = {};
    for (int k = 0; k <= 12; ++k)
        d.maskIndex[k] = -1;
    for (int k = 1; k <= 12; ++k) {
        const MaskParameters& b = p.maskBlocks[k - 1];
        if (!b.enabled)
            continue;
        RenderPrepared::Mask& m = d.masks[d.maskCount];
        d.maskIndex[k] = d.maskCount++;
        m.number = k;
        m.opacity = b.opacity;
        for (int n = 0; n < MaskParameters::ValueCount; ++n) {
            if (storedGain(n) || b.values[n] == 0.0f)
                continue;
            m.entry[m.valueCount] = (unsigned char)n;
            m.value[m.valueCount++] = b.values[n];
            touched[n] = true;
        }
        for (int c = 0; c < 4; ++c)
            if (!b.curveIdentity[c]) {
                m.curve[c] = pairsOf(b.curves[c]);
                m.anyCurve = true;
            }
        d.anyCurve = d.anyCurve || m.anyCurve;
    }
    d.anyCurve = d.anyCurve || d.anyBaseCurve;
    int position[44] = {};
    for (int n = 0; n < MaskParameters::ValueCount; ++n) {
        if (!touched[n])
            continue;
        using MP = MaskParameters;
        // These entries are plain offsets, so mask sums are just added to the base. The others go
        // through oplus(): base 0.5 with a sum of -0.5 gives 0 when added but -0.25 under that
        // rule.
        const bool additive = n == MP::Temperature || n == MP::TemperatureLights || n == MP::Tint || n == MP::TintLights
            || n == MP::Hue || n == MP::HueLights;
        const bool balance = n == MP::Temperature || n == MP::TemperatureLights || n == MP::Tint || n == MP::TintLights;
        position[n] = d.touchedCount;
        d.touchedAdditive[d.touchedCount] = additive;
        d.masksBalance = d.masksBalance || balance;
        d.touched[d.touchedCount++] = (unsigned char)n;
    }
    // A second pass, because positions in touched are known only after all masks have marked their
    // entries: if 5, 9 and 20 are touched, entry 20 gets position 2.
    for (int e = 0; e < d.maskCount; ++e) {
        RenderPrepared::Mask& m = d.masks[e];
        for (int j = 0; j < m.valueCount; ++j)
            m.position[j] = (unsigned char)position[m.entry[j]];
    }
    return r;
}

} // namespace

// Resets the derived fields first, so a context without parameters ends with no tables, masks or
// prepared data. The prepared data is a copy, so changed parameters need a new call. The
// parameters must also outlive the render, since the kernels still read the base values and the
// current mask's opacity through the pointer.
void RenderContext::prepare()
{
    enabledCount = 0;
    for (int t = 0; t < 24; ++t)
        tablePresent[t] = false;
    prepared.reset();
    if (!parameters)
        return;
    // Flag j guards table (j + 3) mod 24.
    for (int j = 0; j < 24; ++j)
        tablePresent[(j + 3) % 24] = !parameters->tableEmpty[j];
    for (int k = 1; k <= 12; ++k)
        if (parameters->maskBlocks[k - 1].enabled)
            enabledMasks[enabledCount++] = k;
    prepared = prepareTables(*parameters, tablePresent);
}

bool kernelIsaSupported(KernelIsa isa)
{
    return isa == KernelIsa::Sse2 || CpuFeatures::usable(Isa::Sse41);
}

KernelIsa defaultKernelIsa()
{
    return kernelIsaSupported(KernelIsa::Sse41) ? KernelIsa::Sse41 : KernelIsa::Sse2;
}

namespace RenderKernel {

namespace {

const Table& tableFor(KernelIsa isa)
{
    if (isa == KernelIsa::Sse41 && kernelIsaSupported(KernelIsa::Sse41))
        return sse41Table();
    return sse2Table();
}

// Runs f with a context whose derived fields are filled (a copy when the caller did not prepare it).
template <class F> void withPrepared(const RenderContext& c, F&& f)
{
    if (c.prepared || !c.parameters) {
        f(c);
        return;
    }
    // The caller's context stays untouched. The tables are built anew at every such call, so a
    // caller that renders in many pieces saves work by calling prepare() itself.
    RenderContext local = c;
    local.prepare();
    f(local);
}

// format indexes the function table: 0 to 3 mean RGB24, RGB32, RGB48 and RGB96, in the order of
// the table at the end of the kernel body.
void full(const RenderContext& c, const PointHDR* src, void* dst, int count, KernelIsa isa, int format)
{
    withPrepared(c, [&](const RenderContext& p) { tableFor(isa).full[format](p, src, dst, count); });
}

} // namespace

void renderPixels(const RenderContext& c, const PointHDR* src, RGB24* dst, int count, KernelIsa isa)
{
    full(c, src, dst, count, isa, 0);
}
void renderPixels(const RenderContext& c, const PointHDR* src, RGB32* dst, int count, KernelIsa isa)
{
    full(c, src, dst, count, isa, 1);
}
void renderPixels(const RenderContext& c, const PointHDR* src, RGB48* dst, int count, KernelIsa isa)
{
    full(c, src, dst, count, isa, 2);
}
void renderPixels(const RenderContext& c, const PointHDR* src, RGB96* dst, int count, KernelIsa isa)
{
    full(c, src, dst, count, isa, 3);
}

// The neutral kernel takes just the colour boost and the shadow lift from the context, so it needs
// neither parameters nor prepared data.
void renderPixelsNeutral(const RenderContext& c, const PointHDR* src, RGB24* dst, int count, KernelIsa isa)
{
    tableFor(isa).neutral[0](c, src, dst, count);
}
void renderPixelsNeutral(const RenderContext& c, const PointHDR* src, RGB32* dst, int count, KernelIsa isa)
{
    tableFor(isa).neutral[1](c, src, dst, count);
}
void renderPixelsNeutral(const RenderContext& c, const PointHDR* src, RGB48* dst, int count, KernelIsa isa)
{
    tableFor(isa).neutral[2](c, src, dst, count);
}
void renderPixelsNeutral(const RenderContext& c, const PointHDR* src, RGB96* dst, int count, KernelIsa isa)
{
    tableFor(isa).neutral[3](c, src, dst, count);
}

void renderPixel(const RenderContext& c, const PointHDR& p, unsigned char rgb[3], bool neutral, KernelIsa isa)
{
    if (neutral) {
        tableFor(isa).pixel(c, p, rgb, true);
        return;
    }
    withPrepared(c, [&](const RenderContext& q) { tableFor(isa).pixel(q, p, rgb, false); });
}

// Needs the parameters to be set but no prepared data, because the bytes come from the base values
// and the factors stored in the context itself.
void updateRenderedRgbBytes(const RenderContext& c, PointHDR* records, int count, KernelIsa isa)
{
    tableFor(isa).rgbBytes(c, records, count);
}

RGB96 colorAtPixel(const RenderContext& c, const PointHDR& p, KernelIsa isa)
{
    float rgb[3];
    withPrepared(c, [&](const RenderContext& q) { tableFor(isa).colorAt(q, p, rgb); });
    return RGB96 { rgb[0], rgb[1], rgb[2] };
}

RGB96 neutralConversion(const PointHDR& p)
{
    const float Y = float(p.Y) / 65535.0f;
    const float cr = float(p.Cr) / 65535.0f - 0.5f;
    const float cb = float(p.Cb) / 65535.0f - 0.5f;
    const float r = ((Y + 1.402f * cr) - Y) * 1.4f + Y;
    const float g = ((Y + (-0.34414f * cb - 0.71414f * cr)) - Y) * 1.4f + Y;
    const float b = ((Y + 1.772f * cb) - Y) * 1.4f + Y;
    return RGB96 { r, g, b };
}

} // namespace RenderKernel
