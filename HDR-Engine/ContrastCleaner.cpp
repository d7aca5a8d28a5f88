#include "HDR-Engine/ContrastCleaner.h"

#include "Core/Parallel.h"

#include <algorithm>
#include <immintrin.h>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

constexpr int kWindow = 21;

inline float* lanes(SSEfloat& v)
{
    return reinterpret_cast<float*>(&v);
}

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

// Calls f(k, element) for the points k = 0 .. length - 1 of a line from (x0, y0): every
// step moves one along the major axis and, after every q steps, sign along the other.
template <class F>
inline void walkLine(Buffer2D<PointHDR>& b, bool vertical, int sign, int q, int x0, int y0, int length, F&& f)
{
    int x = x0, y = y0, c = 0;
    for (int k = 0; k < length; ++k) {
        f(k, elementPtr(b, x, y));
        if (vertical) {
            ++y;
            if (++c == q) {
                c = 0;
                x += sign;
            }
        } else {
            ++x;
            if (++c == q) {
                c = 0;
                y += sign;
            }
        }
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

// Rank transfer along m points: every lane of the sorted window slides along the coarse
// line, and each point takes the entries whose rank its luminance has in lane 0.
inline void rankTransfer(ContrastCleaner::Input* input, int m, SSEfloat* window)
{
    for (int i = 0; i < m; ++i) {
        if (i > 0)
            updateWindow(window, input[std::max(i - 11, 0)].coarse, input[std::min(i + 10, m - 1)].coarse);
        // Rank of the luminance in its sorted lane: the number of entries below it.
        const __m128 centre = broadcast0(input[i].coarse).v;
        int j = 0;
        for (int t = 0; t < kWindow; ++t)
            j += _mm_movemask_ps(_mm_cmplt_ps(window[t].v, centre)) & 1;
        input[i].cleaned = window[std::min(j, kWindow - 1)];
    }
}

// The same with AVX encodings (blends and three-operand forms, no FMA): identical results.
#pragma GCC push_options
#pragma GCC target("avx")
__attribute__((noinline)) void rankTransferAvx(ContrastCleaner::Input* input, int m, SSEfloat* window)
{
    for (int i = 0; i < m; ++i) {
        if (i > 0) {
            const __m128 out = input[std::max(i - 11, 0)].coarse.v, in = input[std::min(i + 10, m - 1)].coarse.v;
            __m128 current = window[1].v;
            __m128 removed = _mm_blendv_ps(window[0].v, current, _mm_cmpgt_ps(current, out));
            window[0].v = _mm_min_ps(removed, in);
            for (int t = 1; t < kWindow - 1; ++t) {
                const __m128 next = window[t + 1].v;
                const __m128 r = _mm_blendv_ps(current, next, _mm_cmpgt_ps(next, out));
                window[t].v = _mm_max_ps(removed, _mm_min_ps(r, in));
                removed = r;
                current = next;
            }
            window[kWindow - 1].v = _mm_max_ps(removed, in);
        }
        const __m128 c = input[i].coarse.v;
        const __m128 centre = _mm_shuffle_ps(c, c, _MM_SHUFFLE(0, 0, 0, 0));
        int j = 0;
        for (int t = 0; t < kWindow; ++t)
            j += _mm_movemask_ps(_mm_cmplt_ps(window[t].v, centre)) & 1;
        input[i].cleaned = window[std::min(j, kWindow - 1)];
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
    const size_t inputs = size_t(maxSize_) + 2;
    const size_t bytes = inputs * sizeof(Input) + size_t(maxSize_) * sizeof(Output);
    for (int i = 0; i < 3 * threads_; ++i) {
        lineMemory_.push_back(allocateAligned<unsigned char>(bytes));
        Input* input = reinterpret_cast<Input*>(lineMemory_.back().get());
        Output* output = reinterpret_cast<Output*>(lineMemory_.back().get() + inputs * sizeof(Input));
        const QData record{0, 0, input, output};
        buffers_.push_back(record);
        freeQueue_.push(record);
    }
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
        parallel_for_(first, end, step, [this](int g) { cleanItem(g); }, unsigned(threads_));
    else
        parallel_for_(first, end, step, [this](int g) { improveItem(g); }, unsigned(threads_));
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

void ContrastCleaner::cleanItem(int g)
{
    if (!(*isCurrent_)()) {
        addProgress();
        return;
    }
    QData data;
    freeQueue_.pop(data);
    int x0, y0;
    lineStart(g, x0, y0);
    const int length = lineLength(x0, y0);
    Input* input = data.input;
    walkLine(*buffer_, pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2, sign_, q_, x0, y0, length, [input](int k, const PointHDR* e) {
        const PointHDR& p = *e;
        const float Y = float(p.Y);
        input[k].value = SSEfloat(Y, 16.0f * (float(p.layer0) - Y) + Y, 16.0f * (float(p.layer2) - Y) + Y,
                                  16.0f * (float(p.layer1) - Y) + Y);
    });
    data.line = g;
    data.length = length;
    clean(data);

    QData done;
    while (doneQueue_.tryPop(done)) {
        writeBack(done);
        freeQueue_.push(done);
    }
    addProgress();
}

void ContrastCleaner::clean(QData& data)
{
    filledQueue_.push(data);
    QData filled;
    while (filledQueue_.tryPop(filled)) {
        cleanContrast(filled.input, filled.output, filled.length);
        doneQueue_.push(filled);
    }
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

void ContrastCleaner::improveItem(int g)
{
    if (!(*isCurrent_)())
        return;
    QData data;
    freeQueue_.pop(data);
    int x0, y0;
    lineStart(g, x0, y0);
    const int length = lineLength(x0, y0);
    Input* input = data.input;
    walkLine(*buffer_, pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2, sign_, q_, x0, y0, length, [input](int k, const PointHDR* e) {
        const PointHDR& p = *e;
        input[k].value = SSEfloat(float(p.Y), scratch(p, scratchAs), scratch(p, scratchCs), scratch(p, scratchDs));
    });
    improve(input, length);
    walkLine(*buffer_, pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2, sign_, q_, x0, y0, length, [input](int k, PointHDR* p) {
        alignas(16) float v[4];
        input[k].value.store(v);
        setScratch(*p, scratchAs, v[1]);
        setScratch(*p, scratchCs, v[2]);
        setScratch(*p, scratchDs, v[3]);
    });
    freeQueue_.push(data);
}

void ContrastCleaner::cleanContrast(Input* input, Output* output, int n) const
{
    const int levels = int(std::log(float(n) + 0.1f) / 0.6931472f) - 7;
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
    for (int i = 0; i < count; ++i) {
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
    }
}

void ContrastCleaner::clear(Input* input, int m) const
{
    // Rank transfer over a sliding window of 21 entries, every lane sorted on its own.
    alignas(16) SSEfloat window[kWindow];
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
    if (haveAvx())
        rankTransferAvx(input, m, window);
    else
        rankTransfer(input, m, window);

    if (m < 2)
        return;
    const SSEfloat one(1.0f);
    auto allowance = [&](const SSEfloat& dY) { return (weights_ * dY + one) * dY; };
    for (int k = 1; k < m; ++k) {
        const SSEfloat yRef = broadcast0(input[k].coarse);
        const SSEfloat dY = abs(yRef - broadcast0(input[k - 1].coarse));
        input[k].cleaned = limit(input[k].cleaned, input[k - 1].cleaned, yRef, allowance(dY));
    }
    for (int k = m - 2; k >= 0; --k) {
        const SSEfloat yRef = broadcast0(input[k].coarse);
        const SSEfloat dY = abs(yRef - broadcast0(input[k + 1].coarse));
        input[k].cleaned = limit(input[k].cleaned, input[k + 1].cleaned, yRef, allowance(dY));
    }
}

void ContrastCleaner::updateBuffer(Input* input, int n, int level) const
{
    if (level == 0) {
        for (int k = 0; k < n; ++k)
            input[k].value = input[k].cleaned;
        return;
    }
    const float inv = 1.0f / float(1 << level);
    const SSEfloat one(1.0f);
    for (int k = 0; k < n; ++k) {
        const int c = k >> level;
        const SSEfloat f(float(k - (c << level)) * inv);
        input[k].value = (input[c + 1].cleaned * f + input[c].cleaned * (one - f)) -
                         (f * input[c + 1].coarse + (one - f) * input[c].coarse) + input[k].value;
    }
}

void ContrastCleaner::insertionSort(SSEfloat* window, const SSEfloat& out, const SSEfloat& in) const
{
    updateWindow(window, out, in);
}

void ContrastCleaner::improve(Input* input, int n) const
{
    if (n < 2)
        return;
    const SSEfloat one(1.0f);
    auto allowance = [&](const SSEfloat& dY) { return (weights_ * dY + one) * dY; };
    for (int k = 1; k < n; ++k) {
        const SSEfloat yRef = broadcast0(input[k].value);
        const SSEfloat dY = abs(yRef - broadcast0(input[k - 1].value));
        input[k].value = limit(input[k].value, input[k - 1].value, yRef, allowance(dY));
    }
    for (int k = n - 2; k >= 0; --k) {
        const SSEfloat yRef = broadcast0(input[k].value);
        const SSEfloat dY = abs(yRef - broadcast0(input[k + 1].value));
        input[k].value = limit(input[k].value, input[k + 1].value, yRef, allowance(dY));
    }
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
