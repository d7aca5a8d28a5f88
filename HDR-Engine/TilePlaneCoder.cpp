/*
 * Turns 32 x 32 tiles of pixels into byte planes and back, coding each pixel as a small error
 * against a prediction made from the decoded pixel before it. The encoders carry on with the
 * values a decoder will have, not with the originals, so rounding errors do not add up along the
 * walk. Layers are predicted from the change in decoded Y, so Y comes first at each pixel. Each
 * encoder must change together with its decoder, and normalizeTile repeats the same predictions.
 * decodeTile1 reads a separate layout of plain differences.
 */
#include "HDR-Engine/TilePlaneCoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace TilePlaneCoder {

namespace {

// Wraps an int into a signed byte.
inline int toInt8(int n)
{
    // Maps 128 to -128 and 200 to -56, so plane bytes read as 0..255 regain their sign.
    return ((n + 128) & 255) - 128;
}

// The four layers in plane order (planes 3..6).
inline unsigned short& layerOf(PointHDR& p, int i)
{
    switch (i) {
    case 0:
        return p.layer1;
    case 1:
        return p.layer2;
    case 2:
        return p.layer0;
    default:
        return p.detail;
    }
}

inline unsigned short layerOf(const PointHDR& p, int i)
{
    return layerOf(const_cast<PointHDR&>(p), i);
}

// High byte first; getWord relies on this order.
inline void putWord(unsigned char* slot, unsigned short v)
{
    slot[0] = (unsigned char)(v >> 8);
    slot[1] = (unsigned char)(v & 255);
}

inline unsigned short getWord(const unsigned char* slot)
{
    return (unsigned short)((slot[0] << 8) | slot[1]);
}

// floor(sqrt(h)) for h in 0..65535. The single-precision root truncated gives the
// same integers there (a non-square's root stays far more than an ulp below the next
// integer), and the table keeps the per-pixel work free of float conversions.
struct RootTable {
    unsigned char root[65536];
    RootTable()
    {
        int k = 0;
        for (int h = 0; h < 65536; ++h) {
            while ((k + 1) * (k + 1) <= h)
                ++k;
            root[h] = (unsigned char)k;
        }
    }
};

inline int floorRoot(int h)
{
    // Built once, on the first call, even when several threads arrive together. The index is not
    // checked, so h must lie in 0..65535.
    static const RootTable table;
    return table.root[h];
}

} // namespace

int8_t quantiseWrapped(uint16_t v, uint16_t p, uint16_t& rec)
{
    // The shortest signed way from p to v around the 16-bit circle: for p = 65530 and v = 10 it is
    // 16, not -65520.
    int d = int(uint16_t(v - p));
    if (d >= 32768)
        d -= 65536;
    // (int)(sqrt(h) + 0.5): the root rounded half up, which is k + 1 once h exceeds k * k + k.
    const int h = std::abs(d) / 2;
    const int k = floorRoot(h);
    const int rounded = h > k * k + k ? k + 1 : k;
    // A rounded root of 128 becomes -128 here, which does no harm: both mean a step of 32768
    // modulo 65536.
    int n = toInt8(d >= 0 ? rounded : -rounded);
    const int q = 2 * n * n;
    // Pick the neighbouring code when the reconstruction would land on the wrong
    // side of the 16-bit wrap-around.
    if (v < p) {
        // A step down must not pass 0, and a step up through the wrap must really pass 65535. For
        // p = 7 and v = 1, n is first -2, but 7 - 8 would wrap to 65535, so n becomes -1 and rec
        // is 5.
        if ((d < 0 && q > int(p)) || (d > 0 && int(p) + q <= 65535))
            n = toInt8(n + 1);
    } else {
        // The mirror case: for p = 65529 and v = 65535, n = 2 would reach 65537 and wrap to 1, so
        // n = 1 is used and gives 65531.
        if ((d < 0 && q <= int(p)) || (d > 0 && int(p) + q >= 65536))
            n = toInt8(n - 1);
    }
    rec = decodeWrapped(p, n);
    return int8_t(n);
}

int8_t quantiseLayer(int L, int P, uint16_t& rec)
{
    // The two candidates are the root of |e| / 2 truncated and the next code away from
    // zero, both clamped to -128..127.
    const int e = L - P;
    int D, E;
    if (e > -2) {
        const int k = e / 2 > 0 ? floorRoot(std::min(e / 2, 65535)) : 0;
        // Layers clamp instead of wrapping, so one code moves at most 32258 up or 32768 down; the
        // rest of a larger error is left for the following pixels.
        D = std::min(k, 127);
        E = std::min(k + 1, 127);
    } else {
        const int k = floorRoot(std::min((-e) / 2, 65535));
        D = -std::min(k, 128);
        E = -std::min(k + 1, 128);
    }
    // Compared after clamping: for P = 65530 and L = 65535, code 1 gives 65532 and code 2 gives
    // 65535 rather than 65538, so 2 wins. On a tie the code further from zero is taken.
    const int rD = decodeLayer(P, D), rE = decodeLayer(P, E);
    const int n = std::abs(rD - L) >= std::abs(rE - L) ? E : D;
    rec = decodeLayer(P, n);
    return int8_t(n);
}

void encodeTile(const PointHDR* tile, unsigned char* const planes[planeCount], int offset)
{
    const PointHDR& first = tile[0];
    // The first pixel has no predecessor and is stored whole in two bytes. That puts the code of
    // pixel k at offset + k + 1 and makes the slot 1025 bytes long.
    putWord(planes[0] + offset, first.Y);
    putWord(planes[1] + offset, first.Cr);
    putWord(planes[2] + offset, first.Cb);
    int pL[4];
    for (int i = 0; i < 4; ++i) {
        pL[i] = layerOf(first, i);
        putWord(planes[3 + i] + offset, (unsigned short)pL[i]);
    }
    unsigned char pM[12];
    for (int j = 0; j < 12; ++j) {
        pM[j] = first.masks[j];
        planes[7 + j][offset] = pM[j];
        // Masks need one byte per pixel, so the last byte of their slot is spare; zeroing it keeps
        // the output independent of what the buffer held.
        planes[7 + j][offset + 1024] = 0;
    }
    uint16_t pY = first.Y, pCr = first.Cr, pCb = first.Cb;
    for (int k = 1; k < 1024; ++k) {
        const PointHDR& r = tile[snakeElement(k)];
        const int at = offset + k + 1;
        uint16_t y, cr, cb;
        planes[0][at] = (unsigned char)quantiseWrapped(r.Y, pY, y);
        planes[1][at] = (unsigned char)quantiseWrapped(r.Cr, pCr, cr);
        planes[2][at] = (unsigned char)quantiseWrapped(r.Cb, pCb, cb);
        // Both values are decoded ones, because the decoder knows no others. The prediction pL +
        // dy may leave 0..65535.
        const int dy = int(y) - int(pY);
        for (int i = 0; i < 4; ++i) {
            uint16_t rec;
            planes[3 + i][at] = (unsigned char)quantiseLayer(layerOf(r, i), pL[i] + dy, rec);
            pL[i] = rec;
        }
        for (int j = 0; j < 12; ++j) {
            // The difference wraps modulo 256: 3 after 250 is stored as 9, and 250 + 9 gives 3
            // again.
            planes[7 + j][offset + k] = (unsigned char)(r.masks[j] - pM[j]);
            pM[j] = r.masks[j];
        }
        // Moved on only after the layers, since dy needs the previous Y.
        pY = y;
        pCr = cr;
        pCb = cb;
    }
}

void decodeTile(const unsigned char* const planes[planeCount], int offset, PointHDR* tile)
{
    PointHDR& first = tile[0];
    first.Y = getWord(planes[0] + offset);
    first.Cr = getWord(planes[1] + offset);
    first.Cb = getWord(planes[2] + offset);
    int pL[4];
    for (int i = 0; i < 4; ++i) {
        layerOf(first, i) = getWord(planes[3 + i] + offset);
        pL[i] = layerOf(first, i);
    }
    unsigned char pM[12];
    for (int j = 0; j < 12; ++j)
        first.masks[j] = pM[j] = planes[7 + j][offset];
    uint16_t pY = first.Y, pCr = first.Cr, pCb = first.Cb;
    for (int k = 1; k < 1024; ++k) {
        PointHDR& r = tile[snakeElement(k)];
        const int at = offset + k + 1;
        const uint16_t y = decodeWrapped(pY, toInt8(planes[0][at]));
        r.Y = y;
        r.Cr = pCr = decodeWrapped(pCr, toInt8(planes[1][at]));
        r.Cb = pCb = decodeWrapped(pCb, toInt8(planes[2][at]));
        const int dy = int(y) - int(pY);
        for (int i = 0; i < 4; ++i) {
            const uint16_t v = decodeLayer(pL[i] + dy, toInt8(planes[3 + i][at]));
            layerOf(r, i) = v;
            pL[i] = v;
        }
        for (int j = 0; j < 12; ++j)
            r.masks[j] = pM[j] = (unsigned char)(pM[j] + planes[7 + j][offset + k]);
        pY = y;
    }
}

void decodeTile1(const unsigned char* const planes[planeCount1], int offset, PointHDR* tile)
{
    auto word = [&](int plane, int k) {
        return (unsigned short)((planes[plane][offset + k] << 8) | planes[plane + 1][offset + k]);
    };
    uint16_t pY = 0, pCr = 0, pCb = 0;
    unsigned char pM[12] = {};
    for (int k = 0; k < 1024; ++k) {
        PointHDR& r = tile[k];
        const uint16_t y = uint16_t(pY + word(0, k));
        r.Y = pY = y;
        r.Cr = pCr = uint16_t(pCr + word(2, k));
        r.Cb = pCb = uint16_t(pCb + word(4, k));
        // Here a layer is an offset from the Y of the same pixel, not a difference from the pixel
        // before.
        r.layer1 = uint16_t(y + word(6, k));
        const uint16_t a = uint16_t(y + word(8, k));
        const uint16_t b = uint16_t(y + word(12, k));
        // The mean of two stored values, from planes 8 and 12, with a half dropped. The sum is
        // wider than 16 bits, so two values of 65535 still give 65535.
        r.layer2 = uint16_t((unsigned(a) + unsigned(b)) / 2);
        r.layer0 = uint16_t(y + word(10, k));
        r.detail = uint16_t(y + word(14, k));
        for (int j = 0; j < 12; ++j)
            r.masks[j] = pM[j] = (unsigned char)(pM[j] + planes[16 + j][offset + k]);
    }
}

bool encodeFields(const PointHDR* tile, unsigned char* const fields[fieldPlaneCount], int offset)
{
    // The first seven planes of encodeTile; the reconstructions are what decoding gives back.
    const PointHDR& first = tile[0];
    putWord(fields[0] + offset, first.Y);
    putWord(fields[1] + offset, first.Cr);
    putWord(fields[2] + offset, first.Cb);
    int pL[4];
    for (int i = 0; i < 4; ++i) {
        pL[i] = layerOf(first, i);
        putWord(fields[3 + i] + offset, (unsigned short)pL[i]);
    }
    uint16_t pY = first.Y, pCr = first.Cr, pCb = first.Cb;
    // Turns false at a value the codes cannot hit, such as a Y one above its predecessor, which
    // gets code 0. The walk goes on regardless, so the slots are complete in either case.
    bool exact = true;
    for (int k = 1; k < 1024; ++k) {
        const PointHDR& r = tile[snakeElement(k)];
        const int at = offset + k + 1;
        uint16_t y, cr, cb;
        fields[0][at] = (unsigned char)quantiseWrapped(r.Y, pY, y);
        fields[1][at] = (unsigned char)quantiseWrapped(r.Cr, pCr, cr);
        fields[2][at] = (unsigned char)quantiseWrapped(r.Cb, pCb, cb);
        exact = exact && y == r.Y && cr == r.Cr && cb == r.Cb;
        const int dy = int(y) - int(pY);
        for (int i = 0; i < 4; ++i) {
            uint16_t rec;
            fields[3 + i][at] = (unsigned char)quantiseLayer(layerOf(r, i), pL[i] + dy, rec);
            exact = exact && rec == layerOf(r, i);
            pL[i] = rec;
        }
        pY = y;
        pCr = cr;
        pCb = cb;
    }
    return exact;
}

// Takes the steps of decodeTile without the masks; the use of dy and pL has to match encodeFields.
void decodeFields(const unsigned char* const fields[fieldPlaneCount], int offset, PointHDR* tile)
{
    PointHDR& first = tile[0];
    first.Y = getWord(fields[0] + offset);
    first.Cr = getWord(fields[1] + offset);
    first.Cb = getWord(fields[2] + offset);
    int pL[4];
    for (int i = 0; i < 4; ++i) {
        layerOf(first, i) = getWord(fields[3 + i] + offset);
        pL[i] = layerOf(first, i);
    }
    uint16_t pY = first.Y, pCr = first.Cr, pCb = first.Cb;
    for (int k = 1; k < 1024; ++k) {
        PointHDR& r = tile[snakeElement(k)];
        const int at = offset + k + 1;
        const uint16_t y = decodeWrapped(pY, toInt8(fields[0][at]));
        r.Y = y;
        r.Cr = pCr = decodeWrapped(pCr, toInt8(fields[1][at]));
        r.Cb = pCb = decodeWrapped(pCb, toInt8(fields[2][at]));
        const int dy = int(y) - int(pY);
        for (int i = 0; i < 4; ++i) {
            const uint16_t v = decodeLayer(pL[i] + dy, toInt8(fields[3 + i][at]));
            layerOf(r, i) = v;
            pL[i] = v;
        }
        pY = y;
    }
}

void normalizeTile(PointHDR* tile)
{
    // prev holds its final values by the time the next pixel is predicted from it. tile[0] is
    // stored whole and needs no change.
    const PointHDR* prev = &tile[0];
    for (int k = 1; k < 1024; ++k) {
        PointHDR& r = tile[snakeElement(k)];
        // The original Y, kept because r.Y is overwritten before the layers are shifted.
        const int e = r.Y;
        uint16_t y, cr, cb;
        quantiseWrapped(r.Y, prev->Y, y);
        quantiseWrapped(r.Cr, prev->Cr, cr);
        quantiseWrapped(r.Cb, prev->Cb, cb);
        r.Y = y;
        r.Cr = cr;
        r.Cb = cb;
        // Dark pixels keep their layers; brighter ones move them with the luminance change.
        const float f = 1.0f - std::min(1.0f, float(e) / 65535.0f * 16.0f);
        // The share of the layer that stays put: 1 at Y = 0, about 0.25 at Y = 2048 and 0 from Y =
        // 4096 up.
        const float t = f * f;
        const int dy = int(y) - int(prev->Y);
        for (int i = 0; i < 4; ++i) {
            unsigned short& L = layerOf(r, i);
            const int shifted = std::clamp(int(L) + int(y) - e, 0, 65535);
            const int moved = int(float(L) * t + float(shifted) * (1.0f - t));
            uint16_t rec;
            quantiseLayer(moved, int(layerOf(*prev, i)) + dy, rec);
            L = rec;
        }
        prev = &r;
    }
}

} // namespace TilePlaneCoder
