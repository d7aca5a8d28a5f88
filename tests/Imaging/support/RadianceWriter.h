#pragma once

// Builds Radiance RGBE files for the reader tests: the header, plain scanlines
// (with optional repeat markers) and run-length scanlines with real runs and
// literal packets. Files are returned as bytes so that tests can cut or damage them.

#include "FileBytes.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace TestSupport {

struct Rgbe {
    uint8_t r, g, b, e;
};

// The shared-exponent encoding of Radiance: mantissas m / 256 * 2^(e - 128).
inline Rgbe toRgbe(float r, float g, float b)
{
    const float m = std::max(r, std::max(g, b));
    if (m < 1e-32f)
        return { 0, 0, 0, 0 };
    int e = 0;
    const float f = std::frexp(m, &e) * 256.0f / m;
    return { uint8_t(r * f), uint8_t(g * f), uint8_t(b * f), uint8_t(e + 128) };
}

// The value the reader gives for one mantissa byte.
inline float fromRgbe(uint8_t v, uint8_t e)
{
    return float(v) * 0.00390625f * float(std::pow(2.0, int(e) - 128));
}

inline QByteArray radianceHeader(int width, int height)
{
    return QByteArray("#?RADIANCE\n# synthetic\nFORMAT=32-bit_rle_rgbe\n\n") + QByteArray("-Y ")
        + QByteArray::number(height) + " +X " + QByteArray::number(width) + "\n";
}

inline QByteArray plainScanline(const std::vector<Rgbe>& row)
{
    QByteArray out;
    for (const Rgbe& p : row) {
        out.append(char(p.r));
        out.append(char(p.g));
        out.append(char(p.b));
        out.append(char(p.e));
    }
    return out;
}

// One plane of a run-length scanline: runs of 3 or more equal bytes become run
// packets, everything else literal packets of at most 128 bytes.
inline QByteArray rlePlane(const std::vector<uint8_t>& v)
{
    QByteArray out;
    size_t i = 0;
    const size_t n = v.size();
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 127 && v[i + run] == v[i])
            ++run;
        if (run >= 3) {
            out.append(char(128 + run));
            out.append(char(v[i]));
            i += run;
            continue;
        }
        size_t start = i, count = 0;
        while (i < n && count < 128) {
            size_t r = 1;
            while (i + r < n && r < 3 && v[i + r] == v[i])
                ++r;
            if (r >= 3)
                break;
            ++i;
            ++count;
        }
        out.append(char(count));
        for (size_t k = start; k < start + count; ++k)
            out.append(char(v[k]));
    }
    return out;
}

inline QByteArray rleScanline(const std::vector<Rgbe>& row)
{
    const int w = int(row.size());
    QByteArray out;
    out.append(char(2));
    out.append(char(2));
    out.append(char((w >> 8) & 0xFF));
    out.append(char(w & 0xFF));
    for (int c = 0; c < 4; ++c) {
        std::vector<uint8_t> plane(row.size());
        for (size_t i = 0; i < row.size(); ++i)
            plane[i] = c == 0 ? row[i].r : c == 1 ? row[i].g : c == 2 ? row[i].b : row[i].e;
        out.append(rlePlane(plane));
    }
    return out;
}

// Whole file from rows of pixels, every scanline plain or run-length encoded.
inline QByteArray radianceFile(const std::vector<std::vector<Rgbe>>& rows, bool runLength)
{
    const int h = int(rows.size());
    const int w = h ? int(rows[0].size()) : 0;
    QByteArray out = radianceHeader(w, h);
    for (const auto& row : rows)
        out.append(runLength ? rleScanline(row) : plainScanline(row));
    return out;
}

} // namespace TestSupport
