#pragma once

// A caller-owned progress cell: a float that long operations add to and that a
// progress dialog polls from another thread. Reads and writes are atomic so the
// reader never sees a torn value; a null cell reports nothing.

inline void addProgress(float* cell, float step)
{
    if (!cell)
        return;
    float value;
    __atomic_load(cell, &value, __ATOMIC_RELAXED);
    value += step;
    __atomic_store(cell, &value, __ATOMIC_RELAXED);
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
