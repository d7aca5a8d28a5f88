#pragma once

#include <cstdint>

class ContrastIncreaser {
public:
    // Three direction sums packed in one word: bits 0..19, 20..39 and 40..63.
    struct PackOutput {
        static constexpr bool zeroFilled = true;
        uint64_t sums;
    };
};

static_assert(sizeof(ContrastIncreaser::PackOutput) == 8, "PackOutput is one 64-bit word");
