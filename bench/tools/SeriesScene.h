#pragma once

// A synthetic bracketed series: a textured scene of linear radiance (sky with a
// sun and clouds, fractal ground texture, lit facades, dark shadows) with
// high-contrast markers at known scene positions, rendered into exposures that may
// be shifted, keystoned and show a coloured disc at a different place in each frame.
//
// Coordinates: frame pixel (x, y) of a frame shifted by (dx, dy) shows the scene
// point (x - dx, y - dy): the content moves by (+dx, +dy). Frame 0 is never
// shifted and is the darkest, so it is the reference of both aligners.

#include <QString>

#include <vector>

struct SeriesFrame {
    float gain = 1.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    float keystone = 0.0f; // top corners moved inward by this many pixels
    float discX = -1.0f; // moving object centre in scene pixels; negative: none
    float discY = -1.0f;
};

struct SeriesMarker {
    float x = 0.0f;
    float y = 0.0f;
};

struct SeriesDescription {
    int width = 0;
    int height = 0;
    std::vector<SeriesFrame> frames;
    std::vector<SeriesMarker> markers;

    // The markers at their fixed places, away from the edges and the disc path.
    void placeMarkers();
    // The largest shift component of any frame, rounded up.
    int maxShift() const;
    bool write(QString const& path) const;
    bool read(QString const& path, QString* error);
};

// Linear radiance of the scene at (u, v) (scene pixels), without the moving object.
void sceneRadiance(SeriesDescription const& series, float u, float v, float rgb[3]);

// Renders frame index into packed 16-bit RGBX rows (4 samples a pixel, gamma 1/2.2,
// a little sensor noise) on all cores. row(y) returns row y of the frame.
void renderFrame(SeriesDescription const& series, int index, unsigned short* (*row)(void*, int), void* context);
