#include "Presets/CurveAlgorithms.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// cos(x) for |x| <= pi from its Taylor series in double, rounded to float. Only additions,
// multiplications and divisions: the same bits on every processor, unlike the C library's
// cosf, whose fused multiply-add variant may round differently.
float cosine(float x)
{
    const double x2 = double(x) * double(x);
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= 15; ++k) {
        term = -term * x2 / double((2 * k - 1) * (2 * k));
        sum += term;
    }
    return float(sum);
}

// One node of a chart before smoothing: a user point or an added end point, or a zero
// at the border of a point's influence.
struct Anchor {
    float x;
    float y;
    bool point;
};

bool byAnchorX(Anchor const& a, Anchor const& b)
{
    return a.x < b.x;
}

void identityTable(float* out, int n, int stride)
{
    for (int i = 0; i < n; ++i)
        out[std::ptrdiff_t(i) * stride] = n > 1 ? float(i) / float(n - 1) : 0.0f;
}

// Natural cubic spline through the points, sampled at i / (n - 1). False when the points
// do not define a spline; out is then left alone.
bool splineTable(std::vector<QPointF>& points, float* out, int n, int stride)
{
    for (QPointF& p : points) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return false;
        p.setX(std::clamp(p.x(), 0.0, 1.0));
        p.setY(std::clamp(p.y(), 0.0, 1.0));
    }
    std::stable_sort(points.begin(), points.end(), [](QPointF const& a, QPointF const& b) { return a.x() < b.x(); });
    const int N = int(points.size());
    if (N < 2)
        return false;
    for (int i = 1; i < N; ++i) {
        if (!(points[size_t(i)].x() > points[size_t(i - 1)].x()))
            return false;
    }

    auto x = [&](int i) { return points[size_t(i)].x(); };
    auto y = [&](int i) { return points[size_t(i)].y(); };

    std::vector<float> y2(size_t(N), 0.0f);
    std::vector<float> u(size_t(N), 0.0f);
    for (int i = 1; i < N - 1; ++i) {
        const double left = x(i) - x(i - 1);
        const double right = x(i + 1) - x(i);
        const double both = x(i + 1) - x(i - 1);
        const float sig = float(left / both);
        const float p = sig * y2[size_t(i - 1)] + 2.0f;
        y2[size_t(i)] = (sig - 1.0f) / p;
        const float slopes = float((y(i + 1) - y(i)) / right) - float((y(i) - y(i - 1)) / left);
        u[size_t(i)] = (6.0f * slopes / float(both) - sig * u[size_t(i - 1)]) / p;
    }
    y2[size_t(N - 1)] = 0.0f;
    for (int k = N - 2; k >= 0; --k)
        y2[size_t(k)] = y2[size_t(k)] * y2[size_t(k + 1)] + u[size_t(k)];

    std::vector<float> values(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const float s = n > 1 ? float(i) / float(n - 1) : 0.0f;
        float value;
        if (s < x(0)) {
            value = float(y(0));
        } else if (s > x(N - 1)) {
            value = float(y(N - 1));
        } else {
            int lo = 0;
            int hi = N - 1;
            while (hi - lo > 1) {
                const int mid = (lo + hi) / 2;
                if (x(mid) > s)
                    hi = mid;
                else
                    lo = mid;
            }
            const double h = x(hi) - x(lo);
            const float A = float((x(hi) - s) / h);
            const float B = float((s - x(lo)) / h);
            value = float(A * y(lo) + B * y(hi))
                + ((A * A * A - A) * y2[size_t(lo)] + (B * B * B - B) * y2[size_t(hi)]) * float(h * h / 6.0);
            if (!std::isfinite(value))
                return false;
            value = std::clamp(value, 0.0f, 1.0f);
        }
        values[size_t(i)] = value;
    }
    for (int i = 0; i < n; ++i)
        out[std::ptrdiff_t(i) * stride] = values[size_t(i)];
    return true;
}

// Anchors of a chart over hue: the axis wraps, the first point repeats one period on.
std::vector<Anchor> applyRadiusesChrominance(std::vector<PointLCH> const& points, int m)
{
    const size_t P = points.size();
    std::vector<float> left(P + 1);
    std::vector<float> right(P);
    for (size_t i = 0; i < P; ++i) {
        left[i] = float(points[i].x - points[i].radius);
        right[i] = float(points[i].x + points[i].radius);
    }
    left[P] = float(points[0].x - points[0].radius + m);

    std::vector<Anchor> anchors;
    anchors.reserve(3 * P + 1);
    anchors.push_back({ float(points[0].x), float(points[0].y), true });
    for (size_t i = 0; i < P; ++i) {
        if (right[i] < left[i + 1]) {
            anchors.push_back({ std::max(right[i], 0.0f), 0.0f, false });
            anchors.push_back({ std::max(left[i + 1], 0.0f), 0.0f, false });
        }
        if (i + 1 < P)
            anchors.push_back({ float(points[i + 1].x), float(points[i + 1].y), true });
    }
    anchors.push_back({ float(points[0].x + m), float(points[0].y), true });
    std::stable_sort(anchors.begin(), anchors.end(), byAnchorX);
    return anchors;
}

// Anchors of a chart over luminance: both ends pinned at 0 unless a point sits there.
std::vector<Anchor> applyRadiusesLuminance(std::vector<PointLCH> const& points, int m)
{
    const float E = float(m - 1);
    std::vector<Anchor> all;
    all.reserve(3 * points.size() + 2);
    for (PointLCH const& p : points) {
        if (p.x > 0.0)
            all.push_back({ std::max(float(p.x - p.radius), 0.0f), 0.0f, false });
        all.push_back({ float(p.x), float(p.y), true });
        if (p.x < E)
            all.push_back({ std::min(float(p.x + p.radius), E), 0.0f, false });
    }
    if (all.front().x > 0.0f)
        all.insert(all.begin(), Anchor { 0.0f, 0.0f, true });
    if (all.back().x < E)
        all.push_back({ E, 0.0f, true });

    // Where one point's right border and the next point's left border cross, the two
    // influences meet without dropping to 0.
    const size_t L = all.size();
    std::vector<Anchor> anchors;
    anchors.reserve(L);
    anchors.push_back(all[0]);
    size_t i = 1;
    while (i + 1 < L) {
        if (all[i].point || all[i + 1].point) {
            anchors.push_back(all[i]);
            ++i;
        } else {
            const bool keep = all[i + 1].x > all[i].x;
            if (keep) {
                anchors.push_back(all[i]);
                if (i + 2 < L)
                    anchors.push_back(all[i + 1]);
            }
            i += 2;
        }
    }
    if (L > 1)
        anchors.push_back(all[L - 1]);
    std::stable_sort(anchors.begin(), anchors.end(), byAnchorX);
    return anchors;
}

// m samples over the anchor index, the anchors taken as equally spaced and wrapping,
// smoothed with a raised-cosine kernel.
std::vector<float> basicInterpolate(std::vector<Anchor> const& anchors, int m)
{
    const int K = int(anchors.size());
    std::vector<float> samples(size_t(m), 0.0f);
    const float spacing = float(m) / float(K);
    const int shift = m / (2 * K);
    const float pi = 3.1415927f;
    for (int j = 0; j < m; ++j) {
        const float t = (float(j) + 0.5f) / spacing;
        const int first = int(std::floor(t - 1.0f));
        const int last = int(std::ceil(t + 1.0f));
        float sum = 0.0f;
        float weights = 0.0f;
        for (int k = first; k <= last; ++k) {
            const float d = t - float(k) - 0.5f;
            if (d < -1.0f || d > 1.0f)
                continue;
            const float w = cosine(pi * d) + 1.0f;
            const int index = k < 0 ? K - 1 : (k >= K ? 0 : k);
            sum += w * anchors[size_t(index)].y;
            weights += w;
        }
        int target = j - shift;
        if (target < 0)
            target += m;
        samples[size_t(target)] = weights > 0.0f ? sum / weights : 0.0f;
    }
    return samples;
}

// Lays each segment between neighbouring anchors linearly onto its share of the
// smoothed curve; m / 4 results.
std::vector<float> geometryCorrection(std::vector<float> const& samples, std::vector<Anchor> const& anchors)
{
    const int m = int(samples.size());
    const int K = int(anchors.size());
    std::vector<float> result(size_t(m / 4), 0.0f);
    if (m < 4)
        return result;
    if (K != 1) {
        const float c = float(m) / float(K);
        for (int i = 0; i + 1 < K; ++i) {
            const int g = int(anchors[size_t(i)].x);
            const int f = int(anchors[size_t(i + 1)].x);
            if (f < g)
                continue;
            const float h = f > g ? c / float(f - g) : 0.0f;
            for (int o = g;; o += 4) {
                const float pos = float(o - g) * h + float(i) * c;
                const int r = int(pos);
                const float a = pos - float(r);
                result[size_t((o % m) / 4)] = a * samples[size_t((r + 1) % m)] + (1.0f - a) * samples[size_t(r % m)];
                if (o + 4 > f)
                    break;
            }
        }
    }
    for (Anchor const& a : anchors)
        result[size_t((int(a.x) % m) / 4)] = a.y;
    return result;
}

void store(std::vector<float> const& values, float* out, int n, int stride)
{
    for (int i = 0; i < n; ++i)
        out[std::ptrdiff_t(i) * stride] = values[size_t(i)];
}

} // namespace

std::vector<float> CurveAlgorithms::interpolate(std::vector<QPointF> points, int n)
{
    if (n <= 0)
        return {};
    std::vector<float> values(static_cast<size_t>(n));
    if (!splineTable(points, values.data(), n, 1))
        identityTable(values.data(), n, 1);
    return values;
}

void CurveAlgorithms::interpolate(std::vector<QPointF> const& points, float* out, int n, int stride)
{
    if (n <= 0)
        return;
    std::vector<QPointF> copy = points;
    if (!splineTable(copy, out, n, stride))
        identityTable(out, n, stride);
}

std::vector<float> CurveAlgorithms::interpolateChrominance(std::vector<PointLCH> const& points, int n)
{
    return interpolate(points, n, false);
}

std::vector<float> CurveAlgorithms::interpolateLuminance(std::vector<PointLCH> const& points, int n)
{
    return interpolate(points, n, true);
}

void CurveAlgorithms::interpolateChrominance(std::vector<PointLCH> const& points, float* out, int n, int stride)
{
    if (n > 0)
        store(interpolate(points, n, false), out, n, stride);
}

void CurveAlgorithms::interpolateLuminance(std::vector<PointLCH> const& points, float* out, int n, int stride)
{
    if (n > 0)
        store(interpolate(points, n, true), out, n, stride);
}

std::vector<float> CurveAlgorithms::interpolate(std::vector<PointLCH> points, int n, bool luminance)
{
    if (n <= 0)
        return {};
    // The working resolution is 4n; beyond int range nothing sensible can be computed.
    if (n > (1 << 28))
        return std::vector<float>(size_t(n), 0.0f);

    // Damaged input: a non-finite value leaves the chart flat; positions, amounts and
    // radii are held to the chart's ranges (a radius of 2 already spans every axis).
    for (PointLCH& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.radius))
            return std::vector<float>(size_t(n), 0.0f);
        p.x = std::clamp(p.x, 0.0, 1.0);
        p.y = std::clamp(p.y, -1.0, 1.0);
        p.radius = std::min(p.radius, 2.0f);
    }
    if (points.empty())
        points.push_back(PointLCH(0.0, 0.0, 0.3f));
    std::stable_sort(points.begin(), points.end(), [](PointLCH const& a, PointLCH const& b) { return a.x < b.x; });

    const int m = 4 * n;
    for (PointLCH& p : points) {
        p.x = p.x * (m - 1);
        p.radius = std::max(p.radius, 0.02f) * float(m - 1) / 1.99999f;
    }

    const std::vector<Anchor> anchors
        = luminance ? applyRadiusesLuminance(points, m) : applyRadiusesChrominance(points, m);
    return geometryCorrection(basicInterpolate(anchors, m), anchors);
}
