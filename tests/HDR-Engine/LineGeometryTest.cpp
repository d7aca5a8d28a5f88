#include "HDR-Engine/LineGeometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pass = LineGeometry::Pass;

struct Size {
    int width;
    int height;
};

const Size kSizes[] = { { 1, 1 }, { 1, 9 }, { 9, 1 }, { 7, 3 }, { 3, 7 }, { 12, 12 }, { 31, 17 } };
// The slopes of the ten directions.
const int kSlopes[] = { 5, 2, 1, -1, -2, -6 };

// The lines of one pass, walked point by point with stepLine(), as the passes walk them.
struct Walked {
    std::vector<int> hits; // per pixel, how many lines of the pass run through it
    std::string fault; // the first disagreement with lineLength() or point()
};

class Probe : public LineGeometry {
public:
    using LineGeometry::LineGeometry;

    void walkPass(Pass pass, int a, Walked& w)
    {
        setPass(pass, a);
        int first, end, step;
        lineRange(first, end, step);
        for (int g = first; g < end; g += step) {
            int x0, y0;
            lineStart(g, x0, y0);
            const int length = lineLength(x0, y0);
            if (length < 1 && w.fault.empty())
                w.fault = "line " + std::to_string(g) + " is empty";
            int x = x0, y = y0, c = 0;
            for (int k = 0; k <= length; ++k) {
                int px, py;
                point(x0, y0, k, px, py);
                if ((px != x || py != y) && w.fault.empty())
                    w.fault = "point " + std::to_string(k) + " of line " + std::to_string(g);
                // Points 0 .. length - 1 are inside, point length is the first outside.
                if (inside(x, y) != (k < length) && w.fault.empty())
                    w.fault = "length of line " + std::to_string(g);
                if (k < length && inside(x, y))
                    ++w.hits[size_t(y * width_ + x)];
                stepLine(vertical(), sign_, q_, x, y, c);
            }
        }
    }
};

// Both vertical passes of a direction together, and both horizontal ones, run through every
// pixel exactly once; lineLength() ends each line where it leaves the image, and point() finds
// the points of the walk.
TEST(LineGeometry, TwoPassesOfADirectionCoverEveryPixelOnce)
{
    for (const Size s : kSizes) {
        for (const int a : kSlopes) {
            for (const bool vertical : { true, false }) {
                Probe probe(s.width, s.height);
                Walked w;
                w.hits.assign(size_t(s.width * s.height), 0);
                probe.walkPass(vertical ? Pass::Vertical1 : Pass::Horizontal3, a, w);
                probe.walkPass(vertical ? Pass::Vertical2 : Pass::Horizontal4, a, w);
                const std::string where = std::to_string(s.width) + "x" + std::to_string(s.height) + " slope "
                    + std::to_string(a) + (vertical ? " vertical" : " horizontal");
                EXPECT_EQ(w.fault, "") << where;
                for (int i = 0; i < s.width * s.height; ++i)
                    ASSERT_EQ(w.hits[size_t(i)], 1) << where << " pixel " << i % s.width << "," << i / s.width;
            }
        }
    }
}

// The lines of a pass are numbered by their start column or row; the second pass of a
// direction leaves the first q of them to the first pass.
TEST(LineGeometry, LineRangeAndStartsOfEachPass)
{
    struct Case {
        Pass pass;
        int a;
        int first, end, step;
        int g, x, y; // start of line g
    };
    const Case cases[] = {
        { Pass::Vertical1, 5, 0, 10, 1, 4, 4, 0 },
        { Pass::Vertical2, 5, 5, 6, 5, 5, 0, 5 },
        { Pass::Vertical2, -2, 2, 6, 2, 4, 9, 4 },
        { Pass::Horizontal3, 1, 0, 6, 1, 3, 0, 3 },
        { Pass::Horizontal4, 2, 2, 10, 2, 6, 6, 0 },
        { Pass::Horizontal4, -6, 6, 10, 6, 6, 6, 5 },
    };
    for (const Case& c : cases) {
        Probe probe(10, 6);
        probe.setPass(c.pass, c.a);
        int first, end, step, x, y;
        probe.lineRange(first, end, step);
        probe.lineStart(c.g, x, y);
        EXPECT_EQ(first, c.first) << int(c.pass) << " slope " << c.a;
        EXPECT_EQ(end, c.end) << int(c.pass) << " slope " << c.a;
        EXPECT_EQ(step, c.step) << int(c.pass) << " slope " << c.a;
        EXPECT_EQ(x, c.x) << int(c.pass) << " slope " << c.a;
        EXPECT_EQ(y, c.y) << int(c.pass) << " slope " << c.a;
    }
}

// Points before the start continue the line backwards: the other axis moves at
// k = -1, -1 - q, ... (k / q rounded down).
TEST(LineGeometry, PointsBeforeTheStart)
{
    struct Case {
        Pass pass;
        int a;
        int k;
        int x, y; // point k of the line through (5, 3)
    };
    const Case cases[] = {
        { Pass::Vertical1, -2, -1, 6, 2 },
        { Pass::Vertical1, -2, -2, 6, 1 },
        { Pass::Vertical1, -2, -3, 7, 0 },
        { Pass::Vertical1, -2, 3, 4, 6 },
        { Pass::Horizontal3, 5, -1, 4, 2 },
        { Pass::Horizontal3, 5, -5, 0, 2 },
        { Pass::Horizontal3, 5, -6, -1, 1 },
        { Pass::Horizontal3, 5, 9, 14, 4 },
    };
    for (const Case& c : cases) {
        Probe probe(10, 6);
        probe.setPass(c.pass, c.a);
        int x, y;
        probe.point(5, 3, c.k, x, y);
        EXPECT_EQ(x, c.x) << int(c.pass) << " slope " << c.a << " k " << c.k;
        EXPECT_EQ(y, c.y) << int(c.pass) << " slope " << c.a << " k " << c.k;
    }
}

} // namespace
