#pragma once

// The local-contrast stage of an HDR creation.
//
// runLocalContrastStage() turns the freshly set-up pixel buffer (luminance in
// words 3, 7 and 8, chroma in words 5 and 6) into the pixels the HDR image
// keeps: three local-contrast layers (words 0..2), the detail layer (word 3),
// the chroma pair and the luminance as on entry (word 7); words 8..15 end as 0.
// It runs micro noise reduction, the contrast increaser, twelve tent blurs
// (the panorama variants when panorama is set), the contrast cleaner and its
// own per-pixel steps, all in the words of the pixel records themselves.
//
// stillCurrent is polled between steps (false: return at once, the buffer is
// left half-done for the caller to drop); an empty function throws
// std::bad_function_call at the first poll. progress, when not null, grows by
// 146 progressSteps over a complete run: 22 here, 56 in the increaser and 68 in the
// cleaner, each spread over its work.
// Call on the engine's thread; the work runs on all cores. Exceptions of the
// parts (std::bad_alloc) pass through.

#include "Core/Buffer2D.h"
#include "HDR-Engine/PointHDR.h"
#include "HDR-Engine/SSEfloat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

// Wall-clock milliseconds spent in each kind of work of one run (for measurements).
struct LocalContrastTimes {
    double noiseReduction = 0;
    double increaser = 0;
    double blurs = 0; // with the row step and the per-pixel steps that run inside them
    double cleaner = 0;
    double tileSteps = 0; // the closing tile step
};

// times, when not null, receives the durations of the parts.
void runLocalContrastStage(Buffer2D<PointHDR>& points, bool panorama, int marginX, int marginY,
    const std::function<bool()>& stillCurrent, float* progress, float progressStep,
    LocalContrastTimes* times = nullptr);

// The small, middle and large blur radii for a buffer of width x height.
struct LocalContrastRadii {
    int small;
    int middle;
    int large;
};

LocalContrastRadii localContrastRadii(int width, int height);

// The per-pixel steps of the stage. Words: L0, L1, L2 = 0, 1, 2 (As, Ds, Cs as signed
// views), FB/FBs/FY = 3, FG = 4, Y = 7, Y0 = 8, S = 9.
namespace LocalContrastStep {

// hi where x > hi, then lo unless x > lo (a not-a-number becomes lo).
inline float clampf(float x, float lo, float hi)
{
    if (x > hi)
        x = hi;
    if (!(x > lo))
        x = lo;
    return x;
}

inline unsigned short toWord(float x)
{
    return (unsigned short)int(clampf(x, 0.0f, 65535.0f));
}

inline short toSignedWord(float x)
{
    return short(int(clampf(x, -32768.0f, 32767.0f)));
}

// Contrast measure from the small-radius mean of Y in S.
inline void t1(PointHDR& p)
{
    const float Y = p.word(PointHDRWord::Y), L2 = p.word(2), S = p.word(PointHDRWord::S);
    const float d = std::max(2.0f * Y - L2, 1.0f);
    const float v = std::min(std::fabs(S * S - Y * Y) / (d * d) * 2.5f, 1.0f);
    p.setWord(PointHDRWord::S, (unsigned short)int(v * 65535.0f));
}

// Layer 2 pulled halfway toward the luminance where the measure is low.
inline void t2(PointHDR& p)
{
    const float Y = p.word(PointHDRWord::Y), L2 = p.word(2), S = p.word(PointHDRWord::S);
    const float w = std::min(S / 65535.0f * 3.0f, 1.0f);
    p.setWord(2, toWord((w * (L2 - Y) + L2 + Y) * 0.5f));
}

// Difference of layer 2 (integer arithmetic).
inline void t3(PointHDR& p)
{
    const int d = int(p.word(2)) - int(p.word(PointHDRWord::Y));
    p.setWord(PointHDRWord::FB, (unsigned short)std::abs(d));
    p.setSignedWord(PointHDRWord::Cs, short(std::clamp(d, -32768, 32767)));
}

inline float mixWeight(const PointHDR& p)
{
    const float Y = p.word(PointHDRWord::Y), FG = p.word(PointHDRWord::FG);
    return 1.0f / (FG / (Y * 0.015625f + 1.0f) + 1.0f);
}

// Mixed difference for layer 2, rising at most to 4 Y.
inline void t4(PointHDR& p)
{
    const float Y = p.word(PointHDRWord::Y);
    const float a = mixWeight(p);
    const float v = (1.0f - a) * float(p.signedWord(PointHDRWord::Cs)) + a * float(p.signedWord(PointHDRWord::FBs)) + Y;
    const float u = std::min(4.0f * Y, v);
    p.setWord(2, toWord(65535.0f - std::min(65535.0f - u, 4.0f * (65535.0f - Y))));
}

// Difference of layer 1.
inline void t5(PointHDR& p)
{
    const float Y = p.word(PointHDRWord::Y), L1 = p.word(1);
    p.setSignedWord(PointHDRWord::Ds, toSignedWord(1.25f * (L1 - Y)));
}

// Mixed difference for layer 1.
inline void t6(PointHDR& p)
{
    const float Y = p.word(PointHDRWord::Y);
    const float a = mixWeight(p);
    p.setWord(
        1, toWord((1.0f - a) * float(p.signedWord(PointHDRWord::Ds)) + a * float(p.signedWord(PointHDRWord::FBs)) + Y));
}

// After the cleaning: difference of layer 0, and |L2 - Y| for the next blur.
inline void t7(PointHDR& p)
{
    const float Y = p.word(PointHDRWord::Y);
    const float L0 = p.word(0), L2 = p.word(2);
    p.setSignedWord(PointHDRWord::As, toSignedWord(L0 - Y));
    p.setWord(PointHDRWord::FB, (unsigned short)int(std::fabs(L2 - Y)));
}

// The final layers; Y returns to the luminance before the noise reduction.
inline void t8(PointHDR& p)
{
    const int Yi = p.word(PointHDRWord::Y), Y0i = p.word(8), L2i = p.word(2);
    const float Y = float(Yi), Y0 = float(Y0i), L1 = p.word(1), L2 = float(L2i);
    const float G = p.word(PointHDRWord::FG);
    const float Bs = p.signedWord(PointHDRWord::FBs);
    const float A = p.signedWord(PointHDRWord::As);
    // D may be zero or negative; the quotient then follows IEEE rules and a
    // not-a-number ends as 0 in the clamps below.
    const float D = float(2 * Yi - L2i + 1024);
    const float a = 1.0f / (G * G / D / 17.0f + 1.0f);
    const float b = (1.0f - a) * A + a * Bs;
    const int m = 65535 - std::min(65535 - L2i, 4 * (65535 - Yi));
    const float o = clampf((2.0f * Y - float(m)) / 65535.0f, 0.0f, 1.0f);
    const float q = 1.0f - o;
    const float s = (1.0f - q) * q + q;
    const float T = L1 - s * b;
    const float U = Y + s * (A + b);
    const float g = Y0 - Y;
    const float V0 = float(int(clampf(U, 0.0f, std::min(65535.0f, 1.2f * Y))));
    const float V1 = float(int(clampf(T, 0.0f, 65535.0f)));
    (void)L2;
    p.setWord(PointHDRWord::Y, (unsigned short)Y0i);
    p.setWord(0, toWord(V0 + 1.5f * g));
    p.setWord(2, toWord(float(m) + 1.1f * g));
    p.setWord(1, toWord(V1 + (V1 + 1.0f) * g / (Y0 + 1.0f)));
    const unsigned short mean = (unsigned short)((Y0i + Yi) / 2);
    p.setWord(9, mean);
    p.setWord(8, mean);
    p.setWord(3, mean);
}

// Running average of the estimate in word 8.
inline void t9(PointHDR& p, int k)
{
    p.setWord(PointHDRWord::S, (unsigned short)((k * int(p.word(PointHDRWord::S)) + int(p.word(8))) / (k + 1)));
}

// Detail layer; words 8..15 cleared.
inline void t10(PointHDR& p)
{
    const float Y = p.word(PointHDRWord::Y);
    const float d = float(int(p.word(8)) - int(p.word(PointHDRWord::S)));
    p.setWord(3, toWord(Y + d / (std::fabs(d) / 10000.0f + 1.1f)));
    for (int w = 8; w < 16; ++w)
        p.setWord(w, 0);
}

// B limited to the interval between n and 2c - n.
inline int limitBy(int B, int c, int n)
{
    const int lo = std::min(n, 2 * c - n), hi = std::max(n, 2 * c - n);
    return std::clamp(B, lo, hi);
}

// Neighbourhood-limited step of one pixel: c its running average, fy its blurred FY, e its
// estimate (word 8), and the running averages of its neighbours in the order left, right,
// up, down, up-left, down-right, down-left, up-right. Returns the new estimate.
inline int rowStep(int k, int c, int fy, int e, const int n[8])
{
    const int p = std::clamp(2 * c - fy, 0, 65535);
    const float t = float(p - e);
    const float kk = float(k);
    float v;
    if (t >= 0.0f)
        v = std::min(t * t / 800.0f * kk * kk + float(e), float(p));
    else
        v = std::max(t * t / -800.0f * kk * kk + float(e), float(p));
    const int B = int(v);
    const int H = limitBy(limitBy(B, c, n[0]), c, n[1]);
    const int V = limitBy(limitBy(B, c, n[2]), c, n[3]);
    const int D1 = limitBy(limitBy(B, c, n[4]), c, n[5]);
    const int D2 = limitBy(limitBy(B, c, n[6]), c, n[7]);
    const int F = B > c ? std::max(std::max(H, V), std::max(D1, D2)) : std::min(std::min(H, V), std::min(D1, D2));
    return (B + 2 * F) / 3;
}

// rowStep for four pixels at once, every value an integer held in a float (all of them
// exact there): the same results lane by lane, n the eight neighbour vectors in
// rowStep's order. Returns the new estimates as ints.
inline void rowStep4(
    int k, const SSEfloat& c, const SSEfloat& fy, const SSEfloat& e, const SSEfloat n[8], int32_t out[4])
{
    const SSEfloat p = clamp(c + c - fy, 0.0f, 65535.0f);
    const SSEfloat t = p - e;
    const float kk = float(k);
    // t * t / -800 * kk * kk is the negation of q, so the sum is e - q.
    const SSEfloat q = t * t / SSEfloat(800.0f) * kk * kk;
    const SSEfloat v = select(t >= SSEfloat::zero(), min(e + q, p), max(e - q, p));
    const SSEfloat B = truncate(v);
    auto limit = [&](const SSEfloat& x, const SSEfloat& m) {
        const SSEfloat mirrored = c + c - m;
        return min(max(x, min(m, mirrored)), max(m, mirrored));
    };
    const SSEfloat H = limit(limit(B, n[0]), n[1]);
    const SSEfloat V = limit(limit(B, n[2]), n[3]);
    const SSEfloat D1 = limit(limit(B, n[4]), n[5]);
    const SSEfloat D2 = limit(limit(B, n[6]), n[7]);
    const SSEfloat F = select(B > c, max(max(H, V), max(D1, D2)), min(min(H, V), min(D1, D2)));
    truncateTo((B + (F + F)) / SSEfloat(3.0f), out);
}

} // namespace LocalContrastStep
