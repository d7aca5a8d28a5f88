#pragma once

// TilePlaneCoder: the per-tile coding of the HDR image stream.
//
// A 32 x 32 tile is walked in snake order (even rows left to right, odd rows
// right to left), and each stored field becomes one byte plane slot:
// - Y, Cr and Cb are predicted from the previous decoded pixel; the error is one
//   signed byte n standing for 2 n |n| (modulo 65536);
// - the four layers are predicted by keeping their distance from Y, with the
//   same companded error, clamped to 0..65535;
// - the twelve masks are stored losslessly as byte differences.
// Coding is closed loop (predictions use decoded values), so normalizeTile()
// followed by encodeTile() and decodeTile() reproduces a tile exactly.
//
// All functions are pure and thread-safe; they touch only the tile and the
// plane bytes they are given.

#include "HDR-Engine/PointHDR.h"

#include <cstdint>

namespace TilePlaneCoder {

// Current layout: 19 planes (Y, Cr, Cb, layer1, layer2, layer0, detail, masks 1..12)
// with a slot of 1025 bytes per tile.
constexpr int planeCount = 19;
constexpr int slotBytes = 1025;
// The first seven planes hold the 16-bit fields; the masks follow them.
constexpr int fieldPlaneCount = 7;
// Old layout (read only): 28 planes with a slot of 1024 bytes per tile, row order.
constexpr int planeCount1 = 28;
constexpr int slotBytes1 = 1024;

// Tile element index of the k-th pixel in snake order.
inline int snakeElement(int k)
{
    return (k & 32) ? ((k & ~31) | (31 - (k & 31))) : k;
}

// Code of value v after the decoded predecessor p (Y, Cr, Cb); rec receives the
// decoded value.
int8_t quantiseWrapped(uint16_t v, uint16_t p, uint16_t& rec);
inline uint16_t decodeWrapped(uint16_t p, int n)
{
    return uint16_t(unsigned(p) + unsigned(2 * n * (n < 0 ? -n : n)));
}

// Code of layer value L against the prediction P (which may lie outside 0..65535).
int8_t quantiseLayer(int L, int P, uint16_t& rec);
inline uint16_t decodeLayer(int P, int n)
{
    const int v = P + 2 * n * (n < 0 ? -n : n);
    return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// Codes the 1024 records of tile into the slots starting at planes[i] + offset.
void encodeTile(const PointHDR* tile, unsigned char* const planes[planeCount], int offset);
// Decodes one tile from its slots; fields that are not stored (scratch, R, G, B,
// tmpMask) are left as they are.
void decodeTile(const unsigned char* const planes[planeCount], int offset, PointHDR* tile);
// Decodes one tile of the old layout (plain row order, nothing quantised).
void decodeTile1(const unsigned char* const planes[planeCount1], int offset, PointHDR* tile);

// Codes only the 16-bit fields of a tile into the slots at fields[i] + offset (i < 7) and
// tells whether decoding gives every one of its 1024 records back exactly.
bool encodeFields(const PointHDR* tile, unsigned char* const fields[fieldPlaneCount], int offset);
// Decodes slots written by encodeFields into the 16-bit fields of the 1024 records of tile;
// the other fields are left as they are.
void decodeFields(const unsigned char* const fields[fieldPlaneCount], int offset, PointHDR* tile);

// The 16-bit fields the stream stores (Y, Cr, Cb and the four layers).
inline bool sameFields(const PointHDR& a, const PointHDR& b)
{
    return a.Y == b.Y && a.Cr == b.Cr && a.Cb == b.Cb && a.layer0 == b.layer0 && a.layer1 == b.layer1
        && a.layer2 == b.layer2 && a.detail == b.detail;
}
inline void copyFields(const PointHDR& from, PointHDR& to)
{
    to.Y = from.Y;
    to.Cr = from.Cr;
    to.Cb = from.Cb;
    to.layer0 = from.layer0;
    to.layer1 = from.layer1;
    to.layer2 = from.layer2;
    to.detail = from.detail;
}

// Replaces the stored fields of a tile by what encodeTile/decodeTile give back,
// moving the layers along with the quantised luminance.
void normalizeTile(PointHDR* tile);

} // namespace TilePlaneCoder
