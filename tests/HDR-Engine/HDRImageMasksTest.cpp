/*
 * Checks the mask tools of HDRImage against separate double-precision formulas, pixel by pixel and
 * tile by tile. Brush dabs and radial gradients land in strokeBuffer, from where a transfer moves
 * them into the temporary mask or straight into the current mask; linear gradients and fill write
 * the temporary mask at once, and a commit merges that into the mask bytes using toolStrength.
 * Tile state is checked along with the bytes: version 0 means the tile must render again, touched
 * means it holds temporary mask data, and a nonzero version in strokeBuffer means stroke content.
 * Masks are numbered from 1, so mask 3 lives in masks[2]. Comparisons mostly allow a difference of
 * 1 for rounding, while full, empty and untouched values are compared exactly.
 */
#include "HDR-Engine/HDRImage.h"

#include "HDR-Engine/HDRImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

using namespace HDRImageTest;

namespace {

// ---------------------------------------------------------------------------
// Independent double-precision references of the mask formulas

int byteOf(double v)
{
    // Rounds halves up, so 127.5 becomes 128; the half-strength commit case relies on this.
    return int(std::floor(v + 0.5));
}

// Coverage from 0 to 1 at distance d from the centre, for radius r and hardness h from 0 to 1. It
// is 1 inside a core, then falls smoothly to 0 at R0 + 1.
double brushCoverage(double d, double r, double h)
{
    // A soft brush reaches up to 20 percent further: radius 10 gives R0 = 12 at hardness 0 and R0
    // = 10 at hardness 1.
    const double R0 = r * (1.0 + 0.2 * (1.0 - h));
    // k is the core's share of the outer radius R0 + 1. For hardness up to 1 it stays below 1, so
    // the division by 1 - k below is defined. With R0 = 0 it is 0, and only the exact centre is
    // fully covered.
    const double k = h * R0 / (3.0 + R0);
    const double rho = std::min(1.0, d / (R0 + 1.0));
    if (rho <= k)
        return 1.0;
    const double t = (rho - k) / (1.0 - k);
    // As t runs from 0 to 1 so does u, and the result drops from 1 to 0 without a jump at either
    // end.
    const double u = 1.0 - (1.0 - t) * (1.0 - t);
    return 1.0 - u * u * (2.0 - u);
}

// Gradient value at position z (1 at the start, 0 at the end) for gamma g.
double gradientValue(double z, double g)
{
    // The three shortcuts agree with the general path below. At g = -1 both a1 and a2 are 1, so z
    // is squared twice, giving z^4; at z = 0.5 that is 255 / 16, about 16, whereas g = 1 gives
    // about 239.
    if (g == 0.0)
        return 255.0 * z;
    if (g == -1.0)
        return 255.0 * std::pow(z, 4.0);
    if (g == 1.0)
        return 255.0 * (1.0 - std::pow(1.0 - z, 4.0));
    // Each half of the gamma range feeds one bend after the other: the first grows until |g| =
    // 0.5, the second only from there on. For g = -0.7, a1 = 1 and a2 = 0.4; for g = 0.3, a3 = 0.6
    // and a4 = 0.
    const double a1 = g < 0 ? std::min(1.0, -2 * g) : 0, a2 = g < -0.5 ? -2 * (g + 0.5) : 0;
    const double a3 = g > 0 ? std::min(1.0, 2 * g) : 0, a4 = g > 0.5 ? 2 * (g - 0.5) : 0;
    // Blends v with its square. It keeps 0 and 1 in place, so for any gamma the start stays 255
    // and the end stays 0.
    auto bend = [](double v, double a) { return (1 - a) * v + a * v * v; };
    const double z2 = bend(bend(z, a1), a2);
    // Positive gamma bends the distance from the start value instead of the value itself, which
    // broadens the bright part rather than narrowing it.
    return (1.0 - bend(bend(1.0 - z2, a3), a4)) * 255.0;
}

// One colour seen in two ways: Yn, Rh, Gh and Bh come from the 16-bit Y, Cr and Cb, while Rr, Gr,
// Br and Lr come from the rendered R, G and B bytes. colourWeight compares both sets and lets the
// larger difference count.
struct Descriptor {
    double Yn, Rh, Gh, Bh, Rr, Gr, Br, Lr;
};

Descriptor describe(int Y, int Cr, int Cb, int R, int G, int B)
{
    Descriptor d;
    d.Yn = Y / 65535.0;
    // Cr and Cb are stored with an offset of half the range, so a neutral colour has both near 0
    // here.
    const double cr = Cr / 65535.0 - 0.5, cb = Cb / 65535.0 - 0.5;
    d.Rh = d.Yn + 1.402 * cr;
    d.Gh = d.Yn - 0.34414 * cb - 0.71414 * cr;
    d.Bh = d.Yn + 1.772 * cb;
    d.Rr = R / 255.0;
    d.Gr = G / 255.0;
    d.Br = B / 255.0;
    d.Lr = 0.299 * d.Rr + 0.587 * d.Gr + 0.114 * d.Br;
    return d;
}

// Similarity from 0 to 1 of pixel p to the sampled reference r. Equal colours give d = 0 and
// weight 1 whatever the tolerance. A larger tolerance value multiplies the distance more and so
// selects a narrower range of colours; tolerance 0 selects everything.
double colourWeight(const Descriptor& p, const Descriptor& r, double tolerance)
{
    auto sq = [](double v) { return v * v; };
    const double mR = std::max(sq(p.Rh - r.Rh), sq(p.Rr - r.Rr));
    const double mG = std::max(sq(p.Gh - r.Gh), sq(p.Gr - r.Gr));
    const double mB = std::max(sq(p.Bh - r.Bh), sq(p.Br - r.Br));
    const double dY2 = sq(p.Yn - r.Yn);
    // When the rendered bytes agree, the second candidate is just dY2 squared, which cannot exceed
    // dY2 because Yn lies between 0 and 1.
    const double mY = std::max(dY2, sq(p.Lr - r.Lr + dY2));
    // The q terms compare differences between channels. A pure brightness change shifts all three
    // channels equally and cancels out here, leaving P at 1, so only the m terms then count.
    const double qRG = std::max(sq((p.Rh - p.Gh) - (r.Rh - r.Gh)), sq((p.Rr - p.Gr) - (r.Rr - r.Gr)));
    const double qRB = std::max(sq((p.Rh - p.Bh) - (r.Rh - r.Bh)), sq((p.Rr - p.Br) - (r.Rr - r.Br)));
    const double qBG = std::max(sq((p.Bh - p.Gh) - (r.Bh - r.Gh)), sq((p.Br - p.Gr) - (r.Br - r.Gr)));
    const double P = std::max(0.0, 1 - qRG) * std::max(0.0, 1 - qRB) * std::max(0.0, 1 - qBG);
    const double d = (1 - P) + mY + mR + mG + mB;
    // The clamp must come before the even power; otherwise a colour far beyond the tolerance would
    // get a positive weight again.
    return std::pow(std::max(0.0, 1 - tolerance * d), 4.0);
}

Descriptor describe(const PointHDR& p)
{
    return describe(p.Y, p.Cr, p.Cb, p.R, p.G, p.B);
}

Descriptor describe(const MaskPoint& p)
{
    return describe(p.Y, p.Cr, p.Cb, p.R, p.G, p.B);
}

// Commit / merge of amount a (already times s) into M.
double merged(double M, double a, double s)
{
    // The sign of a follows s, so m is negative when erasing. Painting moves M towards 255: M =
    // 100 and a = 127.5 give 50 + 127.5 = 177.5. Erasing scales M towards 0: M = 200 and a =
    // -127.5 give 100.
    const double m = a / 255.0;
    return s >= 0 ? (1 - m) * M + a : (1 + m) * M;
}

// ---------------------------------------------------------------------------
// Fixtures

constexpr int W = 100, H = 70;

// A document image with mask 3 current and rendered colour bytes that vary.
std::shared_ptr<HDRImage> maskImage(int w = W, int h = H)
{
    // The default 100 x 70 image takes 4 x 3 tiles of 32 x 32 pixels, so tile numbers run from 0
    // to 11 and the last column and row reach past the image. Tests that loop over tile data also
    // check those outer pixels.
    auto image = syntheticImage(w, h);
    for (int t = 0; t < image->tilesCount(); ++t) {
        const int tx = t % image->tilesX_, ty = t / image->tilesX_;
        for (int i = 0; i < 1024; ++i) {
            // Tile data is stored row by row: the low five bits of i give the column in the tile,
            // the rest the row.
            const int x = tx * 32 + (i & 31), y = ty * 32 + (i >> 5);
            PointHDR& p = image->tile(t).data[i];
            p.R = (unsigned char)(x * 2);
            // Inside the image y * 3 reaches at most 207; it wraps around only in the rows of the
            // last tiles below the image.
            p.G = (unsigned char)(y * 3);
            p.B = (unsigned char)((x + y) & 255);
        }
    }
    image->currentMask = 3;
    image->toolStrength = 1.0f;
    return image;
}

// Returns a reference to the byte in strokeBuffer, which has its own tiles and flags apart from
// the pixel records that recordAt reaches.
unsigned char& strokeAt(HDRImage& image, int x, int y)
{
    return elementOf(image.strokeBuffer, x, y);
}

// Stamps every pixel tile with a recognisable value.
void stampAll(HDRImage& image, int stamp)
{
    // The stamp must not be 0, since 0 is what an edit leaves behind; a tile that still shows the
    // stamp was not marked for rendering.
    for (int t = 0; t < image.tilesCount(); ++t)
        image.tile(t).version = stamp;
}

// Empty means that both the flags and the bytes are zero, including bytes outside the image. A
// transfer that cleared only one of the two would leave a stale stroke for the next one.
bool strokeEmpty(HDRImage& image)
{
    for (int t = 0; t < image.strokeBuffer.tilesCount(); ++t) {
        if (image.strokeBuffer.tile(t).version != 0)
            return false;
        for (int i = 0; i < 1024; ++i)
            if (image.strokeBuffer.tile(t).data[i] != 0)
                return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Brush

struct DabCase {
    const char* name;
    float x, y, radius, hardness;
};

const DabCase kDabs[] = {
    { "radius 10 hard", 50.0f, 40.0f, 10.0f, 1.0f },
    { "radius 10 soft", 50.0f, 40.0f, 10.0f, 0.0f },
    { "half hard off-grid centre", 47.3f, 33.8f, 6.5f, 0.5f },
    { "clipped at the top left", 2.0f, 3.0f, 8.0f, 0.7f },
    { "clipped at the bottom right", 99.0f, 69.0f, 20.0f, 0.2f },
    { "centre outside the image", -5.0f, 30.0f, 12.0f, 1.0f },
    { "tiny", 10.0f, 10.0f, 0.0f, 1.0f },
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures, so it
// has to stay in the same namespace as DabCase.
void PrintTo(const DabCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrushDab : public ::testing::TestWithParam<DabCase> { };

// Draws one dab and checks three things: the coverage at each image pixel, the flags of the stroke
// tiles, and that the pixel records are untouched until a transfer.
TEST_P(BrushDab, CoverageFollowsTheSoftEdge)
{
    const DabCase c = GetParam();
    auto image = maskImage();
    stampAll(*image, 7);
    image->drawBrush(c.x, c.y, c.radius, c.hardness);
    // The same outer radius and core share as in brushCoverage, needed here to find where the
    // result must be exactly 255 or exactly 0.
    const double R0 = c.radius * (1.0 + 0.2 * (1.0 - c.hardness));
    const double k = c.hardness * R0 / (3.0 + R0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double d = std::hypot(x - double(c.x), y - double(c.y));
            const int expected = byteOf(255.0 * brushCoverage(d, c.radius, c.hardness));
            const int got = strokeAt(*image, x, y);
            ASSERT_NEAR(got, expected, 1) << c.name << " at " << x << "," << y;
            // The 0.01 pixel margin keeps pixels that lie on the border of the core out of the
            // exact check, where single and double precision may fall on different sides.
            if (d < k * (R0 + 1.0) - 0.01) {
                ASSERT_EQ(got, 255) << x << "," << y;
            }
            if (d > R0 + 1.0 + 0.01) {
                ASSERT_EQ(got, 0) << x << "," << y;
            }
        }
    }
    // Coverage flags: set on every tile with stroke content, never on tiles far from the dab.
    const int n = int(R0 + 1.0) + 4;
    for (int t = 0; t < image->strokeBuffer.tilesCount(); ++t) {
        const TileBuffer<unsigned char>& tile = image->strokeBuffer.tile(t);
        const int tx = t % image->strokeBuffer.tilesX_, ty = t / image->strokeBuffer.tilesX_;
        bool content = false;
        for (int i = 0; i < 1024; ++i)
            content = content || tile.data[i] != 0;
        // A transfer relies on this flag to find the stroke, so content in an unflagged tile would
        // be lost.
        if (content) {
            EXPECT_EQ(tile.version, 1) << c.name << " tile " << t;
        }
        const bool near
            = tx * 32 <= c.x + n && tx * 32 + 31 >= c.x - n - 4 && ty * 32 <= c.y + n && ty * 32 + 31 >= c.y - n;
        if (!near) {
            EXPECT_EQ(tile.version, 0) << c.name << " tile " << t;
        }
    }
    // The pixels and their stamps are left alone: the dab shows only after a transfer.
    for (int t = 0; t < image->tilesCount(); ++t) {
        // The stamp 7 must survive, because drawing into strokeBuffer does not change what is
        // rendered.
        EXPECT_EQ(image->tile(t).version, 7);
        EXPECT_FALSE(image->tile(t).touched);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(image->tile(t).data[i].tmpMask | image->tile(t).data[i].masks[2], 0);
    }
}

// GoogleTest accepts only letters, digits and underscores in parameter names, and the names must
// differ within a suite. "clipped at the top left" becomes "clipped_at_the_top_left". The cast
// keeps isalnum defined for negative char values.
INSTANTIATE_TEST_SUITE_P(Dabs, BrushDab, ::testing::ValuesIn(kDabs), [](const ::testing::TestParamInfo<DabCase>& info) {
    std::string n = info.param.name;
    std::replace_if(
        n.begin(), n.end(), [](char ch) { return !std::isalnum((unsigned char)ch); }, '_');
    return n;
});

TEST(HDRImageMasks, BrushRadius10HardCore)
{
    // k = 10/13, R = 11: full coverage to about 8.46 pixels, none from 11 on.
    auto image = maskImage();
    image->drawBrush(50.0f, 40.0f, 10.0f, 1.0f);
    EXPECT_EQ(strokeAt(*image, 58, 40), 255);
    EXPECT_EQ(strokeAt(*image, 50, 48), 255);
    // Distance 9 lies between core and rim: t is about 0.21 and the coverage about 0.77, so the
    // byte is near 196.
    EXPECT_GT(strokeAt(*image, 59, 40), 0);
    EXPECT_LT(strokeAt(*image, 59, 40), 255);
    // Distance 11 equals R0 + 1, where the coverage has just reached 0; the pixel checked next is
    // equally far away, above the centre.
    EXPECT_EQ(strokeAt(*image, 61, 40), 0);
    EXPECT_EQ(strokeAt(*image, 50, 29), 0);
}

TEST(HDRImageMasks, DabsAccumulate)
{
    auto image = maskImage();
    image->drawBrush(50.0f, 40.0f, 12.0f, 0.3f);
    // Copies the bytes after the first dab, because the second one blends into these rounded
    // values in place.
    std::vector<int> first(size_t(W * H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            first[size_t(y * W + x)] = strokeAt(*image, x, y);
    image->drawBrush(56.0f, 42.0f, 12.0f, 0.3f);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double c = brushCoverage(std::hypot(x - 56.0, y - 42.0), 12.0, 0.3);
            const int S = first[size_t(y * W + x)];
            const int got = strokeAt(*image, x, y);
            // A dab moves the existing stroke towards 255 by its coverage: S = 100 and c = 0.5
            // give 177.5. This is why overlapping dabs can only add and a full pixel stays full.
            ASSERT_NEAR(got, byteOf(S * (1 - c) + 255 * c), 1) << x << "," << y;
            ASSERT_GE(got, S); // coverage never decreases
            if (S == 255) {
                ASSERT_EQ(got, 255);
            }
        }
    }
}

// The first tool used on a mask initialises it. With a negative strength it is filled with 255,
// since erasing only scales the mask and could not change one that is all 0; with a positive
// strength only the flag is set.
TEST(HDRImageMasks, InitialisationDependsOnTheToolSign)
{
    auto image = maskImage();
    const int version = image->renderVersion;
    // Erasing on a mask never initialised: the mask becomes full first.
    image->toolStrength = -1.0f;
    image->drawBrush(20.0f, 20.0f, 5.0f, 1.0f);
    EXPECT_TRUE(image->isMaskInit(3));
    // Initialisation changes the mask as a whole, so it raises renderVersion once instead of
    // resetting single tiles.
    EXPECT_EQ(image->renderVersion, version + 1);
    for (int t = 0; t < image->tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(image->tile(t).data[i].masks[2], 255);
    // A second dab changes no flag and re-renders nothing.
    image->drawBrush(30.0f, 20.0f, 5.0f, 1.0f);
    EXPECT_EQ(image->renderVersion, version + 1);

    // Painting on a fresh mask only marks it.
    image->currentMask = 4;
    image->toolStrength = 0.5f;
    // fill writes the temporary mask; masks[3], the bytes of mask 4, must stay 0 until a commit.
    image->fill();
    EXPECT_TRUE(image->isMaskInit(4));
    EXPECT_EQ(image->renderVersion, version + 2);
    for (int t = 0; t < image->tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(image->tile(t).data[i].masks[3], 0);

    // initCurrentMask on an initialised mask does nothing.
    image->initCurrentMask();
    EXPECT_EQ(image->renderVersion, version + 2);
}

// ---------------------------------------------------------------------------
// Transfers

TEST(HDRImageMasks, UpdateTmpMaskAccumulatesAndEmptiesTheStroke)
{
    auto image = maskImage();
    image->drawBrush(40.0f, 30.0f, 9.0f, 0.6f);
    std::vector<int> stroke(size_t(W * H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            stroke[size_t(y * W + x)] = strokeAt(*image, x, y);
    // The transfer clears the stroke flags, so they are saved first to know which pixel tiles it
    // should have changed. The same index serves both buffers because their tiles line up.
    std::vector<int> flagged;
    for (int t = 0; t < image->strokeBuffer.tilesCount(); ++t)
        flagged.push_back(image->strokeBuffer.tile(t).version);
    stampAll(*image, 9);
    image->updateTmpMask();
    EXPECT_TRUE(strokeEmpty(*image));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(recordAt(*image, x, y).tmpMask, stroke[size_t(y * W + x)]) << x << "," << y;
    for (int t = 0; t < image->tilesCount(); ++t) {
        // Only tiles with stroke content are marked for rendering and as touched; the others keep
        // the stamp 9.
        EXPECT_EQ(image->tile(t).version, flagged[size_t(t)] ? 0 : 9) << t;
        EXPECT_EQ(image->tile(t).touched, flagged[size_t(t)] != 0) << t;
    }

    // A second stroke accumulates: T + S (1 - T / 255).
    image->drawBrush(46.0f, 30.0f, 9.0f, 0.6f);
    std::vector<int> second(size_t(W * H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            second[size_t(y * W + x)] = strokeAt(*image, x, y);
    image->updateTmpMask();
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double T = stroke[size_t(y * W + x)], S = second[size_t(y * W + x)];
            // Two partial strokes add up without passing 255: T = 100 and S = 100 give about 161.
            ASSERT_NEAR(recordAt(*image, x, y).tmpMask, byteOf(T * (1 - S / 255) + S), 1) << x << "," << y;
        }
    }
    EXPECT_TRUE(strokeEmpty(*image));
}

TEST(HDRImageMasks, ReplaceTmpMaskTakesTheStrokeOrEmpties)
{
    auto image = maskImage();
    image->fill(); // temporary mask 255 everywhere, every tile touched
    // With an all-zero rectangle the gradient is not limited to a part of the image. Radius 10
    // around (30, 30) reaches only tiles 0, 1, 4 and 5, so the other tiles show whether the old
    // temporary mask is removed where there is no new stroke.
    image->drawRadialGradient(30.0f, 30.0f, 10.0f, 0.0f, 0, 0, 0, 0);
    std::vector<int> stroke(size_t(W * H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            stroke[size_t(y * W + x)] = strokeAt(*image, x, y);
    // The stamp has to come after fill, which resets the versions itself; otherwise the check for
    // 0 below would prove nothing about replaceTmpMask.
    stampAll(*image, 5);
    image->replaceTmpMask();
    EXPECT_TRUE(strokeEmpty(*image));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(recordAt(*image, x, y).tmpMask, stroke[size_t(y * W + x)]);
    // A tile that merely lost its old temporary mask looks different too, so it must render again
    // just like one that got new stroke content.
    for (int t = 0; t < image->tilesCount(); ++t)
        EXPECT_EQ(image->tile(t).version, 0); // stroke tiles and formerly touched tiles

    // An empty stroke buffer empties the temporary mask, without update().
    const int version = image->renderVersion;
    // strokeBuffer is empty from the call before, so this call only clears. It does so tile by
    // tile and leaves renderVersion alone.
    image->replaceTmpMask();
    EXPECT_EQ(image->renderVersion, version);
    for (int t = 0; t < image->tilesCount(); ++t) {
        EXPECT_FALSE(image->tile(t).touched);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(image->tile(t).data[i].tmpMask, 0);
    }
}

// updateCurrentMask merges the stroke directly into the mask bytes, without passing through the
// temporary mask, which must stay 0.
TEST(HDRImageMasks, UpdateCurrentMaskMergesWithTheStrength)
{
    for (float s : { 0.5f, -0.5f, 1.0f, -1.0f }) {
        auto image = maskImage();
        // Set before drawing: on an uninitialised mask, a dab with negative strength would first
        // overwrite the pattern below with 255.
        image->setMaskInit(3, true);
        for (int t = 0; t < image->tilesCount(); ++t)
            for (int i = 0; i < 1024; ++i)
                image->tile(t).data[i].masks[2] = (unsigned char)((i * 5 + t * 31) & 255);
        std::vector<int> before(size_t(W * H));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                before[size_t(y * W + x)] = recordAt(*image, x, y).masks[2];
        image->toolStrength = s;
        image->drawBrush(50.0f, 35.0f, 15.0f, 0.4f);
        std::vector<int> stroke(size_t(W * H));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                stroke[size_t(y * W + x)] = strokeAt(*image, x, y);
        image->updateCurrentMask();
        EXPECT_TRUE(strokeEmpty(*image));
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const double M = before[size_t(y * W + x)], S = stroke[size_t(y * W + x)];
                // The strength scales the stroke byte before the merge. With M = 200 and S = 255,
                // s = -0.5 leaves 100.
                ASSERT_NEAR(recordAt(*image, x, y).masks[2], byteOf(merged(M, S * s, s)), 1)
                    << "s " << s << " at " << x << "," << y;
                ASSERT_EQ(recordAt(*image, x, y).tmpMask, 0);
            }
        }
    }
}

// One commit of a temporary mask that is 255 everywhere: the mask byte before it, the strength,
// and the exact byte expected after it. Painting half strength on 0 gives 127.5, stored as 128.
struct CommitCase {
    const char* name;
    float strength;
    unsigned char mask;
    unsigned char expected;
};

const CommitCase kCommits[] = {
    { "paint full", 1.0f, 0, 255 },
    { "paint full on half", 1.0f, 100, 255 },
    { "erase full", -1.0f, 200, 0 },
    { "paint half", 0.5f, 0, 128 },
    { "erase half", -0.5f, 200, 100 },
};

TEST(HDRImageMasks, CommitOfAFullTemporaryMask)
{
    for (const CommitCase& c : kCommits) {
        auto image = maskImage();
        image->setMaskInit(3, true);
        for (int t = 0; t < image->tilesCount(); ++t)
            for (int i = 0; i < 1024; ++i)
                image->tile(t).data[i].masks[2] = c.mask;
        image->toolStrength = c.strength;
        // fill leaves 255 in the temporary mask and the strength enters at the commit. If it were
        // applied in both places, "paint half" would end at 64 instead of 128.
        image->fill();
        // Stamping after fill makes the version check below depend on the commit alone.
        stampAll(*image, 11);
        const int version = image->renderVersion;
        image->updateCurrentMaskFromTmp();
        EXPECT_EQ(image->renderVersion, version) << c.name;
        for (int t = 0; t < image->tilesCount(); ++t) {
            EXPECT_EQ(image->tile(t).version, 0) << c.name; // renders again from the kept bytes
            EXPECT_FALSE(image->tile(t).touched) << c.name;
            for (int i = 0; i < 1024; ++i) {
                ASSERT_EQ(image->tile(t).data[i].masks[2], c.expected) << c.name;
                ASSERT_EQ(image->tile(t).data[i].tmpMask, 0) << c.name;
            }
        }
    }
}

// The commit goes by the touched flag, not by the bytes, so code that writes tmpMask must also set
// touched or its edit is not committed.
TEST(HDRImageMasks, CommitSkipsUntouchedTiles)
{
    auto image = maskImage();
    image->setMaskInit(3, true);
    image->fill(40, 5, 50, 10); // tile (1, 0) only
    image->tile(5).data[0].tmpMask = 200; // a stray byte in an untouched tile stays
    stampAll(*image, 11);
    image->updateCurrentMaskFromTmp();
    // This is pixel (32, 0), outside the rectangle given to fill: the rectangle selects tiles, and
    // a selected tile is filled completely.
    EXPECT_EQ(image->tile(1).data[0].masks[2], 255);
    EXPECT_EQ(image->tile(1).version, 0);
    EXPECT_EQ(image->tile(5).data[0].masks[2], 0);
    EXPECT_EQ(image->tile(5).data[0].tmpMask, 200);
    EXPECT_EQ(image->tile(5).version, 11);
}

// The render shows a pending edit merged in floating point, the kept mask holds it rounded to
// bytes: after the commit the render cache (what the canvas copies) equals a fresh render.
TEST(HDRImageMasks, CommittedEditRendersAsKept)
{
    for (const float strength : { 0.9f, -0.9f }) {
        auto image = maskImage();
        Parameters p = lookParameters();
        MaskParameters& mask = p.maskBlocks[2];
        mask.enabled = true;
        // Strong settings in the block of mask 3 make small differences in the mask value visible
        // in the rendered pixels.
        mask.values[MaskParameters::Brightness] = -1.0f;
        mask.values[MaskParameters::Contrast] = 1.0f;
        image->setParameters(p);
        image->setMaskInit(3, true);
        // An erasing edit shows only on a mask that has something to erase, so the empty mask is
        // turned into a full one.
        if (strength < 0.0f)
            image->invertMask(3);
        image->toolStrength = strength;
        image->drawLinearGradient(5.0f, 10.0f, 90.0f, 60.0f, 0.0f);
        // This render has to come before the commit. It fills the cache with the unrounded merge,
        // for example 101 * 0.9 = 90.9, while the commit keeps 91. If the commit did not reset the
        // tile versions, the next updateHistogram would keep those older pixels and the comparison
        // would fail.
        image->updateHistogram(); // renders and stamps every tile with the pending edit
        image->updateCurrentMaskFromTmp();
        image->updateHistogram();
        const auto fresh = image->renderForSave(p);
        int differing = 0;
        // Compares whole tiles byte for byte, with no tolerance, and counts the differences so
        // that a failure yields one message instead of thousands.
        for (int t = 0; t < image->tilesCount(); ++t)
            for (int i = 0; i < 1024; ++i)
                differing += std::memcmp(&image->renderCache.tile(t).data[i], &fresh->tile(t).data[i],
                                 sizeof(HDRImage::RenderPixel))
                    != 0;
        EXPECT_EQ(differing, 0) << "strength " << strength;
    }
}

// ---------------------------------------------------------------------------
// Gradients and fill

struct LinearCase {
    const char* name;
    float x1, y1, x2, y2, gamma;
};

const LinearCase kLinear[] = {
    { "horizontal", 10.0f, 20.0f, 90.0f, 20.0f, 0.0f },
    { "vertical narrow", 30.0f, 60.0f, 30.0f, 5.0f, -1.0f },
    { "diagonal broad", 5.0f, 5.0f, 80.0f, 60.0f, 1.0f },
    { "diagonal gamma 0.3", 90.0f, 10.0f, 20.0f, 50.0f, 0.3f },
    { "diagonal gamma -0.7", 0.0f, 69.0f, 99.0f, 0.0f, -0.7f },
    { "end points outside the image", -50.0f, 35.0f, 150.0f, 35.0f, 0.0f },
};

// Found by GoogleTest through argument-dependent lookup, as for DabCase.
void PrintTo(const LinearCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinearGradient : public ::testing::TestWithParam<LinearCase> { };

// Without a rectangle the gradient writes the temporary mask of each tile directly, with no
// transfer step, and marks each as touched. Pixels of the edge tiles outside the image are held to
// the same formula.
TEST_P(LinearGradient, EveryPixelOfEveryTileFollowsTheRamp)
{
    const LinearCase c = GetParam();
    auto image = maskImage();
    stampAll(*image, 3);
    image->drawLinearGradient(c.x1, c.y1, c.x2, c.y2, c.gamma);
    const double dx = c.x2 - c.x1, dy = c.y2 - c.y1;
    for (int t = 0; t < image->tilesCount(); ++t) {
        const int tx = t % image->tilesX_, ty = t / image->tilesX_;
        EXPECT_EQ(image->tile(t).version, 0);
        EXPECT_TRUE(image->tile(t).touched);
        for (int i = 0; i < 1024; ++i) {
            const int x = tx * 32 + (i & 31), y = ty * 32 + (i >> 5);
            // Projects the pixel onto the line from start to end and clamps, so the ramp stays at
            // 255 before the start and at 0 past the end. For the horizontal case, x = 50 gives 80
            // * 40 / 6400 = 0.5. It needs two distinct points; coincident ones have their own
            // test.
            const double along = std::clamp((dx * (x - c.x1) + dy * (y - c.y1)) / (dx * dx + dy * dy), 0.0, 1.0);
            ASSERT_NEAR(image->tile(t).data[i].tmpMask, byteOf(gradientValue(1.0 - along, c.gamma)), 1)
                << c.name << " at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ramps, LinearGradient, ::testing::ValuesIn(kLinear), [](const ::testing::TestParamInfo<LinearCase>& info) {
        std::string n = info.param.name;
        std::replace_if(
            n.begin(), n.end(), [](char ch) { return !std::isalnum((unsigned char)ch); }, '_');
        return n;
    });

TEST(HDRImageMasks, LinearGradientWithCoincidentPointsIsFull)
{
    auto image = maskImage();
    // With no direction to project on, the length squared is 0 and cannot be divided by. The start
    // value 255 is expected everywhere, and gamma does not change it.
    image->drawLinearGradient(40.0f, 40.0f, 40.0f, 40.0f, -1.0f);
    for (int t = 0; t < image->tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(image->tile(t).data[i].tmpMask, 255);
}

TEST(HDRImageMasks, RectangleLimitsTheTilesButNotThePixelsInThem)
{
    auto image = maskImage();
    stampAll(*image, 4);
    // Meets only tile column 1 of tile row 0 (tile 1).
    image->drawLinearGradient(0.0f, 0.0f, 100.0f, 0.0f, 0.0f, 40, 10, 50, 20);
    for (int t = 0; t < image->tilesCount(); ++t) {
        const bool processed = t == 1;
        EXPECT_EQ(image->tile(t).version, processed ? 0 : 4) << t;
        EXPECT_EQ(image->tile(t).touched, processed) << t;
        for (int i = 0; i < 1024; ++i) {
            const int x = 32 + (i & 31);
            // The ramp follows the pixel position, not the rectangle: x = 32 lies left of the
            // rectangle but in tile 1 and gets 255 * 0.68, about 173. The x above is right for
            // tile 1 only, the one tile where it is used.
            const int expected = processed ? byteOf(255.0 * (1.0 - x / 100.0)) : 0;
            ASSERT_NEAR(image->tile(t).data[i].tmpMask, expected, processed ? 1 : 0) << t << " " << i;
        }
    }
}

TEST(HDRImageMasks, RectanglesAreClippedToTheImage)
{
    // The clipped rectangle gives what the rectangle inside the image gives.
    auto a = maskImage(), b = maskImage();
    a->drawLinearGradient(10.0f, 10.0f, 60.0f, 50.0f, 0.2f, -100, -100, 10000, 20);
    // Rectangle corners are inclusive, so W - 1 is the last column of the image.
    b->drawLinearGradient(10.0f, 10.0f, 60.0f, 50.0f, 0.2f, 0, 0, W - 1, 20);
    for (int t = 0; t < a->tilesCount(); ++t) {
        EXPECT_EQ(a->tile(t).touched, b->tile(t).touched);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(a->tile(t).data[i].tmpMask, b->tile(t).data[i].tmpMask);
    }
    // A rectangle wholly outside leaves everything as it was.
    auto c = maskImage();
    stampAll(*c, 6);
    c->fill(200, 200, 300, 300);
    // Ends one pixel left of the image. Integer division in C++ turns -1 / 32 into 0, so clipping
    // only after converting to tiles would wrongly select column 0.
    c->fill(-300, 0, -1, 10);
    for (int t = 0; t < c->tilesCount(); ++t) {
        EXPECT_EQ(c->tile(t).version, 6);
        EXPECT_FALSE(c->tile(t).touched);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(c->tile(t).data[i].tmpMask, 0);
    }
    // Radial gradient with a rectangle far beyond the image: written area stays inside.
    auto d = maskImage(), e = maskImage();
    d->drawRadialGradient(90.0f, 60.0f, 30.0f, 0.0f, -500, -500, 5000, 5000);
    e->drawRadialGradient(90.0f, 60.0f, 30.0f, 0.0f, 0, 0, W - 1, H - 1);
    for (int t = 0; t < d->strokeBuffer.tilesCount(); ++t) {
        // Flags and bytes must both match, so an oversized rectangle may not mark additional
        // stroke tiles either.
        EXPECT_EQ(d->strokeBuffer.tile(t).version, e->strokeBuffer.tile(t).version);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(d->strokeBuffer.tile(t).data[i], e->strokeBuffer.tile(t).data[i]);
    }
}

// A NaN or infinite argument must be rejected before anything else happens: even the
// initialisation of the mask, which would set its flag and raise renderVersion, may not take
// place.
TEST(HDRImageMasks, UnusableCoordinatesDrawNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto image = maskImage();
    const int version = image->renderVersion;
    image->drawBrush(nan, 10.0f, 5.0f, 1.0f);
    image->drawBrush(10.0f, 10.0f, inf, 1.0f);
    image->drawRadialGradient(10.0f, nan, 5.0f, 0.0f, 0, 0, 0, 0);
    image->drawLinearGradient(0.0f, 0.0f, inf, 0.0f, 0.0f);
    image->drawLinearGradient(0.0f, 0.0f, 10.0f, 0.0f, nan);
    EXPECT_EQ(image->renderVersion, version);
    EXPECT_FALSE(image->isMaskInit(3));
    EXPECT_TRUE(strokeEmpty(*image));
    for (int t = 0; t < image->tilesCount(); ++t)
        EXPECT_FALSE(image->tile(t).touched);
}

// These values are finite, so they are accepted, yet far outside the range of int. Converting such
// a float to int is undefined in C++, so bounds have to be limited before the conversion.
TEST(HDRImageMasks, FarAwayCoordinatesStayDefined)
{
    auto image = maskImage();
    // A brush far outside covers nothing in the image.
    image->drawBrush(1e30f, -1e30f, 5.0f, 1.0f);
    image->drawBrush(1e9f, 20.0f, 1e9f * 0.0f + 3.0f, 0.5f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(strokeAt(*image, x, y), 0);
    // An enormous radius covers the whole image at full strength.
    image->drawRadialGradient(5.0f, 5.0f, 1e30f, 0.0f, 0, 0, 0, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(strokeAt(*image, x, y), 255);
    // A far end point: the ramp is practically flat at the start value.
    image->drawLinearGradient(0.0f, 0.0f, 1e30f, 0.0f, 0.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(recordAt(*image, x, y).tmpMask, 255);
}

// Centre, radius and gamma of one radial gradient, with gamma as for the linear ramp.
struct RadialCase {
    const char* name;
    float x, y, radius, gamma;
};

const RadialCase kRadial[] = {
    { "straight", 50.0f, 35.0f, 20.0f, 0.0f },
    { "narrow", 50.0f, 35.0f, 20.0f, -1.0f },
    { "broad", 50.0f, 35.0f, 20.0f, 1.0f },
    { "off-grid at the edge", 97.6f, 3.2f, 14.5f, 0.4f },
};

void PrintTo(const RadialCase& c, std::ostream* os)
{
    *os << c.name;
}

class RadialGradient : public ::testing::TestWithParam<RadialCase> { };

TEST_P(RadialGradient, ValuesFollowTheDistance)
{
    const RadialCase c = GetParam();
    auto image = maskImage();
    image->drawRadialGradient(c.x, c.y, c.radius, c.gamma, 0, 0, 0, 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // The value reaches 0 at radius + 1, not at the radius. With radius 20, a pixel 7 away
            // gives 1 - 7 / 21, which is 170 at gamma 0.
            const double rho = std::min(1.0, std::hypot(x - double(c.x), y - double(c.y)) / (c.radius + 1.0));
            ASSERT_NEAR(strokeAt(*image, x, y), byteOf(gradientValue(1.0 - rho, c.gamma)), 1)
                << c.name << " at " << x << "," << y;
        }
    }
    EXPECT_TRUE(image->isMaskInit(3));
    // The values were checked in strokeBuffer; moving them into the previously empty temporary
    // mask must leave them unchanged.
    image->replaceTmpMask();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_NEAR(recordAt(*image, x, y).tmpMask,
                byteOf(gradientValue(
                    1.0 - std::min(1.0, std::hypot(x - double(c.x), y - double(c.y)) / (c.radius + 1.0)), c.gamma)),
                1);
}

INSTANTIATE_TEST_SUITE_P(
    Gradients, RadialGradient, ::testing::ValuesIn(kRadial), [](const ::testing::TestParamInfo<RadialCase>& info) {
        std::string n = info.param.name;
        std::replace_if(
            n.begin(), n.end(), [](char ch) { return !std::isalnum((unsigned char)ch); }, '_');
        return n;
    });

// ---------------------------------------------------------------------------
// Colour selection

// A 5 x 5 patch of one colour around (12, 12), so that the sample is exact.
MaskPoint paintPatch(HDRImage& image)
{
    // maskPoint averages two pixels to each side, so a patch from 10 to 14 fills the window around
    // 12 and no neighbouring colour gets mixed in.
    for (int y = 10; y <= 14; ++y) {
        for (int x = 10; x <= 14; ++x) {
            PointHDR& p = recordAt(image, x, y);
            p.Y = 30000;
            p.Cr = 36000;
            p.Cb = 30000;
            p.R = 150;
            p.G = 110;
            p.B = 90;
        }
    }
    const MaskPoint m = image.maskPoint(12, 12);
    EXPECT_EQ(m.Y, 30000);
    EXPECT_EQ(m.Cr, 36000);
    EXPECT_EQ(m.R, 150);
    return m;
}

TEST(HDRImageMasks, ColourSelectiveFillWeighsBySimilarity)
{
    // Ordered from no selection at all to the narrowest one: at 0 every pixel gets 255, and at 3 a
    // distance of 1/3 or more gives 0.
    for (float tolerance : { 0.0f, 0.1875f, 0.75f, 3.0f }) {
        auto image = maskImage();
        const MaskPoint point = paintPatch(*image);
        const Descriptor reference = describe(point);
        image->fill(point, tolerance);
        for (int t = 0; t < image->tilesCount(); ++t) {
            for (int i = 0; i < 1024; ++i) {
                const PointHDR& p = image->tile(t).data[i];
                const double w = colourWeight(describe(p), reference, tolerance);
                ASSERT_NEAR(p.tmpMask, byteOf(255.0 * w), 1) << "tolerance " << tolerance << " " << t << " " << i;
                if (tolerance == 0.0f) {
                    ASSERT_EQ(p.tmpMask, 255);
                }
            }
        }
        // The sampled colour has distance 0, so it is filled completely at each tolerance.
        EXPECT_EQ(recordAt(*image, 12, 12).tmpMask, 255); // the sampled colour itself
    }
}

TEST(HDRImageMasks, ColourWeightVanishesBeyondTheTolerance)
{
    auto image = maskImage();
    const MaskPoint point = paintPatch(*image);
    // Only Y differs: d = 4 (dY / 65535)^2 = 0.3725 >= 1/3, so weight 0 at tolerance 3.
    PointHDR& far = recordAt(*image, 40, 40);
    far.Y = 50000;
    far.Cr = point.Cr;
    far.Cb = point.Cb;
    far.R = point.R;
    far.G = point.G;
    far.B = point.B;
    // Y differs by 6000: d = 0.0335, weight (1 - 3 d)^4 = 0.6476.
    PointHDR& near = recordAt(*image, 41, 40);
    // Copied only once far is complete, so that the two records differ in Y alone.
    near = far;
    near.Y = 36000;
    image->fill(point, 3.0f);
    EXPECT_EQ(recordAt(*image, 40, 40).tmpMask, 0);
    // The factor 4 arises because a change in Y moves Rh, Gh and Bh by the same amount: mY, mR, mG
    // and mB then each equal the squared difference.
    const double d = 4.0 * std::pow(6000.0 / 65535.0, 2.0);
    EXPECT_NEAR(recordAt(*image, 41, 40).tmpMask, byteOf(255.0 * std::pow(1.0 - 3.0 * d, 4.0)), 1);
}

// Runs the three transfers with a colour selection. The identical dab is drawn before each of
// them, so the stroke bytes saved once serve as the reference for all three.
TEST(HDRImageMasks, ColourSelectiveTransfersWeighTheStroke)
{
    auto image = maskImage();
    const MaskPoint point = paintPatch(*image);
    const Descriptor reference = describe(point);
    image->drawBrush(20.0f, 20.0f, 15.0f, 0.5f);
    std::vector<int> stroke(size_t(W * H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            stroke[size_t(y * W + x)] = strokeAt(*image, x, y);
    image->replaceTmpMask(point, 0.75f);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double w = colourWeight(describe(recordAt(*image, x, y)), reference, 0.75);
            ASSERT_NEAR(recordAt(*image, x, y).tmpMask, byteOf(stroke[size_t(y * W + x)] * w), 1);
        }
    }
    // Straight into the mask with strength 0.8.
    image->clearTmpMask();
    image->toolStrength = 0.8f;
    image->drawBrush(20.0f, 20.0f, 15.0f, 0.5f);
    // Mask 3 is still 0 here, as painting only marks a fresh mask; the expected merge therefore
    // starts from 0.
    image->updateCurrentMask(point, 0.75f);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double w = colourWeight(describe(recordAt(*image, x, y)), reference, 0.75);
            ASSERT_NEAR(
                recordAt(*image, x, y).masks[2], byteOf(merged(0.0, stroke[size_t(y * W + x)] * 0.8 * w, 0.8)), 1);
        }
    }
    // Accumulated into the temporary mask.
    image->drawBrush(20.0f, 20.0f, 15.0f, 0.5f);
    image->updateTmpMask(point, 0.75f);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double w = colourWeight(describe(recordAt(*image, x, y)), reference, 0.75);
            // No factor 0.8 here although the strength is still set: the temporary mask holds the
            // edit before the strength is applied.
            ASSERT_NEAR(recordAt(*image, x, y).tmpMask, byteOf(stroke[size_t(y * W + x)] * w), 1);
        }
    }
}

TEST(HDRImageMasks, ColourSelectiveLinearGradient)
{
    auto image = maskImage();
    const MaskPoint point = paintPatch(*image);
    const Descriptor reference = describe(point);
    // The rectangle ends on the last column of tile 1 and the last row of tile row 0, so exactly
    // tiles 0 and 1 are written. One column more would reach tile 2, which is checked below.
    image->drawLinearGradient(0.0f, 0.0f, 99.0f, 0.0f, 0.0f, 0, 0, 63, 31, point, 1.5f);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            const double w = colourWeight(describe(recordAt(*image, x, y)), reference, 1.5);
            ASSERT_NEAR(recordAt(*image, x, y).tmpMask, byteOf(255.0 * (1.0 - x / 99.0) * w), 1) << x << "," << y;
        }
    }
    EXPECT_FALSE(image->tile(2).touched);
}

// Pixels outside the image are left out of both the sum and the count. The window holds 25 pixels
// at (50, 40), 9 at the corners, 16 at (1, 68) and one at (-2, -2); at (-3, 5) it holds none, and
// all fields must be 0.
TEST(HDRImageMasks, MaskPointAveragesTheWindowInsideTheImage)
{
    auto image = maskImage();
    struct Case {
        int x, y;
    };
    for (Case c :
        { Case { 50, 40 }, Case { 0, 0 }, Case { W - 1, H - 1 }, Case { 1, 68 }, Case { -2, -2 }, Case { -3, 5 } }) {
        double sums[6] = {};
        int n = 0;
        for (int y = c.y - 2; y <= c.y + 2; ++y) {
            for (int x = c.x - 2; x <= c.x + 2; ++x) {
                if (x < 0 || y < 0 || x >= W || y >= H)
                    continue;
                const PointHDR& p = recordAt(*image, x, y);
                const double v[6] = { double(p.Cr), double(p.Cb), double(p.Y), double(p.R), double(p.G), double(p.B) };
                for (int k = 0; k < 6; ++k)
                    sums[k] += v[k];
                ++n;
            }
        }
        const MaskPoint m = image->maskPoint(c.x, c.y);
        const int got[6] = { m.Cr, m.Cb, m.Y, m.R, m.G, m.B };
        // The average is rounded half up. The test for n avoids a division by zero where the
        // window misses the image.
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(got[k], n ? int(sums[k] / n + 0.5) : 0) << c.x << "," << c.y << " field " << k;
    }
    const MaskPoint none = image->maskPoint(-10, 500);
    EXPECT_EQ(none.Y | none.Cr | none.Cb | none.R | none.G | none.B, 0);
}

// ---------------------------------------------------------------------------
// Whole masks and pictures

TEST(HDRImageMasks, InvertClearCopy)
{
    auto image = maskImage();
    for (int t = 0; t < image->tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i)
            image->tile(t).data[i].masks[4] = (unsigned char)(i * 7 + t);
    int version = image->renderVersion;
    image->invertMask(5);
    EXPECT_TRUE(image->isMaskInit(5));
    EXPECT_EQ(image->renderVersion, ++version);
    image->copyMask(5, 9);
    EXPECT_FALSE(image->isMaskInit(9)); // flags are the caller's business
    EXPECT_EQ(image->renderVersion, ++version);
    for (int t = 0; t < image->tilesCount(); ++t) {
        for (int i = 0; i < 1024; ++i) {
            const PointHDR& p = image->tile(t).data[i];
            // Mask 5 is masks[4] and mask 9 is masks[8]. The check of masks[3] catches an edit
            // that hits the neighbouring mask.
            ASSERT_EQ(p.masks[4], (unsigned char)(255 - (unsigned char)(i * 7 + t)));
            ASSERT_EQ(p.masks[8], p.masks[4]);
            ASSERT_EQ(p.masks[3], 0);
        }
    }
    image->clearMask(5);
    EXPECT_FALSE(image->isMaskInit(5));
    EXPECT_EQ(image->renderVersion, ++version);
    for (int t = 0; t < image->tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(image->tile(t).data[i].masks[4], 0);
    image->setMaskInit(7, true);
    EXPECT_TRUE(image->isMaskInit(7));
    EXPECT_EQ(image->renderVersion, version);
}

// Discarding the temporary mask raises renderVersion, unlike replaceTmpMask with an empty stroke,
// which only resets tiles. It goes by the touched flag, so a byte in an untouched tile stays.
TEST(HDRImageMasks, ClearTmpMaskDiscardsTouchedTiles)
{
    auto image = maskImage();
    image->fill(0, 0, 10, 10);
    image->tile(4).data[3].tmpMask = 9; // untouched tiles are skipped
    const int version = image->renderVersion;
    image->clearTmpMask();
    EXPECT_EQ(image->renderVersion, version + 1);
    EXPECT_FALSE(image->tile(0).touched);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(image->tile(0).data[i].tmpMask, 0);
    EXPECT_EQ(image->tile(4).data[3].tmpMask, 9);
}

TEST(HDRImageMasks, MaskPictures)
{
    auto image = maskImage();
    for (int t = 0; t < image->tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i)
            image->tile(t).data[i].masks[2] = (unsigned char)(i + t * 3);
    // A pending erasing gradient.
    image->setMaskInit(3, true);
    image->toolStrength = -0.6f;
    image->drawLinearGradient(0.0f, 0.0f, 0.0f, 69.0f, 0.0f);
    Rows32 rows(W, H);
    // The picture function may write only the top byte of a word; the preset lower 24 bits show
    // whether it leaves the rest alone.
    std::fill(rows.words.begin(), rows.words.end(), 0x00ABCDEFu);
    image->copyMaskToRGB32(3, rows.callback());
    std::vector<unsigned char> gray(size_t(W * H), 0), current(size_t(W * H), 0);
    // The callback returns the start of row y. Both grayscale functions give the mask bytes as
    // stored, without the pending edit that the RGB32 picture merges in.
    image->copyMaskToGrayscale(3, [&](int y) { return gray.data() + size_t(y) * W; });
    image->copyCurrentMaskToGrayscale([&](int y) { return current.data() + size_t(y) * W; });
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const PointHDR& p = recordAt(*image, x, y);
            const unsigned v = rows.at(x, y);
            EXPECT_EQ(v & 0x00FFFFFFu, 0x00ABCDEFu);
            ASSERT_NEAR(int(v >> 24), byteOf(merged(p.masks[2], p.tmpMask * -0.6, -0.6)), 1) << x << "," << y;
            // The limits ensure that the erase survives rounding: with both bytes at 21 the merged
            // value is about 19.96, so 20, which is still below 21.
            if (p.tmpMask > 20 && p.masks[2] > 20) {
                ASSERT_LT(int(v >> 24), int(p.masks[2])); // already reduced by the pending erase
                ASSERT_EQ(gray[size_t(y * W + x)], p.masks[2]);
            }
            ASSERT_EQ(current[size_t(y * W + x)], p.masks[2]);
        }
    }
    // Another mask shows the pending temporary mask merged too.
    Rows32 other(W, H);
    image->copyMaskToRGB32(1, other.callback());
    EXPECT_EQ(other.at(0, 0) >> 24, 0u); // mask 1 is 0; erasing leaves 0
}

TEST(HDRImageMasks, ThumbnailOfASmallCopy)
{
    auto image = maskImage();
    image->setMaskInit(3, true);
    image->toolStrength = 1.0f;
    image->drawRadialGradient(50.0f, 35.0f, 25.0f, 0.0f, 0, 0, 0, 0);
    image->replaceTmpMask();
    // The gradient is taken through all stages, from stroke to temporary mask to mask 3, before
    // cloning, so the copy is made from the final mask bytes.
    image->updateCurrentMaskFromTmp();
    auto small = std::static_pointer_cast<HDRImage>(image->clone(0.25f, false));
    ASSERT_EQ(small->width(), 25);
    // 70 * 0.25 is 17.5, so the size is cut off, not rounded up.
    ASSERT_EQ(small->height(), 17);
    EXPECT_TRUE(small->isMaskInit(3));
    Rows32 rows(25, 17);
    small->copyMaskToRGB32(3, rows.callback());
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 25; ++x)
            ASSERT_EQ(rows.at(x, y) >> 24, recordAt(*small, x, y).masks[2]);
    // The small copy carries the gradient: strong in the middle, nothing in the corner.
    EXPECT_GT(rows.at(12, 8) >> 24, 200u);
    EXPECT_EQ(rows.at(0, 0) >> 24, 0u);

    // A stroke drawn on the small image in its own coordinates reaches its thumbnail.
    small->drawBrush(3.0f, 3.0f, 2.0f, 1.0f);
    small->updateCurrentMask();
    Rows32 after(25, 17);
    small->copyMaskToRGB32(3, after.callback());
    // With radius 2 and full hardness the core reaches 1.2 pixels, so the centre is 255. This also
    // requires that the clone kept current mask 3 and strength 1.
    EXPECT_EQ(after.at(3, 3) >> 24, 255u);
}

// A tile is up to date when its version equals renderVersion. A local edit sets only its own tiles
// to 0, and the next output renders those and stamps them with the current version.
TEST(HDRImageMasks, TileEditsMakeOnlyThoseTilesRenderAgain)
{
    auto image = maskImage();
    image->setParameters(lookParameters());
    image->updateHistogram(); // everything rendered
    const int version = image->renderVersion;
    for (int t = 0; t < image->tilesCount(); ++t)
        ASSERT_EQ(image->tile(t).version, version);
    // Must precede fill: the first use of an uninitialised mask would raise renderVersion and so
    // make every tile out of date, not just tile 6.
    image->setMaskInit(3, true);
    image->fill(70, 40, 80, 50); // tile (2, 1) = tile 6
    EXPECT_EQ(image->renderVersion, version);
    for (int t = 0; t < image->tilesCount(); ++t)
        EXPECT_EQ(image->tile(t).version, t == 6 ? 0 : version) << t;
    Rows32 rows(W, H);
    // Asks for the whole image, which brings tile 6 up to date without raising renderVersion.
    image->copyToRGB32(rows.callback(), 0, 0, W, H, 1.0f, iccImageLut());
    for (int t = 0; t < image->tilesCount(); ++t)
        EXPECT_EQ(image->tile(t).version, version) << t; // tile 6 rendered again
    EXPECT_EQ(image->renderVersion, version);
}

} // namespace
