#pragma once

// The 32-byte pixel of the HDR image: eight 16-bit fields, then sixteen bytes.
// While the engine builds an image it reads the record as sixteen 16-bit words
// (word() / setWord()).

#include "Core/ElementTraits.h"

#include <cstddef>
#include <cstring>
#include <emmintrin.h>

struct PointHDR {
    static constexpr bool zeroFilled = true;

    unsigned short layer0; // local-contrast layers, on the scale of Y
    unsigned short layer1;
    unsigned short layer2;
    unsigned short detail;
    unsigned short scratch; // used only while the engine builds the image
    unsigned short Cr; // chroma c stored as (c + 0.5) * 65535
    unsigned short Cb;
    unsigned short Y; // luminance 0..1 stored as Y * 65535
    unsigned char R, G, B; // colour rendered with the base parameters alone
    unsigned char tmpMask; // coverage of the mask tool being drawn
    unsigned char masks[12];

    unsigned short word(int i) const
    {
        unsigned short w;
        std::memcpy(&w, reinterpret_cast<const unsigned char*>(this) + 2 * i, 2);
        return w;
    }
    void setWord(int i, unsigned short w) { std::memcpy(reinterpret_cast<unsigned char*>(this) + 2 * i, &w, 2); }
    short signedWord(int i) const { return short(word(i)); }
    void setSignedWord(int i, short w) { setWord(i, (unsigned short)w); }
    unsigned char byte(int i) const { return reinterpret_cast<const unsigned char*>(this)[i]; }
    void setByte(int i, unsigned char b) { reinterpret_cast<unsigned char*>(this)[i] = b; }
};

// Build-time views: the word numbers under which the local-contrast stage reads the
// record. FB, FBs and FY name one word; As, Ds, Cs and FBs are read as signed 16-bit values.
namespace PointHDRWord {
constexpr int As = 0;
constexpr int Ds = 1;
constexpr int Cs = 2;
constexpr int FB = 3;
constexpr int FBs = 3;
constexpr int FY = 3;
constexpr int FG = 4;
constexpr int Y = 7;
constexpr int S = 9;
} // namespace PointHDRWord

static_assert(sizeof(PointHDR) == 32, "PointHDR is 32 bytes");
static_assert(offsetof(PointHDR, R) == 16, "bytes start at 16");
static_assert(offsetof(PointHDR, masks) == 20, "masks follow the temporary mask");

// Every 16-bit field and every byte is a channel of its own.
template <> struct ResampleChannels<PointHDR> {
    static constexpr int count = 24;
    static constexpr bool reciprocalMean = true;
    using Sum = int32_t;
    static float get(const PointHDR& e, int c) { return c < 8 ? float(e.word(c)) : float(e.byte(c + 8)); }
    static void put(PointHDR& e, int c, float v)
    {
        const int32_t i = truncToInt(v);
        if (c < 8)
            e.setWord(c, (unsigned short)i);
        else
            e.setByte(c + 8, (unsigned char)(i < 0 ? 0 : i > 255 ? 255 : i));
    }
    static Sum raw(const PointHDR& e, int c) { return c < 8 ? Sum(e.word(c)) : Sum(e.byte(c + 8)); }
    // raw() of every channel added at once, in two plain loops the compiler turns into vector adds.
    static void accumulate(Sum* sums, const PointHDR& e)
    {
        unsigned short words[8];
        unsigned char bytes[16];
        std::memcpy(words, &e, sizeof(words));
        std::memcpy(bytes, reinterpret_cast<const unsigned char*>(&e) + sizeof(words), sizeof(bytes));
        for (int k = 0; k < 8; ++k)
            sums[k] += words[k];
        for (int k = 0; k < 16; ++k)
            sums[8 + k] += bytes[k];
    }
    static void putSparseMean(PointHDR& e, int c, Sum sum, int n) { put(e, c, float(sum) * (1.0f / float(n))); }
    // get() of every channel at once.
    static void channels(const PointHDR& e, float* out)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&e));
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&e) + 1);
        const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
        _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
        _mm_storeu_ps(out + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero)));
        _mm_storeu_ps(out + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)));
        _mm_storeu_ps(out + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)));
        _mm_storeu_ps(out + 16, _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)));
        _mm_storeu_ps(out + 20, _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)));
    }
    // Adds get(put(v)) of every channel to its sum. Where truncToInt gives 0 (NaN, out of the
    // int range) the truncation gives INT_MIN, which wraps and clamps to the same 0.
    static void addStored(float* sums, const float* values)
    {
        const __m128i word = _mm_set1_epi32(0xFFFF);
        for (int k = 0; k < 8; k += 4) {
            const __m128i i = _mm_cvttps_epi32(_mm_loadu_ps(values + k));
            _mm_storeu_ps(sums + k, _mm_add_ps(_mm_loadu_ps(sums + k), _mm_cvtepi32_ps(_mm_and_si128(i, word))));
        }
        const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
        for (int k = 8; k < 24; k += 4) {
            const __m128 f = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_loadu_ps(values + k)));
            _mm_storeu_ps(sums + k, _mm_add_ps(_mm_loadu_ps(sums + k), _mm_min_ps(_mm_max_ps(f, zero), top)));
        }
    }
};
