/*
 * Weighs a picture's estimated bytes against physical memory, or against a process-wide override
 * that takes its place while positive.
 */
#include "Imaging/MemoryCheck.h"

#include <atomic>
#include <cmath>

#include <unistd.h>

namespace {

std::atomic<qint64> memoryOverride { 0 };

} // namespace

bool MemoryCheck::fits(double pixels, double decodingBytes)
{
    const double needed = decodingBytes + pixels * documentBytesPerPixel;
    const qint64 memory = machineMemory();
    return memory <= 0 || needed <= double(memory);
}

double MemoryCheck::storedPixels(double width, double height)
{
    // A side of 33 becomes 64; zero, negative or NaN gives 0.
    const auto tiled = [](double side) { return side > 0.0 ? std::ceil(side / 32.0) * 32.0 : 0.0; };
    return tiled(width) * tiled(height);
}

qint64 MemoryCheck::machineMemory()
{
    const qint64 set = memoryOverride.load();
    if (set > 0)
        return set;
    // sysconf returns -1 on failure; two failures multiplied would pass for 1 byte of memory,
    // hence both sign tests.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * qint64(pageSize) : 0;
}

void MemoryCheck::setMachineMemory(qint64 bytes)
{
    memoryOverride.store(bytes > 0 ? bytes : 0);
}
