/*
 * Checks LazyBuffer2D, which keeps elements in 32 x 32 tiles and computes a tile through an
 * initializer when it is first needed. RecordingBuffer supplies an initializer that logs its
 * calls, so tests can tell which tiles were computed and how often, either by element access or by
 * updateTiles. The rest covers storage: layout, alignment, zero filling, cropping, and who owns
 * the tiles after reference, move and copy.
 */
#include "Core/Buffer2D.h"
#include "HDR-Engine/ContrastCleaner.h"
#include "HDR-Engine/ContrastIncreaser.h"
#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/PointHDR.h"
#include "Imaging/ColorRGB.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace {

struct InitCall {
    int x, y, w, h;
    // The ordering lets std::set hold calls, for comparisons that must not depend on the order in
    // which tiles were computed.
    bool operator<(const InitCall& o) const { return std::tie(x, y, w, h) < std::tie(o.x, o.y, o.w, o.h); }
    bool operator==(const InitCall& o) const { return std::tie(x, y, w, h) == std::tie(o.x, o.y, o.w, o.h); }
};

// A lazy int buffer whose initializer records its calls and writes x + 1000 * y.
struct RecordingBuffer {
    LazyBuffer2D<int> buffer;
    std::mutex mutex;
    std::vector<InitCall> calls;

    RecordingBuffer(int w, int h)
        : buffer(w, h)
    {
        // The lambda holds this, so the RecordingBuffer must stay in place and outlive every
        // buffer that received the initializer. The lock allows calls from several threads.
        buffer.setTileInitializer([this](TileBuffer<int>& tile, int x, int y, int tw, int th) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                calls.push_back({ x, y, tw, th });
            }
            // Element access passes the requested element, not the tile origin, so the origin is
            // recovered here: x = 39 gives 32. The row stride stays 32 even where tw is clipped.
            const int x0 = x / 32 * 32, y0 = y / 32 * 32;
            for (int r = 0; r < th; ++r)
                for (int c = 0; c < tw; ++c)
                    tile.data[r * 32 + c] = (x0 + c) + 1000 * (y0 + r);
        });
    }
    std::set<InitCall> callSet()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::set<InitCall>(calls.begin(), calls.end());
    }
};

TEST(LazyBuffer2D, TileGeometry)
{
    LazyBuffer2D<int> empty(0, 0);
    EXPECT_EQ(empty.tilesCount(), 0);
    LazyBuffer2D<int> one(1, 1);
    EXPECT_EQ(one.tilesCount(), 1);

    LazyBuffer2D<int> b(33, 33);
    ASSERT_EQ(b.tilesCount(), 4);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 1024; ++k)
            b.tile(i).data[k] = i * 10000 + k;
    // Tiles are numbered row by row: (32, 0) opens tile 1 and (0, 32) opens tile 2, while (31, 31)
    // is element 31 * 32 + 31 = 1023 of tile 0.
    EXPECT_EQ(b(32, 0), 1 * 10000 + 0);
    EXPECT_EQ(b(0, 32), 2 * 10000 + 0);
    EXPECT_EQ(b(31, 31), 0 * 10000 + 1023);
    EXPECT_EQ(b(32, 32), 3 * 10000 + 0);
    // The tiles are consecutive blocks of 1024 elements in one allocation.
    EXPECT_EQ(b.tile(1).data - b.tile(0).data, 1024);
    EXPECT_EQ(b.tile(3).data - b.tile(0).data, 3 * 1024);
    EXPECT_EQ(LazyBuffer2D<int>::tilesNumber(33), 2);
    EXPECT_EQ(LazyBuffer2D<int>::tileIndex(31), 0);
    EXPECT_EQ(LazyBuffer2D<int>::tileIndex(32), 1);
}

template <class T> bool aligned16(const LazyBuffer2D<T>& b)
{
    // Checking the first tile is enough: tiles follow each other at 1024 elements, and 1024 times
    // any element size is a multiple of 16.
    return reinterpret_cast<uintptr_t>(b.tile(0).data) % 16 == 0;
}

TEST(LazyBuffer2D, BlocksAre16ByteAlignedForEveryElementType)
{
    EXPECT_TRUE(aligned16(LazyBuffer2D<unsigned char>(5, 5)));
    EXPECT_TRUE(aligned16(LazyBuffer2D<bool>(5, 5)));
    EXPECT_TRUE(aligned16(LazyBuffer2D<unsigned short>(5, 5)));
    EXPECT_TRUE(aligned16(LazyBuffer2D<ColorRGB<unsigned char, false>>(5, 5)));
    EXPECT_TRUE(aligned16(LazyBuffer2D<ColorRGB<unsigned short, false>>(5, 5)));
    EXPECT_TRUE(aligned16(LazyBuffer2D<ColorRGB<float, false>>(5, 5)));
    EXPECT_TRUE(aligned16(LazyBuffer2D<PointHDR>(5, 5)));
}

template <class T> bool allZero(const LazyBuffer2D<T>& b)
{
    // Walks the bytes of every tile from the first pointer, overhang included, which relies on the
    // tiles being one consecutive block. The buffer must have at least one tile.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b.tile(0).data);
    for (size_t i = 0; i < size_t(b.tilesCount()) * 1024 * sizeof(T); ++i)
        if (p[i] != 0)
            return false;
    return true;
}

TEST(LazyBuffer2D, ZeroFilledElementTypes)
{
    // Dirty the heap so that a missing fill would show.
    for (int i = 0; i < 4; ++i) {
        LazyBuffer2D<float> dirty(100, 100);
        for (int t = 0; t < dirty.tilesCount(); ++t)
            for (int k = 0; k < 1024; ++k)
                dirty.tile(t).data[k] = -1.0f;
    }
    EXPECT_TRUE(allZero(LazyBuffer2D<PointHDR>(70, 40)));
    EXPECT_TRUE(allZero(LazyBuffer2D<HDREngine::RGBY>(70, 40)));
    EXPECT_TRUE(allZero(LazyBuffer2D<ContrastIncreaser::PackOutput>(70, 40)));
    EXPECT_TRUE(allZero(LazyBuffer2D<ContrastCleaner::PackOutput>(70, 40)));
    EXPECT_TRUE(IsZeroFilled<PointHDR>::value);
    EXPECT_FALSE(IsZeroFilled<float>::value);
    EXPECT_FALSE(IsZeroFilled<HDREngine::UV>::value);
    EXPECT_FALSE((IsZeroFilled<ColorRGB<unsigned char, true>>::value));
}

TEST(LazyBuffer2D, ElementAccessRunsInitializerWithClippedTileSize)
{
    RecordingBuffer rb(33, 40);
    EXPECT_EQ(rb.buffer(32, 5), 32 + 5000);
    EXPECT_EQ(rb.buffer(0, 39), 39000);
    // The logged x and y are the elements asked for; the sizes are clipped to the buffer: 33 - 32
    // = 1 column and 40 - 32 = 8 rows.
    EXPECT_EQ(rb.calls, (std::vector<InitCall> { { 32, 5, 1, 32 }, { 0, 39, 32, 8 } }));
    // Initialised tiles are not computed again.
    EXPECT_EQ(rb.buffer(32, 31), 32 + 31000);
    EXPECT_EQ(rb.calls.size(), 2u);
    EXPECT_TRUE(rb.buffer.tile(32, 5).initialized);
    EXPECT_FALSE(rb.buffer.tile(0, 0).initialized);
}

TEST(LazyBuffer2D, UpdateTilesPassesOriginsAndSizes)
{
    RecordingBuffer rb(33, 40);
    rb.buffer.updateTiles(0, 0, 33, 40, 33, 40);
    EXPECT_EQ(
        rb.callSet(), (std::set<InitCall> { { 0, 0, 32, 32 }, { 32, 0, 1, 32 }, { 0, 32, 32, 8 }, { 32, 32, 1, 8 } }));
    // The tiles are already initialized, so the second pass must add no calls.
    rb.buffer.updateTiles(0, 0, 33, 40, 33, 40);
    EXPECT_EQ(rb.calls.size(), 4u);
}

TEST(LazyBuffer2D, UpdateTilesOfRegionOnly)
{
    RecordingBuffer rb(100, 70);
    // Columns 40..69 are tiles 1 and 2, rows 33..63 tile 1 only.
    rb.buffer.updateTiles(40, 33, 70, 64, 100, 70);
    EXPECT_EQ(rb.callSet(), (std::set<InitCall> { { 32, 32, 32, 32 }, { 64, 32, 32, 32 } }));
    // Whole tiles are computed, so columns 32 to 39 and 70 to 95 are filled although the region
    // excludes them.
    for (int y = 32; y < 64; ++y)
        for (int x = 32; x < 96; ++x)
            ASSERT_EQ(rb.buffer.tile(x, y).data[(y % 32) * 32 + x % 32], x + 1000 * y);
}

TEST(LazyBuffer2DDeathTest, PreconditionsStopWithConditionText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LazyBuffer2D<int> b(33, 40);
    // The third and fourth arguments are end positions, not lengths. Here x equals the width of 33
    // and is just out of range; in the last call the end 34 exceeds it.
    EXPECT_DEATH(b.updateTiles(33, 0, 33, 40, 33, 40), "x >= 0 && x < width_");
    EXPECT_DEATH(b(0, 40), "y >= 0 && y < height_");
    EXPECT_DEATH(b(-1, 0), "x >= 0 && x < width_");
    EXPECT_DEATH(LazyBuffer2D<int>(-1, 3), "width >= 0");
    EXPECT_DEATH(b.updateTiles(0, 0, 34, 40, 33, 40), "sizeX >= 0 && sizeX <= width_");
}

TEST(LazyBuffer2D, ClearForcesRecomputeAndKeepsTouched)
{
    RecordingBuffer rb(40, 40);
    rb.buffer.updateTiles(0, 0, 40, 40, 40, 40);
    for (int i = 0; i < rb.buffer.tilesCount(); ++i) {
        rb.buffer.tile(i).version = 7;
        rb.buffer.tile(i).touched = (i % 2) == 1;
    }
    rb.buffer.clear();
    for (int i = 0; i < rb.buffer.tilesCount(); ++i) {
        EXPECT_EQ(rb.buffer.tile(i).version, 0);
        EXPECT_FALSE(rb.buffer.tile(i).initialized);
        EXPECT_EQ(rb.buffer.tile(i).touched, (i % 2) == 1);
    }
    const size_t before = rb.calls.size();
    // One access recomputes one tile, not the whole buffer.
    EXPECT_EQ(rb.buffer(39, 39), 39 + 39000);
    EXPECT_EQ(rb.calls.size(), before + 1);
}

TEST(LazyBuffer2D, CropMovesElementsInPlace)
{
    LazyBuffer2D<int> b(100, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            b(x, y) = x + 1000 * y;
    // The margins are left, top, right and bottom: 100 - 1 - 3 = 96 and 80 - 2 - 4 = 74. Tile
    // columns fall from 4 to 3, and the new (0, 0) holds the old (1, 2), which is 2001.
    b.crop(1, 2, 3, 4);
    ASSERT_EQ(b.width(), 96);
    ASSERT_EQ(b.height(), 74);
    EXPECT_EQ(b.tilesX_, 3);
    EXPECT_EQ(b.tilesY_, 3);
    for (int y = 0; y < 74; ++y)
        for (int x = 0; x < 96; ++x)
            ASSERT_EQ(b(x, y), (x + 1) + 1000 * (y + 2)) << x << "," << y;
}

TEST(LazyBuffer2D, ReferenceSharesStorageAndKeepsItAlive)
{
    auto owner = std::make_unique<LazyBuffer2D<int>>(50, 50);
    LazyBuffer2D<int> view = owner->reference();
    (*owner)(49, 49) = 42;
    EXPECT_EQ(view(49, 49), 42);
    view(3, 4) = 7;
    EXPECT_EQ((*owner)(3, 4), 7);
    owner.reset();
    // Under AddressSanitizer a freed block would fail here.
    EXPECT_EQ(view(49, 49), 42);
    EXPECT_EQ(view(3, 4), 7);
}

TEST(LazyBuffer2D, MoveTakesStorageAndCopiesInitializer)
{
    RecordingBuffer rb(10, 10);
    TileBuffer<int>* table = rb.buffer.tiles_.get();
    LazyBuffer2D<int> moved(std::move(rb.buffer));
    EXPECT_EQ(moved.tiles_.get(), table);
    EXPECT_EQ(rb.buffer.tiles_, nullptr);
    // This runs the copied initializer, which still logs into rb; rb is declared first and
    // therefore destroyed after moved.
    EXPECT_EQ(moved(9, 9), 9009);
    EXPECT_TRUE(static_cast<bool>(rb.buffer.tileInitializer_));
}

TEST(LazyBuffer2D, CopyConstructorIsLazyWithOwnStorage)
{
    LazyBuffer2D<int> src(40, 35);
    for (int y = 0; y < 35; ++y)
        for (int x = 0; x < 40; ++x)
            src(x, y) = x * 3 + y;
    LazyBuffer2D<int> copy(src);
    EXPECT_NE(copy.tile(0).data, src.tile(0).data);
    // This must be checked before the loop below, because reading elements can initialize the
    // tile.
    EXPECT_FALSE(copy.tile(0).initialized);
    for (int y = 0; y < 35; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(copy(x, y), x * 3 + y);
}

} // namespace
