/*
 * Computes pixel colours from HDR records, eight at a time. unpackPixels4() spreads the records
 * into one vector per quantity, and the stage functions pass a colour on from white balance to
 * curves. fullColor() runs all stages, neutralColor() a short path, rgbStep() a simpler one from
 * the base values, and colorAt() stops after the hue. The full path keeps a StepState between
 * steps, so mask weights and effective values are recomputed only when the mask bytes change. The
 * drivers near the end cut a run into steps and pad the last; the table exposes them to the
 * dispatcher.
 */
#pragma once

// The kernels' body, compiled once per instruction set: the including file
// defines KERNEL_SSE41 (0 or 1) and KERNEL_NAMESPACE; the build system compiles the
// SSE4.1 file for SSE4.1. Both builds perform the same float operations in
// the same order; SSE4.1 only changes how lanes are selected, widened and
// gathered, so their results are identical.
//
// Four pixels per group, one per lane, all arithmetic single precision. A step
// works on two groups side by side: every operation is applied to each group on
// its own, so the result is exactly that of separate four-pixel steps, while the
// processor overlaps the two independent chains (more groups run out of registers).

#include "HDR-Engine/RenderKernel.h"

#include <emmintrin.h>
#include <xmmintrin.h>
#if KERNEL_SSE41
#include <smmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <utility>

namespace KERNEL_NAMESPACE {
namespace {

constexpr int NB = 2; // groups of four pixels per step
constexpr int NP = 4 * NB; // pixels per step

using R = __m128;
using RI = __m128i;

// One float quantity of a whole step: lane l of v[g] belongs to record 4g + l.
struct V {
    R v[NB];
};
struct VI {
    RI v[NB];
};

// ---------------------------------------------------------------------------
// Lane helpers

// f(0), ..., f(NB - 1), expanded at compile time (no loop that the optimiser must unroll, so
// that the groups stay in registers at every optimisation level).
template <class F, int... I> inline void eachOf(F&& f, std::integer_sequence<int, I...>)
{
    (f(I), ...);
}

// Runs f(g) once per group for its side effects, in ascending order.
template <class F> inline void each(F&& f)
{
    eachOf(f, std::make_integer_sequence<int, NB>());
}

// Collects the results of f(0), f(1), ... into a V; the braces need f to return one register per
// group.
template <class F, int... I> inline V mapOf(F&& f, std::integer_sequence<int, I...>)
{
    return V { { f(I)... } };
}

template <class F> inline V map(F&& f)
{
    return mapOf(f, std::make_integer_sequence<int, NB>());
}

inline V splat(float f)
{
    return map([f](int) { return _mm_set1_ps(f); });
}
inline V zero()
{
    return map([](int) { return _mm_setzero_ps(); });
}
inline V vadd(V a, V b)
{
    return map([&](int i) { return _mm_add_ps(a.v[i], b.v[i]); });
}
inline V vsub(V a, V b)
{
    return map([&](int i) { return _mm_sub_ps(a.v[i], b.v[i]); });
}
inline V vmul(V a, V b)
{
    return map([&](int i) { return _mm_mul_ps(a.v[i], b.v[i]); });
}
inline V vdiv(V a, V b)
{
    return map([&](int i) { return _mm_div_ps(a.v[i], b.v[i]); });
}
// min and max return the second operand when either is NaN.
inline V vmin(V a, V b)
{
    return map([&](int i) { return _mm_min_ps(a.v[i], b.v[i]); });
}
inline V vmax(V a, V b)
{
    return map([&](int i) { return _mm_max_ps(a.v[i], b.v[i]); });
}
// Zero is the second operand of the max, so a NaN lane becomes 0 as well.
inline V pos(V a)
{
    return map([&](int i) { return _mm_max_ps(a.v[i], _mm_setzero_ps()); });
}
// NaN gives 0 here: the inner max returns its second operand.
inline V clamp01(V a)
{
    return map([&](int i) { return _mm_min_ps(_mm_max_ps(a.v[i], _mm_setzero_ps()), _mm_set1_ps(1.0f)); });
}
inline V vabs(V a)
{
    return map([&](int i) { return _mm_and_ps(a.v[i], _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); });
}
// The comparisons yield all ones or all zeros per lane, ready for when(), sel() and vand(). With a
// NaN operand they are false, except ne(), which is true.
inline V gt(V a, V b)
{
    return map([&](int i) { return _mm_cmpgt_ps(a.v[i], b.v[i]); });
}
inline V ge(V a, V b)
{
    return map([&](int i) { return _mm_cmpge_ps(a.v[i], b.v[i]); });
}
inline V lt(V a, V b)
{
    return map([&](int i) { return _mm_cmplt_ps(a.v[i], b.v[i]); });
}
inline V le(V a, V b)
{
    return map([&](int i) { return _mm_cmple_ps(a.v[i], b.v[i]); });
}
inline V eq(V a, V b)
{
    return map([&](int i) { return _mm_cmpeq_ps(a.v[i], b.v[i]); });
}
inline V ne(V a, V b)
{
    return map([&](int i) { return _mm_cmpneq_ps(a.v[i], b.v[i]); });
}
inline V vand(V a, V b)
{
    return map([&](int i) { return _mm_and_ps(a.v[i], b.v[i]); });
}
inline V vor(V a, V b)
{
    return map([&](int i) { return _mm_or_ps(a.v[i], b.v[i]); });
}
// m ? a : 0
inline V when(V m, V a)
{
    // A bitwise and: a cleared mask lane gives +0 even where a holds infinity or NaN. This lets
    // the stages divide in every lane and drop the results of zero divisors afterwards.
    return vand(m, a);
}

// m ? a : b, m all ones or all zeros per lane.
inline V sel(V m, V a, V b)
{
#if KERNEL_SSE41
    // The blend looks at the top bit of each mask lane alone, while the SSE2 form works bit by
    // bit, so both agree only for full masks as the comparisons produce them.
    return map([&](int i) { return _mm_blendv_ps(b.v[i], a.v[i], m.v[i]); });
#else
    return map([&](int i) { return _mm_or_ps(_mm_and_ps(m.v[i], a.v[i]), _mm_andnot_ps(m.v[i], b.v[i])); });
#endif
}

// Square root of positive values, correctly rounded; 0 elsewhere.
inline V sq(V a)
{
    // The root is taken in every lane; the mask then removes the NaN of negative values.
    return map([&](int i) { return _mm_and_ps(_mm_cmpgt_ps(a.v[i], _mm_setzero_ps()), _mm_sqrt_ps(a.v[i])); });
}

// a / b where b > 0, else 0.
inline V gdiv(V a, V b)
{
    // Divides in every lane and then clears those with b <= 0, so 3 / 0 gives 0 and not infinity.
    // The stages rely on this for black pixels.
    return map([&](int i) { return _mm_and_ps(_mm_cmpgt_ps(b.v[i], _mm_setzero_ps()), _mm_div_ps(a.v[i], b.v[i])); });
}

// The weights add up to 1, so adding the same amount to all three channels moves the luminance by
// that amount. Several stages use this to put a luminance back after changing a colour.
inline V lum(V r, V g, V b)
{
    return vadd(vadd(vmul(splat(0.299f), r), vmul(splat(0.587f), g)), vmul(splat(0.114f), b));
}

inline V max3(V r, V g, V b)
{
    return vmax(r, vmax(g, b));
}
inline V min3(V r, V g, V b)
{
    return vmin(r, vmin(g, b));
}

// b (+) d: when b is positive and d negative, d also scales b down; otherwise they add.
inline V oplus(V b, V d)
{
    // b = 0.5 and d = -0.4 give -0.4 + 0.5 * 0.6 = -0.1, while b = -0.5 gives the plain sum -0.9.
    // For d of -1 or less a positive b is cancelled completely and d remains.
    return vadd(d, vmul(b, clamp01(vadd(splat(1.0f), when(gt(b, zero()), d)))));
}

inline V cvt(VI a)
{
    return map([&](int i) { return _mm_cvtepi32_ps(a.v[i]); });
}

// Truncates toward zero. NaN and values outside the int range give INT_MIN, which is why table
// indices are limited before the conversion.
inline VI cvtt(V a)
{
    VI r;
    each([&](int i) { r.v[i] = _mm_cvttps_epi32(a.v[i]); });
    return r;
}

// Rounds toward zero and not down, so modHue() and hsvToRgb4() first add a large multiple of the
// period to make their input positive.
inline V truncf(V a)
{
    return cvt(cvtt(a));
}

// Table index trunc(a) limited to 0..255.
inline VI index255(V a)
{
    // Limited while still a float: NaN becomes 0 in the max and 300.7 becomes 255, so the result
    // fits a table of 256 rows.
    return cvtt(vmin(vmax(a, zero()), splat(255.0f)));
}

// Any lane of any group set.
inline bool anyLane(V m)
{
    int bits = 0;
    each([&](int i) { bits |= _mm_movemask_ps(m.v[i]); });
    return bits != 0;
}

// The lanes as plain ints, because neither instruction set has a gather load: table addresses are
// formed one lane at a time.
struct Index {
    int i[NP];
};

inline Index toIndex(VI v)
{
    Index r;
    each([&](int g) {
#if KERNEL_SSE41
        r.i[4 * g] = _mm_extract_epi32(v.v[g], 0);
        r.i[4 * g + 1] = _mm_extract_epi32(v.v[g], 1);
        r.i[4 * g + 2] = _mm_extract_epi32(v.v[g], 2);
        r.i[4 * g + 3] = _mm_extract_epi32(v.v[g], 3);
#else
        _mm_storeu_si128(reinterpret_cast<RI*>(r.i + 4 * g), v.v[g]);
#endif
    });
    return r;
}

// Entries (x[j], x[j] + 1) of a pair table (e[i], e[i + 1]) for every lane.
inline void gatherPairs(const float* pairs, const Index& x, V& lo, V& hi)
{
    each([&](int g) {
        const int* k = x.i + 4 * g;
        // One 8-byte load brings both neighbours of a lane. Index 255 reads floats 510 and 511,
        // the last two of a curve's block of 512.
        const R p0 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const RI*>(pairs + 2 * k[0])));
        const R p1 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const RI*>(pairs + 2 * k[1])));
        const R p2 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const RI*>(pairs + 2 * k[2])));
        const R p3 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const RI*>(pairs + 2 * k[3])));
        const R a = _mm_unpacklo_ps(p0, p1); // e0 e1 e0' e1'
        const R b = _mm_unpacklo_ps(p2, p3); // e2 e3 e2' e3'
        lo.v[g] = _mm_movelh_ps(a, b);
        hi.v[g] = _mm_movehl_ps(b, a);
    });
}

// Row entries of interleaved tables for every lane: out[s] holds slot s of the rows x[lane],
// for chunks of four slots.
template <int Stride> inline void gatherRows(const float (*rows)[Stride], const Index& x, int chunks, V* out)
{
    // Loads four slots from the row of each lane and transposes them, so that each result holds
    // one slot for four pixels. The aligned loads need every row chunk on a 16-byte border, which
    // the alignas(64) arrays and strides of 4, 8 and 16 floats provide. Unused slots of the last
    // chunk deliver the zeros filled in by prepareTables(). Slots past the chunks in use stay
    // unset in out.
    for (int c = 0; c < chunks; ++c) {
        each([&](int g) {
            const int* k = x.i + 4 * g;
            R r0 = _mm_load_ps(rows[k[0]] + 4 * c);
            R r1 = _mm_load_ps(rows[k[1]] + 4 * c);
            R r2 = _mm_load_ps(rows[k[2]] + 4 * c);
            R r3 = _mm_load_ps(rows[k[3]] + 4 * c);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            out[4 * c].v[g] = r0;
            out[4 * c + 1].v[g] = r1;
            out[4 * c + 2].v[g] = r2;
            out[4 * c + 3].v[g] = r3;
        });
    }
}

// Zero extension, since the words are unsigned: 65535 must not turn into -1.
inline RI widen16lo(RI v)
{
#if KERNEL_SSE41
    return _mm_cvtepu16_epi32(v);
#else
    return _mm_unpacklo_epi16(v, _mm_setzero_si128());
#endif
}

inline RI widen16hi(RI v)
{
#if KERNEL_SSE41
    return _mm_cvtepu16_epi32(_mm_srli_si128(v, 8));
#else
    return _mm_unpackhi_epi16(v, _mm_setzero_si128());
#endif
}

// Byte lane k (0..3) of each 32-bit group of v, widened: v holds four fields of four pixels.
inline RI widenByteField(RI v, int k)
{
#if KERNEL_SSE41
    // The byte shift takes a compile-time constant, hence one case per field.
    switch (k) {
    case 0:
        return _mm_cvtepu8_epi32(v);
    case 1:
        return _mm_cvtepu8_epi32(_mm_srli_si128(v, 4));
    case 2:
        return _mm_cvtepu8_epi32(_mm_srli_si128(v, 8));
    default:
        return _mm_cvtepu8_epi32(_mm_srli_si128(v, 12));
    }
#else
    // Interleaving with zero twice widens bytes to ints; bit 1 of k chooses the half of the
    // register and bit 0 the half of that half.
    const RI z = _mm_setzero_si128();
    const RI w = k < 2 ? _mm_unpacklo_epi8(v, z) : _mm_unpackhi_epi8(v, z);
    return (k & 1) ? _mm_unpackhi_epi16(w, z) : _mm_unpacklo_epi16(w, z);
#endif
}

// ---------------------------------------------------------------------------
// Unpacking

constexpr float kWord = 1.5259022e-05f; // 1 / 65535
constexpr float kByte = 0.00392156886f; // 1 / 255

struct Terms {
    V Y, d0, d1, d2, dd, cr, cb, T;
    V omY, invY, T2, T4, omT, q, YT;
    Index iT;
};

// Sixteen byte fields of the records, as integers: R, G, B, tmpMask, masks 1..12.
struct Bytes {
    RI groups[NB][4]; // per group of four pixels: fields 4j..4j+3, bytes 4(f mod 4).. of register j
    uint64_t zero = 0; // bit 4f + l: byte l of field f is 0 in every group
    // f counts bytes from R: field 3 is the temporary mask and mask k is field 3 + k.
    VI field(int f) const
    {
        VI r;
        each([&](int g) { r.v[g] = widenByteField(groups[g][f >> 2], f & 3); });
        return r;
    }
    // Field f is 0 at every pixel of the step.
    bool zeroField(int f) const { return ((zero >> (4 * f)) & 15u) == 15u; }
};

inline void loadRecords(const PointHDR* s, VI words[8], Bytes* bytes)
{
    each([&](int g) {
        const PointHDR* q = s + 4 * g;
        const RI a0 = _mm_loadu_si128(reinterpret_cast<const RI*>(q));
        const RI a1 = _mm_loadu_si128(reinterpret_cast<const RI*>(q + 1));
        const RI a2 = _mm_loadu_si128(reinterpret_cast<const RI*>(q + 2));
        const RI a3 = _mm_loadu_si128(reinterpret_cast<const RI*>(q + 3));
        // Transposes four records. After the 16-bit and the 32-bit interleave, u0 holds word 0 of
        // records 0 to 3 in its low half and word 1 in its high half; u1, u2 and u3 hold words 2
        // to 7 in the same way.
        const RI t0 = _mm_unpacklo_epi16(a0, a1), t1 = _mm_unpackhi_epi16(a0, a1);
        const RI t2 = _mm_unpacklo_epi16(a2, a3), t3 = _mm_unpackhi_epi16(a2, a3);
        const RI u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
        const RI u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
        words[0].v[g] = widen16lo(u0);
        words[1].v[g] = widen16hi(u0);
        words[2].v[g] = widen16lo(u1);
        words[3].v[g] = widen16hi(u1);
        words[4].v[g] = widen16lo(u2);
        words[5].v[g] = widen16hi(u2);
        words[6].v[g] = widen16lo(u3);
        words[7].v[g] = widen16hi(u3);
    });
    // Callers that need no masks pass null and skip the byte half of the records.
    if (!bytes)
        return;
    // Starts with all bits set because the groups are combined with and: a bit survives only where
    // the byte is 0 in both groups.
    uint64_t zero = ~uint64_t(0);
    each([&](int g) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s + 4 * g);
        // The byte half starts 16 bytes into each 32-byte record, hence the offsets 16, 48, 80 and
        // 112.
        const RI b0 = _mm_loadu_si128(reinterpret_cast<const RI*>(p + 16));
        const RI b1 = _mm_loadu_si128(reinterpret_cast<const RI*>(p + 48));
        const RI b2 = _mm_loadu_si128(reinterpret_cast<const RI*>(p + 80));
        const RI b3 = _mm_loadu_si128(reinterpret_cast<const RI*>(p + 112));
        const RI e0 = _mm_unpacklo_epi8(b0, b1), e1 = _mm_unpackhi_epi8(b0, b1);
        const RI e2 = _mm_unpacklo_epi8(b2, b3), e3 = _mm_unpackhi_epi8(b2, b3);
        RI* gr = bytes->groups[g];
        // After the two interleaves register j holds the fields 4j to 4j + 3, each as four
        // neighbouring bytes, one per pixel. The comparison below therefore gives four bits per
        // field, which zeroField() tests together.
        gr[0] = _mm_unpacklo_epi16(e0, e2);
        gr[1] = _mm_unpackhi_epi16(e0, e2);
        gr[2] = _mm_unpacklo_epi16(e1, e3);
        gr[3] = _mm_unpackhi_epi16(e1, e3);
        const RI z = _mm_setzero_si128();
        uint64_t bits = 0;
        for (int j = 0; j < 4; ++j)
            bits |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(gr[j], z)))) << (16 * j);
        zero &= bits;
    });
    bytes->zero = zero;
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
    // The detail value is capped at 2Y before Y is taken off, so dd stays within -Y..Y: Y = 0.2
    // and a stored 0.9 give 0.2.
    t.dd = vsub(vmin(vadd(t.Y, t.Y), vmul(cvt(w[3]), k)), t.Y);
    t.cr = vsub(vmul(cvt(w[5]), k), splat(0.5f));
    t.cb = vsub(vmul(cvt(w[6]), k), splat(0.5f));
    // Y - d2 equals 2Y minus the layer, so a pixel brighter than its layer 2 gets a T above Y: Y =
    // 0.5 and a layer of 0.4 give T = 0.6. T is the tone position that weights the lights values
    // and indexes the tone tables.
    t.T = clamp01(vsub(t.Y, t.d2));
    t.omY = vsub(one, t.Y);
    // 0 for a black pixel, so ratios built with it are 0 there too and the detail, clarity and
    // sharpening terms vanish.
    t.invY = gdiv(one, t.Y);
    t.T2 = vmul(t.T, t.T);
    // T4 is 4 * T^2 and not the fourth power of T. A lights value weighted with it counts once at
    // T = 0.5 and four times at T = 1.
    t.T4 = vmul(splat(4.0f), t.T2);
    t.omT = vsub(one, t.T);
    t.q = vmul(t.omT, t.omT);
    t.YT = vmul(vadd(t.Y, t.T), splat(0.5f));
    t.iT = toIndex(index255(vmul(splat(255.0f), t.T)));
}

// ---------------------------------------------------------------------------
// Mask weights

struct Weights {
    // A slot is written when its mask is active or is the current one, and active is set for
    // enabled masks and the current one. Test active before reading a slot.
    V slot[13]; // after the merge; slots 1..12 multiplied by their opacity
    bool active[13]; // mask k is enabled and has a non-zero weight somewhere in the step
    VI overlay; // overlay byte per lane
};

// maskWeights4: the mask slots with the pending stroke merged into the current mask; only the
// slots of the current mask and of enabled masks that are non-zero somewhere in the step are
// computed (a mask that is 0 at every pixel contributes nothing).
inline void maskWeights4(
    const RenderContext& c, const RenderPrepared& pr, const Bytes& bytes, Weights& w, bool wantOverlay)
{
    const Parameters& p = *c.parameters;
    const int cur = c.currentMask;
    const bool init = c.currentMaskInit;
    const V one = splat(1.0f);
    const V byteScale = splat(kByte);
    for (int e = 0; e < pr.maskCount; ++e) {
        const RenderPrepared::Mask& m = pr.masks[e];
        const int k = m.number;
        // The current mask is handled after the loop, because the pending stroke can give it
        // weight where its own bytes are 0.
        if (k == cur)
            continue;
        w.active[k] = m.opacity != 0.0f && !bytes.zeroField(3 + k);
        if (w.active[k])
            w.slot[k] = vmul(vmul(cvt(bytes.field(3 + k)), byteScale), splat(m.opacity));
    }
    if (cur > 0) {
        // While currentMaskInit is false both factors are 1, so t is 1 and the formula below
        // yields a weight of 1 whatever the bytes hold: the current mask then covers every pixel,
        // at its opacity.
        const V slot0 = init ? vmul(cvt(bytes.field(3)), byteScale) : one;
        V s = vmul(cvt(bytes.field(3 + cur)), byteScale);
        const float sp = init ? c.toolStrength : 1.0f;
        const V t = vmul(slot0, splat(sp));
        // A positive strength pulls the weight toward 1, a negative one toward 0: s = 0.5 becomes
        // 0.7 with t = 0.4 and 0.3 with t = -0.4.
        if (sp >= 0.0f)
            s = vadd(vmul(vsub(one, t), s), t);
        else
            s = vmul(vadd(one, t), s);
        s = vmul(s, splat(p.maskBlocks[cur - 1].opacity));
        w.slot[cur] = s;
        // A disabled current mask has index -1: its slot is still computed for the overlay, but it
        // stays inactive and changes no value.
        w.active[cur] = pr.maskIndex[cur] >= 0 && anyLane(ne(s, zero()));
    }
    if (wantOverlay) {
        const int v = c.visibleMask;
        // A visible mask other than the current one is shown by its stored byte. The current mask
        // is shown by its merged weight, stroke and opacity included, and rounded: 0.5 gives 127.5
        // + 0.5 = 128.
        if (v > 0 && v != cur) {
            w.overlay = bytes.field(3 + v);
        } else if (cur > 0 && init) {
            w.overlay = cvtt(vmin(vmax(vadd(vmul(splat(255.0f), w.slot[cur]), splat(0.5f)), zero()), splat(255.0f)));
        } else {
            each([&](int g) { w.overlay.v[g] = _mm_setzero_si128(); });
        }
    }
}

// Effective values of the step: base (+) weighted mask sum, or base + sum for the white-balance
// and hue entries. eff holds the base values between calls; only the entries that masks change
// are rewritten (dirty: they hold mask sums of an earlier step).
inline void effectiveValues(const RenderPrepared& pr, const float* base, const Weights& w, V* eff, bool& dirty)
{
    const RenderPrepared::Mask* active[12];
    int count = 0;
    for (int e = 0; e < pr.maskCount; ++e)
        if (pr.masks[e].valueCount > 0 && w.active[pr.masks[e].number])
            active[count++] = &pr.masks[e];
    // No mask acts on this step. If an earlier step left mask sums in eff, the touched entries go
    // back to the base values; otherwise eff is right already and nothing is written.
    if (count == 0) {
        // base (+) 0 is base.
        if (dirty)
            for (int j = 0; j < pr.touchedCount; ++j)
                eff[pr.touched[j]] = splat(base[pr.touched[j]]);
        dirty = false;
        return;
    }
    V sum[MaskParameters::ValueCount]; // by position in the touched list
    for (int j = 0; j < pr.touchedCount; ++j)
        sum[j] = zero();
    // In mask order, as a sum over all enabled masks would add them; entries with value 0 add nothing.
    for (int e = 0; e < count; ++e) {
        const RenderPrepared::Mask& m = *active[e];
        const V wk = w.slot[m.number];
        for (int j = 0; j < m.valueCount; ++j) {
            V& s = sum[m.position[j]];
            s = vadd(s, vmul(wk, splat(m.value[j])));
        }
    }
    // The masks are summed first and meet the base once. For base 0.5 and two contributions of
    // -0.2 this gives -0.4 + 0.5 * 0.6 = -0.1; combining mask by mask would give -0.04 instead.
    for (int j = 0; j < pr.touchedCount; ++j) {
        const int n = pr.touched[j];
        eff[n] = pr.touchedAdditive[j] ? vadd(splat(base[n]), sum[j]) : oplus(splat(base[n]), sum[j]);
    }
    dirty = true;
}

// The values with only the base block (mask tools' colour bytes and steps without masks).
inline void baseValues(const float* base, V* eff)
{
    for (int n = 0; n < MaskParameters::ValueCount; ++n)
        eff[n] = splat(base[n]);
}

// ---------------------------------------------------------------------------
// Shared stages

struct Color {
    V r, g, b;
};

inline V lum(const Color& c)
{
    return lum(c.r, c.g, c.b);
}

// Base colour with chroma x 1.4.
inline Color baseColor(const Terms& t)
{
    // The formula of neutralConversion() with the factor 1.4 multiplied into the coefficients.
    // Channels may leave 0..1 here; later stages cut them off.
    const float f1 = 1.4f * 1.402f, f2 = 1.4f * 0.71414f, f3 = 1.4f * 0.34414f, f4 = 1.4f * 1.772f;
    Color c;
    c.r = vadd(t.Y, vmul(splat(f1), t.cr));
    c.g = vsub(vsub(t.Y, vmul(splat(f2), t.cr)), vmul(splat(f3), t.cb));
    c.b = vadd(t.Y, vmul(splat(f4), t.cb));
    return c;
}

inline V pow32(V a)
{
    // Five squarings in a row: the powers 2, 4, 8, 16 and 32.
    V x = vmul(a, a);
    x = vmul(x, x);
    x = vmul(x, x);
    x = vmul(x, x);
    return vmul(x, x);
}

// White balance with gains from temperature and tint (stage 3).
// White-balance gains for a temperature and tint and their lights values (stage 3).
struct Gains {
    V gR, gG, gB, gRL, gGL, gBL, mL, N;
};

inline Gains balanceGains(V temp, V tint, V tempL, V tintL)
{
    const V one = splat(1.0f);
    // A channel is later divided by its gain, so a lower gain brightens it. Temperature 1 with
    // tint 0 gives gains 0.3, 0.475 and 1, which strengthens red most and blue least. Limiting
    // both inputs to -1..1 keeps every gain at 0.3 or more, so the division stays defined.
    auto gains = [&](V tv, V kv, V& gR, V& gG, V& gB) {
        tv = vmin(vmax(tv, splat(-1.0f)), one);
        kv = vmin(vmax(kv, splat(-1.0f)), one);
        const V tp = pos(tv), tn = vmin(tv, zero()), kp = pos(kv), kn = vmin(kv, zero());
        gR = vsub(vsub(one, vmul(splat(0.7f), tp)), vmul(splat(0.35f), kn));
        gG = vsub(vadd(vadd(one, vmul(splat(0.35f), kp)), vmul(splat(0.35f), tn)), vmul(splat(0.525f), tp));
        gB = vsub(vadd(one, vmul(splat(0.7f), tn)), vmul(splat(0.35f), kn));
    };
    Gains g;
    gains(temp, tint, g.gR, g.gG, g.gB);
    gains(tempL, tintL, g.gRL, g.gGL, g.gBL);
    // N is the product of the two mean gains and makes up for the overall brightness change that
    // the divisions cause. With every slider at 0 all gains are 1 and the colour passes unchanged,
    // up to rounding.
    g.mL = lum(g.gRL, g.gGL, g.gBL);
    g.N = vmul(g.mL, lum(g.gR, g.gG, g.gB));
    return g;
}

inline Color whiteBalance(const Terms& t, const Color& c0, const Gains& g)
{
    // The lights gain fades in with Y: the bracket is mL at Y = 0, where it cancels the mL inside
    // N, and gxL at Y = 1. A black pixel thus ignores the lights values and a white one gets them
    // in full.
    auto channel
        = [&](V x0, V gx, V gxL) { return gdiv(vmul(g.N, x0), vmul(vadd(g.mL, vmul(vsub(gxL, g.mL), t.Y)), gx)); };
    return Color { channel(c0.r, g.gR, g.gRL), channel(c0.g, g.gG, g.gGL), channel(c0.b, g.gB, g.gBL) };
}

inline Color whiteBalance(const Terms& t, const Color& c0, V temp, V tint, V tempL, V tintL)
{
    return whiteBalance(t, c0, balanceGains(temp, tint, tempL, tintL));
}

// White balance with the stored gains (colour bytes of the mask tools).
inline Color whiteBalanceStored(const Terms& t, const Color& c0, const float* v)
{
    // The same formula as whiteBalance(), with the gains taken from the value array by fixed
    // index, so these numbers must follow the layout of that array.
    const V gR = splat(v[26]), gRL = splat(v[27]), gG = splat(v[28]), gGL = splat(v[29]);
    const V gB = splat(v[30]), gBL = splat(v[31]);
    const V mL = lum(gRL, gGL, gBL), m = lum(gR, gG, gB), N = vmul(mL, m);
    auto channel = [&](V x0, V gx, V gxL) { return gdiv(vmul(N, x0), vmul(vadd(mL, vmul(vsub(gxL, mL), t.Y)), gx)); };
    return Color { channel(c0.r, gR, gRL), channel(c0.g, gG, gGL), channel(c0.b, gB, gBL) };
}

// Protection of extreme tones (stage 4).
inline Color protectTones(const Terms& t, const Color& c0, const Color& c1)
{
    const V L1 = lum(c1);
    const V Y2 = vmul(t.Y, t.Y);
    // e is the strength of the protection: Y^4 takes over toward white and (1 - Y)^32 close to
    // black. At Y = 0.5 it is 0.0625, so the balanced colour passes almost unchanged.
    const V e = vmax(vmul(Y2, Y2), pow32(t.omY));
    const V ome = vsub(splat(1.0f), e);
    auto channel = [&](V x0, V x1) {
        const V below = lt(x0, t.Y);
        // A channel that started below Y takes the larger of its old and new value, but at most
        // L1; one at or above Y takes the smaller of the two, but at least L1. In protected tones
        // white balance can therefore pull a channel toward grey but hardly push it away.
        const V s = vadd(vmin(L1, when(below, vmax(x1, x0))), when(ge(x0, t.Y), vmax(L1, vmin(x1, x0))));
        return pos(vadd(vmul(e, s), vmul(ome, x1)));
    };
    return Color { channel(c0.r, c1.r), channel(c0.g, c1.g), channel(c0.b, c1.b) };
}

// Boost transform: x^ per channel and the factor f.
inline void boostTransform(const Terms& t, const Color& c, Color& xh, V& f)
{
    const V L = lum(c);
    const V omq = vsub(splat(1.0f), t.q), q2 = vmul(splat(2.0f), t.q), qL = vmul(t.q, L);
    // Computes (1 - q) x^2 + 2 q x - q L, a curve that spreads the channels apart. For dark tones
    // q nears 1 and the curve becomes a straight line around L.
    auto channel = [&](V x) { return vsub(vmul(vadd(vmul(omq, x), q2), x), qL); };
    xh = Color { channel(c.r), channel(c.g), channel(c.b) };
    const V avg = vmul(vadd(vadd(c.r, c.g), c.b), splat(0.333333343f));
    // f brings the result back to about the old luminance. For a grey the spread term is 0 and f =
    // L / lum(xh), so f * xh is the same grey again; a more colourful pixel gets a smaller f. A
    // luminance or product of 0 or below gives f = 0.
    const V rho = vmul(vadd(vmul(vsub(max3(c.r, c.g, c.b), avg), splat(0.25f)), L), lum(xh));
    f = gdiv(vmul(L, L), rho);
}

// Colour boost with weight cb (stage 5).
inline Color colorBoostStage(const Terms& t, const Color& c2, float boost)
{
    // With no boost the transform would have weight 0, so it is skipped; negative channels are cut
    // off on both paths.
    if (boost == 0.0f)
        return Color { pos(c2.r), pos(c2.g), pos(c2.b) };
    Color xh;
    V f;
    boostTransform(t, c2, xh, f);
    // Blends the transformed and the plain colour: a boost of 1 uses the transform alone, and
    // values above 1 extrapolate beyond it.
    const V bf = vmul(splat(boost), f), om = splat(1.0f - boost);
    return Color { pos(vadd(vmul(bf, xh.r), vmul(om, c2.r))), pos(vadd(vmul(bf, xh.g), vmul(om, c2.g))),
        pos(vadd(vmul(bf, xh.b), vmul(om, c2.b))) };
}

// Hue in degrees of a colour, with V, S (stage 6).
inline V hueOf(const Color& c, V& Vmax, V& S)
{
    Vmax = max3(c.r, c.g, c.b);
    const V D = vsub(Vmax, min3(c.r, c.g, c.b));
    S = gdiv(D, Vmax);
    const V Dpos = gt(D, zero());
    // The green and blue cases fire only while h is still 0, so a tie between two largest channels
    // is counted once. (0.2, 0.6, 0.4) gives (0.4 - 0.2) / 0.4 + 2 = 2.5, that is 150 degrees. A
    // grey skips the red case and ends at 120 degrees, but its S is 0, so the hue has no effect on
    // the colour.
    V h = when(vand(eq(c.r, Vmax), Dpos), gdiv(vsub(c.g, c.b), D));
    h = vadd(h, when(vand(eq(c.g, Vmax), eq(h, zero())), vadd(gdiv(vsub(c.b, c.r), D), splat(2.0f))));
    h = vmul(
        splat(60.0f), vadd(h, when(vand(eq(h, zero()), eq(c.b, Vmax)), vadd(gdiv(vsub(c.r, c.g), D), splat(4.0f)))));
    // Hues between blue and red come out negative from the red case, for example -30, and become
    // 330.
    return vadd(h, when(lt(h, zero()), splat(360.0f)));
}

inline V modHue(V x)
{
    // Adds 1000 full turns so that truncation acts like rounding down: -30 becomes 359970, holds
    // 999 whole turns and leaves 330. Floats near 360000 are 1/32 degree apart, so the hue comes
    // back on that grid.
    const V y = vadd(x, splat(360000.0f));
    return vsub(y, vmul(splat(360.0f), truncf(vmul(y, splat(0.0027777778f)))));
}

// hsvToRgb4
inline Color hsvToRgb4(V H, V S, V Vv)
{
    const V one = splat(1.0f);
    // Two conditional subtractions bring any hue below 1080 under 360.
    H = vsub(H, when(ge(H, splat(360.0f)), splat(360.0f)));
    H = vsub(H, when(ge(H, splat(360.0f)), splat(360.0f)));
    // 360000 / 60 is 6000, a multiple of six, so the offset does not change the sector. H = 90
    // gives x = 6001.5, hence f = 0.5 and sector n = 1. The two corrections of n below catch a
    // quotient that the rounded reciprocal put on the wrong side of a whole number.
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
    // In each sector one channel is at the maximum, one at the minimum lo, and the third falls
    // (dn) or rises (up) with f. In sector 1 red falls, green is at the maximum and blue at the
    // minimum.
    c.r = sel(vor(n0, n5), Vv, sel(n1, dn, sel(n4, up, lo)));
    c.g = sel(vor(n1, n2), Vv, sel(n0, up, sel(n3, dn, lo)));
    c.b = sel(vor(n3, n4), Vv, sel(n2, up, sel(n5, dn, lo)));
    return c;
}

// Table entries of one step: the tone-indexed tables (read at iT), the hue-shift tables
// (read at the shifted hue index) and the hue-indexed charts (read at iH), by slot.
struct TableValues {
    V tone[RenderPrepared::ToneStride];
    V shift[RenderPrepared::ShiftStride];
    V hue[RenderPrepared::HueStride];
};

// Stage 6 up to c4 and H3; iH receives the hue index of the charts.
inline Color hueStage(
    const RenderPrepared& pr, const Terms& t, const Color& c3, V hue, V hueL, V& H3, V& S, Index& iH, TableValues& tv)
{
    V Vmax;
    const V h = hueOf(c3, Vmax, S);
    // A hue value of 1 turns the colour by 100 degrees; the lights value does the same in
    // proportion to T. Table 2 adds up to 180 degrees per unit, the shift tables 50.
    const V H0 = vadd(h, vmul(splat(100.0f), vadd(hue, vmul(hueL, t.T))));
    V H1 = H0;
    if (pr.slot[2] >= 0)
        H1 = vadd(H1, vmul(splat(180.0f), tv.tone[pr.slot[2]]));
    const V H1m = modHue(H1);
    V H2 = H1m;
    if (pr.anyShiftTable) {
        // 0.7111111 is 256 / 360, so 180 degrees reads row 128. The row comes from the hue before
        // the shift tables move it, while the charts later use the final H3.
        const Index i1 = toIndex(index255(vmul(H1m, splat(0.7111111f))));
        gatherRows(pr.shiftRows, i1, 1, tv.shift);
        if (pr.slot[0] >= 0)
            H2 = vadd(H2, vmul(splat(50.0f), tv.shift[pr.slot[0]]));
        if (pr.slot[1] >= 0)
            H2 = vadd(H2, vmul(vmul(splat(50.0f), t.T), tv.shift[pr.slot[1]]));
    }
    H3 = modHue(H2);
    iH = toIndex(index255(vmul(H3, splat(0.7111111f))));
    // S and the maximum are those of c3, so just the hue turns. The luminance does change with it,
    // and the callers correct that.
    return hsvToRgb4(H3, S, Vmax);
}

// Luminance transfer of c to the target Lt (stage 11, shared with the neutral kernel).
inline Color transfer(const Terms& t, const Color& c, V Lt)
{
    const V one = splat(1.0f);
    // Where the target is 0 or below the colour is zeroed; the darkening branch below then returns
    // black.
    const V on = gt(Lt, zero());
    const Color cp { when(on, c.r), when(on, c.g), when(on, c.b) };
    const V Lc = lum(cp);
    const V delta = vsub(Lt, Lc);
    const Color Q { clamp01(cp.r), clamp01(cp.g), clamp01(cp.b) };
    // phi is chosen so that x + phi (x^2 - x) meets the target luminance as long as no channel
    // leaves 0..1. Grey 0.5 with target 0.4 gives -0.1 / -0.25 = 0.4, and 0.5 + 0.4 * (0.25 - 0.5)
    // = 0.4. If den is 0 the curve is left out.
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
    // The scale is r for most tones but goes to 1 as Y nears 0, where z supplies the change as an
    // offset instead. Where Lc is positive, lin has luminance Lt for any a, because z is defined
    // as what the scaling lacks.
    const V a = when(LcPos, vadd(vmul(vsub(one, o48), vsub(r, one)), one));
    const V z = vsub(Lt, vmul(Lc, a));
    const Color lin { vadd(vmul(a, cp.r), z), vadd(vmul(a, cp.g), z), vadd(vmul(a, cp.b), z) };
    // When darkening, mu weights the quadratic curve against plain scaling by r: the brighter the
    // largest channel of lin, the more the curve counts.
    const V mu = clamp01(vmul(splat(0.5f), max3(lin.r, lin.g, lin.b)));
    const V nu = when(LcPos, vmul(vsub(one, mu), r));
    // When brightening, zeta moves the result from lin toward x + delta, an equal offset on all
    // channels. Both have the target luminance, so the blend has it too.
    const V zeta = sq(vmin(one, vadd(vadd(vmul(cp.r, lin.r), vmul(cp.g, lin.g)), vmul(cp.b, lin.b))));
    const V darken = ge(Lc, Lt);
    const V omz = vsub(one, zeta), zd = vmul(zeta, delta);
    auto channel = [&](V x, V qx, V lx) {
        const V dk = vadd(vmul(vadd(vmul(vsub(vmul(qx, qx), qx), phi), x), mu), vmul(nu, x));
        const V br = vadd(vadd(vmul(vsub(lx, x), omz), x), zd);
        return sel(darken, dk, br);
    };
    return Color { channel(cp.r, Q.r, lin.r), channel(cp.g, Q.g, lin.g), channel(cp.b, Q.b, lin.b) };
}

// Highlight compression (stage 17).
inline Color compressHighlights(const Color& c)
{
    const V one = splat(1.0f);
    const V Lh = vmin(one, lum(c));
    const V M = vmax(one, max3(c.r, c.g, c.b));
    const V M2 = vmul(M, M);
    // While no channel exceeds 1, M is 1 and kh is 1, so nothing but the clamp acts. For M = 2 the
    // factor is (1/16 + 1) / 2 = 0.53 and the channels move toward the luminance; it does not drop
    // below 0.5.
    const V kh = vmul(vadd(vdiv(one, vmul(M2, M2)), one), splat(0.5f));
    return Color { clamp01(vadd(vmul(vsub(c.r, Lh), kh), Lh)), clamp01(vadd(vmul(vsub(c.g, Lh), kh), Lh)),
        clamp01(vadd(vmul(vsub(c.b, Lh), kh), Lh)) };
}

// ---------------------------------------------------------------------------
// Chart terms

struct Charts {
    const RenderPrepared& pr;
    const TableValues& tv;
    // Weights of the hue charts, for all tones and for lights. Both are proportional to the
    // saturation S, so a grey does not react to the charts.
    V wC, wL;

    // K of the parameter whose tables are a, a + 1, a + 2.
    V term(int a, bool doubleHue) const
    {
        // a is a multiple of 3, so a and a + 1 are hue tables and a + 2 is a tone table. Entries
        // of absent tables are unset in tv, hence the slot test before each read. The tone table
        // counts in full, without a saturation weight.
        V k = zero();
        if (pr.slot[a] >= 0) {
            k = vmul(tv.hue[pr.slot[a]], wC);
            if (doubleHue)
                k = vmul(k, splat(2.0f));
        }
        if (pr.slot[a + 1] >= 0) {
            V b = vmul(tv.hue[pr.slot[a + 1]], wL);
            if (doubleHue)
                b = vmul(b, splat(2.0f));
            k = vadd(k, b);
        }
        if (pr.slot[a + 2] >= 0)
            k = vadd(k, tv.tone[pr.slot[a + 2]]);
        return k;
    }
};

// applyRgbCurves4: adds the deltas of the base curves and of the active masks' curves.
inline Color applyRgbCurves4(const RenderPrepared& pr, const Weights& w, const Color& x)
{
    if (!pr.anyCurve)
        return x;
    // The masks with a curve and a weight somewhere in the step, in mask order.
    const RenderPrepared::Mask* active[12];
    int count = 0;
    for (int e = 0; e < pr.maskCount; ++e)
        if (pr.masks[e].anyCurve && w.active[pr.masks[e].number])
            active[count++] = &pr.masks[e];
    if (!pr.anyBaseCurve && count == 0)
        return x;
    auto channel = [&](V v, int curve) {
        // The table position comes from the value limited to 0..1, with linear interpolation: 0.5
        // gives 127.5, half of entry 127 and half of entry 128.
        const V h = clamp01(v);
        const V h255 = vmul(splat(255.0f), h);
        const VI ii = cvtt(h255);
        const V f = vsub(h255, cvt(ii));
        const V omf = vsub(splat(1.0f), f);
        const Index i0 = toIndex(ii);
        // The curve's result minus its input. Deltas of several curves can thus be added in one
        // pass, all read at the same h; the curves are not chained, and an identity curve would
        // add 0.
        auto delta = [&](const float* pairs) {
            V e0, e1;
            gatherPairs(pairs, i0, e0, e1);
            return vadd(vmul(omf, vsub(e0, h)), vmul(f, vsub(e1, h)));
        };
        // Starts from the unlimited value, so a channel above 1 keeps its excess. Each channel
        // gets its own curve and then curve 0, which acts on all three.
        V acc = v;
        if (pr.baseCurve[curve])
            acc = vadd(acc, delta(pr.baseCurve[curve]));
        if (pr.baseCurve[0])
            acc = vadd(acc, delta(pr.baseCurve[0]));
        for (int e = 0; e < count; ++e) {
            const RenderPrepared::Mask& m = *active[e];
            const V wk = w.slot[m.number];
            if (m.curve[curve])
                acc = vadd(acc, vmul(wk, delta(m.curve[curve])));
            if (m.curve[0])
                acc = vadd(acc, vmul(wk, delta(m.curve[0])));
        }
        return acc;
    };
    return Color { channel(x.r, 1), channel(x.g, 2), channel(x.b, 3) };
}

// What the full kernel carries from one step to the next: the weights and effective values of
// the last step and the mask bytes they were computed from. Masks are mostly flat (0 or 255
// over large areas), so consecutive steps often have the same bytes and reuse both.
struct StepState {
    Weights w;
    V eff[MaskParameters::ValueCount];
    bool dirty = false; // eff holds mask sums (see effectiveValues)
    bool valid = false; // w and eff belong to key
    RI key[NB][4]; // the temporary and mask bytes of that step

    Gains baseGains; // the white-balance gains of the base values

    // eff starts as the base values, which effectiveValues() relies on while dirty is false. The
    // zeroed key means nothing until valid is set.
    explicit StepState(const float* base)
    {
        baseValues(base, eff);
        using MP = MaskParameters;
        baseGains = balanceGains(eff[MP::Temperature], eff[MP::Tint], eff[MP::TemperatureLights], eff[MP::TintLights]);
        each([&](int g) {
            for (RI& k : key[g])
                k = _mm_setzero_si128();
        });
    }

    // True when the bytes that the weights depend on equal those of the last step; else remembers them.
    bool same(const Bytes& bytes)
    {
        // Register 0 holds R, G, B (not read by the weights) and the temporary mask in its last four bytes.
        const RI tmpOnly = _mm_set_epi32(-1, 0, 0, 0);
        int equal = 0xFFFF;
        each([&](int g) {
            equal &= _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes.groups[g][0], tmpOnly), key[g][0]));
            equal &= _mm_movemask_epi8(_mm_cmpeq_epi8(bytes.groups[g][1], key[g][1]));
            equal &= _mm_movemask_epi8(_mm_cmpeq_epi8(bytes.groups[g][2], key[g][2]));
            equal &= _mm_movemask_epi8(_mm_cmpeq_epi8(bytes.groups[g][3], key[g][3]));
        });
        // valid matters on the first step: all-zero mask bytes would equal the zeroed key although
        // no weights have been computed yet.
        if (valid && equal == 0xFFFF)
            return true;
        // The key is replaced at once, so after a false result the caller must recompute the
        // weights and effective values before the next call.
        each([&](int g) {
            key[g][0] = _mm_and_si128(bytes.groups[g][0], tmpOnly);
            key[g][1] = bytes.groups[g][1];
            key[g][2] = bytes.groups[g][2];
            key[g][3] = bytes.groups[g][3];
        });
        valid = true;
        return false;
    }
};

// ---------------------------------------------------------------------------
// Full kernel: final colour clamped to 0..1, and the weights (overlay byte).

// eff: the effective values, kept between steps by the caller (see effectiveValues).
// Everything a step calls is inlined into it, so that the lanes' chains interleave.
__attribute__((flatten)) inline Color fullColor(
    const RenderContext& c, const RenderPrepared& pr, const PointHDR* src, StepState& state, bool wantOverlay)
{
    using MP = MaskParameters;
    const V one = splat(1.0f);
    Terms t;
    Bytes bytes;
    unpackPixels4(src, t, &bytes);
    Weights& w = state.w;
    V* eff = state.eff;
    // The overlay bytes live in w too and depend on the same mask bytes, so a skipped step may
    // store them again. This holds only because a state serves one context and one wantOverlay.
    if (!state.same(bytes)) {
        maskWeights4(c, pr, bytes, w, wantOverlay);
        effectiveValues(pr, c.parameters->base.values, w, eff, state.dirty);
    }
    auto P = [eff](int n) { return eff[n]; };
    TableValues tv;
    if (pr.anyToneTable)
        gatherRows(pr.toneRows, t.iT, pr.toneChunks, tv.tone);

    // 3. White balance.
    const Color c0 = baseColor(t);
    // The gains are recomputed only when some mask can change temperature or tint and eff holds
    // mask sums at this step; otherwise those of the base values are still right.
    const Color c1 = whiteBalance(t, c0,
        state.dirty && pr.masksBalance
            ? balanceGains(P(MP::Temperature), P(MP::Tint), P(MP::TemperatureLights), P(MP::TintLights))
            : state.baseGains);
    // 4, 5.
    const Color c2 = protectTones(t, c0, c1);
    const Color c3 = colorBoostStage(t, c2, c.colorBoost);
    // 6. Hue.
    V H3, S;
    Index iH;
    const Color c4 = hueStage(pr, t, c3, P(MP::Hue), P(MP::HueLights), H3, S, iH, tv);
    // Turning the hue changes the luminance; the equal shift by L3 - L4 puts it back before
    // negative channels are cut off.
    const V L3 = lum(c3), L4 = lum(c4);
    const Color c5 { pos(vsub(vadd(c4.r, L3), L4)), pos(vsub(vadd(c4.g, L3), L4)), pos(vsub(vadd(c4.b, L3), L4)) };
    const V L5 = lum(c5);
    if (pr.anyHueTable)
        gatherRows(pr.hueRows, iH, pr.hueChunks, tv.hue);

    // 7. Saturation amount and chart weights.
    V kSat = zero();
    // Tables 21 to 23 do not go through Charts::term(), since its weights wC and wL are themselves
    // derived from the saturation computed here.
    if (pr.slot[21] >= 0)
        kSat = tv.hue[pr.slot[21]];
    if (pr.slot[22] >= 0)
        kSat = vadd(kSat, vmul(t.T, tv.hue[pr.slot[22]]));
    if (pr.slot[23] >= 0)
        kSat = vadd(kSat, tv.tone[pr.slot[23]]);
    const V sat = oplus(vadd(P(MP::Saturation), vmul(P(MP::SaturationLights), t.T)), kSat);
    // Positive amounts are squared and doubled: 0.25 gives 0.125, 0.5 stays 0.5 and 1 gives 2.
    // Negative ones stay linear.
    const V sat2 = sel(gt(sat, zero()), vmul(splat(2.0f), vmul(sat, sat)), sat);
    Charts charts { pr, tv, zero(), zero() };
    charts.wC = vmul(vmul(S, splat(c.iccSaturationFactor)), vmax(one, vadd(one, sat2)));
    charts.wL = vmul(t.T4, charts.wC);

    // 8. Amounts.
    const V el
        = oplus(vadd(P(MP::EmphasizingLight), vmul(P(MP::EmphasizingLightLights), t.T4)), charts.term(12, false));
    // Above 0.5 the square takes over; both forms give 0.5 at that point, so there is no jump.
    const V el2 = sel(gt(el, splat(0.5f)), vmul(splat(2.0f), vmul(el, el)), el);
    const V WP = P(MP::WhitePoint), BP = P(MP::BlackPoint);
    // v * (|v| + 1) keeps the sign and grows faster than the slider: 0.5 gives 0.75 and 1 gives 2.
    // The black point, blacks and brightness use the same form. A negative wp scales the finished
    // tones down by fW, to 0.5 at wp = -2.
    const V wp = vmul(vadd(vabs(WP), one), WP);
    const V fW = vadd(one, when(lt(wp, zero()), vmul(splat(0.25f), wp)));
    const V bp = vmul(vadd(vabs(BP), one), BP);
    // T4p is the real fourth power of T, unlike t.T4. With T^8 and 1 - Y as factors the highlight
    // term reaches bright tones but fades out at full white.
    const V T4p = vmul(t.T2, t.T2);
    const V T8 = vmul(T4p, T4p);
    const V hp = vmul(vmul(vmul(vmul(splat(-8.0f), P(MP::HighlightsProtection)), t.omY), T8), L5);

    // 9. Black point and positive white point.
    const V beta = when(gt(bp, zero()), vmul(splat(0.05f), bp));
    const V opb = vadd(one, beta);
    const V sY = sq(t.Y);
    // u is near 1 for dark pixels and 0 at Y = 1. It blends a straight black-point line with one
    // applied to the square root and squared again. Both map 1 to 1, since (1 + beta) - beta = 1,
    // and with beta = 0 both return the input.
    const V u = vmul(vsub(one, sY), vsub(one, sY));
    const V omu = vsub(one, u);
    auto blackPoint = [&](V x5) {
        const V a = pos(vsub(vmul(opb, sq(x5)), beta));
        return pos(vadd(vmul(omu, pos(vsub(vmul(opb, x5), beta))), vmul(u, vmul(a, a))));
    };
    const Color c6 { blackPoint(c5.r), blackPoint(c5.g), blackPoint(c5.b) };
    // A positive white point brightens dark tones most: wp = 2 gives 1.75 at T = 0 and no change
    // at T = 1.
    const V gamma = vadd(one, when(gt(wp, zero()), vmul(vmul(splat(0.375f), wp), vsub(one, t.T2))));
    const Color c7 { vmul(gamma, c6.r), vmul(gamma, c6.g), vmul(gamma, c6.b) };
    const V L7 = lum(c7);

    // 10. Tone target.
    const V omT2 = t.q;
    const V omT3 = vmul(omT2, t.omT);
    const V omT4 = vmul(omT2, omT2);
    // tau is 0 at T = 0 and at T = 1 and peaks near T = 0.19, which confines the midtone terms to
    // the lower middle tones.
    const V tau = vmul(vsub(one, omT4), omT3);
    const V mid = vmul(vmul(vmul(vmul(splat(3.0f), tau), L7), vsub(one, t.T2)), P(MP::Midtones));
    const V Sh = P(MP::Shadows);
    const V omY3 = vmul(vmul(t.omY, t.omY), t.omY);
    const V shW = vmul(vmul(splat(1.8f), Sh), omY3);
    const V sL7 = sq(L7);
    // The lift toward L7 / sqrt(Y) could become very large where Y is close to 0, so it is capped
    // at 2 sqrt(L7) times the slider. Negative shadows instead remove a share of L7 that shrinks
    // with rising T.
    const V shPos = vmin(vmul(vmul(splat(2.0f), sL7), Sh),
        vmul(when(gt(sY, zero()), vsub(vdiv(vmul(vadd(vmul(vmul(splat(4.0f), t.omY), t.d2), one), L7), sY), L7)), shW));
    const V shNeg = vmul(vsub(L7, vmul(t.T, L7)), shW);
    const V sh = sel(gt(Sh, zero()), shPos, shNeg);
    const V B = P(MP::Brightness), BL = P(MP::BrightnessLights);
    const V br
        = vadd(vmul(vmul(splat(2.0f), vadd(vmul(vabs(BL), BL), BL)), vsub(vmul(splat(2.0f), t.T2), vmul(t.YT, t.YT))),
            vmul(splat(0.833f), vadd(vmul(vabs(B), B), B)));
    const V bAmt = vadd(splat(c.shadowLift), oplus(br, charts.term(3, false)));
    const V sT = sq(t.T);
    // L7 / sqrt(T) - L7 is 0 at T = 1, so brightness leaves the brightest tones in place. With L7
    // = 0.25 and T = 0.25 the difference is 0.25, below the cap of 1, and is used.
    const V bright = vmul(vmin(vmul(splat(2.0f), sL7), when(gt(sT, zero()), vsub(vdiv(L7, sT), L7))), bAmt);
    const V mb = vmul(vmul(vmul(vmul(splat(2.0f), P(MP::MidtonesBlacks)), vadd(t.Y, t.T)), tau), omT2);
    const V L8 = vsub(vadd(vadd(vadd(L7, mid), sh), bright), mb);
    const V Bl = P(MP::Blacks);
    const V kb = vmul(vadd(vabs(Bl), one), Bl);
    // kappa carries the sign of the blacks value. omega, the fourth power of 1 - L7, limits its
    // effect to dark tones.
    const V kappa = vmul(vmul(vmul(splat(0.077f), kb), t.Y), vmax(one, sq(gdiv(L8, L7))));
    V omega = vsub(one, clamp01(L7));
    omega = vmul(omega, omega);
    omega = vmul(omega, omega);
    // At most one of the two terms differs from 0: term1 darkens for positive blacks, while term2
    // is negative for negative ones and so brightens when subtracted. The 0.01 keeps the divisor
    // of term2 above 0 at T = 0.
    const V term1 = when(vand(gt(kb, zero()), gt(t.T, zero())), gdiv(vmul(kappa, omega), t.T));
    const V L6 = lum(c6);
    // The ratio by which the positive black point lowered the luminance, so that a lift by term2
    // shrinks along with it.
    const V blackFactor = vadd(one, when(vand(gt(L5, zero()), gt(bp, zero())), vsub(gdiv(L6, L5), one)));
    const V term2
        = when(le(kb, zero()), vmul(vmul(vmul(vdiv(omega, vadd(splat(0.01f), t.T)), kappa), omega), blackFactor));
    const V L9 = vsub(vsub(L8, term1), term2);

    // 11. Transfer, highlight term, negative white point.
    const Color tr = transfer(t, c7, L9);
    // The highlight term hp is 0 or negative for positive protection and is added equally to the
    // three channels, before a negative white point scales the sum.
    const Color c9 { vmul(fW, vadd(hp, tr.r)), vmul(fW, vadd(hp, tr.g)), vmul(fW, vadd(hp, tr.b)) };
    const V L10 = lum(c9);

    // 12. Details and midtone contrast.
    const V det = oplus(vadd(P(MP::Details), vmul(P(MP::DetailsLights), t.T4)), charts.term(15, true));
    const V mc = oplus(vadd(P(MP::MidtoneContrast), vmul(P(MP::MidtoneContrastLights), t.T4)), charts.term(9, false));
    const V ratio10 = vmul(L10, t.invY);
    // The layer differences were measured at the original luminance Y, so they are scaled by the
    // square root of the current luminance over Y. Almost black results get no detail, as the
    // ratio would be mostly noise there.
    const V dt = when(
        gt(ratio10, splat(0.0001f)), vmul(sq(ratio10), vadd(vmul(det, t.d0), vmul(vmul(mc, t.d1), splat(0.8f)))));
    const V Y2 = vmul(t.Y, t.Y), omY2 = vsub(one, Y2);
    // Weights for spreading an added amount: 1 for dark pixels, and toward white less for a
    // channel that is already close to 1. inv divides by their mean, so the average weight is 1.
    const Color wx { vadd(vmul(pos(vsub(one, c5.r)), Y2), omY2), vadd(vmul(pos(vsub(one, c5.g)), Y2), omY2),
        vadd(vmul(pos(vsub(one, c5.b)), Y2), omY2) };
    const V inv = gdiv(one, vdiv(vadd(vadd(wx.r, wx.g), wx.b), splat(3.0f)));
    const V lam = clamp01(L10);
    const V mul = vmul(vsub(one, lam), gdiv(vadd(L10, dt), L10));
    const V dti = vmul(dt, inv);
    // Dark pixels are scaled by (L10 + dt) / L10, which keeps the ratios of the channels; as L10
    // nears 1 the detail is added through the weights instead.
    auto detail = [&](V x9, V w) { return vadd(vmul(vadd(vmul(dti, w), x9), lam), vmul(mul, x9)); };
    const Color c11 { detail(c9.r, wx.r), detail(c9.g, wx.g), detail(c9.b, wx.b) };
    const V L11 = lum(c11);

    // 13. LightsBlacks.
    const V T3 = vmul(t.T2, t.T);
    const V lb = vmul(vmul(vmul(splat(-8.5f), P(MP::LightsBlacks)), T3), omT3);
    // The ceiling lies at least 0.05 above the largest channel, so every uu is positive and the
    // divisions below have something to work with.
    const V top = vmax(one, vadd(max3(c11.r, c11.g, c11.b), splat(0.05f)));
    const Color uu { vsub(top, c11.r), vsub(top, c11.g), vsub(top, c11.b) };
    const V Lp = lum(vadd(c11.r, vmul(lb, uu.r)), vadd(c11.g, vmul(lb, uu.g)), vadd(c11.b, vmul(lb, uu.b)));
    const V dL = vsub(L11, Lp);
    // Works out as lb / (2 lum(uu)), so this part contributes half of the wanted change lb in
    // proportion to the headroom, and betap supplies the other half by scaling. Together the
    // luminance becomes L11 + lb, before the cut at 0.
    const V alpha = vmul(vmul(when(ne(L11, Lp), vdiv(vabs(lb), vabs(dL))), lb), splat(0.5f));
    const V betap = vmul(vadd(gdiv(vadd(L11, lb), L11), one), splat(0.5f));
    const Color c12 { pos(vadd(vmul(alpha, uu.r), vmul(betap, c11.r))),
        pos(vadd(vmul(alpha, uu.g), vmul(betap, c11.g))), pos(vadd(vmul(alpha, uu.b), vmul(betap, c11.b))) };
    const V L12 = pos(lum(c12));

    // 14. Lights.
    const V Li = P(MP::Lights);
    // For positive lights the factor is T^2 / 2, for negative ones 2 T (1 - T) T^2. They agree at
    // T = 0.5, and the second falls to 0 at T = 1, so pure white is not darkened.
    const V eta = vmul(
        vmul(vadd(when(lt(Li, zero()), vsub(vmul(vmul(splat(2.0f), t.T), t.omT), splat(0.5f))), splat(0.5f)), t.T2),
        Li);
    // psi falls below 1 only for a positive eta, which softens a strong brightening where the
    // luminance is small against it.
    const V psi = gdiv(L12, vmax(L12, vadd(L12, eta)));
    const V eps = vmul(vmul(vmul(psi, psi), eta), inv);
    const V ratio14 = gdiv(vadd(vmul(vadd(vmul(pos(vsub(one, L5)), Y2), omY2), eps), L12), L12);
    auto lights = [&](V x12, V w) { return vmul(vadd(vadd(vmul(ratio14, x12), vmul(eps, w)), x12), splat(0.5f)); };
    const Color c13 { lights(c12.r, wx.r), lights(c12.g, wx.g), lights(c12.b, wx.b) };

    // 15. Emphasizing light.
    const V L13 = vsub(vadd(vdiv(lum(c13), vadd(one, when(gt(wp, zero()), vmul(splat(0.375f), wp)))), mb), mid);
    const V ell = clamp01(L13);
    const V ep = vmul(el2, vmul(t.omY, t.omY));
    // The 1.0001 keeps the divisor positive when ell is 1. With el2 = 0 the weight ep is 0 and the
    // gain is exactly 1.
    const V g1 = vadd(
        vmul(vsub(when(gt(L13, zero()), vdiv(vdiv(vmul(vadd(t.omY, ell), L13), vsub(splat(1.0001f), ell)), L13)), one),
            ep),
        one);
    const V g = sel(lt(el2, zero()), pos(vsub(vadd(vmul(vmul(splat(3.5f), ell), ep), one), vmul(t.T, ep))), g1);
    const Color c14 { vmul(g, c13.r), vmul(g, c13.g), vmul(g, c13.b) };

    // 16. Clarity and negative black point.
    V m = clamp01(vmul(vsub(max3(c14.r, c14.g, c14.b), splat(0.9f)), splat(10.0f)));
    const V om2 = vsub(one, vmul(m, m));
    const Color nn { vsub(one, pos(vmul(vmin(one, c14.r), om2))), vsub(one, pos(vmul(vmin(one, c14.g), om2))),
        vsub(one, pos(vmul(vmin(one, c14.b), om2))) };
    const V Ln = lum(nn);
    const V L14 = lum(c14);
    const V cl = oplus(vadd(P(MP::Clarity), vmul(P(MP::ClarityLights), t.T4)), charts.term(18, false));
    const V r14 = vmul(L14, t.invY);
    const V ct = vmul(vmul(vmul(when(gt(r14, splat(0.0001f)), vadd(sq(r14), r14)), t.d2), cl), splat(0.5f));
    const V rhoc = gdiv(ct, Ln);
    // True where d2 is positive, that is where the pixel is darker than its layer 2: there the
    // colour is scaled by (L14 + ct) / L14. Elsewhere the change is added in proportion to the
    // headroom. Either way the luminance moves by ct.
    const V same = vor(vand(lt(rhoc, zero()), le(cl, zero())), vand(gt(rhoc, zero()), gt(cl, zero())));
    // A negative black point lifts black but keeps white: bp = -2 gives betan = -0.25, so 0
    // becomes 0.25 and 1 stays 1.
    const V betan = when(lt(bp, zero()), vmul(splat(0.125f), bp));
    const V opbn = vadd(one, betan);
    const V scale14 = gdiv(vadd(L14, ct), L14);
    auto clarity
        = [&](V x14, V n) { return vsub(vmul(sel(same, vmul(x14, scale14), vadd(x14, vmul(rhoc, n))), opbn), betan); };
    const Color c15 { clarity(c14.r, nn.r), clarity(c14.g, nn.g), clarity(c14.b, nn.b) };

    // 17. Highlight compression.
    const Color c16 = compressHighlights(c15);

    // 18. Vibrance and saturation.
    const V vib = vadd(P(MP::Vibrance), vmul(vmul(splat(2.0f), P(MP::VibranceLights)), t.T));
    const V mn = min3(c15.r, c15.g, c15.b), mx = max3(c15.r, c15.g, c15.b);
    // Hues above 180 become negative, so the distance to 15 degrees is also right across 0: 350
    // turns into -10 and lies 25 away. dh is that distance over 60, at most 1.
    const V Hs = vsub(H3, when(gt(H3, splat(180.0f)), splat(360.0f)));
    const V dh = vmul(vmin(splat(60.0f), vabs(vsub(Hs, splat(15.0f)))), splat(0.016666668f));
    const V Sx = gdiv(vmul(splat(c.iccSaturationFactor), vsub(mx, mn)), mx);
    const V vibPos = gt(vib, zero());
    const V dh2 = vsub(one, vmul(dh, dh));
    // The factors weaken the vibrance for bright pixels, where the smallest and largest channel
    // add up to more than 1, and for pixels that are already saturated. Positive vibrance also has
    // the factor 0.3 at hue 15 and 1.3 from 60 degrees away.
    const V va = vmul(vmul(vmul(vmul(vmul(pos(vadd(one, when(vibPos, sat2))),
                                         vmin(one, vsub(splat(2.0f), vmin(splat(2.0f), vadd(mn, mx))))),
                                    vsub(one, vmin(one, Sx))),
                               vib),
                          vsub(splat(1.3f), when(vibPos, vmul(dh2, dh2)))),
        splat(2.5f));
    // Limited to -1, which means fully grey. Below 0 the result mixes the colour with its
    // luminance; above 0 it mixes in the boost transform, just as colorBoostStage() does.
    const V s3 = vmax(splat(-1.0f), vadd(va, sat2));
    Color xh16;
    V f16;
    boostTransform(t, c16, xh16, f16);
    const V L16 = lum(c16);
    const V sf = vmul(pos(s3), f16);
    const V oms = vsub(one, vabs(s3));
    const V grey = when(le(s3, zero()), vmul(vsub(zero(), s3), L16));
    const Color c17 { vadd(vadd(vmul(sf, xh16.r), vmul(oms, c16.r)), grey),
        vadd(vadd(vmul(sf, xh16.g), vmul(oms, c16.g)), grey), vadd(vadd(vmul(sf, xh16.b), vmul(oms, c16.b)), grey) };

    // 19. Contrast.
    const V rho = vmul(vmul(lum(c17), t.T), t.invY);
    const V co = oplus(vadd(P(MP::Contrast), vmul(P(MP::ContrastLights), t.T4)), charts.term(6, false));
    const V half = splat(0.5f);
    // The slope is steepest for a tone of 0.5 and returns to 1 at tones 0 and 1: rho = 0.5 with an
    // amount of 1 gives 1.9. An amount of 0 leaves the colour as it is.
    const V kc = vadd(vmul(vmul(vsub(half, vabs(vsub(half, vmin(one, rho)))), co), splat(1.8f)), one);
    const V mc19 = gdiv(pos(vadd(vmul(vsub(rho, half), kc), half)), rho);
    auto contrast = [&](V x) {
        const V xp = pos(x);
        // The mean of two forms: scaling by the contrast of the luminance, which keeps the hue,
        // and the same line around 0.5 applied to each channel.
        return pos(vmul(vadd(vadd(vmul(xp, mc19), vmul(vsub(xp, half), kc)), half), half));
    };
    const Color c18 { contrast(c17.r), contrast(c17.g), contrast(c17.b) };

    // 20. Sharpening.
    const V L18 = lum(c18);
    const V hf = clamp01(vmul(vsub(L18, splat(0.9f)), splat(10.0f)));
    const V r18 = vmul(L18, t.invY);
    const V Shp = P(MP::Sharpening);
    // Positive sharpening counts four times as much as negative for the same slider distance, 2
    // against 0.5.
    const V st = vmul(vmul(vmul(vadd(sq(r18), r18), sel(gt(Shp, zero()), splat(2.0f), splat(0.5f))), Shp), t.dd);
    const V stNeg = lt(st, zero());
    const V hf2 = vmul(vsub(one, vmul(hf, hf)), st);
    const V scale18 = gdiv(vadd(L18, st), L18);
    // Darkening subtracts an equal amount from the channels and fades out as the luminance goes
    // from 0.9 to 1; brightening scales them and so keeps the hue.
    auto sharpen = [&](V x) { return sel(stNeg, pos(vadd(x, hf2)), pos(vmul(x, scale18))); };
    const Color c19 { sharpen(c18.r), sharpen(c18.g), sharpen(c18.b) };

    // 21. Channel bends.
    const V pR = vadd(P(MP::Red), vmul(P(MP::RedLights), t.T));
    const V pG = vadd(P(MP::Green), vmul(P(MP::GreenLights), t.T));
    const V pB = vadd(P(MP::Blue), vmul(P(MP::BlueLights), t.T));
    // Moves x toward its square root, which leaves 0 and 1 in place: 0.25 with an amount of 1
    // becomes 0.5.
    auto bend = [&](V x, V pp) { return vadd(x, vmul(pp, vsub(sq(x), x))); };
    const Color c20 { bend(c19.r, pR), bend(c19.g, pG), bend(c19.b, pB) };
    const V L19 = lum(c19), L20 = lum(c20);
    const V below = lt(L20, L19);
    const V dL20 = vsub(L19, L20);
    // Gives back the luminance from before the bend. A loss is made up by an equal offset, a gain
    // is scaled away, so neither step creates negative channels.
    auto restore = [&](V x) { return sel(below, vadd(x, dL20), gdiv(vmul(x, L19), L20)); };
    const Color c21 { restore(c20.r), restore(c20.g), restore(c20.b) };

    // 22. Curves; 23. output.
    const Color c22 = applyRgbCurves4(pr, w, c21);
    return Color { clamp01(c22.r), clamp01(c22.g), clamp01(c22.b) };
}

// ---------------------------------------------------------------------------
// Neutral kernel

__attribute__((flatten)) inline Color neutralColor(const RenderContext& c, const PointHDR* src)
{
    Terms t;
    unpackPixels4(src, t, nullptr);
    const Color b = baseColor(t);
    const Color c0 { pos(b.r), pos(b.g), pos(b.b) };
    const Color c3 = colorBoostStage(t, c0, c.colorBoost);
    const V L = lum(c3);
    const V sT = sq(t.T);
    // The brightening of step 10 with the shadow lift as its sole amount; the colour after the
    // boost stands in for L7.
    const V Lt = vadd(
        L, vmul(splat(c.shadowLift), vmin(vmul(splat(2.0f), sq(L)), when(gt(sT, zero()), vsub(vdiv(L, sT), L)))));
    return compressHighlights(transfer(t, c3, Lt));
}

// ---------------------------------------------------------------------------
// Stores

inline void storeBytes(const Color& c, float scale, int out[3][NP])
{
    // Truncates to ints at the given scale, 255 or 65535. The colour must already lie in 0..1, as
    // nothing is limited here.
    const VI r = cvtt(vmul(splat(scale), c.r));
    const VI g = cvtt(vmul(splat(scale), c.g));
    const VI b = cvtt(vmul(splat(scale), c.b));
    each([&](int k) {
        _mm_storeu_si128(reinterpret_cast<RI*>(out[0] + 4 * k), r.v[k]);
        _mm_storeu_si128(reinterpret_cast<RI*>(out[1] + 4 * k), g.v[k]);
        _mm_storeu_si128(reinterpret_cast<RI*>(out[2] + 4 * k), b.v[k]);
    });
}

inline void store(const Color& c, const VI* overlay, RenderKernel::RGB32* d)
{
    const VI r = cvtt(vmul(splat(255.0f), c.r));
    const VI g = cvtt(vmul(splat(255.0f), c.g));
    const VI b = cvtt(vmul(splat(255.0f), c.b));
    each([&](int k) {
        // Packs one pixel per 32-bit lane; the lowest byte comes first in memory, so the order is
        // r, g, b, overlay. A channel above 255 would spill into its neighbour, hence the clamped
        // input.
        RI word = _mm_or_si128(_mm_or_si128(r.v[k], _mm_slli_epi32(g.v[k], 8)), _mm_slli_epi32(b.v[k], 16));
        if (overlay)
            word = _mm_or_si128(word, _mm_slli_epi32(_mm_and_si128(overlay->v[k], _mm_set1_epi32(255)), 24));
        _mm_storeu_si128(reinterpret_cast<RI*>(d + 4 * k), word);
    });
}

inline void store(const Color& c, const VI*, RenderKernel::RGB24* d)
{
    int v[3][NP];
    storeBytes(c, 255.0f, v);
    for (int i = 0; i < NP; ++i) {
        d[i].r = (unsigned char)v[0][i];
        d[i].g = (unsigned char)v[1][i];
        d[i].b = (unsigned char)v[2][i];
    }
}

inline void store(const Color& c, const VI*, RenderKernel::RGB48* d)
{
#if KERNEL_SSE41
    const VI r = cvtt(vmul(splat(65535.0f), c.r));
    const VI g = cvtt(vmul(splat(65535.0f), c.g));
    const VI b = cvtt(vmul(splat(65535.0f), c.b));
    each([&](int k) {
        alignas(16) unsigned short rg[8], bb[8];
        // This pack saturates to 0..65535 and belongs to SSE4.1; SSE2 packs ints to words only
        // with signed limits, so the other build copies the channels one by one.
        _mm_store_si128(reinterpret_cast<RI*>(rg), _mm_packus_epi32(r.v[k], g.v[k]));
        _mm_store_si128(reinterpret_cast<RI*>(bb), _mm_packus_epi32(b.v[k], b.v[k]));
        for (int i = 0; i < 4; ++i) {
            d[4 * k + i].r = rg[i];
            d[4 * k + i].g = rg[4 + i];
            d[4 * k + i].b = bb[i];
        }
    });
#else
    int v[3][NP];
    storeBytes(c, 65535.0f, v);
    for (int i = 0; i < NP; ++i) {
        d[i].r = (unsigned short)v[0][i];
        d[i].g = (unsigned short)v[1][i];
        d[i].b = (unsigned short)v[2][i];
    }
#endif
}

inline void store(const Color& c, const VI*, RenderKernel::RGB96* d)
{
    each([&](int k) {
        alignas(16) float r[4], g[4], b[4];
        _mm_store_ps(r, c.r.v[k]);
        _mm_store_ps(g, c.g.v[k]);
        _mm_store_ps(b, c.b.v[k]);
        for (int i = 0; i < 4; ++i) {
            d[4 * k + i].r = r[i];
            d[4 * k + i].g = g[i];
            d[4 * k + i].b = b[i];
        }
    });
}

// A full step of records from the last n (a multiple of 4, less than a step): the missing
// groups repeat the last record; their results are dropped.
inline void padRecords(const PointHDR* src, int n, PointHDR* pad)
{
    // n must be at least 1, as src[n - 1] fills the rest. Repeating a real record keeps the extra
    // lanes free of uninitialised data.
    std::memcpy(static_cast<void*>(pad), src, sizeof(PointHDR) * size_t(n));
    for (int i = n; i < NP; ++i)
        pad[i] = src[n - 1];
}

// renderPixels4 over count records (the records up to the last multiple of 4).
template <class Px> void renderFull(const RenderContext& c, const PointHDR* src, void* dst, int count)
{
    Px* d = static_cast<Px*>(dst);
    constexpr bool overlay = std::is_same<Px, RenderKernel::RGB32>::value;
    const RenderPrepared& pr = *c.prepared;
    // One state per call, so the reuse between steps ends with the run and separate calls share
    // nothing that changes.
    StepState state(c.parameters->base.values);
    // A count of 14 renders 12 records: one step of 8, then a padded one for the other 4.
    const int usable = count & ~3;
    int i = 0;
    for (; i + NP <= usable; i += NP) {
        const Color col = fullColor(c, pr, src + i, state, overlay);
        store(col, overlay ? &state.w.overlay : nullptr, d + i);
    }
    if (i < usable) {
        PointHDR pad[NP];
        padRecords(src + i, usable - i, pad);
        Px out[NP];
        const Color col = fullColor(c, pr, pad, state, overlay);
        store(col, overlay ? &state.w.overlay : nullptr, out);
        // Goes through a local buffer because store() writes a full step, which would run past the
        // end of dst.
        std::memcpy(static_cast<void*>(d + i), out, sizeof(Px) * size_t(usable - i));
    }
}

// renderPixels4Neutral over count records.
template <class Px> void renderNeutral(const RenderContext& c, const PointHDR* src, void* dst, int count)
{
    Px* d = static_cast<Px*>(dst);
    // A zero overlay, so the fourth byte of an RGB32 pixel is defined; the other formats ignore
    // it.
    VI none;
    each([&](int k) { none.v[k] = _mm_setzero_si128(); });
    const int usable = count & ~3;
    int i = 0;
    for (; i + NP <= usable; i += NP)
        store(neutralColor(c, src + i), &none, d + i);
    if (i < usable) {
        PointHDR pad[NP];
        padRecords(src + i, usable - i, pad);
        Px out[NP];
        store(neutralColor(c, pad), &none, out);
        std::memcpy(static_cast<void*>(d + i), out, sizeof(Px) * size_t(usable - i));
    }
}

void renderOne(const RenderContext& c, const PointHDR& p, unsigned char* rgb, bool neutral)
{
    // The kernels work on whole steps only, so the record is repeated in every lane and the result
    // is read from lane 0.
    PointHDR same[NP];
    for (PointHDR& s : same)
        s = p;
    Color col;
    if (neutral) {
        col = neutralColor(c, same);
    } else {
        StepState state(c.parameters->base.values);
        col = fullColor(c, *c.prepared, same, state, false);
    }
    int v[3][NP];
    storeBytes(col, 255.0f, v);
    rgb[0] = (unsigned char)v[0][0];
    rgb[1] = (unsigned char)v[1][0];
    rgb[2] = (unsigned char)v[2][0];
}

// ---------------------------------------------------------------------------
// Colour bytes for the mask tools, from the base block alone.

// Colour bytes of one step of records, in place.
__attribute__((flatten)) void rgbStep(const RenderContext& c, PointHDR* rec)
{
    using MP = MaskParameters;
    const float* v = c.parameters->base.values;
    const V one = splat(1.0f);
    Terms t;
    unpackPixels4(rec, t, nullptr);
    const Color c0 = baseColor(t);
    // Uses the stored gains, unlike the full kernel, which computes them from temperature and
    // tint.
    const Color c1 = whiteBalanceStored(t, c0, v);
    const Color c3 = colorBoostStage(t, protectTones(t, c0, c1), c.colorBoost);
    const V L3 = lum(c3);

    // Tone target.
    const V Sh = splat(v[MP::Shadows]);
    const V omY3 = vmul(vmul(t.omY, t.omY), t.omY);
    const V shW = vmul(vmul(splat(1.8f), Sh), omY3);
    const V B = splat(v[MP::Brightness]), BL = splat(v[MP::BrightnessLights]);
    const V br
        = vadd(vmul(vmul(splat(2.0f), vadd(vmul(vabs(BL), BL), BL)), vsub(vmul(splat(2.0f), t.T2), vmul(t.YT, t.YT))),
            vmul(splat(0.833f), vadd(vmul(vabs(B), B), B)));
    const V sY = sq(t.Y), sL3 = sq(L3), sT = sq(t.T);
    V shTerm;
    // A plain branch will do, since the base value is the same in every lane; fullColor() has to
    // select per lane because masks can make it differ.
    if (v[MP::Shadows] > 0.0f)
        shTerm = vmin(vmul(vmul(splat(2.0f), sL3), Sh),
            vmul(when(gt(sY, zero()), vsub(vdiv(vmul(vadd(one, vmul(vmul(splat(4.0f), t.d2), t.omY)), L3), sY), L3)),
                shW));
    else
        shTerm = vmul(vsub(L3, vmul(t.T, L3)), shW);
    // Step 10 in short: shadows and brightness act on L3, without the midtone and blacks terms and
    // without charts.
    const V Lt = vadd(vadd(L3, shTerm),
        vmul(
            vadd(splat(c.shadowLift), br), vmin(when(gt(sT, zero()), vsub(vdiv(L3, sT), L3)), vmul(splat(2.0f), sL3))));

    // Simple transfer.
    const V ratio = vmul(splat(0.7f), gdiv(Lt, L3));
    const V dl = vsub(Lt, L3);
    auto simple = [&](V x) { return pos(vadd(vmul(x, ratio), vmul(splat(0.3f), vadd(x, dl)))); };
    Color x { simple(c3.r), simple(c3.g), simple(c3.b) };

    // Midtone contrast and emphasizing light.
    const V S = lum(x);
    const V ell = clamp01(S);
    const V rs = vmul(S, t.invY);
    // W takes the place of dt in step 12, with the midtone contrast alone and without the details
    // slider.
    const V W = when(gt(rs, splat(0.0001f)),
        vmul(vmul(vmul(sq(rs), t.d1),
                 vadd(splat(v[MP::MidtoneContrast]), vmul(t.T4, splat(v[MP::MidtoneContrastLights])))),
            splat(0.8f)));
    const V mul = vmul(vsub(one, ell), gdiv(vadd(S, W), S));
    const V el = vadd(splat(v[MP::EmphasizingLight]), vmul(t.T4, splat(v[MP::EmphasizingLightLights])));
    const V el2 = sel(gt(el, splat(0.5f)), vmul(splat(2.0f), vmul(el, el)), el);
    const V ep = vmul(el2, vmul(t.omY, t.omY));
    const V g1 = vadd(one,
        vmul(ep, vsub(when(gt(S, zero()), vdiv(vdiv(vmul(vadd(t.omY, ell), S), vsub(splat(1.0001f), ell)), S)), one)));
    const V g = sel(lt(el2, zero()), pos(vadd(vsub(one, vmul(t.T, ep)), vmul(vmul(splat(3.5f), ell), ep))), g1);
    // Dark pixels are scaled and bright ones get W added, blended by ell, before the emphasis gain
    // g multiplies both. Here W goes to all channels equally, without headroom weights.
    auto local = [&](V xx) { return vmul(vadd(vmul(xx, mul), vmul(ell, vadd(xx, W))), g); };
    x = Color { local(x.r), local(x.g), local(x.b) };

    // Highlight compression without the final clamp.
    const V Lh = vmin(one, lum(x));
    const V M = vmax(one, max3(x.r, x.g, x.b));
    const V M2 = vmul(M, M);
    const V kh = vmul(splat(0.5f), vadd(one, vdiv(one, vmul(M2, M2))));
    auto compress = [&](V xx) { return vadd(Lh, vmul(kh, vsub(xx, Lh))); };
    x = Color { compress(x.r), compress(x.g), compress(x.b) };

    // ICC saturation.
    const V L = lum(x);
    const V icc = splat(c.iccSaturationFactor);
    // Scales the distance of each channel from the luminance: a factor of 1 changes nothing and 0
    // would give grey.
    auto iccSat = [&](V xx) { return clamp01(vadd(L, vmul(vsub(xx, L), icc))); };
    x = Color { iccSat(x.r), iccSat(x.g), iccSat(x.b) };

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
    // The same mix as in step 18: the boost transform for positive amounts, the luminance for
    // negative ones.
    auto saturate = [&](V xx, V hh) { return clamp01(vadd(vadd(vmul(sf, hh), vmul(oms, xx)), grey)); };
    x = Color { saturate(x.r, xh.r), saturate(x.g, xh.g), saturate(x.b, xh.b) };

    int out[3][NP];
    storeBytes(x, 255.0f, out);
    // Only the three colour bytes are written; the words and mask bytes of the records keep their
    // contents.
    for (int k = 0; k < NP; ++k) {
        rec[k].R = (unsigned char)out[0][k];
        rec[k].G = (unsigned char)out[1][k];
        rec[k].B = (unsigned char)out[2][k];
    }
}

void rgbBytes(const RenderContext& c, PointHDR* records, int count)
{
    const int usable = count & ~3;
    int i = 0;
    for (; i + NP <= usable; i += NP)
        rgbStep(c, records + i);
    if (i < usable) {
        PointHDR pad[NP];
        padRecords(records + i, usable - i, pad);
        rgbStep(c, pad);
        // Copies whole records back, although just R, G and B differ from before. No other thread
        // may therefore write any field of these records during the call.
        std::memcpy(static_cast<void*>(records + i), pad, sizeof(PointHDR) * size_t(usable - i));
    }
}

// ---------------------------------------------------------------------------
// Colour of one record after white balance, colour boost and hue.

void colorAt(const RenderContext& c, const PointHDR& p, float* rgb)
{
    using MP = MaskParameters;
    PointHDR same[NP];
    for (PointHDR& s : same)
        s = p;
    const RenderPrepared& pr = *c.prepared;
    Terms t;
    Bytes bytes;
    unpackPixels4(same, t, &bytes);
    // A single step has nothing to reuse, so the weights and effective values are computed
    // directly and without a StepState. Enabled masks count here as they do in fullColor().
    Weights w;
    maskWeights4(c, pr, bytes, w, false);
    V eff[MaskParameters::ValueCount];
    baseValues(c.parameters->base.values, eff);
    bool dirty = false;
    effectiveValues(pr, c.parameters->base.values, w, eff, dirty);
    TableValues tv;
    if (pr.anyToneTable)
        gatherRows(pr.toneRows, t.iT, pr.toneChunks, tv.tone);
    const Color c0 = baseColor(t);
    const Color c1
        = whiteBalance(t, c0, eff[MP::Temperature], eff[MP::Tint], eff[MP::TemperatureLights], eff[MP::TintLights]);
    const Color c3 = colorBoostStage(t, protectTones(t, c0, c1), c.colorBoost);
    V H3, S;
    Index iH;
    const Color c4 = hueStage(pr, t, c3, eff[MP::Hue], eff[MP::HueLights], H3, S, iH, tv);
    // The luminance correction that forms c5 in fullColor(), but clamped to 0..1 because this is
    // the final result.
    const V L3 = lum(c3), L4 = lum(c4);
    alignas(16) float r[4], g[4], b[4];
    _mm_store_ps(r, clamp01(vsub(vadd(c4.r, L3), L4)).v[0]);
    _mm_store_ps(g, clamp01(vsub(vadd(c4.g, L3), L4)).v[0]);
    _mm_store_ps(b, clamp01(vsub(vadd(c4.b, L3), L4)).v[0]);
    rgb[0] = r[0];
    rgb[1] = g[0];
    rgb[2] = b[0];
}

} // namespace

// The position within each array of four is the format number that the dispatcher passes, so the
// order RGB24, RGB32, RGB48, RGB96 must stay.
const RenderKernel::Table table = {
    { &renderFull<RenderKernel::RGB24>, &renderFull<RenderKernel::RGB32>, &renderFull<RenderKernel::RGB48>,
        &renderFull<RenderKernel::RGB96> },
    { &renderNeutral<RenderKernel::RGB24>, &renderNeutral<RenderKernel::RGB32>, &renderNeutral<RenderKernel::RGB48>,
        &renderNeutral<RenderKernel::RGB96> },
    &renderOne,
    &rgbBytes,
    &colorAt,
};

} // namespace KERNEL_NAMESPACE
