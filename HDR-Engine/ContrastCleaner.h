#pragma once

class ContrastCleaner {
public:
    // Sums of the three scratch values over the direction steps of a cycle.
    struct PackOutput {
        static constexpr bool zeroFilled = true;
        float x;
        float y;
        float z;
    };
};

static_assert(sizeof(ContrastCleaner::PackOutput) == 12, "PackOutput is three floats");
