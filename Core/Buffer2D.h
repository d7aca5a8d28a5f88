#pragma once

// Buffer2D<T>: a LazyBuffer2D plus the lazy_ flag and the eager whole-buffer
// operations: typed and region copies, scaled copies, flips and clearing.
//
// Eager operations read and write element memory through the tile tables and
// never run a tile initializer: a lazily filled source is brought up to date
// with updateTiles() first. All of them run on all cores and return when done;
// source and destination must not share element memory.
//
// Note that Buffer2D::copyTo hides the lazy LazyBuffer2D::copyTo; callers that
// want the lazy form name the base class.

#include "Core/AreaShrink.h"
#include "Core/LazyBuffer2D.h"

#include <algorithm>
#include <cstring>
#include <utility>

template <class T> class Buffer2D : public LazyBuffer2D<T> {
public:
    Buffer2D(int width, int height);
    // An independent eager copy: own storage, no initializer, lazy_ false.
    Buffer2D(const Buffer2D& other);
    Buffer2D(Buffer2D&& other) noexcept
        : LazyBuffer2D<T>(std::move(other))
        , lazy_(other.lazy_)
    {
    }
    ~Buffer2D() override = default;

    Buffer2D& operator=(const Buffer2D&) = delete;

    // Converts every tile into the tile at the same tile row and column of buffer.
    template <class T2> void copyTo(Buffer2D<T2>& buffer) const;
    // Converts the rectangle (srcX, srcY, width, height) into the top-left corner of buffer.
    template <class T2> void copyTo(Buffer2D<T2>& buffer, int srcX, int srcY, int width, int height) const;
    // Factor 1: copyTo(buffer); fast false or factor above 1: resizeTo; fast true and
    // factor below 1: sparse-grid means over the whole destination.
    template <class T2> void copyTo(Buffer2D<T2>& buffer, float scaleFactor, bool fast) const;
    // Scales into the top-left (int)(width * f) x (int)(height * f) elements of buffer:
    // area means of bilinear samples when shrinking, one bilinear sample when enlarging.
    template <class T2> void resizeTo(Buffer2D<T2>& buffer, float scaleFactor) const;

    void setZero();
    void flipHorizontal();
    void flipVertical();

    // True when tiles are derived on demand by an initializer from another buffer.
    bool lazy_ = false;

private:
    const T& at(int x, int y) const
    {
        return this->tiles_.get()[(y >> 5) * this->tilesX_ + (x >> 5)].data[((y & 31) << 5) | (x & 31)];
    }
};

// Element (x, y) straight from the tile table: no bounds check, no tile initializer.
template <class T> inline T& elementOf(LazyBuffer2D<T>& b, int x, int y)
{
    return b.tiles_.get()[(y >> 5) * b.tilesX_ + (x >> 5)].data[((y & 31) << 5) | (x & 31)];
}

template <class T> inline const T& elementOf(const LazyBuffer2D<T>& b, int x, int y)
{
    return b.tiles_.get()[(y >> 5) * b.tilesX_ + (x >> 5)].data[((y & 31) << 5) | (x & 31)];
}

// ---------------------------------------------------------------------------

template <class T>
Buffer2D<T>::Buffer2D(int width, int height)
    : LazyBuffer2D<T>(width, height)
{
    CORE_CHECK(width >= 0, "Buffer2D", "Core/Buffer2D");
    CORE_CHECK(height >= 0, "Buffer2D", "Core/Buffer2D");
}

template <class T>
Buffer2D<T>::Buffer2D(const Buffer2D& other)
    : Buffer2D(other.width_, other.height_)
{
    other.copyTo(*this);
}

template <class T> template <class T2> void Buffer2D<T>::copyTo(Buffer2D<T2>& buffer) const
{
    CORE_CHECK(this->width_ <= buffer.width(), "copyTo", "Core/Buffer2D");
    CORE_CHECK(this->height_ <= buffer.height(), "copyTo", "Core/Buffer2D");
    const TileBuffer<T>* src = this->tiles_.get();
    TileBuffer<T2>* dst = buffer.tiles_.get();
    const int srcTilesX = this->tilesX_;
    // Tiles are paired by tile row and column over the grid both buffers hold: a source
    // trimmed by cropSize keeps its old, larger grid.
    const int columns = std::min(srcTilesX, buffer.tilesX_);
    const int rows = std::min(this->tilesY_, buffer.tilesY_);
    const int dstTilesX = buffer.tilesX_;
    if (columns <= 0 || rows <= 0)
        return;
    parallel_for_(
        0, columns * rows, 1,
        [=](int k) {
            const int tx = k % columns, ty = k / columns;
            const T* s = src[ty * srcTilesX + tx].data;
            T2* d = dst[ty * dstTilesX + tx].data;
            for (int i = 0; i < 1024; ++i)
                ElementConversion<T, T2>::convert(s[i], d[i]);
        },
        hardwareThreads());
}

template <class T>
template <class T2>
void Buffer2D<T>::copyTo(Buffer2D<T2>& buffer, int srcX, int srcY, int width, int height) const
{
    CORE_CHECK(width >= 0, "copyTo", "Core/Buffer2D");
    CORE_CHECK(height >= 0, "copyTo", "Core/Buffer2D");
    CORE_CHECK(srcX >= 0 && srcX + width <= this->width(), "copyTo", "Core/Buffer2D");
    CORE_CHECK(srcY >= 0 && srcY + height <= this->height(), "copyTo", "Core/Buffer2D");
    if (width == 0)
        return;
    parallel_for_(
        0, height, 1,
        [this, &buffer, srcX, srcY, width](int r) {
            const int y = srcY + r;
            for (int c = 0; c < width; ++c)
                ElementConversion<T, T2>::convert(at(srcX + c, y), elementOf(buffer, c, r));
        },
        hardwareThreads());
}

template <class T> template <class T2> void Buffer2D<T>::resizeTo(Buffer2D<T2>& buffer, float scaleFactor) const
{
    if (scaleFactor == 1.0f) {
        copyTo(buffer);
        return;
    }
    const int W = this->width_, H = this->height_;
    const int dw = (int)(float(W) * scaleFactor);
    CORE_CHECK((int)(this->width_ * scaleFactor) <= buffer.width(), "resizeTo", "Core/Buffer2D");
    const int dh = (int)(float(H) * scaleFactor);
    CORE_CHECK((int)(this->height_ * scaleFactor) <= buffer.height(), "resizeTo", "Core/Buffer2D");
    if (dw <= 0 || dh <= 0)
        return;
    const float inv = 1.0f / scaleFactor;
    using Ch = ResampleChannels<T2>;
    auto sample = [this, W, H](int sx, int sy, T2 p[4]) {
        const int sx1 = std::min(sx + 1, W - 1), sy1 = std::min(sy + 1, H - 1);
        ElementConversion<T, T2>::convert(at(sx, sy), p[0]);
        ElementConversion<T, T2>::convert(at(sx1, sy), p[1]);
        ElementConversion<T, T2>::convert(at(sx, sy1), p[2]);
        ElementConversion<T, T2>::convert(at(sx1, sy1), p[3]);
    };
    if (inv > 1.0f) {
        Detail::shrinkAreaMeans<T, T2>(
            W, H, dw, dh, inv, [this](int x, int y) -> const T& { return at(x, y); },
            [&buffer](int x, int y, const T2& e) { elementOf(buffer, x, y) = e; });
    } else {
        parallel_for_(
            0, dh, 1,
            [&](int y) {
                const float uy = float(y) * inv;
                const int sy = std::min((int)uy, H - 1);
                const float fy = uy - float((int)uy);
                T2 p[4];
                for (int x = 0; x < dw; ++x) {
                    const float ux = float(x) * inv;
                    const int sx = std::min((int)ux, W - 1);
                    const float fx = ux - float((int)ux);
                    sample(sx, sy, p);
                    T2 out {};
                    for (int k = 0; k < Ch::count; ++k)
                        Ch::put(out, k, Detail::bilinearChannel(p[0], p[1], p[2], p[3], k, fx, fy));
                    elementOf(buffer, x, y) = out;
                }
            },
            hardwareThreads());
    }
}

template <class T>
template <class T2>
void Buffer2D<T>::copyTo(Buffer2D<T2>& buffer, float scaleFactor, bool fast) const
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
    CORE_CHECK((int)(this->width_ * scaleFactor) <= buffer.width(), "copyTo", "Core/Buffer2D");
    CORE_CHECK((int)(this->height_ * scaleFactor) <= buffer.height(), "copyTo", "Core/Buffer2D");
    const float inv = 1.0f / scaleFactor;
    int s[8];
    Detail::sparseSteps(inv, s);
    const int W = this->width_, H = this->height_;
    const int Wd = buffer.width_, Hd = buffer.height_, dTilesX = buffer.tilesX_;
    auto read = [this](int x, int y) -> const T& { return at(x, y); };
    auto touched = [this](int x, int y) { return this->tile(x, y).touched; };
    parallel_for_(
        0, buffer.tilesCount(), 1,
        [&](int k) {
            TileBuffer<T2>& tile = buffer.tile(k);
            const int tx = k % dTilesX, ty = k / dTilesX;
            const int ry = std::max(0, ty * 32 + 32 - Hd);
            if (ry >= 32) {
                tile.touched = false;
                return;
            }
            const int rx = std::max(0, tx * 32 + 32 - Wd);
            bool flag = false;
            float py = float(ty * 32) * inv;
            for (int i = 0; i <= 31 - ry; ++i, py += inv) {
                if (rx >= 32)
                    continue;
                // Windows are clamped to the source: a destination larger than the scaled
                // size never reads outside it.
                const int l = std::min((int)py, H), m = std::min((int)(py + inv), H);
                float px = inv * float(tx * 32);
                for (int j = 0; j <= 31 - rx; ++j, px += inv) {
                    const int t = std::min((int)px, W), u = std::min((int)(px + inv), W);
                    T2& d = tile.data[(i << 5) | j];
                    d = T2 {};
                    Detail::sparseMean<T>(read, touched, t, u, l, m, s, d, flag);
                }
            }
            tile.touched = flag;
        },
        hardwareThreads());
}

template <class T> void Buffer2D<T>::setZero()
{
    TileBuffer<T>* table = this->tiles_.get();
    parallel_for_(
        0, this->tilesCount(), 1,
        [table](int i) { std::memset(static_cast<void*>(table[i].data), 0, 1024 * sizeof(T)); }, hardwareThreads());
}

template <class T> void Buffer2D<T>::flipHorizontal()
{
    if (lazy_) {
        this->clear();
        return;
    }
    const int w = this->width_;
    parallel_for_(
        0, this->height_, 1,
        [this, w](int y) {
            if (w < 2)
                return;
            for (int i = 0; i < w / 2; ++i)
                std::swap(elementOf(*this, i, y), elementOf(*this, w - 1 - i, y));
        },
        hardwareThreads());
}

template <class T> void Buffer2D<T>::flipVertical()
{
    if (lazy_) {
        this->clear();
        return;
    }
    const int w = this->width_, h = this->height_;
    parallel_for_(
        0, h / 2, 1,
        [this, w, h](int y) {
            for (int i = 0; i < w; ++i)
                std::swap(elementOf(*this, i, y), elementOf(*this, i, h - 1 - y));
        },
        hardwareThreads());
}
