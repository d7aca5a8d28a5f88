#pragma once

// Finds the markers of a synthetic series (a dark square patch with a bright
// round spot) in a picture and measures their centres to a fraction of a pixel.
//
// Method: around the expected place, every candidate centre is scored by the
// mean of its 3 x 3 core minus the mean of the square ring at distance 14 (inside
// the dark patch); the best candidate is refined by an intensity-weighted centroid
// of the 13 x 13 window above the ring level, iterated on the new centre. The
// spot is radially symmetric, so clipping in bright frames keeps its centre.

#include <QString>

#include <vector>

class MarkerFinder {
public:
    // Loads a picture of any depth as grey [0, 1]; false with error on failure.
    bool load(QString const& path, QString* error);

    int width() const { return width_; }
    int height() const { return height_; }

    // The marker centre nearest to (x, y) within radius pixels; false when no clear spot was found.
    bool find(float x, float y, int radius, float& foundX, float& foundY) const;

private:
    float at(int x, int y) const { return grey_[size_t(y) * size_t(width_) + size_t(x)]; }

    int width_ = 0;
    int height_ = 0;
    std::vector<float> grey_;
};
