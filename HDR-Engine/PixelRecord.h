#pragma once

// PixelRecord: one pixel of a per-pixel statistic as a 64-bit record, ordered by
// CountingSort. Column in bits 0-15, row in bits 16-31, the 16-bit sort key in
// bits 32-47. Coordinates of 65536 and above keep their upper eight bits in bits
// 48-55 (column) and 56-63 (row), so sides up to 2^24 pixels are addressed; for
// smaller images those bits stay zero.

#include <cstdint>

struct PixelRecord {
    uint64_t bits;

    // Largest image side whose coordinates fit.
    static constexpr int maxSide = 1 << 24;

    static PixelRecord make(unsigned x, unsigned y, unsigned key)
    {
        const uint64_t lx = x & 0xFFFFu, hx = (x >> 16) & 0xFFu;
        const uint64_t ly = y & 0xFFFFu, hy = (y >> 16) & 0xFFu;
        return PixelRecord { lx | (ly << 16) | (uint64_t(key & 0xFFFFu) << 32) | (hx << 48) | (hy << 56) };
    }

    unsigned x() const { return unsigned(bits & 0xFFFFu) | (unsigned((bits >> 48) & 0xFFu) << 16); }
    unsigned y() const { return unsigned((bits >> 16) & 0xFFFFu) | (unsigned((bits >> 56) & 0xFFu) << 16); }
    unsigned key() const { return unsigned((bits >> 32) & 0xFFFFu); }
};

static_assert(sizeof(PixelRecord) == 8, "a pixel record is 64 bits");
