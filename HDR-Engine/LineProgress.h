#pragma once

#include "Core/Parallel.h"

#include <mutex>

// Adds step to *progress (nothing when null) from a worker of a line pass: items of one
// pass run on several workers, so the additions go through the pool's mutex.
inline void addLineProgress(float* progress, float step)
{
    if (!progress)
        return;
    if (Parallel* pool = Detail::threadParallel_) {
        std::lock_guard<std::mutex> lock(pool->mutex);
        *progress += step;
    } else {
        *progress += step;
    }
}
