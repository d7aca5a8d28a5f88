#pragma once

// Ghost-removing merge of a bracketed series.
//
// mergeDown3 works in place on the series: it sorts it brightest first, then, pair
// by pair from the brightest down, overwrites the darker exposure with its brighter
// neighbour converted to the darker brightness, except where the brighter one's
// highlights clip, where the darker exposure keeps its own pixels (soft transition).
// The conversion is a tone curve found by matching the two luminance distributions
// by rank, with pixels that disagree strongly with it (moving objects) left out in
// two refinement passes. Merger3 does the work for one call.

#include "Core/Buffer2D.h"
#include "HDR-Engine/RankHistograms.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Image;

// Returns early, without an exception, once isCurrent() answers false. A series it
// cannot merge (mixed or unsupported pixel formats, different sizes, too large)
// throws std::runtime_error with a translated text before anything is changed;
// allocation failures throw std::bad_alloc. progress may be null.
void mergeDown3(std::vector<std::shared_ptr<Image>>& images, bool panorama, std::function<bool()> const& isCurrent,
    float* progress);

// Tent blurs of the given radius: reflected edges, or (360) rows that wrap around
// and columns continued in the mirrored column beyond the top and bottom. in and
// out may be the same buffer; results are limited to the positive normal floats.
template <class T> void blur(Buffer2D<T> const& in, Buffer2D<T>& out, int radius);
template <class T> void blur360(Buffer2D<T> const& in, Buffer2D<T>& out, int radius);

class Merger3 {
public:
    Merger3(int width, int height, bool panorama, std::function<bool()> const& isCurrent, float* progress,
        float progressStep);
    Merger3(const Merger3&) = delete;
    Merger3& operator=(const Merger3&) = delete;

    // One pair: highlight map, luminance matching, blend into darker.
    void mergeDown(std::shared_ptr<Image> const& darker, std::shared_ptr<Image> const& brighter);

    template <class T> void createMap(Buffer2D<T> const& brighter);
    // Finds the target luminance of every key (the darker luminance at the key's rank).
    template <class T> void merge(Buffer2D<T> const& darker, Buffer2D<T> const& brighter);
    template <class T> void update(Buffer2D<T>& darker, Buffer2D<T> const& brighter);

private:
    void step();
    // Runs body(tile, tx, ty, columns, rows) for every tile of the images, in parallel;
    // columns and rows are the tile's part inside the images.
    template <class Body> void forTiles(Body const& body) const;

    int imageWidth_;
    int imageHeight_;
    bool panorama_;
    Buffer2D<float> highlightMap_;
    Buffer2D<unsigned short> darkLuma_;
    Buffer2D<unsigned short> keys_;
    // Pixels per key, darker luminances per value, and the target luminance per key.
    RankHistograms histograms_;
    std::vector<uint32_t> keyCounts_;
    std::vector<uint32_t> valueCounts_;
    std::vector<unsigned short> targets_;
    float* progress_;
    float progressStep_;
    std::function<bool()> const& isCurrent_;
};
