#pragma once

// How buffer elements are converted and resampled.
//
// ElementConversion<S, D> converts one element of type S into type D (the
// sample conversion table of the typed copies). ResampleChannels<T> exposes an
// element as independent channels for the resampling kernels: read as float,
// written back through the "out" rule of the type, and summed for the sparse
// grid. Element types of other folders specialise both next to their own
// declaration.

#include <cstdint>

// Truncates toward zero to a 32-bit integer; NaN and values outside the int
// range give 0 (what the hardware's INT_MIN leaves in the low bits).
inline int32_t truncToInt(float v)
{
    if (!(v > -2147483648.0f && v < 2147483648.0f))
        return 0;
    return int32_t(v);
}

template <class S, class D> struct ElementConversion;

template <class T> struct ElementConversion<T, T> {
    static void convert(const T& s, T& d) { d = s; }
};

template <class D, class S> inline D convertElement(const S& s)
{
    D d;
    ElementConversion<S, D>::convert(s, d);
    return d;
}

template <class T> struct ResampleChannels;

template <> struct ResampleChannels<float> {
    static constexpr int count = 1;
    static constexpr bool reciprocalMean = false;
    using Sum = float;
    static float get(const float& e, int) { return e; }
    static void put(float& e, int, float v) { e = v; }
    static Sum raw(const float& e, int) { return e; }
    static void putSparseMean(float& e, int, Sum sum, int n) { e = sum / float(n); }
};

template <> struct ResampleChannels<int> {
    static constexpr int count = 1;
    static constexpr bool reciprocalMean = false;
    using Sum = int64_t;
    static float get(const int& e, int) { return float(e); }
    static void put(int& e, int, float v) { e = truncToInt(v); }
    static Sum raw(const int& e, int) { return e; }
    static void putSparseMean(int& e, int, Sum sum, int n) { e = int(sum / n); }
};

template <> struct ResampleChannels<unsigned short> {
    static constexpr int count = 1;
    static constexpr bool reciprocalMean = false;
    using Sum = uint32_t;
    static float get(const unsigned short& e, int) { return float(e); }
    static void put(unsigned short& e, int, float v) { e = (unsigned short)(truncToInt(v)); }
    static Sum raw(const unsigned short& e, int) { return e; }
    static void putSparseMean(unsigned short& e, int, Sum sum, int n) { e = (unsigned short)(sum / uint32_t(n)); }
};
