#pragma once

// Whole-tile access for pixel loops that pair buffers tile by tile. Each buffer is
// addressed through its own tile grid, so an image whose visible size was reduced
// (its grid is wider) still pairs tile (tx, ty) with the same pixels.

#include "Core/LazyBuffer2D.h"

template <class T>
inline T* tileData(LazyBuffer2D<T>& buffer, int tx, int ty)
{
    return buffer.tiles_.get()[ty * buffer.tilesX_ + tx].data;
}

template <class T>
inline const T* tileData(const LazyBuffer2D<T>& buffer, int tx, int ty)
{
    return buffer.tiles_.get()[ty * buffer.tilesX_ + tx].data;
}
