#include "HDR-Engine/LocalContrastStage.h"

#include "Core/Parallel.h"
#include "Core/Progress.h"
#include "HDR-Engine/BlurFilter.h"
#include "HDR-Engine/ContrastCleaner.h"
#include "HDR-Engine/ContrastIncreaser.h"
#include "HDR-Engine/MicroNoiseReductor.h"

#include <chrono>

namespace {

namespace W = PointHDRWord;

using NoStep = BlurDetail::NoStep;

// A blur with a tile step fused before it (pre) and one after it (post).
template <class T, int src, int dst, class Pre = NoStep, class Post = NoStep>
void blur(Buffer2D<PointHDR>& points, bool panorama, int marginX, int marginY, int radius, Pre pre = Pre(),
    Post post = Post())
{
    if (panorama)
        BlurFilter360<T, PointHDR, src, dst>::blur2D(points, points, marginX, marginY, radius, pre, post);
    else
        BlurFilter<T, PointHDR, src, dst>::blur2D(points, points, radius, pre, post);
}

// Every element of every tile, the ones beyond the image included.
template <class Step> void tileStep(Buffer2D<PointHDR>& points, Step step)
{
    TileBuffer<PointHDR>* tiles = points.tiles_.get();
    const int count = points.tilesX_ * points.tilesY_;
    if (count <= 0)
        return;
    parallel_for_(
        0, count, 1,
        [tiles, &step](int t) {
            PointHDR* p = tiles[t].data;
            for (int i = 0; i < 1024; ++i)
                step(p[i]);
        },
        hardwareThreads());
}

// The neighbourhood-limited step R(k) as a post step of the FY blur, on a run of row y,
// columns x .. x + count - 1 of one tile: reads S of rows y - 1 .. y + 1 (clamped to the
// image), which the blur does not write, and FY and word 8 of its own pixels, which it
// writes. Elements beyond the image are left alone.
struct RowStep {
    const Buffer2D<PointHDR>* points;
    int k;

    void operator()(PointHDR* own, int x, int y, int count) const
    {
        const int width = points->width_, height = points->height_;
        if (y >= height || x >= width)
            return;
        count = std::min(count, width - x);
        // s[r][1 + i] is S of column x + i in row y - 1 + r (clamped); s[r][0] and
        // s[r][count + 1] the clamped neighbours.
        alignas(16) float s[3][36];
        for (int r = 0; r < 3; ++r) {
            const int yy = std::clamp(y - 1 + r, 0, height - 1);
            const PointHDR* row = elementPtr(*points, x, yy);
            for (int i = 0; i < count; ++i)
                s[r][1 + i] = row[i].word(W::S);
            s[r][0] = x > 0 ? elementPtr(*points, x - 1, yy)->word(W::S) : s[r][1];
            s[r][count + 1] = x + count < width ? elementPtr(*points, x + count, yy)->word(W::S) : s[r][count];
        }
        const float* up = s[0];
        const float* mid = s[1];
        const float* down = s[2];
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            PointHDR* q = own + i;
            auto load = [](const float* f) { return SSEfloat::loadUnaligned(f); };
            const SSEfloat n[8] = { load(mid + i), load(mid + i + 2), load(up + i + 1), load(down + i + 1),
                load(up + i), load(down + i + 2), load(down + i), load(up + i + 2) };
            const SSEfloat fy
                = SSEfloat::fromInts(q[0].word(W::FY), q[1].word(W::FY), q[2].word(W::FY), q[3].word(W::FY));
            const SSEfloat e = SSEfloat::fromInts(q[0].word(8), q[1].word(8), q[2].word(8), q[3].word(8));
            int32_t out[4];
            LocalContrastStep::rowStep4(k, load(mid + i + 1), fy, e, n, out);
            for (int j = 0; j < 4; ++j) {
                q[j].setWord(W::FY, (unsigned short)out[j]);
                q[j].setWord(8, (unsigned short)out[j]);
            }
        }
        for (; i < count; ++i) {
            const int l = i, c = i + 1, rr = i + 2;
            const int n[8] = { int(mid[l]), int(mid[rr]), int(up[c]), int(down[c]), int(up[l]), int(down[rr]),
                int(down[l]), int(up[rr]) };
            PointHDR& p = own[i];
            const int out = LocalContrastStep::rowStep(k, int(mid[c]), int(p.word(W::FY)), int(p.word(8)), n);
            p.setWord(W::FY, (unsigned short)out);
            p.setWord(8, (unsigned short)out);
        }
    }
};

// The increaser's and the cleaner's parts of the progress, in steps: with the 22 steps of
// the blurs and the controller's 7 the creation's 153, each part's share close to its share
// of the time.
constexpr float kIncreaserSteps = 56.0f;
constexpr float kCleanerSteps = 68.0f;

// Runs f, adding its duration to *slot when slot is not null.
template <class F> void timed(double* slot, F&& f)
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
    return LocalContrastRadii { std::max(1, 25 * r0 / 1416), std::max(1, 100 * r0 / 1416),
        std::max(1, 200 * r0 / 1416) };
}

void runLocalContrastStage(Buffer2D<PointHDR>& points, bool panorama, int marginX, int marginY,
    const std::function<bool()>& stillCurrent, float* progress, float progressStep, LocalContrastTimes* times)
{
    using namespace LocalContrastStep;
    auto step = [progress, progressStep] { addProgress(progress, progressStep); };
    const int mx = marginX, my = marginY;
    double* const blurTime = times ? &times->blurs : nullptr;
    double* const tileTime = times ? &times->tileSteps : nullptr;
    auto tiles = [&](auto f) { timed(tileTime, [&] { tileStep(points, f); }); };

    const LocalContrastRadii r = localContrastRadii(points.width_, points.height_);
    timed(times ? &times->noiseReduction : nullptr, [&] { microNoiseReduction(points); });

    if (!stillCurrent())
        return;
    step();
    timed(times ? &times->increaser : nullptr,
        [&] { increaseContrast(points, panorama, mx, my, stillCurrent, progress, kIncreaserSteps * progressStep); });

    // Tile steps run fused into the blur next to them: before a blur on the rows it reads,
    // after it on the columns it has finished.
    const auto T1 = [](PointHDR& p) { t1(p); };
    const auto T2 = [](PointHDR& p) { t2(p); };
    const auto T3 = [](PointHDR& p) { t3(p); };
    const auto T4 = [](PointHDR& p) { t4(p); };
    const auto T5 = [](PointHDR& p) { t5(p); };
    const auto T6 = [](PointHDR& p) { t6(p); };
    const auto T7 = [](PointHDR& p) { t7(p); };
    const auto T8 = [](PointHDR& p) { t8(p); };
    const NoStep none;
    auto blurWith
        = [&](auto blurOf, int radius) { timed(blurTime, [&] { blurOf(points, panorama, mx, my, radius); }); };

    if (!stillCurrent())
        return;
    step();
    blurWith([&](auto&&... a) { blur<unsigned short, W::Y, W::S>(a..., none, T1); }, r.small);
    blurWith([&](auto&&... a) { blur<unsigned short, W::S, W::S>(a..., none, T2); }, r.large);

    if (!stillCurrent())
        return;
    step();
    step();

    blurWith([&](auto&&... a) { blur<unsigned short, W::FB, W::FG>(a..., T3, none); }, r.middle);
    step();
    blurWith([&](auto&&... a) { blur<short, W::Cs, W::FBs>(a..., none, T4); }, r.middle);
    step();

    if (!stillCurrent())
        return;
    step();
    blurWith([&](auto&&... a) { blur<short, W::Ds, W::FBs>(a..., T5, T6); }, r.middle);
    step();

    timed(times ? &times->cleaner : nullptr,
        [&] { cleanContrast(points, stillCurrent, progress, kCleanerSteps * progressStep); });
    if (!stillCurrent())
        return;

    if (!stillCurrent())
        return;
    step();
    blurWith([&](auto&&... a) { blur<unsigned short, W::FB, W::FG>(a..., T7, none); }, r.middle);
    step();
    blurWith([&](auto&&... a) { blur<short, W::As, W::FBs>(a..., none, T8); }, r.large);
    step();

    if (!stillCurrent())
        return;
    step();

    // R(k) runs in the blur of FY, on the pixels it has finished; T9(k) of each detail
    // iteration before the next iteration's blur.
    for (int k = 5; k >= 1; --k) {
        const RowStep R { &points, k };
        if (k == 5)
            blurWith([&](auto&&... a) { blur<unsigned short, W::FY, W::FY>(a..., none, R); }, k + 1);
        else
            blurWith(
                [&, k](auto&&... a) {
                    blur<unsigned short, W::FY, W::FY>(
                        a..., [k](PointHDR& p) { t9(p, k + 1); }, R);
                },
                k + 1);
        step();
        if (!stillCurrent())
            return;
        step();
    }

    tiles([](PointHDR& p) {
        t9(p, 1);
        t10(p);
    });
}
