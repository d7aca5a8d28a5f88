#pragma once

// ColorRGB<T, Padded>: the RGB pixel of the four image formats
//   RGB24 = ColorRGB<unsigned char, false>, RGB32 = ColorRGB<unsigned char, true>
//   (a spare fourth byte that carries no colour), RGB48 = ColorRGB<unsigned short, false>,
//   RGB96 = ColorRGB<float, false> (nominal 0..1, may exceed).
// Pixels have no default value. Sample conversions between the formats follow one
// table: 8 -> 16 bit x 257, 8 -> float / 255, 16 -> float / 65535, 16 -> 8 bit
// (v + 128) / 257 into RGB24 but v / 257 into RGB32, float -> 8/16 bit by truncating
// v x 255 or v x 65535 and keeping the low bits (no clamping); writing RGB32 from
// another format stores 0 in the spare byte.

#include "Core/ElementTraits.h"

#include <cstdint>
#include <type_traits>

template <class T, bool Padded> struct ColorRGB {
    T r, g, b;
};

template <class T> struct ColorRGB<T, true> {
    T r, g, b;
    unsigned char spare;
};

static_assert(sizeof(ColorRGB<unsigned char, false>) == 3, "RGB24 is 3 bytes");
static_assert(sizeof(ColorRGB<unsigned char, true>) == 4, "RGB32 is 4 bytes");
static_assert(sizeof(ColorRGB<unsigned short, false>) == 6, "RGB48 is 6 bytes");
static_assert(sizeof(ColorRGB<float, false>) == 12, "RGB96 is 12 bytes");

namespace Detail {

template <class S, class D, bool PaddedDestination> inline D convertSample(S v)
{
    if constexpr (std::is_same<S, D>::value) {
        return v;
    } else if constexpr (std::is_same<S, unsigned char>::value) {
        if constexpr (std::is_same<D, unsigned short>::value)
            return (unsigned short)(v * 257);
        else
            return float(v) / 255.0f;
    } else if constexpr (std::is_same<S, unsigned short>::value) {
        if constexpr (std::is_same<D, unsigned char>::value)
            return PaddedDestination ? (unsigned char)(v / 257) : (unsigned char)((v + 128) / 257);
        else
            return float(v) / 65535.0f;
    } else {
        if constexpr (std::is_same<D, unsigned char>::value)
            return (unsigned char)truncToInt(v * 255.0f);
        else
            return (unsigned short)truncToInt(v * 65535.0f);
    }
}

} // namespace Detail

template <class S, bool PS, class D, bool PD> struct ElementConversion<ColorRGB<S, PS>, ColorRGB<D, PD>> {
    static void convert(const ColorRGB<S, PS>& s, ColorRGB<D, PD>& d)
    {
        d.r = Detail::convertSample<S, D, PD>(s.r);
        d.g = Detail::convertSample<S, D, PD>(s.g);
        d.b = Detail::convertSample<S, D, PD>(s.b);
        if constexpr (PD)
            d.spare = 0;
    }
};

template <class T, bool P> struct ElementConversion<ColorRGB<T, P>, ColorRGB<T, P>> {
    static void convert(const ColorRGB<T, P>& s, ColorRGB<T, P>& d) { d = s; }
};

template <class T, bool P> struct ResampleChannels<ColorRGB<T, P>> {
    static constexpr int count = 3;
    static constexpr bool reciprocalMean = false;
    using Sum = std::conditional_t<std::is_same<T, float>::value, float, uint32_t>;

    static T& ref(ColorRGB<T, P>& e, int c) { return c == 0 ? e.r : c == 1 ? e.g : e.b; }
    static const T& ref(const ColorRGB<T, P>& e, int c) { return c == 0 ? e.r : c == 1 ? e.g : e.b; }

    static float get(const ColorRGB<T, P>& e, int c) { return float(ref(e, c)); }
    static void put(ColorRGB<T, P>& e, int c, float v)
    {
        if constexpr (std::is_same<T, float>::value)
            ref(e, c) = v;
        else
            ref(e, c) = T(truncToInt(v));
    }
    static Sum raw(const ColorRGB<T, P>& e, int c) { return Sum(ref(e, c)); }
    static void putSparseMean(ColorRGB<T, P>& e, int c, Sum sum, int n)
    {
        if constexpr (std::is_same<T, float>::value)
            ref(e, c) = sum / float(n);
        else
            ref(e, c) = T(sum / uint32_t(n));
    }
};
