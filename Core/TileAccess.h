#pragma once

// Tile and element access straight from a buffer's tile table: no bounds check, no
// tile initializer. Whole tiles serve pixel loops that pair buffers tile by tile; each
// buffer is addressed through its own tile grid, so an image whose visible size was
// reduced (its grid is wider) still pairs tile (tx, ty) with the same pixels.

#include "Core/Buffer2D.h"
#include "Core/LazyBuffer2D.h"

// Element (x, y) is elementOf(buffer, x, y) (Core/Buffer2D.h); its address:
template <class T> inline T* elementPtr(LazyBuffer2D<T>& buffer, int x, int y)
{
    return &elementOf(buffer, x, y);
}

template <class T> inline const T* elementPtr(const LazyBuffer2D<T>& buffer, int x, int y)
{
    return &elementOf(buffer, x, y);
}

template <class T> inline T* tileData(LazyBuffer2D<T>& buffer, int tx, int ty)
{
    return buffer.tiles_.get()[ty * buffer.tilesX_ + tx].data;
}

template <class T> inline const T* tileData(const LazyBuffer2D<T>& buffer, int tx, int ty)
{
    return buffer.tiles_.get()[ty * buffer.tilesX_ + tx].data;
}
