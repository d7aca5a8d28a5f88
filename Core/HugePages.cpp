/*
 * Trims a large block to its whole 2 MB pages and advises the kernel on those.
 */
#include "Core/HugePages.h"

#include <cstdint>

#include <sys/mman.h>

void adviseHugePages(void* block, size_t bytes)
{
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (bytes < 4 * kHuge)
        return;
    // A block from 5 MB to 15 MB gives 6 MB to 14 MB.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHuge - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
