#include "HDR-Engine/LocalContrastStage.h"

#include "Core/Parallel.h"
#include "HDR-Engine/BlurFilter.h"
#include "HDR-Engine/ContrastCleaner.h"
#include "HDR-Engine/ContrastIncreaser.h"
#include "HDR-Engine/MicroNoiseReductor.h"

#include <chrono>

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
// A row is done one tile column at a time: S of the three rows (and the columns on either
// side, clamped to the image) is copied into a small table first.
void rowStep(Buffer2D<PointHDR>& points, int k)
{
    const int width = points.width_, height = points.height_;
    if (width <= 0 || height <= 0)
        return;
    parallel_for_(0, height, 1, [&points, k, width, height](int y) {
        const int rows[3] = {std::max(y - 1, 0), y, std::min(y + 1, height - 1)};
        const TileBuffer<PointHDR>* tiles = points.tiles_.get();
        auto rowOf = [&](int yy, int tx) { return tiles[(yy >> 5) * points.tilesX_ + tx].data + ((yy & 31) << 5); };
        for (int x0 = 0; x0 < width; x0 += 32) {
            const int tx = x0 >> 5, count = std::min(32, width - x0);
            // s[r][1 + i] is S of column x0 + i; s[r][0] and s[r][count + 1] the clamped neighbours.
            int s[3][34];
            for (int r = 0; r < 3; ++r) {
                const PointHDR* row = rowOf(rows[r], tx);
                for (int i = 0; i < count; ++i)
                    s[r][1 + i] = row[i].word(W::S);
                s[r][0] = x0 > 0 ? rowOf(rows[r], tx - 1)[31].word(W::S) : s[r][1];
                s[r][count + 1] = x0 + count < width ? rowOf(rows[r], tx + 1)[0].word(W::S) : s[r][count];
            }
            PointHDR* own = rowOf(y, tx);
            for (int i = 0; i < count; ++i) {
                const int l = i, c = i + 1, rr = i + 2;
                const int n[8] = {s[1][l], s[1][rr], s[0][c], s[2][c], s[0][l], s[2][rr], s[2][l], s[0][rr]};
                PointHDR& p = own[i];
                const int out = LocalContrastStep::rowStep(k, s[1][c], int(p.word(W::FY)), int(p.word(8)), n);
                p.setWord(W::FY, (unsigned short)out);
                p.setWord(8, (unsigned short)out);
            }
        }
    }, hardwareThreads());
}

// Runs f, adding its duration to *slot when slot is not null.
template <class F>
void timed(double* slot, F&& f)
{
    if (!slot) {
        f();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    f();
    *slot += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

LocalContrastRadii localContrastRadii(int width, int height)
{
    const int r0 = std::min(width, height);
    return LocalContrastRadii{std::max(1, 25 * r0 / 1416), std::max(1, 100 * r0 / 1416), std::max(1, 200 * r0 / 1416)};
}

void runLocalContrastStage(Buffer2D<PointHDR>& points, bool panorama, int marginX, int marginY,
                           const std::function<bool()>& stillCurrent, float* progress, float progressStep,
                           LocalContrastTimes* times)
{
    using namespace LocalContrastStep;
    auto step = [progress, progressStep] {
        if (progress)
            *progress += progressStep;
    };
    const int mx = marginX, my = marginY;
    double* const blurTime = times ? &times->blurs : nullptr;
    double* const tileTime = times ? &times->tileSteps : nullptr;
    auto blurY = [&](auto blurOf, int radius) { timed(blurTime, [&] { blurOf(points, panorama, mx, my, radius); }); };
    auto tiles = [&](auto f) { timed(tileTime, [&] { tileStep(points, f); }); };

    const LocalContrastRadii r = localContrastRadii(points.width_, points.height_);
    timed(times ? &times->noiseReduction : nullptr, [&] { microNoiseReduction(points); });

    if (!stillCurrent())
        return;
    step();
    timed(times ? &times->increaser : nullptr,
          [&] { increaseContrast(points, panorama, mx, my, stillCurrent, progress, progressStep); });

    if (!stillCurrent())
        return;
    step();
    blurY(blur<unsigned short, W::Y, W::S>, r.small);
    tiles(t1);
    blurY(blur<unsigned short, W::S, W::S>, r.large);
    tiles(t2);

    if (!stillCurrent())
        return;
    step();
    tiles(t3);
    step();

    blurY(blur<unsigned short, W::FB, W::FG>, r.middle);
    step();
    blurY(blur<short, W::Cs, W::FBs>, r.middle);
    step();
    tiles(t4);

    if (!stillCurrent())
        return;
    step();
    tiles(t5);
    blurY(blur<short, W::Ds, W::FBs>, r.middle);
    step();
    tiles(t6);

    timed(times ? &times->cleaner : nullptr, [&] { cleanContrast(points, stillCurrent, progress, progressStep); });
    if (!stillCurrent())
        return;
    tiles(t7);

    if (!stillCurrent())
        return;
    step();
    blurY(blur<unsigned short, W::FB, W::FG>, r.middle);
    step();
    blurY(blur<short, W::As, W::FBs>, r.large);
    step();
    tiles(t8);

    if (!stillCurrent())
        return;
    step();

    for (int k = 5; k >= 1; --k) {
        blurY(blur<unsigned short, W::FY, W::FY>, k + 1);
        step();
        timed(times ? &times->rowSteps : nullptr, [&] { rowStep(points, k); });
        tiles([k](PointHDR& p) { t9(p, k); });
        if (!stillCurrent())
            return;
        step();
    }

    tiles(t10);
}
