/*
 * Adds contrast layers to an image by filtering its luminance along lines in ten directions and
 * averaging the results. Each direction runs two passes, and a pass hands groups of four lines to
 * the workers, one line per SSEfloat lane. A group is loaded with reflected or wrapped margins,
 * halo-reduced, condensed into a pyramid of low and high envelopes, filtered over a list of radii,
 * normalized and added to packed sums. Those sums become the As, Ds and Cs words only in
 * writeLayers(), after the directions. The current pass is member state shared by all workers, so
 * passes run one after another, while rings and envelope samples are separate for each worker.
 */
#include "HDR-Engine/ContrastIncreaser.h"
#include "HDR-Engine/BlurFilter.h"
#include "HDR-Engine/ContrastIncreaserRadii.h"

#include "Core/Assert.h"
#include "Core/CpuFeatures.h"
#include "Core/Parallel.h"
#include "Core/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Takes 16-bit values to the filter's 0..255 scale: 65535 / 257 = 255. increaseContrast()
// multiplies its results by 257 to return.
constexpr float kInv257 = 0.00389105058f;
constexpr float kInv65535 = 1.52590219e-05f;

inline float* lanes(SSEfloat& v)
{
    // Views the four lanes as plain floats, so that one line can be written into its lane without
    // touching the other three.
    return reinterpret_cast<float*>(&v);
}

using BlurDetail::mirror;

// Tent over field `field` of count Input elements starting at base, in place or into `to`.
template <class Get, class Put> inline void tent(int count, int radius, SSEfloat* ring, Get get, Put put)
{
    tentLine(
        count, radius, ring, [&](int p) { return get(mirror(p, count)); }, put);
}

// Pyramid level for a radius: the whole part of its base-2 logarithm, less 2 and not below 0.
// Radii up to 7 give level 0, 8 to 15 level 1, 16 to 31 level 2, and 65535 gives 13, which stays
// inside the 32-entry level arrays.
const std::vector<unsigned char>& levelTable()
{
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(65536);
        for (int v = 0; v < 65536; ++v) {
            // The 0.1 keeps the logarithm finite at v = 0 and lifts exact powers of two clear of
            // the integer boundary: 8 gives 3.018, which truncates to 3 even with rounding error.
            const int l = int(std::log(double(v) + 0.1) / 0.6931471805599453);
            t[size_t(v)] = (unsigned char)(std::max(l, 2) - 2);
        }
        return t;
    }();
    return table;
}

} // namespace

namespace {

// A row with second value 1 runs the vertical passes with its first value; any other row runs the
// horizontal passes with its second value, and its first is ignored. writeLayers() divides by the
// number of rows, so the two have to change together.
const int directions[10][2]
    = { { 0, 5 }, { 0, 2 }, { 1, 1 }, { 2, 1 }, { 5, 1 }, { -6, 1 }, { -2, 1 }, { -1, 1 }, { 0, -2 }, { 0, -6 } };

} // namespace

void increaseContrast(Buffer2D<PointHDR>& points, bool panorama, int marginX, int marginY,
    const std::function<bool()>& isCurrent, float* progress, float amount)
{
    ContrastIncreaser increaser(points, panorama, marginX, marginY, isCurrent, progress, amount);
    for (int i = 0; i < 10; ++i) {
        increaser.increase(directions[i][0], directions[i][1]);
        // Cancellation is polled between directions; after the last one there is nothing left to
        // skip.
        if (i < 9 && !isCurrent())
            break;
    }
    increaser.writeLayers();
}

// Number of four-line groups over all directions. The constructor divides the progress amount by
// it, so the group size 4 here has to match the 4 * step of runPass().
int ContrastIncreaser::itemCount(int width, int height)
{
    int items = 0;
    for (const auto& d : directions)
        items += itemsOfDirection(width, height, d[0], d[1], 4);
    return items;
}

int ContrastIncreaser::levelOf(int v)
{
    return levelTable()[size_t(std::clamp(v, 0, 65535))];
}

// Radii that grow roughly geometrically until they reach the margin. With a scale size up to 1066,
// r runs 1, 2.55, 4.95, 8.68, 14.45, and a margin of 10 keeps the truncated radii 1, 2, 4 and 8.
// For a margin of at least 2 each radius stays below the margin, because the list ends as soon as
// the next r reaches it.
ContrastIncreaser::RadiusList ContrastIncreaser::radiusList(int margin, int scaleSize)
{
    RadiusList list;
    if (margin < 2)
        return list;
    // Sizes up to 1066 share the same spacing; larger ones stretch it in proportion, so 2132
    // doubles the first increment.
    const double s = double(std::max(scaleSize, 1066)) / 1066.0;
    double d = s, r = 1.0;
    for (int i = 0;; ++i) {
        const int indexesCount_ = i;
        // The 256 limit is also that of rk in increaseContrast(), whose pointer arrays hold two
        // entries per radius, 512 in all.
        CORE_CHECK(indexesCount_ < 256, "ContrastIncreaser::radiusList", "HDR-Engine/ContrastIncreaser");
        d = d * 1.55;
        const int radius = int(r);
        list.indexes[i] = Index { levelOf(radius), radius };
        list.maxLevel = std::max(list.maxLevel, list.indexes[i].level);
        r = r + d;
        // r already holds the next radius here, so a radius counts as small only if its successor
        // is below a quarter of the margin. With margin 40 the limit is 10: radii 1, 2 and 4
        // count, 8 does not because 14.45 follows. As r only grows, the small radii are the first
        // ones of the list.
        if (double(margin / 4) > r)
            ++list.small;
        if (!(double(margin) > r)) {
            list.count = i + 1;
            return list;
        }
    }
}

ContrastIncreaser::ContrastIncreaser(Buffer2D<PointHDR>& buffer, bool panorama, int marginX, int marginY,
    const std::function<bool()>& isCurrent, float* progress, float amount)
    : LineGeometry(buffer.width_, buffer.height_)
    , panorama_(panorama)
    , marginX_(marginX)
    , marginY_(marginY)
    , margin_(std::min(buffer.width_, buffer.height_))
    , maxSize_(std::max(buffer.width_, buffer.height_))
    , scaleSize_(std::min(buffer.width_, buffer.height_))
    , buffer_(&buffer)
    , luminance_(buffer.width_, buffer.height_)
    , sums_(buffer.width_, buffer.height_)
    , progress_(progress)
    , progressStep_(amount / float(std::max(1, itemCount(buffer.width_, buffer.height_))))
    , isCurrent_(&isCurrent)
    , threads_(std::max(2, int(hardwareThreads())))
{
    const int width = width_;
    if (height_ > 0 && width > 0) {
        parallel_for_(
            0, height_, 1,
            [this, width](int y) {
                // The passes read this copy of the Y word; buffer_ is not used again until
                // writeLayers() stores the layers.
                for (int x = 0; x < width; ++x)
                    elementOf(luminance_, x, y) = elementOf(*buffer_, x, y).word(PointHDRWord::Y);
            },
            hardwareThreads());
    }

    const RadiusList list = radiusList(margin_, scaleSize_);
    std::copy(list.indexes, list.indexes + list.count, indexes_);
    indexesCount_ = list.count;
    smallCount_ = list.small;
    maxLevel_ = list.maxLevel;

    // Minus one marks a level that no radius uses. Such levels get no room in samples_ and are
    // skipped when the envelopes are built.
    std::fill(levelReach_, levelReach_ + 32, -1);
    for (int j = 0; j < indexesCount_; ++j)
        levelReach_[indexes_[j].level] = std::max(levelReach_[indexes_[j].level], indexes_[j].radius);
    // This sum must match the way increaseContrast() carves up its scratch memory: line length
    // plus the reach on both sides plus four padding entries. Level 0 needs one array because its
    // low and high envelopes are the same samples; other levels need two.
    for (int level = 0; level < 32; ++level)
        if (levelReach_[level] >= 0)
            samplesSize_ += (size_t(maxSize_) + 2 * size_t(levelReach_[level]) + 4) * (level == 0 ? 1 : 2);
    samples_ = allocateAligned<SSEfloat>(size_t(threads_) * samplesSize_);

    // Room for the halo tent, and for the two tents of normalize() side by side.
    ringSize_ = std::max(2 * std::max(1, scaleSize_ / 4) + 1, 2 * (2 * std::max(1, scaleSize_ / 15) + 1));
    // One ring per worker. At scale size 1000 the halo tent decides the size, 2 * 250 + 1 = 501
    // against 2 * 133 = 266; at scale size 3 the pair of tents does, 6 against 3.
    rings_ = allocateAligned<SSEfloat>(size_t(threads_) * size_t(ringSize_));

    // The constant 160 is 2 * 64 + 32, which makes the input size equal to the limit checked in
    // lineItem() and updateBuffer(). Change them together.
    buffers_.add(3 * threads_, size_t(maxSize_) + 2 * size_t(margin_) + 160, size_t(maxSize_));
}

ContrastIncreaser::~ContrastIncreaser() = default;

void ContrastIncreaser::writeLayers()
{
    const int width = width_;
    if (width <= 0 || height_ <= 0)
        return;
    parallel_for_(
        0, height_, 1,
        [this, width](int y) {
            for (int x = 0; x < width; ++x) {
                // Three sums share one word: As in bits 0 to 19, Ds in 20 to 39, Cs from 40 up.
                // Ten values of at most 65535 add up to 655350, below 2^20 = 1048576, so no field
                // carries into the next.
                const uint64_t w = elementOf(sums_, x, y).sums;
                PointHDR& p = elementOf(*buffer_, x, y);
                p.setWord(PointHDRWord::As, (unsigned short)((w & 0xFFFFF) / 10));
                p.setWord(PointHDRWord::Ds, (unsigned short)(((w >> 20) & 0xFFFFF) / 10));
                p.setWord(PointHDRWord::Cs, (unsigned short)((w >> 40) / 10));
            }
        },
        hardwareThreads());
}

void ContrastIncreaser::increase(int a, int b)
{
    if (b == 1) {
        increase1(a);
        increase2(a);
    } else {
        increase3(b);
        increase4(b);
    }
}

void ContrastIncreaser::increase1(int a)
{
    runPass(Pass::Vertical1, a);
}

void ContrastIncreaser::increase2(int a)
{
    runPass(Pass::Vertical2, a);
}

void ContrastIncreaser::increase3(int a)
{
    runPass(Pass::Horizontal3, a);
}

void ContrastIncreaser::increase4(int a)
{
    runPass(Pass::Horizontal4, a);
}

void ContrastIncreaser::runPass(Pass pass, int a)
{
    // The pass has to be set before lineRange() and before the workers start, since they read its
    // direction from the members.
    setPass(pass, a);
    int first, end, step;
    lineRange(first, end, step);
    if (first >= end || width_ <= 0 || height_ <= 0)
        return;
    // Four lines per item, as the lanes of the SSEfloats.
    parallel_for_(
        first, end, 4 * step, [this](int g) { lineItem(g); }, unsigned(threads_));
}

void ContrastIncreaser::laneStart(int g, int j, int& x, int& y, bool& replaced) const
{
    int first, end, step;
    lineRange(first, end, step);
    const int line = g + j * step;
    replaced = line >= end;
    lineStart(replaced ? g : line, x, y);
}

// The calling worker's own slice. haloReduction() and normalize() use the same memory in turn, so
// nothing in it survives from one to the other.
SSEfloat* ContrastIncreaser::ring() const
{
    return rings_.get() + size_t(workerIndex()) * size_t(ringSize_);
}

SSEfloat* ContrastIncreaser::samples() const
{
    return samples_.get() + size_t(workerIndex()) * samplesSize_;
}

void ContrastIncreaser::addProgress() const
{
    // Items of one pass run on several workers: one atomic add each.
    ::addProgress(progress_, progressStep_);
}

// The four lanes of the lines from (x0[j], y0[j]): their in-image samples are already
// stored; the extensions after (up to element lastPoint) and before are folded back into
// the buffer. The lanes are walked in step: neighbouring lines fold into neighbouring
// pixels, which then share cache lines.
void ContrastIncreaser::fill(Input* input, const int* x0, const int* y0, const int* lengths, int lastPoint) const
{
    const int m = msize();
    const bool vertical = pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2;
    const int W = width_, H = height_;
    const int period = std::max(1, W - marginX_);
    // Brings a point that has just stepped over an edge back inside, and turns the step direction
    // where the walk is reflected. It expects to be called after every single step, since it
    // undoes at most one.
    auto fold = [&](int& x, int& y, int& stepX, int& stepY) {
        if (!panorama_) {
            if (x < 0 || x > W - 1) {
                // Two steps back from outside lands one pixel inside the edge, so the edge pixel
                // is not repeated: with W = 100, x = 100 becomes 98 and the walk continues
                // downward.
                x -= 2 * stepX;
                stepX = -stepX;
            }
            if (y < 0 || y > H - 1) {
                y -= 2 * stepY;
                stepY = -stepY;
            }
        } else {
            // Columns wrap with period W - marginX_, treating the last marginX_ columns as a
            // repeat of the first. With W = 100 and marginX_ = 4, x = -1 becomes 95 and x = 100
            // becomes 4.
            if (x < 0)
                x += period;
            else if (x > W - 1)
                x -= period;
            // Crossing the top or bottom of a panorama re-enters marginY_ rows inside the edge,
            // half a period round, with the vertical direction reversed. With W = 100 and marginX_
            // = 4, x = 70 goes to 118 and then to 122 % 100 = 22, which is 118 less the period 96.
            if (y < 0 || y > H - 1) {
                y = y < 0 ? y - stepY + marginY_ : y - stepY - marginY_;
                stepY = -stepY;
                x += period / 2;
                if (x > W - 1)
                    x = (x + marginX_) % W;
            }
        }
        // A side of one pixel cannot reflect a point back inside.
        x = std::clamp(x, 0, W - 1);
        y = std::clamp(y, 0, H - 1);
    };
    const TileBuffer<unsigned short>* tiles = luminance_.tiles_.get();
    const int tilesX = luminance_.tilesX_;
    auto lum = [tiles, tilesX](int x, int y) {
        // Tiles are 32 by 32 samples, stored row by row. Point (40, 33) lies in tile column 1 and
        // row 1, at offset 1 * 32 + 8 = 40.
        return float(tiles[(y >> 5) * tilesX + (x >> 5)].data[((y & 31) << 5) | (x & 31)]);
    };
    // One step of a walk; c counts the steps since the minor axis last moved.
    struct Walk {
        int x, y, stepX, stepY, c;
    };
    // The minor axis moves on the step that finds c at 0, then rests for q_ - 1 steps; with q_ = 1
    // it moves on every step.
    auto advance = [&](Walk& w) {
        const bool moves = w.c == 0;
        if (++w.c == q_)
            w.c = 0;
        if (vertical) {
            w.y += w.stepY;
            if (moves)
                w.x += w.stepX;
        } else {
            w.x += w.stepX;
            if (moves)
                w.y += w.stepY;
        }
        fold(w.x, w.y, w.stepX, w.stepY);
    };

    // count steps of walk w; out moves by stride floats before each sample is stored there.
    // Between edges the fold changes nothing: the steps that surely stay inside the image
    // run without it.
    const int maxMajor = (vertical ? H : W) - 1, maxMinor = (vertical ? W : H) - 1;
    auto run = [&](Walk w, int count, float* out, ptrdiff_t stride) {
        // These are references into this call's own copy of the walk, so a direction turned by
        // fold() takes effect in the next round while the caller's walk stays unchanged.
        int& major = vertical ? w.y : w.x;
        int& minor = vertical ? w.x : w.y;
        const int& majorStep = vertical ? w.stepY : w.stepX;
        const int& minorStep = vertical ? w.stepX : w.stepY;
        while (count > 0) {
            const int majorRoom = majorStep > 0 ? maxMajor - major : major;
            const int minorRoom = minorStep > 0 ? maxMinor - minor : minor;
            // The minor axis next moves at step firstMove, then every q_ steps.
            const int64_t firstMove = w.c == 0 ? 1 : q_ - w.c + 1;
            // The minor axis may move minorRoom times; the move after that, at step firstMove +
            // minorRoom * q_, would leave the image, so the stretch ends one step earlier. With q_
            // = 2, c = 1 and room for 3 moves, they fall on steps 2, 4 and 6, and 7 steps are
            // allowed. The 64-bit arithmetic keeps the product from overflowing.
            const int safe = int(
                std::min<int64_t>({ int64_t(majorRoom), firstMove + int64_t(minorRoom) * q_ - 1, int64_t(count) }));
            for (int t = 0; t < safe; ++t) {
                const bool moves = w.c == 0;
                if (++w.c == q_)
                    w.c = 0;
                major += majorStep;
                if (moves)
                    minor += minorStep;
                out += stride;
                *out = lum(w.x, w.y);
            }
            count -= safe;
            // The next step may cross an edge, so it goes through fold(). Each round therefore
            // consumes at least one sample, even when the unchecked stretch is empty.
            if (count > 0) {
                advance(w);
                out += stride;
                *out = lum(w.x, w.y);
                --count;
            }
        }
    };
    // Distance in floats between the same lane of neighbouring Input elements, since run() writes
    // a single lane.
    constexpr ptrdiff_t element = ptrdiff_t(sizeof(Input) / sizeof(float));

    // After each line: k = length .. lastPoint - m, c = k modulo q_.
    for (int j = 0; j < 4; ++j) {
        int x, y;
        point(x0[j], y0[j], lengths[j] - 1, x, y);
        // The step into point k moves the minor axis when k is a multiple of q_. With q_ = 3 and
        // length 7, c starts at 1, so points 7 and 8 stay on the minor coordinate and point 9
        // moves it.
        const Walk w { x, y, vertical ? sign_ : 1, vertical ? 1 : sign_, lengths[j] % q_ };
        const int k = lengths[j];
        if (m + k <= lastPoint)
            run(w, lastPoint - m - k + 1, lanes(input[m + k - 1].value) + j, element);
    }

    // Before each line, walking backwards from its start: k = -1 .. -m, c = -(k + 1) modulo q_.
    for (int j = 0; j < 4; ++j) {
        const Walk w { x0[j], y0[j], vertical ? -sign_ : -1, vertical ? -1 : -sign_, 0 };
        // Starting at element m and moving before each store fills elements m - 1 down to 0, the
        // whole leading margin.
        run(w, m, lanes(input[m].value) + j, -element);
    }
}

// Handles one group of four lines from loading to the sums. Filled and finished buffers pass
// through shared queues, so a worker may filter or write back a group that another one loaded.
void ContrastIncreaser::lineItem(int g)
{
    if (!(*isCurrent_)()) {
        // A cancelled item still counts, so the progress adds up to the full amount over the items
        // of a pass.
        addProgress();
        return;
    }
    QData data;
    buffers_.free.pop(data);
    Input* input = data.input;
    const int m = msize();

    const bool vertical = pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2;
    int startX[4], startY[4], lengths[4];
    for (int j = 0; j < 4; ++j) {
        bool replaced;
        laneStart(g, j, startX[j], startY[j], replaced);
        int k = 0, x = startX[j], y = startY[j], c = 0;
        // Only samples inside the image are stored here, and their count becomes the lane's
        // length. The four lengths may differ; fill() evens them out.
        for (; inside(x, y); ++k) {
            lanes(input[m + k].value)[j] = float(elementOf(luminance_, x, y));
            stepLine(vertical, sign_, q_, x, y, c);
        }
        lengths[j] = k;
    }
    const int maxSize = std::max(std::max(lengths[0], lengths[1]), std::max(lengths[2], lengths[3]));
    CORE_CHECK(maxSize > 0, "ContrastIncreaser::lineItem", "HDR-Engine/ContrastIncreaser");
    // Written out, the left side is the index of lastPoint plus one, so this guards the end of the
    // input buffer before fill() writes there.
    CORE_CHECK(m * 2 + maxSize + 32 <= maxSize_ + (margin_ + 64) * 2 + 32, "ContrastIncreaser::lineItem",
        "HDR-Engine/ContrastIncreaser");
    // Shorter lanes are extended as far as the longest one, so that every element the
    // filters read holds a sample of its own lane.
    const int lastPoint = 2 * m + maxSize + 31;
    fill(input, startX, startY, lengths, lastPoint);

    // The group number travels with the buffer, because the worker that writes it back finds the
    // lanes' start points from it again.
    data.line = g;
    data.length = maxSize;
    increase(data);

    QData done;
    // Every worker drains the queue after adding to it, so a buffer is written back by its own
    // worker or by one that took it earlier, and none is left when the pass ends.
    while (buffers_.done.tryPop(done)) {
        writeBack(done);
        buffers_.free.push(done);
    }
    addProgress();
}

// The envelopes must be complete before the buffer enters the filled queue, because any worker may
// take it from there at once.
void ContrastIncreaser::increase(QData& data)
{
    updateBuffer(data.input, data.length);
    buffers_.filled.push(data);
    QData filled;
    while (buffers_.filled.tryPop(filled)) {
        increaseContrast(filled.input, filled.output, filled.length);
        buffers_.done.push(filled);
    }
}

// Normalizes one group and adds it to sums_. The additions use no lock or atomic, so they rely on
// different lines of a pass not sharing a pixel.
void ContrastIncreaser::writeBack(const QData& data)
{
    normalize(data);
    const bool vertical = pass_ == Pass::Vertical1 || pass_ == Pass::Vertical2;
    // The lanes are walked in step, so that neighbouring lines share cache lines of sums_.
    // A lane ends where its line leaves the image; its element's address is kept while the
    // walk stays in one tile.
    struct Lane {
        int x, y, c, length, j;
        PackOutput* element;
    };
    Lane lanes[4];
    int count = 0, longest = 0;
    for (int j = 0; j < 4; ++j) {
        Lane& l = lanes[count];
        bool replaced;
        laneStart(data.line, j, l.x, l.y, replaced);
        // Skipped lanes close up the array, which is why each entry keeps its own lane number j
        // for picking its values out of the vectors.
        if (replaced)
            continue;
        l.c = 0;
        l.length = std::min(lineLength(l.x, l.y), data.length);
        l.j = j;
        l.element = l.length > 0 ? &elementOf(sums_, l.x, l.y) : nullptr;
        longest = std::max(longest, l.length);
        ++count;
    }
    for (int k = 0; k < longest; ++k) {
        const Output& o = data.output[k];
        alignas(16) int32_t as[4], ds[4], css[4];
        truncateTo(o.forAs, as);
        truncateTo(o.forDs, ds);
        truncateTo(o.forCs, css);
        for (int i = 0; i < count; ++i) {
            Lane& l = lanes[i];
            if (k >= l.length)
                continue;
            const int j = l.j;
            // The packed addition needs every value in 0..65535, as normalize() leaves them; a
            // negative one would borrow from the neighbouring field.
            l.element->sums += uint64_t(as[j]) + (uint64_t(ds[j]) << 20) + (uint64_t(css[j]) << 40);
            const int x0 = l.x, y0 = l.y;
            stepLine(vertical, sign_, q_, l.x, l.y, l.c);
            // The coordinates share a 32 by 32 tile when they differ only in their low five bits.
            // From x = 31 to 32 the exclusive or is 63, which leaves 1 after the shift, so the
            // address is looked up anew. A step to -1 also fails the test, and the length check
            // then avoids a lookup outside the image.
            if (((x0 ^ l.x) | (y0 ^ l.y)) >> 5 == 0)
                l.element += (l.y - y0) * 32 + (l.x - x0);
            else if (k + 1 < l.length)
                l.element = &elementOf(sums_, l.x, l.y);
        }
    }
}

// Prepares a loaded group for the filter. Halo reduction comes first because level 1 is built from
// its result and because it uses the low fields as scratch, which the pyramid then overwrites.
void ContrastIncreaser::updateBuffer(Input* input, int length) const
{
    const int size = length + 2 * msize();
    CORE_CHECK(size <= (maxSize_ + (margin_ + 64) * 2 + 32), "ContrastIncreaser::updateBuffer",
        "HDR-Engine/ContrastIncreaser");
    haloReduction(input, size);
    if (maxLevel_ < 1)
        return;

    // Level 1 from the halo-reduced samples.
    int count = size / 2;
    for (int k = 0; k < count; ++k) {
        const SSEfloat c = input[2 * k].value;
        const SSEfloat left = input[k == 0 ? 0 : 2 * k - 1].value;
        const SSEfloat right = input[2 * k + 1].value;
        // Each entry is the mean of the centre sample and the extreme of its three-sample
        // neighbourhood: for 10, 20, 40 the low envelope is (10 + 20) / 2 = 15 and the high one
        // (40 + 20) / 2 = 30.
        input[k].low = (min(c, min(left, right)) + c) * 0.5f;
        input[k].high = (max(c, max(left, right)) + c) * 0.5f;
    }
    int start = 0;
    // The levels lie one behind the other in the same low and high fields, each half as long as
    // the one before, so together they take fewer than size entries. A level is read strictly
    // before the place where the next is written.
    for (int level = 2; level <= maxLevel_; ++level) {
        const int next = start + count;
        const int nextCount = count / 2;
        for (int k = 0; k < nextCount; ++k) {
            const int c = start + 2 * k, l = k == 0 ? start : start + 2 * k - 1, r = start + 2 * k + 1;
            input[next + k].low = (min(input[c].low, min(input[l].low, input[r].low)) + input[c].low) * 0.5f;
            input[next + k].high = (max(input[c].high, max(input[l].high, input[r].high)) + input[c].high) * 0.5f;
        }
        start = next;
        count = nextCount;
    }
}

// Pulls each sample a little toward the wide tent average d around it. Samples below the average
// are raised more the brighter they are, samples above it lowered more the darker they are. For c
// = 26214, which is 0.4 of full scale, an average 10000 higher raises it by about 0.4 * 0.2 *
// 10000 = 800, and one 10000 lower reduces it by about 0.6 * 0.12 * 10000 = 720.
void ContrastIncreaser::haloReduction(Input* input, int size) const
{
    const int radius = std::max(1, scaleSize_ / 4);
    tent(
        size, radius, ring(), [input](int p) { return input[p].value; },
        [input](int j, const SSEfloat& v) { input[j].low = v; });
    for (int i = 0; i < size; ++i) {
        Input& e = input[i];
        // The untouched sample is kept because normalize() measures its layers against it.
        e.raw = e.value;
        const SSEfloat c = e.value, d = e.low;
        const SSEfloat ee = c * kInv65535;
        const SSEfloat one = SSEfloat(1.0f);
        const SSEfloat below = c * (one - ee) + (0.2f * d + 0.8f * c) * ee;
        const SSEfloat above = (one - ee) * (0.12f * d + 0.88f * c) + ee * c;
        e.value = truncate(clamp(select(c < d, below, above), 0.0f, 65535.0f));
    }
}

bool ContrastIncreaser::kernelAvailable(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Sse2:
        return true;
    case Kernel::Avx:
        return CpuFeatures::usable(Isa::Avx);
    case Kernel::Avx512:
        return CpuFeatures::usable(Isa::Avx512);
    }
    return false;
}

ContrastIncreaser::Kernel ContrastIncreaser::bestKernel()
{
    if (kernelAvailable(Kernel::Avx512))
        return Kernel::Avx512;
    return kernelAvailable(Kernel::Avx) ? Kernel::Avx : Kernel::Sse2;
}

void ContrastIncreaser::increaseContrast(Input* input, Output* output, int length) const
{
    const Kernel best = bestKernel();
    increaseContrast(input, output, length, best);
}

// Computes the three raw layers of a group. It first expands the envelopes to one value per sample
// for each level in use, then gives the kernel a low and a high pointer for each radius and side,
// and finally blends the kernel's sums with the sample. It needs the pyramid of updateBuffer() for
// the same length.
void ContrastIncreaser::increaseContrast(Input* input, Output* output, int length, Kernel kernel) const
{
    CORE_CHECK(kernelAvailable(kernel), "ContrastIncreaser::increaseContrast", "HDR-Engine/ContrastIncreaser");
    CORE_CHECK(length <= maxSize_, "ContrastIncreaser::increaseContrast", "HDR-Engine/ContrastIncreaser");
    if (length <= 0)
        return;
    const int m = msize();
    const int size = length + 2 * m;
    int starts[32] = { 0 }, lasts[32] = { 0 };
    {
        // Repeats the layout updateBuffer() wrote: for size 20, level 1 takes entries 0 to 9,
        // level 2 takes 10 to 14 and level 3 takes 15 and 16.
        int count = size / 2, start = 0;
        for (int level = 1; level <= maxLevel_ && level < 32; ++level) {
            starts[level] = start;
            lasts[level] = start + std::max(count, 1) - 1;
            start += count;
            count /= 2;
        }
    }
    const int n = indexesCount_;
    // Converts a radius to a distance relative to the image scale: at scale size 1066 the factor
    // is 1/12, so radius 24 counts as 2. Sizes below 700 are treated as 700.
    const float k = 1.0f / ((float(std::max(scaleSize_, 700)) / 1066.0f) * 12.0f);
    // Each radius contributes a forward and a backward side, so the sums are divided by twice the
    // number of radii.
    const SSEfloat twoN(2.0f * float(n)), twoM(2.0f * float(smallCount_));
    const SSEfloat one(1.0f), c255(255.0f);

    const ContrastIncreaserRadii::Build& build = kernel == Kernel::Avx512 ? ContrastIncreaserRadii::avx512
        : kernel == Kernel::Avx                                           ? ContrastIncreaserRadii::avx
                                                                          : ContrastIncreaserRadii::sse2;

    // The envelope samples the radii of each level reach, scaled to 0..255, for the
    // positions m - reach .. m + length - 1 + reach (then four copies of the last one,
    // read by the padding of the wider loops). Level 0 reads the samples themselves;
    // higher levels interpolate linearly between neighbouring entries of the level.
    const SSEfloat* levelLo[32] = {};
    const SSEfloat* levelHi[32] = {};
    SSEfloat* scratch = samples();
    for (int level = 0; level < 32; ++level) {
        const int reach = levelReach_[level];
        if (reach < 0)
            continue;
        const int first = m - reach, count = length + 2 * reach;
        SSEfloat* lo = scratch;
        SSEfloat* hi = lo;
        scratch += count + 4;
        if (level == 0) {
            for (int c = 0; c < count; ++c)
                lo[c] = input[first + c].value * kInv257;
        } else {
            hi = scratch;
            scratch += count + 4;
            // Multiplying by the reciprocal of a power of two is exact, and so are the
            // weights' steps: every weight is a multiple of it below 1.
            const float invScale = 1.0f / float(1u << level);
            const SSEfloat step(invScale), scale(kInv257);
            for (int c = 0; c < count;) {
                const int p = first + c;
                // Both entries stay inside the level: the largest radii can reach one entry
                // past its end, where the line buffer holds nothing of this line.
                const int e = std::min(starts[level] + (p >> level), lasts[level]);
                const int e1 = std::min(e + 1, lasts[level]);
                const SSEfloat low0 = input[e].low, low1 = input[e1].low;
                const SSEfloat high0 = input[e].high, high1 = input[e1].high;
                // The positions sharing these entries, with their weights f and 1 - f.
                const int phase = p - ((p >> level) << level);
                // Level 2 at position 13 uses entry 3 with phase 1, so the weight starts at 0.25
                // and the run covers positions 13 to 15. Runs shorter than four skip the kernel,
                // and the loop below finishes whatever the kernel leaves.
                const int run = std::min(count - c, (1 << level) - phase);
                const int done = run >= 4 ? build.interpolate(
                                     lo + c, hi + c, low0, low1, high0, high1, float(phase) * invScale, invScale, run)
                                          : 0;
                c += done;
                SSEfloat f(float(phase + done) * invScale);
                for (int t = done; t < run; ++t, ++c) {
                    const SSEfloat rest = one - f;
                    lo[c] = (rest * low0 + f * low1) * scale;
                    hi[c] = (rest * high0 + f * high1) * scale;
                    f += step;
                }
            }
        }
        for (int c = count; c < count + 4; ++c) {
            lo[c] = lo[count - 1];
            hi[c] = hi[count - 1];
        }
        levelLo[level] = lo;
        levelHi[level] = hi;
    }
    // Radius j, side 0 (forward) and 1 (backward), as seen from sample 0.
    const SSEfloat* loAt[512];
    const SSEfloat* hiAt[512];
    float rk[256];
    for (int j = 0; j < n; ++j) {
        const int level = indexes_[j].level, r = indexes_[j].radius, reach = levelReach_[level];
        // Entry 0 of a level's array stands for the position reach before sample 0, so sample s
        // plus radius r is at reach + r + s. As reach is the largest radius of the level, reach -
        // r cannot become negative.
        loAt[2 * j] = levelLo[level] + (reach + r);
        hiAt[2 * j] = levelHi[level] + (reach + r);
        loAt[2 * j + 1] = levelLo[level] + (reach - r);
        hiAt[2 * j + 1] = levelHi[level] + (reach - r);
        rk[j] = float(r) * k;
    }

    // Work goes in blocks so that the per-sample terms fit fixed arrays. Rounding up to the kernel
    // width must stay within 64 entries, which holds for widths that divide 64.
    constexpr int block = 64;
    alignas(64) SSEfloat hs[block], vs[block], Rs[block], wMaxs[block], xMins[block], ls[block], os[block], mms[block];
    const SSEfloat* lo[512];
    const SSEfloat* hi[512];
    ContrastIncreaserRadii::Args args { hs, vs, Rs, wMaxs, xMins, lo, hi, rk, n, smallCount_, k, ls, os, mms };
    for (int i0 = 0; i0 < length; i0 += block) {
        const int count = std::min(block, length - i0);
        const int padded = (count + build.width - 1) / build.width * build.width;
        for (int s = 0; s < padded; ++s) {
            // The padding repeats the last sample; its results are not used.
            const SSEfloat h = input[m + std::min(i0 + s, length - 1)].value * kInv257;
            // t is the sample's brightness from 0 to 1, and the terms below blend between a dark
            // and a bright formula with it. For h = 51, t is 0.2, the upper bound wMaxs is about
            // 77.9 and xMins is 5.1 + 0.8 * 6 = 9.9.
            const SSEfloat t = h / c255;
            hs[s] = h;
            vs[s] = h + 0.001f;
            Rs[s] = one / (h * t + one);
            wMaxs[s] = min(c255, 1.35f * h * (one - t) + 255.0f * t * sqrt(t));
            xMins[s] = 0.5f * h * t + (one - t) * max(h - 45.0f, -(h * t));
        }
        for (int t = 0; t < 2 * n; ++t) {
            lo[t] = loAt[t] + i0;
            hi[t] = hiAt[t] + i0;
        }
        build.sums(args, padded);
        for (int s = 0; s < count; ++s) {
            const SSEfloat h = hs[s], l = ls[s], o = os[s], mm = mms[s];
            // With no radius to average over, a layer keeps the sample (normalize() then
            // replaces it by the luminance).
            const SSEfloat forAs = n > 0 ? (l / twoN - h) * 0.5f + h : h;
            const SSEfloat forDs = n > 0 ? (o / twoN - h) * 0.5f + h : h;
            const SSEfloat forCs = smallCount_ > 0 ? (mm / twoM - h) * 0.5f + h : h;
            Output& out = output[i0 + s];
            out.forAs = 257.0f * clamp(forAs, 0.0f, 255.0f);
            out.forCs = 257.0f * clamp(forCs, 0.0f, 255.0f);
            out.forDs = 257.0f * clamp(forDs, 0.0f, 255.0f);
        }
    }
}

void ContrastIncreaser::normalize(const QData& data) const
{
    const Kernel best = bestKernel();
    normalize(data, best);
}

// Turns the raw layers into the final ones in three rounds of smoothing and correction. The low
// and high fields of the line's own elements serve as tent input and output, which destroys the
// pyramid, so the filter must be finished with this buffer. In the formulas g is the halo-reduced
// sample and u the original one.
void ContrastIncreaser::normalize(const QData& data, Kernel kernel) const
{
    CORE_CHECK(kernelAvailable(kernel), "ContrastIncreaser::normalize", "HDR-Engine/ContrastIncreaser");
    Input* in = data.input + msize();
    Output* out = data.output;
    const int n = data.length;
    const int radius = std::max(1, scaleSize_ / 15);
    SSEfloat* rg = ring();
    const SSEfloat zero = SSEfloat::zero(), one(1.0f);

    auto tentLow = [&] {
        tent(
            n, radius, rg, [in](int p) { return in[p].low; }, [in](int j, const SSEfloat& v) { in[j].low = v; });
    };
    auto tentHigh = [&] {
        tent(
            n, radius, rg, [in](int p) { return in[p].high; }, [in](int j, const SSEfloat& v) { in[j].high = v; });
    };
    // The paired tent gets only the address of low and handles both fields from there, so they
    // have to be adjacent.
    static_assert(offsetof(Input, high) == offsetof(Input, low) + sizeof(SSEfloat), "low and high side by side");
    auto tents = [&] {
        if (kernel == Kernel::Sse2) {
            tentLow();
            tentHigh();
        } else {
            ContrastIncreaserRadii::tentPairAvx(
                reinterpret_cast<float*>(&in[0].low), n, radius, reinterpret_cast<float*>(rg));
        }
    };
    // Quotient a / b where b > 0, else 0.
    auto ratio = [&](const SSEfloat& a, const SSEfloat& b) {
        // The divisor is replaced by one where it is not positive, so the division stays defined,
        // and the mask then clears those lanes.
        const SSEfloat positive = b > zero;
        return maskAnd(positive, a / select(positive, b, one));
    };

    for (int i = 0; i < n; ++i) {
        in[i].low = out[i].forAs;
        in[i].high = out[i].forDs;
    }
    tents();
    for (int i = 0; i < n; ++i) {
        const SSEfloat g = in[i].value, u = in[i].raw;
        const SSEfloat x = out[i].forAs, y = out[i].forCs, z = out[i].forDs;
        const SSEfloat sx = in[i].low, sz = in[i].high;
        const SSEfloat mBase = g * -kInv65535 + one;
        // The weight falls from 1 at black through 0.25 at mid-scale to 0 at white, so the
        // proportional correction by the smoothed Ds to As ratio acts mainly on dark samples.
        const SSEfloat mw = mBase * mBase;
        const SSEfloat x1 = clamp((one - mw) * x + mw * ratio(x * sz, sx) - z + g, 0.0f, 65535.0f);
        // Carries the layer's difference from the original over to the halo-reduced sample: z =
        // 31000, u = 30000 and g = 29500 give 30500.
        const SSEfloat z1 = clamp(z - u + g, 0.0f, 65535.0f);
        const SSEfloat y1 = clamp(y - u + g, 0.0f, 65535.0f);
        out[i].forAs = x1;
        out[i].forDs = z1;
        out[i].forCs = y1;
        // The tents work in place, so low must be loaded with g again before each round that needs
        // its average.
        in[i].low = g;
        in[i].high = z1;
    }
    // Shifts g by the smoothed layer sv against the smoothed base sg, by difference for bright
    // samples and by ratio for dark ones. With g = 13107 (weight 0.2), sv = 12000 and sg = 10000,
    // the two give 15107 and 15728.4, blended to about 15604. Where sv equals a positive sg, g
    // comes back unchanged.
    auto T = [&](const SSEfloat& g, const SSEfloat& v, const SSEfloat& sv, const SSEfloat& sg) {
        (void)v;
        const SSEfloat gn = g / SSEfloat(65535.0f);
        return (g + sv - sg) * gn + (one - gn) * ratio(g * sv, sg);
    };
    tents();
    for (int i = 0; i < n; ++i) {
        const SSEfloat g = in[i].value;
        const SSEfloat z1 = out[i].forDs;
        // Adds the sample's own detail z1 - g to the base corrected by T. It reads low and high
        // before the next two lines reload them for the Cs round.
        out[i].forDs = clamp((z1 - g) + T(g, z1, in[i].high, in[i].low), 0.0f, 65535.0f);
        in[i].low = g;
        in[i].high = out[i].forCs;
    }
    tents();
    for (int i = 0; i < n; ++i) {
        const SSEfloat g = in[i].value, u = in[i].raw;
        const SSEfloat y1 = out[i].forCs;
        // Doubles the corrected layer and takes off the original sample, which can leave the
        // 16-bit range at either end; the clamp keeps the value fit for the packed sums.
        out[i].forCs = clamp(2.0f * (y1 - g) + 2.0f * T(g, y1, in[i].high, in[i].low) - u, 0.0f, 65535.0f);
    }
    // Where there is no radius to average over, the layers are the luminance itself.
    if (indexesCount_ == 0 || smallCount_ == 0) {
        // Comes last so that it replaces whatever the rounds above produced. It uses raw rather
        // than value, so these layers carry the luminance without halo reduction.
        for (int i = 0; i < n; ++i) {
            if (indexesCount_ == 0) {
                out[i].forAs = in[i].raw;
                out[i].forDs = in[i].raw;
            }
            out[i].forCs = in[i].raw;
        }
    }
}
