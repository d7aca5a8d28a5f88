#pragma once

#include <cstdlib>

// Full size, or a tiny size when the test command runs the benchmark as a dry run.
inline int benchSize(int full, int dry)
{
    const char* v = std::getenv("OMBRIX_BENCH_DRY");
    return (v && *v && *v != '0') ? dry : full;
}
