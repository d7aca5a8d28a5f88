/*
 * Prints the failed condition to stderr and aborts.
 */
#include "Core/Assert.h"

#include <cstdio>
#include <cstdlib>

void coreAssertFailed(const char* condition, const char* function, const char* file)
{
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s.\n", condition, function, file);
    // abort need not flush streams, so the message goes out first.
    std::fflush(stderr);
    std::abort();
}
