#pragma once

// One record of a buffer's tile table.
template <class T> struct TileBuffer {
    int version; // stamp owned by the buffer's consumer; 0 at creation and after clear()
    T* data; // first of the tile's 32 x 32 elements
    bool initialized; // the tile initializer has run for this tile
    bool touched; // set by writers outside the buffer (mask strokes)
};
