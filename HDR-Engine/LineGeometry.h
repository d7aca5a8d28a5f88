#pragma once

// The straight lines of the increaser's and the cleaner's ten directions over a
// width x height image, one pass at a time.
//
// A pass is set by its kind and a slope a: the line runs down (vertical passes) or
// right (horizontal ones), and its other coordinate moves by sign(a) after every
// q = |a| steps. Vertical1 starts a line at every column of the top row, Vertical2
// at every q-th row of the side the line leaves from (rows q, 2q, ...); Horizontal3
// and Horizontal4 likewise with rows and columns swapped. A line is named by that
// start column or row; lineRange() gives the names of the running pass.

#include <algorithm>
#include <cstdlib>

// One step along a line: the major axis moves by one, the other by sign after every q
// steps (c counts the steps since its last move).
inline void stepLine(bool vertical, int sign, int q, int& x, int& y, int& c)
{
    if (vertical) {
        ++y;
        if (++c == q) {
            c = 0;
            x += sign;
        }
    } else {
        ++x;
        if (++c == q) {
            c = 0;
            y += sign;
        }
    }
}

class LineGeometry {
public:
    enum class Pass { Vertical1, Vertical2, Horizontal3, Horizontal4 };

    LineGeometry(int width, int height)
        : width_(width)
        , height_(height)
    {
    }

    // Makes pass with slope a the running one.
    void setPass(Pass pass, int a)
    {
        pass_ = pass;
        sign_ = a > 0 ? 1 : -1;
        q_ = std::max(1, std::abs(a));
    }

    bool vertical() const { return pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2; }

    // The lines of the running pass: first, first + step, ... below end.
    void lineRange(int& first, int& end, int& step) const
    {
        first = 0, end = 0, step = 1;
        switch (pass_) {
        case Pass::Vertical1:
            end = width_;
            break;
        case Pass::Vertical2:
            first = q_, end = height_, step = q_;
            break;
        case Pass::Horizontal3:
            end = height_;
            break;
        case Pass::Horizontal4:
            first = q_, end = width_, step = q_;
            break;
        }
    }

    // Number of lines of the running pass.
    int lineCount() const
    {
        int first, end, step;
        lineRange(first, end, step);
        return end > first ? (end - first + step - 1) / step : 0;
    }

    // Lines of the two passes of direction (a, b) as the increaser and the cleaner run it:
    // b = 1 the vertical passes with slope a, else the horizontal ones with slope b; each
    // pass's line count rounded up to whole groups of perItem lines.
    static int itemsOfDirection(int width, int height, int a, int b, int perItem)
    {
        LineGeometry g(width, height);
        int items = 0;
        for (Pass pass :
            { b == 1 ? Pass::Vertical1 : Pass::Horizontal3, b == 1 ? Pass::Vertical2 : Pass::Horizontal4 }) {
            g.setPass(pass, b == 1 ? a : b);
            items += (g.lineCount() + perItem - 1) / perItem;
        }
        return items;
    }

    // First point of line g of the running pass.
    void lineStart(int g, int& x, int& y) const
    {
        x = 0, y = 0;
        switch (pass_) {
        case Pass::Vertical1:
            x = g;
            break;
        case Pass::Vertical2:
            x = sign_ > 0 ? 0 : width_ - 1, y = g;
            break;
        case Pass::Horizontal3:
            y = g;
            break;
        case Pass::Horizontal4:
            x = g, y = sign_ > 0 ? 0 : height_ - 1;
            break;
        }
    }

    // Point k (any sign) of the line through (x0, y0), counted from there.
    void point(int x0, int y0, int k, int& x, int& y) const
    {
        if (vertical()) {
            x = x0 + sign_ * floorDiv(k, q_);
            y = y0 + k;
        } else {
            x = x0 + k;
            y = y0 + sign_ * floorDiv(k, q_);
        }
    }

    // Number of points from (x0, y0) to where the line leaves the image (0 outside it).
    int lineLength(int x0, int y0) const
    {
        if (!inside(x0, y0))
            return 0;
        // Points left along the major axis, and along the other one (which moves every q_ points).
        const long long major = vertical() ? height_ - y0 : width_ - x0;
        const long long minor = vertical() ? (sign_ > 0 ? width_ - x0 : x0 + 1) : (sign_ > 0 ? height_ - y0 : y0 + 1);
        return int(std::min(major, minor * q_));
    }

    bool inside(int x, int y) const { return x >= 0 && x < width_ && y >= 0 && y < height_; }

protected:
    static int floorDiv(int k, int q)
    {
        const int d = k / q;
        return (k % q != 0 && k < 0) ? d - 1 : d;
    }

    int width_;
    int height_;
    // The running pass: its kind, slope sign and step.
    Pass pass_ = Pass::Vertical1;
    int sign_ = 1;
    int q_ = 1;
};
