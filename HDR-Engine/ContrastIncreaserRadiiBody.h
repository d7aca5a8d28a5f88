// The radius loop's body, compiled once per instruction set: the including file
// defines RADII_NAMESPACE and, inside it, the vector type V (RADII_WIDTH samples of four
// lanes) with load, store, set1, + - * /, vmin, vmax, less, select and maskAnd, each the
// lane-wise counterpart of the SSEfloat operation of the same name, operands in the same
// order, and blocks (one SSEfloat in every sample) and ramp (f + t step in sample t).
// It then includes this file; the build system compiles the file for its instruction set.
// No include guard: included once per build.

namespace RADII_NAMESPACE {

inline V stretchV(const V& h, const V& D, const V& U)
{
    const V d = U - D;
    const V d2 = d * d;
    const V top = vmax(U - d2, V::set1(0.0f));
    return (vmin(D + d2, V::set1(255.0f)) - top) * (h - D) / d + top;
}

// One side of radius j: the trackers of that side move, the sums grow.
template <bool small>
inline void radiusSide(const V& h, const V& v, const V& R, const V& wMax, const V& xMin, const V& hMinusK, const V& lo,
    const V& hi, float rk, V& aDown, V& aUp, V& qDown, V& sUp, V& l, V& o, V& mm)
{
    const V one = V::set1(1.0f);
    const V O = vmin(v, lo) / vmax(v, hi);
    const V P = V::set1(rk) * O;

    aDown = select(less(lo, aDown), aDown - P, aDown);
    aUp = select(less(aUp, hi), aUp + P, aUp);
    l = l + stretchV(h, aDown, aUp);

    const V dq = (qDown - lo) * R;
    const V Vq = dq * dq;
    const V q = qDown;
    qDown = q - maskAnd(less(lo, q), vmin(one, Vq)) * P + maskAnd(less(q, lo), V::set1(0.00833333377f) * Vq) * P;
    sUp = select(less(sUp, hi), sUp + vmin(one, (hi - sUp) * R) * P, sUp);
    qDown = vmin(qDown, hMinusK);
    o = o + stretchV(h, qDown, sUp);

    if (small)
        mm = mm
            + vmax(xMin,
                vmin(h + (h - (lo + V::set1(3.0f) * hi) * V::set1(0.25f)) * vmin(V::set1(1.5f), V::set1(2.5f) * O),
                    wMax));
}

void sums(const ContrastIncreaserRadii::Args& a, int count)
{
    const V K = V::set1(a.k);
    const int n = a.n, small = a.smallCount < n ? a.smallCount : n;
    for (int i = 0; i < count; i += RADII_WIDTH) {
        const V h = V::load(a.h + i), v = V::load(a.v + i), R = V::load(a.R + i);
        const V wMax = V::load(a.wMax + i), xMin = V::load(a.xMin + i);
        const V hPlusK = h + K, hMinusK = h - K;
        V aUp0 = hPlusK, aUp1 = hPlusK, sUp0 = hPlusK, sUp1 = hPlusK;
        V aDown0 = hMinusK, aDown1 = hMinusK, qDown0 = hMinusK, qDown1 = hMinusK;
        V l = V::set1(0.0f), o = V::set1(0.0f), mm = V::set1(0.0f);
        // Radius j, forward side then backward side; the first radii also feed mm.
        auto radius = [&](auto withSmall, int j) {
            constexpr bool isSmall = decltype(withSmall)::value;
            const float rk = a.rk[j];
            radiusSide<isSmall>(h, v, R, wMax, xMin, hMinusK, V::load(a.lo[2 * j] + i), V::load(a.hi[2 * j] + i), rk,
                aDown0, aUp0, qDown0, sUp0, l, o, mm);
            radiusSide<isSmall>(h, v, R, wMax, xMin, hMinusK, V::load(a.lo[2 * j + 1] + i),
                V::load(a.hi[2 * j + 1] + i), rk, aDown1, aUp1, qDown1, sUp1, l, o, mm);
        };
        int j = 0;
        for (; j < small; ++j)
            radius(std::true_type(), j);
        for (; j < n; ++j)
            radius(std::false_type(), j);
        l.store(a.l + i);
        o.store(a.o + i);
        mm.store(a.mm + i);
    }
}

int interpolate(SSEfloat* lo, SSEfloat* hi, const SSEfloat& low0, const SSEfloat& low1, const SSEfloat& high0,
    const SSEfloat& high1, float f0, float step, int count)
{
    const V a = V::blocks(low0), b = V::blocks(low1), c = V::blocks(high0), d = V::blocks(high1);
    const V one = V::set1(1.0f), scale = V::set1(0.00389105058f);
    // The steps stay exact: multiples of a power of two below 1.
    const V stride = V::set1(step * float(RADII_WIDTH));
    V f = V::ramp(f0, step);
    int t = 0;
    for (; t + RADII_WIDTH <= count; t += RADII_WIDTH) {
        const V rest = one - f;
        ((rest * a + f * b) * scale).store(lo + t);
        ((rest * c + f * d) * scale).store(hi + t);
        f = f + stride;
    }
    return t;
}

} // namespace RADII_NAMESPACE
