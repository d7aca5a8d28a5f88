#pragma once

// A caller-owned progress cell: a float that long operations add to and that a
// progress dialog polls from another thread. Reads and writes are atomic so the
// reader never sees a torn value; an add is one read-modify-write, so workers may
// add to the same cell at once. A null cell reports nothing.

inline void addProgress(float* cell, float step)
{
    if (!cell)
        return;
    float expected;
    __atomic_load(cell, &expected, __ATOMIC_RELAXED);
    float desired = expected + step;
    // A failed exchange reloads expected with the value another worker stored.
    while (!__atomic_compare_exchange(cell, &expected, &desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        desired = expected + step;
}

inline float readProgress(const float* cell)
{
    float value = 0.0f;
    if (cell)
        __atomic_load(cell, &value, __ATOMIC_RELAXED);
    return value;
}

inline void setProgress(float* cell, float value)
{
    if (cell)
        __atomic_store(cell, &value, __ATOMIC_RELAXED);
}
