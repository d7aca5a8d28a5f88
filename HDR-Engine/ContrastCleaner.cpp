#include "HDR-Engine/ContrastCleaner.h"
#include "HDR-Engine/LineBuffers.h"
#include "HDR-Engine/LineStep.h"

#include "Core/Parallel.h"

#include <algorithm>
#include <immintrin.h>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

constexpr int kWindow = 21;

inline int floorDiv(int k, int q)
{
    const int d = k / q;
    return (k % q != 0 && k < 0) ? d - 1 : d;
}

inline float scratch(const PointHDR& p, int offset)
{
    float f;
    std::memcpy(&f, reinterpret_cast<const unsigned char*>(&p) + offset, sizeof f);
    return f;
}

inline void setScratch(PointHDR& p, int offset, float f)
{
    std::memcpy(reinterpret_cast<unsigned char*>(&p) + offset, &f, sizeof f);
}

// hi where x > hi, then lo unless x > lo.
inline float clampf(float x, float lo, float hi)
{
    if (x > hi)
        x = hi;
    if (!(x > lo))
        x = lo;
    return x;
}

// Moves v toward its processed neighbour p, never past the luminance yRef and never
// further than the neighbour plus the allowance a permits.
inline SSEfloat limit(const SSEfloat& v, const SSEfloat& p, const SSEfloat& yRef, const SSEfloat& a)
{
    const SSEfloat t = p + clamp(v - p, -a, a);
    const SSEfloat below = max(v, min(t, yRef));
    const SSEfloat above = min(v, max(t, yRef));
    return select(v < yRef, below, select(v > yRef, above, v));
}

inline PointHDR* elementPtr(Buffer2D<PointHDR>& b, int x, int y)
{
    return b.tiles_.get()[(y >> 5) * b.tilesX_ + (x >> 5)].data + (((y & 31) << 5) | (x & 31));
}

inline SSEfloat loadY(const PointHDR* e, int stride)
{
    return SSEfloat::fromInts(e[0].Y, e[stride].Y, e[2 * stride].Y, e[3 * stride].Y);
}

inline SSEfloat loadScratch(const PointHDR* e, int stride, int offset)
{
    return SSEfloat(scratch(e[0], offset), scratch(e[stride], offset), scratch(e[2 * stride], offset),
                    scratch(e[3 * stride], offset));
}

inline void storeScratch(PointHDR* e, int stride, int offset, const SSEfloat& v)
{
    alignas(16) float f[4];
    v.store(f);
    for (int j = 0; j < 4; ++j)
        setScratch(e[j * stride], offset, f[j]);
}

// One point of the change limit: cur moves toward its already limited neighbour prev.
inline SSEfloat improvePoint(const SSEfloat& cur, const SSEfloat& prev, const SSEfloat& weights)
{
    const SSEfloat yRef = broadcast0(cur);
    const SSEfloat dY = abs(yRef - broadcast0(prev));
    return limit(cur, prev, yRef, (weights * dY + SSEfloat(1.0f)) * dY);
}

// A walker along a line: every step moves one along the major axis and, after every q
// steps, sign along the other.
struct LineWalker {
    int x, y, c;
    PointHDR* at(Buffer2D<PointHDR>& b) const { return elementPtr(b, x, y); }
    void advance(bool vertical, int sign, int q) { stepLine(vertical, sign, q, x, y, c); }
};

// Fetches the points of a line some steps ahead of its walk into the cache: columns and
// diagonals cross a cache line per point, which the hardware prefetch does not follow.
struct Lookahead {
    static constexpr int kAhead = 12;
    LineWalker w;
    int length;

    Lookahead(const LineWalker& start, int length_, bool vertical, int sign, int q)
        : w(start)
        , length(length_)
    {
        if (kAhead < length)
            for (int i = 0; i < kAhead; ++i)
                w.advance(vertical, sign, q);
    }
    // At step k of the walk: fetch point k + kAhead (the byte at offset, 0 or 31, of it).
    void touch(Buffer2D<PointHDR>& b, int k, int offset, bool vertical, int sign, int q)
    {
        if (k + kAhead >= length)
            return;
        _mm_prefetch(reinterpret_cast<const char*>(w.at(b)) + offset, _MM_HINT_T0);
        w.advance(vertical, sign, q);
    }
};

// Calls f(k, element) for the points k = 0 .. length - 1 of a line from (x0, y0): every
// step moves one along the major axis and, after every q steps, sign along the other.
template <class F>
inline void walkLine(Buffer2D<PointHDR>& b, bool vertical, int sign, int q, int x0, int y0, int length, F&& f)
{
    int x = x0, y = y0, c = 0;
    Lookahead ahead(LineWalker{x0, y0, 0}, length, vertical, sign, q);
    for (int k = 0; k < length; ++k) {
        ahead.touch(b, k, 0, vertical, sign, q);
        f(k, elementPtr(b, x, y));
        stepLine(vertical, sign, q, x, y, c);
    }
}

// Removes one copy of out from a sorted window of kWindow entries and inserts in, each
// lane on its own, in one pass. Removal moves every value greater than out one place
// toward the front; the insertion then gives slot t max(previous value, min(value, in)).
inline void updateWindow(SSEfloat* window, const SSEfloat& out, const SSEfloat& in)
{
    SSEfloat current = window[1];
    SSEfloat removed = select(current > out, current, window[0]);
    window[0] = min(removed, in);
    for (int t = 1; t < kWindow - 1; ++t) {
        const SSEfloat next = window[t + 1];
        const SSEfloat r = select(next > out, next, current);
        window[t] = max(removed, min(r, in));
        removed = r;
        current = next;
    }
    window[kWindow - 1] = max(removed, in);
}

// Rank transfer along m points (from point start on, the window holding point start - 1's
// entries): every lane of the sorted window slides along the coarse line, and each point
// takes the entries whose rank its luminance has in lane 0.
inline void rankTransfer(ContrastCleaner::Input* input, int m, SSEfloat* window, int start = 0)
{
    for (int i = start; i < m; ++i) {
        if (i > 0)
            updateWindow(window, input[std::max(i - 11, 0)].coarse, input[std::min(i + 10, m - 1)].coarse);
        // Rank of the luminance in its sorted lane: the number of entries below it (the
        // compare masks are -1 where below, so subtracting them counts).
        const __m128 centre = broadcast0(input[i].coarse).v;
        __m128i below = _mm_setzero_si128();
        for (int t = 0; t < kWindow; ++t)
            below = _mm_sub_epi32(below, _mm_castps_si128(_mm_cmplt_ps(window[t].v, centre)));
        const int j = _mm_cvtsi128_si32(below);
        input[i].cleaned = window[std::min(j, kWindow - 1)];
    }
}

// The change limit of clear() along the cleaned line, forward over k = from .. to - 1 and
// backward over k = from .. downTo.
inline void limitForward(ContrastCleaner::Input* input, int from, int to, const SSEfloat& weights)
{
    const SSEfloat one(1.0f);
    for (int k = from; k < to; ++k) {
        const SSEfloat yRef = broadcast0(input[k].coarse);
        const SSEfloat dY = abs(yRef - broadcast0(input[k - 1].coarse));
        input[k].cleaned = limit(input[k].cleaned, input[k - 1].cleaned, yRef, (weights * dY + one) * dY);
    }
}

inline void limitBackward(ContrastCleaner::Input* input, int from, int downTo, const SSEfloat& weights)
{
    const SSEfloat one(1.0f);
    for (int k = from; k >= downTo; --k) {
        const SSEfloat yRef = broadcast0(input[k].coarse);
        const SSEfloat dY = abs(yRef - broadcast0(input[k + 1].coarse));
        input[k].cleaned = limit(input[k].cleaned, input[k + 1].cleaned, yRef, (weights * dY + one) * dY);
    }
}

// The same with AVX encodings (blends and three-operand forms, no FMA): identical results.
#pragma GCC push_options
#pragma GCC target("avx")
__attribute__((noinline)) void rankTransferAvx(ContrastCleaner::Input* input, int m, SSEfloat* window,
                                               int start = 0)
{
    for (int i = start; i < m; ++i) {
        if (i > 0) {
            const __m128 out = input[std::max(i - 11, 0)].coarse.v, in = input[std::min(i + 10, m - 1)].coarse.v;
            __m128 current = window[1].v;
            __m128 removed = _mm_blendv_ps(window[0].v, current, _mm_cmpgt_ps(current, out));
            window[0].v = _mm_min_ps(removed, in);
#pragma GCC unroll 32
            for (int t = 1; t < kWindow - 1; ++t) {
                const __m128 next = window[t + 1].v;
                const __m128 r = _mm_blendv_ps(current, next, _mm_cmpgt_ps(next, out));
                window[t].v = _mm_max_ps(removed, _mm_min_ps(r, in));
                removed = r;
                current = next;
            }
            window[kWindow - 1].v = _mm_max_ps(removed, in);
        }
        // Rank of the luminance in its sorted lane: the compare masks are -1 where below.
        const __m128 c = input[i].coarse.v;
        const __m128 centre = _mm_shuffle_ps(c, c, _MM_SHUFFLE(0, 0, 0, 0));
        __m128i below = _mm_setzero_si128();
#pragma GCC unroll 32
        for (int t = 0; t < kWindow; ++t)
            below = _mm_sub_epi32(below, _mm_castps_si128(_mm_cmplt_ps(window[t].v, centre)));
        const int j = _mm_cvtsi128_si32(below);
        input[i].cleaned = window[std::min(j, kWindow - 1)];
    }
}

// Lanes of a where mask is set, else lanes of b (bitwise, as select() of SSEfloat).
inline __m256 select8(__m256 mask, __m256 a, __m256 b)
{
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}

inline __m256 joinHalves(const SSEfloat& a, const SSEfloat& b)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(a.v), b.v, 1);
}

// The rank transfer and the change limit of clear() for two lines of ma and mb points (both
// at least 2) at once, one line in each half of an eight-float vector, as far as both
// reach; the longer line finishes alone. Every half computes exactly what the four-wide
// code computes for its line; two lines in step shorten the serial chains.
__attribute__((noinline)) void clearPairAvx(ContrastCleaner::Input* a, int ma, ContrastCleaner::Input* b, int mb,
                                            const SSEfloat* windowA, const SSEfloat* windowB, const SSEfloat& weights)
{
    const int m = std::min(ma, mb);
    ContrastCleaner::Input* longer = ma > mb ? a : b;
    const int mLonger = std::max(ma, mb);
    __m256 window[kWindow];
    for (int t = 0; t < kWindow; ++t)
        window[t] = joinHalves(windowA[t], windowB[t]);
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int i = 0; i < m; ++i) {
        if (i > 0) {
            const int leaving = std::max(i - 11, 0);
            const __m256 out = joinHalves(a[leaving].coarse, b[leaving].coarse);
            const __m256 in = joinHalves(a[std::min(i + 10, ma - 1)].coarse, b[std::min(i + 10, mb - 1)].coarse);
            __m256 current = window[1];
            __m256 removed = select8(_mm256_cmp_ps(current, out, _CMP_GT_OS), current, window[0]);
            window[0] = _mm256_min_ps(removed, in);
#pragma GCC unroll 32
            for (int t = 1; t < kWindow - 1; ++t) {
                const __m256 next = window[t + 1];
                const __m256 r = select8(_mm256_cmp_ps(next, out, _CMP_GT_OS), next, current);
                window[t] = _mm256_max_ps(removed, _mm256_min_ps(r, in));
                removed = r;
                current = next;
            }
            window[kWindow - 1] = _mm256_max_ps(removed, in);
        }
        // Ranks in lanes 0 and 4, counted in three independent sums (exact small integers).
        const __m256 centre = _mm256_permute_ps(joinHalves(a[i].coarse, b[i].coarse), 0);
        __m256 below[3] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
#pragma GCC unroll 32
        for (int t = 0; t < kWindow; ++t)
            below[t % 3] = _mm256_add_ps(below[t % 3], _mm256_and_ps(_mm256_cmp_ps(window[t], centre, _CMP_LT_OS), one));
        const __m256 total = _mm256_add_ps(_mm256_add_ps(below[0], below[1]), below[2]);
        const int ja = std::min(_mm_cvttss_si32(_mm256_castps256_ps128(total)), kWindow - 1);
        const int jb = std::min(_mm_cvttss_si32(_mm256_extractf128_ps(total, 1)), kWindow - 1);
        a[i].cleaned = _mm256_castps256_ps128(window[ja]);
        b[i].cleaned = _mm256_extractf128_ps(window[jb], 1);
    }
    if (mLonger > m) {
        SSEfloat rest[kWindow];
        for (int t = 0; t < kWindow; ++t)
            rest[t] = longer == a ? _mm256_castps256_ps128(window[t]) : _mm256_extractf128_ps(window[t], 1);
        rankTransferAvx(longer, mLonger, rest, m);
    }

    const __m256 w = joinHalves(weights, weights), sign = _mm256_set1_ps(-0.0f);
    auto luminance = [a, b](int k) { return _mm256_permute_ps(joinHalves(a[k].coarse, b[k].coarse), 0); };
    // limit() of the four-wide code, operation for operation.
    auto step = [&](int k, __m256 previous, __m256 yPrevious, __m256 yRef) {
        const __m256 v = joinHalves(a[k].cleaned, b[k].cleaned);
        const __m256 dY = _mm256_andnot_ps(sign, _mm256_sub_ps(yRef, yPrevious));
        const __m256 allowance = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(w, dY), one), dY);
        const __m256 d = _mm256_sub_ps(v, previous);
        const __m256 t = _mm256_add_ps(
            previous, _mm256_max_ps(_mm256_min_ps(allowance, d), _mm256_xor_ps(allowance, sign)));
        const __m256 below = _mm256_max_ps(v, _mm256_min_ps(t, yRef));
        const __m256 above = _mm256_min_ps(v, _mm256_max_ps(t, yRef));
        const __m256 result = select8(_mm256_cmp_ps(v, yRef, _CMP_LT_OS), below,
                                      select8(_mm256_cmp_ps(v, yRef, _CMP_GT_OS), above, v));
        a[k].cleaned = _mm256_castps256_ps128(result);
        b[k].cleaned = _mm256_extractf128_ps(result, 1);
        return result;
    };
    __m256 previous = joinHalves(a[0].cleaned, b[0].cleaned), yPrevious = luminance(0);
    for (int k = 1; k < m; ++k) {
        const __m256 yRef = luminance(k);
        previous = step(k, previous, yPrevious, yRef);
        yPrevious = yRef;
    }
    // The longer line's own points: to its end, and back to where the other line ends.
    limitForward(longer, m, mLonger, weights);
    limitBackward(longer, mLonger - 2, m - 1, weights);
    previous = joinHalves(a[m - 1].cleaned, b[m - 1].cleaned), yPrevious = luminance(m - 1);
    for (int k = m - 2; k >= 0; --k) {
        const __m256 yRef = luminance(k);
        previous = step(k, previous, yPrevious, yRef);
        yPrevious = yRef;
    }
}

#pragma GCC pop_options

bool haveAvx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

} // namespace

void cleanContrast(Buffer2D<PointHDR>& points, const std::function<bool()>& isCurrent, float* progress,
                   float amount)
{
    static const int cycle1[5][2] = {{0, 5}, {1, 1}, {5, 1}, {-2, 1}, {0, -2}};
    static const int cycle2[5][2] = {{0, 2}, {2, 1}, {-6, 1}, {-1, 1}, {0, -6}};
    const SSEfloat weights(0.0625f, 0.0625f, 0.125f, 0.25f);
    {
        ContrastCleaner cleaner(points, weights, isCurrent, progress, amount);
        bool current = true;
        for (const auto& step : cycle1) {
            cleaner.clean(step[0], step[1]);
            current = isCurrent();
            if (!current)
                break;
        }
        cleaner.writeLayers();
        if (!current)
            return;
    }
    ContrastCleaner cleaner(points, weights, isCurrent, progress, amount);
    for (int i = 0; i < 5; ++i) {
        cleaner.clean(cycle2[i][0], cycle2[i][1]);
        if (i < 4 && !isCurrent())
            break;
    }
    cleaner.writeLayers();
}

ContrastCleaner::ContrastCleaner(Buffer2D<PointHDR>& buffer, const SSEfloat& weights,
                                 const std::function<bool()>& isCurrent, float* progress, float amount)
    : maxSize_(std::max(buffer.width_, buffer.height_))
    , buffer_(&buffer)
    , sums_(buffer.width_, buffer.height_)
    , progress_(progress)
    , progressStep_(amount / (float(buffer.width_) / 10.0f + float(buffer.height_) / 10.0f + 2.0f))
    , isCurrent_(&isCurrent)
    , weights_(weights)
    , threads_(std::max(2, int(hardwareThreads())))
    , width_(buffer.width_)
    , height_(buffer.height_)
{
    addLineBuffers(3 * threads_, size_t(maxSize_) + 2, size_t(maxSize_), lineMemory_, buffers_, freeQueue_);
}

ContrastCleaner::~ContrastCleaner() = default;

void ContrastCleaner::writeLayers()
{
    const int width = width_;
    if (width <= 0 || height_ <= 0)
        return;
    parallel_for_(0, height_, 1, [this, width](int y) {
        for (int x = 0; x < width; ++x) {
            PointHDR& p = *elementPtr(*buffer_, x, y);
            const PackOutput& s = elementOf(sums_, x, y);
            const float Y = float(p.Y);
            auto layer = [Y](float sum) {
                return (unsigned short)int(clampf((sum / 5.0f - Y) * 0.0625f + Y, 0.0f, 65535.0f));
            };
            p.setWord(PointHDRWord::As, layer(s.x));
            p.setWord(PointHDRWord::Ds, layer(s.y));
            p.setWord(PointHDRWord::Cs, layer(s.z));
        }
    }, hardwareThreads());
}

void ContrastCleaner::clean(int a, int b)
{
    if (b == 1) {
        clean1(a);
        clean2(a);
        improve3(-a);
        improve4(-a);
    } else {
        clean3(b);
        clean4(b);
        improve1(-b);
        improve2(-b);
    }
    reduceArtefacts();
}

void ContrastCleaner::clean1(int a)
{
    runPass(Pass::Vertical1, a, true);
}

void ContrastCleaner::clean2(int a)
{
    runPass(Pass::Vertical2, a, true);
}

void ContrastCleaner::clean3(int a)
{
    runPass(Pass::Horizontal3, a, true);
}

void ContrastCleaner::clean4(int a)
{
    runPass(Pass::Horizontal4, a, true);
}

void ContrastCleaner::improve1(int a)
{
    runPass(Pass::Vertical1, a, false);
}

void ContrastCleaner::improve2(int a)
{
    runPass(Pass::Vertical2, a, false);
}

void ContrastCleaner::improve3(int a)
{
    runPass(Pass::Horizontal3, a, false);
}

void ContrastCleaner::improve4(int a)
{
    runPass(Pass::Horizontal4, a, false);
}

void ContrastCleaner::runPass(Pass pass, int a, bool cleaning)
{
    pass_ = pass;
    sign_ = a > 0 ? 1 : -1;
    q_ = std::max(1, std::abs(a));
    int first = 0, end = 0, step = 1;
    switch (pass) {
    case Pass::Vertical1:
        end = width_;
        break;
    case Pass::Vertical2:
        first = q_, end = height_, step = q_;
        break;
    case Pass::Horizontal3:
        end = height_;
        break;
    case Pass::Horizontal4:
        first = q_, end = width_, step = q_;
        break;
    }
    if (first >= end || width_ <= 0 || height_ <= 0)
        return;
    if (cleaning)
        parallel_for_(first, end, step * 2, [this, step, end](int g) { cleanBlock(g, step, end); },
                      unsigned(threads_));
    else
        parallel_for_(first, end, step * kBlock, [this, step, end](int g) { improveBlock(g, step, end); },
                      unsigned(threads_));
}

void ContrastCleaner::lineStart(int g, int& x, int& y) const
{
    switch (pass_) {
    case Pass::Vertical1:
        x = g, y = 0;
        break;
    case Pass::Vertical2:
        x = sign_ > 0 ? 0 : width_ - 1, y = g;
        break;
    case Pass::Horizontal3:
        x = 0, y = g;
        break;
    case Pass::Horizontal4:
        x = g, y = sign_ > 0 ? 0 : height_ - 1;
        break;
    }
}

void ContrastCleaner::point(int x0, int y0, int k, int& x, int& y) const
{
    if (pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2) {
        x = x0 + sign_ * floorDiv(k, q_);
        y = y0 + k;
    } else {
        x = x0 + k;
        y = y0 + sign_ * floorDiv(k, q_);
    }
}

int ContrastCleaner::lineLength(int x0, int y0) const
{
    if (x0 < 0 || x0 >= width_ || y0 < 0 || y0 >= height_)
        return 0;
    const bool vertical = pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2;
    // Points left along the major axis, and along the other one (which moves every q_ points).
    const long long major = vertical ? height_ - y0 : width_ - x0;
    const long long minor = vertical ? (sign_ > 0 ? width_ - x0 : x0 + 1) : (sign_ > 0 ? height_ - y0 : y0 + 1);
    return int(std::min(major, minor * q_));
}

void ContrastCleaner::addProgress() const
{
    if (!progress_)
        return;
    // Items of one pass run on several workers: the additions go through the pool's mutex.
    if (Parallel* pool = Detail::threadParallel_) {
        std::lock_guard<std::mutex> lock(pool->mutex);
        *progress_ += progressStep_;
    } else {
        *progress_ += progressStep_;
    }
}

// Two neighbouring lines per item: their points are read in step, and lines of equal
// length are cleaned as a pair. The item holds at most two records, so with three
// records per worker one is always free or being drained by a working item.
void ContrastCleaner::cleanBlock(int g, int step, int end)
{
    int lines[2], count = 0;
    for (int i = 0, line = g; i < 2 && line < end; ++i, line += step) {
        if ((*isCurrent_)())
            lines[count++] = line;
        else
            addProgress();
    }
    if (count == 0)
        return;
    QData data[2];
    LineWalker walkers[2];
    int longest = 0;
    for (int j = 0; j < count; ++j) {
        freeQueue_.pop(data[j]);
        int x0, y0;
        lineStart(lines[j], x0, y0);
        walkers[j] = LineWalker{x0, y0, 0};
        data[j].line = lines[j];
        data[j].length = lineLength(x0, y0);
        longest = std::max(longest, data[j].length);
    }
    Buffer2D<PointHDR>& b = *buffer_;
    const bool vertical = pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2;
    Lookahead aheadFirst(walkers[0], data[0].length, vertical, sign_, q_);
    Lookahead aheadLast(walkers[count - 1], data[count - 1].length, vertical, sign_, q_);
    for (int k = 0; k < longest; ++k) {
        aheadFirst.touch(b, k, 0, vertical, sign_, q_);
        aheadLast.touch(b, k, 31, vertical, sign_, q_);
        for (int j = 0; j < count; ++j)
            if (k < data[j].length) {
                const PointHDR& p = *walkers[j].at(b);
                const float Y = float(p.Y);
                data[j].input[k].value = SSEfloat(Y, 16.0f * (float(p.layer0) - Y) + Y,
                                                  16.0f * (float(p.layer2) - Y) + Y, 16.0f * (float(p.layer1) - Y) + Y);
                walkers[j].advance(vertical, sign_, q_);
            }
    }
    for (int j = 0; j < count; ++j)
        filledQueue_.push(data[j]);

    // Compute what is filled, two lines at a time.
    QData first, second;
    while (filledQueue_.tryPop(first)) {
        if (filledQueue_.tryPop(second)) {
            cleanContrastPair(first.input, first.output, first.length, second.input, second.output, second.length);
            doneQueue_.push(first);
            doneQueue_.push(second);
        } else {
            cleanContrast(first.input, first.output, first.length);
            doneQueue_.push(first);
        }
    }

    QData done;
    while (doneQueue_.tryPop(done)) {
        writeBack(done);
        freeQueue_.push(done);
    }
    for (int j = 0; j < count; ++j)
        addProgress();
}

void ContrastCleaner::writeBack(const QData& data)
{
    int x0, y0;
    lineStart(data.line, x0, y0);
    const Output* output = data.output;
    walkLine(*buffer_, pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2, sign_, q_, x0, y0, data.length, [output](int k, PointHDR* p) {
        alignas(16) float v[4];
        output[k].value.store(v);
        setScratch(*p, scratchAs, v[1]);
        setScratch(*p, scratchCs, v[2]);
        setScratch(*p, scratchDs, v[3]);
    });
}

// Up to eight neighbouring lines at once: their points are read and written in step (whole
// cache lines instead of single pixels) and their change limits are interleaved, which
// hides the latency of each line's serial chain. Each line is computed exactly as alone.
void ContrastCleaner::improveBlock(int g, int step, int end)
{
    // The predicate is asked once for every line; lines it refuses are skipped.
    LineWalker walkers[kBlock];
    int lengths[kBlock];
    int count = 0, longest = 0;
    for (int i = 0, line = g; i < kBlock && line < end; ++i, line += step) {
        if (!(*isCurrent_)())
            continue;
        int x0, y0;
        lineStart(line, x0, y0);
        walkers[count] = LineWalker{x0, y0, 0};
        lengths[count] = lineLength(x0, y0);
        longest = std::max(longest, lengths[count]);
        ++count;
    }
    if (count == 0)
        return;
    // A record's memory holds 4 x maxSize_ vectors, four lines interleaved: point k of line j
    // at lines[j][4 k]. Eight lines take two records (an item holds at most two, so with
    // three per worker one is always free or being drained by a working item).
    QData data[2];
    const int records = (count + 3) / 4;
    SSEfloat* lines[kBlock];
    for (int r = 0; r < records; ++r)
        freeQueue_.pop(data[r]);
    for (int j = 0; j < count; ++j)
        lines[j] = reinterpret_cast<SSEfloat*>(data[j / 4].input) + j % 4;
    const bool vertical = pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2;
    Buffer2D<PointHDR>& b = *buffer_;
    const int sign = sign_, q = q_;
    auto walk = [&](auto&& f) {
        LineWalker w[kBlock];
        std::copy(walkers, walkers + count, w);
        Lookahead first(walkers[0], lengths[0], vertical, sign, q);
        Lookahead last(walkers[count - 1], lengths[count - 1], vertical, sign, q);
        for (int k = 0; k < longest; ++k) {
            first.touch(b, k, 0, vertical, sign, q);
            last.touch(b, k, 31, vertical, sign, q);
            for (int j = 0; j < count; ++j)
                if (k < lengths[j]) {
                    f(lines[j][4 * k], w[j].at(b));
                    w[j].advance(vertical, sign, q);
                }
        }
    };
    walk([](SSEfloat& v, const PointHDR* e) {
        v = SSEfloat(float(e->Y), scratch(*e, scratchAs), scratch(*e, scratchCs), scratch(*e, scratchDs));
    });
    for (int k = 1; k < longest; ++k)
        for (int j = 0; j < count; ++j)
            if (k < lengths[j])
                lines[j][4 * k] = improvePoint(lines[j][4 * k], lines[j][4 * (k - 1)], weights_);
    for (int k = longest - 2; k >= 0; --k)
        for (int j = 0; j < count; ++j)
            if (k < lengths[j] - 1)
                lines[j][4 * k] = improvePoint(lines[j][4 * k], lines[j][4 * (k + 1)], weights_);
    walk([](SSEfloat& v, PointHDR* e) {
        alignas(16) float f[4];
        v.store(f);
        setScratch(*e, scratchAs, f[1]);
        setScratch(*e, scratchCs, f[2]);
        setScratch(*e, scratchDs, f[3]);
    });
    for (int r = 0; r < records; ++r)
        freeQueue_.push(data[r]);
}

void ContrastCleaner::cleanContrast(Input* input, Output* output, int n) const
{
    const int levels = levelCount(n);
    for (int level = levels; level >= 0; --level) {
        copyBuffer(input, n, level);
        clear(input, level > 0 ? (n >> level) + 2 : n);
        updateBuffer(input, n, level);
    }
    for (int k = 0; k < n; ++k)
        output[k].value = input[k].value;
}

void ContrastCleaner::copyBuffer(Input* input, int n, int level) const
{
    if (level == 0) {
        for (int k = 0; k < n; ++k)
            input[k].coarse = input[k].value;
        return;
    }
    const int b = 1 << level;
    const float factor = 1.0f / float((2 * b + 1) * (2 * b + 1));
    const int count = (n >> level) + 2;
    // Weights 1, 2, .., 2b + 1, .., 2, 1 for d = -2b .. 2b.
    float weights[4 * 64 + 1];
    const int taps = 4 * b + 1;
    const bool tabled = taps <= int(sizeof weights / sizeof weights[0]);
    if (tabled)
        for (int t = 0; t < taps; ++t)
            weights[t] = float(2 * b + 1 - std::abs(t - 2 * b));
    // Output i, its taps added up in order (clamped to the line at the ends).
    auto output = [&](int i) {
        SSEfloat sum = SSEfloat::zero();
        const int first = i * b - 2 * b;
        if (tabled && first >= 0 && first + taps <= n) {
            const Input* in = input + first;
            for (int t = 0; t < taps; ++t)
                sum += weights[t] * in[t].value;
        } else {
            for (int d = -2 * b; d <= 2 * b; ++d) {
                const int p = std::clamp(i * b + d, 0, n - 1);
                sum += float(2 * b + 1 - std::abs(d)) * input[p].value;
            }
        }
        input[i].coarse = sum * factor;
    };
    // Only the values are read and only the coarse points written, so the order is free:
    // where the taps of four outputs all lie inside the line, their four sums run side by
    // side (each in the same order as alone), which hides the latency of the additions.
    int i = 0;
    if (tabled) {
        for (; i < std::min(2, count); ++i)
            output(i);
        for (; i + 3 < count && (i + 3) * b - 2 * b + taps <= n; i += 4) {
            const Input* in = input + (i * b - 2 * b);
            SSEfloat s0 = SSEfloat::zero(), s1 = SSEfloat::zero(), s2 = SSEfloat::zero(), s3 = SSEfloat::zero();
            for (int t = 0; t < taps; ++t) {
                s0 += weights[t] * in[t].value;
                s1 += weights[t] * in[t + b].value;
                s2 += weights[t] * in[t + 2 * b].value;
                s3 += weights[t] * in[t + 3 * b].value;
            }
            input[i].coarse = s0 * factor;
            input[i + 1].coarse = s1 * factor;
            input[i + 2].coarse = s2 * factor;
            input[i + 3].coarse = s3 * factor;
        }
    }
    for (; i < count; ++i)
        output(i);
}

namespace {

// The first window of a line of m points: entries -10 .. 10 (clamped), every lane sorted.
void initialWindow(const ContrastCleaner::Input* input, int m, SSEfloat* window)
{
    float sorted[4][kWindow];
    for (int t = 0; t < kWindow; ++t) {
        const SSEfloat& c = input[std::clamp(t - 10, 0, m - 1)].coarse;
        for (int lane = 0; lane < 4; ++lane)
            sorted[lane][t] = c[lane];
    }
    for (auto& lane : sorted)
        std::sort(lane, lane + kWindow);
    for (int t = 0; t < kWindow; ++t)
        window[t] = SSEfloat(sorted[0][t], sorted[1][t], sorted[2][t], sorted[3][t]);
}

} // namespace

void ContrastCleaner::clearPair(Input* a, int ma, Input* b, int mb) const
{
    if (!haveAvx() || ma < 2 || mb < 2) {
        clear(a, ma);
        clear(b, mb);
        return;
    }
    SSEfloat first[2][kWindow];
    initialWindow(a, ma, first[0]);
    initialWindow(b, mb, first[1]);
    clearPairAvx(a, ma, b, mb, first[0], first[1], weights_);
}

void ContrastCleaner::cleanContrastPair(Input* a, Output* outA, int na, Input* b, Output* outB, int nb) const
{
    const int levels = levelCount(na);
    if (levelCount(nb) != levels) {
        cleanContrast(a, outA, na);
        cleanContrast(b, outB, nb);
        return;
    }
    for (int level = levels; level >= 0; --level) {
        copyBuffer(a, na, level);
        copyBuffer(b, nb, level);
        clearPair(a, level > 0 ? (na >> level) + 2 : na, b, level > 0 ? (nb >> level) + 2 : nb);
        updateBuffer(a, na, level);
        updateBuffer(b, nb, level);
    }
    for (int k = 0; k < na; ++k)
        outA[k].value = a[k].value;
    for (int k = 0; k < nb; ++k)
        outB[k].value = b[k].value;
}

int ContrastCleaner::levelCount(int n)
{
    return int(std::log(float(n) + 0.1f) / 0.6931472f) - 7;
}

void ContrastCleaner::clear(Input* input, int m) const
{
    // Rank transfer over a sliding window of 21 entries, every lane sorted on its own.
    alignas(16) SSEfloat window[kWindow];
    initialWindow(input, m, window);
    if (haveAvx())
        rankTransferAvx(input, m, window);
    else
        rankTransfer(input, m, window);

    limitForward(input, 1, m, weights_);
    limitBackward(input, m - 2, 0, weights_);
}

void ContrastCleaner::updateBuffer(Input* input, int n, int level) const
{
    if (level == 0) {
        for (int k = 0; k < n; ++k)
            input[k].value = input[k].cleaned;
        return;
    }
    const int b = 1 << level;
    const float inv = 1.0f / float(b);
    const SSEfloat one(1.0f);
    // The interpolation weights of the b points between two coarse points, once.
    SSEfloat f[64], g[64];
    if (b > 64) {
        for (int k = 0; k < n; ++k) {
            const int c = k >> level;
            const SSEfloat fk(float(k - (c << level)) * inv);
            input[k].value = (input[c + 1].cleaned * fk + input[c].cleaned * (one - fk)) -
                             (fk * input[c + 1].coarse + (one - fk) * input[c].coarse) + input[k].value;
        }
        return;
    }
    for (int j = 0; j < b; ++j) {
        f[j] = SSEfloat(float(j) * inv);
        g[j] = one - f[j];
    }
    for (int c = 0; c << level < n; ++c) {
        const SSEfloat cleaned0 = input[c].cleaned, cleaned1 = input[c + 1].cleaned;
        const SSEfloat coarse0 = input[c].coarse, coarse1 = input[c + 1].coarse;
        Input* point = input + (c << level);
        const int end = std::min(b, n - (c << level));
        for (int j = 0; j < end; ++j)
            point[j].value = (cleaned1 * f[j] + cleaned0 * g[j]) - (f[j] * coarse1 + g[j] * coarse0) + point[j].value;
    }
}

void ContrastCleaner::insertionSort(SSEfloat* window, const SSEfloat& out, const SSEfloat& in) const
{
    updateWindow(window, out, in);
}

void ContrastCleaner::improve(Input* input, int n) const
{
    for (int k = 1; k < n; ++k)
        input[k].value = improvePoint(input[k].value, input[k - 1].value, weights_);
    for (int k = n - 2; k >= 0; --k)
        input[k].value = improvePoint(input[k].value, input[k + 1].value, weights_);
}

void ContrastCleaner::reduceArtefacts()
{
    const int W = width_, H = height_;
    if (W <= 0 || H <= 0)
        return;
    const unsigned workers = hardwareThreads();
    const SSEfloat sixteen(16.0f);
    Buffer2D<PointHDR>& b = *buffer_;

    // Up to eight independent lines of four lanes each, in step so that they share cache
    // lines: element i of lane j of line l at line(l, i) + j * stride. The neighbour's
    // luminance and (already processed) value are carried from the previous position.
    auto sweep = [&](int n, int stride, int count, auto&& line) {
        if (n < 2)
            return;
        SSEfloat yPrevious[8], previous[8];
        for (int l = 0; l < count; ++l) {
            yPrevious[l] = loadY(line(l, 0), stride);
            previous[l] = loadScratch(line(l, 0), stride, scratchDs);
        }
        auto at = [&](int l, int i) {
            PointHDR* e = line(l, i);
            const SSEfloat yRef = loadY(e, stride);
            const SSEfloat a = sixteen * abs(yRef - yPrevious[l]);
            previous[l] = limit(loadScratch(e, stride, scratchDs), previous[l], yRef, a);
            storeScratch(e, stride, scratchDs, previous[l]);
            yPrevious[l] = yRef;
        };
        for (int i = 1; i < n; ++i)
            for (int l = 0; l < count; ++l)
                at(l, i);
        for (int i = n - 2; i >= 0; --i)
            for (int l = 0; l < count; ++l)
                at(l, i);
    };
    // Groups of four rows (columns), eight groups of one band of tiles per item.
    const int rowEnd = (H + 3) & ~3, columnEnd = (W + 3) & ~3;
    auto rows = [&] {
        parallel_for_(0, (H + 31) / 32, 1, [&](int band) {
            const int first = band * 32;
            sweep(W, 32, (std::min(first + 32, rowEnd) - first) / 4,
                  [&](int l, int x) { return elementPtr(b, x, first + 4 * l); });
        }, workers);
    };
    rows();
    parallel_for_(0, (W + 31) / 32, 1, [&](int band) {
        const int first = band * 32;
        sweep(H, 1, (std::min(first + 32, columnEnd) - first) / 4,
              [&](int l, int y) { return elementPtr(b, first + 4 * l, y); });
    }, workers);
    rows();

    const TileBuffer<PointHDR>* tiles = b.tiles_.get();
    TileBuffer<PackOutput>* sums = sums_.tiles_.get();
    parallel_for_(0, b.tilesX_ * b.tilesY_, 1, [tiles, sums](int t) {
        const PointHDR* p = tiles[t].data;
        PackOutput* s = sums[t].data;
        for (int i = 0; i < 1024; ++i) {
            s[i].x += scratch(p[i], scratchAs);
            s[i].y += scratch(p[i], scratchDs);
            s[i].z += scratch(p[i], scratchCs);
        }
    }, workers);
}
