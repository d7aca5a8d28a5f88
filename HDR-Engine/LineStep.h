#pragma once

// One step along a line of the increaser's and the cleaner's ten directions: the major
// axis moves by one, the other by sign after every q steps (c counts the steps since its
// last move).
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
