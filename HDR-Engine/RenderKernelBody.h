#pragma once

// The kernels' body, compiled once per instruction set: the including file
// defines KERNEL_SSE41 (0 or 1) and KERNEL_NAMESPACE, and for SSE4.1 wraps the
// inclusion in a target pragma. Both builds perform the same float operations in
// the same order; SSE4.1 only changes how lanes are selected, widened and
// gathered, so their results are identical.
//
// Four pixels per step, one per lane. All arithmetic is single precision.

#include "HDR-Engine/RenderKernel.h"

#include <emmintrin.h>
#if KERNEL_SSE41
#include <smmintrin.h>
#endif

namespace KERNEL_NAMESPACE {
namespace {

using V = __m128;
using VI = __m128i;

// ---------------------------------------------------------------------------
// Lane helpers

inline V splat(float f) { return _mm_set1_ps(f); }
inline V zero() { return _mm_setzero_ps(); }
inline V vadd(V a, V b) { return _mm_add_ps(a, b); }
inline V vsub(V a, V b) { return _mm_sub_ps(a, b); }
inline V vmul(V a, V b) { return _mm_mul_ps(a, b); }
inline V vdiv(V a, V b) { return _mm_div_ps(a, b); }
// min and max return the second operand when either is NaN.
inline V vmin(V a, V b) { return _mm_min_ps(a, b); }
inline V vmax(V a, V b) { return _mm_max_ps(a, b); }
inline V pos(V a) { return _mm_max_ps(a, _mm_setzero_ps()); }
inline V clamp01(V a) { return _mm_min_ps(_mm_max_ps(a, _mm_setzero_ps()), _mm_set1_ps(1.0f)); }
inline V vabs(V a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
inline V gt(V a, V b) { return _mm_cmpgt_ps(a, b); }
inline V ge(V a, V b) { return _mm_cmpge_ps(a, b); }
inline V lt(V a, V b) { return _mm_cmplt_ps(a, b); }
inline V le(V a, V b) { return _mm_cmple_ps(a, b); }
inline V eq(V a, V b) { return _mm_cmpeq_ps(a, b); }
inline V ne(V a, V b) { return _mm_cmpneq_ps(a, b); }
inline V vand(V a, V b) { return _mm_and_ps(a, b); }
inline V vor(V a, V b) { return _mm_or_ps(a, b); }
// m ? a : 0
inline V when(V m, V a) { return _mm_and_ps(m, a); }

// m ? a : b, m all ones or all zeros per lane.
inline V sel(V m, V a, V b)
{
#if KERNEL_SSE41
    return _mm_blendv_ps(b, a, m);
#else
    return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
#endif
}

// Square root of positive values through the approximate reciprocal instructions; 0 elsewhere.
inline V sq(V a)
{
    return _mm_and_ps(_mm_cmpgt_ps(a, _mm_setzero_ps()), _mm_rcp_ps(_mm_rsqrt_ps(a)));
}

// a / b where b > 0, else 0.
inline V gdiv(V a, V b)
{
    return _mm_and_ps(_mm_cmpgt_ps(b, _mm_setzero_ps()), _mm_div_ps(a, b));
}

inline V lum(V r, V g, V b)
{
    return vadd(vadd(vmul(splat(0.299f), r), vmul(splat(0.587f), g)), vmul(splat(0.114f), b));
}

inline V max3(V r, V g, V b) { return vmax(r, vmax(g, b)); }
inline V min3(V r, V g, V b) { return vmin(r, vmin(g, b)); }

// b (+) d: when b is positive and d negative, d also scales b down; otherwise they add.
inline V oplus(V b, V d)
{
    return vadd(d, vmul(b, clamp01(vadd(splat(1.0f), when(gt(b, zero()), d)))));
}

inline V truncf(V a) { return _mm_cvtepi32_ps(_mm_cvttps_epi32(a)); }

// Table index trunc(a) limited to 0..255.
inline VI index255(V a)
{
    return _mm_cvttps_epi32(vmin(vmax(a, zero()), splat(255.0f)));
}

inline bool anyLane(V m) { return _mm_movemask_ps(m) != 0; }

struct Index4 {
    int i[4];
};

inline Index4 toIndex(VI v)
{
    Index4 r;
#if KERNEL_SSE41
    r.i[0] = _mm_extract_epi32(v, 0);
    r.i[1] = _mm_extract_epi32(v, 1);
    r.i[2] = _mm_extract_epi32(v, 2);
    r.i[3] = _mm_extract_epi32(v, 3);
#else
    _mm_storeu_si128(reinterpret_cast<VI*>(r.i), v);
#endif
    return r;
}

inline V gather(const float* table, const Index4& x)
{
    return _mm_setr_ps(table[x.i[0]], table[x.i[1]], table[x.i[2]], table[x.i[3]]);
}

inline VI widen16lo(VI v)
{
#if KERNEL_SSE41
    return _mm_cvtepu16_epi32(v);
#else
    return _mm_unpacklo_epi16(v, _mm_setzero_si128());
#endif
}

inline VI widen16hi(VI v)
{
#if KERNEL_SSE41
    return _mm_cvtepu16_epi32(_mm_srli_si128(v, 8));
#else
    return _mm_unpackhi_epi16(v, _mm_setzero_si128());
#endif
}

// Byte lane k (0..3) of each 32-bit group of v, widened: v holds four fields of four pixels.
inline VI widenByteField(VI v, int k)
{
#if KERNEL_SSE41
    switch (k) {
    case 0: return _mm_cvtepu8_epi32(v);
    case 1: return _mm_cvtepu8_epi32(_mm_srli_si128(v, 4));
    case 2: return _mm_cvtepu8_epi32(_mm_srli_si128(v, 8));
    default: return _mm_cvtepu8_epi32(_mm_srli_si128(v, 12));
    }
#else
    const VI z = _mm_setzero_si128();
    const VI w = k < 2 ? _mm_unpacklo_epi8(v, z) : _mm_unpackhi_epi8(v, z);
    return (k & 1) ? _mm_unpackhi_epi16(w, z) : _mm_unpacklo_epi16(w, z);
#endif
}

inline V cvt(VI v) { return _mm_cvtepi32_ps(v); }

// ---------------------------------------------------------------------------
// Unpacking

constexpr float kWord = 1.5259022e-05f; // 1 / 65535
constexpr float kByte = 0.00392156886f; // 1 / 255

struct Terms {
    V Y, d0, d1, d2, dd, cr, cb, T;
    V omY, invY, T2, T4, omT, q, YT;
    Index4 iT;
};

// Sixteen byte fields of four records, as integers: R, G, B, tmpMask, masks 1..12.
struct Bytes {
    VI groups[4]; // fields 4g..4g+3, four pixels each
    VI field(int f) const { return widenByteField(groups[f >> 2], f & 3); }
};

inline void loadRecords(const PointHDR* s, VI words[8], Bytes* bytes)
{
    const VI a0 = _mm_loadu_si128(reinterpret_cast<const VI*>(s));
    const VI a1 = _mm_loadu_si128(reinterpret_cast<const VI*>(s + 1));
    const VI a2 = _mm_loadu_si128(reinterpret_cast<const VI*>(s + 2));
    const VI a3 = _mm_loadu_si128(reinterpret_cast<const VI*>(s + 3));
    const VI t0 = _mm_unpacklo_epi16(a0, a1), t1 = _mm_unpackhi_epi16(a0, a1);
    const VI t2 = _mm_unpacklo_epi16(a2, a3), t3 = _mm_unpackhi_epi16(a2, a3);
    const VI u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const VI u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    words[0] = widen16lo(u0);
    words[1] = widen16hi(u0);
    words[2] = widen16lo(u1);
    words[3] = widen16hi(u1);
    words[4] = widen16lo(u2);
    words[5] = widen16hi(u2);
    words[6] = widen16lo(u3);
    words[7] = widen16hi(u3);
    if (bytes) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
        const VI b0 = _mm_loadu_si128(reinterpret_cast<const VI*>(p + 16));
        const VI b1 = _mm_loadu_si128(reinterpret_cast<const VI*>(p + 48));
        const VI b2 = _mm_loadu_si128(reinterpret_cast<const VI*>(p + 80));
        const VI b3 = _mm_loadu_si128(reinterpret_cast<const VI*>(p + 112));
        const VI e0 = _mm_unpacklo_epi8(b0, b1), e1 = _mm_unpackhi_epi8(b0, b1);
        const VI e2 = _mm_unpacklo_epi8(b2, b3), e3 = _mm_unpackhi_epi8(b2, b3);
        bytes->groups[0] = _mm_unpacklo_epi16(e0, e2);
        bytes->groups[1] = _mm_unpackhi_epi16(e0, e2);
        bytes->groups[2] = _mm_unpacklo_epi16(e1, e3);
        bytes->groups[3] = _mm_unpackhi_epi16(e1, e3);
    }
}

// unpackPixels4
inline void unpackPixels4(const PointHDR* s, Terms& t, Bytes* bytes)
{
    VI w[8];
    loadRecords(s, w, bytes);
    const V k = splat(kWord);
    const V one = splat(1.0f);
    t.Y = vmul(cvt(w[7]), k);
    t.d0 = vsub(vmul(cvt(w[0]), k), t.Y);
    t.d1 = vsub(vmul(cvt(w[1]), k), t.Y);
    t.d2 = vsub(vmul(cvt(w[2]), k), t.Y);
    t.dd = vsub(vmin(vadd(t.Y, t.Y), vmul(cvt(w[3]), k)), t.Y);
    t.cr = vsub(vmul(cvt(w[5]), k), splat(0.5f));
    t.cb = vsub(vmul(cvt(w[6]), k), splat(0.5f));
    t.T = clamp01(vsub(t.Y, t.d2));
    t.omY = vsub(one, t.Y);
    t.invY = gdiv(one, t.Y);
    t.T2 = vmul(t.T, t.T);
    t.T4 = vmul(splat(4.0f), t.T2);
    t.omT = vsub(one, t.T);
    t.q = vmul(t.omT, t.omT);
    t.YT = vmul(vadd(t.Y, t.T), splat(0.5f));
    t.iT = toIndex(index255(vmul(splat(255.0f), t.T)));
}

// ---------------------------------------------------------------------------
// Mask weights

struct Weights {
    V slot[13];       // after the merge; slots 1..12 multiplied by their opacity
    bool active[13];  // mask k is enabled and has a non-zero weight in some lane
    VI overlay;       // overlay byte per lane
};

// maskWeights4: the thirteen mask slots with the pending stroke merged into the current mask; only
// the slots of enabled masks and of the current mask are computed.
inline void maskWeights4(const RenderContext& c, const Bytes& bytes, Weights& w, bool wantOverlay)
{
    const Parameters& p = *c.parameters;
    const int cur = c.currentMask;
    const bool init = c.currentMaskInit;
    const float s = c.toolStrength;
    const V one = splat(1.0f);
    const V byteScale = splat(kByte);
    for (int k = 0; k < 13; ++k)
        w.active[k] = false;
    w.slot[0] = init ? vmul(cvt(bytes.field(3)), byteScale) : one;
    for (int e = 0; e < c.enabledCount; ++e) {
        const int k = c.enabledMasks[e];
        w.slot[k] = vmul(cvt(bytes.field(3 + k)), byteScale);
    }
    if (cur > 0)
        w.slot[cur] = vmul(cvt(bytes.field(3 + cur)), byteScale);
    const float sp = init ? s : 1.0f;
    const V t = vmul(w.slot[0], splat(sp));
    if (sp >= 0.0f)
        w.slot[cur] = vadd(vmul(vsub(one, t), w.slot[cur]), t);
    else
        w.slot[cur] = vmul(vadd(one, t), w.slot[cur]);
    for (int e = 0; e < c.enabledCount; ++e) {
        const int k = c.enabledMasks[e];
        if (k != cur)
            w.slot[k] = vmul(w.slot[k], splat(p.maskBlocks[k - 1].opacity));
    }
    if (cur > 0)
        w.slot[cur] = vmul(w.slot[cur], splat(p.maskBlocks[cur - 1].opacity));
    for (int e = 0; e < c.enabledCount; ++e) {
        const int k = c.enabledMasks[e];
        w.active[k] = anyLane(ne(w.slot[k], zero()));
    }
    if (wantOverlay) {
        const int v = c.visibleMask;
        if (v > 0 && v != cur)
            w.overlay = bytes.field(3 + v);
        else if (cur > 0 && init)
            w.overlay = _mm_cvttps_epi32(
                vmin(vmax(vadd(vmul(splat(255.0f), w.slot[cur]), splat(0.5f)), zero()), splat(255.0f)));
        else
            w.overlay = _mm_setzero_si128();
    }
}

inline bool additiveEntry(int n)
{
    return n == MaskParameters::Temperature || n == MaskParameters::TemperatureLights || n == MaskParameters::Tint ||
           n == MaskParameters::TintLights || n == MaskParameters::Hue || n == MaskParameters::HueLights;
}

// Effective value of entry n: base (+) weighted mask sum, or base + sum for the
// white-balance and hue entries.
inline V effective(const RenderContext& c, const Weights& w, int n)
{
    const Parameters& p = *c.parameters;
    V sum = zero();
    for (int e = 0; e < c.enabledCount; ++e) {
        const int k = c.enabledMasks[e];
        if (w.active[k])
            sum = vadd(sum, vmul(w.slot[k], splat(p.maskBlocks[k - 1].values[n])));
    }
    const V base = splat(p.base.values[n]);
    return additiveEntry(n) ? vadd(base, sum) : oplus(base, sum);
}

// All effective values the full kernel reads (the stored gains 26..31 excluded).
inline void effectiveValues(const RenderContext& c, const Weights& w, V* eff)
{
    const Parameters& p = *c.parameters;
    const float* base = p.base.values;
    bool any = false;
    for (int e = 0; e < c.enabledCount; ++e)
        any = any || w.active[c.enabledMasks[e]];
    if (!any) {
        // base (+) 0 is base.
        for (int n = 0; n < MaskParameters::ValueCount; ++n)
            eff[n] = splat(base[n]);
        return;
    }
    for (int n = 0; n < MaskParameters::ValueCount; ++n)
        eff[n] = zero();
    for (int e = 0; e < c.enabledCount; ++e) {
        const int k = c.enabledMasks[e];
        if (!w.active[k])
            continue;
        const float* v = p.maskBlocks[k - 1].values;
        const V wk = w.slot[k];
        for (int n = 0; n < MaskParameters::ValueCount; ++n)
            eff[n] = vadd(eff[n], vmul(wk, splat(v[n])));
    }
    for (int n = 0; n < MaskParameters::ValueCount; ++n)
        eff[n] = additiveEntry(n) ? vadd(splat(base[n]), eff[n]) : oplus(splat(base[n]), eff[n]);
}

// ---------------------------------------------------------------------------
// Shared stages

struct Color {
    V r, g, b;
};

inline V lum(const Color& c) { return lum(c.r, c.g, c.b); }

// Base colour with chroma x 1.4.
inline Color baseColor(const Terms& t)
{
    const float f1 = 1.4f * 1.402f, f2 = 1.4f * 0.71414f, f3 = 1.4f * 0.34414f, f4 = 1.4f * 1.772f;
    Color c;
    c.r = vadd(t.Y, vmul(splat(f1), t.cr));
    c.g = vsub(vsub(t.Y, vmul(splat(f2), t.cr)), vmul(splat(f3), t.cb));
    c.b = vadd(t.Y, vmul(splat(f4), t.cb));
    return c;
}

inline V pow32(V a)
{
    V x = vmul(a, a);
    x = vmul(x, x);
    x = vmul(x, x);
    x = vmul(x, x);
    return vmul(x, x);
}

// White balance with gains from temperature and tint (stage 3).
inline Color whiteBalance(const Terms& t, const Color& c0, V temp, V tint, V tempL, V tintL)
{
    const V one = splat(1.0f);
    auto gains = [&](V tv, V kv, V& gR, V& gG, V& gB) {
        tv = vmin(vmax(tv, splat(-1.0f)), one);
        kv = vmin(vmax(kv, splat(-1.0f)), one);
        const V tp = pos(tv), tn = vmin(tv, zero()), kp = pos(kv), kn = vmin(kv, zero());
        gR = vsub(vsub(one, vmul(splat(0.7f), tp)), vmul(splat(0.35f), kn));
        gG = vsub(vadd(vadd(one, vmul(splat(0.35f), kp)), vmul(splat(0.35f), tn)), vmul(splat(0.525f), tp));
        gB = vsub(vadd(one, vmul(splat(0.7f), tn)), vmul(splat(0.35f), kn));
    };
    V gR, gG, gB, gRL, gGL, gBL;
    gains(temp, tint, gR, gG, gB);
    gains(tempL, tintL, gRL, gGL, gBL);
    const V mL = lum(gRL, gGL, gBL), m = lum(gR, gG, gB), N = vmul(mL, m);
    auto channel = [&](V x0, V gx, V gxL) {
        return gdiv(vmul(N, x0), vmul(vadd(mL, vmul(vsub(gxL, mL), t.Y)), gx));
    };
    return Color{channel(c0.r, gR, gRL), channel(c0.g, gG, gGL), channel(c0.b, gB, gBL)};
}

// White balance with the stored gains (colour bytes of the mask tools).
inline Color whiteBalanceStored(const Terms& t, const Color& c0, const float* v)
{
    const V gR = splat(v[26]), gRL = splat(v[27]), gG = splat(v[28]), gGL = splat(v[29]);
    const V gB = splat(v[30]), gBL = splat(v[31]);
    const V mL = lum(gRL, gGL, gBL), m = lum(gR, gG, gB), N = vmul(mL, m);
    auto channel = [&](V x0, V gx, V gxL) {
        return gdiv(vmul(N, x0), vmul(vadd(mL, vmul(vsub(gxL, mL), t.Y)), gx));
    };
    return Color{channel(c0.r, gR, gRL), channel(c0.g, gG, gGL), channel(c0.b, gB, gBL)};
}

// Protection of extreme tones (stage 4).
inline Color protectTones(const Terms& t, const Color& c0, const Color& c1)
{
    const V L1 = lum(c1);
    const V Y2 = vmul(t.Y, t.Y);
    const V e = vmax(vmul(Y2, Y2), pow32(t.omY));
    const V ome = vsub(splat(1.0f), e);
    auto channel = [&](V x0, V x1) {
        const V below = lt(x0, t.Y);
        const V s = vadd(vmin(L1, when(below, vmax(x1, x0))), when(ge(x0, t.Y), vmax(L1, vmin(x1, x0))));
        return pos(vadd(vmul(e, s), vmul(ome, x1)));
    };
    return Color{channel(c0.r, c1.r), channel(c0.g, c1.g), channel(c0.b, c1.b)};
}

// Boost transform: x^ per channel and the factor f.
inline void boostTransform(const Terms& t, const Color& c, Color& xh, V& f)
{
    const V L = lum(c);
    const V omq = vsub(splat(1.0f), t.q), q2 = vmul(splat(2.0f), t.q), qL = vmul(t.q, L);
    auto channel = [&](V x) { return vsub(vmul(vadd(vmul(omq, x), q2), x), qL); };
    xh = Color{channel(c.r), channel(c.g), channel(c.b)};
    const V avg = vmul(vadd(vadd(c.r, c.g), c.b), splat(0.333333343f));
    const V rho = vmul(vadd(vmul(vsub(max3(c.r, c.g, c.b), avg), splat(0.25f)), L), lum(xh));
    f = gdiv(vmul(L, L), rho);
}

// Colour boost with weight cb (stage 5).
inline Color colorBoostStage(const Terms& t, const Color& c2, float boost)
{
    Color xh;
    V f;
    boostTransform(t, c2, xh, f);
    const V bf = vmul(splat(boost), f), om = splat(1.0f - boost);
    return Color{pos(vadd(vmul(bf, xh.r), vmul(om, c2.r))), pos(vadd(vmul(bf, xh.g), vmul(om, c2.g))),
                 pos(vadd(vmul(bf, xh.b), vmul(om, c2.b)))};
}

// Hue in degrees of a colour, with V, S (stage 6).
inline V hueOf(const Color& c, V& Vmax, V& S)
{
    Vmax = max3(c.r, c.g, c.b);
    const V D = vsub(Vmax, min3(c.r, c.g, c.b));
    S = gdiv(D, Vmax);
    const V Dpos = gt(D, zero());
    V h = when(vand(eq(c.r, Vmax), Dpos), gdiv(vsub(c.g, c.b), D));
    h = vadd(h, when(vand(eq(c.g, Vmax), eq(h, zero())), vadd(gdiv(vsub(c.b, c.r), D), splat(2.0f))));
    h = vmul(splat(60.0f),
             vadd(h, when(vand(eq(h, zero()), eq(c.b, Vmax)), vadd(gdiv(vsub(c.r, c.g), D), splat(4.0f)))));
    return vadd(h, when(lt(h, zero()), splat(360.0f)));
}

inline V modHue(V x)
{
    const V y = vadd(x, splat(360000.0f));
    return vsub(y, vmul(splat(360.0f), truncf(vmul(y, splat(0.0027777778f)))));
}

// hsvToRgb4
inline Color hsvToRgb4(V H, V S, V Vv)
{
    const V one = splat(1.0f);
    H = vsub(H, when(ge(H, splat(360.0f)), splat(360.0f)));
    H = vsub(H, when(ge(H, splat(360.0f)), splat(360.0f)));
    const V x = vmul(vadd(H, splat(360000.0f)), splat(0.016666668f));
    const V ti = truncf(x);
    const V f = vsub(x, ti);
    V n = vsub(ti, vmul(splat(6.0f), truncf(vmul(ti, splat(0.166666672f)))));
    n = vsub(n, when(ge(n, splat(6.0f)), splat(6.0f)));
    n = vadd(n, when(lt(n, zero()), splat(6.0f)));
    const V lo = vmul(Vv, vsub(one, S));
    const V dn = vmul(Vv, vsub(one, vmul(S, f)));
    const V up = vmul(Vv, vsub(one, vmul(S, vsub(one, f))));
    const V n0 = eq(n, zero()), n1 = eq(n, one), n2 = eq(n, splat(2.0f));
    const V n3 = eq(n, splat(3.0f)), n4 = eq(n, splat(4.0f)), n5 = eq(n, splat(5.0f));
    Color c;
    c.r = sel(vor(n0, n5), Vv, sel(n1, dn, sel(n4, up, lo)));
    c.g = sel(vor(n1, n2), Vv, sel(n0, up, sel(n3, dn, lo)));
    c.b = sel(vor(n3, n4), Vv, sel(n2, up, sel(n5, dn, lo)));
    return c;
}

// Stage 6 up to c4 and H3; iH receives the hue index of the charts.
inline Color hueStage(const RenderContext& c, const Terms& t, const Color& c3, V hue, V hueL, V& H3, V& S,
                      Index4& iH)
{
    const Parameters& p = *c.parameters;
    V Vmax;
    const V h = hueOf(c3, Vmax, S);
    const V H0 = vadd(h, vmul(splat(100.0f), vadd(hue, vmul(hueL, t.T))));
    V H1 = H0;
    if (c.tablePresent[2])
        H1 = vadd(H1, vmul(splat(180.0f), gather(p.tables[2], t.iT)));
    const V H1m = modHue(H1);
    const Index4 i1 = toIndex(index255(vmul(H1m, splat(0.7111111f))));
    V H2 = H1m;
    if (c.tablePresent[0])
        H2 = vadd(H2, vmul(splat(50.0f), gather(p.tables[0], i1)));
    if (c.tablePresent[1])
        H2 = vadd(H2, vmul(vmul(splat(50.0f), t.T), gather(p.tables[1], i1)));
    H3 = modHue(H2);
    iH = toIndex(index255(vmul(H3, splat(0.7111111f))));
    return hsvToRgb4(H3, S, Vmax);
}

// Luminance transfer of c to the target Lt (stage 11, shared with the neutral kernel).
inline Color transfer(const Terms& t, const Color& c, V Lt)
{
    const V one = splat(1.0f);
    const V on = gt(Lt, zero());
    const Color cp{when(on, c.r), when(on, c.g), when(on, c.b)};
    const V Lc = lum(cp);
    const V delta = vsub(Lt, Lc);
    const Color Q{clamp01(cp.r), clamp01(cp.g), clamp01(cp.b)};
    const V den = vsub(lum(vmul(Q.r, Q.r), vmul(Q.g, Q.g), vmul(Q.b, Q.b)), Lc);
    const V phi = when(ne(den, zero()), vdiv(delta, den));
    const V r = gdiv(Lt, Lc);
    const V o32 = pow32(t.omY);
    V o16 = vmul(t.omY, t.omY);
    o16 = vmul(o16, o16);
    o16 = vmul(o16, o16);
    o16 = vmul(o16, o16);
    const V o48 = vmul(o32, o16);
    const V LcPos = gt(Lc, zero());
    const V a = when(LcPos, vadd(vmul(vsub(one, o48), vsub(r, one)), one));
    const V z = vsub(Lt, vmul(Lc, a));
    const Color lin{vadd(vmul(a, cp.r), z), vadd(vmul(a, cp.g), z), vadd(vmul(a, cp.b), z)};
    const V mu = clamp01(vmul(splat(0.5f), max3(lin.r, lin.g, lin.b)));
    const V nu = when(LcPos, vmul(vsub(one, mu), r));
    const V zeta = sq(vmin(one, vadd(vadd(vmul(cp.r, lin.r), vmul(cp.g, lin.g)), vmul(cp.b, lin.b))));
    const V darken = ge(Lc, Lt);
    const V omz = vsub(one, zeta), zd = vmul(zeta, delta);
    auto channel = [&](V x, V qx, V lx) {
        const V dk = vadd(vmul(vadd(vmul(vsub(vmul(qx, qx), qx), phi), x), mu), vmul(nu, x));
        const V br = vadd(vadd(vmul(vsub(lx, x), omz), x), zd);
        return sel(darken, dk, br);
    };
    return Color{channel(cp.r, Q.r, lin.r), channel(cp.g, Q.g, lin.g), channel(cp.b, Q.b, lin.b)};
}

// Highlight compression (stage 17).
inline Color compressHighlights(const Color& c)
{
    const V one = splat(1.0f);
    const V Lh = vmin(one, lum(c));
    const V M = vmax(one, max3(c.r, c.g, c.b));
    const V M2 = vmul(M, M);
    const V kh = vmul(vadd(vdiv(one, vmul(M2, M2)), one), splat(0.5f));
    return Color{clamp01(vadd(vmul(vsub(c.r, Lh), kh), Lh)), clamp01(vadd(vmul(vsub(c.g, Lh), kh), Lh)),
                 clamp01(vadd(vmul(vsub(c.b, Lh), kh), Lh))};
}

// ---------------------------------------------------------------------------
// Chart terms

struct Charts {
    const RenderContext& c;
    const Terms& t;
    const Index4& iH;
    V wC, wL;

    // K of the parameter whose tables are a, a + 1, a + 2.
    V term(int a, bool doubleHue) const
    {
        const Parameters& p = *c.parameters;
        V k = zero();
        if (c.tablePresent[a]) {
            k = vmul(gather(p.tables[a], iH), wC);
            if (doubleHue)
                k = vmul(k, splat(2.0f));
        }
        if (c.tablePresent[a + 1]) {
            V b = vmul(gather(p.tables[a + 1], iH), wL);
            if (doubleHue)
                b = vmul(b, splat(2.0f));
            k = vadd(k, b);
        }
        if (c.tablePresent[a + 2])
            k = vadd(k, gather(p.tables[a + 2], t.iT));
        return k;
    }
};

// applyRgbCurves4: adds the deltas of the base curves and of the active masks' curves.
inline Color applyRgbCurves4(const RenderContext& c, const Weights& w, const Color& x)
{
    const Parameters& p = *c.parameters;
    bool anyCurve = false;
    for (int i = 0; i < 4; ++i)
        anyCurve = anyCurve || !p.base.curveIdentity[i];
    for (int e = 0; e < c.enabledCount && !anyCurve; ++e) {
        const int k = c.enabledMasks[e];
        if (!w.active[k])
            continue;
        for (int i = 0; i < 4; ++i)
            anyCurve = anyCurve || !p.maskBlocks[k - 1].curveIdentity[i];
    }
    if (!anyCurve)
        return x;
    auto channel = [&](V v, int curve) {
        const V h = clamp01(v);
        const V h255 = vmul(splat(255.0f), h);
        const VI ii = _mm_cvttps_epi32(h255);
        const V f = vsub(h255, cvt(ii));
        const V omf = vsub(splat(1.0f), f);
        const Index4 i0 = toIndex(ii);
        const Index4 i1 = toIndex(_mm_add_epi32(ii, _mm_set1_epi32(1)));
        auto delta = [&](const float* e) {
            return vadd(vmul(omf, vsub(gather(e, i0), h)), vmul(f, vsub(gather(e, i1), h)));
        };
        V acc = v;
        if (!p.base.curveIdentity[curve])
            acc = vadd(acc, delta(p.base.curves[curve]));
        if (!p.base.curveIdentity[0])
            acc = vadd(acc, delta(p.base.curves[0]));
        for (int e = 0; e < c.enabledCount; ++e) {
            const int k = c.enabledMasks[e];
            if (!w.active[k])
                continue;
            const MaskParameters& m = p.maskBlocks[k - 1];
            if (!m.curveIdentity[curve])
                acc = vadd(acc, vmul(w.slot[k], delta(m.curves[curve])));
            if (!m.curveIdentity[0])
                acc = vadd(acc, vmul(w.slot[k], delta(m.curves[0])));
        }
        return acc;
    };
    return Color{channel(x.r, 1), channel(x.g, 2), channel(x.b, 3)};
}

// ---------------------------------------------------------------------------
// Full kernel: final colour clamped to 0..1, and the weights (overlay byte).

inline Color fullColor(const RenderContext& c, const PointHDR* src, Weights& w, bool wantOverlay)
{
    using MP = MaskParameters;
    const V one = splat(1.0f);
    Terms t;
    Bytes bytes;
    unpackPixels4(src, t, &bytes);
    maskWeights4(c, bytes, w, wantOverlay);
    V eff[MaskParameters::ValueCount];
    effectiveValues(c, w, eff);
    auto P = [&eff](int n) { return eff[n]; };

    // 3. White balance.
    const Color c0 = baseColor(t);
    const Color c1 = whiteBalance(t, c0, P(MP::Temperature), P(MP::Tint), P(MP::TemperatureLights),
                                  P(MP::TintLights));
    // 4, 5.
    const Color c2 = protectTones(t, c0, c1);
    const Color c3 = colorBoostStage(t, c2, c.colorBoost);
    // 6. Hue.
    V H3, S;
    Index4 iH;
    const Color c4 = hueStage(c, t, c3, P(MP::Hue), P(MP::HueLights), H3, S, iH);
    const V L3 = lum(c3), L4 = lum(c4);
    const Color c5{pos(vsub(vadd(c4.r, L3), L4)), pos(vsub(vadd(c4.g, L3), L4)), pos(vsub(vadd(c4.b, L3), L4))};
    const V L5 = lum(c5);

    // 7. Saturation amount and chart weights.
    const Parameters& p = *c.parameters;
    V kSat = zero();
    if (c.tablePresent[21])
        kSat = gather(p.tables[21], iH);
    if (c.tablePresent[22])
        kSat = vadd(kSat, vmul(t.T, gather(p.tables[22], iH)));
    if (c.tablePresent[23])
        kSat = vadd(kSat, gather(p.tables[23], t.iT));
    const V sat = oplus(vadd(P(MP::Saturation), vmul(P(MP::SaturationLights), t.T)), kSat);
    const V sat2 = sel(gt(sat, zero()), vmul(splat(2.0f), vmul(sat, sat)), sat);
    Charts charts{c, t, iH, zero(), zero()};
    charts.wC = vmul(vmul(S, splat(c.iccSaturationFactor)), vmax(one, vadd(one, sat2)));
    charts.wL = vmul(t.T4, charts.wC);

    // 8. Amounts.
    const V el = oplus(vadd(P(MP::EmphasizingLight), vmul(P(MP::EmphasizingLightLights), t.T4)), charts.term(12, false));
    const V el2 = sel(gt(el, splat(0.5f)), vmul(splat(2.0f), vmul(el, el)), el);
    const V WP = P(MP::WhitePoint), BP = P(MP::BlackPoint);
    const V wp = vmul(vadd(vabs(WP), one), WP);
    const V fW = vadd(one, when(lt(wp, zero()), vmul(splat(0.25f), wp)));
    const V bp = vmul(vadd(vabs(BP), one), BP);
    const V T4p = vmul(t.T2, t.T2);
    const V T8 = vmul(T4p, T4p);
    const V hp = vmul(vmul(vmul(vmul(splat(-8.0f), P(MP::HighlightsProtection)), t.omY), T8), L5);

    // 9. Black point and positive white point.
    const V beta = when(gt(bp, zero()), vmul(splat(0.05f), bp));
    const V opb = vadd(one, beta);
    const V sY = sq(t.Y);
    const V u = vmul(vsub(one, sY), vsub(one, sY));
    const V omu = vsub(one, u);
    auto blackPoint = [&](V x5) {
        const V a = pos(vsub(vmul(opb, sq(x5)), beta));
        return pos(vadd(vmul(omu, pos(vsub(vmul(opb, x5), beta))), vmul(u, vmul(a, a))));
    };
    const Color c6{blackPoint(c5.r), blackPoint(c5.g), blackPoint(c5.b)};
    const V gamma = vadd(one, when(gt(wp, zero()), vmul(vmul(splat(0.375f), wp), vsub(one, t.T2))));
    const Color c7{vmul(gamma, c6.r), vmul(gamma, c6.g), vmul(gamma, c6.b)};
    const V L7 = lum(c7);

    // 10. Tone target.
    const V omT2 = t.q;
    const V omT3 = vmul(omT2, t.omT);
    const V omT4 = vmul(omT2, omT2);
    const V tau = vmul(vsub(one, omT4), omT3);
    const V mid = vmul(vmul(vmul(vmul(splat(3.0f), tau), L7), vsub(one, t.T2)), P(MP::Midtones));
    const V Sh = P(MP::Shadows);
    const V omY3 = vmul(vmul(t.omY, t.omY), t.omY);
    const V shW = vmul(vmul(splat(1.8f), Sh), omY3);
    const V sL7 = sq(L7);
    const V shPos = vmin(vmul(vmul(splat(2.0f), sL7), Sh),
                         vmul(when(gt(sY, zero()),
                                   vsub(vdiv(vmul(vadd(vmul(vmul(splat(4.0f), t.omY), t.d2), one), L7), sY), L7)),
                              shW));
    const V shNeg = vmul(vsub(L7, vmul(t.T, L7)), shW);
    const V sh = sel(gt(Sh, zero()), shPos, shNeg);
    const V B = P(MP::Brightness), BL = P(MP::BrightnessLights);
    const V br = vadd(vmul(vmul(splat(2.0f), vadd(vmul(vabs(BL), BL), BL)),
                           vsub(vmul(splat(2.0f), t.T2), vmul(t.YT, t.YT))),
                      vmul(splat(0.833f), vadd(vmul(vabs(B), B), B)));
    const V bAmt = vadd(splat(c.shadowLift), oplus(br, charts.term(3, false)));
    const V sT = sq(t.T);
    const V bright = vmul(vmin(vmul(splat(2.0f), sL7), when(gt(sT, zero()), vsub(vdiv(L7, sT), L7))), bAmt);
    const V mb = vmul(vmul(vmul(vmul(splat(2.0f), P(MP::MidtonesBlacks)), vadd(t.Y, t.T)), tau), omT2);
    const V L8 = vsub(vadd(vadd(vadd(L7, mid), sh), bright), mb);
    const V Bl = P(MP::Blacks);
    const V kb = vmul(vadd(vabs(Bl), one), Bl);
    const V kappa = vmul(vmul(vmul(splat(0.077f), kb), t.Y), vmax(one, sq(gdiv(L8, L7))));
    V omega = vsub(one, clamp01(L7));
    omega = vmul(omega, omega);
    omega = vmul(omega, omega);
    const V term1 = when(vand(gt(kb, zero()), gt(t.T, zero())), gdiv(vmul(kappa, omega), t.T));
    const V L6 = lum(c6);
    const V blackFactor = vadd(one, when(vand(gt(L5, zero()), gt(bp, zero())), vsub(gdiv(L6, L5), one)));
    const V term2 = when(le(kb, zero()),
                         vmul(vmul(vmul(vdiv(omega, vadd(splat(0.01f), t.T)), kappa), omega), blackFactor));
    const V L9 = vsub(vsub(L8, term1), term2);

    // 11. Transfer, highlight term, negative white point.
    const Color tr = transfer(t, c7, L9);
    const Color c9{vmul(fW, vadd(hp, tr.r)), vmul(fW, vadd(hp, tr.g)), vmul(fW, vadd(hp, tr.b))};
    const V L10 = lum(c9);

    // 12. Details and midtone contrast.
    const V det = oplus(vadd(P(MP::Details), vmul(P(MP::DetailsLights), t.T4)), charts.term(15, true));
    const V mc = oplus(vadd(P(MP::MidtoneContrast), vmul(P(MP::MidtoneContrastLights), t.T4)), charts.term(9, false));
    const V ratio10 = vmul(L10, t.invY);
    const V dt = when(gt(ratio10, splat(0.0001f)),
                      vmul(sq(ratio10), vadd(vmul(det, t.d0), vmul(vmul(mc, t.d1), splat(0.8f)))));
    const V Y2 = vmul(t.Y, t.Y), omY2 = vsub(one, Y2);
    const Color wx{vadd(vmul(pos(vsub(one, c5.r)), Y2), omY2), vadd(vmul(pos(vsub(one, c5.g)), Y2), omY2),
                   vadd(vmul(pos(vsub(one, c5.b)), Y2), omY2)};
    const V inv = gdiv(one, vdiv(vadd(vadd(wx.r, wx.g), wx.b), splat(3.0f)));
    const V lam = clamp01(L10);
    const V mul = vmul(vsub(one, lam), gdiv(vadd(L10, dt), L10));
    const V dti = vmul(dt, inv);
    auto detail = [&](V x9, V w) { return vadd(vmul(vadd(vmul(dti, w), x9), lam), vmul(mul, x9)); };
    const Color c11{detail(c9.r, wx.r), detail(c9.g, wx.g), detail(c9.b, wx.b)};
    const V L11 = lum(c11);

    // 13. LightsBlacks.
    const V T3 = vmul(t.T2, t.T);
    const V lb = vmul(vmul(vmul(splat(-8.5f), P(MP::LightsBlacks)), T3), omT3);
    const V top = vmax(one, vadd(max3(c11.r, c11.g, c11.b), splat(0.05f)));
    const Color uu{vsub(top, c11.r), vsub(top, c11.g), vsub(top, c11.b)};
    const V Lp = lum(vadd(c11.r, vmul(lb, uu.r)), vadd(c11.g, vmul(lb, uu.g)), vadd(c11.b, vmul(lb, uu.b)));
    const V dL = vsub(L11, Lp);
    const V alpha = vmul(vmul(when(ne(L11, Lp), vdiv(vabs(lb), vabs(dL))), lb), splat(0.5f));
    const V betap = vmul(vadd(gdiv(vadd(L11, lb), L11), one), splat(0.5f));
    const Color c12{pos(vadd(vmul(alpha, uu.r), vmul(betap, c11.r))), pos(vadd(vmul(alpha, uu.g), vmul(betap, c11.g))),
                    pos(vadd(vmul(alpha, uu.b), vmul(betap, c11.b)))};
    const V L12 = pos(lum(c12));

    // 14. Lights.
    const V Li = P(MP::Lights);
    const V eta = vmul(vmul(vadd(when(lt(Li, zero()), vsub(vmul(vmul(splat(2.0f), t.T), t.omT), splat(0.5f))),
                                 splat(0.5f)),
                            t.T2),
                       Li);
    const V psi = gdiv(L12, vmax(L12, vadd(L12, eta)));
    const V eps = vmul(vmul(vmul(psi, psi), eta), inv);
    const V ratio14 = gdiv(vadd(vmul(vadd(vmul(pos(vsub(one, L5)), Y2), omY2), eps), L12), L12);
    auto lights = [&](V x12, V w) { return vmul(vadd(vadd(vmul(ratio14, x12), vmul(eps, w)), x12), splat(0.5f)); };
    const Color c13{lights(c12.r, wx.r), lights(c12.g, wx.g), lights(c12.b, wx.b)};

    // 15. Emphasizing light.
    const V L13 = vsub(vadd(vdiv(lum(c13), vadd(one, when(gt(wp, zero()), vmul(splat(0.375f), wp)))), mb), mid);
    const V ell = clamp01(L13);
    const V ep = vmul(el2, vmul(t.omY, t.omY));
    const V g1 = vadd(vmul(vsub(when(gt(L13, zero()),
                                     vdiv(vdiv(vmul(vadd(t.omY, ell), L13), vsub(splat(1.0001f), ell)), L13)),
                                one),
                           ep),
                      one);
    const V g = sel(lt(el2, zero()), pos(vsub(vadd(vmul(vmul(splat(3.5f), ell), ep), one), vmul(t.T, ep))), g1);
    const Color c14{vmul(g, c13.r), vmul(g, c13.g), vmul(g, c13.b)};

    // 16. Clarity and negative black point.
    V m = clamp01(vmul(vsub(max3(c14.r, c14.g, c14.b), splat(0.9f)), splat(10.0f)));
    const V om2 = vsub(one, vmul(m, m));
    const Color nn{vsub(one, pos(vmul(vmin(one, c14.r), om2))), vsub(one, pos(vmul(vmin(one, c14.g), om2))),
                   vsub(one, pos(vmul(vmin(one, c14.b), om2)))};
    const V Ln = lum(nn);
    const V L14 = lum(c14);
    const V cl = oplus(vadd(P(MP::Clarity), vmul(P(MP::ClarityLights), t.T4)), charts.term(18, false));
    const V r14 = vmul(L14, t.invY);
    const V ct = vmul(vmul(vmul(when(gt(r14, splat(0.0001f)), vadd(sq(r14), r14)), t.d2), cl), splat(0.5f));
    const V rhoc = gdiv(ct, Ln);
    const V same = vor(vand(lt(rhoc, zero()), le(cl, zero())), vand(gt(rhoc, zero()), gt(cl, zero())));
    const V betan = when(lt(bp, zero()), vmul(splat(0.125f), bp));
    const V opbn = vadd(one, betan);
    const V scale14 = gdiv(vadd(L14, ct), L14);
    auto clarity = [&](V x14, V n) {
        return vsub(vmul(sel(same, vmul(x14, scale14), vadd(x14, vmul(rhoc, n))), opbn), betan);
    };
    const Color c15{clarity(c14.r, nn.r), clarity(c14.g, nn.g), clarity(c14.b, nn.b)};

    // 17. Highlight compression.
    const Color c16 = compressHighlights(c15);

    // 18. Vibrance and saturation.
    const V vib = vadd(P(MP::Vibrance), vmul(vmul(splat(2.0f), P(MP::VibranceLights)), t.T));
    const V mn = min3(c15.r, c15.g, c15.b), mx = max3(c15.r, c15.g, c15.b);
    const V Hs = vsub(H3, when(gt(H3, splat(180.0f)), splat(360.0f)));
    const V dh = vmul(vmin(splat(60.0f), vabs(vsub(Hs, splat(15.0f)))), splat(0.016666668f));
    const V Sx = gdiv(vmul(splat(c.iccSaturationFactor), vsub(mx, mn)), mx);
    const V vibPos = gt(vib, zero());
    const V dh2 = vsub(one, vmul(dh, dh));
    const V va = vmul(vmul(vmul(vmul(vmul(pos(vadd(one, when(vibPos, sat2))), vmin(one, vsub(splat(2.0f), vmin(splat(2.0f), vadd(mn, mx))))),
                                      vsub(one, vmin(one, Sx))),
                                 vib),
                            vsub(splat(1.3f), when(vibPos, vmul(dh2, dh2)))),
                       splat(2.5f));
    const V s3 = vmax(splat(-1.0f), vadd(va, sat2));
    Color xh16;
    V f16;
    boostTransform(t, c16, xh16, f16);
    const V L16 = lum(c16);
    const V sf = vmul(pos(s3), f16);
    const V oms = vsub(one, vabs(s3));
    const V grey = when(le(s3, zero()), vmul(vsub(zero(), s3), L16));
    const Color c17{vadd(vadd(vmul(sf, xh16.r), vmul(oms, c16.r)), grey), vadd(vadd(vmul(sf, xh16.g), vmul(oms, c16.g)), grey),
                    vadd(vadd(vmul(sf, xh16.b), vmul(oms, c16.b)), grey)};

    // 19. Contrast.
    const V rho = vmul(vmul(lum(c17), t.T), t.invY);
    const V co = oplus(vadd(P(MP::Contrast), vmul(P(MP::ContrastLights), t.T4)), charts.term(6, false));
    const V half = splat(0.5f);
    const V kc = vadd(vmul(vmul(vsub(half, vabs(vsub(half, vmin(one, rho)))), co), splat(1.8f)), one);
    const V mc19 = gdiv(pos(vadd(vmul(vsub(rho, half), kc), half)), rho);
    auto contrast = [&](V x) {
        const V xp = pos(x);
        return pos(vmul(vadd(vadd(vmul(xp, mc19), vmul(vsub(xp, half), kc)), half), half));
    };
    const Color c18{contrast(c17.r), contrast(c17.g), contrast(c17.b)};

    // 20. Sharpening.
    const V L18 = lum(c18);
    const V hf = clamp01(vmul(vsub(L18, splat(0.9f)), splat(10.0f)));
    const V r18 = vmul(L18, t.invY);
    const V Shp = P(MP::Sharpening);
    const V st = vmul(vmul(vmul(vadd(sq(r18), r18), sel(gt(Shp, zero()), splat(2.0f), splat(0.5f))), Shp), t.dd);
    const V stNeg = lt(st, zero());
    const V hf2 = vmul(vsub(one, vmul(hf, hf)), st);
    const V scale18 = gdiv(vadd(L18, st), L18);
    auto sharpen = [&](V x) { return sel(stNeg, pos(vadd(x, hf2)), pos(vmul(x, scale18))); };
    const Color c19{sharpen(c18.r), sharpen(c18.g), sharpen(c18.b)};

    // 21. Channel bends.
    const V pR = vadd(P(MP::Red), vmul(P(MP::RedLights), t.T));
    const V pG = vadd(P(MP::Green), vmul(P(MP::GreenLights), t.T));
    const V pB = vadd(P(MP::Blue), vmul(P(MP::BlueLights), t.T));
    auto bend = [&](V x, V pp) { return vadd(x, vmul(pp, vsub(sq(x), x))); };
    const Color c20{bend(c19.r, pR), bend(c19.g, pG), bend(c19.b, pB)};
    const V L19 = lum(c19), L20 = lum(c20);
    const V below = lt(L20, L19);
    const V dL20 = vsub(L19, L20);
    auto restore = [&](V x) { return sel(below, vadd(x, dL20), gdiv(vmul(x, L19), L20)); };
    const Color c21{restore(c20.r), restore(c20.g), restore(c20.b)};

    // 22. Curves; 23. output.
    const Color c22 = applyRgbCurves4(c, w, c21);
    return Color{clamp01(c22.r), clamp01(c22.g), clamp01(c22.b)};
}

// ---------------------------------------------------------------------------
// Neutral kernel

inline Color neutralColor(const RenderContext& c, const PointHDR* src)
{
    Terms t;
    unpackPixels4(src, t, nullptr);
    const Color b = baseColor(t);
    const Color c0{pos(b.r), pos(b.g), pos(b.b)};
    const Color c3 = colorBoostStage(t, c0, c.colorBoost);
    const V L = lum(c3);
    const V sT = sq(t.T);
    const V Lt = vadd(L, vmul(splat(c.shadowLift),
                              vmin(vmul(splat(2.0f), sq(L)), when(gt(sT, zero()), vsub(vdiv(L, sT), L)))));
    return compressHighlights(transfer(t, c3, Lt));
}

// ---------------------------------------------------------------------------
// Stores

inline void storeBytes(const Color& c, float scale, int out[3][4])
{
    _mm_storeu_si128(reinterpret_cast<VI*>(out[0]), _mm_cvttps_epi32(vmul(splat(scale), c.r)));
    _mm_storeu_si128(reinterpret_cast<VI*>(out[1]), _mm_cvttps_epi32(vmul(splat(scale), c.g)));
    _mm_storeu_si128(reinterpret_cast<VI*>(out[2]), _mm_cvttps_epi32(vmul(splat(scale), c.b)));
}

inline void store(const Color& c, const VI* overlay, RenderKernel::RGB32* d)
{
    const VI r = _mm_cvttps_epi32(vmul(splat(255.0f), c.r));
    const VI g = _mm_cvttps_epi32(vmul(splat(255.0f), c.g));
    const VI b = _mm_cvttps_epi32(vmul(splat(255.0f), c.b));
    VI word = _mm_or_si128(_mm_or_si128(r, _mm_slli_epi32(g, 8)), _mm_slli_epi32(b, 16));
    if (overlay)
        word = _mm_or_si128(word, _mm_slli_epi32(_mm_and_si128(*overlay, _mm_set1_epi32(255)), 24));
    _mm_storeu_si128(reinterpret_cast<VI*>(d), word);
}

inline void store(const Color& c, const VI*, RenderKernel::RGB24* d)
{
    int v[3][4];
    storeBytes(c, 255.0f, v);
    for (int i = 0; i < 4; ++i) {
        d[i].r = (unsigned char)v[0][i];
        d[i].g = (unsigned char)v[1][i];
        d[i].b = (unsigned char)v[2][i];
    }
}

inline void store(const Color& c, const VI*, RenderKernel::RGB48* d)
{
#if KERNEL_SSE41
    const VI r = _mm_cvttps_epi32(vmul(splat(65535.0f), c.r));
    const VI g = _mm_cvttps_epi32(vmul(splat(65535.0f), c.g));
    const VI b = _mm_cvttps_epi32(vmul(splat(65535.0f), c.b));
    alignas(16) unsigned short rg[8], bb[8];
    _mm_store_si128(reinterpret_cast<VI*>(rg), _mm_packus_epi32(r, g));
    _mm_store_si128(reinterpret_cast<VI*>(bb), _mm_packus_epi32(b, b));
    for (int i = 0; i < 4; ++i) {
        d[i].r = rg[i];
        d[i].g = rg[4 + i];
        d[i].b = bb[i];
    }
#else
    int v[3][4];
    storeBytes(c, 65535.0f, v);
    for (int i = 0; i < 4; ++i) {
        d[i].r = (unsigned short)v[0][i];
        d[i].g = (unsigned short)v[1][i];
        d[i].b = (unsigned short)v[2][i];
    }
#endif
}

inline void store(const Color& c, const VI*, RenderKernel::RGB96* d)
{
    alignas(16) float r[4], g[4], b[4];
    _mm_store_ps(r, c.r);
    _mm_store_ps(g, c.g);
    _mm_store_ps(b, c.b);
    for (int i = 0; i < 4; ++i) {
        d[i].r = r[i];
        d[i].g = g[i];
        d[i].b = b[i];
    }
}

// renderPixels4 over count records.
template <class Px>
void renderFull(const RenderContext& c, const PointHDR* src, void* dst, int count)
{
    Px* d = static_cast<Px*>(dst);
    constexpr bool overlay = std::is_same<Px, RenderKernel::RGB32>::value;
    Weights w;
    for (int i = 0; i + 4 <= count; i += 4) {
        const Color col = fullColor(c, src + i, w, overlay);
        store(col, overlay ? &w.overlay : nullptr, d + i);
    }
}

// renderPixels4Neutral over count records.
template <class Px>
void renderNeutral(const RenderContext& c, const PointHDR* src, void* dst, int count)
{
    Px* d = static_cast<Px*>(dst);
    const VI none = _mm_setzero_si128();
    for (int i = 0; i + 4 <= count; i += 4)
        store(neutralColor(c, src + i), &none, d + i);
}

void renderOne(const RenderContext& c, const PointHDR& p, unsigned char* rgb, bool neutral)
{
    const PointHDR four[4] = {p, p, p, p};
    Color col;
    if (neutral) {
        col = neutralColor(c, four);
    } else {
        Weights w;
        col = fullColor(c, four, w, false);
    }
    int v[3][4];
    storeBytes(col, 255.0f, v);
    rgb[0] = (unsigned char)v[0][0];
    rgb[1] = (unsigned char)v[1][0];
    rgb[2] = (unsigned char)v[2][0];
}

// ---------------------------------------------------------------------------
// Colour bytes for the mask tools, from the base block alone.

void rgbBytes(const RenderContext& c, PointHDR* records, int count)
{
    using MP = MaskParameters;
    const float* v = c.parameters->base.values;
    const V one = splat(1.0f);
    for (int i = 0; i + 4 <= count; i += 4) {
        PointHDR* rec = records + i;
        Terms t;
        unpackPixels4(rec, t, nullptr);
        const Color c0 = baseColor(t);
        const Color c1 = whiteBalanceStored(t, c0, v);
        const Color c3 = colorBoostStage(t, protectTones(t, c0, c1), c.colorBoost);
        const V L3 = lum(c3);

        // Tone target.
        const V Sh = splat(v[MP::Shadows]);
        const V omY3 = vmul(vmul(t.omY, t.omY), t.omY);
        const V shW = vmul(vmul(splat(1.8f), Sh), omY3);
        const V B = splat(v[MP::Brightness]), BL = splat(v[MP::BrightnessLights]);
        const V br = vadd(vmul(vmul(splat(2.0f), vadd(vmul(vabs(BL), BL), BL)),
                               vsub(vmul(splat(2.0f), t.T2), vmul(t.YT, t.YT))),
                          vmul(splat(0.833f), vadd(vmul(vabs(B), B), B)));
        const V sY = sq(t.Y), sL3 = sq(L3), sT = sq(t.T);
        V shTerm;
        if (v[MP::Shadows] > 0.0f)
            shTerm = vmin(vmul(vmul(splat(2.0f), sL3), Sh),
                          vmul(when(gt(sY, zero()),
                                    vsub(vdiv(vmul(vadd(one, vmul(vmul(splat(4.0f), t.d2), t.omY)), L3), sY), L3)),
                               shW));
        else
            shTerm = vmul(vsub(L3, vmul(t.T, L3)), shW);
        const V Lt = vadd(vadd(L3, shTerm),
                          vmul(vadd(splat(c.shadowLift), br),
                               vmin(when(gt(sT, zero()), vsub(vdiv(L3, sT), L3)), vmul(splat(2.0f), sL3))));

        // Simple transfer.
        const V ratio = vmul(splat(0.7f), gdiv(Lt, L3));
        const V dl = vsub(Lt, L3);
        auto simple = [&](V x) { return pos(vadd(vmul(x, ratio), vmul(splat(0.3f), vadd(x, dl)))); };
        Color x{simple(c3.r), simple(c3.g), simple(c3.b)};

        // Midtone contrast and emphasizing light.
        const V S = lum(x);
        const V ell = clamp01(S);
        const V rs = vmul(S, t.invY);
        const V W = when(gt(rs, splat(0.0001f)),
                         vmul(vmul(vmul(sq(rs), t.d1),
                                   vadd(splat(v[MP::MidtoneContrast]), vmul(t.T4, splat(v[MP::MidtoneContrastLights])))),
                              splat(0.8f)));
        const V mul = vmul(vsub(one, ell), gdiv(vadd(S, W), S));
        const V el = vadd(splat(v[MP::EmphasizingLight]), vmul(t.T4, splat(v[MP::EmphasizingLightLights])));
        const V el2 = sel(gt(el, splat(0.5f)), vmul(splat(2.0f), vmul(el, el)), el);
        const V ep = vmul(el2, vmul(t.omY, t.omY));
        const V g1 = vadd(one, vmul(ep, vsub(when(gt(S, zero()),
                                                  vdiv(vdiv(vmul(vadd(t.omY, ell), S), vsub(splat(1.0001f), ell)), S)),
                                             one)));
        const V g = sel(lt(el2, zero()), pos(vadd(vsub(one, vmul(t.T, ep)), vmul(vmul(splat(3.5f), ell), ep))), g1);
        auto local = [&](V xx) { return vmul(vadd(vmul(xx, mul), vmul(ell, vadd(xx, W))), g); };
        x = Color{local(x.r), local(x.g), local(x.b)};

        // Highlight compression without the final clamp.
        const V Lh = vmin(one, lum(x));
        const V M = vmax(one, max3(x.r, x.g, x.b));
        const V M2 = vmul(M, M);
        const V kh = vmul(splat(0.5f), vadd(one, vdiv(one, vmul(M2, M2))));
        auto compress = [&](V xx) { return vadd(Lh, vmul(kh, vsub(xx, Lh))); };
        x = Color{compress(x.r), compress(x.g), compress(x.b)};

        // ICC saturation.
        const V L = lum(x);
        const V icc = splat(c.iccSaturationFactor);
        auto iccSat = [&](V xx) { return clamp01(vadd(L, vmul(vsub(xx, L), icc))); };
        x = Color{iccSat(x.r), iccSat(x.g), iccSat(x.b)};

        // Saturation.
        const V s = vadd(splat(v[MP::Saturation]), vmul(splat(v[MP::SaturationLights]), t.T));
        const V s2 = vmax(splat(-1.0f), sel(gt(s, zero()), vmul(splat(2.0f), vmul(s, s)), s));
        Color xh;
        V f;
        boostTransform(t, x, xh, f);
        const V Lx = lum(x);
        const V sf = vmul(pos(s2), f);
        const V oms = vsub(one, vabs(s2));
        const V grey = when(le(s2, zero()), vmul(vsub(zero(), s2), Lx));
        auto saturate = [&](V xx, V hh) { return clamp01(vadd(vadd(vmul(sf, hh), vmul(oms, xx)), grey)); };
        x = Color{saturate(x.r, xh.r), saturate(x.g, xh.g), saturate(x.b, xh.b)};

        int out[3][4];
        storeBytes(x, 255.0f, out);
        for (int k = 0; k < 4; ++k) {
            rec[k].R = (unsigned char)out[0][k];
            rec[k].G = (unsigned char)out[1][k];
            rec[k].B = (unsigned char)out[2][k];
        }
    }
}

// ---------------------------------------------------------------------------
// Colour of one record after white balance, colour boost and hue.

void colorAt(const RenderContext& c, const PointHDR& p, float* rgb)
{
    using MP = MaskParameters;
    const PointHDR four[4] = {p, p, p, p};
    Terms t;
    Bytes bytes;
    unpackPixels4(four, t, &bytes);
    Weights w;
    maskWeights4(c, bytes, w, false);
    const Color c0 = baseColor(t);
    const Color c1 = whiteBalance(t, c0, effective(c, w, MP::Temperature), effective(c, w, MP::Tint),
                                  effective(c, w, MP::TemperatureLights), effective(c, w, MP::TintLights));
    const Color c3 = colorBoostStage(t, protectTones(t, c0, c1), c.colorBoost);
    V H3, S;
    Index4 iH;
    const Color c4 = hueStage(c, t, c3, effective(c, w, MP::Hue), effective(c, w, MP::HueLights), H3, S, iH);
    const V L3 = lum(c3), L4 = lum(c4);
    alignas(16) float r[4], g[4], b[4];
    _mm_store_ps(r, clamp01(vsub(vadd(c4.r, L3), L4)));
    _mm_store_ps(g, clamp01(vsub(vadd(c4.g, L3), L4)));
    _mm_store_ps(b, clamp01(vsub(vadd(c4.b, L3), L4)));
    rgb[0] = r[0];
    rgb[1] = g[0];
    rgb[2] = b[0];
}

} // namespace

const RenderKernel::Table table = {
    {&renderFull<RenderKernel::RGB24>, &renderFull<RenderKernel::RGB32>, &renderFull<RenderKernel::RGB48>,
     &renderFull<RenderKernel::RGB96>},
    {&renderNeutral<RenderKernel::RGB24>, &renderNeutral<RenderKernel::RGB32>, &renderNeutral<RenderKernel::RGB48>,
     &renderNeutral<RenderKernel::RGB96>},
    &renderOne,
    &rgbBytes,
    &colorAt,
};

} // namespace KERNEL_NAMESPACE
