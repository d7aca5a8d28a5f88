#pragma once

// MemoryCheck: whether a picture of a declared size can be opened on this machine.
//
// The readers ask with the size a file declares, before anything is allocated for
// its picture: one whose decoding and document would not fit in the machine's
// memory is refused with "Out of memory." instead of letting a library try (and
// fill the memory, or fail deep inside). Any thread may call it.

#include <QtGlobal>

class MemoryCheck {
public:
    // Bytes per pixel of the document made of a picture: its HDR pixel, render cache
    // and stroke buffer (HDRImage.cpp keeps the count in step with its types).
    static constexpr double documentBytesPerPixel = 40.0;

    // True when decodingBytes (what the reader and its library hold while decoding)
    // and the document of a picture of that many pixels fit in the machine's memory.
    // In double, so that declared sizes of 2^31 x 2^31 and beyond do not overflow.
    static bool fits(double pixels, double decodingBytes);

    // The pixels a picture of width x height takes in whole 32 x 32 tiles, the way its
    // image and document store it: a thin picture takes up to 32 times its pixel count.
    static double storedPixels(double width, double height);

    // The machine's physical memory in bytes (0 when unknown: everything fits), or the
    // amount set by setMachineMemory, which makes the readers behave as on a machine
    // of that size (tests and fuzzing); 0 returns to the real machine.
    static qint64 machineMemory();
    static void setMachineMemory(qint64 bytes);
};
