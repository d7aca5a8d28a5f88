// A benchmark document filled record by record on all cores: record(x, y, p) sets the fields of
// the zeroed record p at (x, y), padding included.
#pragma once

#include "Core/Parallel.h"
#include "HDR-Engine/HDRImage.h"

#include <cstring>
#include <memory>

template <class Record> std::shared_ptr<HDRImage> tiledPicture(int w, int h, Record const& record)
{
    Buffer2D<PointHDR> pixels(w, h);
    const int tilesX = pixels.tilesX_;
    parallel_for_(
        0, pixels.tilesCount(), 1,
        [&](int t) {
            PointHDR* d = pixels.tile(t).data;
            const int tx = t % tilesX, ty = t / tilesX;
            for (int i = 0; i < 1024; ++i) {
                PointHDR& p = d[i];
                std::memset(&p, 0, sizeof p);
                record(tx * 32 + (i & 31), ty * 32 + (i >> 5), p);
            }
        },
        hardwareThreads());
    return std::make_shared<HDRImage>(pixels, false);
}
