// Mask editing of HDRImage: brush and gradients through the stroke buffer, the
// temporary mask and its commit, whole-mask operations and mask pictures.
//
// Jobs write disjoint bytes: rows for the brush, the radial gradient and the
// pictures, tiles for everything else. Flags that several row jobs would share
// (the stroke tiles' coverage flags) are set on the calling thread after the loop.

#include "HDR-Engine/HDRImage.h"

#include "Core/Assert.h"
#include "Core/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Byte offset of mask k (0 = the temporary mask) inside a PointHDR.
constexpr int kMaskByte = 19;

// The maskByte helpers reach masks by plain offset arithmetic, so a field added before tmpMask
// would make them edit the wrong bytes; this check stops the build instead.
static_assert(offsetof(PointHDR, tmpMask) == kMaskByte, "the temporary mask precedes the twelve masks");

// Coordinates are kept inside this range so that every conversion to int stays defined;
// it lies far beyond any image side, so it changes no pixel of a real image.
constexpr float kCoordinateLimit = 16777216.0f;
// Tolerance multiplies a squared colour distance, and this bound keeps the product finite for any
// input.
constexpr float kToleranceLimit = 1.0e6f;

// Mask k sits at byte 19 + k of the record: k = 0 is the temporary mask, k = 12 is byte 31. The
// index is not checked here, so public methods check their mask number before the tile loops
// start.
inline unsigned char& maskByte(PointHDR& p, int k)
{
    return reinterpret_cast<unsigned char*>(&p)[kMaskByte + k];
}

inline unsigned char maskByte(const PointHDR& p, int k)
{
    return reinterpret_cast<const unsigned char*>(&p)[kMaskByte + k];
}

// Non-negative value plus 0.5, truncated; kept to a byte.
inline unsigned char toByte(float v)
{
    v += 0.5f;
    // Written as a negated comparison so that NaN also ends up as 0. Examples: 127.5 becomes 128,
    // 254.6 becomes 255 and -0.7 becomes 0.
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return (unsigned char)v;
}

inline float coordinate(float v)
{
    return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

// Must run before the values are clamped, because std::clamp passes a NaN through and the later
// conversion to int would then be undefined. The defaults let it take one to five values.
inline bool finite(float a, float b = 0.0f, float c = 0.0f, float d = 0.0f, float e = 0.0f)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e);
}

// A non-finite strength counts as 0, and with strength 0 mergeMask gives the mask byte back
// unchanged.
inline float strengthOf(float s)
{
    return std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
}

// A non-finite tolerance becomes 0, for which colorWeight gives 1 everywhere, so the selective
// tool then acts like the plain one.
inline float toleranceOf(float t)
{
    return std::isfinite(t) ? std::clamp(t, 0.0f, kToleranceLimit) : 0.0f;
}

// Merge of a temporary or stroke amount a (0..255, already scaled by the signed
// strength s) into a mask byte: painting adds toward 255, erasing scales down.
inline unsigned char mergeMask(float M, float a, float s)
{
    // The amount carries the sign of the strength, so both factors stay within 0..1 and the result
    // within 0..255. With M = 100, a temporary byte of 128 and s = 0.5, a is 64 and painting gives
    // 0.749 * 100 + 64, stored as 139. With s = -0.5, a is -64 and erasing gives 0.749 * 100,
    // stored as 75.
    const float m = a / 255.0f;
    return toByte(s >= 0.0f ? (1.0f - m) * M + a : (1.0f + m) * M);
}

// The colour descriptor compared by the colour-selective tools.
struct ColourDescriptor {
    // Holds one colour twice: Yn, Rh, Gh, Bh come from the 16-bit Y, Cr, Cb fields, and Rr, Gr,
    // Br, Lr from the 8-bit R, G, B bytes. The bytes are what updateImageForMasks recomputes, so a
    // selection also depends on how fresh they are.
    float Yn, Rh, Gh, Bh, Rr, Gr, Br, Lr;
};

inline ColourDescriptor describe(
    unsigned short Y, unsigned short Cr, unsigned short Cb, unsigned char R, unsigned char G, unsigned char B)
{
    const float k16 = 1.0f / 65535.0f, k8 = 1.0f / 255.0f;
    ColourDescriptor d;
    d.Yn = float(Y) * k16;
    // Chroma is stored with its zero in the middle of the range: 0 maps to -0.5, 32768 to about 0
    // and 65535 to 0.5.
    const float Crn = float(Cr) * k16 - 0.5f;
    const float Cbn = float(Cb) * k16 - 0.5f;
    // The usual full-range BT.601 conversion. The results are not clamped and may leave 0..1: Y =
    // 0 with Cr = 65535 gives Rh = 0.701 and Gh = -0.357.
    d.Rh = d.Yn + 1.402f * Crn;
    d.Gh = d.Yn - 0.34414f * Cbn - 0.71414f * Crn;
    d.Bh = d.Yn + 1.772f * Cbn;
    d.Rr = float(R) * k8;
    d.Gr = float(G) * k8;
    d.Br = float(B) * k8;
    d.Lr = 0.299f * d.Rr + 0.587f * d.Gr + 0.114f * d.Br;
    return d;
}

inline ColourDescriptor describe(const MaskPoint& p)
{
    return describe(p.Y, p.Cr, p.Cb, p.R, p.G, p.B);
}

inline float sq(float v)
{
    return v * v;
}

// Returns 1 for a colour equal to the reference and falls to 0 as the distance d grows. A larger
// tolerance value makes the selection narrower: the weight is 0 from d = 1 / tolerance on, and
// tolerance 0 accepts every colour.
inline float colorWeight(const ColourDescriptor& p, const ColourDescriptor& r, float tolerance)
{
    // Taking the larger of the two squared differences means a colour must match in both the
    // 16-bit and the 8-bit form to count as near.
    const float mR = std::max(sq(p.Rh - r.Rh), sq(p.Rr - r.Rr));
    const float mG = std::max(sq(p.Gh - r.Gh), sq(p.Gr - r.Gr));
    const float mB = std::max(sq(p.Bh - r.Bh), sq(p.Br - r.Br));
    const float dY2 = sq(p.Yn - r.Yn);
    const float mY = std::max(dY2, sq((p.Lr - r.Lr) + dY2));
    // Differences between channels ignore a brightness shift common to all three, so these three
    // terms react to hue and saturation rather than lightness.
    const float qRG = std::max(sq((p.Rh - p.Gh) - (r.Rh - r.Gh)), sq((p.Rr - p.Gr) - (r.Rr - r.Gr)));
    const float qRB = std::max(sq((p.Rh - p.Bh) - (r.Rh - r.Bh)), sq((p.Rr - p.Br) - (r.Rr - r.Br)));
    const float qBG = std::max(sq((p.Bh - p.Gh) - (r.Bh - r.Gh)), sq((p.Br - p.Gr) - (r.Br - r.Gr)));
    // P is 1 when the channel differences agree with the reference and reaches 0 as soon as one
    // squared deviation is 1 or more, so 1 - P adds between 0 and 1 to the distance.
    const float P = std::max(0.0f, 1.0f - qRG) * std::max(0.0f, 1.0f - qRB) * std::max(0.0f, 1.0f - qBG);
    const float d = (1.0f - P) + mY + mR + mG + mB;
    const float w = std::max(0.0f, 1.0f - tolerance * d);
    // The fourth power steepens the falloff: tolerance 1 with d = 0.1 gives 0.9 and then about
    // 0.656, tolerance 5 gives 0.5 and then 0.0625.
    return sq(sq(w));
}

// Colour weights of four consecutive records.
inline void colorSimilarity4(const PointHDR* p, const ColourDescriptor& reference, float tolerance, float w[4])
{
    for (int i = 0; i < 4; ++i)
        w[i] = colorWeight(describe(p[i].Y, p[i].Cr, p[i].Cb, p[i].R, p[i].G, p[i].B), reference, tolerance);
}

// Weights of the 1024 records of a tile: the colour weight, or 1.
template <bool Selective>
inline void tileWeights(const PointHDR* tile, const ColourDescriptor& reference, float tolerance, float w[1024])
{
    // The weights depend on the colour fields alone and not on the mask bytes, so callers may
    // compute them once and then overwrite masks in the same tile. The plain tools get 1
    // throughout and can share the selective formulas; the reference is then unused.
    if (Selective) {
        for (int i = 0; i < 1024; i += 4)
            colorSimilarity4(tile + i, reference, tolerance, w + i);
    } else {
        std::fill(w, w + 1024, 1.0f);
    }
}

// Gradient value 0..255 of a position z in [0, 1] under the gamma coefficients.
struct GammaShape {
    float a1, a2, a3, a4;

    explicit GammaShape(float g)
    {
        // Gamma 0 leaves all four coefficients at 0 and the ramp linear. Negative gamma uses a1 up
        // to -0.5 and then a2 as well, positive gamma uses a3 and a4 likewise: -0.75 gives a1 = 1
        // and a2 = 0.5. Callers clamp gamma to [-1, 1] so that the coefficients stay within 0..1.
        a1 = g < 0.0f ? std::min(1.0f, -2.0f * g) : 0.0f;
        a2 = g < -0.5f ? -2.0f * (g + 0.5f) : 0.0f;
        a3 = g > 0.0f ? std::min(1.0f, 2.0f * g) : 0.0f;
        a4 = g > 0.5f ? 2.0f * (g - 0.5f) : 0.0f;
    }

    // Blends v with its square. Positions 0 and 1 stay fixed and the curve keeps rising for a in
    // 0..1, so a gradient keeps its end values whatever the gamma.
    static float bend(float v, float a) { return (1.0f - a) * v + a * v * v; }

    float operator()(float z) const
    {
        // The first pair of bends darkens the ramp; the second works on the mirrored value 1 - z2
        // and so brightens it. For z = 0.5, gamma -1 gives 0.5^4 * 255, stored as 16, gamma 0
        // gives 128, and gamma 1 gives (1 - 0.5^4) * 255, stored as 239.
        const float z2 = bend(bend(z, a1), a2);
        const float z4 = bend(bend(1.0f - z2, a3), a4);
        return (1.0f - z4) * 255.0f;
    }
};

// Walks the columns of one row in groups of four from x0 (a multiple of 4) as the
// brush and the radial gradient do: whole groups up to x1 aligned down, then one
// last group whose pixels at or beyond the image width are skipped.
template <class F> inline void walkGroups(int x0, int x1, int width, F&& pixel)
{
    // Needs x1 <= width, since the whole groups are not tested against the width. With x0 = 4, x1
    // = 10 and width 20 the walk visits 4..7 and then 8..11, up to two columns past x1; with width
    // 11 it stops after column 10.
    const int full = x1 & ~3;
    int gx = x0;
    for (; gx < full; gx += 4)
        for (int j = 0; j < 4; ++j)
            pixel(gx + j);
    if (gx < x1)
        for (int j = 0; j < 4 && gx + j < width; ++j)
            pixel(gx + j);
}

// Sets the coverage flag of every stroke tile that a walk over rows [y0, y1) and
// columns [x0, x1) (groups included) wrote; runs on the calling thread.
void flagStrokeTiles(Buffer2D<unsigned char>& stroke, int x0, int y0, int x1, int y1)
{
    // An empty range must leave before the tile arithmetic below, which assumes at least one row
    // and one column.
    if (x0 >= x1 || y0 >= y1)
        return;
    // A group of four never crosses a tile border, as 32 is a multiple of 4, so the tiles up to
    // column x1 - 1 also contain the extra columns of the last group. With x1 = 30 the walk ends
    // at column 31, still in tile 0.
    for (int ty = y0 / 32; ty <= (y1 - 1) / 32; ++ty)
        for (int tx = x0 / 32; tx <= (x1 - 1) / 32; ++tx)
            stroke.tile(ty * stroke.tilesX_ + tx).version = 1;
}

// Bytes and flag go together: a stroke tile with version 0 must hold zeros, because the transfers
// skip it and the next brush dab blends over what it finds there.
inline void emptyStrokeTile(TileBuffer<unsigned char>& tile)
{
    std::memset(tile.data, 0, 1024);
    tile.version = 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Sampling and flags

MaskPoint HDRImage::maskPoint(int x, int y) const
{
    // Float sums are exact here: 25 samples of at most 65535 add up to 1638375, well below 2^24.
    float cr = 0.0f, cb = 0.0f, lum = 0.0f, r = 0.0f, g = 0.0f, b = 0.0f;
    int count = 0;
    for (int py = y - 2; py <= y + 2; ++py) {
        if (py < 0 || py >= height_)
            continue;
        for (int px = x - 2; px <= x + 2; ++px) {
            if (px < 0 || px >= width_)
                continue;
            const PointHDR& p = pointAt(px, py);
            cr += float(p.Cr);
            cb += float(p.Cb);
            lum += float(p.Y);
            r += float(p.R);
            g += float(p.G);
            b += float(p.B);
            ++count;
        }
    }
    MaskPoint m;
    // A point so far outside that its window misses the image yields a default MaskPoint and
    // avoids the division by zero.
    if (count == 0)
        return m;
    // Dividing by the number of pixels found rather than by 25 keeps the mean right at the
    // borders: in the corner (0, 0) of a larger image only 9 pixels count.
    const float n = float(count);
    m.Cr = (unsigned short)(cr / n + 0.5f);
    m.Cb = (unsigned short)(cb / n + 0.5f);
    m.Y = (unsigned short)(lum / n + 0.5f);
    m.R = (unsigned char)(r / n + 0.5f);
    m.G = (unsigned char)(g / n + 0.5f);
    m.B = (unsigned char)(b / n + 0.5f);
    return m;
}

// The drawing and fill methods call this first, so the work happens once per mask until its flag
// is cleared again. A mask whose flag is already set keeps its content.
void HDRImage::initCurrentMask()
{
    CORE_CHECK(currentMask >= 0 && currentMask <= 12, "initCurrentMask", "HDR-Engine/HDRImage");
    if (maskInit[size_t(currentMask)])
        return;
    // Erasing only scales bytes down, so on an empty mask it would show nothing; inverting turns
    // the zeros into 255 and gives the tool something to remove. invertMask sets the flag and
    // marks the tiles stale itself, hence the early return.
    if (strengthOf(toolStrength) < 0.0f) {
        invertMask(currentMask);
        return;
    }
    maskInit[size_t(currentMask)] = true;
    update();
}

// Changes the flag alone: no mask byte is touched and no tile becomes stale. Switching it off over
// a mask that still has content means that the next erasing tool inverts that content.
void HDRImage::setMaskInit(int k, bool on)
{
    CORE_CHECK(k >= 0 && k <= 12, "setMaskInit", "HDR-Engine/HDRImage");
    maskInit[size_t(k)] = on;
}

bool HDRImage::isMaskInit(int k) const
{
    CORE_CHECK(k >= 0 && k <= 12, "isMaskInit", "HDR-Engine/HDRImage");
    return maskInit[size_t(k)];
}

bool HDRImage::maskRectangle(int& left, int& top, int& right, int& bottom) const
{
    if (width_ <= 0 || height_ <= 0)
        return false;
    // Four zeros are taken by the whole-image meaning, so a rectangle of just the pixel (0, 0)
    // cannot be expressed. Left and top are already 0 and need no change.
    if (left == 0 && top == 0 && right == 0 && bottom == 0) {
        right = width_ - 1;
        bottom = height_ - 1;
        return true;
    }
    // The arguments are clipped in place, and may be changed even when the result is false. In a
    // 100 x 80 image (-5, 10, 200, 90) becomes (0, 10, 99, 79).
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width_ - 1);
    bottom = std::min(bottom, height_ - 1);
    return left <= right && top <= bottom;
}

// ---------------------------------------------------------------------------
// Whole masks

void HDRImage::invertMask(int k)
{
    // Inverting counts as initialising, so a following erasing tool does not invert a second time.
    // Whole tiles are processed, including the padding records of edge tiles. Two calls restore
    // the bytes, but the flag stays set.
    CORE_CHECK(k >= 0 && k <= 12, "invertMask", "HDR-Engine/HDRImage");
    maskInit[size_t(k)] = true;
    TileBuffer<PointHDR>* table = tiles_.get();
    parallel_for_(
        0, tilesCount(), 1,
        [table, k](int t) {
            PointHDR* p = table[t].data;
            for (int i = 0; i < 1024; ++i)
                maskByte(p[i], k) = (unsigned char)(255 - maskByte(p[i], k));
        },
        hardwareThreads());
    update();
}

void HDRImage::clearMask(int k)
{
    CORE_CHECK(k >= 0 && k <= 12, "clearMask", "HDR-Engine/HDRImage");
    // With the flag off the mask counts as new: the next tool initialises it again, and an erasing
    // one starts from a full mask.
    maskInit[size_t(k)] = false;
    TileBuffer<PointHDR>* table = tiles_.get();
    parallel_for_(
        0, tilesCount(), 1,
        [table, k](int t) {
            PointHDR* p = table[t].data;
            for (int i = 0; i < 1024; ++i)
                maskByte(p[i], k) = 0;
        },
        hardwareThreads());
    update();
}

void HDRImage::copyMask(int from, int to)
{
    CORE_CHECK(from >= 0 && from <= 12 && to >= 0 && to <= 12, "copyMask", "HDR-Engine/HDRImage");
    TileBuffer<PointHDR>* table = tiles_.get();
    parallel_for_(
        0, tilesCount(), 1,
        [table, from, to](int t) {
            PointHDR* p = table[t].data;
            for (int i = 0; i < 1024; ++i)
                maskByte(p[i], to) = maskByte(p[i], from);
        },
        hardwareThreads());
    update();
}

void HDRImage::clearTmpMask()
{
    TileBuffer<PointHDR>* table = tiles_.get();
    parallel_for_(
        0, tilesCount(), 1,
        [table](int t) {
            TileBuffer<PointHDR>& tile = table[t];
            // The touched flag marks tiles whose temporary mask may be non-zero, so the others
            // need no pass over their records. Code that writes tmpMask has to set it, or the
            // clearing and the commit will miss the tile.
            if (!tile.touched)
                return;
            for (int i = 0; i < 1024; ++i)
                tile.data[i].tmpMask = 0;
            tile.touched = false;
        },
        hardwareThreads());
    update();
}

// ---------------------------------------------------------------------------
// Stroke buffer: brush and radial gradient

void HDRImage::drawBrush(float x, float y, float radius, float hardness)
{
    // Bad input must be refused before initCurrentMask, which may already invert a mask and change
    // its flag. The dab itself goes only into the stroke buffer; one of the transfer methods has
    // to bring it into a mask.
    if (!finite(x, y, radius, hardness))
        return;
    initCurrentMask();
    const int W = width_, H = height_;
    if (W <= 0 || H <= 0)
        return;
    x = coordinate(x);
    y = coordinate(y);
    const float r = std::clamp(radius, 0.0f, kCoordinateLimit);
    const float h = std::clamp(hardness, 0.0f, 1.0f);
    // A soft brush reaches up to 20 percent further than its nominal radius, a fully hard one
    // exactly that far.
    const float soft = (1.0f - h) * 0.2f;
    const float R0 = float(double(r) * (1.0 + double(soft)));
    // k is the share of the reach that gets full coverage; it grows with the hardness and, for the
    // same hardness, with the radius. Radius 10 and hardness 0.5 give R0 = 11, k = 0.5 * 11 / 14 =
    // 0.393 and R = 12, so a core of about 4.7 pixels.
    const float k = h * R0 / (3.0f + R0);
    // The extra pixel keeps R at 1 or more, so the division for q is defined even for radius 0.
    const float R = R0 + 1.0f;
    const int n = int(R);
    const float q = 1.0f / (R * R);
    // Coordinate and radius are each limited to 2^24, so the sums that follow fit easily in an
    // int.
    const int ix = int(x + 0.5f), iy = int(y + 0.5f);
    // Half-open bounds with a pixel to spare on both sides: iy = 50 and n = 12 give rows 37 to 63.
    const int y0 = std::max(0, std::min(iy - n - 1, H - 1)), y1 = std::max(0, std::min(iy + n + 2, H));
    // walkGroups needs a start that is a multiple of 4, so the left bound is rounded down: 37
    // becomes 36. The extra columns do no harm, since coverage is computed from the true distance
    // and is 0 beyond R.
    const int x0 = std::max(0, std::min(ix - n - 1, W - 1)) & ~3, x1 = std::max(0, std::min(ix + n + 2, W));
    if (y0 >= y1 || x0 >= x1)
        return;
    Buffer2D<unsigned char>& stroke = strokeBuffer;
    parallel_for_(
        y0, y1, 1,
        [&](int py) {
            const float dy = float(py) - y;
            walkGroups(x0, x1, W, [&](int px) {
                const float dx = float(px) - x;
                // Limiting the distance to 1 makes the corners of the square, which lie outside
                // the circle, end at coverage 0 instead of running past the end of the falloff
                // curve.
                const float rho = std::min(1.0f, std::sqrt((dx * dx + dy * dy) * q));
                float c = 1.0f;
                if (rho > k) {
                    const float den = 1.0f - k;
                    const float t = den > 0.0f ? (rho - k) / den : 0.0f;
                    // The falloff leads from 1 at the edge of the core (t = 0) to 0 at the rim (t
                    // = 1): t = 0.5 gives u = 0.75 and a coverage of about 0.297.
                    const float u = 1.0f - (1.0f - t) * (1.0f - t);
                    c = 1.0f - u * u * (2.0f - u);
                }
                unsigned char& S = elementOf(stroke, px, py);
                // Moves the byte toward 255 by the coverage, so overlapping dabs build up and
                // never lower it: 100 with coverage 0.5 becomes 178, and coverage 0 leaves it
                // alone.
                S = toByte(float(S) * (1.0f - c) + 255.0f * c);
            });
        },
        hardwareThreads());
    // Without these flags the transfers would take the tiles for empty and ignore the dab.
    flagStrokeTiles(stroke, x0, y0, x1, y1);
}

void HDRImage::drawRadialGradient(float x, float y, float radius, float gamma, int left, int top, int right, int bottom)
{
    // The geometry follows drawBrush, but the value replaces the stroke byte and does not
    // accumulate, so a gradient can be redrawn while it is being dragged.
    if (!finite(x, y, radius, gamma))
        return;
    initCurrentMask();
    if (!maskRectangle(left, top, right, bottom))
        return;
    const int W = width_, H = height_;
    x = coordinate(x);
    y = coordinate(y);
    const GammaShape shape(std::clamp(gamma, -1.0f, 1.0f));
    const float R = std::clamp(radius, 0.0f, kCoordinateLimit) + 1.0f;
    const int n = int(R);
    const float q = 1.0f / (R * R);
    const int ix = int(x + 0.5f), iy = int(y + 0.5f);
    const int y0 = std::max(top, std::min(iy - n - 1, H - 1)), y1 = std::max(0, std::min(iy + n + 2, bottom + 1));
    // Rounding down to a group of four can start the walk up to three columns left of the
    // rectangle (left = 10 starts at 8), and the last group can likewise pass its right side. Rows
    // keep exactly to the rectangle.
    const int x0 = std::max(left, std::min(ix - n - 1, W - 1)) & ~3;
    const int x1 = std::max(0, std::min(ix + n + 2, right + 1));
    if (y0 >= y1 || x0 >= x1)
        return;
    Buffer2D<unsigned char>& stroke = strokeBuffer;
    parallel_for_(
        y0, y1, 1,
        [&](int py) {
            const float dy = float(py) - y;
            walkGroups(x0, x1, W, [&](int px) {
                const float dx = float(px) - x;
                const float rho = std::min(1.0f, std::sqrt((dx * dx + dy * dy) * q));
                // The centre gets 255 and everything from distance R outward gets 0, so the
                // corners of the square are written as 0 too.
                elementOf(stroke, px, py) = toByte(shape(1.0f - rho));
            });
        },
        hardwareThreads());
    flagStrokeTiles(stroke, x0, y0, x1, y1);
}

// ---------------------------------------------------------------------------
// Temporary mask: linear gradient and fill

template <bool Selective>
void HDRImage::drawLinearGradient_(float x1, float y1, float x2, float y2, float gamma, int left, int top, int right,
    int bottom, MaskPoint point, float tolerance)
{
    // Writes the temporary mask directly, without the stroke buffer. The rectangle selects tiles,
    // not pixels: a tile it meets is written whole, replacing whatever temporary mask it held.
    if (!finite(x1, y1, x2, y2, gamma))
        return;
    initCurrentMask();
    if (!maskRectangle(left, top, right, bottom))
        return;
    x1 = coordinate(x1);
    y1 = coordinate(y1);
    x2 = coordinate(x2);
    y2 = coordinate(y2);
    const float dx = x2 - x1, dy = y2 - y1;
    // When start and end coincide q is 0, so t is 0 for all pixels and the selected tiles get the
    // full start value instead of a division by zero.
    const float q = (dx == 0.0f && dy == 0.0f) ? 0.0f : 1.0f / (dx * dx + dy * dy);
    const GammaShape shape(std::clamp(gamma, -1.0f, 1.0f));
    const ColourDescriptor reference = describe(point);
    const float tol = toleranceOf(tolerance);
    // One job per tile, numbered row by row: left = 40 and right = 100 give tx0 = 1 and 3 columns,
    // and job 4 is then the second tile of the second row.
    const int tx0 = left / 32, ty0 = top / 32, columns = right / 32 - tx0 + 1;
    const int tiles = columns * (bottom / 32 - ty0 + 1);
    TileBuffer<PointHDR>* table = tiles_.get();
    const int tilesX = tilesX_;
    parallel_for_(
        0, tiles, 1,
        [&](int a) {
            const int tx = tx0 + a % columns, ty = ty0 + a / columns;
            TileBuffer<PointHDR>& tile = table[ty * tilesX + tx];
            float w[1024];
            tileWeights<Selective>(tile.data, reference, tol, w);
            for (int i = 0; i < 1024; ++i) {
                // A tile stores 32 rows of 32 records, so the low five bits of i are the column
                // and the rest is the row: i = 70 is column 6, row 2.
                const float px = float(tx * 32 + (i & 31)), py = float(ty * 32 + (i >> 5));
                // Projects the pixel onto the line from start to end as a fraction of its length,
                // clamped so that the values continue flat beyond both ends. From x = 0 to x = 100
                // a pixel at x = 25 has t = 0.25 and, at gamma 0 and weight 1, gets 191.
                const float t = std::clamp((dx * (px - x1) + dy * (py - y1)) * q, 0.0f, 1.0f);
                tile.data[i].tmpMask = toByte(shape(1.0f - t) * w[i]);
            }
            // Version 0 makes just this tile stale, and touched lets the commit and clearTmpMask
            // find it.
            tile.version = 0;
            tile.touched = true;
        },
        hardwareThreads());
}

// The same tile selection as the linear gradient with a constant 255 in place of the ramp. It
// replaces the earlier temporary mask of those tiles, so a selective fill also lowers pixels whose
// colour does not match.
template <bool Selective>
void HDRImage::fill_(int left, int top, int right, int bottom, MaskPoint point, float tolerance)
{
    initCurrentMask();
    if (!maskRectangle(left, top, right, bottom))
        return;
    const ColourDescriptor reference = describe(point);
    const float tol = toleranceOf(tolerance);
    const int tx0 = left / 32, ty0 = top / 32, columns = right / 32 - tx0 + 1;
    const int tiles = columns * (bottom / 32 - ty0 + 1);
    TileBuffer<PointHDR>* table = tiles_.get();
    const int tilesX = tilesX_;
    parallel_for_(
        0, tiles, 1,
        [&](int a) {
            TileBuffer<PointHDR>& tile = table[(ty0 + a / columns) * tilesX + tx0 + a % columns];
            float w[1024];
            tileWeights<Selective>(tile.data, reference, tol, w);
            for (int i = 0; i < 1024; ++i)
                tile.data[i].tmpMask = toByte(255.0f * w[i]);
            tile.version = 0;
            tile.touched = true;
        },
        hardwareThreads());
}

// The plain overloads pass a default point that the non-selective path never compares, and four
// zeros where the whole image is meant.
void HDRImage::drawLinearGradient(float x1, float y1, float x2, float y2, float gamma)
{
    drawLinearGradient_<false>(x1, y1, x2, y2, gamma, 0, 0, 0, 0, MaskPoint(), 0.0f);
}

void HDRImage::drawLinearGradient(
    float x1, float y1, float x2, float y2, float gamma, int left, int top, int right, int bottom)
{
    drawLinearGradient_<false>(x1, y1, x2, y2, gamma, left, top, right, bottom, MaskPoint(), 0.0f);
}

void HDRImage::drawLinearGradient(
    float x1, float y1, float x2, float y2, float gamma, MaskPoint const& point, float tolerance)
{
    drawLinearGradient_<true>(x1, y1, x2, y2, gamma, 0, 0, 0, 0, point, tolerance);
}

void HDRImage::drawLinearGradient(float x1, float y1, float x2, float y2, float gamma, int left, int top, int right,
    int bottom, MaskPoint const& point, float tolerance)
{
    drawLinearGradient_<true>(x1, y1, x2, y2, gamma, left, top, right, bottom, point, tolerance);
}

void HDRImage::fill()
{
    fill_<false>(0, 0, 0, 0, MaskPoint(), 0.0f);
}

void HDRImage::fill(int left, int top, int right, int bottom)
{
    fill_<false>(left, top, right, bottom, MaskPoint(), 0.0f);
}

void HDRImage::fill(MaskPoint const& point, float tolerance)
{
    fill_<true>(0, 0, 0, 0, point, tolerance);
}

void HDRImage::fill(int left, int top, int right, int bottom, MaskPoint const& point, float tolerance)
{
    fill_<true>(left, top, right, bottom, point, tolerance);
}

// ---------------------------------------------------------------------------
// Transfers of the stroke buffer

template <bool Selective> void HDRImage::replaceTmpMask_(MaskPoint point, float tolerance)
{
    // Afterwards the temporary mask shows the latest stroke alone. A covered tile takes the
    // stroke, an uncovered tile that still holds an older temporary mask is zeroed, and the
    // remaining tiles are left without a new render.
    const ColourDescriptor reference = describe(point);
    const float tol = toleranceOf(tolerance);
    TileBuffer<PointHDR>* table = tiles_.get();
    Buffer2D<unsigned char>& stroke = strokeBuffer;
    // Both buffers are indexed by the same tile number, so the loop stays within the smaller of
    // the two.
    const int count = std::min(tilesCount(), stroke.tilesCount());
    parallel_for_(
        0, count, 1,
        [&](int t) {
            TileBuffer<PointHDR>& tile = table[t];
            TileBuffer<unsigned char>& s = stroke.tile(t);
            if (s.version != 0) {
                if (Selective) {
                    float w[1024];
                    tileWeights<true>(tile.data, reference, tol, w);
                    for (int i = 0; i < 1024; ++i)
                        tile.data[i].tmpMask = toByte(float(s.data[i]) * w[i]);
                } else {
                    for (int i = 0; i < 1024; ++i)
                        tile.data[i].tmpMask = s.data[i];
                }
                tile.version = 0;
                tile.touched = true;
                emptyStrokeTile(s);
            } else if (tile.touched) {
                for (int i = 0; i < 1024; ++i)
                    tile.data[i].tmpMask = 0;
                tile.version = 0;
                // The temporary bytes are all 0 now, so later passes may skip the tile, but it had
                // to be made stale to remove the old preview.
                tile.touched = false;
            }
        },
        hardwareThreads());
}

template <bool Selective> void HDRImage::updateTmpMask_(MaskPoint point, float tolerance)
{
    // Unlike replaceTmpMask_, tiles without a stroke keep their temporary mask, so successive
    // strokes add up until the commit.
    const ColourDescriptor reference = describe(point);
    const float tol = toleranceOf(tolerance);
    TileBuffer<PointHDR>* table = tiles_.get();
    Buffer2D<unsigned char>& stroke = strokeBuffer;
    const int count = std::min(tilesCount(), stroke.tilesCount());
    parallel_for_(
        0, count, 1,
        [&](int t) {
            TileBuffer<unsigned char>& s = stroke.tile(t);
            if (s.version == 0)
                return;
            TileBuffer<PointHDR>& tile = table[t];
            float w[1024];
            tileWeights<Selective>(tile.data, reference, tol, w);
            for (int i = 0; i < 1024; ++i) {
                const float S = float(s.data[i]);
                PointHDR& p = tile.data[i];
                // The stroke displaces the old value by its own coverage and then adds its
                // weighted share. From 100 with S = 128, weight 1 gives 178, while weight 0 gives
                // 50: a strong stroke over a colour that does not match reduces what was there.
                p.tmpMask = toByte(float(p.tmpMask) * (1.0f - S / 255.0f) + S * w[i]);
            }
            tile.version = 0;
            tile.touched = true;
            emptyStrokeTile(s);
        },
        hardwareThreads());
}

template <bool Selective> void HDRImage::updateCurrentMask_(MaskPoint point, float tolerance)
{
    // Goes past the temporary mask: neither tmpMask nor touched changes, and each call alters the
    // kept mask at once. It does not initialise the mask; the drawing call that filled the stroke
    // buffer has done that.
    CORE_CHECK(currentMask >= 0 && currentMask <= 12, "updateCurrentMask", "HDR-Engine/HDRImage");
    const ColourDescriptor reference = describe(point);
    const float tol = toleranceOf(tolerance);
    const float strength = strengthOf(toolStrength);
    const int k = currentMask;
    TileBuffer<PointHDR>* table = tiles_.get();
    Buffer2D<unsigned char>& stroke = strokeBuffer;
    const int count = std::min(tilesCount(), stroke.tilesCount());
    parallel_for_(
        0, count, 1,
        [&](int t) {
            TileBuffer<unsigned char>& s = stroke.tile(t);
            if (s.version == 0)
                return;
            TileBuffer<PointHDR>& tile = table[t];
            float w[1024];
            tileWeights<Selective>(tile.data, reference, tol, w);
            for (int i = 0; i < 1024; ++i) {
                unsigned char& M = maskByte(tile.data[i], k);
                // Strength and colour weight both scale the stroke byte, while the strength passed
                // separately only chooses between painting and erasing.
                M = mergeMask(float(M), float(s.data[i]) * strength * w[i], strength);
            }
            tile.version = 0;
            emptyStrokeTile(s);
        },
        hardwareThreads());
}

void HDRImage::replaceTmpMask()
{
    replaceTmpMask_<false>(MaskPoint(), 0.0f);
}

void HDRImage::replaceTmpMask(MaskPoint const& point, float tolerance)
{
    replaceTmpMask_<true>(point, tolerance);
}

void HDRImage::updateTmpMask()
{
    updateTmpMask_<false>(MaskPoint(), 0.0f);
}

void HDRImage::updateTmpMask(MaskPoint const& point, float tolerance)
{
    updateTmpMask_<true>(point, tolerance);
}

void HDRImage::updateCurrentMask()
{
    updateCurrentMask_<false>(MaskPoint(), 0.0f);
}

void HDRImage::updateCurrentMask(MaskPoint const& point, float tolerance)
{
    updateCurrentMask_<true>(point, tolerance);
}

// ---------------------------------------------------------------------------
// A scaled copy's mask made again from its source

bool HDRImage::takeMaskFrom(HDRImage const& source, float scale, int k, int left, int top, int right, int bottom)
{
    CORE_CHECK(k >= 0 && k <= 12, "takeMaskFrom", "HDR-Engine/HDRImage");
    const int W = source.width_, H = source.height_;
    // Only the sparse shrinking copy, and only a copy of this source's size at that factor.
    if (!(scale > 0.0f && scale < 1.0f) || width_ != int(float(W) * scale) || height_ != int(float(H) * scale)
        || !source.maskRectangle(left, top, right, bottom))
        return false;
    // The loop below reads the source's tile storage directly, so the tiles of a lazy source must
    // be filled first. The call takes half-open bounds, hence the + 1 on the inclusive sides.
    source.loadSourceTiles(left, top, right + 1, bottom + 1);
    // The copy's pixels whose windows reach into the rectangle, with a pixel to spare on each side.
    const int tx0 = std::max(0, int(float(left) * scale) - 1) / 32;
    // The bounds are mapped to the copy, widened by a pixel and turned into tile numbers: with a
    // scale of 0.25, rows 100 to 300 become 24 to 76 and so tiles 0 to 2.
    const int ty0 = std::max(0, int(float(top) * scale) - 1) / 32;
    const int tx1 = std::min(width_ - 1, int(float(right) * scale) + 1) / 32;
    const int ty1 = std::min(height_ - 1, int(float(bottom) * scale) + 1) / 32;
    if (tx0 > tx1 || ty0 > ty1)
        return false;
    const float inv = 1.0f / scale;
    int s[8];
    Detail::sparseSteps(inv, s);
    const int columns = tx1 - tx0 + 1;
    const int Wd = width_, Hd = height_, tilesX = tilesX_;
    const bool lazy = lazy_;
    TileBuffer<PointHDR>* table = tiles_.get();
    auto read = [&source](int x, int y) -> const PointHDR& { return elementOf(source, x, y); };
    auto touched = [](int, int) { return false; };
    std::atomic<bool> changed { false };
    parallel_for_(
        0, columns * (ty1 - ty0 + 1), 1,
        [&](int i) {
            const int tx = tx0 + i % columns, ty = ty0 + i / columns;
            TileBuffer<PointHDR>& tile = table[ty * tilesX + tx];
            // A lazy copy makes a tile it has not made yet from the source when it is first read.
            if (lazy && !tile.initialized)
                return;
            // The windows exactly as the copy walks them (see Buffer2D::copyTo).
            bool flag = false, differs = false;
            const int rows = std::min(32, Hd - ty * 32), cols = std::min(32, Wd - tx * 32);
            // The position starts from the tile's origin and grows by repeated addition. Computing
            // it per row by multiplication could round differently, select another window and give
            // bytes that a real copy would not have.
            float py = float(ty * 32) * inv;
            for (int r = 0; r < rows; ++r, py += inv) {
                const int l = std::min(int(py), H), m = std::min(int(py + inv), H);
                float px = inv * float(tx * 32);
                for (int c = 0; c < cols; ++c, px += inv) {
                    const int t = std::min(int(px), W), u = std::min(int(px + inv), W);
                    PointHDR mean {};
                    Detail::sparseMean<PointHDR>(read, touched, t, u, l, m, s, mean, flag);
                    unsigned char& M = maskByte(tile.data[(r << 5) | c], k);
                    // The averaged record serves only for its byte k; the other fields of the copy
                    // stay as they are. Writing on a difference alone keeps unchanged tiles from
                    // being rendered again.
                    if (M != maskByte(mean, k)) {
                        M = maskByte(mean, k);
                        differs = true;
                    }
                }
            }
            if (differs) {
                tile.version = 0;
                // Relaxed order is enough: jobs only ever set the flag to true, and it is read
                // after the loop has finished.
                changed.store(true, std::memory_order_relaxed);
            }
        },
        hardwareThreads());
    return changed.load();
}

// ---------------------------------------------------------------------------
// Commit

void HDRImage::updateCurrentMaskFromTmp()
{
    // The strength is read at commit time, so the result follows toolStrength as it is now and not
    // as it was when the temporary mask was drawn.
    CORE_CHECK(currentMask >= 0 && currentMask <= 12, "updateCurrentMaskFromTmp", "HDR-Engine/HDRImage");
    const float strength = strengthOf(toolStrength);
    const int k = currentMask;
    TileBuffer<PointHDR>* table = tiles_.get();
    // The renderer shows the temporary mask merged in floating point; the kept mask is
    // rounded to bytes, so the merged tiles render again.
    parallel_for_(
        0, tilesCount(), 1,
        [table, strength, k](int t) {
            TileBuffer<PointHDR>& tile = table[t];
            // Only touched tiles carry a temporary mask; the rest keep both their bytes and their
            // render.
            if (!tile.touched)
                return;
            for (int i = 0; i < 1024; ++i) {
                PointHDR& p = tile.data[i];
                // The amount has to be taken before the temporary byte is cleared on the next
                // line.
                const float a = float(p.tmpMask) * strength;
                p.tmpMask = 0;
                unsigned char& M = maskByte(p, k);
                M = mergeMask(float(M), a, strength);
            }
            tile.version = 0;
            // With the temporary bytes back at 0 the flag must fall too, otherwise the next commit
            // would go over the tile and render it again for nothing.
            tile.touched = false;
        },
        hardwareThreads());
}

// ---------------------------------------------------------------------------
// Pictures

void HDRImage::copyMaskToRGB32(int k, std::function<unsigned char*(int)> row) const
{
    // Uses the same mergeMask as the commit, so the picture matches what updateCurrentMaskFromTmp
    // would store, yet nothing is written to the image. The pending temporary mask is merged
    // whichever mask k is asked for.
    CORE_CHECK(k >= 0 && k <= 12, "copyMaskToRGB32", "HDR-Engine/HDRImage");
    const float strength = strengthOf(toolStrength);
    const int W = width_;
    parallel_for_(
        0, height_, 1,
        [&](int py) {
            unsigned char* d = row(py);
            for (int px = 0; px < W; ++px) {
                const PointHDR& p = pointAt(px, py);
                const unsigned char v = mergeMask(float(maskByte(p, k)), float(p.tmpMask) * strength, strength);
                uint32_t word;
                std::memcpy(&word, d + 4 * size_t(px), 4);
                // Keeps the lower 24 bits, so the caller's row must already hold its colours:
                // 0x00112233 with a mask value of 0x80 becomes 0x80112233. The memcpy calls spare
                // the row any alignment demand.
                word = (word & 0x00FFFFFFu) | (uint32_t(v) << 24);
                std::memcpy(d + 4 * size_t(px), &word, 4);
            }
        },
        hardwareThreads());
}

void HDRImage::copyMaskToGrayscale(int k, std::function<unsigned char*(int)> row) const
{
    // Shows the kept bytes only; a temporary mask that is still pending does not appear until it
    // has been committed.
    CORE_CHECK(k >= 0 && k <= 12, "copyMaskToGrayscale", "HDR-Engine/HDRImage");
    const int W = width_;
    parallel_for_(
        0, height_, 1,
        [&](int py) {
            unsigned char* d = row(py);
            for (int px = 0; px < W; ++px)
                d[px] = maskByte(pointAt(px, py), k);
        },
        hardwareThreads());
}

void HDRImage::copyCurrentMaskToGrayscale(std::function<unsigned char*(int)> row) const
{
    copyMaskToGrayscale(currentMask, std::move(row));
}
