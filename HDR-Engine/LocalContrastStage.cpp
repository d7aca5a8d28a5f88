#include "HDR-Engine/LocalContrastStage.h"

#include "Core/Parallel.h"
#include "HDR-Engine/BlurFilter.h"
#include "HDR-Engine/ContrastCleaner.h"
#include "HDR-Engine/ContrastIncreaser.h"
#include "HDR-Engine/MicroNoiseReductor.h"

namespace {

namespace W = PointHDRWord;

template <class T, int src, int dst>
void blur(Buffer2D<PointHDR>& points, bool panorama, int marginX, int marginY, int radius)
{
    if (panorama)
        BlurFilter360<T, PointHDR, src, dst>::blur2D(points, points, marginX, marginY, radius);
    else
        BlurFilter<T, PointHDR, src, dst>::blur2D(points, points, radius);
}

// Every element of every tile, the ones beyond the image included.
template <class Step>
void tileStep(Buffer2D<PointHDR>& points, Step step)
{
    TileBuffer<PointHDR>* tiles = points.tiles_.get();
    const int count = points.tilesX_ * points.tilesY_;
    if (count <= 0)
        return;
    parallel_for_(0, count, 1, [tiles, &step](int t) {
        PointHDR* p = tiles[t].data;
        for (int i = 0; i < 1024; ++i)
            step(p[i]);
    }, hardwareThreads());
}

// The neighbourhood-limited step R(k): reads S of three rows, writes FY and word 8 of its own.
void rowStep(Buffer2D<PointHDR>& points, int k)
{
    const int width = points.width_, height = points.height_;
    if (width <= 0 || height <= 0)
        return;
    parallel_for_(0, height, 1, [&points, k, width, height](int y) {
        auto S = [&points](int x, int yy) { return int(elementOf(points, x, yy).word(W::S)); };
        const int up = std::max(y - 1, 0), down = std::min(y + 1, height - 1);
        for (int x = 0; x < width; ++x) {
            const int left = std::max(x - 1, 0), right = std::min(x + 1, width - 1);
            PointHDR& p = elementOf(points, x, y);
            const int n[8] = {S(left, y),    S(right, y),     S(x, up),        S(x, down),
                              S(left, up),   S(right, down),  S(left, down),   S(right, up)};
            const int out = LocalContrastStep::rowStep(k, int(p.word(W::S)), int(p.word(W::FY)), int(p.word(8)), n);
            p.setWord(W::FY, (unsigned short)out);
            p.setWord(8, (unsigned short)out);
        }
    }, hardwareThreads());
}

} // namespace

LocalContrastRadii localContrastRadii(int width, int height)
{
    const int r0 = std::min(width, height);
    return LocalContrastRadii{std::max(1, 25 * r0 / 1416), std::max(1, 100 * r0 / 1416), std::max(1, 200 * r0 / 1416)};
}

void runLocalContrastStage(Buffer2D<PointHDR>& points, bool panorama, int marginX, int marginY,
                           const std::function<bool()>& stillCurrent, float* progress, float progressStep)
{
    using namespace LocalContrastStep;
    auto step = [progress, progressStep] {
        if (progress)
            *progress += progressStep;
    };
    const int mx = marginX, my = marginY;

    const LocalContrastRadii r = localContrastRadii(points.width_, points.height_);
    microNoiseReduction(points);

    if (!stillCurrent())
        return;
    step();
    increaseContrast(points, panorama, mx, my, stillCurrent, progress, progressStep);

    if (!stillCurrent())
        return;
    step();
    blur<unsigned short, W::Y, W::S>(points, panorama, mx, my, r.small);
    tileStep(points, t1);
    blur<unsigned short, W::S, W::S>(points, panorama, mx, my, r.large);
    tileStep(points, t2);

    if (!stillCurrent())
        return;
    step();
    tileStep(points, t3);
    step();

    blur<unsigned short, W::FB, W::FG>(points, panorama, mx, my, r.middle);
    step();
    blur<short, W::Cs, W::FBs>(points, panorama, mx, my, r.middle);
    step();
    tileStep(points, t4);

    if (!stillCurrent())
        return;
    step();
    tileStep(points, t5);
    blur<short, W::Ds, W::FBs>(points, panorama, mx, my, r.middle);
    step();
    tileStep(points, t6);

    cleanContrast(points, stillCurrent, progress, progressStep);
    if (!stillCurrent())
        return;
    tileStep(points, t7);

    if (!stillCurrent())
        return;
    step();
    blur<unsigned short, W::FB, W::FG>(points, panorama, mx, my, r.middle);
    step();
    blur<short, W::As, W::FBs>(points, panorama, mx, my, r.large);
    step();
    tileStep(points, t8);

    if (!stillCurrent())
        return;
    step();

    for (int k = 5; k >= 1; --k) {
        blur<unsigned short, W::FY, W::FY>(points, panorama, mx, my, k + 1);
        step();
        rowStep(points, k);
        tileStep(points, [k](PointHDR& p) { t9(p, k); });
        if (!stillCurrent())
            return;
        step();
    }

    tileStep(points, t10);
}
