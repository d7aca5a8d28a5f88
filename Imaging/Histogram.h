#pragma once

// Histogram: 256 bins of red, green, blue and luminance counts, smoothed over
// three bins, with five display scales and a valid flag. Plain data, copied whole.
//
// update() counts the pixels of an RGB image in one parallel pass over its rows,
// reading tile memory directly (no tile initializer runs), with one private bin
// array per worker that is merged afterwards. A pass that makes the pixels tile by
// tile counts them as it goes with Counts and ends with finish().

#include "Core/Buffer2D.h"
#include "Core/ElementTraits.h"
#include "Core/Parallel.h"
#include "Imaging/ColorRGB.h"

#include <vector>

namespace Detail {

// 8-bit histogram level of a sample.
inline int histogramLevel(unsigned char v)
{
    return v;
}
inline int histogramLevel(unsigned short v)
{
    return (v + 128) / 257;
}
inline int histogramLevel(float v)
{
    return truncToInt(v * 255.0f) & 255;
}

// Luminance level of three 8-bit levels, 0 to 255.
inline int luminanceLevel(int r, int g, int b)
{
    return int((0.299f * float(r) + 0.587f * float(g)) + 0.114f * float(b));
}

} // namespace Detail

struct Histogram {
    struct Bin {
        float r, g, b, y;
    };

    Bin bins[256] = {};
    float rgbScale = 0.0f;
    float rScale = 0.0f;
    float gScale = 0.0f;
    float bScale = 0.0f;
    float yScale = 0.0f;
    bool valid = false;

    // The bins of a count spread over a pool's workers, one array per worker.
    class Counts {
    public:
        Counts()
            : workers(int(hardwareThreads()))
            , perWorker(size_t(workers) * 256, Bin { 0.0f, 0.0f, 0.0f, 0.0f })
        {
        }
        // Adds the top-left width x height pixels of a tile to the bins of the calling worker.
        template <class T, bool P> void add(const TileBuffer<ColorRGB<T, P>>& tile, int width, int height)
        {
            Bin* bins = workerBins();
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    Histogram::add(bins, tile.data[(y << 5) | x]);
        }

    private:
        friend struct Histogram;
        Bin* workerBins() { return perWorker.data() + size_t(workerIndex()) * 256; }

        int workers;
        std::vector<Bin> perWorker;
    };

    // Recomputes every field from the pixels of an RGB image.
    template <class ImageType> void update(const ImageType& image) { count(image); }
    // Sets every field from the counts of a finished pass.
    void finish(const Counts& counts) { finish(counts.perWorker, counts.workers); }

    float y(int i) const { return bins[i].y * yScale; }
    float r(int i) const { return bins[i].r * rScale; }
    float g(int i) const { return bins[i].g * gScale; }
    float b(int i) const { return bins[i].b * bScale; }

private:
    template <class T, bool P> static void add(Bin* bins, const ColorRGB<T, P>& p)
    {
        const int r = Detail::histogramLevel(p.r);
        const int g = Detail::histogramLevel(p.g);
        const int b = Detail::histogramLevel(p.b);
        bins[r].r += 1.0f;
        bins[g].g += 1.0f;
        bins[b].b += 1.0f;
        bins[Detail::luminanceLevel(r, g, b)].y += 1.0f;
    }
    template <class T, bool P> void count(const Buffer2D<ColorRGB<T, P>>& buffer);

    // Merges the per-worker arrays (workers x 256 bins), smooths, scales, sets valid.
    void finish(const std::vector<Bin>& perWorker, int workers);
};

template <class T, bool P> void Histogram::count(const Buffer2D<ColorRGB<T, P>>& buffer)
{
    Counts counts;
    const TileBuffer<ColorRGB<T, P>>* tiles = buffer.tiles_.get();
    const int tilesX = buffer.tilesX_;
    const int width = buffer.width();
    parallel_for_(
        0, buffer.height(), 1,
        [&counts, tiles, tilesX, width](int y) {
            Bin* bins = counts.workerBins();
            const TileBuffer<ColorRGB<T, P>>* row = tiles + (y >> 5) * tilesX;
            const int offset = (y & 31) << 5;
            for (int x = 0; x < width; ++x)
                add(bins, row[x >> 5].data[offset | (x & 31)]);
        },
        unsigned(counts.workers));
    finish(counts);
}
