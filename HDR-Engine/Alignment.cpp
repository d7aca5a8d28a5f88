/*
 * Lines up the exposures of a series by moving the four corners of each image until it matches its
 * neighbour, then crops all of them to the area they share. For each pair, convertToGrayscale()
 * fills two grey planes of similar brightness, alignment() searches them from coarse to fine with
 * findStep(), and warped() applies the corner offsets to the colour image. The warped image is the
 * reference of the next pair, so the pairs must run in order. The grey planes and histograms are
 * members reused by each pair, so one Aligner handles one pair at a time.
 */
#include "HDR-Engine/Alignment.h"

#include "Core/Parallel.h"
#include "Core/Progress.h"
#include "Core/TileAccess.h"
#include "HDR-Engine/SeriesPixels.h"
#include "Imaging/ImageRGB.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Grey values of the matched pair lie in 8192..65535; a grey above brightLimit
// counts as clipped.
constexpr unsigned greyBase = 8192;
constexpr unsigned greyRange = 65535 - greyBase;
constexpr unsigned brightLimit = 61599;
// One fifth of the 16-bit range; convertToGrayscale() compares the reference grey with the matched
// value against it.
constexpr int outlierDistance = 13107;
// Bounds the corner steps at each pyramid level, so that a search that keeps finding small gains
// still ends.
constexpr int maxIterations = 10;

// Scales the luma from 0..S::max to 0..65535 and drops the fraction: half of S::max gives 32767.
template <class T> inline unsigned short greyOf(const T& p)
{
    using S = PixelSamples<T>;
    return (unsigned short)clampTruncate(S::luma(p) * 65535.0f / S::max, 65535.0f);
}

// Bilinear warp of source into target; store(targetElement, sample) receives the
// four neighbours and the fractions. Pixels whose sample lies outside the source
// keep their value, or with copyOutside take the source pixel at their place.
// Where row fy (0..1 of the height) of the target samples the source at its two ends.
struct RowEnds {
    float ul, vl, ur, vr;
};

// The corner values are offsets from the source's own corners, and a positive x samples further
// right. With W = 100, TopRightX = 4 and BottomRightX = 0, the row at fy = 0.5 ends at ur = 100 +
// 4 - 2 = 102; if ul is 0, the pixel at x = 50 then samples u = 51.
inline RowEnds rowEnds(Aligner::Coordinates const& c, int W, int H, float fy)
{
    return RowEnds { float(c[Aligner::TopLeftX]) + float(c[Aligner::BottomLeftX] - c[Aligner::TopLeftX]) * fy,
        float(c[Aligner::TopLeftY]) + float(H + c[Aligner::BottomLeftY] - c[Aligner::TopLeftY]) * fy,
        float(W + c[Aligner::TopRightX]) + float(c[Aligner::BottomRightX] - c[Aligner::TopRightX]) * fy,
        float(c[Aligner::TopRightY]) + float(H + c[Aligner::BottomRightY] - c[Aligner::TopRightY]) * fy };
}

template <class T, class Store>
void warp(Buffer2D<T> const& source, Buffer2D<T>& target, Aligner::Coordinates const& c, Store store,
    bool copyOutside = false)
{
    // Source and target must be different buffers: rows run in parallel, and a row may read source
    // rows that another worker is writing in the target.
    const int W = source.width(), H = source.height();
    const int tw = std::min(W, target.width()), th = std::min(H, target.height());
    if (tw <= 0 || th <= 0)
        return;
    // Dividing by W and H rather than by W - 1 and H - 1 matches rowEnds(), whose far ends lie at
    // W and H. Equal offsets at all corners then shift each pixel by exactly that offset, apart
    // from float rounding.
    const float invW = 1.0f / float(W), invH = 1.0f / float(H);
    parallel_for_(
        0, th, 1,
        [&](int y) {
            const float fy = float(y) * invH;
            const RowEnds e = rowEnds(c, W, H, fy);
            const float ul = e.ul, vl = e.vl, ur = e.ur, vr = e.vr;
            for (int x = 0; x < tw; ++x) {
                const float fx = float(x) * invW;
                const float u = ul + (ur - ul) * fx;
                const float v = vl + (vr - vl) * fx;
                // Truncation toward zero: the sample is inside when trunc(u) is in 0..W-1.
                if (!(u > -1.0f && u < float(W) && v > -1.0f && v < float(H))) {
                    if (copyOutside)
                        elementOf(target, x, y) = elementOf(source, x, y);
                    continue;
                }
                const int iu = int(u), iv = int(v);
                // In the last column and row the neighbour is the pixel itself, so nothing is read
                // past the source.
                const int iu1 = iu + 1 < W ? iu + 1 : iu;
                const int iv1 = iv + 1 < H ? iv + 1 : iv;
                // A coordinate between -1 and 0 truncates to 0 and leaves a negative fraction: u =
                // -0.4 weighs the two samples with 1.4 and -0.4. The store function can therefore
                // receive results beyond the range of the samples and has to bound them.
                store(elementOf(target, x, y), elementOf(source, iu, iv), elementOf(source, iu1, iv),
                    elementOf(source, iu, iv1), elementOf(source, iu1, iv1), u - float(iu), v - float(iv));
            }
        },
        hardwareThreads());
}

// Mixes along x first, then along y. Samples 10, 20 above and 30, 40 below with fx = 0.5 and fy =
// 0.25 give 15 and 35, then 15 * 0.75 + 35 * 0.25 = 20.
inline float bilinear(float s00, float s10, float s01, float s11, float fx, float fy)
{
    return (s00 * (1.0f - fx) + s10 * fx) * (1.0f - fy) + (s01 * (1.0f - fx) + s11 * fx) * fy;
}

// The colour warp of a whole image into another of the same size: pixels whose
// sample lies outside take the source pixel at their place. The same arithmetic as
// warp with bilinear samples stored by S::store, four pixels at a time.
template <class T> void warpColour(Buffer2D<T> const& source, Buffer2D<T>& target, Aligner::Coordinates const& c)
{
    using S = PixelSamples<T>;
    const int W = source.width(), H = source.height();
    if (W <= 0 || H <= 0)
        return;
    const float invW = 1.0f / float(W), invH = 1.0f / float(H);
    parallel_for_(
        0, H, 1,
        [&](int y) {
            const float fy = float(y) * invH;
            const RowEnds e = rowEnds(c, W, H, fy);
            const float ul = e.ul, vl = e.vl, ur = e.ur, vr = e.vr;
            int x = 0;
#if defined(__SSE2__)
            const __m128 vInvW = _mm_set1_ps(invW), vUl = _mm_set1_ps(ul), vVl = _mm_set1_ps(vl);
            const __m128 vDu = _mm_set1_ps(ur - ul), vDv = _mm_set1_ps(vr - vl);
            const __m128 lo = _mm_set1_ps(-1.0f), hiU = _mm_set1_ps(float(W)), hiV = _mm_set1_ps(float(H));
            const __m128 one = _mm_set1_ps(1.0f);
            // Stops while fewer than four pixels are left; the scalar loop after it finishes the
            // row, or does all of it where SSE2 is not available.
            for (; x + 4 <= W; x += 4) {
                const __m128 fx = _mm_mul_ps(_mm_cvtepi32_ps(_mm_setr_epi32(x, x + 1, x + 2, x + 3)), vInvW);
                const __m128 u = _mm_add_ps(vUl, _mm_mul_ps(vDu, fx));
                const __m128 v = _mm_add_ps(vVl, _mm_mul_ps(vDv, fx));
                // Bit l of the mask is set when lane l samples inside the source, by the same four
                // comparisons as the scalar loop.
                const int inside = _mm_movemask_ps(_mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(u, lo), _mm_cmplt_ps(u, hiU)),
                    _mm_and_ps(_mm_cmpgt_ps(v, lo), _mm_cmplt_ps(v, hiV))));
                // The coordinates are bounded before the conversion, because lanes outside may be
                // far off. The upper bound is W or H itself, so the index is cut to W - 1 or H - 1
                // once more below.
                alignas(16) int us[4], vs[4];
                _mm_store_si128(
                    reinterpret_cast<__m128i*>(us), _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(u, _mm_setzero_ps()), hiU)));
                _mm_store_si128(
                    reinterpret_cast<__m128i*>(vs), _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), hiV)));
                const T* p[4][4];
                for (int l = 0; l < 4; ++l) {
                    // A lane outside gets its final pixel here. Its four pointers still need a
                    // valid target, since the gathering below reads all lanes without looking at
                    // the mask.
                    if (!(inside & (1 << l))) {
                        elementOf(target, x + l, y) = elementOf(source, x + l, y);
                        p[l][0] = p[l][1] = p[l][2] = p[l][3] = &elementOf(source, x + l, y);
                        continue;
                    }
                    const int a = std::min(us[l], W - 1), b = std::min(vs[l], H - 1);
                    const int a1 = a + 1 < W ? a + 1 : a, b1 = b + 1 < H ? b + 1 : b;
                    p[l][0] = &elementOf(source, a, b);
                    p[l][1] = &elementOf(source, a1, b);
                    p[l][2] = &elementOf(source, a, b1);
                    p[l][3] = &elementOf(source, a1, b1);
                }
                if (inside == 0)
                    continue;
                // The fractions come from the unbounded coordinates, so that a lane with u = -0.4
                // gets -0.4 as in the scalar loop and not 0.
                const __m128 tu = _mm_cvtepi32_ps(_mm_cvttps_epi32(u)), tv = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
                const __m128 fu = _mm_sub_ps(u, tu), fv = _mm_sub_ps(v, tv);
                const __m128 cu = _mm_sub_ps(one, fu), cv = _mm_sub_ps(one, fv);
                alignas(16) float value[3][4];
                for (int k = 0; k < 3; ++k) {
                    auto sample = [k](const T* q) { return float(k == 0 ? q->r : k == 1 ? q->g : q->b); };
                    __m128 s[4];
                    for (int n = 0; n < 4; ++n)
                        s[n] = _mm_setr_ps(sample(p[0][n]), sample(p[1][n]), sample(p[2][n]), sample(p[3][n]));
                    const __m128 upper = _mm_add_ps(_mm_mul_ps(s[0], cu), _mm_mul_ps(s[1], fu));
                    const __m128 lower = _mm_add_ps(_mm_mul_ps(s[2], cu), _mm_mul_ps(s[3], fu));
                    _mm_store_ps(value[k], _mm_add_ps(_mm_mul_ps(upper, cv), _mm_mul_ps(lower, fv)));
                }
                // Lanes outside already hold the source pixel; storing their interpolated value
                // would overwrite it.
                for (int l = 0; l < 4; ++l)
                    if (inside & (1 << l)) {
                        T& out = elementOf(target, x + l, y);
                        out.r = S::store(value[0][l]);
                        out.g = S::store(value[1][l]);
                        out.b = S::store(value[2][l]);
                    }
            }
#endif
            for (; x < W; ++x) {
                const float fx = float(x) * invW;
                const float u = ul + (ur - ul) * fx;
                const float v = vl + (vr - vl) * fx;
                if (!(u > -1.0f && u < float(W) && v > -1.0f && v < float(H))) {
                    elementOf(target, x, y) = elementOf(source, x, y);
                    continue;
                }
                const int iu = int(u), iv = int(v);
                const int iu1 = iu + 1 < W ? iu + 1 : iu;
                const int iv1 = iv + 1 < H ? iv + 1 : iv;
                const T& s00 = elementOf(source, iu, iv);
                const T& s10 = elementOf(source, iu1, iv);
                const T& s01 = elementOf(source, iu, iv1);
                const T& s11 = elementOf(source, iu1, iv1);
                const float fu = u - float(iu), fv = v - float(iv);
                T& out = elementOf(target, x, y);
                out.r = S::store(bilinear(float(s00.r), float(s10.r), float(s01.r), float(s11.r), fu, fv));
                out.g = S::store(bilinear(float(s00.g), float(s10.g), float(s01.g), float(s11.g), fu, fv));
                out.b = S::store(bilinear(float(s00.b), float(s10.b), float(s01.b), float(s11.b), fu, fv));
            }
        },
        hardwareThreads());
}

// Declared ahead because warped() calls it before its definition further down.
template <class T> void unsharpInto(Buffer2D<T> const& copy, Buffer2D<T>& image);

// Even places hold the x offsets and odd places the y offsets of the four corners. When all
// corners move alike, the image is shifted without being stretched or turned.
bool isTranslation(Aligner::Coordinates const& c)
{
    return c[0] == c[2] && c[0] == c[4] && c[0] == c[6] && c[1] == c[3] && c[1] == c[5] && c[1] == c[7];
}

} // namespace

// The grey planes have width x height elements and are indexed without bounds checks, so the
// images passed later must have just this size.
Aligner::Aligner(int width, int height, std::function<bool()> const& isCurrent, float* progress)
    : imageWidth_(width)
    , imageHeight_(height)
    , referenceGrey_(size_t(width) * size_t(height))
    , sourceGrey_(size_t(width) * size_t(height))
    , histograms_(2)
    , progress_(progress)
    , isCurrent_(isCurrent)
{
}

void Aligner::step()
{
    addProgress(progress_, progressStep_);
}

// Tests the eight corner offsets only. The margins stored in the same array do not count, so a
// record with margins but no offsets still leaves the image as it is.
bool Aligner::isIdentity(Coordinates const& c)
{
    for (int i = 0; i < 8; ++i)
        if (c[size_t(i)] != 0)
            return false;
    return true;
}

// Tells how many pixels at each side sample outside the source. TopLeftX = -3 and BottomLeftX = -5
// give left = 5. A side may come out negative, as 3 and 5 give -3, so the callers take the maximum
// with margins that start at 0.
Aligner::Extents Aligner::extents(Coordinates const& c)
{
    return Extents { std::max(-c[TopLeftX], -c[BottomLeftX]), std::max(c[TopRightX], c[BottomRightX]),
        std::max(-c[TopLeftY], -c[TopRightY]), std::max(c[BottomRightY], c[BottomLeftY]) };
}

// ---------------------------------------------------------------------------
// The run

void Aligner::alignImages(std::vector<std::shared_ptr<Image>>& images, bool firstIsRaw)
{
    const int n = int(images.size());
    // With a raw first image the first pair is images 1 and 2, so images 0 and 1 both keep their
    // pixels and are only cropped.
    const int first = firstIsRaw ? 2 : 1;
    if (n < 2 || n <= first)
        return;
    // A pair takes nine steps, six in convertToGrayscale() and one each for the levels 2, 1 and 0
    // in alignment(); each of the n crops takes another. Change this sum together with the step()
    // calls.
    progressStep_ = 1.0f / float(n + 9 * (n - first) - 1);
    // Runs before work is copied, so that one index means the same exposure in images, work and
    // records. The caller's list is reordered even if no image is warped later.
    sortSeriesByAverage(images, false);

    std::vector<Coordinates> records(size_t(n), Coordinates {});
    // Warped exposures are new objects; the list takes them only once the series is
    // known to be aligned (or the run stops).
    std::vector<std::shared_ptr<Image>> work = images;
    for (int i = first; i < n; ++i) {
        // The pixel type of the first image stands for the whole series. An image of another type
        // would make the dynamic_cast to a reference throw.
        withPixelType(images[0]->colorFormat(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            convertToGrayscale(dynamic_cast<const Buffer2D<T>&>(*work[size_t(i - 1)]),
                dynamic_cast<const Buffer2D<T>&>(*work[size_t(i)]));
        });
        // The grey planes may be unfinished after a stop, so they must not reach the search. The
        // list takes the exposures warped so far, with the rest unchanged.
        if (!isCurrent_()) {
            images = work;
            return;
        }
        // The reference here was already warped in the previous round, so the offsets found are
        // relative to the common frame and need no adding up along the series. The call may raise
        // the margins of the previous record but not its corner offsets, which are all that
        // extents() reads for the crop.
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

    // Starts at 0, so a side where no image lacks pixels is not cropped, and negative extents
    // never widen the area.
    Extents common { 0, 0, 0, 0 };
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
    // With a width of 4000 and margins that sum to 2001, cw is 1999 and 3998 < 4000 gives up.
    // Margins larger than the image make cw negative and end here too, before a crop size is
    // formed.
    if (2 * cw < imageWidth_ || 2 * ch < imageHeight_)
        return;

    // The unwarped images get the same crop as the others, because a pixel position must mean the
    // same place in the whole series.
    for (int j = 0; j < n; ++j) {
        std::shared_ptr<Image> cropped;
        withPixelType(images[0]->colorFormat(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            cropped = cropImage(dynamic_cast<const Buffer2D<T>&>(*work[size_t(j)]), common.left, common.right,
                common.top, common.bottom);
        });
        // cropImage() builds a new image from the pixels alone, so the name and profile are
        // carried over and the average is computed from the cropped pixels.
        cropped->fileName = work[size_t(j)]->fileName;
        cropped->updateAverage();
        cropped->setIccProfile(work[size_t(j)]->iccProfile);
        images[size_t(j)] = cropped;
        // Drops this list's hold on the full-size image at once, so that memory can fall while the
        // crops are made.
        work[size_t(j)].reset();
        // After a stop here the images up to j are cropped and the later ones are warped but still
        // full size.
        if (!isCurrent_()) {
            for (int k = j + 1; k < n; ++k)
                images[size_t(k)] = work[size_t(k)];
            return;
        }
    }
}

// Returns the very same object when nothing moves, so the result may be shared with the caller's
// list and is not always a new image.
template <class T>
std::shared_ptr<Image> Aligner::warped(std::shared_ptr<Image> const& image, Coordinates const& coordinates)
{
    if (isIdentity(coordinates))
        return image;
    const Buffer2D<T>& source = dynamic_cast<const Buffer2D<T>&>(*image);
    auto result = std::make_shared<ImageRGB<T>>(imageWidth_, imageHeight_);
    // The casts limit the assignment to the Image part; the pixels are written by the warp below.
    static_cast<Image&>(*result) = static_cast<const Image&>(*image);
    Buffer2D<T>& target = *result;
    // Pixels sampled from outside keep the unwarped value; the sharpening reads the
    // warped copy and writes the result.
    if (isTranslation(coordinates)) {
        // The offsets are whole pixels, so an equal shift lands on source pixels up to float
        // rounding and does not soften the picture. Other warps mix neighbours, and the sharpening
        // counters that.
        warpColour(source, target, coordinates);
    } else {
        Buffer2D<T> plain(imageWidth_, imageHeight_);
        warpColour(source, plain, coordinates);
        unsharpInto(plain, target);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Grey pair

template <class T> void Aligner::convertToGrayscale(Buffer2D<T> const& reference, Buffer2D<T> const& image)
{
    // Ordering the pixels by grey and the target values by value, then giving every
    // run of equal greys the mean of the values at its ranks, needs only the two
    // histograms: the run of grey g is every pixel of that grey.
    enum { keySlot = 0, valueSlot = 1 };
    // Both planes first receive plain greys. Two passes then build a table from image grey to
    // reference brightness, and at the end both planes are rewritten on one common scale, so that
    // findStep() can compare them by plain difference.
    const int w = imageWidth_, h = imageHeight_;
    const unsigned workers = hardwareThreads();
    histograms_.clear(keySlot);
    histograms_.clear(valueSlot);
    parallel_for_(
        0, h, 1,
        [&](int y) {
            unsigned short* r = referenceGrey_.data() + index(0, y);
            unsigned short* s = sourceGrey_.data() + index(0, y);
            // The loop counts through row() and the counts are read through total() after the loop
            // has ended.
            uint32_t* keyRow = histograms_.row(keySlot);
            uint32_t* valueRow = histograms_.row(valueSlot);
            // A row runs through its tiles 32 contiguous pixels at a time.
            for (int x0 = 0; x0 < w; x0 += 32) {
                const T* ref = &elementOf(reference, x0, y);
                const T* img = &elementOf(image, x0, y);
                for (int i = 0, n = std::min(32, w - x0); i < n; ++i) {
                    const unsigned short a = greyOf(ref[i]);
                    const unsigned short g = greyOf(img[i]);
                    r[x0 + i] = a;
                    s[x0 + i] = g;
                    ++keyRow[g];
                    // The first target is the darker of the two greys at this place. Both
                    // histograms get one entry per pixel, so their totals agree, as matching by
                    // rank needs.
                    ++valueRow[std::min(a, g)];
                }
            }
        },
        workers);
    // Image pixels per grey. The source greys stay unchanged until the last loop, so both passes
    // use these same counts.
    std::vector<uint32_t> keyCounts(RankHistograms::keys), valueCounts(RankHistograms::keys);
    std::vector<unsigned short> matched(RankHistograms::keys);
    histograms_.total(keySlot, keyCounts.data());
    if (!isCurrent_())
        return;
    step();

    // Pass 0: the targets of pass 1 take the matched value where the reference is
    // far from it (the reference grey itself stays for the final values).
    histograms_.total(valueSlot, valueCounts.data());
    if (!isCurrent_())
        return;
    step();
    // For image greys 10, 10, 20 and sorted target values 5, 7, 30, grey 10 takes ranks one and
    // two and becomes (5 + 7) / 2 = 6, while grey 20 becomes 30.
    RankHistograms::rankMeans(keyCounts.data(), valueCounts.data(), matched.data());
    // Only the targets are counted anew; the key slot keeps its meaning.
    histograms_.clear(valueSlot);
    parallel_for_(
        0, h, 1,
        [&](int y) {
            const unsigned short* r = referenceGrey_.data() + index(0, y);
            const unsigned short* s = sourceGrey_.data() + index(0, y);
            const unsigned short* table = matched.data();
            uint32_t* valueRow = histograms_.row(valueSlot);
            for (int x = 0; x < w; ++x) {
                const unsigned short m = table[s[x]];
                // A reference of 50000 against a matched 30000 differs by 20000 and counts as
                // 30000, while a reference of 40000 differs by 10000 and counts as itself. Places
                // where the two pictures show different things thus pull less on the second table.
                ++valueRow[std::abs(int(r[x]) - int(m)) > outlierDistance ? m : r[x]];
            }
        },
        workers);
    if (!isCurrent_())
        return;
    step();

    // Pass 1.
    histograms_.total(valueSlot, valueCounts.data());
    if (!isCurrent_())
        return;
    step();
    RankHistograms::rankMeans(keyCounts.data(), valueCounts.data(), matched.data());
    if (!isCurrent_())
        return;
    step();

    // Scale: the brightest matched value among the greys that are not clipped.
    uint32_t m = 0;
    // Greys that no pixel has are skipped, since their table entries do not describe the image.
    for (unsigned g = 0; g <= brightLimit; ++g)
        if (keyCounts[g] > 0)
            m = std::max(m, uint32_t(matched[g]));
    // If each pixel of the image is clipped, no grey qualifies and m would be a divisor of 0.
    if (m < 1)
        m = 1;
    // Final values per grey: of the image from its matched value, of the reference
    // from its own grey.
    std::vector<unsigned short> imageFinal(RankHistograms::keys), referenceFinal(RankHistograms::keys);
    // With m = 40000 a matched 20000 becomes 20000 * 57343 / 40000 = 28671, plus 8192 = 36863. The
    // largest product, 65535 * 57343, still fits 32 bits. A clipped image grey goes to the top
    // value 65535, and the reference is divided by the same m, which keeps the two planes
    // comparable.
    for (uint32_t g = 0; g < uint32_t(RankHistograms::keys); ++g) {
        const uint32_t t = g > brightLimit ? greyRange : std::min(uint32_t(matched[g]) * greyRange / m, greyRange);
        imageFinal[g] = (unsigned short)(t + greyBase);
        referenceFinal[g] = (unsigned short)(std::min(g * greyRange / m, greyRange) + greyBase);
    }
    // Replaces the greys in place, so each table may be applied just once; a second run would
    // treat final values as raw greys.
    parallel_for_(
        0, h, 1,
        [&](int y) {
            unsigned short* r = referenceGrey_.data() + index(0, y);
            unsigned short* s = sourceGrey_.data() + index(0, y);
            for (int x = 0; x < w; ++x) {
                r[x] = referenceFinal[r[x]];
                s[x] = imageFinal[s[x]];
            }
        },
        workers);
    step();
}

// ---------------------------------------------------------------------------
// Search

namespace {

// Box means over s x s blocks for s = 2, 4, .. 2^top (index = level); level 0 is
// left empty. Block sums cascade exactly, so each level equals the direct box
// reduction of the full plane.
std::vector<std::vector<unsigned short>> boxPyramid(const std::vector<unsigned short>& full, int w, int h, int top)
{
    std::vector<std::vector<unsigned short>> levels(size_t(std::max(top, 0)) + 1);
    std::vector<uint64_t> sums, next;
    int sw = w, sh = h;
    const unsigned workers = hardwareThreads();
    for (int level = 1; level <= top; ++level) {
        // An odd last column or row is dropped. Halving again and again gives the same size as
        // imageWidth_ / s in alignment(), which relies on that to read these levels.
        const int nw = sw / 2, nh = sh / 2;
        next.assign(size_t(nw) * size_t(nh), 0);
        std::vector<unsigned short>& out = levels[size_t(level)];
        out.assign(size_t(nw) * size_t(nh), 0);
        if (nw > 0 && nh > 0) {
            parallel_for_(
                0, nh, 1,
                [&, level, sw, nw](int y) {
                    for (int x = 0; x < nw; ++x) {
                        uint64_t v = 0;
                        for (int j = 0; j < 2; ++j)
                            for (int i = 0; i < 2; ++i) {
                                const size_t at = size_t(2 * y + j) * size_t(sw) + size_t(2 * x + i);
                                // Level 1 adds up pixels of the full plane, later levels add up
                                // the sums of the level before. Sums and not means are passed on,
                                // so rounding does not build up.
                                v += level == 1 ? uint64_t(full[at]) : sums[at];
                            }
                        next[size_t(y) * size_t(nw) + size_t(x)] = v;
                        // A block at this level covers 4^level pixels, so the shift is the
                        // division: at level 2 a sum of 800 over 16 pixels gives 50. From level 9
                        // on the sum of a white block no longer fits 32 bits, hence the 64-bit
                        // sums.
                        out[size_t(y) * size_t(nw) + size_t(x)] = (unsigned short)(v >> (2 * level));
                    }
                },
                workers);
        }
        sums.swap(next);
        sw = nw;
        sh = nh;
    }
    return levels;
}

// Bilinear warp of a grey plane into another of the same size (value + 0.5
// truncated); pixels whose sample lies outside keep their value.
void warpPlane(const unsigned short* source, unsigned short* target, int W, int H, Aligner::Coordinates const& c)
{
    // The target must be filled before the call, as pixels sampled from outside are not written.
    // alignment() copies the source plane into it at the start of each level.
    if (W <= 0 || H <= 0)
        return;
    const float invW = 1.0f / float(W), invH = 1.0f / float(H);
    parallel_for_(
        0, H, 1,
        [&](int y) {
            const float fy = float(y) * invH;
            const RowEnds e = rowEnds(c, W, H, fy);
            const float ul = e.ul, vl = e.vl, ur = e.ur, vr = e.vr;
            unsigned short* out = target + size_t(y) * size_t(W);
            int x = 0;
#if defined(__SSE2__)
            // Four pixels at a time with the same operations; the samples are gathered.
            const __m128 vInvW = _mm_set1_ps(invW), vUl = _mm_set1_ps(ul), vVl = _mm_set1_ps(vl);
            const __m128 vDu = _mm_set1_ps(ur - ul), vDv = _mm_set1_ps(vr - vl);
            const __m128 lo = _mm_set1_ps(-1.0f), hiU = _mm_set1_ps(float(W)), hiV = _mm_set1_ps(float(H));
            const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f), top = _mm_set1_ps(65535.0f);
            for (; x + 4 <= W; x += 4) {
                const __m128 fx = _mm_mul_ps(_mm_cvtepi32_ps(_mm_setr_epi32(x, x + 1, x + 2, x + 3)), vInvW);
                const __m128 u = _mm_add_ps(vUl, _mm_mul_ps(vDu, fx));
                const __m128 v = _mm_add_ps(vVl, _mm_mul_ps(vDv, fx));
                const int inside = _mm_movemask_ps(_mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(u, lo), _mm_cmplt_ps(u, hiU)),
                    _mm_and_ps(_mm_cmpgt_ps(v, lo), _mm_cmplt_ps(v, hiV))));
                if (inside == 0)
                    continue;
                // Lanes outside are clamped to a valid sample and not stored.
                const __m128i iu = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(u, _mm_setzero_ps()), hiU));
                const __m128i iv = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), hiV));
                alignas(16) int us[4], vs[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(us), iu);
                _mm_store_si128(reinterpret_cast<__m128i*>(vs), iv);
                float s[4][4];
                for (int l = 0; l < 4; ++l) {
                    // The bounded coordinate can still equal W or H for a lane outside, so the
                    // index is cut to the last column or row before memory is read.
                    const int a = std::min(us[l], W - 1), b = std::min(vs[l], H - 1);
                    const int a1 = a + 1 < W ? a + 1 : a, b1 = b + 1 < H ? b + 1 : b;
                    const unsigned short* r0 = source + size_t(b) * size_t(W);
                    const unsigned short* r1 = source + size_t(b1) * size_t(W);
                    s[0][l] = float(r0[a]);
                    s[1][l] = float(r0[a1]);
                    s[2][l] = float(r1[a]);
                    s[3][l] = float(r1[a1]);
                }
                // Built from registers: a store of single floats followed by a vector load stalls.
                const __m128 s00 = _mm_setr_ps(s[0][0], s[0][1], s[0][2], s[0][3]);
                const __m128 s10 = _mm_setr_ps(s[1][0], s[1][1], s[1][2], s[1][3]);
                const __m128 s01 = _mm_setr_ps(s[2][0], s[2][1], s[2][2], s[2][3]);
                const __m128 s11 = _mm_setr_ps(s[3][0], s[3][1], s[3][2], s[3][3]);
                // Fractions from the truncated coordinates (u > -1 truncates to 0 for negative u).
                const __m128 tu = _mm_cvtepi32_ps(_mm_cvttps_epi32(u)), tv = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
                const __m128 fu = _mm_sub_ps(u, tu), fv = _mm_sub_ps(v, tv);
                const __m128 cu = _mm_sub_ps(one, fu), cv = _mm_sub_ps(one, fv);
                const __m128 upper = _mm_add_ps(_mm_mul_ps(s00, cu), _mm_mul_ps(s10, fu));
                const __m128 lower = _mm_add_ps(_mm_mul_ps(s01, cu), _mm_mul_ps(s11, fu));
                __m128 value = _mm_add_ps(_mm_add_ps(_mm_mul_ps(upper, cv), _mm_mul_ps(lower, fv)), half);
                // Negative fractions can push the value below 0 or above 65535, and the narrowing
                // to 16 bits would wrap it around.
                value = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), top);
                alignas(16) int values[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(values), _mm_cvttps_epi32(value));
                for (int l = 0; l < 4; ++l)
                    if (inside & (1 << l))
                        out[x + l] = (unsigned short)values[l];
            }
#endif
            for (; x < W; ++x) {
                const float fx = float(x) * invW;
                const float u = ul + (ur - ul) * fx;
                const float v = vl + (vr - vl) * fx;
                if (!(u > -1.0f && u < float(W) && v > -1.0f && v < float(H)))
                    continue;
                const int iu = int(u), iv = int(v);
                const int iu1 = iu + 1 < W ? iu + 1 : iu;
                const int iv1 = iv + 1 < H ? iv + 1 : iv;
                const unsigned short* r0 = source + size_t(iv) * size_t(W);
                const unsigned short* r1 = source + size_t(iv1) * size_t(W);
                out[x] = (unsigned short)clampTruncate(
                    bilinear(float(r0[iu]), float(r0[iu1]), float(r1[iu]), float(r1[iu1]), u - float(iu), v - float(iv))
                        + 0.5f,
                    65535.0f);
            }
        },
        hardwareThreads());
}

// Turns full-size offsets into pixels of a level: 24 at s = 8 becomes 3. The division leaves no
// remainder in alignment(), because up to that level all steps added were multiples of s. The
// margins stay 0, since the warp reads the corners only.
Aligner::Coordinates reduced(Aligner::Coordinates const& c, int s)
{
    Aligner::Coordinates r {};
    for (int i = 0; i < 8; ++i)
        r[size_t(i)] = c[size_t(i)] / s;
    return r;
}

} // namespace

Aligner::Coordinates Aligner::alignment(Coordinates& reference)
{
    Coordinates result {};
    // The base-2 logarithm of the shorter side, rounded down, less 5, so the coarsest level keeps
    // at least 32 pixels there. For 4000 x 3000 this is 11 - 5 = 6, a plane of 62 x 46. The added
    // 0.1 stops an exact power of two from rounding down a level, and a side below 32 gives a
    // negative level and no movement.
    const int top = int(std::log(float(std::min(imageWidth_, imageHeight_)) + 0.1f) / 0.693147182f) - 5;
    if (top < 0)
        return result;
    using Pyramid = std::vector<std::vector<unsigned short>>;
    const Pyramid references = boxPyramid(referenceGrey_, imageWidth_, imageHeight_, top);
    const Pyramid sources = boxPyramid(sourceGrey_, imageWidth_, imageHeight_, top);
    std::vector<unsigned short> work;
    // Coarse levels find large movements cheaply: at level 6 one step is 64 pixels, and ten steps
    // reach 640. Finer levels then correct the result with steps half as long each time, down to
    // one pixel.
    for (int level = top; level >= 0; --level) {
        const int s = 1 << level;
        const int w = imageWidth_ / s, h = imageHeight_ / s;
        const unsigned short* source = level == 0 ? sourceGrey_.data() : sources[size_t(level)].data();
        std::vector<unsigned short>& g = level == 0 ? workGrey_ : work;
        // The work grey starts as the source at this level, warped by the result so far.
        g.assign(source, source + size_t(w) * size_t(h));
        if (!isIdentity(result))
            warpPlane(source, g.data(), w, h, reduced(result, s));
        const Plane r { level == 0 ? referenceGrey_.data() : references[size_t(level)].data(), w, h };
        // Starts over at each level, as scores of differently reduced planes cannot be compared.
        // Within a level it is kept, so a corner moves only when that beats the best score so far.
        float best[4] = { FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX };
        for (int iteration = 0; iteration < maxIterations; ++iteration) {
            const Plane current { g.data(), w, h };
            // The reference's margins limit the compared area. They include those raised after
            // earlier steps, so pixels without a real sample in the warped plane stay out of the
            // comparison.
            const Coordinates d
                = findStep(r, current, s, reference[Left], reference[Right], reference[Top], reference[Bottom], best);
            // No corner found a better place, so further rounds would compare the same planes
            // again.
            if (isIdentity(d))
                break;
            for (int i = 0; i < 8; ++i)
                result[size_t(i)] += d[size_t(i)];
            const Extents e = extents(result);
            // The order must be that of Left, Right, Top and Bottom, which are addressed as Left +
            // i. The margins only grow, even when a later step moves a corner back.
            const int margins[4] = { e.left, e.right, e.top, e.bottom };
            for (int i = 0; i < 4; ++i) {
                reference[size_t(Left + i)] = std::max(reference[size_t(Left + i)], margins[i]);
                result[size_t(Left + i)] = std::max(result[size_t(Left + i)], margins[i]);
            }
            // Warps from the untouched source with the whole offset so far and not from the
            // previous work grey, so the blur of interpolation does not add up. After the last
            // round at level 0 nothing reads the plane any more.
            if (level > 0 || iteration < maxIterations - 1)
                warpPlane(source, g.data(), w, h, reduced(result, s));
            if (!isCurrent_())
                break;
        }
        // A stopped search returns its offsets so far; alignImages() asks isCurrent_ again before
        // using them.
        if (!isCurrent_())
            return result;
        // Only the three finest levels report progress, as a fixed number of steps is needed
        // whatever the image size.
        if (level <= 2)
            step();
    }
    return result;
}

// Makes one findStep() on two buffers. The best scores go in and come out in the order top left,
// top right, bottom right, bottom left, so a caller can repeat the call and keep them. An image
// smaller than the reference gives zero offsets and leaves the scores alone.
Aligner::Coordinates Aligner::findAlignment(Buffer2D<unsigned short> const& reference,
    Buffer2D<unsigned short> const& image, int scale, int left, int right, int top, int bottom, float& bestTopLeft,
    float& bestTopRight, float& bestBottomRight, float& bestBottomLeft) const
{
    // findStep() walks plain rows through a pointer, so the buffers are first copied into
    // contiguous rows.
    auto rows = [](Buffer2D<unsigned short> const& b) {
        std::vector<unsigned short> v(size_t(b.width()) * size_t(b.height()));
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x)
                v[size_t(y) * size_t(b.width()) + size_t(x)] = elementOf(b, x, y);
        return v;
    };
    if (image.width() < reference.width() || image.height() < reference.height())
        return Coordinates {};
    const std::vector<unsigned short> r = rows(reference), g = rows(image);
    float best[4] = { bestTopLeft, bestTopRight, bestBottomRight, bestBottomLeft };
    // The image plane keeps its own width; the search reads it in the reference's frame.
    std::vector<unsigned short> framed(r.size());
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x)
            framed[size_t(y) * size_t(reference.width()) + size_t(x)]
                = g[size_t(y) * size_t(image.width()) + size_t(x)];
    const Coordinates d = findStep(Plane { r.data(), reference.width(), reference.height() },
        Plane { framed.data(), reference.width(), reference.height() }, scale, left, right, top, bottom, best);
    bestTopLeft = best[0];
    bestTopRight = best[1];
    bestBottomRight = best[2];
    bestBottomLeft = best[3];
    return d;
}

// Tries the nine shifts of -1, 0 or 1 pixel in x and y and sums the absolute differences for each.
// The four corners use the same differences with different weights, so one pass over the pixels
// decides all of them. A corner takes its best shift times scale, or 0 when that does not beat the
// score in best.
Aligner::Coordinates Aligner::findStep(
    Plane reference, Plane image, int scale, int left, int right, int top, int bottom, float* best) const
{
    Coordinates result {};
    const int W = reference.width, H = reference.height;
    // Margins are in full-size pixels, hence the division. The compared columns stay clear of both
    // ends because each one also reads its neighbours: with W = 100 and no margins, x0 = 1 and x1
    // = 97, so 94 columns from 2 to 95 are compared.
    const int x0 = left / scale + 1, x1 = W - right / scale - 3;
    const int y0 = top / scale + 1, y1 = H - bottom / scale - 3;
    const int columns = x1 - x0 - 2, rows = y1 - y0 - 2;
    // No compared pixel: no corner moves.
    if (columns <= 0 || rows <= 0 || image.width < W || image.height < H)
        return result;
    const float count = float(columns) * float(rows);
    // The product of the centre coordinates of the compared area, about a quarter of that area
    // when the margins are small. Weights above it count a pixel as near to its corner. In the
    // example with W = H = 100 this is 98 * 98 / 4 = 2401.
    const float threshold = std::fabs(float(int64_t(x0 + x1) * int64_t(y0 + y1)) * 0.25f);

    // Compared columns x0 + 1 .. x1 - 2 in groups of four; lanes beyond get weight 0.
    const int groups = (columns + 3) / 4, span = groups * 4;
    std::vector<float> wxLeft(size_t(span), 0.0f), wxRight(size_t(span), 0.0f);
    for (int i = 0; i < columns; ++i) {
        const int x = x0 + 1 + i;
        // The distance to the far side, so the weight is largest at the corner's own side and
        // falls across the frame.
        wxLeft[size_t(i)] = float(x1 - x);
        wxRight[size_t(i)] = float(x - x0);
    }
    const unsigned workers = hardwareThreads();
    // Per worker: the reference row and the three image rows as floats, columns x0 .. x0 + span + 1.
    const size_t rowFloats = size_t(span) + 8;
    // Elements past the copied columns stay 0 from this line on; the extra lanes may read them, up
    // to element span + 1.
    std::vector<float> scratch(size_t(workers) * 4 * rowFloats, 0.0f);
    // One slot of 4 corners x 9 shifts for each row, so workers never add to the same numbers.
    std::vector<float> partial(size_t(rows) * 36);
    parallel_for_(
        0, rows, 1,
        [&](int j) {
            const int y = y0 + 1 + j;
            float* ref = scratch.data() + size_t(workerIndex()) * 4 * rowFloats;
            float* img[3] = { ref + rowFloats, ref + 2 * rowFloats, ref + 3 * rowFloats };
            // Element k of a row is column x0 + k; columns up to x1 - 1 exist.
            const int n = x1 - x0;
            const unsigned short* rr = reference.data + size_t(y) * size_t(W) + size_t(x0);
            for (int k = 0; k < n; ++k)
                ref[k] = float(rr[k]);
            for (int dy = 0; dy < 3; ++dy) {
                // dy 0, 1, 2 stands for the image rows above, at and below the compared row. The
                // vertical limits leave a row free at both ends for that.
                const unsigned short* ir = image.data + size_t(y + dy - 1) * size_t(image.width) + size_t(x0);
                for (int k = 0; k < n; ++k)
                    img[dy][k] = float(ir[k]);
            }
            const float wyTop = float(y1 - y), wyBottom = float(y - y0);
            float acc[4][9][4] = {};
#if defined(__SSE2__)
            const __m128 half = _mm_set1_ps(0.5f), q = _mm_set1_ps(threshold);
            const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
            const __m128 top4 = _mm_set1_ps(wyTop), bottom4 = _mm_set1_ps(wyBottom);
            __m128 sums[4][9];
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 9; ++k)
                    sums[c][k] = _mm_setzero_ps();
            for (int gi = 0; gi < span; gi += 4) {
                // Compared pixel i sits at element i + 1.
                const __m128 rv = _mm_loadu_ps(ref + gi + 1);
                __m128 diff[9];
                for (int dy = 0; dy < 3; ++dy)
                    for (int dx = 0; dx < 3; ++dx)
                        diff[dy * 3 + dx] = _mm_and_ps(_mm_sub_ps(rv, _mm_loadu_ps(img[dy] + gi + dx)), absMask);
                // The aligned loads need both weight arrays to begin on a 16-byte boundary; steps
                // of four floats then keep each load on one.
                const __m128 wl = _mm_load_ps(wxLeft.data() + gi), wr = _mm_load_ps(wxRight.data() + gi);
                const __m128 a[4]
                    = { _mm_mul_ps(wl, top4), _mm_mul_ps(wr, top4), _mm_mul_ps(wr, bottom4), _mm_mul_ps(wl, bottom4) };
                for (int c = 0; c < 4; ++c) {
                    // Near pixels weigh a * a, the others (a / 2) * (a / 2), a quarter of that: a
                    // = 100 gives 10000 or 2500. The mask picks one of the two results in each
                    // lane without a branch.
                    const __m128 h = _mm_mul_ps(a[c], half);
                    const __m128 big = _mm_cmpgt_ps(a[c], q);
                    const __m128 weight
                        = _mm_or_ps(_mm_and_ps(big, _mm_mul_ps(a[c], a[c])), _mm_andnot_ps(big, _mm_mul_ps(h, h)));
                    for (int k = 0; k < 9; ++k)
                        sums[c][k] = _mm_add_ps(sums[c][k], _mm_mul_ps(weight, diff[k]));
                }
            }
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 9; ++k)
                    _mm_storeu_ps(acc[c][k], sums[c][k]);
#else
            // Sums into the same four lanes as the vector version, by gi & 3, so the additions
            // happen in the same order and round alike.
            for (int gi = 0; gi < span; ++gi) {
                const float rv = ref[gi + 1];
                const float wl = wxLeft[size_t(gi)], wr = wxRight[size_t(gi)];
                const float a[4] = { wl * wyTop, wr * wyTop, wr * wyBottom, wl * wyBottom };
                for (int c = 0; c < 4; ++c) {
                    const float h = a[c] * 0.5f;
                    const float weight = a[c] > threshold ? a[c] * a[c] : h * h;
                    for (int dy = 0; dy < 3; ++dy)
                        for (int dx = 0; dx < 3; ++dx)
                            acc[c][dy * 3 + dx][gi & 3] += weight * std::fabs(rv - img[dy][gi + dx]);
                }
            }
#endif
            float* out = partial.data() + size_t(j) * 36;
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 9; ++k)
                    out[c * 9 + k] = (acc[c][k][0] + acc[c][k][1]) + (acc[c][k][2] + acc[c][k][3]);
        },
        workers);

    // Row sums added in row order, so that the result does not depend on scheduling.
    float sums[36] = {};
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < 36; ++i)
            sums[i] += partial[size_t(j) * 36 + size_t(i)];

    for (int c = 0; c < 4; ++c) {
        float smallest = FLT_MAX;
        int chosen = -1;
        // Among equal sums the first shift wins. If no sum is below FLT_MAX, as with infinite
        // sums, nothing is chosen and the corner stays.
        for (int candidate = 0; candidate < 9; ++candidate) {
            const float s = sums[c * 9 + candidate];
            if (s < smallest) {
                smallest = s;
                chosen = candidate;
            }
        }
        if (chosen < 0)
            continue;
        // A mean per pixel, because the compared area shrinks as margins grow and bare sums from
        // two rounds could not be compared.
        const float q = smallest / count;
        if (!(q < best[c]))
            continue;
        best[c] = q;
        // Shift 4 is the centre and moves nothing. Shift 5 gives 5 % 3 - 1 = 1 in x and 5 / 3 - 1
        // = 0 in y, so the corner moves right by scale full-size pixels.
        result[size_t(2 * c)] = (chosen % 3 - 1) * scale;
        result[size_t(2 * c + 1)] = (chosen / 3 - 1) * scale;
    }
    return result;
}

// Averages factor x factor blocks and drops the fraction. Pixels left over at the right and bottom
// are not used: a width of 101 at factor 4 gives 25. The factor must be above 0, since it divides.
Buffer2D<unsigned short> Aligner::resize(Buffer2D<unsigned short> const& buffer, int factor)
{
    if (factor == 1)
        return Buffer2D<unsigned short>(buffer);
    const int w = buffer.width() / factor, h = buffer.height() / factor;
    Buffer2D<unsigned short> out(w, h);
    const int64_t area = int64_t(factor) * factor;
    parallel_for_(
        0, h, 1,
        [&](int y) {
            for (int x = 0; x < w; ++x) {
                int64_t sum = 0;
                for (int j = 0; j < factor; ++j)
                    for (int i = 0; i < factor; ++i)
                        sum += elementOf(buffer, x * factor + i, y * factor + j);
                elementOf(out, x, y) = (unsigned short)(sum / area);
            }
        },
        hardwareThreads());
    return out;
}

// ---------------------------------------------------------------------------
// Warps, sharpening, crop

void Aligner::align(
    Buffer2D<unsigned short> const& source, Buffer2D<unsigned short>& target, Coordinates const& coordinates)
{
    // With no movement the target still receives the picture. With movement, pixels that sample
    // outside keep what the target held before.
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

template <class T> void Aligner::align(Buffer2D<T> const& source, Buffer2D<T>& target, Coordinates const& coordinates)
{
    using S = PixelSamples<T>;
    // Unlike the grey version, this leaves the target untouched when nothing moves, so the caller
    // must have filled it already. That content also remains where samples fall outside the
    // source.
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

// Sharpens from a full copy, since neighbours that were already sharpened would change the result
// of the pixels after them.
template <class T> void Aligner::unsharpMask(Buffer2D<T>& image)
{
    if (image.width() <= 0 || image.height() <= 0)
        return;
    const Buffer2D<T> copy(image);
    unsharpInto(copy, image);
}

namespace {

// 3 x 3 sharpening of copy into image (same size), edges repeated. Each row works
// on contiguous copies of the three source rows it reads.
template <class T> void unsharpInto(Buffer2D<T> const& copy, Buffer2D<T>& image)
{
    using S = PixelSamples<T>;
    using Sum = std::conditional_t<S::isFloat, float, uint32_t>;
    const int w = image.width(), h = image.height();
    if (w <= 0 || h <= 0)
        return;
    const unsigned workers = hardwareThreads();
    // Per worker: three rows with one repeated pixel at each end, and column sums.
    const size_t rowPixels = size_t(w) + 2;
    // Indexed by workerIndex(), so rows handled at the same time do not share buffers.
    std::vector<T> rows(size_t(workers) * 3 * rowPixels);
    std::vector<Sum> columns(size_t(workers) * 3 * rowPixels);
    parallel_for_(
        0, h, 1,
        [&](int y) {
            T* row[3];
            for (int j = 0; j < 3; ++j) {
                row[j] = rows.data() + (size_t(workerIndex()) * 3 + size_t(j)) * rowPixels;
                // Above the first and below the last row the edge row is read again. The two
                // repeated pixels at the ends do the same for the columns, so the loop below needs
                // no edge cases.
                const int sy = std::min(std::max(y + j - 1, 0), h - 1);
                // The pixels are copied in runs of at most 32, because a row of the buffer is
                // contiguous only within a tile.
                for (int x0 = 0; x0 < w; x0 += 32)
                    std::copy_n(&elementOf(copy, x0, sy), std::min(32, w - x0), row[j] + 1 + x0);
                row[j][0] = row[j][1];
                row[j][w + 1] = row[j][w];
            }
            Sum* sum = columns.data() + size_t(workerIndex()) * 3 * rowPixels;
            Sum* sr = sum;
            Sum* sg = sum + rowPixels;
            Sum* sb = sum + 2 * rowPixels;
            // Three column sums added together give the whole 3 x 3 block, so neighbouring pixels
            // reuse the vertical additions.
            for (size_t x = 0; x < rowPixels; ++x) {
                sr[x] = (Sum(row[0][x].r) + Sum(row[1][x].r)) + Sum(row[2][x].r);
                sg[x] = (Sum(row[0][x].g) + Sum(row[1][x].g)) + Sum(row[2][x].g);
                sb[x] = (Sum(row[0][x].b) + Sum(row[1][x].b)) + Sum(row[2][x].b);
            }
            for (int x0 = 0; x0 < w; x0 += 32) {
                T* out = &elementOf(image, x0, y);
                const int n = std::min(32, w - x0);
                for (int i = 0; i < n; ++i) {
                    const size_t x = size_t(x0 + i) + 1;
                    const T& c = row[1][x];
                    if constexpr (S::isFloat) {
                        // The eight neighbours in the order of the 3 x 3 walk.
                        float n8[3] = { 0.0f, 0.0f, 0.0f };
                        for (int j = 0; j < 3; ++j)
                            for (int k = 0; k < 3; ++k) {
                                if (j == 1 && k == 1)
                                    continue;
                                const T& p = row[j][x - 1 + size_t(k)];
                                n8[0] += p.r;
                                n8[1] += p.g;
                                n8[2] += p.b;
                            }
                        // Bounds the result to 0..1, and since the first comparison fails for NaN,
                        // that becomes 1.
                        auto limit = [](float v) { return v < 1.0f ? (v > 0.0f ? v : 0.0f) : 1.0f; };
                        // The weights 1.5 and 8 * 0.0625 differ by 1, so flat areas keep their
                        // value while differences grow. A centre of 0.5 among neighbours of 0.4
                        // gives 0.75 - 0.2 = 0.55.
                        out[i].r = limit(1.5f * c.r - 0.0625f * n8[0]);
                        out[i].g = limit(1.5f * c.g - 0.0625f * n8[1]);
                        out[i].b = limit(1.5f * c.b - 0.0625f * n8[2]);
                    } else {
                        // The block sum less the centre leaves the eight neighbours. For a centre
                        // of 100 among neighbours of 80 that is 640, and 150 - 640 / 16 = 110. The
                        // division by 16 drops its fraction before the result becomes a float.
                        const uint32_t nr = sr[x - 1] + sr[x] + sr[x + 1] - uint32_t(c.r);
                        const uint32_t ng = sg[x - 1] + sg[x] + sg[x + 1] - uint32_t(c.g);
                        const uint32_t nb = sb[x - 1] + sb[x] + sb[x + 1] - uint32_t(c.b);
                        out[i].r = S::store(1.5f * float(c.r) - float(nr / 16));
                        out[i].g = S::store(1.5f * float(c.g) - float(ng / 16));
                        out[i].b = S::store(1.5f * float(c.b) - float(nb / 16));
                    }
                }
            }
        },
        workers);
}

} // namespace

template <class T>
std::shared_ptr<Image> Aligner::cropImage(Buffer2D<T> const& image, int left, int right, int top, int bottom)
{
    // The margins must leave a positive size; alignImages() makes sure of that with its test for
    // half the width and height.
    const int w = imageWidth_ - left - right, h = imageHeight_ - top - bottom;
    auto cropped = std::make_shared<ImageRGB<T>>(w, h);
    image.copyTo(static_cast<Buffer2D<T>&>(*cropped), left, top, w, h);
    step();
    return cropped;
}

// The template bodies are in this source file, so callers elsewhere can link only to the pixel
// types instantiated here. A new pixel type needs its own line below. warped() is left out because
// it is used in this file alone.
#define OMBRIX_ALIGNER_INSTANCES(T)                                                                                    \
    template void Aligner::convertToGrayscale<T>(Buffer2D<T> const&, Buffer2D<T> const&);                              \
    template void Aligner::align<T>(Buffer2D<T> const&, Buffer2D<T>&, Coordinates const&);                             \
    template void Aligner::unsharpMask<T>(Buffer2D<T>&);                                                               \
    template std::shared_ptr<Image> Aligner::cropImage<T>(Buffer2D<T> const&, int, int, int, int);

using Rgb24 = ColorRGB<unsigned char, false>;
using Rgb48 = ColorRGB<unsigned short, false>;
using Rgb96 = ColorRGB<float, false>;
OMBRIX_ALIGNER_INSTANCES(Rgb24)
OMBRIX_ALIGNER_INSTANCES(Rgb48)
OMBRIX_ALIGNER_INSTANCES(Rgb96)

// ---------------------------------------------------------------------------

void alignImages(std::vector<std::shared_ptr<Image>>& images, bool firstIsRaw, std::function<bool()> const& isCurrent,
    float* progress)
{
    // A series too short to form a pair is left as it is, in its given order.
    const size_t n = images.size();
    if (n < 2 || (firstIsRaw && n < 3))
        return;
    // Must come before the Aligner is built, which takes the size and pixel type of the first
    // image for all of them.
    requireSeriesPixels(images);
    const int w = images[0]->width(), h = images[0]->height();
    if (w <= 0 || h <= 0)
        return;
    Aligner aligner(w, h, isCurrent, progress);
    aligner.alignImages(images, firstIsRaw);
}
