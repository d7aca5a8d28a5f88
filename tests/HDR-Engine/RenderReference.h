/*
 * Evaluates one pixel through the whole adjustment chain in scalar arithmetic. A pixel is first
 * unpacked into shared tone terms, and full() then merges the mask weights, resolves each
 * parameter against them and runs the numbered stages in order, with later stages reading
 * luminances and hue indices saved by earlier ones. neutral() is a short path with only colour
 * boost, shadow lift and range compression. The helpers define what happens on zero, negative and
 * NaN input, so the stages can divide and take roots without tests of their own. Nothing is kept
 * between calls; all input arrives in State and the pixel.
 */
#pragma once

// A plain one-pixel implementation of the tone and colour kernels, written
// stage by stage from their formulas, to check the vector kernels against.
// Square roots use the same approximate instructions as the kernels.

#include "HDR-Engine/Parameters.h"
#include "HDR-Engine/PointHDR.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace Reference {

// Everything the kernels read of an image.
struct State {
    Parameters p = Parameters::neutral();
    float icc = 1.0f;
    float colorBoost = 0.0f;
    float shadowLift = 0.0f;
    // Index of the slot that the tool mask merges into, so it must lie in 0..12. With 0 the merge
    // lands in slot 0, which effective() does not read.
    int currentMask = 0;
    float toolStrength = 0.0f;
    bool currentInit = false;
    // 1 and up picks the mask whose raw byte becomes the overlay; zero or negative falls back to
    // the current mask.
    int visibleMask = -1;
};

struct RGB {
    float r, g, b;
};

// Returns b when either argument is NaN, as the SSE minimum does, so operand order matters here
// and in mx. That is why clamp01 turns NaN into 0.
inline float mn(float a, float b)
{
    return a < b ? a : b;
}
inline float mx(float a, float b)
{
    return a > b ? a : b;
}
inline float pos(float a)
{
    return a > 0.0f ? a : 0.0f;
}
inline float clamp01(float a)
{
    return mn(mx(a, 0.0f), 1.0f);
}
inline float clampf(float a, float lo, float hi)
{
    return mn(mx(a, lo), hi);
}
inline float lum(float r, float g, float b)
{
    return (0.299f * r + 0.587f * g) + 0.114f * b;
}
inline float lum(const RGB& c)
{
    return lum(c.r, c.g, c.b);
}
inline float max3(const RGB& c)
{
    return mx(c.r, mx(c.g, c.b));
}
inline float min3(const RGB& c)
{
    return mn(c.r, mn(c.g, c.b));
}
inline float sq(float a)
{
    // The negated test also catches NaN, so zero, negative and NaN input all give 0.
    if (!(a > 0.0f))
        return 0.0f;
    return std::sqrt(a);
}
// Negative and zero divisors both give 0, so a black pixel yields 0 instead of infinity in the
// ratios below.
inline float gdiv(float a, float b)
{
    return b > 0.0f ? a / b : 0.0f;
}
// Adds d to b, but a negative d also shrinks a positive b. For b = 0.5 and d = -0.4 the result is
// -0.4 + 0.5 * 0.6 = -0.1; at d = -1 or below b has no influence left. In the other sign cases it
// is a plain sum.
inline float oplus(float b, float d)
{
    return d + b * clamp01(1.0f + (b > 0.0f ? d : 0.0f));
}
inline float truncf0(float a)
{
    return float(_mm_cvtt_ss2si(_mm_set_ss(a)));
}
inline int index255(float a)
{
    // Clamping comes before the conversion, so the result is a valid 0..255 index even for NaN or
    // huge input. The fraction is dropped, not rounded.
    return _mm_cvtt_ss2si(_mm_set_ss(mn(mx(a, 0.0f), 255.0f)));
}
// Five squarings give the 32nd power.
inline float pow32(float a)
{
    float x = a * a;
    x = x * x;
    x = x * x;
    x = x * x;
    return x * x;
}

struct Terms {
    float Y, d0, d1, d2, dd, cr, cb, T, omY, invY, T2, T4, omT, q, YT;
    int iT;
};

inline Terms unpack(const PointHDR& s)
{
    const float k = 1.5259022e-05f;
    Terms t;
    t.Y = float(s.Y) * k;
    // The layers are kept as differences from Y, so a layer equal to Y contributes nothing later.
    t.d0 = float(s.layer0) * k - t.Y;
    t.d1 = float(s.layer1) * k - t.Y;
    t.d2 = float(s.layer2) * k - t.Y;
    // The cap at twice Y limits this difference to at most Y.
    t.dd = mn(t.Y + t.Y, float(s.detail) * k) - t.Y;
    t.cr = float(s.Cr) * k - 0.5f;
    t.cb = float(s.Cb) * k - 0.5f;
    // Equals 2Y minus layer2, clamped. With Y = 0.5 and layer2 = 0.6, d2 is 0.1 and T is 0.4.
    t.T = clamp01(t.Y - t.d2);
    t.omY = 1.0f - t.Y;
    t.invY = t.Y > 0.0f ? 1.0f / t.Y : 0.0f;
    t.T2 = t.T * t.T;
    // Four times the square of T, not its fourth power; it runs from 0 to 4 and weights most of
    // the lights parameters.
    t.T4 = 4.0f * t.T2;
    t.omT = 1.0f - t.T;
    t.q = t.omT * t.omT;
    t.YT = (t.Y + t.T) * 0.5f;
    t.iT = index255(255.0f * t.T);
    return t;
}

// Slots after the merge, 1..12 with their opacity.
struct Weights {
    // Slot 0 holds the tool mask used for the merge; slots 1 to 12 line up with maskBlocks[0] to
    // maskBlocks[11].
    float slot[13];
    int overlay;
};

inline Weights weights(const State& st, const PointHDR& s, bool opacity = true)
{
    Weights w;
    const int i = st.currentMask;
    const bool init = st.currentInit;
    const float k = 0.00392156886f;
    w.slot[0] = init ? float(s.tmpMask) * k : 1.0f;
    for (int m = 1; m <= 12; ++m)
        w.slot[m] = float(s.masks[m - 1]) * k;
    const float sp = init ? st.toolStrength : 1.0f;
    const float t = w.slot[0] * sp;
    // Positive strength moves the slot towards 1, negative strength scales it towards 0: t = -1
    // clears it. Without currentInit both t and sp are 1, so the current slot becomes 1 whatever
    // its stored byte. This must precede the opacity loop, so that opacity also scales the merged
    // value.
    w.slot[i] = sp >= 0.0f ? (1.0f - t) * w.slot[i] + t : (1.0f + t) * w.slot[i];
    if (opacity)
        for (int m = 1; m <= 12; ++m)
            w.slot[m] = w.slot[m] * st.p.maskBlocks[m - 1].opacity;
    // Another visible mask is shown from its stored byte, without merge or opacity. The current
    // mask is shown from its merged slot, including opacity if that was applied, rounded to the
    // nearest byte.
    const int v = st.visibleMask;
    if (v > 0 && v != i)
        w.overlay = s.masks[v - 1];
    else if (i > 0 && init)
        w.overlay = int(clampf(255.0f * w.slot[i] + 0.5f, 0.0f, 255.0f));
    else
        w.overlay = 0;
    return w;
}

inline float effective(const State& st, const Weights& w, int n)
{
    float sum = 0.0f;
    for (int m = 1; m <= 12; ++m) {
        const MaskParameters& b = st.p.maskBlocks[m - 1];
        // Disabled blocks and zero weights are skipped, so their values cannot affect the sum.
        if (!b.enabled || w.slot[m] == 0.0f)
            continue;
        sum = sum + w.slot[m] * b.values[n];
    }
    const float base = st.p.base.values[n];
    using MP = MaskParameters;
    // Temperature, tint and hue shifts add up directly. The others go through oplus, where a
    // negative mask sum also fades a positive base value.
    if (n == MP::Temperature || n == MP::TemperatureLights || n == MP::Tint || n == MP::TintLights || n == MP::Hue
        || n == MP::HueLights)
        return base + sum;
    return oplus(base, sum);
}

inline bool present(const State& st, int table)
{
    // The emptiness flags are stored in a rotated order: table 3 has flag 0 and table 0 has flag
    // 21. The tables themselves are indexed without this offset.
    return !st.p.tableEmpty[(table + 21) % 24];
}

inline RGB baseColor(const Terms& t)
{
    // The usual YCbCr to RGB factors enlarged by 1.4. Channels may come out negative here; callers
    // clamp later.
    const float f1 = 1.4f * 1.402f, f2 = 1.4f * 0.71414f, f3 = 1.4f * 0.34414f, f4 = 1.4f * 1.772f;
    return RGB { t.Y + f1 * t.cr, (t.Y - f2 * t.cr) - f3 * t.cb, t.Y + f4 * t.cb };
}

inline void gains(float t, float k, float& gR, float& gG, float& gB)
{
    // The clamps keep each gain at 0.3 or more, so balance() can divide by them. With t = 1 and k
    // = 0 the gains are 0.3, 0.475 and 1; since they are divisors, red rises most.
    t = clampf(t, -1.0f, 1.0f);
    k = clampf(k, -1.0f, 1.0f);
    gR = (1.0f - 0.7f * pos(t)) - 0.35f * mn(k, 0.0f);
    gG = ((1.0f + 0.35f * pos(k)) + 0.35f * mn(t, 0.0f)) - 0.525f * pos(t);
    gB = (1.0f + 0.7f * mn(t, 0.0f)) - 0.35f * mn(k, 0.0f);
}

inline RGB balance(const Terms& t, const RGB& c0, float gR, float gG, float gB, float gRL, float gGL, float gBL)
{
    // Multiplying by both gain luminances offsets the overall brightness change, and unit gains
    // return the input. The lights gains fade in with Y and cancel out entirely at Y = 0.
    const float mL = lum(gRL, gGL, gBL), m = lum(gR, gG, gB), N = mL * m;
    auto ch = [&](float x0, float gx, float gxL) { return gdiv(N * x0, (mL + (gxL - mL) * t.Y) * gx); };
    return RGB { ch(c0.r, gR, gRL), ch(c0.g, gG, gGL), ch(c0.b, gB, gBL) };
}

inline RGB protect(const Terms& t, const RGB& c0, const RGB& c1)
{
    const float L1 = lum(c1);
    const float Y2 = t.Y * t.Y;
    // Approaches 1 near black and near white and is small between: at Y = 0.5 it is 0.0625. It
    // sets how strongly the limited value replaces the balanced one.
    const float e = mx(Y2 * Y2, pow32(t.omY));
    auto ch = [&](float x0, float x1) {
        // A channel that started below Y may not drop under its old value or pass L1; one at or
        // above Y is limited the opposite way.
        const float s = mn(L1, x0 < t.Y ? mx(x1, x0) : 0.0f) + (x0 >= t.Y ? mx(L1, mn(x1, x0)) : 0.0f);
        return pos(e * s + (1.0f - e) * x1);
    };
    return RGB { ch(c0.r, c1.r), ch(c0.g, c1.g), ch(c0.b, c1.b) };
}

inline void boostTransform(const Terms& t, const RGB& c, RGB& xh, float& f)
{
    const float L = lum(c);
    auto ch = [&](float x) { return ((1.0f - t.q) * x + 2.0f * t.q) * x - t.q * L; };
    xh = RGB { ch(c.r), ch(c.g), ch(c.b) };
    const float avg = ((c.r + c.g) + c.b) * 0.333333343f;
    const float rho = ((max3(c) - avg) * 0.25f + L) * lum(xh);
    // For a grey pixel rho is L times the transformed value, so f times xh gives back the input
    // and greys stay unchanged.
    f = gdiv(L * L, rho);
}

inline RGB boost(const Terms& t, const RGB& c, float b)
{
    RGB xh;
    float f;
    boostTransform(t, c, xh, f);
    const float bf = b * f, om = 1.0f - b;
    return RGB { pos(bf * xh.r + om * c.r), pos(bf * xh.g + om * c.g), pos(bf * xh.b + om * c.b) };
}

inline float modHue(float x)
{
    // Adding 1000 whole turns makes negative hues positive before truncation: -30 becomes 359970,
    // loses 999 turns and ends at 330. Near 360000 a float steps by 1/32 degree, so the result
    // carries that rounding.
    const float y = x + 360000.0f;
    return y - 360.0f * truncf0(y * 0.0027777778f);
}

inline RGB hsv(float H, float S, float V)
{
    if (H >= 360.0f)
        H -= 360.0f;
    if (H >= 360.0f)
        H -= 360.0f;
    // The offset is 6000 sectors, a multiple of 6, so it leaves the sector unchanged. H = 90 gives
    // x = 6001.5, sector 1 and f = 0.5.
    const float x = (H + 360000.0f) * 0.016666668f;
    const float ti = truncf0(x);
    const float f = x - ti;
    const int n = int(ti) % 6;
    const float lo = V * (1.0f - S), dn = V * (1.0f - S * f), up = V * (1.0f - S * (1.0f - f));
    switch (n) {
    case 0:
        return RGB { V, up, lo };
    case 1:
        return RGB { dn, V, lo };
    case 2:
        return RGB { lo, V, up };
    case 3:
        return RGB { lo, dn, V };
    case 4:
        return RGB { up, lo, V };
    default:
        return RGB { V, lo, dn };
    }
}

inline float hueOf(const RGB& c, float& V, float& S)
{
    V = max3(c);
    const float D = V - min3(c);
    S = gdiv(D, V);
    // A zero h doubles as "not decided yet" for the next two tests, which settles ties in favour
    // of red, then green. A grey pixel has D = 0 and passes the green test, giving hue 120 with S
    // = 0; this still selects an entry in hue-indexed tables.
    float h = (c.r == V && D > 0.0f) ? gdiv(c.g - c.b, D) : 0.0f;
    h = h + ((c.g == V && h == 0.0f) ? gdiv(c.b - c.r, D) + 2.0f : 0.0f);
    h = 60.0f * (h + ((h == 0.0f && c.b == V) ? gdiv(c.r - c.g, D) + 4.0f : 0.0f));
    if (h < 0.0f)
        h = h + 360.0f;
    return h;
}

// Stages 3 to 6; returns c4 and fills c3, H3, S, iH.
inline RGB hueStages(
    const State& st, const Terms& t, const RGB& c3, float hue, float hueL, float& H3, float& S, int& iH)
{
    float V;
    const float h = hueOf(c3, V, S);
    const float H0 = h + 100.0f * (hue + hueL * t.T);
    const float H1 = present(st, 2) ? H0 + 180.0f * st.p.tables[2][t.iT] : H0;
    const float H1m = modHue(H1);
    // 256/360 maps the hue to a table index. Both hue tables below read this same index, so the
    // first shift does not alter the second lookup.
    const int i1 = index255(H1m * 0.7111111f);
    float H2 = H1m;
    if (present(st, 0))
        H2 = H2 + 50.0f * st.p.tables[0][i1];
    if (present(st, 1))
        H2 = H2 + (50.0f * t.T) * st.p.tables[1][i1];
    H3 = modHue(H2);
    // Taken from the final hue; the hue-indexed tables in full() use this entry.
    iH = index255(H3 * 0.7111111f);
    return hsv(H3, S, V);
}

inline RGB transfer(const Terms& t, const RGB& c, float Lt)
{
    // A target of zero or less blanks the input, and the result is black.
    const bool on = Lt > 0.0f;
    const RGB cp { on ? c.r : 0.0f, on ? c.g : 0.0f, on ? c.b : 0.0f };
    const float Lc = lum(cp), delta = Lt - Lc;
    const RGB Q { clamp01(cp.r), clamp01(cp.g), clamp01(cp.b) };
    // Zero when every channel is clamped to 0 or 1; phi is then 0 and the quadratic term drops
    // out.
    const float den = lum(Q.r * Q.r, Q.g * Q.g, Q.b * Q.b) - Lc;
    const float phi = den != 0.0f ? delta / den : 0.0f;
    const float r = gdiv(Lt, Lc);
    float o16 = t.omY * t.omY;
    o16 = o16 * o16;
    o16 = o16 * o16;
    o16 = o16 * o16;
    const float o48 = pow32(t.omY) * o16;
    // For very dark pixels o48 nears 1 and a nears 1, so the change becomes an equal offset z.
    // Elsewhere a nears the ratio r and the change is mostly scaling. Either way lin has luminance
    // Lt.
    const float a = Lc > 0.0f ? (1.0f - o48) * (r - 1.0f) + 1.0f : 0.0f;
    const float z = Lt - Lc * a;
    const RGB lin { a * cp.r + z, a * cp.g + z, a * cp.b + z };
    const float mu = clamp01(0.5f * max3(lin));
    const float nu = Lc > 0.0f ? (1.0f - mu) * r : 0.0f;
    const float zeta = sq(mn(1.0f, (cp.r * lin.r + cp.g * lin.g) + cp.b * lin.b));
    auto ch = [&](float x, float qx, float lx) {
        // Darkening mixes a quadratic curve with plain scaling; for channels within 0..1 and
        // nonzero den both reach Lt. Brightening mixes lin with an equal offset, which both reach
        // Lt too.
        if (Lc >= Lt)
            return ((qx * qx - qx) * phi + x) * mu + nu * x;
        return ((lx - x) * (1.0f - zeta) + x) + zeta * delta;
    };
    return RGB { ch(cp.r, Q.r, lin.r), ch(cp.g, Q.g, lin.g), ch(cp.b, Q.b, lin.b) };
}

inline RGB compress(const RGB& c)
{
    const float Lh = mn(1.0f, lum(c));
    const float M = mx(1.0f, max3(c));
    // 1 while no channel exceeds 1, then falling towards 0.5: M = 2 gives 0.53125. Channels are
    // pulled towards the luminance before the final clamp.
    const float kh = (1.0f / ((M * M) * (M * M)) + 1.0f) * 0.5f;
    return RGB { clamp01((c.r - Lh) * kh + Lh), clamp01((c.g - Lh) * kh + Lh), clamp01((c.b - Lh) * kh + Lh) };
}

// The full kernel; c clamped to 0..1; overlay receives the overlay byte.
inline RGB full(const State& st, const PointHDR& s, int* overlay = nullptr)
{
    using MP = MaskParameters;
    const Parameters& p = st.p;
    const Terms t = unpack(s);
    const Weights w = weights(st, s);
    if (overlay)
        *overlay = w.overlay;
    auto P = [&](int n) { return effective(st, w, n); };

    const RGB c0 = baseColor(t);
    float gR, gG, gB, gRL, gGL, gBL;
    gains(P(MP::Temperature), P(MP::Tint), gR, gG, gB);
    gains(P(MP::TemperatureLights), P(MP::TintLights), gRL, gGL, gBL);
    const RGB c1 = balance(t, c0, gR, gG, gB, gRL, gGL, gBL);
    const RGB c2 = protect(t, c0, c1);
    const RGB c3 = boost(t, c2, st.colorBoost);
    float H3, S;
    int iH;
    const RGB c4 = hueStages(st, t, c3, P(MP::Hue), P(MP::HueLights), H3, S, iH);
    const float L3 = lum(c3), L4 = lum(c4);
    const RGB c5 { pos((c4.r + L3) - L4), pos((c4.g + L3) - L4), pos((c4.b + L3) - L4) };
    const float L5 = lum(c5);

    // 7.
    float kSat = 0.0f;
    if (present(st, 21))
        kSat = p.tables[21][iH];
    if (present(st, 22))
        kSat = kSat + t.T * p.tables[22][iH];
    if (present(st, 23))
        kSat = kSat + p.tables[23][t.iT];
    const float sat = oplus(P(MP::Saturation) + P(MP::SaturationLights) * t.T, kSat);
    // The two branches do not join smoothly: a positive 0.25 becomes 0.125, 0.5 stays 0.5 and 1
    // becomes 2, while negative values pass unchanged.
    const float sat2 = sat > 0.0f ? 2.0f * (sat * sat) : sat;
    const float wC = (S * st.icc) * mx(1.0f, 1.0f + sat2);
    const float wL = t.T4 * wC;
    // Sums three consecutive tables: two by hue, weighted by saturation, and one by tone. The
    // doubling applies to the hue tables only.
    auto K = [&](int a, bool twice) {
        float k = 0.0f;
        if (present(st, a))
            k = p.tables[a][iH] * wC * (twice ? 2.0f : 1.0f);
        if (present(st, a + 1))
            k = k + p.tables[a + 1][iH] * wL * (twice ? 2.0f : 1.0f);
        if (present(st, a + 2))
            k = k + p.tables[a + 2][t.iT];
        return k;
    };

    // 8.
    const float el = oplus(P(MP::EmphasizingLight) + P(MP::EmphasizingLightLights) * t.T4, K(12, false));
    const float el2 = el > 0.5f ? 2.0f * (el * el) : el;
    const float WP = P(MP::WhitePoint), BP = P(MP::BlackPoint);
    const float wp = (std::fabs(WP) + 1.0f) * WP;
    const float fW = 1.0f + (wp < 0.0f ? 0.25f * wp : 0.0f);
    const float bp = (std::fabs(BP) + 1.0f) * BP;
    const float T8 = (t.T2 * t.T2) * (t.T2 * t.T2);
    const float hp = (((-8.0f * P(MP::HighlightsProtection)) * t.omY) * T8) * L5;

    // 9.
    const float beta = bp > 0.0f ? 0.05f * bp : 0.0f;
    const float sY = sq(t.Y);
    const float u = (1.0f - sY) * (1.0f - sY);
    auto bpf = [&](float x5) {
        // With beta = 0 this squares back to the input, so a black point of zero or below leaves
        // c5 as it is. White stays at 1 for any beta.
        const float a = pos((1.0f + beta) * sq(x5) - beta);
        return pos((1.0f - u) * pos((1.0f + beta) * x5 - beta) + u * (a * a));
    };
    const RGB c6 { bpf(c5.r), bpf(c5.g), bpf(c5.b) };
    const float gamma = 1.0f + (wp > 0.0f ? (0.375f * wp) * (1.0f - t.T2) : 0.0f);
    const RGB c7 { gamma * c6.r, gamma * c6.g, gamma * c6.b };
    const float L7 = lum(c7);

    // 10.
    const float omT2 = t.q, omT3 = omT2 * t.omT, omT4 = omT2 * omT2;
    const float tau = (1.0f - omT4) * omT3;
    const float mid = (((3.0f * tau) * L7) * (1.0f - t.T2)) * P(MP::Midtones);
    const float Sh = P(MP::Shadows);
    const float shW = (1.8f * Sh) * ((t.omY * t.omY) * t.omY);
    const float sL7 = sq(L7);
    const float sh = Sh > 0.0f
        ? mn((2.0f * sL7) * Sh, (sY > 0.0f ? ((((4.0f * t.omY) * t.d2 + 1.0f) * L7) / sY - L7) : 0.0f) * shW)
        : (L7 - t.T * L7) * shW;
    const float B = P(MP::Brightness), BL = P(MP::BrightnessLights);
    const float br = (2.0f * (std::fabs(BL) * BL + BL)) * (2.0f * t.T2 - t.YT * t.YT) + 0.833f * (std::fabs(B) * B + B);
    const float bAmt = st.shadowLift + oplus(br, K(3, false));
    const float sT = sq(t.T);
    // The cap at twice the root of L7 bounds the lift when T is small and the division grows
    // large.
    const float bright = mn(2.0f * sL7, sT > 0.0f ? L7 / sT - L7 : 0.0f) * bAmt;
    const float mb = (((2.0f * P(MP::MidtonesBlacks)) * (t.Y + t.T)) * tau) * omT2;
    const float L8 = (((L7 + mid) + sh) + bright) - mb;
    const float Bl = P(MP::Blacks);
    const float kb = (std::fabs(Bl) + 1.0f) * Bl;
    const float kappa = ((0.077f * kb) * t.Y) * mx(1.0f, sq(gdiv(L8, L7)));
    float omega = 1.0f - clamp01(L7);
    omega = omega * omega;
    omega = omega * omega;
    const float term1 = (kb > 0.0f && t.T > 0.0f) ? gdiv(kappa * omega, t.T) : 0.0f;
    // Carries the luminance loss from the black point stage into term2.
    const float factor = 1.0f + ((L5 > 0.0f && bp > 0.0f) ? gdiv(lum(c6), L5) - 1.0f : 0.0f);
    const float term2 = kb <= 0.0f ? (((omega / (0.01f + t.T)) * kappa) * omega) * factor : 0.0f;
    const float L9 = (L8 - term1) - term2;

    // 11.
    const RGB tr = transfer(t, c7, L9);
    const RGB c9 { fW * (hp + tr.r), fW * (hp + tr.g), fW * (hp + tr.b) };
    const float L10 = lum(c9);

    // 12.
    const float det = oplus(P(MP::Details) + P(MP::DetailsLights) * t.T4, K(15, true));
    const float mcon = oplus(P(MP::MidtoneContrast) + P(MP::MidtoneContrastLights) * t.T4, K(9, false));
    const float r10 = L10 * t.invY;
    const float dt = r10 > 0.0001f ? sq(r10) * (det * t.d0 + (mcon * t.d1) * 0.8f) : 0.0f;
    const float Y2 = t.Y * t.Y, omY2 = 1.0f - Y2;
    const RGB wx { pos(1.0f - c5.r) * Y2 + omY2, pos(1.0f - c5.g) * Y2 + omY2, pos(1.0f - c5.b) * Y2 + omY2 };
    const float inv = gdiv(1.0f, ((wx.r + wx.g) + wx.b) / 3.0f);
    const float lam = clamp01(L10);
    const float mul = (1.0f - lam) * gdiv(L10 + dt, L10);
    auto d12 = [&](float x9, float wv) { return ((dt * inv) * wv + x9) * lam + mul * x9; };
    const RGB c11 { d12(c9.r, wx.r), d12(c9.g, wx.g), d12(c9.b, wx.b) };
    const float L11 = lum(c11);

    // 13.
    const float lb = ((-8.5f * P(MP::LightsBlacks)) * (t.T2 * t.T)) * omT3;
    const float top = mx(1.0f, max3(c11) + 0.05f);
    const RGB uu { top - c11.r, top - c11.g, top - c11.b };
    const float Lp = lum(c11.r + lb * uu.r, c11.g + lb * uu.g, c11.b + lb * uu.b);
    // Works out to half of lb divided by the luminance of uu. Half the change thus comes from
    // moving along uu and half from scaling, for a total of lb before clamping. The inequality
    // test avoids 0/0 when lb is 0.
    const float alpha = ((L11 != Lp ? std::fabs(lb) / std::fabs(L11 - Lp) : 0.0f) * lb) * 0.5f;
    const float betap = (gdiv(L11 + lb, L11) + 1.0f) * 0.5f;
    const RGB c12 { pos(alpha * uu.r + betap * c11.r), pos(alpha * uu.g + betap * c11.g),
        pos(alpha * uu.b + betap * c11.b) };
    const float L12 = pos(lum(c12));

    // 14.
    const float Li = P(MP::Lights);
    const float eta = (((Li < 0.0f ? (2.0f * t.T) * t.omT - 0.5f : 0.0f) + 0.5f) * t.T2) * Li;
    const float psi = gdiv(L12, mx(L12, L12 + eta));
    const float eps = ((psi * psi) * eta) * inv;
    const float ratio = gdiv((pos(1.0f - L5) * Y2 + omY2) * eps + L12, L12);
    auto d14 = [&](float x, float wv) { return ((ratio * x + eps * wv) + x) * 0.5f; };
    const RGB c13 { d14(c12.r, wx.r), d14(c12.g, wx.g), d14(c12.b, wx.b) };

    // 15.
    const float L13 = (lum(c13) / (1.0f + (wp > 0.0f ? 0.375f * wp : 0.0f)) + mb) - mid;
    const float ell = clamp01(L13);
    const float ep = el2 * (t.omY * t.omY);
    // The 1.0001 keeps the divisor positive when ell reaches 1.
    const float g1 = ((L13 > 0.0f ? (((t.omY + ell) * L13) / (1.0001f - ell)) / L13 : 0.0f) - 1.0f) * ep + 1.0f;
    const float g = el2 < 0.0f ? pos(((3.5f * ell) * ep + 1.0f) - t.T * ep) : g1;
    const RGB c14 { g * c13.r, g * c13.g, g * c13.b };

    // 16.
    const float m = clamp01((max3(c14) - 0.9f) * 10.0f);
    auto nf = [&](float x) { return 1.0f - pos(mn(1.0f, x) * (1.0f - m * m)); };
    const RGB nn { nf(c14.r), nf(c14.g), nf(c14.b) };
    const float Ln = lum(nn), L14 = lum(c14);
    const float cl = oplus(P(MP::Clarity) + P(MP::ClarityLights) * t.T4, K(18, false));
    const float r14 = L14 * t.invY;
    const float ct = (((r14 > 0.0001f ? sq(r14) + r14 : 0.0f) * t.d2) * cl) * 0.5f;
    const float rhoc = gdiv(ct, Ln);
    // When the change has the sign of the clarity amount the pixel is scaled; otherwise the change
    // is added per channel, weighted by the headroom in nn.
    const bool same = (rhoc < 0.0f && cl <= 0.0f) || (rhoc > 0.0f && cl > 0.0f);
    const float betan = bp < 0.0f ? 0.125f * bp : 0.0f;
    auto d16
        = [&](float x, float n) { return (same ? x * gdiv(L14 + ct, L14) : x + rhoc * n) * (1.0f + betan) - betan; };
    const RGB c15 { d16(c14.r, nn.r), d16(c14.g, nn.g), d16(c14.b, nn.b) };

    // 17.
    const RGB c16 = compress(c15);

    // 18.
    const float vib = P(MP::Vibrance) + (2.0f * P(MP::VibranceLights)) * t.T;
    const float lo = min3(c15), hi = max3(c15);
    // Hue distance from 15 degrees, capped at 60 and scaled to 0..1. Positive vibrance is weighted
    // 0.3 at that hue and 1.3 from 60 degrees away.
    const float dh = mn(60.0f, std::fabs((H3 - (H3 > 180.0f ? 360.0f : 0.0f)) - 15.0f)) * 0.016666668f;
    const float Sx = gdiv(st.icc * (hi - lo), hi);
    const float dh2 = 1.0f - dh * dh;
    const float va
        = (((((pos(1.0f + (vib > 0.0f ? sat2 : 0.0f)) * mn(1.0f, 2.0f - mn(2.0f, lo + hi))) * (1.0f - mn(1.0f, Sx)))
                * vib)
               * (1.3f - (vib > 0.0f ? dh2 * dh2 : 0.0f)))
            * 2.5f);
    const float s3 = mx(-1.0f, va + sat2);
    RGB xh;
    float f16;
    boostTransform(t, c16, xh, f16);
    const float L16 = lum(c16);
    auto d18 = [&](float x, float h) {
        // At s3 = -1 only L16 remains, a grey; at 0 the colour is unchanged; above 1 the weight of
        // x turns negative and the result extrapolates.
        return ((pos(s3) * f16) * h + (1.0f - std::fabs(s3)) * x) + (s3 <= 0.0f ? (0.0f - s3) * L16 : 0.0f);
    };
    const RGB c17 { d18(c16.r, xh.r), d18(c16.g, xh.g), d18(c16.b, xh.b) };

    // 19.
    const float rho = (lum(c17) * t.T) * t.invY;
    const float co = oplus(P(MP::Contrast) + P(MP::ContrastLights) * t.T4, K(6, false));
    // Steepest at rho = 0.5, where co = 1 gives 1.9, and back to 1 at rho = 0 and from rho = 1 up.
    const float kc = ((0.5f - std::fabs(0.5f - mn(1.0f, rho))) * co) * 1.8f + 1.0f;
    const float m19 = gdiv(pos((rho - 0.5f) * kc + 0.5f), rho);
    auto d19 = [&](float x) {
        const float xp = pos(x);
        return pos(((xp * m19 + (xp - 0.5f) * kc) + 0.5f) * 0.5f);
    };
    const RGB c18 { d19(c17.r), d19(c17.g), d19(c17.b) };

    // 20.
    const float L18 = lum(c18);
    const float hf = clamp01((L18 - 0.9f) * 10.0f);
    const float r18 = L18 * t.invY;
    const float Shp = P(MP::Sharpening);
    const float sst = (((sq(r18) + r18) * (Shp > 0.0f ? 2.0f : 0.5f)) * Shp) * t.dd;
    auto d20 = [&](float x) { return sst < 0.0f ? pos(x + (1.0f - hf * hf) * sst) : pos(x * gdiv(L18 + sst, L18)); };
    const RGB c19 { d20(c18.r), d20(c18.g), d20(c18.b) };

    // 21.
    auto bend = [&](float x, int n) {
        // Relies on each lights parameter directly following its colour parameter. The bend leaves
        // 0 and 1 in place; 0.25 with pp = 1 becomes 0.5.
        const float pp = P(n) + P(n + 1) * t.T;
        return x + pp * (sq(x) - x);
    };
    const RGB c20 { bend(c19.r, MP::Red), bend(c19.g, MP::Green), bend(c19.b, MP::Blue) };
    const float L19 = lum(c19), L20 = lum(c20);
    // Restores the luminance from before the bend: a loss is added back equally, a gain is scaled
    // away so that positive channels stay positive.
    auto d21 = [&](float x) { return L20 < L19 ? x + (L19 - L20) : gdiv(x * L19, L20); };
    const RGB c21 { d21(c20.r), d21(c20.g), d21(c20.b) };

    // 22.
    auto curves = [&](float x, int curve) {
        const float h = clamp01(x);
        const int i = int(255.0f * h);
        const float f = 255.0f * h - float(i);
        // Yields the curve's offset from h, interpolated: h = 0.5 gives i = 127 and f = 0.5. At h
        // = 1 it reads e[256] with weight 0, so a curve needs that entry. All offsets start from
        // the same h and are summed, so curves are not applied to each other's output.
        auto delta = [&](const float* e) { return (1.0f - f) * (e[i] - h) + f * (e[i + 1] - h); };
        float acc = x;
        if (!p.base.curveIdentity[curve])
            acc = acc + delta(p.base.curves[curve]);
        if (!p.base.curveIdentity[0])
            acc = acc + delta(p.base.curves[0]);
        for (int k = 1; k <= 12; ++k) {
            const MaskParameters& b = p.maskBlocks[k - 1];
            if (!b.enabled || w.slot[k] == 0.0f)
                continue;
            if (!b.curveIdentity[curve])
                acc = acc + w.slot[k] * delta(b.curves[curve]);
            if (!b.curveIdentity[0])
                acc = acc + w.slot[k] * delta(b.curves[0]);
        }
        return acc;
    };
    const RGB c22 { curves(c21.r, 1), curves(c21.g, 2), curves(c21.b, 3) };
    return RGB { clamp01(c22.r), clamp01(c22.g), clamp01(c22.b) };
}

inline RGB neutral(const State& st, const PointHDR& s)
{
    const Terms t = unpack(s);
    const RGB b = baseColor(t);
    const RGB c0 { pos(b.r), pos(b.g), pos(b.b) };
    const RGB c3 = boost(t, c0, st.colorBoost);
    const float L = lum(c3);
    const float sT = sq(t.T);
    // The same capped lift as the brightness step of full(), driven by shadowLift alone.
    const float Lt = L + st.shadowLift * mn(2.0f * sq(L), sT > 0.0f ? L / sT - L : 0.0f);
    return compress(transfer(t, c3, Lt));
}

} // namespace Reference
