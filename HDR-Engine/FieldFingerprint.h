#pragma once

// Fingerprints of the 16-bit fields the stream codes (Y, Cr, Cb and the four layers): per
// tile, and of a whole picture from its tiles' fingerprints in tile order.

#include "HDR-Engine/PointHDR.h"

#include <cstdint>
#include <vector>

namespace FieldFingerprint {

inline uint64_t mix(uint64_t h, uint64_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdull;
}

// The fingerprint of the fields of tile t, all 1024 records.
inline uint64_t tile(const PointHDR* d, int t)
{
    uint64_t h = uint64_t(t) + 1;
    for (int i = 0; i < 1024; ++i) {
        const PointHDR& p = d[i];
        h = mix(h, uint64_t(p.Y) | uint64_t(p.Cr) << 16 | uint64_t(p.Cb) << 32 | uint64_t(p.layer0) << 48);
        h = mix(h, uint64_t(p.layer1) | uint64_t(p.layer2) << 16 | uint64_t(p.detail) << 32);
    }
    return h;
}

inline uint64_t picture(int width, int height, const std::vector<uint64_t>& tileSums)
{
    uint64_t h = uint64_t(width) << 32 | uint32_t(height);
    for (uint64_t s : tileSums)
        h = mix(h, s);
    return h;
}

} // namespace FieldFingerprint
