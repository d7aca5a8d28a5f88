#pragma once

// Lookup tables from edited control points: a natural cubic spline for tone curves,
// smoothed point influences for hue (periodic) and luminance charts. Stateless;
// every call may run concurrently with others.

#include "Presets/PointLCH.h"

#include <QPointF>

#include <vector>

class CurveAlgorithms {
public:
    // n samples at i / (n - 1), clamped to 0..1. A curve that cannot define a spline
    // (fewer than two points, equal x, non-finite values) gives the identity.
    static std::vector<float> interpolate(std::vector<QPointF> points, int n);
    static void interpolate(std::vector<QPointF> const& points, float* out, int n, int stride);

    // n samples of a chart over hue (wrapping around) or over luminance (ends pinned).
    // A list with non-finite values gives 0 everywhere.
    static std::vector<float> interpolateChrominance(std::vector<PointLCH> const& points, int n);
    static std::vector<float> interpolateLuminance(std::vector<PointLCH> const& points, int n);
    static void interpolateChrominance(std::vector<PointLCH> const& points, float* out, int n, int stride);
    static void interpolateLuminance(std::vector<PointLCH> const& points, float* out, int n, int stride);

    static std::vector<float> interpolate(std::vector<PointLCH> points, int n, bool luminance);
};
