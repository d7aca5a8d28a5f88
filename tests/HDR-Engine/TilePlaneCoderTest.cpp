/*
 * Checks the lossy coding of 32 x 32 tiles of PointHDR into byte planes, from single quantiser
 * steps up to whole tiles. A step code n stands for a difference of 2 * n * |n|, taken either
 * modulo 65536 from a predecessor or clamped to 0..65535 from a prediction, and both quantisers
 * are compared with floating-point models kept here. Because coding a decoded value again changes
 * nothing, a tile that has first gone through normalizeTile survives encodeTile and decodeTile
 * exactly. All input comes from fixed seeds or formulas, so a failure repeats.
 */
#include "HDR-Engine/TilePlaneCoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace TilePlaneCoder;

namespace {

// Deterministic pseudo-random numbers (no unseeded randomness in tests).
struct Lcg {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        // The low bits of a generator modulo 2^32 repeat after short periods, so eight are
        // dropped; the 24 left cover the largest range drawn below, 196606.
        return state >> 8;
    }
};

TEST(TilePlaneCoder, SnakeOrderWalksNeighbours)
{
    EXPECT_EQ(snakeElement(0), 0);
    EXPECT_EQ(snakeElement(31), 31);
    EXPECT_EQ(snakeElement(32), 63);
    EXPECT_EQ(snakeElement(63), 32);
    EXPECT_EQ(snakeElement(64), 64);
    // Even rows run left to right and odd rows right to left, so the walk ends in row 31 at column
    // 0: 31 * 32 = 992.
    EXPECT_EQ(snakeElement(1023), 992);
    std::vector<int> seen(1024, 0);
    for (int k = 0; k < 1024; ++k) {
        const int e = snakeElement(k);
        ++seen[size_t(e)];
        if (k > 0) {
            const int p = snakeElement(k - 1);
            const int dist = std::abs((e & 31) - (p & 31)) + std::abs((e >> 5) - (p >> 5));
            ASSERT_EQ(dist, 1) << "k " << k;
        }
    }
    // Steps of length 1 could still revisit an element; the counts show that each of the 1024 is
    // visited once.
    for (int c : seen)
        ASSERT_EQ(c, 1);
}

// The decoded value is predecessor + 2 * code * |code| modulo 65536, and decodeWrapped must give
// the same from the predecessor and the code alone.
struct WrappedCase {
    const char* name;
    uint16_t value;
    uint16_t predecessor;
    int code;
    uint16_t decoded;
};

const WrappedCase kWrapped[] = {
    { "equal", 1000, 1000, 0, 1000 },
    { "difference 2", 1002, 1000, 1, 1002 },
    { "difference 3 decodes as 2", 1003, 1000, 1, 1002 },
    { "difference -3", 997, 1000, -1, 998 },
    { "difference 2*127*127", 1000 + 32258, 1000, 127, 1000 + 32258 },
    { "difference -2*127*127", 40000 - 32258, 40000, -127, 40000 - 32258 },
    // d = 636: h = 318, s = 17.83, n = 18, p + q = 65648 wraps to 112.
    { "wraps through 65535", 100, 65000, 18, 112 },
    // d = -636: n = -18, q = 648 > p: the reconstruction wraps below 0 to 64988.
    { "wraps through 0", 65000, 100, -18, 64988 },
};

TEST(TilePlaneCoder, WrappedQuantiserCases)
{
    for (const WrappedCase& c : kWrapped) {
        uint16_t rec = 0;
        const int n = quantiseWrapped(c.value, c.predecessor, rec);
        EXPECT_EQ(n, c.code) << c.name;
        EXPECT_EQ(rec, c.decoded) << c.name;
        EXPECT_EQ(decodeWrapped(c.predecessor, n), rec) << c.name;
    }
}

TEST(TilePlaneCoder, ExactCompandedDifferencesDecodeExactly)
{
    const uint16_t predecessors[] = { 0, 1, 700, 32768, 33000, 65535 };
    for (uint16_t p : predecessors) {
        for (int n = -127; n <= 127; ++n) {
            // Wraps on purpose at the ends of the range: p = 0 and n = -1 give v = 65534, which
            // must come back as 65534.
            const uint16_t v = uint16_t(int(p) + 2 * n * std::abs(n));
            uint16_t rec = 0;
            const int code = quantiseWrapped(v, p, rec);
            ASSERT_EQ(rec, v) << "p " << p << " n " << n;
            ASSERT_EQ(decodeWrapped(p, code), v);
        }
    }
}

// The quantisers written with single-precision roots, step by step as designed.
int referenceWrapped(uint16_t v, uint16_t p)
{
    // Takes the shorter way round the 16-bit circle: v = 100 and p = 65000 differ by -64900, which
    // becomes d = 636.
    int d = int(uint16_t(v - p));
    if (d >= 32768)
        d -= 65536;
    const int h = std::abs(d) / 2;
    const float s = h > 0 ? std::sqrt(float(h)) : 0.0f;
    int n = d >= 0 ? int(s + 0.5f) : int(-(s + 0.5f));
    // The code has to fit a signed byte. For d = 32767 the rounded root is 128, which wraps to
    // -128; both stand for a step of 32768, which is the same up or down modulo 65536.
    n = ((n + 128) & 255) - 128;
    const int q = 2 * n * n;
    // Rounding may carry the reconstruction across the 0/65535 border when v lies on the near
    // side, or leave it short when v lies beyond. One code up repairs both for v < p. With v = 0
    // and p = 7, d = -7 gives n = -2 and q = 8 > 7, which would decode as 65535; n = -1 decodes as
    // 5.
    if (v < p) {
        if ((d < 0 && q > p) || (d > 0 && p + q <= 65535))
            n = ((n + 1 + 128) & 255) - 128;
    } else {
        // The mirror image for v >= p: one code down, either to go beyond 0 when v was reached by
        // wrapping downwards, or to stay at or below 65535 when it was not.
        if ((d < 0 && q <= p) || (d > 0 && p + q >= 65536))
            n = ((n - 1 + 128) & 255) - 128;
    }
    return n;
}

int referenceLayer(int L, int P)
{
    const int e = L - P;
    float a, b;
    // A difference of -1 belongs on this side: codes 0 and 1 miss by 1 and 3, so 0 wins. On the
    // other side 0 and -1 would both miss by 1, and the tie would go to -1.
    if (e > -2) {
        const float s = e / 2 > 0 ? std::sqrt(float(e / 2)) : 0.0f;
        a = std::clamp(s, -128.0f, 127.0f);
        b = std::clamp(s + 1.0f, -128.0f, 127.0f);
    } else {
        const float s = std::sqrt(float((-e) / 2));
        a = std::clamp(-s, -128.0f, 127.0f);
        b = std::clamp(-1.0f - s, -128.0f, 127.0f);
    }
    // The two candidates are the truncated root and the next code away from zero. Both end at the
    // same limit when the difference is too large for a code, for instance 127 from a root of 200.
    const int D = int(a), E = int(b);
    auto rec = [P](int x) { return std::clamp(P + 2 * x * std::abs(x), 0, 65535); };
    // Distances are measured after clamping to 0..65535, so a candidate that overshoots the range
    // can still be an exact match. The >= gives ties to E.
    return std::abs(rec(D) - L) >= std::abs(rec(E) - L) ? E : D;
}

TEST(TilePlaneCoder, IntegerRootsMatchTheFloatFormulation)
{
    Lcg rng { 2024 };
    for (int i = 0; i < 2000000; ++i) {
        const uint16_t v = uint16_t(rng.next()), p = uint16_t(rng.next());
        uint16_t rec;
        ASSERT_EQ(quantiseWrapped(v, p, rec), referenceWrapped(v, p)) << v << " " << p;
    }
    // Every difference against a few predecessors.
    for (uint16_t p : { uint16_t(0), uint16_t(12345), uint16_t(65535) }) {
        for (int v = 0; v < 65536; ++v) {
            uint16_t rec;
            ASSERT_EQ(quantiseWrapped(uint16_t(v), p, rec), referenceWrapped(uint16_t(v), p));
        }
    }
    for (int i = 0; i < 2000000; ++i) {
        // Predictions run from -65535 to 131070, well outside the 16-bit range, because
        // quantiseLayer must take them unclamped.
        const int L = int(rng.next() % 65536), P = int(rng.next() % 196606) - 65535;
        uint16_t rec;
        ASSERT_EQ(quantiseLayer(L, P, rec), referenceLayer(L, P)) << L << " " << P;
    }
    for (int e = -131070; e <= 131070; ++e) {
        // Putting L at an end of its range lets P = L - e reach each difference while staying
        // within -65535..131070; e = -131070 gives L = 0 and P = 131070.
        const int L = e >= 0 ? 65535 : 0, P = L - e;
        uint16_t rec;
        ASSERT_EQ(quantiseLayer(L, P, rec), referenceLayer(L, P)) << e;
    }
}

// Coding an already reconstructed value gives it back: the basis of normalisation.
TEST(TilePlaneCoder, QuantisersAreIdempotent)
{
    const uint16_t predecessors[] = { 0, 1, 2, 255, 4096, 32767, 32768, 50000, 65000, 65534, 65535 };
    for (uint16_t p : predecessors) {
        for (int v = 0; v < 65536; ++v) {
            uint16_t rec = 0, again = 0;
            quantiseWrapped(uint16_t(v), p, rec);
            // The second pass uses the same predecessor as the first: 1003 after 1000 decodes as
            // 1002, and 1002 must then stay 1002.
            quantiseWrapped(rec, p, again);
            ASSERT_EQ(again, rec) << "p " << p << " v " << v;
        }
    }
    const int predictions[] = { -70000, -65535, -1000, -1, 0, 1, 3000, 32768, 65535, 65536, 70000, 131070 };
    for (int P : predictions) {
        for (int L = 0; L < 65536; ++L) {
            uint16_t rec = 0, again = 0;
            quantiseLayer(L, P, rec);
            quantiseLayer(rec, P, again);
            ASSERT_EQ(again, rec) << "P " << P << " L " << L;
        }
    }
}

struct LayerCase {
    const char* name;
    int value;
    int prediction;
    int code;
    uint16_t decoded;
};

const LayerCase kLayers[] = {
    { "exact", 1000, 1000, 0, 1000 },
    { "difference 3", 1003, 1000, 1, 1002 },
    { "difference -1 keeps 0", 999, 1000, 0, 1000 },
    { "difference -3", 997, 1000, -1, 998 },
    // rec(1) = 2 and rec(2) = 8 are both 3 away from 5: the tie goes to E = 2.
    { "tie goes to the second code", 5, 0, 2, 8 },
    // Predictions outside the range: the reconstruction is clamped to it.
    { "prediction above the range", 65535, 70000, -47, 65535 },
    { "prediction below the range", 0, -5000, 50, 0 },
};

TEST(TilePlaneCoder, LayerQuantiserCases)
{
    for (const LayerCase& c : kLayers) {
        uint16_t rec = 0;
        const int n = quantiseLayer(c.value, c.prediction, rec);
        EXPECT_EQ(n, c.code) << c.name;
        EXPECT_EQ(rec, c.decoded) << c.name;
    }
}

TEST(TilePlaneCoder, LayerDecodingClamps)
{
    // The clamp comes after the step is added, not before. -5 with code 2 gives -5 + 8 = 3, where
    // a prediction clamped to 0 first would give 8; likewise 65540 - 8 = 65532, not 65527.
    EXPECT_EQ(decodeLayer(65000, 127), 65535);
    EXPECT_EQ(decodeLayer(100, -127), 0);
    EXPECT_EQ(decodeLayer(-5, 2), 3);
    EXPECT_EQ(decodeLayer(65540, -2), 65532);
}

// Fills a tile either with gentle gradients, whose differences are small, or with noise, whose
// differences cover the whole range and wrap. The masks and layer2 are random in both, so even a
// smooth tile is not free of large steps.
void fillTile(PointHDR* tile, uint32_t seed, bool smooth)
{
    Lcg rng { seed };
    for (int i = 0; i < 1024; ++i) {
        PointHDR& p = tile[i];
        // Bytes not set below need a known value, because one test compares the first 16 bytes of
        // a pixel as a block.
        std::memset(&p, 0, sizeof p);
        const int x = i & 31, y = i >> 5;
        const int base = smooth ? 20000 + 300 * x + 200 * y : int(rng.next() % 65536);
        p.Y = uint16_t(base);
        p.Cr = uint16_t(smooth ? 30000 + 50 * y : rng.next() % 65536);
        p.Cb = uint16_t(smooth ? 35000 - 40 * x : rng.next() % 65536);
        p.layer0 = uint16_t(std::min(65535, base + int(rng.next() % 3000)));
        p.layer1 = uint16_t(std::max(0, base - int(rng.next() % 3000)));
        p.layer2 = uint16_t(rng.next() % 65536);
        p.detail = uint16_t(smooth ? base : rng.next() % 65536);
        for (int j = 0; j < 12; ++j)
            p.masks[j] = (unsigned char)(rng.next() & 255);
    }
}

// Compares only the members listed here; others, such as scratch, may differ. A failed ASSERT
// leaves this helper but not the calling test, which goes on.
void expectStoredFieldsEqual(const PointHDR* a, const PointHDR* b)
{
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(a[i].Y, b[i].Y) << i;
        ASSERT_EQ(a[i].Cr, b[i].Cr) << i;
        ASSERT_EQ(a[i].Cb, b[i].Cb) << i;
        ASSERT_EQ(a[i].layer0, b[i].layer0) << i;
        ASSERT_EQ(a[i].layer1, b[i].layer1) << i;
        ASSERT_EQ(a[i].layer2, b[i].layer2) << i;
        ASSERT_EQ(a[i].detail, b[i].detail) << i;
        ASSERT_EQ(std::memcmp(a[i].masks, b[i].masks, 12), 0) << i;
    }
}

// One buffer cut into planeCount slots, with p[i] at the start of slot i. The fill of 0xAB makes
// bytes the encoder skips recognisable. A copy would keep pointers into the buffer of the
// original, so pass it by reference.
struct Planes {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(size_t(planeCount) * slotBytes, 0xAB);
    unsigned char* p[planeCount];
    Planes()
    {
        for (int i = 0; i < planeCount; ++i)
            p[i] = bytes.data() + size_t(i) * slotBytes;
    }
};

TEST(TilePlaneCoder, NormalisedTilesRoundTripExactly)
{
    for (bool smooth : { true, false }) {
        for (uint32_t seed : { 1u, 77u, 12345u }) {
            std::vector<PointHDR> tile(1024), decoded(1024);
            fillTile(tile.data(), seed, smooth);
            normalizeTile(tile.data());
            Planes planes;
            encodeTile(tile.data(), planes.p, 0);
            // The mask planes follow the seven field planes. The byte after their 1024 values must
            // have been written as 0, or the 0xAB fill would still be there.
            for (int j = 0; j < 12; ++j)
                EXPECT_EQ(planes.p[7 + j][1024], 0);
            std::memset(decoded.data(), 0, 1024 * sizeof(PointHDR));
            const unsigned char* const* in = planes.p;
            decodeTile(in, 0, decoded.data());
            expectStoredFieldsEqual(tile.data(), decoded.data());
            // Normalising again changes nothing.
            std::vector<PointHDR> twice = tile;
            normalizeTile(twice.data());
            expectStoredFieldsEqual(tile.data(), twice.data());
        }
    }
}

TEST(TilePlaneCoder, UnnormalisedTilesKeepMasksAndFirstPixel)
{
    std::vector<PointHDR> tile(1024), decoded(1024);
    fillTile(tile.data(), 99, false);
    Planes planes;
    encodeTile(tile.data(), planes.p, 0);
    std::memset(decoded.data(), 0, 1024 * sizeof(PointHDR));
    decodeTile(planes.p, 0, decoded.data());
    // Noise that was not normalised loses precision in the quantised fields, but the first pixel
    // has no predecessor and must come back unchanged.
    EXPECT_EQ(std::memcmp(&tile[0], &decoded[0], 16), 0);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(std::memcmp(tile[size_t(i)].masks, decoded[size_t(i)].masks, 12), 0);
    // The first pixel is stored raw, high byte first.
    EXPECT_EQ(planes.p[0][0], tile[0].Y >> 8);
    EXPECT_EQ(planes.p[0][1], tile[0].Y & 255);
}

TEST(TilePlaneCoder, OldLayoutDecodesDifferencesInRowOrder)
{
    // Planes not written below stay zero, which means no difference: layer0, layer1 and detail are
    // therefore expected to equal y.
    std::vector<unsigned char> bytes(size_t(planeCount1) * slotBytes1, 0);
    unsigned char* p[planeCount1];
    for (int i = 0; i < planeCount1; ++i)
        p[i] = bytes.data() + size_t(i) * slotBytes1;
    std::vector<PointHDR> expected(1024);
    uint16_t pY = 0;
    unsigned char pM = 0;
    for (int k = 0; k < 1024; ++k) {
        const uint16_t y = uint16_t(1000 + 37 * k);
        const uint16_t d = uint16_t(y - pY);
        p[0][k] = (unsigned char)(d >> 8);
        p[1][k] = (unsigned char)(d & 255);
        pY = y;
        const uint16_t a = uint16_t(y + 500), b = uint16_t(y - 300); // mean y + 100
        p[8][k] = (unsigned char)(uint16_t(a - y) >> 8);
        p[9][k] = (unsigned char)(uint16_t(a - y) & 255);
        p[12][k] = (unsigned char)(uint16_t(b - y) >> 8);
        p[13][k] = (unsigned char)(uint16_t(b - y) & 255);
        const unsigned char m = (unsigned char)(k * 7);
        // Mask differences wrap modulo 256: from k = 36 to 37, m goes from 252 to 3 and the stored
        // byte is still 7.
        p[16 + 4][k] = (unsigned char)(m - pM);
        pM = m;
        expected[size_t(k)].Y = y;
        // The sum needs more than 16 bits before it is halved: at k = 1023 it is 39351 + 38551 =
        // 77902.
        expected[size_t(k)].layer2 = uint16_t((unsigned(a) + unsigned(b)) / 2);
        expected[size_t(k)].layer1 = y;
        expected[size_t(k)].layer0 = y;
        expected[size_t(k)].detail = y;
        expected[size_t(k)].masks[4] = m;
    }
    std::vector<PointHDR> decoded(1024);
    std::memset(decoded.data(), 0, 1024 * sizeof(PointHDR));
    decodeTile1(p, 0, decoded.data());
    expectStoredFieldsEqual(expected.data(), decoded.data());
}

} // namespace

// The turns code only the 16-bit fields: the same bytes as the whole tile's first seven
// planes, exact exactly when the whole tile decodes to the same fields, and decoded into the
// same fields with everything else left as it was.
TEST(TilePlaneCoder, FieldCodingIsTheWholeTilesFirstPlanes)
{
    for (bool smooth : { true, false }) {
        for (bool normalised : { true, false }) {
            for (uint32_t seed : { 3u, 4242u }) {
                std::vector<PointHDR> tile(1024);
                fillTile(tile.data(), seed, smooth);
                if (normalised)
                    normalizeTile(tile.data());
                Planes whole;
                encodeTile(tile.data(), whole.p, 0);
                std::vector<PointHDR> decoded(1024);
                decodeTile(whole.p, 0, decoded.data());
                bool same = true;
                for (int i = 0; i < 1024; ++i)
                    same = same && sameFields(decoded[size_t(i)], tile[size_t(i)]);

                Planes fields;
                EXPECT_EQ(encodeFields(tile.data(), fields.p, 0), same) << smooth << normalised << seed;
                // Only normalised tiles may be exact. Without that step the random layer2 alone
                // makes a smooth tile lossy, so both results of encodeFields are exercised.
                EXPECT_EQ(same, normalised) << smooth << seed;
                // Whole slots are compared, including bytes neither encoder writes, which hold the
                // same fill in both.
                for (int p = 0; p < fieldPlaneCount; ++p)
                    ASSERT_EQ(std::memcmp(fields.p[p], whole.p[p], slotBytes), 0) << "plane " << p;

                std::vector<PointHDR> back(1024);
                // The target starts with unrelated noise, so that a field left undecoded or a byte
                // overwritten by mistake shows up.
                fillTile(back.data(), seed + 1, false);
                const std::vector<PointHDR> before = back;
                decodeFields(fields.p, 0, back.data());
                for (int i = 0; i < 1024; ++i) {
                    ASSERT_TRUE(sameFields(back[size_t(i)], decoded[size_t(i)])) << i;
                    ASSERT_EQ(back[size_t(i)].scratch, before[size_t(i)].scratch) << i;
                    ASSERT_EQ(std::memcmp(&back[size_t(i)].R, &before[size_t(i)].R, 16), 0) << i;
                }
            }
        }
    }
}
