#pragma once

// LazyBuffer2D<T>: width x height elements in 32 x 32 tiles that all lie in one
// 16-byte-aligned block, with one TileBuffer record per tile.
//
// Element (x, y) lives in tile (y / 32) * tilesX_ + x / 32 at index
// (y % 32) * 32 + x % 32. Edge tiles are full tiles in memory.
// An optional tile initializer fills a tile on its first access (operator())
// or through updateTiles(); it is how lazy copies and scaled copies work.
// Views (reference(), the view constructors) share the tile table and block;
// the storage lives as long as any holder. No member takes a lock: parallel
// users split their work by whole tiles.
//
// The lazy copies at the end (copyTo, resizeTo, clone) install an initializer
// on the destination that derives each tile from this buffer's storage.

#include "Core/Assert.h"
#include "Core/ElementTraits.h"
#include "Core/HugePages.h"
#include "Core/Parallel.h"
#include "Core/TileBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

// Element types whose default value is all zero bits declare
// `static constexpr bool zeroFilled = true;`: their blocks are zero-filled.
template <class T, class = void> struct IsZeroFilled : std::false_type {
};
template <class T> struct IsZeroFilled<T, std::enable_if_t<T::zeroFilled>> : std::true_type {
};

template <class T> class LazyBuffer2D {
public:
    using TileInitializer = std::function<void(TileBuffer<T>&, int x, int y, int w, int h)>;

    LazyBuffer2D(int width, int height);
    LazyBuffer2D(LazyBuffer2D&& other) noexcept;
    // New storage of other's size, filled lazily from other's storage.
    LazyBuffer2D(const LazyBuffer2D& other);
    LazyBuffer2D(LazyBuffer2D& source, std::shared_ptr<TileBuffer<T>> tiles, std::shared_ptr<T> data);
    LazyBuffer2D(
        LazyBuffer2D& source, std::shared_ptr<TileBuffer<T>> tiles, std::shared_ptr<T> data, int width, int height);
    virtual ~LazyBuffer2D() = default;

    LazyBuffer2D& operator=(const LazyBuffer2D&) = delete;

    LazyBuffer2D reference();
    LazyBuffer2D reference(int w, int h);

    int width() const { return width_; }
    int height() const { return height_; }
    int tilesCount() const { return tilesX_ * tilesY_; }
    static int tileIndex(int coordinate) { return coordinate / 32; }
    static int tilesNumber(int size) { return (size + 31) / 32; }

    TileBuffer<T>& tile(int x, int y) { return tiles_.get()[(y >> 5) * tilesX_ + (x >> 5)]; }
    const TileBuffer<T>& tile(int x, int y) const { return tiles_.get()[(y >> 5) * tilesX_ + (x >> 5)]; }
    TileBuffer<T>& tile(int i) { return tiles_.get()[i]; }
    const TileBuffer<T>& tile(int i) const { return tiles_.get()[i]; }

    T& operator()(int x, int y);
    const T& operator()(int x, int y) const;

    void setTileInitializer(const TileInitializer& initializer) { tileInitializer_ = initializer; }
    // Runs the initializer on the not yet initialised tiles of [x, sizeX) x [y, sizeY).
    void updateTiles(int x, int y, int sizeX, int sizeY, int clipWidth, int clipHeight);
    // Marks every tile uninitialised with version 0; elements and touched flags stay.
    void clear();

    void crop(int left, int top, int right, int bottom);
    void cropSize(int w, int h)
    {
        width_ = w;
        height_ = h;
    }
    void swapDimensions()
    {
        std::swap(width_, height_);
        std::swap(tilesX_, tilesY_);
    }

    // Lazy copies: install an initializer on buffer (same element type).
    void copyTo(LazyBuffer2D& buffer) const;
    void resizeTo(LazyBuffer2D& buffer, float scaleFactor) const;
    void copyTo(LazyBuffer2D& buffer, float scaleFactor, bool fast) const;
    std::shared_ptr<LazyBuffer2D> clone(float scaleFactor, bool fast) const;

    std::shared_ptr<TileBuffer<T>> tiles_;
    std::shared_ptr<T> data_;
    int width_ = 0;
    int height_ = 0;
    int tilesX_ = 0;
    int tilesY_ = 0;
    TileInitializer tileInitializer_;

private:
    // Zero-filled types get their block from calloc: pages fresh from the system are zero
    // already and are first touched by whoever fills them.
    static std::shared_ptr<T> allocateBlock(size_t elements);
    T& element(int x, int y) const;
};

// ---------------------------------------------------------------------------

template <class T> std::shared_ptr<T> LazyBuffer2D<T>::allocateBlock(size_t elements)
{
    static_assert(alignof(T) <= 16, "tile blocks are 16-byte aligned");
    const size_t bytes = elements * sizeof(T) + 23;
    void* raw = IsZeroFilled<T>::value ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!raw)
        throw std::bad_alloc();
    adviseHugePages(raw, bytes);
    uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + 23) & ~uintptr_t(15);
    std::memcpy(reinterpret_cast<void*>(start - 8), &raw, sizeof(void*));
    T* block = reinterpret_cast<T*>(start);
    try {
        return std::shared_ptr<T>(block, [](T* p) {
            void* r;
            std::memcpy(&r, reinterpret_cast<char*>(p) - 8, sizeof(void*));
            std::free(r);
        });
    } catch (...) {
        std::free(raw);
        throw;
    }
}

template <class T>
LazyBuffer2D<T>::LazyBuffer2D(int width, int height)
    : width_(width)
    , height_(height)
    , tilesX_((width + 31) / 32)
    , tilesY_((height + 31) / 32)
{
    CORE_CHECK(width >= 0, "LazyBuffer2D", "Core/LazyBuffer2D");
    CORE_CHECK(height >= 0, "LazyBuffer2D", "Core/LazyBuffer2D");
    const size_t count = size_t(tilesX_) * size_t(tilesY_);
    data_ = allocateBlock(count * 1024);
    tiles_ = std::shared_ptr<TileBuffer<T>>(new TileBuffer<T>[count](), std::default_delete<TileBuffer<T>[]>());
    TileBuffer<T>* table = tiles_.get();
    T* block = data_.get();
    for (size_t i = 0; i < count; ++i)
        table[i].data = block + i * 1024;
}

template <class T>
LazyBuffer2D<T>::LazyBuffer2D(LazyBuffer2D&& other) noexcept
    : tiles_(std::move(other.tiles_))
    , data_(std::move(other.data_))
    , width_(other.width_)
    , height_(other.height_)
    , tilesX_(other.tilesX_)
    , tilesY_(other.tilesY_)
    , tileInitializer_(other.tileInitializer_)
{
}

template <class T>
LazyBuffer2D<T>::LazyBuffer2D(const LazyBuffer2D& other)
    : LazyBuffer2D(other.width_, other.height_)
{
    other.copyTo(*this);
}

template <class T>
LazyBuffer2D<T>::LazyBuffer2D(LazyBuffer2D& source, std::shared_ptr<TileBuffer<T>> tiles, std::shared_ptr<T> data)
    : tiles_(std::move(tiles))
    , data_(std::move(data))
    , width_(source.width_)
    , height_(source.height_)
    , tilesX_(source.tilesX_)
    , tilesY_(source.tilesY_)
    , tileInitializer_(source.tileInitializer_)
{
}

template <class T>
LazyBuffer2D<T>::LazyBuffer2D(
    LazyBuffer2D& source, std::shared_ptr<TileBuffer<T>> tiles, std::shared_ptr<T> data, int width, int height)
    : tiles_(std::move(tiles))
    , data_(std::move(data))
    , width_(width)
    , height_(height)
    , tilesX_((width + 31) / 32)
    , tilesY_((height + 31) / 32)
    , tileInitializer_(source.tileInitializer_)
{
}

template <class T> LazyBuffer2D<T> LazyBuffer2D<T>::reference()
{
    return LazyBuffer2D(*this, tiles_, data_);
}

template <class T> LazyBuffer2D<T> LazyBuffer2D<T>::reference(int w, int h)
{
    return LazyBuffer2D(*this, tiles_, data_, w, h);
}

template <class T> T& LazyBuffer2D<T>::element(int x, int y) const
{
    CORE_CHECK(x >= 0 && x < width_, "operator()", "Core/LazyBuffer2D");
    CORE_CHECK(y >= 0 && y < height_, "operator()", "Core/LazyBuffer2D");
    TileBuffer<T>& t = tiles_.get()[(y >> 5) * tilesX_ + (x >> 5)];
    if (tileInitializer_ && !t.initialized) {
        const int w = 32 - std::max(0, 32 * (x / 32) + 32 - width_);
        const int h = 32 - std::max(0, 32 * (y / 32) + 32 - height_);
        tileInitializer_(t, x, y, w, h);
        t.initialized = true;
    }
    return t.data[((y & 31) << 5) | (x & 31)];
}

template <class T> T& LazyBuffer2D<T>::operator()(int x, int y)
{
    return element(x, y);
}

template <class T> const T& LazyBuffer2D<T>::operator()(int x, int y) const
{
    return element(x, y);
}

template <class T> void LazyBuffer2D<T>::updateTiles(int x, int y, int sizeX, int sizeY, int clipWidth, int clipHeight)
{
    CORE_CHECK(x >= 0 && x < width_, "updateTiles", "Core/LazyBuffer2D");
    CORE_CHECK(y >= 0 && y < height_, "updateTiles", "Core/LazyBuffer2D");
    CORE_CHECK(sizeX >= 0 && sizeX <= width_, "updateTiles", "Core/LazyBuffer2D");
    CORE_CHECK(sizeY >= 0 && sizeY <= height_, "updateTiles", "Core/LazyBuffer2D");
    const int firstX = x / 32, firstY = y / 32;
    const int columns = (sizeX + 31) / 32 - firstX;
    const int rows = (sizeY + 31) / 32 - firstY;
    if (columns <= 0 || rows <= 0)
        return;
    parallel_for_(
        0, columns * rows, 1,
        [this, firstX, firstY, columns, clipWidth, clipHeight](int k) {
            if (!tileInitializer_)
                return;
            const int tx = firstX + k % columns, ty = firstY + k / columns;
            TileBuffer<T>& t = tiles_.get()[ty * tilesX_ + tx];
            if (t.initialized)
                return;
            const int w = 32 - std::max(0, tx * 32 + 32 - clipWidth);
            const int h = 32 - std::max(0, ty * 32 + 32 - clipHeight);
            tileInitializer_(t, tx * 32, ty * 32, w, h);
            t.initialized = true;
        },
        hardwareThreads());
}

template <class T> void LazyBuffer2D<T>::clear()
{
    TileBuffer<T>* table = tiles_.get();
    parallel_for_(
        0, tilesCount(), 1,
        [table](int i) {
            table[i].initialized = false;
            table[i].version = 0;
        },
        hardwareThreads());
}

template <class T> void LazyBuffer2D<T>::crop(int left, int top, int right, int bottom)
{
    LazyBuffer2D v = reference(width_ - left - right, height_ - top - bottom);
    for (int y = 0; y < v.height_; ++y)
        for (int x = 0; x < v.width_; ++x)
            v(x, y) = (*this)(x + left, y + top);
    width_ = v.width_;
    height_ = v.height_;
    tilesX_ = v.tilesX_;
    tilesY_ = v.tilesY_;
}

// ---------------------------------------------------------------------------
// Lazy copies

namespace Detail {

// Reads elements of a source straight from its captured tile table.
template <class T> struct TileSource {
    std::shared_ptr<TileBuffer<T>> tiles;
    std::shared_ptr<T> data; // keeps the source's block alive
    int tilesX;

    const T& at(int x, int y) const
    {
        return tiles.get()[(y >> 5) * tilesX + (x >> 5)].data[((y & 31) << 5) | (x & 31)];
    }
    bool touched(int x, int y) const { return tiles.get()[(y >> 5) * tilesX + (x >> 5)].touched; }
};

// One bilinear sample of the four neighbours, per channel of D, after conversion to D.
template <class D>
inline float bilinearChannel(const D& p00, const D& p10, const D& p01, const D& p11, int c, float fx, float fy)
{
    using Ch = ResampleChannels<D>;
    const float top = Ch::get(p10, c) * fx + Ch::get(p00, c) * (1.0f - fx);
    const float bottom = Ch::get(p11, c) * fx + Ch::get(p01, c) * (1.0f - fx);
    return bottom * fy + top * (1.0f - fy);
}

// The sparse grid's step table for an inverse factor.
inline void sparseSteps(float inv, int s[8])
{
    const int a = int(inv * 0.25f);
    const int b = a + 1;
    s[0] = b / 2 + 1;
    s[1] = b / 4 + 1;
    s[2] = 3 * b / 4 + 1;
    s[3] = b + 1;
    s[4] = b / 6 + 1;
    s[5] = 5 * b / 6 + 1;
    s[6] = b / 3 + 1;
    s[7] = 2 * b / 3 + 1;
}

template <class Ch, class = void> struct HasAccumulate : std::false_type {
};
template <class Ch> struct HasAccumulate<Ch, std::void_t<decltype(&Ch::accumulate)>> : std::true_type {
};

// Adds each channel of e to its sum. A type with integer sums may give its channels an
// accumulate of its own that adds them all at once: the same sums in any order.
template <class S> inline void accumulate(typename ResampleChannels<S>::Sum* sums, const S& e)
{
    using Ch = ResampleChannels<S>;
    if constexpr (HasAccumulate<Ch>::value) {
        Ch::accumulate(sums, e);
    } else {
        for (int k = 0; k < Ch::count; ++k)
            sums[k] += Ch::raw(e, k);
    }
}

// Mean of the sparse grid over the window [t, u) x [l, m); ORs the touched flags of the
// sampled tiles into flag. An empty window (factor above 1) leaves d as it is.
template <class S, class D, class Read, class Touched>
inline void sparseMean(Read read, Touched isTouched, int t, int u, int l, int m, const int s[8], D& d, bool& flag)
{
    using Ch = ResampleChannels<S>;
    typename Ch::Sum sums[Ch::count] = {};
    int n = 0;
    for (int v = l; v < m; v += s[v & 7]) {
        for (int c = t; c < u; c += s[c & 7]) {
            accumulate<S>(sums, read(c, v));
            ++n;
            flag = flag || isTouched(c, v);
        }
    }
    if (n == 0)
        return;
    S mean {};
    for (int k = 0; k < Ch::count; ++k)
        Ch::putSparseMean(mean, k, sums[k], n);
    ElementConversion<S, D>::convert(mean, d);
}

} // namespace Detail

template <class T> void LazyBuffer2D<T>::copyTo(LazyBuffer2D& buffer) const
{
    CORE_CHECK(width_ <= buffer.width(), "copyTo", "Core/LazyBuffer2D");
    CORE_CHECK(height_ <= buffer.height(), "copyTo", "Core/LazyBuffer2D");
    Detail::TileSource<T> src { tiles_, data_, tilesX_ };
    buffer.tileInitializer_ = [src](TileBuffer<T>& tile, int x, int y, int w, int h) {
        const int x0 = (x / 32) * 32, y0 = (y / 32) * 32;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                tile.data[(r << 5) | c] = src.at(x0 + c, y0 + r);
    };
}

template <class T> void LazyBuffer2D<T>::resizeTo(LazyBuffer2D& buffer, float scaleFactor) const
{
    if (scaleFactor == 1.0f) {
        copyTo(buffer);
        return;
    }
    CORE_CHECK((int)(width_ * scaleFactor) <= buffer.width(), "resizeTo", "Core/LazyBuffer2D");
    CORE_CHECK((int)(height_ * scaleFactor) <= buffer.height(), "resizeTo", "Core/LazyBuffer2D");
    Detail::TileSource<T> src { tiles_, data_, tilesX_ };
    const float inv = 1.0f / scaleFactor;
    const int sw = width_, sh = height_;
    buffer.tileInitializer_ = [src, inv, sw, sh](TileBuffer<T>& tile, int x, int y, int w, int h) {
        using Ch = ResampleChannels<T>;
        if (sw <= 0 || sh <= 0)
            return;
        const int x0 = (x / 32) * 32, y0 = (y / 32) * 32;
        float sy = float(y0) * inv;
        for (int r = 0; r < h; ++r, sy += inv) {
            float sx = float(x0) * inv;
            for (int c = 0; c < w; ++c, sx += inv) {
                T out {};
                // Clamped so that a destination larger than the scaled size stays inside the source.
                const float fx = sx - float(int(sx)), fy = sy - float(int(sy));
                const int ix = std::min(int(sx), sw - 1), iy = std::min(int(sy), sh - 1);
                if (inv > 1.0f) {
                    const int wx0 = ix, wx1 = std::min(int(sx + inv), sw);
                    const int wy0 = iy, wy1 = std::min(int(sy + inv), sh);
                    float sums[Ch::count] = {};
                    for (int py = wy0; py < wy1; ++py) {
                        const int py1 = std::min(py + 1, sh - 1);
                        for (int px = wx0; px < wx1; ++px) {
                            const int px1 = std::min(px + 1, sw - 1);
                            const T& p00 = src.at(px, py);
                            const T& p10 = src.at(px1, py);
                            const T& p01 = src.at(px, py1);
                            const T& p11 = src.at(px1, py1);
                            for (int k = 0; k < Ch::count; ++k) {
                                T sample {};
                                Ch::put(sample, k, Detail::bilinearChannel(p00, p10, p01, p11, k, fx, fy));
                                sums[k] += Ch::get(sample, k);
                            }
                        }
                    }
                    const int n = (wx1 - wx0) * (wy1 - wy0);
                    if (n > 0) {
                        const float rn = 1.0f / float(n);
                        for (int k = 0; k < Ch::count; ++k)
                            Ch::put(out, k, Ch::reciprocalMean ? sums[k] * rn : sums[k] / float(n));
                    }
                } else {
                    const int ix1 = std::min(ix + 1, sw - 1), iy1 = std::min(iy + 1, sh - 1);
                    const T& p00 = src.at(ix, iy);
                    const T& p10 = src.at(ix1, iy);
                    const T& p01 = src.at(ix, iy1);
                    const T& p11 = src.at(ix1, iy1);
                    for (int k = 0; k < Ch::count; ++k)
                        Ch::put(out, k, Detail::bilinearChannel(p00, p10, p01, p11, k, fx, fy));
                }
                tile.data[(r << 5) | c] = out;
            }
        }
    };
}

template <class T> void LazyBuffer2D<T>::copyTo(LazyBuffer2D& buffer, float scaleFactor, bool fast) const
{
    if (scaleFactor == 1.0f) {
        copyTo(buffer);
        return;
    }
    // The sparse grid only shrinks: its windows are empty when enlarging.
    if (!fast || scaleFactor > 1.0f) {
        resizeTo(buffer, scaleFactor);
        return;
    }
    CORE_CHECK((int)(width_ * scaleFactor) <= buffer.width(), "copyTo", "Core/LazyBuffer2D");
    CORE_CHECK((int)(height_ * scaleFactor) <= buffer.height(), "copyTo", "Core/LazyBuffer2D");
    Detail::TileSource<T> src { tiles_, data_, tilesX_ };
    const float inv = 1.0f / scaleFactor;
    const int sw = width_, sh = height_;
    buffer.tileInitializer_ = [src, inv, sw, sh](TileBuffer<T>& tile, int x, int y, int w, int h) {
        int s[8];
        Detail::sparseSteps(inv, s);
        const int x0 = (x / 32) * 32, y0 = (y / 32) * 32;
        // Windows are clamped to the source so that a destination larger than the
        // scaled size never reads outside it.
        auto read = [&src](int cx, int cy) -> const T& { return src.at(cx, cy); };
        auto touched = [&src](int cx, int cy) { return src.touched(cx, cy); };
        bool flag = false;
        float py = float(y0) * inv;
        for (int r = 0; r < h; ++r, py += inv) {
            const int l = std::min(int(py), sh), m = std::min(int(py + inv), sh);
            float px = float(x0) * inv;
            for (int c = 0; c < w; ++c, px += inv) {
                const int t = std::min(int(px), sw), u = std::min(int(px + inv), sw);
                T& d = tile.data[(r << 5) | c];
                d = T {};
                Detail::sparseMean<T>(read, touched, t, u, l, m, s, d, flag);
            }
        }
        tile.touched = flag;
    };
}

template <class T> std::shared_ptr<LazyBuffer2D<T>> LazyBuffer2D<T>::clone(float scaleFactor, bool fast) const
{
    auto buffer = std::make_shared<LazyBuffer2D<T>>((int)(width_ * scaleFactor), (int)(height_ * scaleFactor));
    copyTo(*buffer, scaleFactor, fast);
    return buffer;
}
