#pragma once

// The instruction-set paths a comparison test runs: every set wider than SSE2 that this
// processor has (each forced through the process-wide cap), and where two results differ.

#include "Core/Buffer2D.h"
#include "Core/CpuFeatures.h"
#include "HDR-Engine/PointHDR.h"

#include <cstring>
#include <string>
#include <vector>

namespace IsaPaths {

// SSE4.1 up to the widest set detected, ascending.
inline std::vector<Isa> wider()
{
    std::vector<Isa> sets;
    for (int i = int(Isa::Sse41); i <= int(CpuFeatures::detected()); ++i)
        sets.push_back(Isa(i));
    return sets;
}

// Empty when every byte of the two buffers agrees; else the first pixel (row by row) and
// field that differ, with both values, and how many pixels differ.
inline std::string firstDifference(const Buffer2D<PointHDR>& expected, const Buffer2D<PointHDR>& actual)
{
    static const char* const kFields[8] = { "layer0", "layer1", "layer2", "detail", "scratch", "Cr", "Cb", "Y" };
    std::string first;
    int count = 0;
    for (int y = 0; y < expected.height_; ++y)
        for (int x = 0; x < expected.width_; ++x) {
            const PointHDR& a = elementOf(expected, x, y);
            const PointHDR& b = elementOf(actual, x, y);
            if (std::memcmp(&a, &b, sizeof a) == 0)
                continue;
            if (count++ > 0)
                continue;
            for (int i = 0; i < 32; ++i) {
                const bool word = i < 16;
                const int va = word ? a.word(i / 2) : a.byte(i), vb = word ? b.word(i / 2) : b.byte(i);
                if (va == vb)
                    continue;
                const std::string field = word ? kFields[i / 2] : "byte " + std::to_string(i);
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") " + field + ": " + std::to_string(va)
                    + " vs " + std::to_string(vb);
                break;
            }
        }
    if (count == 0)
        return std::string();
    return first + " (" + std::to_string(count) + " pixels differ)";
}

} // namespace IsaPaths
