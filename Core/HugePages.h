#pragma once

#include <cstddef>

// Asks the kernel to back the 2 MB pages inside a large block with huge pages: fewer page
// faults while the block is first filled and fewer TLB misses when columns or diagonals
// of a picture are walked. A hint only; blocks below 8 MB are left alone.
void adviseHugePages(void* block, size_t bytes);
