#include "HDR-Engine/Alignment.h"

#include "Core/Parallel.h"
#include "Core/Progress.h"
#include "HDR-Engine/CountingSort.h"
#include "HDR-Engine/RankMatching.h"
#include "HDR-Engine/SeriesPixels.h"
#include "HDR-Engine/TileAccess.h"
#include "Imaging/ImageRGB.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Grey values of the matched pair lie in 8192..65535; a grey above brightLimit
// counts as clipped.
constexpr unsigned greyBase = 8192;
constexpr unsigned greyRange = 65535 - greyBase;
constexpr unsigned brightLimit = 61599;
constexpr int outlierDistance = 13107;
constexpr int maxIterations = 10;

template <class T>
inline unsigned short greyOf(const T& p)
{
    using S = PixelSamples<T>;
    return (unsigned short)clampTruncate(S::luma(p) * 65535.0f / S::max, 65535.0f);
}

// Bilinear warp of source into target; store(targetElement, sample) receives the
// four neighbours and the fractions. Pixels whose sample lies outside the source
// keep their value.
template <class T, class Store>
void warp(Buffer2D<T> const& source, Buffer2D<T>& target, Aligner::Coordinates const& c, Store store)
{
    const int W = source.width(), H = source.height();
    const int tw = std::min(W, target.width()), th = std::min(H, target.height());
    if (tw <= 0 || th <= 0)
        return;
    const float invW = 1.0f / float(W), invH = 1.0f / float(H);
    parallel_for_(0, th, 1, [&](int y) {
        const float fy = float(y) * invH;
        const float ul = float(c[Aligner::TopLeftX]) + float(c[Aligner::BottomLeftX] - c[Aligner::TopLeftX]) * fy;
        const float vl =
            float(c[Aligner::TopLeftY]) + float(H + c[Aligner::BottomLeftY] - c[Aligner::TopLeftY]) * fy;
        const float ur =
            float(W + c[Aligner::TopRightX]) + float(c[Aligner::BottomRightX] - c[Aligner::TopRightX]) * fy;
        const float vr =
            float(c[Aligner::TopRightY]) + float(H + c[Aligner::BottomRightY] - c[Aligner::TopRightY]) * fy;
        for (int x = 0; x < tw; ++x) {
            const float fx = float(x) * invW;
            const float u = ul + (ur - ul) * fx;
            const float v = vl + (vr - vl) * fx;
            // Truncation toward zero: the sample is inside when trunc(u) is in 0..W-1.
            if (!(u > -1.0f && u < float(W) && v > -1.0f && v < float(H)))
                continue;
            const int iu = int(u), iv = int(v);
            const int iu1 = iu + 1 < W ? iu + 1 : iu;
            const int iv1 = iv + 1 < H ? iv + 1 : iv;
            store(elementOf(target, x, y), elementOf(source, iu, iv), elementOf(source, iu1, iv),
                  elementOf(source, iu, iv1), elementOf(source, iu1, iv1), u - float(iu), v - float(iv));
        }
    }, hardwareThreads());
}

inline float bilinear(float s00, float s10, float s01, float s11, float fx, float fy)
{
    return (s00 * (1.0f - fx) + s10 * fx) * (1.0f - fy) + (s01 * (1.0f - fx) + s11 * fx) * fy;
}

bool isTranslation(Aligner::Coordinates const& c)
{
    return c[0] == c[2] && c[0] == c[4] && c[0] == c[6] && c[1] == c[3] && c[1] == c[5] && c[1] == c[7];
}

} // namespace

Aligner::Aligner(int width, int height, std::function<bool()> const& isCurrent, float* progress)
    : imageWidth_(width)
    , imageHeight_(height)
    , referenceGrey_(width, height)
    , workGrey_(width, height)
    , sourceGrey_(width, height)
    , rankValues_(size_t(width) * size_t(height))
    , sortedPoints_(size_t(width) * size_t(height))
    , points_(size_t(width) * size_t(height))
    , progress_(progress)
    , isCurrent_(isCurrent)
{
}

void Aligner::step()
{
    addProgress(progress_, progressStep_);
}

bool Aligner::isIdentity(Coordinates const& c)
{
    for (int i = 0; i < 8; ++i)
        if (c[size_t(i)] != 0)
            return false;
    return true;
}

Aligner::Extents Aligner::extents(Coordinates const& c)
{
    return Extents{std::max(-c[TopLeftX], -c[BottomLeftX]), std::max(c[TopRightX], c[BottomRightX]),
                   std::max(-c[TopLeftY], -c[TopRightY]), std::max(c[BottomRightY], c[BottomLeftY])};
}

// ---------------------------------------------------------------------------
// The run

void Aligner::alignImages(std::vector<std::shared_ptr<Image>>& images, bool firstIsRaw)
{
    const int n = int(images.size());
    const int first = firstIsRaw ? 2 : 1;
    if (n < 2 || n <= first)
        return;
    progressStep_ = 1.0f / float(n + 9 * (n - first) - 1);
    sortSeriesByAverage(images, false);

    std::vector<Coordinates> records(size_t(n), Coordinates{});
    // Warped exposures are new objects; the list takes them only once the series is
    // known to be aligned (or the run stops).
    std::vector<std::shared_ptr<Image>> work = images;
    for (int i = first; i < n; ++i) {
        withPixelType(images[0]->colorFormat(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            convertToGrayscale(dynamic_cast<const Buffer2D<T>&>(*work[size_t(i - 1)]),
                               dynamic_cast<const Buffer2D<T>&>(*work[size_t(i)]));
        });
        if (!isCurrent_()) {
            images = work;
            return;
        }
        records[size_t(i)] = alignment(records[size_t(i - 1)]);
        if (!isCurrent_()) {
            images = work;
            return;
        }
        withPixelType(images[0]->colorFormat(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            work[size_t(i)] = warped<T>(work[size_t(i)], records[size_t(i)]);
        });
        if (!isCurrent_()) {
            images = work;
            return;
        }
    }

    Extents common{0, 0, 0, 0};
    for (int i = first; i < n; ++i) {
        const Extents e = extents(records[size_t(i)]);
        common.left = std::max(common.left, e.left);
        common.right = std::max(common.right, e.right);
        common.top = std::max(common.top, e.top);
        common.bottom = std::max(common.bottom, e.bottom);
    }
    // A common area of less than half the width or height means the search went
    // astray: the series stays as it was loaded.
    const int64_t cw = int64_t(imageWidth_) - common.left - common.right;
    const int64_t ch = int64_t(imageHeight_) - common.top - common.bottom;
    if (2 * cw < imageWidth_ || 2 * ch < imageHeight_)
        return;

    for (int j = 0; j < n; ++j) {
        std::shared_ptr<Image> cropped;
        withPixelType(images[0]->colorFormat(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            cropped = cropImage(dynamic_cast<const Buffer2D<T>&>(*work[size_t(j)]), common.left, common.right,
                                common.top, common.bottom);
        });
        cropped->fileName = work[size_t(j)]->fileName;
        cropped->updateAverage();
        cropped->setIccProfile(work[size_t(j)]->iccProfile);
        images[size_t(j)] = cropped;
        work[size_t(j)].reset();
        if (!isCurrent_()) {
            for (int k = j + 1; k < n; ++k)
                images[size_t(k)] = work[size_t(k)];
            return;
        }
    }
}

template <class T>
std::shared_ptr<Image> Aligner::warped(std::shared_ptr<Image> const& image, Coordinates const& coordinates)
{
    if (isIdentity(coordinates))
        return image;
    const Buffer2D<T>& source = dynamic_cast<const Buffer2D<T>&>(*image);
    auto result = std::make_shared<ImageRGB<T>>(imageWidth_, imageHeight_);
    static_cast<Image&>(*result) = static_cast<const Image&>(*image);
    Buffer2D<T>& target = *result;
    source.copyTo(target);
    align(source, target, coordinates);
    return result;
}

// ---------------------------------------------------------------------------
// Grey pair

template <class T>
void Aligner::convertToGrayscale(Buffer2D<T> const& reference, Buffer2D<T> const& image)
{
    const int w = imageWidth_, h = imageHeight_;
    parallel_for_(0, h, 1, [&](int y) {
        Point* row = points_.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            elementOf(referenceGrey_, x, y) = greyOf(elementOf(reference, x, y));
            const unsigned short g = greyOf(elementOf(image, x, y));
            elementOf(workGrey_, x, y) = g;
            elementOf(sourceGrey_, x, y) = g;
            row[x] = Point::make(unsigned(x), unsigned(y), g);
        }
    }, hardwareThreads());

    CountingSort<Point>::sort(points_.begin(), points_.end(), sortedPoints_.begin());
    if (!isCurrent_())
        return;
    step();

    for (int pass = 0; pass < 2; ++pass) {
        parallel_for_(0, h, 1, [this, w, pass](int y) {
            unsigned short* row = rankValues_.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x) {
                const unsigned short r = elementOf(referenceGrey_, x, y);
                row[x] = pass == 0 ? std::min(r, elementOf(sourceGrey_, x, y)) : r;
            }
        }, hardwareThreads());
        CountingSort<unsigned short>::sort(rankValues_.begin(), rankValues_.end());
        if (!isCurrent_())
            return;
        step();

        assignRanks(sortedPoints_, rankValues_, workGrey_);

        if (pass == 0) {
            parallel_for_(0, referenceGrey_.tilesCount(), 1, [this](int k) {
                unsigned short* r = referenceGrey_.tile(k).data;
                const unsigned short* g = workGrey_.tile(k).data;
                for (int i = 0; i < 1024; ++i)
                    if (std::abs(int(r[i]) - int(g[i])) > outlierDistance)
                        r[i] = g[i];
            }, hardwareThreads());
        }
        if (!isCurrent_())
            return;
        step();
    }

    // Scale: the brightest matched value among the pixels that are not clipped.
    std::vector<unsigned> rowMax(size_t(h), 0);
    parallel_for_(0, h, 1, [this, w, &rowMax](int y) {
        unsigned m = 0;
        for (int x = 0; x < w; ++x)
            if (elementOf(sourceGrey_, x, y) <= brightLimit)
                m = std::max(m, unsigned(elementOf(workGrey_, x, y)));
        rowMax[size_t(y)] = m;
    }, hardwareThreads());
    uint32_t m = 0;
    for (unsigned v : rowMax)
        m = std::max(m, v);
    if (m < 1)
        m = 1;

    const int tilesX = referenceGrey_.tilesX_;
    parallel_for_(0, referenceGrey_.tilesCount(), 1, [&](int k) {
        const T* colour = tileData(reference, k % tilesX, k / tilesX);
        unsigned short* r = referenceGrey_.tile(k).data;
        unsigned short* g = workGrey_.tile(k).data;
        unsigned short* s = sourceGrey_.tile(k).data;
        for (int i = 0; i < 1024; ++i) {
            const uint32_t t = s[i] > brightLimit ? greyRange : std::min(uint32_t(g[i]) * greyRange / m, greyRange);
            g[i] = s[i] = (unsigned short)(t + greyBase);
            const uint32_t c = greyOf(colour[i]);
            r[i] = (unsigned short)(std::min(c * greyRange / m, greyRange) + greyBase);
        }
    }, hardwareThreads());
    step();
}

// ---------------------------------------------------------------------------
// Search

Aligner::Coordinates Aligner::alignment(Coordinates& reference)
{
    Coordinates result{};
    const int top = int(std::log(float(std::min(imageWidth_, imageHeight_)) + 0.1f) / 0.693147182f) - 5;
    if (top < 0)
        return result;
    for (int level = top; level >= 0; --level) {
        const int s = 1 << level;
        const Buffer2D<unsigned short> r = resize(referenceGrey_, s);
        float best[4] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
        for (int iteration = 0; iteration < maxIterations; ++iteration) {
            const Buffer2D<unsigned short> g = resize(workGrey_, s);
            const Coordinates d = findAlignment(r, g, s, reference[Left], reference[Right], reference[Top],
                                                reference[Bottom], best[0], best[1], best[2], best[3]);
            if (isIdentity(d))
                break;
            for (int i = 0; i < 8; ++i)
                result[size_t(i)] += d[size_t(i)];
            const Extents e = extents(result);
            const int margins[4] = {e.left, e.right, e.top, e.bottom};
            for (int i = 0; i < 4; ++i) {
                reference[size_t(Left + i)] = std::max(reference[size_t(Left + i)], margins[i]);
                result[size_t(Left + i)] = std::max(result[size_t(Left + i)], margins[i]);
            }
            if (level > 0 || iteration < maxIterations - 1)
                align(sourceGrey_, workGrey_, result);
            if (!isCurrent_())
                break;
        }
        if (!isCurrent_())
            return result;
        if (level <= 2)
            step();
    }
    return result;
}

Aligner::Coordinates Aligner::findAlignment(Buffer2D<unsigned short> const& reference,
                                            Buffer2D<unsigned short> const& image, int scale, int left, int right,
                                            int top, int bottom, float& bestTopLeft, float& bestTopRight,
                                            float& bestBottomRight, float& bestBottomLeft) const
{
    Coordinates result{};
    const int W = reference.width(), H = reference.height();
    const int x0 = left / scale + 1, x1 = W - right / scale - 3;
    const int y0 = top / scale + 1, y1 = H - bottom / scale - 3;
    const int columns = x1 - x0 - 2, rows = y1 - y0 - 2;
    // No compared pixel: no corner moves.
    if (columns <= 0 || rows <= 0 || image.width() < W || image.height() < H)
        return result;
    const float count = float(columns) * float(rows);
    const float threshold = std::fabs(float(int64_t(x0 + x1) * int64_t(y0 + y1)) * 0.25f);

    const unsigned workers = hardwareThreads();
    const size_t rowFloats = size_t(x1) + 1;
    std::vector<float> scratch(size_t(workers) * 4 * rowFloats);
    std::vector<float> partial(size_t(rows) * 36);
    parallel_for_(0, rows, 1, [&](int j) {
        const int y = y0 + 1 + j;
        float* ref = scratch.data() + size_t(Detail::parallelThreadNum_) * 4 * rowFloats;
        float* img[3] = {ref + rowFloats, ref + 2 * rowFloats, ref + 3 * rowFloats};
        for (int x = x0; x < x1; ++x) {
            ref[x] = float(elementOf(reference, x, y));
            for (int dy = 0; dy < 3; ++dy)
                img[dy][x] = float(elementOf(image, x, y + dy - 1));
        }
        // acc[corner][dy][dx]
        float acc[4][3][3] = {};
        const float wyTop = float(y1 - y), wyBottom = float(y - y0);
        for (int x = x0 + 1; x <= x1 - 2; ++x) {
            const float wxLeft = float(x1 - x), wxRight = float(x - x0);
            const float a[4] = {wxLeft * wyTop, wxRight * wyTop, wxRight * wyBottom, wxLeft * wyBottom};
            float weight[4];
            for (int c = 0; c < 4; ++c) {
                const float h = a[c] * 0.5f;
                weight[c] = a[c] > threshold ? a[c] * a[c] : h * h;
            }
            const float rv = ref[x];
            for (int dy = 0; dy < 3; ++dy) {
                const float diff[3] = {std::fabs(rv - img[dy][x - 1]), std::fabs(rv - img[dy][x]),
                                       std::fabs(rv - img[dy][x + 1])};
                for (int c = 0; c < 4; ++c)
                    for (int dx = 0; dx < 3; ++dx)
                        acc[c][dy][dx] += weight[c] * diff[dx];
            }
        }
        std::copy(&acc[0][0][0], &acc[0][0][0] + 36, partial.data() + size_t(j) * 36);
    }, workers);

    // Row sums added in row order, so that the result does not depend on scheduling.
    float sums[36] = {};
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < 36; ++i)
            sums[i] += partial[size_t(j) * 36 + size_t(i)];

    float* best[4] = {&bestTopLeft, &bestTopRight, &bestBottomRight, &bestBottomLeft};
    for (int c = 0; c < 4; ++c) {
        float smallest = FLT_MAX;
        int chosen = -1;
        for (int candidate = 0; candidate < 9; ++candidate) {
            const float s = sums[c * 9 + candidate];
            if (s < smallest) {
                smallest = s;
                chosen = candidate;
            }
        }
        if (chosen < 0)
            continue;
        const float q = smallest / count;
        if (!(q < *best[c]))
            continue;
        *best[c] = q;
        result[size_t(2 * c)] = (chosen % 3 - 1) * scale;
        result[size_t(2 * c + 1)] = (chosen / 3 - 1) * scale;
    }
    return result;
}

Buffer2D<unsigned short> Aligner::resize(Buffer2D<unsigned short> const& buffer, int factor)
{
    if (factor == 1)
        return Buffer2D<unsigned short>(buffer);
    const int w = buffer.width() / factor, h = buffer.height() / factor;
    Buffer2D<unsigned short> out(w, h);
    const int64_t area = int64_t(factor) * factor;
    parallel_for_(0, h, 1, [&](int y) {
        for (int x = 0; x < w; ++x) {
            int64_t sum = 0;
            for (int j = 0; j < factor; ++j)
                for (int i = 0; i < factor; ++i)
                    sum += elementOf(buffer, x * factor + i, y * factor + j);
            elementOf(out, x, y) = (unsigned short)(sum / area);
        }
    }, hardwareThreads());
    return out;
}

// ---------------------------------------------------------------------------
// Warps, sharpening, crop

void Aligner::align(Buffer2D<unsigned short> const& source, Buffer2D<unsigned short>& target,
                    Coordinates const& coordinates)
{
    if (isIdentity(coordinates)) {
        source.copyTo(target);
        return;
    }
    warp(source, target, coordinates,
         [](unsigned short& out, unsigned short s00, unsigned short s10, unsigned short s01, unsigned short s11,
            float fx, float fy) {
             out = (unsigned short)clampTruncate(
                 bilinear(float(s00), float(s10), float(s01), float(s11), fx, fy) + 0.5f, 65535.0f);
         });
}

template <class T>
void Aligner::align(Buffer2D<T> const& source, Buffer2D<T>& target, Coordinates const& coordinates)
{
    using S = PixelSamples<T>;
    if (isIdentity(coordinates))
        return;
    warp(source, target, coordinates,
         [](T& out, const T& s00, const T& s10, const T& s01, const T& s11, float fx, float fy) {
             out.r = S::store(bilinear(float(s00.r), float(s10.r), float(s01.r), float(s11.r), fx, fy));
             out.g = S::store(bilinear(float(s00.g), float(s10.g), float(s01.g), float(s11.g), fx, fy));
             out.b = S::store(bilinear(float(s00.b), float(s10.b), float(s01.b), float(s11.b), fx, fy));
         });
    if (!isTranslation(coordinates))
        unsharpMask(target);
}

template <class T>
void Aligner::unsharpMask(Buffer2D<T>& image)
{
    using S = PixelSamples<T>;
    const int w = image.width(), h = image.height();
    if (w <= 0 || h <= 0)
        return;
    const Buffer2D<T> copy(image);
    parallel_for_(0, h, 1, [&](int y) {
        const int ys[3] = {std::max(y - 1, 0), y, std::min(y + 1, h - 1)};
        for (int x = 0; x < w; ++x) {
            const int xs[3] = {std::max(x - 1, 0), x, std::min(x + 1, w - 1)};
            const T& c = elementOf(copy, x, y);
            T& out = elementOf(image, x, y);
            if constexpr (S::isFloat) {
                float sr = 0.0f, sg = 0.0f, sb = 0.0f;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i) {
                        if (i == 1 && j == 1)
                            continue;
                        const T& p = elementOf(copy, xs[i], ys[j]);
                        sr += p.r;
                        sg += p.g;
                        sb += p.b;
                    }
                auto limit = [](float v) { return v < 1.0f ? (v > 0.0f ? v : 0.0f) : 1.0f; };
                out.r = limit(1.5f * c.r - 0.0625f * sr);
                out.g = limit(1.5f * c.g - 0.0625f * sg);
                out.b = limit(1.5f * c.b - 0.0625f * sb);
            } else {
                uint32_t sr = 0, sg = 0, sb = 0;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i) {
                        if (i == 1 && j == 1)
                            continue;
                        const T& p = elementOf(copy, xs[i], ys[j]);
                        sr += p.r;
                        sg += p.g;
                        sb += p.b;
                    }
                out.r = S::store(1.5f * float(c.r) - float(sr / 16));
                out.g = S::store(1.5f * float(c.g) - float(sg / 16));
                out.b = S::store(1.5f * float(c.b) - float(sb / 16));
            }
        }
    }, hardwareThreads());
}

template <class T>
std::shared_ptr<Image> Aligner::cropImage(Buffer2D<T> const& image, int left, int right, int top, int bottom)
{
    const int w = imageWidth_ - left - right, h = imageHeight_ - top - bottom;
    auto cropped = std::make_shared<ImageRGB<T>>(w, h);
    image.copyTo(static_cast<Buffer2D<T>&>(*cropped), left, top, w, h);
    step();
    return cropped;
}

#define OMBRIX_ALIGNER_INSTANCES(T)                                                                            \
    template void Aligner::convertToGrayscale<T>(Buffer2D<T> const&, Buffer2D<T> const&);                      \
    template void Aligner::align<T>(Buffer2D<T> const&, Buffer2D<T>&, Coordinates const&);                      \
    template void Aligner::unsharpMask<T>(Buffer2D<T>&);                                                       \
    template std::shared_ptr<Image> Aligner::cropImage<T>(Buffer2D<T> const&, int, int, int, int);

using Rgb24 = ColorRGB<unsigned char, false>;
using Rgb48 = ColorRGB<unsigned short, false>;
using Rgb96 = ColorRGB<float, false>;
OMBRIX_ALIGNER_INSTANCES(Rgb24)
OMBRIX_ALIGNER_INSTANCES(Rgb48)
OMBRIX_ALIGNER_INSTANCES(Rgb96)

// ---------------------------------------------------------------------------

void alignImages(std::vector<std::shared_ptr<Image>>& images, bool firstIsRaw,
                 std::function<bool()> const& isCurrent, float* progress)
{
    const size_t n = images.size();
    if (n < 2 || (firstIsRaw && n < 3))
        return;
    requireSeriesPixels(images);
    const int w = images[0]->width(), h = images[0]->height();
    if (w <= 0 || h <= 0)
        return;
    Aligner aligner(w, h, isCurrent, progress);
    aligner.alignImages(images, firstIsRaw);
}
