#include "HDR-Engine/ContrastCleaner.h"
#include "HDR-Engine/ContrastCleanerLine.h"
#include "HDR-Engine/LineBuffers.h"

#include "Core/CpuFeatures.h"
#include "Core/Parallel.h"
#include "Core/Progress.h"
#include "Core/TileAccess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace {

using namespace ContrastCleanerLine;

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

// One point of the change limit: cur moves toward its already limited neighbour prev.
inline SSEfloat improvePoint(const SSEfloat& cur, const SSEfloat& prev, const SSEfloat& weights)
{
    const SSEfloat yRef = broadcast0(cur);
    const SSEfloat dY = abs(yRef - broadcast0(prev));
    return limit(cur, prev, yRef, (weights * dY + SSEfloat(1.0f)) * dY);
}

// A walker along a line: every step moves one along the major axis and, after every q
// steps, sign along the other.
// The element's address is kept while the walk stays in one tile.
struct LineWalker {
    int x, y, c;
    PointHDR* element = nullptr;
    PointHDR* at(Buffer2D<PointHDR>& b)
    {
        if (!element)
            element = elementPtr(b, x, y);
        return element;
    }
    void advance(bool vertical, int sign, int q)
    {
        const int x0 = x, y0 = y;
        stepLine(vertical, sign, q, x, y, c);
        if (element && ((x0 ^ x) | (y0 ^ y)) >> 5 == 0)
            element += (y - y0) * 32 + (x - x0);
        else
            element = nullptr;
    }
};

// Calls f(j, k, element) for the points k = 0 .. lengths[j] - 1 of count lines that start
// at the walkers, the lines in step. Every line's point kAhead steps ahead is fetched into
// the cache: columns and diagonals cross a cache line per point, the lines of a block share
// cache lines only in part, and the hardware prefetch follows none of them. One walker per
// line runs ahead and leaves the addresses it passed in a ring for f, so each point is
// walked to once.
template <class F>
inline void walkLines(Buffer2D<PointHDR>& b, const LineWalker* start, const int* lengths, int count, bool vertical,
    int sign, int q, F&& f)
{
    constexpr int kAhead = 12;
    constexpr int kRing = 16; // a power of two above kAhead
    constexpr int kMost = 16;
    LineWalker ahead[kMost];
    PointHDR* ring[kMost][kRing];
    int longest = 0;
    for (int j = 0; j < count; ++j) {
        ahead[j] = start[j];
        longest = std::max(longest, lengths[j]);
        for (int i = 0; i < std::min(kAhead, lengths[j]); ++i) {
            ring[j][i] = ahead[j].at(b);
            ahead[j].advance(vertical, sign, q);
        }
    }
    for (int k = 0; k < longest; ++k)
        for (int j = 0; j < count; ++j)
            if (k < lengths[j]) {
                if (k + kAhead < lengths[j]) {
                    PointHDR* next = ahead[j].at(b);
                    _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T0);
                    ring[j][(k + kAhead) & (kRing - 1)] = next;
                    ahead[j].advance(vertical, sign, q);
                }
                f(j, k, ring[j][k & (kRing - 1)]);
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

// The change limit of reduceArtefacts() along n positions of kBandLanes independent lanes:
// lane l of position i at y[kBandLanes i + l] (luminance) and d[kBandLanes i + l] (value,
// limited in place), forward then backward, with the allowance 16 dY.
constexpr int kBandLanes = 32;

void sweepBand(const float* y, float* d, int n)
{
    if (n < 2)
        return;
    static_assert(kBandLanes == 32, "two vectors of sixteen");
    if (ContrastCleaner::vectorWidth() >= 512) {
        ContrastCleanerAvx512::sweepBand(y, d, n);
        return;
    }
    constexpr int groups = kBandLanes / 4;
    const SSEfloat sixteen(16.0f);
    SSEfloat yPrevious[groups], previous[groups];
    for (int g = 0; g < groups; ++g) {
        yPrevious[g] = SSEfloat::load(y + 4 * g);
        previous[g] = SSEfloat::load(d + 4 * g);
    }
    auto at = [&](int i) {
        for (int g = 0; g < groups; ++g) {
            const size_t o = size_t(i) * kBandLanes + size_t(4 * g);
            const SSEfloat yRef = SSEfloat::load(y + o);
            const SSEfloat a = sixteen * abs(yRef - yPrevious[g]);
            previous[g] = limit(SSEfloat::load(d + o), previous[g], yRef, a);
            previous[g].store(d + o);
            yPrevious[g] = yRef;
        }
    };
    for (int i = 1; i < n; ++i)
        at(i);
    for (int i = n - 2; i >= 0; --i)
        at(i);
}

// f(element, index) for rows r < rowCount and columns c < columnCount of a tile from p, in
// storage order; index is the element's place in band memory, position * kBandLanes + lane,
// the position running along the sweep (columns for a band of rows, rows for a band of
// columns).
template <bool bandOfRows, class E, class F> inline void forBand(E* p, int rowCount, int columnCount, F&& f)
{
    for (int r = 0; r < rowCount; ++r)
        for (int c = 0; c < columnCount; ++c)
            f(p[r * 32 + c], bandOfRows ? c * kBandLanes + r : r * kBandLanes + c);
}

} // namespace

namespace {

// The direction steps of the two cycles.
const int cycles[2][5][2] = { { { 0, 5 }, { 1, 1 }, { 5, 1 }, { -2, 1 }, { 0, -2 } },
    { { 0, 2 }, { 2, 1 }, { -6, 1 }, { -1, 1 }, { 0, -6 } } };

} // namespace

void cleanContrast(Buffer2D<PointHDR>& points, const std::function<bool()>& isCurrent, float* progress, float amount)
{
    const SSEfloat weights(0.0625f, 0.0625f, 0.125f, 0.25f);
    // Every clean item of the two cycles adds the same part of amount.
    const float step = amount / float(std::max(1, ContrastCleaner::cleanItemCount(points.width_, points.height_)));
    // One cleaner serves both cycles: its sums start again from zero after the first cycle's
    // layers are written, and its buffers are not allocated (and faulted in) a second time.
    ContrastCleaner cleaner(points, weights, isCurrent, progress, step);
    bool current = true;
    for (const auto& s : cycles[0]) {
        cleaner.clean(s[0], s[1]);
        current = isCurrent();
        if (!current)
            break;
    }
    cleaner.writeLayers();
    if (!current)
        return;
    for (int i = 0; i < 5; ++i) {
        cleaner.clean(cycles[1][i][0], cycles[1][i][1]);
        if (i < 4 && !isCurrent())
            break;
    }
    cleaner.writeLayers();
}

int ContrastCleaner::cleanItemCount(int width, int height)
{
    int items = 0;
    for (const auto& cycle : cycles)
        for (const auto& s : cycle)
            items += itemsOfDirection(width, height, s[0], s[1], 1);
    return items;
}

ContrastCleaner::ContrastCleaner(Buffer2D<PointHDR>& buffer, const SSEfloat& weights,
    const std::function<bool()>& isCurrent, float* progress, float itemStep)
    : LineGeometry(buffer.width_, buffer.height_)
    , maxSize_(std::max(buffer.width_, buffer.height_))
    , buffer_(&buffer)
    , sums_(buffer.width_, buffer.height_)
    , progress_(progress)
    , progressStep_(itemStep)
    , isCurrent_(&isCurrent)
    , weights_(weights)
    , threads_(std::max(2, int(hardwareThreads())))
{
    buffers_.add((kCleanBlock + 1) * threads_, size_t(maxSize_) + 2, size_t(maxSize_));
    bandHalf_ = size_t(32 * kBandLanes) * size_t(std::max(buffer.tilesX_, buffer.tilesY_));
    const unsigned bands = std::max(unsigned(threads_), hardwareThreads());
    for (unsigned i = 0; i < bands; ++i)
        bandMemory_.push_back(allocateAligned<float>(2 * bandHalf_));
}

ContrastCleaner::~ContrastCleaner() = default;

void ContrastCleaner::writeLayers()
{
    const int width = width_;
    if (width <= 0 || height_ <= 0)
        return;
    parallel_for_(
        0, height_, 1,
        [this, width](int y) {
            for (int x = 0; x < width; ++x) {
                PointHDR& p = *elementPtr(*buffer_, x, y);
                PackOutput& slot = elementOf(sums_, x, y);
                const PackOutput s = slot;
                slot = PackOutput { 0.0f, 0.0f, 0.0f };
                const float Y = float(p.Y);
                auto layer = [Y](float sum) {
                    return (unsigned short)int(clampf((sum / 5.0f - Y) * 0.0625f + Y, 0.0f, 65535.0f));
                };
                p.setWord(PointHDRWord::As, layer(s.x));
                p.setWord(PointHDRWord::Ds, layer(s.y));
                p.setWord(PointHDRWord::Cs, layer(s.z));
            }
        },
        hardwareThreads());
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
    setPass(pass, a);
    int first, end, step;
    lineRange(first, end, step);
    if (first >= end || width_ <= 0 || height_ <= 0)
        return;
    if (cleaning)
        parallel_for_(
            first, end, step * kCleanBlock, [this, step, end](int g) { cleanBlock(g, step, end); }, unsigned(threads_));
    else
        parallel_for_(
            first, end, step * kBlock, [this, step, end](int g) { improveBlock(g, step, end); }, unsigned(threads_));
}

void ContrastCleaner::addProgress() const
{
    // Items of one pass run on several workers: one atomic add each.
    ::addProgress(progress_, progressStep_);
}

// Up to kCleanBlock neighbouring lines per item: their points are read in step, and the
// filled lines are cleaned four (or two) at a time. The item holds at most kCleanBlock
// records, so with one more record per worker than that one is always free or being
// drained by a working item.
void ContrastCleaner::cleanBlock(int g, int step, int end)
{
    int lines[kCleanBlock], count = 0;
    for (int i = 0, line = g; i < kCleanBlock && line < end; ++i, line += step) {
        if ((*isCurrent_)())
            lines[count++] = line;
        else
            addProgress();
    }
    if (count == 0)
        return;
    QData data[kCleanBlock];
    LineWalker walkers[kCleanBlock];
    int lengths[kCleanBlock];
    for (int j = 0; j < count; ++j) {
        buffers_.free.pop(data[j]);
        int x0, y0;
        lineStart(lines[j], x0, y0);
        walkers[j] = LineWalker { x0, y0, 0 };
        data[j].line = lines[j];
        data[j].length = lengths[j] = lineLength(x0, y0);
    }
    const bool vertical = pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2;
    walkLines(*buffer_, walkers, lengths, count, vertical, sign_, q_, [&data](int j, int k, const PointHDR* p) {
        const float Y = float(p->Y);
        data[j].input[k].value = SSEfloat(Y, 16.0f * (float(p->layer0) - Y) + Y, 16.0f * (float(p->layer2) - Y) + Y,
            16.0f * (float(p->layer1) - Y) + Y);
    });
    for (int j = 0; j < count; ++j)
        buffers_.filled.push(data[j]);

    // Compute what is filled, up to four lines at a time.
    const bool quad = vectorWidth() >= 512;
    for (;;) {
        QData got[4];
        int n = 0;
        while (n < (quad ? 4 : 2) && buffers_.filled.tryPop(got[n]))
            ++n;
        if (n == 0)
            break;
        if (n == 4) {
            Input* const inputs[4] = { got[0].input, got[1].input, got[2].input, got[3].input };
            Output* const outputs[4] = { got[0].output, got[1].output, got[2].output, got[3].output };
            const int lengths[4] = { got[0].length, got[1].length, got[2].length, got[3].length };
            cleanContrastQuad(inputs, outputs, lengths);
        } else {
            int j = 0;
            for (; j + 1 < n; j += 2)
                cleanContrastPair(
                    got[j].input, got[j].output, got[j].length, got[j + 1].input, got[j + 1].output, got[j + 1].length);
            if (j < n)
                cleanContrast(got[j].input, got[j].output, got[j].length);
        }
        for (int j = 0; j < n; ++j)
            buffers_.done.push(got[j]);
    }

    for (;;) {
        QData done[kCleanBlock];
        int n = 0;
        while (n < kCleanBlock && buffers_.done.tryPop(done[n]))
            ++n;
        if (n == 0)
            break;
        writeBack(done, n);
        for (int j = 0; j < n; ++j)
            buffers_.free.push(done[j]);
    }
    for (int j = 0; j < count; ++j)
        addProgress();
}

// The cleaned lanes 1, 2, 3 into the scratch floats of As, Cs and Ds, the lines in step.
void ContrastCleaner::writeBack(const QData* data, int count)
{
    LineWalker walkers[kCleanBlock];
    int lengths[kCleanBlock];
    for (int j = 0; j < count; ++j) {
        int x0, y0;
        lineStart(data[j].line, x0, y0);
        walkers[j] = LineWalker { x0, y0, 0 };
        lengths[j] = data[j].length;
    }
    const bool vertical = pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2;
    walkLines(*buffer_, walkers, lengths, count, vertical, sign_, q_, [data](int j, int k, PointHDR* p) {
        alignas(16) float v[4];
        data[j].output[k].value.store(v);
        setScratch(*p, scratchAs, v[1]);
        setScratch(*p, scratchCs, v[2]);
        setScratch(*p, scratchDs, v[3]);
    });
}

// Up to sixteen neighbouring lines at once: their points are read and written in step (whole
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
        walkers[count] = LineWalker { x0, y0, 0 };
        lengths[count] = lineLength(x0, y0);
        longest = std::max(longest, lengths[count]);
        ++count;
    }
    if (count == 0)
        return;
    // A record's memory holds 4 x maxSize_ vectors, four lines interleaved: point k of line j
    // at lines[j][4 k]. Sixteen lines take four records (an item holds at most four, so with
    // five per worker one is always free or being drained by a working item).
    QData data[kBlock / 4];
    const int records = (count + 3) / 4;
    SSEfloat* lines[kBlock];
    for (int r = 0; r < records; ++r)
        buffers_.free.pop(data[r]);
    for (int j = 0; j < count; ++j)
        lines[j] = reinterpret_cast<SSEfloat*>(data[j / 4].input) + j % 4;
    const bool vertical = pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2;
    Buffer2D<PointHDR>& b = *buffer_;
    const int sign = sign_, q = q_;
    auto walk = [&](auto&& f) {
        walkLines(b, walkers, lengths, count, vertical, sign, q,
            [&lines, &f](int j, int k, PointHDR* e) { f(lines[j][4 * k], e); });
    };
    walk([](SSEfloat& v, const PointHDR* e) {
        v = SSEfloat(float(e->Y), scratch(*e, scratchAs), scratch(*e, scratchCs), scratch(*e, scratchDs));
    });
    if (vectorWidth() >= 512) {
        int padded[kBlock];
        for (int j = 0; j < kBlock; ++j)
            padded[j] = j < count ? lengths[j] : 0;
        SSEfloat* record[kBlock / 4];
        for (int r = 0; r < records; ++r)
            record[r] = reinterpret_cast<SSEfloat*>(data[r].input);
        ContrastCleanerAvx512::improveRecords(record, records, padded, longest, weights_);
    } else {
        for (int k = 1; k < longest; ++k)
            for (int j = 0; j < count; ++j)
                if (k < lengths[j])
                    lines[j][4 * k] = improvePoint(lines[j][4 * k], lines[j][4 * (k - 1)], weights_);
        for (int k = longest - 2; k >= 0; --k)
            for (int j = 0; j < count; ++j)
                if (k < lengths[j] - 1)
                    lines[j][4 * k] = improvePoint(lines[j][4 * k], lines[j][4 * (k + 1)], weights_);
    }
    walk([](SSEfloat& v, PointHDR* e) {
        alignas(16) float f[4];
        v.store(f);
        setScratch(*e, scratchAs, f[1]);
        setScratch(*e, scratchCs, f[2]);
        setScratch(*e, scratchDs, f[3]);
    });
    for (int r = 0; r < records; ++r)
        buffers_.free.push(data[r]);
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
    if (vectorWidth() < 256 || ma < 2 || mb < 2) {
        clear(a, ma);
        clear(b, mb);
        return;
    }
    SSEfloat first[2][kWindow];
    initialWindow(a, ma, first[0]);
    initialWindow(b, mb, first[1]);
    ContrastCleanerAvx::clearPair(a, ma, b, mb, first[0], first[1], weights_);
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

void ContrastCleaner::cleanContrastQuad(Input* const* input, Output* const* output, const int* n) const
{
    const int levels = levelCount(n[0]);
    if (vectorWidth() < 512 || levelCount(n[1]) != levels || levelCount(n[2]) != levels || levelCount(n[3]) != levels) {
        cleanContrastPair(input[0], output[0], n[0], input[1], output[1], n[1]);
        cleanContrastPair(input[2], output[2], n[2], input[3], output[3], n[3]);
        return;
    }
    for (int level = levels; level >= 0; --level) {
        int m[4];
        for (int j = 0; j < 4; ++j) {
            copyBuffer(input[j], n[j], level);
            m[j] = level > 0 ? (n[j] >> level) + 2 : n[j];
        }
        SSEfloat first[4][kWindow];
        for (int j = 0; j < 4; ++j)
            initialWindow(input[j], m[j], first[j]);
        ContrastCleanerAvx512::clearQuad(input, m, first, weights_);
        for (int j = 0; j < 4; ++j)
            updateBuffer(input[j], n[j], level);
    }
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < n[j]; ++k)
            output[j][k].value = input[j][k].value;
}

int ContrastCleaner::vectorWidth()
{
    return CpuFeatures::usable(Isa::Avx512) ? 512 : CpuFeatures::usable(Isa::Avx) ? 256 : 128;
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
    if (vectorWidth() >= 256)
        ContrastCleanerAvx::rankTransfer(input, m, window, 0);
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
            input[k].value = (input[c + 1].cleaned * fk + input[c].cleaned * (one - fk))
                - (fk * input[c + 1].coarse + (one - fk) * input[c].coarse) + input[k].value;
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
    Buffer2D<PointHDR>& b = *buffer_;
    TileBuffer<PointHDR>* tiles = b.tiles_.get();
    TileBuffer<PackOutput>* sums = sums_.tiles_.get();
    const int tilesX = b.tilesX_, tilesY = b.tilesY_;
    // Every band of 32 rows (columns) is copied into the worker's band memory, luminance
    // and Ds float of each position side by side, limited there and copied back while its
    // pixels are still in the cache: one pass over the memory per sweep pair, and whole
    // vectors instead of gathered lanes. Rows (columns) up to the next multiple of four are
    // written back, as groups of four would.
    constexpr int L = kBandLanes;
    const int rowEnd = (H + 3) & ~3, columnEnd = (W + 3) & ~3;
    const size_t half = bandHalf_;
    auto band = [this, half](float*& y, float*& d) {
        y = bandMemory_[size_t(workerIndex())].get();
        d = y + half;
    };
    // Tile t's part of a band: luminance and Ds float into band memory from t 32 L on, and
    // the limited Ds floats back.
    auto bandIn = [](float* y, float* d, int t) {
        float* y0 = y + size_t(t) * 32 * kBandLanes;
        float* d0 = d + size_t(t) * 32 * kBandLanes;
        return [y0, d0](const PointHDR& e, int i) {
            y0[i] = float(e.Y);
            d0[i] = scratch(e, scratchDs);
        };
    };
    auto bandOut = [](const float* d, int t) {
        const float* d0 = d + size_t(t) * 32 * kBandLanes;
        return [d0](PointHDR& e, int i) { setScratch(e, scratchDs, d0[i]); };
    };
    // The last rows pass adds each tile's band rows into the sums once they are written.
    auto rows = [&](bool last) {
        parallel_for_(
            0, tilesY * (32 / L), 1,
            [&](int item) {
                const int ty = item / (32 / L), r0 = item % (32 / L) * L;
                const int lanes = std::min(L, rowEnd - ty * 32 - r0);
                const bool sweep = W >= 2 && lanes > 0;
                float *y, *d;
                band(y, d);
                if (sweep) {
                    for (int tx = 0; tx < tilesX; ++tx)
                        forBand<true>(tiles[ty * tilesX + tx].data + r0 * 32, L, 32, bandIn(y, d, tx));
                    sweepBand(y, d, W);
                }
                for (int tx = 0; tx < tilesX; ++tx) {
                    PointHDR* p = tiles[ty * tilesX + tx].data + r0 * 32;
                    if (sweep)
                        forBand<true>(p, lanes, std::min(32, W - tx * 32), bandOut(d, tx));
                    if (last) {
                        PackOutput* s = sums[ty * tilesX + tx].data + r0 * 32;
                        for (int i = 0; i < L * 32; ++i) {
                            s[i].x += scratch(p[i], scratchAs);
                            s[i].y += scratch(p[i], scratchDs);
                            s[i].z += scratch(p[i], scratchCs);
                        }
                    }
                }
            },
            workers);
    };
    rows(false);
    parallel_for_(
        0, tilesX * (32 / L), 1,
        [&](int item) {
            const int tx = item / (32 / L), c0 = item % (32 / L) * L;
            const int lanes = std::min(L, columnEnd - tx * 32 - c0);
            if (H < 2 || lanes <= 0)
                return;
            float *y, *d;
            band(y, d);
            for (int ty = 0; ty < tilesY; ++ty)
                forBand<false>(tiles[ty * tilesX + tx].data + c0, 32, L, bandIn(y, d, ty));
            sweepBand(y, d, H);
            for (int ty = 0; ty < tilesY; ++ty)
                forBand<false>(tiles[ty * tilesX + tx].data + c0, std::min(32, H - ty * 32), lanes, bandOut(d, ty));
        },
        workers);
    rows(true);
}
