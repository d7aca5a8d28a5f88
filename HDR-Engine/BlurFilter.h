#pragma once

// Tent (triangular) blurs of one 16-bit word of every PointHDR of a buffer.
//
// BlurFilter<T, P, src, dst>::blur2D(in, out, radius) writes the tent-blurred
// word src of in into word dst of out; samples beyond an edge come from the
// mirror image of the line (position -1 reads position 1).
// BlurFilter360<T, P, src, dst>::blur2D(in, out, marginX, marginY, radius) does
// the same for a 360-degree panorama laid out with wrap margins: rows are
// periodic with the panorama's width, and beyond the top and bottom rows the
// samples come from the reflected rows of the column half a turn away.
//
// T is unsigned short or short (how the words are widened and the range of the
// results); src and dst are word numbers (PointHDRWord). in and out have the
// same size and may be the same buffer; only word dst of out changes. Both
// passes run on all cores and cost the same whatever the radius: a running
// window adds one sample and drops one per output. Call from one thread.

#include "Core/Buffer2D.h"
#include "Core/Parallel.h"
#include "Core/TileAccess.h"
#include "HDR-Engine/PointHDR.h"
#include "HDR-Engine/SSEfloat.h"
#include "HDR-Engine/TentWindow.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

// 16-byte aligned arrays of SSEfloat that throw std::bad_alloc when memory runs out.
struct AlignedFree {
    void operator()(void* p) const { ::operator delete(p, std::align_val_t(16)); }
};
template <class E> using AlignedArray = std::unique_ptr<E[], AlignedFree>;

template <class E> AlignedArray<E> allocateAligned(size_t count)
{
    static_assert(std::is_trivially_destructible<E>::value, "raw storage only");
    void* p = ::operator new(std::max<size_t>(count, 1) * sizeof(E), std::align_val_t(16));
    return AlignedArray<E>(static_cast<E*>(p));
}

namespace BlurDetail {

using Tent::mirror;

template <class T> struct Range {
    static constexpr bool isSigned = std::is_signed<T>::value;
    static constexpr float lo = isSigned ? -32768.0f : 0.0f;
    static constexpr float hi = isSigned ? 32767.0f : 65535.0f;
    static int widen(unsigned short w) { return isSigned ? int(short(w)) : int(w); }
};

// Four lanes at element offsets 0, stride, 2 stride, 3 stride from e.
template <class T, int word, class P> inline SSEfloat load4(const P* e, int stride)
{
    using R = Range<T>;
    return SSEfloat::fromInts(R::widen(e[0].word(word)), R::widen(e[stride].word(word)),
        R::widen(e[2 * stride].word(word)), R::widen(e[3 * stride].word(word)));
}

template <class T, int word, class P> inline void store4(P* e, int stride, const SSEfloat& v)
{
    using R = Range<T>;
    int32_t out[4];
    truncateTo(clamp(v, R::lo, R::hi), out);
    e[0].setWord(word, (unsigned short)out[0]);
    e[stride].setWord(word, (unsigned short)out[1]);
    e[2 * stride].setWord(word, (unsigned short)out[2]);
    e[3 * stride].setWord(word, (unsigned short)out[3]);
}

// Per-element steps run by a blur on the rows it is about to read (pre) and on the
// columns it has finished (post). NoStep does nothing.
struct NoStep {
    template <class P> void operator()(P&) const { }
};

template <class Step> constexpr bool isStep()
{
    return !std::is_same<std::decay_t<Step>, NoStep>::value;
}

// A post step is either per element, post(P&), or per run of a row, post(P* e, int x,
// int y, int count) for the count elements of row y from column x on (one tile's).
template <class P, class Post> inline void applyPost(Post& post, P* e, int x, int y, int count)
{
    if constexpr (std::is_invocable<Post&, P*, int, int, int>::value) {
        post(e, x, y, count);
    } else {
        (void)x;
        (void)y;
        for (int i = 0; i < count; ++i)
            post(e[i]);
    }
}

// pre on every element of the rows of the tile storage that no horizontal item covers
// (from the first multiple of 4 at or past the height), post on every element of the
// columns no vertical item covers.
template <class P, class Pre> inline void uncoveredRows(Buffer2D<P>& b, Pre& pre, unsigned workers)
{
    const int from = (b.height_ + 3) & ~3, to = b.tilesY_ * 32;
    if (from >= to)
        return;
    parallel_for_(
        from, to, 1,
        [&](int y) {
            TileBuffer<P>* row = b.tiles_.get() + (y >> 5) * b.tilesX_;
            for (int t = 0; t < b.tilesX_; ++t) {
                P* e = row[t].data + ((y & 31) << 5);
                for (int i = 0; i < 32; ++i)
                    pre(e[i]);
            }
        },
        workers);
}

template <class P, class Post> inline void uncoveredColumns(Buffer2D<P>& b, Post& post, unsigned workers)
{
    const int from = (b.width_ + 3) & ~3, to = b.tilesX_ * 32;
    if (from >= to)
        return;
    const int tx = from >> 5;
    parallel_for_(
        0, b.tilesY_, 1,
        [&](int ty) {
            P* e = b.tiles_.get()[ty * b.tilesX_ + tx].data;
            for (int row = 0; row < 32; ++row)
                applyPost(post, e + (row << 5) + (from & 31), from, (ty << 5) + row, 32 - (from & 31));
        },
        workers);
}

// Horizontal pass: rows y .. y + 3 as lanes; column positions go through columnOf.
// pre runs on the four rows one tile at a time, before the first sample of the tile
// is read, and on every tile of the rows in the end. rowCopies, when given, points per
// image row to where a copy of the row's stored words goes (null: no copy).
template <class T, int src, int dst, class P, class ColumnOf, class Pre>
inline void horizontalLine(const Buffer2D<P>& in, Buffer2D<P>& out, int y, int r, SSEfloat* ring, ColumnOf columnOf,
    Pre& pre, T* const* rowCopies = nullptr)
{
    const int n = out.width_;
    const int rowOffset = (y & 31) << 5;
    const TileBuffer<P>* inRow = in.tiles_.get() + (y >> 5) * in.tilesX_;
    TileBuffer<P>* outRow = out.tiles_.get() + (y >> 5) * out.tilesX_;
    // Tiles 0 .. preDone - 1 of the rows have had pre.
    int preDone = 0;
    auto preUpTo = [&](int tileEnd) {
        for (; preDone < tileEnd; ++preDone) {
            P* e = outRow[preDone].data + rowOffset;
            for (int i = 0; i < 128; ++i)
                pre(e[i]);
        }
    };
    auto sample = [&](int p) {
        const int c = columnOf(p);
        if constexpr (isStep<Pre>())
            if ((c >> 5) >= preDone)
                preUpTo((c >> 5) + 1);
        return load4<T, src>(inRow[c >> 5].data + rowOffset + (c & 31), 32);
    };
    T* copies[4] = {};
    bool anyCopy = false;
    if (rowCopies)
        for (int k = 0; k < 4 && y + k < out.height_; ++k)
            anyCopy = (copies[k] = rowCopies[y + k]) != nullptr || anyCopy;
    auto store = [&](int j, const SSEfloat& v) {
        P* e = outRow[j >> 5].data + rowOffset + (j & 31);
        store4<T, dst>(e, 32, v);
        if (anyCopy)
            for (int k = 0; k < 4; ++k)
                if (copies[k])
                    copies[k][j] = T(e[32 * k].word(dst));
    };
    tentLine(n, r, ring, sample, store);
    if constexpr (isStep<Pre>())
        preUpTo(out.tilesX_);
}

// Vertical pass, in place on word dst: columns x .. x + 3 as lanes. Positions inside
// the column are read live; positions beyond its ends go through outside(p), which
// reads no row below max(0, n - 1 - r) of the column. post runs on the four columns of
// every row of the tile storage: of a row the pass will not read again right after its
// store, of the others in the end.
template <class T, int dst, class P, class Outside, class Post>
inline void verticalLine(Buffer2D<P>& out, int x, int r, SSEfloat* ring, Outside outside, Post& post)
{
    const int n = out.height_;
    const int tx = x >> 5, column = x & 31;
    TileBuffer<P>* tiles = out.tiles_.get();
    const int tilesX = out.tilesX_;
    const int settled = std::max(0, n - 1 - r);
    auto at = [&](int row) { return tiles[(row >> 5) * tilesX + tx].data + ((row & 31) << 5) + column; };
    auto sample = [&](int p) {
        if (p < 0 || p > n - 1)
            return outside(p);
        return load4<T, dst>(at(p), 1);
    };
    auto store = [&](int j, const SSEfloat& v) {
        P* e = at(j);
        store4<T, dst>(e, 1, v);
        if constexpr (isStep<Post>())
            if (j < settled)
                applyPost(post, e, x, j, 4);
    };
    tentLine(n, r, ring, sample, store);
    if constexpr (isStep<Post>())
        for (int row = settled; row < out.tilesY_ * 32; ++row)
            applyPost(post, at(row), x, row, 4);
}

// The vertical pass over a whole tile column, x0 .. x0 + 31, as eight groups of four
// lanes in lockstep: per group the operations and the order of its samples and stores
// are those of verticalLine; a row of the tile is read and written in one go. ring holds
// 8 (2r + 1) entries; outside(g, p) gives group g's samples beyond the column's ends.
template <class T, int dst, class P, class Outside, class Post>
inline void verticalTile(Buffer2D<P>& out, int x0, int r, SSEfloat* ring, Outside outside, Post& post)
{
    constexpr int G = 8;
    const int n = out.height_;
    const int tx = x0 >> 5;
    TileBuffer<P>* tiles = out.tiles_.get();
    const int tilesX = out.tilesX_;
    const int settled = std::max(0, n - 1 - r);
    auto at = [&](int row) { return tiles[(row >> 5) * tilesX + tx].data + ((row & 31) << 5); };
    auto sample = [&](int p, int g) {
        if (p < 0 || p > n - 1)
            return outside(g, p);
        return load4<T, dst>(at(p) + 4 * g, 1);
    };
    auto store = [&](int j, int g, const SSEfloat& v) {
        P* row = at(j);
        store4<T, dst>(row + 4 * g, 1, v);
        if constexpr (isStep<Post>())
            if (g == G - 1 && j < settled)
                applyPost(post, row, x0, j, 4 * G);
    };
    tentWindow<G>(n, r, ring, sample, store);
    if constexpr (isStep<Post>())
        for (int row = settled; row < out.tilesY_ * 32; ++row)
            applyPost(post, at(row), x0, row, 4 * G);
}

// The vertical pass: whole tile columns with verticalTile, the groups of four of a
// partly used last tile column one by one. line(x) runs group x, tile(x0) tile column x0.
template <class Line, class Tile> inline void verticalPass(int width, unsigned workers, Line line, Tile tile)
{
    const int covered = (width + 3) & ~3;
    const int wholeTiles = covered >> 5;
    const int groups = (covered - (wholeTiles << 5)) >> 2;
    parallel_for_(
        0, wholeTiles + groups, 1,
        [&](int i) {
            if (i < wholeTiles)
                tile(i << 5);
            else
                line((wholeTiles << 5) + 4 * (i - wholeTiles));
        },
        workers);
}

// Per-worker rings of 2r + 1 entries for every worker of the pool
// (eight rings side by side for a tile column of the vertical pass).
inline AlignedArray<SSEfloat> allocateRings(unsigned workers, int r)
{
    return allocateAligned<SSEfloat>(size_t(workers) * size_t(8) * size_t(2 * r + 1));
}

} // namespace BlurDetail

template <class T, class P, int src, int dst> class BlurFilter {
public:
    static void blur2D(const Buffer2D<P>& in, Buffer2D<P>& out, int radius)
    {
        blur2D(in, out, radius, BlurDetail::NoStep(), BlurDetail::NoStep());
    }

    // The same with per-element steps on out, for in and out the same buffer: pre runs
    // on every element of the tile storage just before the horizontal pass reads its row,
    // post on every element once the vertical pass has finished its column. The result
    // is that of pre over all tiles, the blur, then post over all tiles, as long as each
    // step writes only its own elements and reads of other elements only words that
    // neither the blur nor the step writes.
    template <class Pre, class Post>
    static void blur2D(const Buffer2D<P>& in, Buffer2D<P>& out, int radius, Pre pre, Post post)
    {
        using namespace BlurDetail;
        CORE_CHECK(in.width_ == out.width_ && in.height_ == out.height_, "blur2D", "HDR-Engine/BlurFilter");
        CORE_CHECK(radius >= 1, "blur2D", "HDR-Engine/BlurFilter");
        const int width = out.width_, height = out.height_;
        if (width <= 0 || height <= 0)
            return;
        const unsigned workers = hardwareThreads();
        const int K = 2 * radius + 1;
        AlignedArray<SSEfloat> rings = allocateRings(workers, radius);
        SSEfloat* ringBase = rings.get();

        parallel_for_(
            0, height, 4,
            [&, ringBase](int y) {
                SSEfloat* ring = ringBase + size_t(workerIndex()) * size_t(8 * K);
                horizontalLine<T, src, dst>(
                    in, out, y, radius, ring, [width](int p) { return mirror(p, width); }, pre);
            },
            workers);
        if constexpr (isStep<Pre>())
            uncoveredRows(out, pre, workers);

        auto workerRing = [ringBase, K] { return ringBase + size_t(workerIndex()) * size_t(8 * K); };
        verticalPass(
            width, workers,
            [&](int x) {
                auto outside = [&](int p) { return load4<T, dst>(elementPtr(out, x, mirror(p, height)), 1); };
                verticalLine<T, dst>(out, x, radius, workerRing(), outside, post);
            },
            [&](int x0) {
                auto outside
                    = [&](int g, int p) { return load4<T, dst>(elementPtr(out, x0 + 4 * g, mirror(p, height)), 1); };
                verticalTile<T, dst>(out, x0, radius, workerRing(), outside, post);
            });
        if constexpr (isStep<Post>())
            uncoveredColumns(out, post, workers);
    }
};

template <class T, class P, int src, int dst> class BlurFilter360 {
public:
    static void blur2D(const Buffer2D<P>& in, Buffer2D<P>& out, int marginX, int marginY, int radius)
    {
        blur2D(in, out, marginX, marginY, radius, BlurDetail::NoStep(), BlurDetail::NoStep());
    }

    // With per-element steps, as BlurFilter's.
    template <class Pre, class Post>
    static void blur2D(
        const Buffer2D<P>& in, Buffer2D<P>& out, int marginX, int marginY, int radius, Pre pre, Post post)
    {
        using namespace BlurDetail;
        CORE_CHECK(in.width_ == out.width_ && in.height_ == out.height_, "blur2D", "HDR-Engine/BlurFilter");
        CORE_CHECK(radius >= 1, "blur2D", "HDR-Engine/BlurFilter");
        const int width = out.width_, height = out.height_;
        if (width <= 0 || height <= 0)
            return;
        const unsigned workers = hardwareThreads();
        const int K = 2 * radius + 1;
        AlignedArray<SSEfloat> rings = allocateRings(workers, radius);
        SSEfloat* ringBase = rings.get();

        // Horizontal: periodic with the panorama's width.
        const int period = std::max(1, width - marginX);
        auto columnOf = [width, period](int p) {
            if (p < 0)
                return std::max(0, p + period);
            if (p > width - 1)
                return std::min(p - period, width - 1);
            return p;
        };
        // Vertical samples across the poles come from columns that other items filter in
        // place during the same pass; they are read from a copy of the rows concerned, kept
        // by the horizontal pass as it stores them, so that the result does not depend on
        // the timing.
        const int n = height;
        const int topEnd = std::min(n - 1, marginY + radius); // rows 0 .. topEnd
        const int bottomStart = std::max(0, n - 2 - marginY - radius); // rows bottomStart .. n - 1
        std::vector<T*> rowCopies(size_t(n), nullptr);
        size_t slots = 0;
        for (int q = 0; q < n; ++q)
            if (q <= topEnd || q >= bottomStart)
                ++slots;
        std::unique_ptr<T[]> pole(new T[slots * size_t(width)]);
        slots = 0;
        for (int q = 0; q < n; ++q)
            if (q <= topEnd || q >= bottomStart)
                rowCopies[size_t(q)] = pole.get() + slots++ * size_t(width);
        T* const* copies = rowCopies.data();

        parallel_for_(
            0, height, 4,
            [&, ringBase, copies](int y) {
                SSEfloat* ring = ringBase + size_t(workerIndex()) * size_t(8 * K);
                horizontalLine<T, src, dst>(in, out, y, radius, ring, columnOf, pre, copies);
            },
            workers);
        if constexpr (isStep<Pre>())
            uncoveredRows(out, pre, workers);

        const int half = (width - marginX) / 2;
        auto shiftedColumn = [half, width, marginX](int x) {
            int c = x + half;
            if (c >= width)
                c = (c + marginX) % width;
            return c;
        };
        auto poleRow = [copies, marginY, n](int p) -> const T* {
            return copies[p < 0 ? std::min(marginY - p, n - 1) : std::max(0, 2 * (n - 1) - marginY - p)];
        };
        auto workerRing = [ringBase, K] { return ringBase + size_t(workerIndex()) * size_t(8 * K); };
        verticalPass(
            width, workers,
            [&](int x) {
                int shifted[4];
                for (int j = 0; j < 4; ++j)
                    shifted[j] = shiftedColumn(x + j);
                auto outside = [&](int p) {
                    const T* copy = poleRow(p);
                    return SSEfloat::fromInts(
                        int(copy[shifted[0]]), int(copy[shifted[1]]), int(copy[shifted[2]]), int(copy[shifted[3]]));
                };
                verticalLine<T, dst>(out, x, radius, workerRing(), outside, post);
            },
            [&](int x0) {
                int shifted[32];
                for (int j = 0; j < 32; ++j)
                    shifted[j] = shiftedColumn(x0 + j);
                auto outside = [&](int g, int p) {
                    const T* copy = poleRow(p);
                    const int* s4 = shifted + 4 * g;
                    return SSEfloat::fromInts(int(copy[s4[0]]), int(copy[s4[1]]), int(copy[s4[2]]), int(copy[s4[3]]));
                };
                verticalTile<T, dst>(out, x0, radius, workerRing(), outside, post);
            });
        if constexpr (isStep<Post>())
            uncoveredColumns(out, post, workers);
    }
};
