/*
 * Samples lists of control points into float tables and compares the tables with hand-worked
 * values, with each other or with simple bounds. Tone curves are splines held inside the unit
 * square, and an unusable list gives the identity. Chart points carry a position, a value and a
 * radius and raise or lower a zero line around them; the axis wraps for chrominance but not for
 * luminance, and a damaged list gives a flat zero table. Tables come back as a vector or go into a
 * caller's buffer with a stride, and the tests hold both forms to the same values.
 */
#include "Presets/CurveAlgorithms.h"

#include <gtest/gtest.h>

#include <QPointF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using Curve = std::vector<QPointF>;
using Chart = std::vector<PointLCH>;

// Stands for damaged input. It compares unequal even to itself, so range checks written as
// comparisons do not catch it by themselves.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Sample i of n stands for i / (n - 1), so the last of 256 is 255 / 255 = 1. A single sample would
// divide by zero and is taken as 0. The ASSERT leaves this helper at the first wrong entry, while
// the calling test goes on.
void expectIdentity(std::vector<float> const& table)
{
    const int n = int(table.size());
    for (int i = 0; i < n; ++i)
        ASSERT_FLOAT_EQ(table[size_t(i)], n > 1 ? float(i) / float(n - 1) : 0.0f) << "at " << i;
}

void expectFlat(std::vector<float> const& table, float value)
{
    for (size_t i = 0; i < table.size(); ++i)
        ASSERT_NEAR(table[i], value, 1e-6f) << "at " << i;
}

bool allFinite(std::vector<float> const& table)
{
    return std::all_of(table.begin(), table.end(), [](float v) { return std::isfinite(v); });
}

} // namespace

// ---- tone curves ----

TEST(ToneCurve, DefaultCurveIsIdentity)
{
    const std::vector<float> table = CurveAlgorithms::interpolate(Curve { { 0, 0 }, { 1, 1 } }, 256);
    ASSERT_EQ(table.size(), 256u);
    expectIdentity(table);
}

TEST(ToneCurve, PassesThroughItsPoints)
{
    // Five samples fall at 0, 0.25, 0.5, 0.75 and 1, exactly on the points. The dip from 0.5 to
    // 0.45 rules out a result that is forced to rise.
    const Curve points { { 0, 0.1 }, { 0.25, 0.5 }, { 0.5, 0.45 }, { 0.75, 0.8 }, { 1, 0.9 } };
    const std::vector<float> table = CurveAlgorithms::interpolate(points, 5);
    ASSERT_EQ(table.size(), 5u);
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(table[i], points[i].y(), 1e-6) << "point " << i;
}

TEST(ToneCurve, NaturalSplineBetweenThreePoints)
{
    // Equal spacing 0.5, natural ends: the middle second derivative is
    // 6 * (0.4 - 1.6) / 2 = -3.6, the ends' 0.
    const Curve points { { 0, 0 }, { 0.5, 0.8 }, { 1, 1 } };
    // Sample 1 lies at 0.25, halfway along the first segment, where the straight line gives 0.4.
    // The spline adds (0.5 - 0.5^3) * 3.6 * 0.5^2 / 6 = 0.05625, so 0.45625 is expected; sample 3
    // gets the same addition to 0.9.
    const std::vector<float> quarter = CurveAlgorithms::interpolate(points, 5);
    EXPECT_NEAR(quarter[1], 0.4 + 0.375 * 3.6 * 0.25 / 6.0, 1e-6);
    EXPECT_NEAR(quarter[3], 0.9 + 0.375 * 3.6 * 0.25 / 6.0, 1e-6);

    // With 101 samples the step is 0.01 and the middle point falls on sample 50.
    const std::vector<float> table = CurveAlgorithms::interpolate(points, 101);
    auto secondDerivative
        = [&](int i) { return (table[size_t(i + 1)] - 2.0 * table[size_t(i)] + table[size_t(i - 1)]) / (0.01 * 0.01); };
    // The second derivative runs linearly from 0 at the end to -3.6 at the middle, so one step in
    // it is -3.6 * 0.01 / 0.5 = -0.072, within the tolerance of 0.1.
    EXPECT_NEAR(secondDerivative(1), 0.0, 0.1);
    EXPECT_NEAR(secondDerivative(99), 0.0, 0.1);
    EXPECT_NEAR(secondDerivative(50), -3.6, 0.1);
}

TEST(ToneCurve, OvershootIsClampedAndEndsAreHeld)
{
    // The drop from 1 to 0 within 0.1 makes the spline swing past both limits, so the exact
    // extremes 1 and 0 come from clamping.
    const Curve points { { 0.2, 0.3 }, { 0.4, 1.0 }, { 0.5, 0.0 }, { 0.8, 0.7 } };
    const std::vector<float> table = CurveAlgorithms::interpolate(points, 256);
    const float hi = *std::max_element(table.begin(), table.end());
    const float lo = *std::min_element(table.begin(), table.end());
    EXPECT_EQ(hi, 1.0f);
    EXPECT_EQ(lo, 0.0f);
    // Before the first point and after the last the table keeps that point's value. The strict
    // comparisons cover samples 0 to 50 and 205 to 255 and leave out 51 and 204, which sit on the
    // points.
    for (int i = 0; i < 256; ++i) {
        const float s = float(i) / 255.0f;
        if (s < 0.2f) {
            EXPECT_FLOAT_EQ(table[size_t(i)], 0.3f) << i;
        }
        if (s > 0.8f) {
            EXPECT_FLOAT_EQ(table[size_t(i)], 0.7f) << i;
        }
    }
}

TEST(ToneCurve, PointOrderDoesNotMatter)
{
    const Curve sorted { { 0, 0.1 }, { 0.3, 0.5 }, { 0.6, 0.4 }, { 1, 0.95 } };
    const Curve shuffled { { 0.6, 0.4 }, { 1, 0.95 }, { 0, 0.1 }, { 0.3, 0.5 } };
    // Compared exactly, not within a tolerance, so the points have to be put in order before any
    // arithmetic is done.
    EXPECT_EQ(CurveAlgorithms::interpolate(sorted, 256), CurveAlgorithms::interpolate(shuffled, 256));
}

TEST(ToneCurve, StridedOutputTouchesOnlyItsEntries)
{
    const Curve points { { 0, 0.1 }, { 0.5, 0.7 }, { 1, 0.9 } };
    // The filler -5 lies outside 0 to 1, so no curve value can be mistaken for an untouched entry.
    // With stride 2 the last entry written is 510.
    std::vector<float> buffer(512, -5.0f);
    CurveAlgorithms::interpolate(points, buffer.data(), 256, 2);
    const std::vector<float> table = CurveAlgorithms::interpolate(points, 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(buffer[size_t(2 * i)], table[size_t(i)]);
        EXPECT_EQ(buffer[size_t(2 * i + 1)], -5.0f);
    }
}

// A list that cannot be used as a curve; the description also becomes part of the test's name.
struct DegenerateCurve {
    const char* what;
    Curve points;
};

class DegenerateToneCurve : public ::testing::TestWithParam<DegenerateCurve> { };

// Goes through both forms of the call. The buffer starts at -1, so an early return that left it
// unwritten would show.
TEST_P(DegenerateToneCurve, GivesTheIdentity)
{
    expectIdentity(CurveAlgorithms::interpolate(GetParam().points, 256));
    std::vector<float> out(256, -1.0f);
    CurveAlgorithms::interpolate(GetParam().points, out.data(), 256, 1);
    expectIdentity(out);
}

// Two points at one x would make a segment of zero width. That is judged after clamping, where x =
// -0.2 lands on the point at 0. Infinite coordinates are not clamped but spoil the list.
INSTANTIATE_TEST_SUITE_P(Mends, DegenerateToneCurve,
    ::testing::Values(DegenerateCurve { "empty", {} }, DegenerateCurve { "single point", { { 0.5, 0.2 } } },
        DegenerateCurve { "two points at one x", { { 0.5, 0.2 }, { 0.5, 0.8 } } },
        DegenerateCurve { "duplicate x inside", { { 0, 0 }, { 0.4, 0.3 }, { 0.4, 0.6 }, { 1, 1 } } },
        DegenerateCurve { "duplicate after clamping", { { -0.2, 0.5 }, { 0, 0 }, { 1, 1 } } },
        DegenerateCurve { "notANumber x", { { 0, 0 }, { notANumber, 0.5 }, { 1, 1 } } },
        DegenerateCurve { "notANumber y", { { 0, 0 }, { 0.5, notANumber }, { 1, 1 } } },
        DegenerateCurve { "infinite x", { { 0, 0 }, { infinity, 0.5 } } },
        DegenerateCurve { "infinite y", { { 0, -infinity }, { 1, 1 } } }),
    [](::testing::TestParamInfo<DegenerateCurve> const& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so the spaces
        // have to go.
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(ToneCurve, ValuesOutsideTheUnitSquareAreClamped)
{
    // The points clamp to (0, 0) and (1, 1), which is the default curve.
    expectIdentity(CurveAlgorithms::interpolate(Curve { { -0.5, -2 }, { 1.5, 3 } }, 256));
    const std::vector<float> table = CurveAlgorithms::interpolate(Curve { { 0, 0 }, { 0.5, 7 }, { 1, 1 } }, 256);
    EXPECT_EQ(table, CurveAlgorithms::interpolate(Curve { { 0, 0 }, { 0.5, 1 }, { 1, 1 } }, 256));
}

TEST(ToneCurve, NearlyEqualXStaysFinite)
{
    const double x = 0.5;
    // nextafter() gives the closest larger double, about 1.1e-16 away. The two points are
    // distinct, so the slope between them is enormous, yet the table must stay finite and within 0
    // to 1.
    const Curve points { { 0, 0 }, { x, 0.2 }, { std::nextafter(x, 1.0), 0.9 }, { 1, 1 } };
    const std::vector<float> table = CurveAlgorithms::interpolate(points, 256);
    ASSERT_EQ(table.size(), 256u);
    for (float v : table) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

TEST(ToneCurve, SampleCounts)
{
    EXPECT_TRUE(CurveAlgorithms::interpolate(Curve { { 0, 0 }, { 1, 1 } }, 0).empty());
    EXPECT_TRUE(CurveAlgorithms::interpolate(Curve { { 0, 0 }, { 1, 1 } }, -3).empty());
    // A single sample is taken at x = 0, hence the first point's 0.25.
    const std::vector<float> one = CurveAlgorithms::interpolate(Curve { { 0, 0.25 }, { 1, 1 } }, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FLOAT_EQ(one[0], 0.25f);
}

// ---- hue and luminance charts ----

TEST(Chart, EmptyListIsFlatZero)
{
    // No points means no change: zero here, where an empty tone curve gives the identity.
    expectFlat(CurveAlgorithms::interpolateChrominance({}, 256), 0.0f);
    expectFlat(CurveAlgorithms::interpolateLuminance({}, 256), 0.0f);
    EXPECT_EQ(CurveAlgorithms::interpolateChrominance({}, 256).size(), 256u);
}

TEST(Chart, SingleHuePoint)
{
    const std::vector<float> table = CurveAlgorithms::interpolateChrominance(Chart { { 0.5, 0.4, 0.2f } }, 256);
    ASSERT_EQ(table.size(), 256u);
    // A position maps to an entry as in int(0.5 * 1023) / 4 = 511 / 4 = 127, which is where the
    // peak must be.
    EXPECT_FLOAT_EQ(table[127], 0.4f);
    for (int i : { 0, 20, 60, 90, 165, 200, 255 })
        EXPECT_EQ(table[size_t(i)], 0.0f) << i;
    // A smooth rise towards the point from both sides, nearly symmetric.
    for (int i = 100; i < 127; ++i)
        EXPECT_LE(table[size_t(i)], table[size_t(i + 1)] + 1e-6f) << i;
    for (int i = 127; i < 154; ++i)
        EXPECT_GE(table[size_t(i)] + 1e-6f, table[size_t(i + 1)]) << i;
    // Compares each entry left of the peak with its mirror image and that entry's two neighbours,
    // and keeps the best match, so the peak may sit one entry off centre. For k = 10, entry 117 is
    // held against 136, 137 and 138.
    for (int k = 1; k < 30; ++k) {
        const float left = table[size_t(127 - k)];
        float best = 1.0f;
        for (int o = -1; o <= 1; ++o)
            best = std::min(best, std::abs(left - table[size_t(127 + k + o)]));
        EXPECT_LT(best, 0.03f) << k;
    }
    // Twelve entries from the peak the value must lie strictly between, which rules out both a
    // bare spike and a plateau.
    EXPECT_GT(table[115], 0.05f);
    EXPECT_LT(table[115], 0.4f);
}

TEST(Chart, HueWrapsAround360Degrees)
{
    // The radius carries the point's reach past 1, to 1.28, which is 0.28 after wrapping. Entries
    // 0 and 5 feel it on the hue axis and stay exactly 0 on the luminance axis.
    const Chart nearEnd { { 0.98, 0.5, 0.3f } };
    const std::vector<float> hue = CurveAlgorithms::interpolateChrominance(nearEnd, 256);
    const std::vector<float> luminance = CurveAlgorithms::interpolateLuminance(nearEnd, 256);
    EXPECT_GT(hue[0], 0.1f);
    EXPECT_GT(hue[5], 0.0f);
    EXPECT_EQ(luminance[0], 0.0f);
    EXPECT_EQ(luminance[5], 0.0f);

    // A point at hue 0 acts on both ends of the axis alike.
    const std::vector<float> atZero = CurveAlgorithms::interpolateChrominance(Chart { { 0.0, 0.6, 0.3f } }, 256);
    EXPECT_FLOAT_EQ(atZero[0], 0.6f);
    EXPECT_GT(atZero[250], 0.3f);
    EXPECT_GT(atZero[6], 0.3f);
    // Entry k mirrors entry 256 - k around hue 0, for instance 4 and 252.
    for (int k = 2; k < 30; ++k)
        EXPECT_NEAR(atZero[size_t(k)], atZero[size_t(256 - k)], 0.03f) << k;
    EXPECT_EQ(atZero[128], 0.0f);
}

TEST(Chart, LuminanceEndsArePinned)
{
    const std::vector<float> table = CurveAlgorithms::interpolateLuminance(Chart { { 0.5, 0.7, 0.4f } }, 256);
    EXPECT_EQ(table[0], 0.0f);
    EXPECT_EQ(table[255], 0.0f);
    EXPECT_FLOAT_EQ(table[127], 0.7f);
    const std::vector<float> atZero = CurveAlgorithms::interpolateLuminance(Chart { { 0.0, 0.7, 0.4f } }, 256);
    // A point placed on the end itself takes precedence over the pinned zero.
    EXPECT_FLOAT_EQ(atZero[0], 0.7f);
}

TEST(Chart, OverlappingLuminancePointsDoNotDropToZero)
{
    const std::vector<float> overlapping
        = CurveAlgorithms::interpolateLuminance(Chart { { 0.3, 0.5, 0.5f }, { 0.6, 0.5, 0.5f } }, 256);
    // The points fall on entries 76 and 153, so the loop covers the stretch between them, where
    // neither point's fall to zero may cut off the other.
    for (int i = 77; i <= 153; ++i)
        EXPECT_GT(overlapping[size_t(i)], 0.1f) << i;
    const std::vector<float> apart
        = CurveAlgorithms::interpolateLuminance(Chart { { 0.2, 0.5, 0.2f }, { 0.8, 0.5, 0.2f } }, 256);
    // Radii of 0.2 reach 0.4 from the left and 0.6 from the right, so the middle of the axis is
    // left untouched.
    EXPECT_EQ(apart[128], 0.0f);
    // The peak's entry is int(0.2 * 1023) / 4 = 204 / 4 = 51.
    EXPECT_FLOAT_EQ(apart[size_t(int(0.2 * 1023) / 4)], 0.5f);
}

TEST(Chart, SmallRadiiActAsTheMinimum)
{
    for (bool luminance : { false, true }) {
        const std::vector<float> reference
            = CurveAlgorithms::interpolate(Chart { { 0.4, 0.5, 0.02f } }, 256, luminance);
        // Radii below 0.02, negative ones included, must give exactly the table of 0.02. The
        // larger radius afterwards proves that the radius matters at all.
        for (float radius : { 0.0f, 0.001f, 0.0199f, -3.0f })
            EXPECT_EQ(CurveAlgorithms::interpolate(Chart { { 0.4, 0.5, radius } }, 256, luminance), reference)
                << radius;
        EXPECT_NE(CurveAlgorithms::interpolate(Chart { { 0.4, 0.5, 0.05f } }, 256, luminance), reference);
    }
}

TEST(Chart, WholeAxisRadius)
{
    // A radius just over 1 covers the whole axis and leaves no zero anywhere; at exactly 1 the
    // curve still falls to zero.
    expectFlat(CurveAlgorithms::interpolateChrominance(Chart { { 0.5, 0.4, 1.01f } }, 256), 0.4f);
    const std::vector<float> justShort = CurveAlgorithms::interpolateChrominance(Chart { { 0.5, 0.4, 1.0f } }, 256);
    // The two zero anchors fall on the last sample, opposite the point.
    EXPECT_EQ(justShort[255], 0.0f);
    EXPECT_LT(justShort[0], 0.01f);
    EXPECT_LT(justShort[250], 0.05f);
    EXPECT_FLOAT_EQ(justShort[127], 0.4f);
}

TEST(Chart, StridedOutput)
{
    const Chart points { { 0.3, -0.6, 0.25f }, { 0.7, 0.4, 0.3f } };
    for (bool luminance : { false, true }) {
        // The filler 9 is outside the chart range of -1 to 1, and 768 entries hold 256 samples at
        // stride 3.
        std::vector<float> buffer(768, 9.0f);
        if (luminance)
            CurveAlgorithms::interpolateLuminance(points, buffer.data(), 256, 3);
        else
            CurveAlgorithms::interpolateChrominance(points, buffer.data(), 256, 3);
        const std::vector<float> table = CurveAlgorithms::interpolate(points, 256, luminance);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(buffer[size_t(3 * i)], table[size_t(i)]);
            EXPECT_EQ(buffer[size_t(3 * i + 1)], 9.0f);
            EXPECT_EQ(buffer[size_t(3 * i + 2)], 9.0f);
        }
    }
}

// A chart list with at least one value that is not finite; the description names the test.
struct DamagedChart {
    const char* what;
    Chart points;
};

class DamagedChartList : public ::testing::TestWithParam<DamagedChart> { };

// One bad point voids the list: in the first case the sound point at 0.2 must leave no trace
// either.
TEST_P(DamagedChartList, GivesAFlatTable)
{
    for (bool luminance : { false, true }) {
        const std::vector<float> table = CurveAlgorithms::interpolate(GetParam().points, 256, luminance);
        ASSERT_EQ(table.size(), 256u);
        expectFlat(table, 0.0f);
    }
}

// An infinite radius counts as damage, while a huge finite one such as 1e30 is clamped in
// OutOfRangeValuesAreClamped.
INSTANTIATE_TEST_SUITE_P(Mends, DamagedChartList,
    ::testing::Values(DamagedChart { "notANumber x", { { 0.2, 0.5, 0.3f }, { notANumber, 0.5, 0.3f } } },
        DamagedChart { "infinite y", { { 0.2, infinity, 0.3f } } },
        DamagedChart { "notANumber radius", { { 0.2, 0.5, float(notANumber) } } },
        DamagedChart { "infinite radius", { { 0.2, 0.5, float(infinity) }, { 0.6, 0.1, 0.3f } } }),
    [](::testing::TestParamInfo<DamagedChart> const& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(Chart, OutOfRangeValuesAreClamped)
{
    for (bool luminance : { false, true }) {
        // Positions are clamped even on the hue axis: 1.5 acts as 1.0, where wrapping would have
        // made it 0.5.
        EXPECT_EQ(CurveAlgorithms::interpolate(Chart { { 1.5, 0.5, 0.3f } }, 256, luminance),
            CurveAlgorithms::interpolate(Chart { { 1.0, 0.5, 0.3f } }, 256, luminance));
        EXPECT_EQ(CurveAlgorithms::interpolate(Chart { { -0.5, 0.5, 0.3f } }, 256, luminance),
            CurveAlgorithms::interpolate(Chart { { 0.0, 0.5, 0.3f } }, 256, luminance));
        EXPECT_EQ(CurveAlgorithms::interpolate(Chart { { 0.5, 7.0, 0.3f } }, 256, luminance),
            CurveAlgorithms::interpolate(Chart { { 0.5, 1.0, 0.3f } }, 256, luminance));
        // Any radius this large acts like 2.0, with a second point present so that its influence
        // is compared too.
        EXPECT_EQ(CurveAlgorithms::interpolate(Chart { { 0.5, 0.5, 1e30f }, { 0.1, 0.2, 0.3f } }, 256, luminance),
            CurveAlgorithms::interpolate(Chart { { 0.5, 0.5, 2.0f }, { 0.1, 0.2, 0.3f } }, 256, luminance));
    }
}

TEST(Chart, CrowdedAndDuplicatePointsStayDefined)
{
    // The fixed seed repeats the same points on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Chart crowded;
    // 3000 points on 256 entries make about 12 to an entry, so many have to share one. Values are
    // spread over -1 to 1, radii over 0 to 1.
    for (int i = 0; i < 3000; ++i)
        crowded.push_back({ unit(random), unit(random) * 2 - 1, float(unit(random)) });
    // Three points share 0.4 with different values or radii, and two at 0 are identical; which one
    // wins is left open, and just the range is checked.
    const Chart duplicates { { 0.4, 0.5, 0.1f }, { 0.4, -0.5, 0.1f }, { 0.4, 0.2, 0.6f }, { 0.0, 0.3, 0.1f },
        { 0.0, 0.3, 0.1f } };
    for (bool luminance : { false, true }) {
        // The small counts test the sampling step, since n - 1 is 0 for a single sample.
        for (int n : { 1, 2, 4, 256 }) {
            for (Chart const* list : std::initializer_list<Chart const*> { &crowded, &duplicates }) {
                const std::vector<float> table = CurveAlgorithms::interpolate(*list, n, luminance);
                ASSERT_EQ(table.size(), size_t(n));
                EXPECT_TRUE(allFinite(table));
                for (float v : table) {
                    EXPECT_GE(v, -1.0f);
                    EXPECT_LE(v, 1.0f);
                }
            }
        }
        EXPECT_TRUE(CurveAlgorithms::interpolate(duplicates, 0, luminance).empty());
    }
}
