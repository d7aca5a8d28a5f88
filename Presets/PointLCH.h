#pragma once

#include <type_traits>

// One point of a hue/luminance chart: position x (0..1 along the chart's axis, hue or
// luminance), adjustment amount y there, and the width of its influence along the axis.
struct PointLCH {
    double x = 0.0;
    double y = 0.0;
    float radius = 0.0f;

    PointLCH() = default;
    PointLCH(double x_, double y_, float radius_)
        : x(x_)
        , y(y_)
        , radius(radius_)
    {
    }

    // Exact comparison, no tolerance.
    bool operator==(PointLCH const& other) const { return x == other.x && y == other.y && radius == other.radius; }
    bool operator!=(PointLCH const& other) const { return !(*this == other); }
};

static_assert(std::is_trivially_copyable<PointLCH>::value, "PointLCH is copied bytewise");
