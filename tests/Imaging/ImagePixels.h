/*
 * Gives image tests direct access to single pixels and repeatable contents to compare against.
 * fill() goes row by row and stores through pixel(), and hashXY() returns the same value for the
 * same arguments, so a test can recompute an expected pixel instead of storing it.
 */
#pragma once

// Helpers of the image tests: the four pixel types, pixel access and filling.

#include "Imaging/ImageRGB.h"

#include <cstdint>
#include <functional>

using Px24 = ColorRGB<unsigned char, false>;
using Px32 = ColorRGB<unsigned char, true>;
using Px48 = ColorRGB<unsigned short, false>;
using Px96 = ColorRGB<float, false>;

using Image24 = ImageRGB<Px24>;
using Image32 = ImageRGB<Px32>;
using Image48 = ImageRGB<Px48>;
using Image96 = ImageRGB<Px96>;

template <class P> P& pixel(ImageRGB<P>& image, int x, int y)
{
    return elementOf(image, x, y);
}

// elementOf() is handed a non-const image, so constness is cast off for the call and restored on
// the returned reference.
template <class P> const P& pixel(const ImageRGB<P>& image, int x, int y)
{
    return elementOf(const_cast<ImageRGB<P>&>(image), x, y);
}

template <class T> ColorRGB<T, false> rgb(T r, T g, T b)
{
    return ColorRGB<T, false> { r, g, b };
}

inline Px32 rgbx(unsigned char r, unsigned char g, unsigned char b, unsigned char spare)
{
    return Px32 { r, g, b, spare };
}

// Sets every pixel to f(x, y).
template <class P> void fill(ImageRGB<P>& image, const std::function<P(int, int)>& f)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            pixel(image, x, y) = f(x, y);
}

// A deterministic pseudo-random 32-bit value of (x, y, salt).
inline uint32_t hashXY(int x, int y, uint32_t salt = 0)
{
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ (uint32_t(y) + 0x7F4A7C15u) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Compares colour only: a different spare byte in Px32 goes unnoticed and needs its own check.
template <class P> bool samePixel(const P& a, const P& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}
