#pragma once

// The HDR engine: turns a loaded series into HDR pixels.

#include "Core/ElementTraits.h"

#include <cstdint>

class HDREngine {
public:
    // Fusion accumulator: the sum of the weights and the weighted colour sums.
    struct RGBY {
        static constexpr bool zeroFilled = true;
        float weight;
        float red;
        float green;
        float blue;
    };

    // 16-bit chroma pair, red first.
    struct UV {
        unsigned short cr;
        unsigned short cb;
    };
};

static_assert(sizeof(HDREngine::RGBY) == 16, "RGBY is four floats");
static_assert(sizeof(HDREngine::UV) == 4, "UV is two 16-bit values");

template <>
struct ResampleChannels<HDREngine::UV> {
    static constexpr int count = 2;
    static constexpr bool reciprocalMean = false;
    using Sum = uint32_t;
    static float get(const HDREngine::UV& e, int c) { return float(c == 0 ? e.cr : e.cb); }
    static void put(HDREngine::UV& e, int c, float v)
    {
        (c == 0 ? e.cr : e.cb) = (unsigned short)truncToInt(v);
    }
    static Sum raw(const HDREngine::UV& e, int c) { return c == 0 ? e.cr : e.cb; }
    static void putSparseMean(HDREngine::UV& e, int c, Sum sum, int n)
    {
        (c == 0 ? e.cr : e.cb) = (unsigned short)(sum / uint32_t(n));
    }
};
