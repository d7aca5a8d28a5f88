// Rotation by quarter turns and flips of HDRImage. Whole 32-byte records move, so
// everything stored per pixel (HDR values, colour bytes, temporary mask, masks)
// moves with its pixel; afterwards every tile is stale.
//
// The stream quantises the 16-bit fields along each tile's pixel path, and a turn gives
// the tiles new paths. A picture the stream gives back exactly therefore takes the
// quantisation again as part of the turn, so that it still reads back as it is shown.
// Quantising the quantised picture again at every turn would let the turns add up; the
// quantisation starts instead from the fields as they were before the first turn (the turn
// base, kept as they are or coded), placed in the new orientation. Turning back to that orientation
// restores them exactly. A fingerprint of the fields the last turn left tells whether
// the base still belongs to the picture; when something else changed the fields, the
// picture as it is now becomes the base.
//
// The turn moves the records into the turned tile grid, tile by tile on all cores, in two
// passes after the fingerprint: the move with the base's fields (or, before the first turn,
// taking the base), then the quantisation with the new fingerprint. The turned tiles take the
// storage of tiles the move has read, so the picture keeps its block. When the machine's
// memory does not hold even the few spare tiles this needs, the records move in place along
// their permutation cycles instead.

#include "HDR-Engine/HDRImage.h"

#include "Core/HugePages.h"
#include "Core/Parallel.h"
#include "HDR-Engine/FieldFingerprint.h"
#include "HDR-Engine/TilePlaneCoder.h"
#include "Imaging/MemoryCheck.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// Where pixel (x, y) of one orientation lies in a width x height picture of another: the axes
// swapped when transposed, then mirrored.
struct Placement {
    bool transposed = false;
    bool mirrorX = false;
    bool mirrorY = false;
    int width = 0;
    int height = 0;

    void place(int x, int y, int& X, int& Y) const
    {
        const int a = transposed ? y : x, b = transposed ? x : y;
        X = mirrorX ? width - 1 - a : a;
        Y = mirrorY ? height - 1 - b : b;
    }
    // This placement after first: a pixel placed by first, then by this one.
    Placement after(const Placement& first) const
    {
        Placement p = *this;
        p.transposed = transposed != first.transposed;
        p.mirrorX = mirrorX != (transposed ? first.mirrorY : first.mirrorX);
        p.mirrorY = mirrorY != (transposed ? first.mirrorX : first.mirrorY);
        return p;
    }
    bool identity() const { return !transposed && !mirrorX && !mirrorY; }
};

// Fills the part of a tile outside the picture as the stream's normalisation pads it: the last
// column to the right, then the last row, so padded, downwards. cols and rows are the
// tile's pixels inside the picture.
void padTile(PointHDR* d, int cols, int rows)
{
    if (cols < 32)
        for (int r = 0; r < rows; ++r)
            std::fill(d + 32 * r + cols, d + 32 * r + 32, d[32 * r + cols - 1]);
    for (int r = rows; r < 32; ++r)
        std::copy(d + 32 * (rows - 1), d + 32 * rows, d + 32 * r);
}

// The fieldPlaneCount slots of tile t in a block of coded fields.
template <class Byte> void slotsOf(Byte* codes, int t, Byte* fields[TilePlaneCoder::fieldPlaneCount])
{
    using namespace TilePlaneCoder;
    for (int p = 0; p < fieldPlaneCount; ++p)
        fields[p] = codes + (size_t(t) * fieldPlaneCount + size_t(p)) * slotBytes;
}

// Codes tile t's fields into its slots; clears exact when the stream would not give the tile
// back exactly. Once exact is cleared, tiles are skipped.
void codeTile(const PointHDR* d, int t, unsigned char* codes, std::atomic<bool>& exact)
{
    if (!exact.load(std::memory_order_relaxed))
        return;
    unsigned char* fields[TilePlaneCoder::fieldPlaneCount];
    slotsOf(codes, t, fields);
    if (!TilePlaneCoder::encodeFields(d, fields, 0))
        exact.store(false, std::memory_order_relaxed);
}

// Codes the fields of every tile on all cores; true when the stream gives every tile back
// exactly.
bool codeTiles(const TileBuffer<PointHDR>* table, int tiles, unsigned char* codes)
{
    std::atomic<bool> exact { true };
    parallel_for_(
        0, tiles, 1, [table, codes, &exact](int t) { codeTile(table[t].data, t, codes, exact); }, hardwareThreads());
    return exact.load();
}

// A rectangle of tiles, inclusive.
struct TileRect {
    int x0, x1, y0, y1;
};

// The tiles of the grid a placement maps into that the pixels of tile row u of a w x h
// picture land in.
TileRect coveredTiles(const Placement& p, int w, int h, int u)
{
    int ax, ay, bx, by;
    p.place(0, 32 * u, ax, ay);
    p.place(w - 1, std::min(h, 32 * u + 32) - 1, bx, by);
    return { std::min(ax, bx) >> 5, std::max(ax, bx) >> 5, std::min(ay, by) >> 5, std::max(ay, by) >> 5 };
}

// The storage of a turn: the turned tiles are placed in the storage of picture tiles that no
// later unit of the move reads, so that the turn needs a few spare tiles instead of a second
// block. The units run in order, each on all cores; the spare tiles that end up holding turned
// tiles are copied into the picture's block at the end, so that the block holds the picture.
template <class T> class TileSlots {
public:
    // reads(u) and writes(u): the picture's and the turned grid's tiles that unit u reads and
    // writes. Throws std::bad_alloc.
    template <class Reads, class Writes>
    void plan(int units_, int tiles_, int tilesX, int turnedW, int turnedH, Reads reads, Writes writes)
    {
        units = units_;
        tiles = tiles_;
        const int turnedTilesX = (turnedW + 31) / 32;
        const int turned = turnedTilesX * ((turnedH + 31) / 32);
        // The turned tiles that reach past the picture: the rest of them stays zero.
        edgeColumn = turnedW % 32 != 0 ? turnedTilesX - 1 : -1;
        edgeRow = turnedH % 32 != 0 ? turned / turnedTilesX - 1 : -1;
        widthInTiles = turnedTilesX;
        std::vector<int> lastReader(size_t(tiles), -1), firstWriter(size_t(turned), -1);
        for (int u = 0; u < units; ++u) {
            const TileRect r = reads(u);
            for (int y = r.y0; y <= r.y1; ++y)
                for (int x = r.x0; x <= r.x1; ++x)
                    lastReader[size_t(y * tilesX + x)] = u;
            const TileRect w = writes(u);
            for (int y = w.y0; y <= w.y1; ++y)
                for (int x = w.x0; x <= w.x1; ++x)
                    if (firstWriter[size_t(y * turnedTilesX + x)] < 0)
                        firstWriter[size_t(y * turnedTilesX + x)] = u;
        }
        taken.assign(size_t(units), {});
        freed.assign(size_t(units) + 1, {});
        for (int t = 0; t < turned; ++t)
            taken[size_t(std::max(0, firstWriter[size_t(t)]))].push_back(t);
        for (int t = 0; t < tiles; ++t)
            freed[size_t(lastReader[size_t(t)] + 1)].push_back(t);
        // The spare tiles the units would wait for.
        size_t free = freed[0].size();
        spare = 0;
        for (int u = 0; u < units; ++u) {
            const size_t need = taken[size_t(u)].size();
            spare += need > free ? need - free : 0;
            free = need > free ? 0 : free - need;
            free += freed[size_t(u) + 1].size();
        }
        table = std::shared_ptr<TileBuffer<T>>(
            new TileBuffer<T>[size_t(turned)](), std::default_delete<TileBuffer<T>[]>());
    }
    size_t spareTiles() const { return spare; }
    // Takes the picture's tile table and the spare tiles. Throws std::bad_alloc.
    void allocate(TileBuffer<T>* picture_)
    {
        picture = picture_;
        if (spare > 0) {
            block.reset(static_cast<T*>(std::malloc(spare * 1024 * sizeof(T))));
            if (!block)
                throw std::bad_alloc();
            adviseHugePages(block.get(), spare * 1024 * sizeof(T));
        }
        pool.reserve(spare + size_t(tiles));
        for (size_t i = 0; i < spare; ++i)
            pool.push_back(block.get() + i * 1024);
    }
    std::shared_ptr<TileBuffer<T>> turnedTable() const { return table; }
    // Runs fn(u, i) for the tiles i in [0, perUnit) of every unit u, unit after unit.
    template <class Fn> void run(Fn fn, int perUnit)
    {
        TileBuffer<T>* turned = table.get();
        give(freed[0]);
        for (int u = 0; u < units; ++u) {
            for (int t : taken[size_t(u)]) {
                T* slot = pool.back();
                pool.pop_back();
                // What no pixel covers is zero, as in a fresh block.
                if (t % widthInTiles == edgeColumn || t / widthInTiles == edgeRow)
                    std::memset(static_cast<void*>(slot), 0, 1024 * sizeof(T));
                turned[t].data = slot;
            }
            std::function<void(int)> job = [&fn, u](int i) { fn(u, i); };
            try {
                parallel_for_(0, perUnit, 1, std::function<void(int)>(job), hardwareThreads());
            } catch (const std::bad_alloc&) {
                // The pool could not start: the unit, which reads tiles nobody has written
                // yet, runs again on this thread.
                for (int i = 0; i < perUnit; ++i)
                    job(i);
            }
            give(freed[size_t(u) + 1]);
        }
    }
    // Copies the turned tiles held in spare tiles into the picture's block.
    void finish()
    {
        if (!block)
            return;
        T* const first = block.get();
        T* const end = first + spare * 1024;
        auto spareSlot = [first, end](T* p) { return p >= first && p < end; };
        std::vector<T*> own;
        for (T* slot : pool)
            if (!spareSlot(slot))
                own.push_back(slot);
        TileBuffer<T>* turned = table.get();
        for (auto const& list : taken)
            for (int t : list)
                if (spareSlot(turned[t].data)) {
                    T* slot = own.back();
                    own.pop_back();
                    std::memcpy(static_cast<void*>(slot), turned[t].data, 1024 * sizeof(T));
                    turned[t].data = slot;
                }
        block.reset();
    }

private:
    void give(std::vector<int> const& list)
    {
        for (int t : list)
            pool.push_back(picture[t].data);
    }

    struct Free {
        void operator()(T* p) const { std::free(p); }
    };

    int units = 0;
    int tiles = 0;
    int widthInTiles = 0;
    int edgeColumn = -1;
    int edgeRow = -1;
    size_t spare = 0;
    std::vector<std::vector<int>> taken; // turned tiles first written by each unit
    std::vector<std::vector<int>> freed; // picture tiles free before unit u (last read by u - 1)
    std::shared_ptr<TileBuffer<T>> table;
    TileBuffer<T>* picture = nullptr;
    std::unique_ptr<T, Free> block;
    std::vector<T*> pool;
};

} // namespace

void HDRImage::rotateLeft()
{
    turn(Turn::Left);
}

void HDRImage::rotateRight()
{
    turn(Turn::Right);
}

void HDRImage::flipHorizontal()
{
    turn(Turn::Horizontal);
}

void HDRImage::flipVertical()
{
    turn(Turn::Vertical);
}

void HDRImage::turn(Turn how)
{
    if (turnIntoNewBlock(how)) {
        update();
        return;
    }
    // In place, for a picture whose second block would not fit.
    const bool quantised = holdTurnBase();
    TurnBase& base = turnBase;
    switch (how) {
    case Turn::Left:
        rotateRecords(true);
        // New (x, y) = old (y, W - 1 - x) read backwards: the axes swap, the old vertical
        // mirror becomes the horizontal one and the old horizontal one turns over.
        std::swap(base.mirrorX, base.mirrorY);
        base.mirrorY = !base.mirrorY;
        base.transposed = !base.transposed;
        break;
    case Turn::Right:
        rotateRecords(false);
        std::swap(base.mirrorX, base.mirrorY);
        base.mirrorX = !base.mirrorX;
        base.transposed = !base.transposed;
        break;
    case Turn::Horizontal:
        Buffer2D<PointHDR>::flipHorizontal();
        base.mirrorX = !base.mirrorX;
        break;
    case Turn::Vertical:
        Buffer2D<PointHDR>::flipVertical();
        base.mirrorY = !base.mirrorY;
        break;
    }
    if (!quantised) {
        turnBase = TurnBase();
    } else {
        try {
            quantiseTurned();
        } catch (const std::bad_alloc&) {
            // The pool could not start: the picture stays rearranged, without a base.
            turnBase = TurnBase();
        }
    }
    update();
}

uint64_t HDRImage::fieldFingerprint() const
{
    const int tiles = tilesCount();
    std::vector<uint64_t> sums(size_t(tiles), 0);
    const TileBuffer<PointHDR>* table = tiles_.get();
    parallel_for_(
        0, tiles, 1, [table, &sums](int t) { sums[size_t(t)] = FieldFingerprint::tile(table[t].data, t); },
        hardwareThreads());
    return FieldFingerprint::picture(width_, height_, sums);
}

// Three passes over the picture at most, each tile by tile on all cores: the fingerprint, the
// move into the turned tile grid with the base's fields, and the quantisation along the new
// tile paths with the new fingerprint. Before the first turn the move takes the base from the
// picture instead: its fields as they are when the picture is the one the stream's
// normalisation left (the usual case, told by the fingerprint); else coded, which tells
// whether the stream keeps the picture. The turned tiles take the storage of the tiles already
// read (TileSlots), so the turn needs no second block.
bool HDRImage::turnIntoNewBlock(Turn how)
{
    using namespace TilePlaneCoder;
    const int W = width_, H = height_;
    const bool wholeTiles = tilesX_ == (W + 31) / 32 && tilesY_ == (H + 31) / 32;
    if (lazy_ || W <= 0 || H <= 0 || !wholeTiles)
        return false;
    const int tiles = tilesCount();
    const double elements = double(tiles) * 1024.0;
    const bool quarter = how == Turn::Left || how == Turn::Right;
    Placement move;
    move.transposed = quarter;
    move.mirrorX = how == Turn::Right || how == Turn::Horizontal;
    move.mirrorY = how == Turn::Left || how == Turn::Vertical;
    move.width = quarter ? H : W;
    move.height = quarter ? W : H;

    // The base the quantisation starts from: kept, or taken from the picture as it is now.
    bool kept = false;
    bool rawBase = false;
    try {
        const TurnBase& base = turnBase;
        const bool fits = base.held() && (base.transposed ? base.height : base.width) == W
            && (base.transposed ? base.width : base.height) == H;
        const uint64_t fingerprint = fits || normalizedKnown ? fieldFingerprint() : 0;
        kept = fits && fingerprint == base.fingerprint;
        rawBase = !kept && normalizedKnown && fingerprint == normalizedFingerprint;
    } catch (const std::bad_alloc&) {
        kept = false;
        rawBase = false;
    }

    // The units of the move, in order: the tile rows of the grid it walks (the base's when
    // kept, else the picture's), each reading the picture's tiles and writing the turned tiles
    // that the rows' pixels lie in.
    const TurnBase& base = turnBase;
    Placement before; // the base as the picture lies now
    if (kept) {
        before.transposed = base.transposed;
        before.mirrorX = base.mirrorX;
        before.mirrorY = base.mirrorY;
        before.width = W;
        before.height = H;
    }
    const Placement placed = kept ? move.after(before) : move; // the base in the orientation after the turn
    const int walkW = kept ? base.width : W, walkH = kept ? base.height : H;
    const int walkTilesX = (walkW + 31) / 32, units = (walkH + 31) / 32;
    TileSlots<PointHDR> storage;
    try {
        storage.plan(
            units, tiles, tilesX_, move.width, move.height,
            [&](int u) {
                return kept ? coveredTiles(before, walkW, walkH, u) : TileRect { 0, tilesX_ - 1, u, u };
            },
            [&](int u) { return coveredTiles(placed, walkW, walkH, u); });
        const double spare = double(storage.spareTiles()) * 1024.0;
        if (!MemoryCheck::fits(spare, spare * double(sizeof(PointHDR))))
            return false;
        storage.allocate(tiles_.get());
    } catch (const std::bad_alloc&) {
        return false;
    }

    std::unique_ptr<unsigned char[]> codes;
    std::unique_ptr<Fields[]> raw;
    if (!kept) {
        turnBase = TurnBase();
        if (rawBase && MemoryCheck::fits(elements, elements * double(sizeof(Fields)))) {
            try {
                const size_t bytes = size_t(tiles) * 1024 * sizeof(Fields);
                raw.reset(new Fields[size_t(tiles) * 1024]);
                adviseHugePages(raw.get(), bytes);
            } catch (const std::bad_alloc&) {
                raw.reset();
            }
        }
        if (!raw) {
            try {
                codes.reset(new unsigned char[size_t(tiles) * fieldPlaneCount * slotBytes]);
            } catch (const std::bad_alloc&) {
                // Without memory for the base the turn only rearranges the picture.
            }
        }
    }
    std::atomic<bool> exact { codes != nullptr };
    const TileBuffer<PointHDR>* table = tiles_.get();
    LazyBuffer2D<PointHDR> to(*this, storage.turnedTable(), data_, move.width, move.height);
    if (kept) {
        storage.run(
            [&](int u, int tx) {
                const int t = u * walkTilesX + tx;
                PointHDR decoded[1024];
                baseTile(t, decoded);
                const int x0 = 32 * tx, y0 = 32 * u;
                const int cols = std::min(32, base.width - x0), rows = std::min(32, base.height - y0);
                for (int r = 0; r < rows; ++r) {
                    for (int c = 0; c < cols; ++c) {
                        int sx, sy, X, Y;
                        before.place(x0 + c, y0 + r, sx, sy);
                        placed.place(x0 + c, y0 + r, X, Y);
                        PointHDR& d = elementOf(to, X, Y);
                        d = elementOf(*this, sx, sy);
                        copyFields(decoded[32 * r + c], d);
                    }
                }
                if (placed.identity()) {
                    // Back in the base's orientation the tile is the base's tile, padding
                    // included.
                    PointHDR* d = to.tiles_.get()[t].data;
                    for (int e = 0; e < 1024; ++e)
                        if ((e & 31) >= cols || (e >> 5) >= rows)
                            copyFields(decoded[e], d[e]);
                }
            },
            walkTilesX);
    } else {
        const int tilesX = tilesX_;
        storage.run(
            [&](int u, int tx) {
                const int t = u * tilesX + tx;
                const PointHDR* s = table[t].data;
                if (raw) {
                    Fields* f = raw.get() + size_t(t) * 1024;
                    for (int e = 0; e < 1024; ++e)
                        f[e] = Fields::of(s[e]);
                } else if (codes) {
                    codeTile(s, t, codes.get(), exact);
                }
                const int x0 = 32 * tx, y0 = 32 * u;
                const int cols = std::min(32, W - x0), rows = std::min(32, H - y0);
                for (int r = 0; r < rows; ++r) {
                    for (int c = 0; c < cols; ++c) {
                        int X, Y;
                        move.place(x0 + c, y0 + r, X, Y);
                        elementOf(to, X, Y) = s[32 * r + c];
                    }
                }
            },
            tilesX);
        if (raw)
            exact = true;
    }
    storage.finish();

    // The turned grid takes the old one's place; the tile records keep their stamps and flags.
    TileBuffer<PointHDR>* fresh = to.tiles_.get();
    for (int t = 0; t < tiles; ++t) {
        fresh[t].version = table[t].version;
        fresh[t].initialized = table[t].initialized;
        fresh[t].touched = table[t].touched;
    }
    std::swap(tiles_, to.tiles_);
    if (quarter) {
        swapDimensions();
        renderCache.swapDimensions();
        strokeBuffer.swapDimensions();
    }

    if (!kept && !exact.load()) {
        turnBase = TurnBase();
        return true;
    }
    if (!kept) {
        turnBase.codes = std::move(codes);
        turnBase.fields = std::move(raw);
        turnBase.width = W;
        turnBase.height = H;
    }
    turnBase.transposed = placed.transposed;
    turnBase.mirrorX = placed.mirrorX;
    turnBase.mirrorY = placed.mirrorY;
    imageForMasksStale = true;
    if (placed.identity()) {
        // Back in the base's orientation: the picture is the base itself.
        turnBase = TurnBase();
        return true;
    }
    try {
        TileBuffer<PointHDR>* now = tiles_.get();
        const int w = width_, h = height_, tilesX = tilesX_;
        std::vector<uint64_t> sums(size_t(tiles), 0);
        parallel_for_(
            0, tiles, 1,
            [&](int t) {
                PointHDR* d = now[t].data;
                const int cols = std::min(32, w - 32 * (t % tilesX)), rows = std::min(32, h - 32 * (t / tilesX));
                padTile(d, cols, rows);
                normalizeTile(d);
                sums[size_t(t)] = FieldFingerprint::tile(d, t);
            },
            hardwareThreads());
        turnBase.fingerprint = FieldFingerprint::picture(w, h, sums);
    } catch (const std::bad_alloc&) {
        // The pool could not start: the picture stays rearranged, without a base.
        turnBase = TurnBase();
    }
    return true;
}

// True when the picture is to be quantised after the turn: turnBase then holds the fields
// of the picture in the orientation it was exact in, placed as the picture lies now.
bool HDRImage::holdTurnBase()
{
    const bool wholeTiles = tilesX_ == (width_ + 31) / 32 && tilesY_ == (height_ + 31) / 32;
    if (lazy_ || width_ <= 0 || height_ <= 0 || !wholeTiles) {
        turnBase = TurnBase();
        return false;
    }
    try {
        if (turnBase.held()) {
            const bool fits = (turnBase.transposed ? turnBase.height : turnBase.width) == width_
                && (turnBase.transposed ? turnBase.width : turnBase.height) == height_;
            if (fits && fieldFingerprint() == turnBase.fingerprint)
                return true;
        }
        // The picture as it is now becomes the base, when the stream gives it back exactly.
        turnBase = TurnBase();
        using namespace TilePlaneCoder;
        const int tiles = tilesCount();
        std::unique_ptr<unsigned char[]> codes(new unsigned char[size_t(tiles) * fieldPlaneCount * slotBytes]);
        if (!codeTiles(tiles_.get(), tiles, codes.get()))
            return false;
        turnBase.codes = std::move(codes);
        turnBase.width = width_;
        turnBase.height = height_;
        return true;
    } catch (const std::bad_alloc&) {
        // Without memory for the base the turn only rearranges the picture.
        turnBase = TurnBase();
        return false;
    }
}

void HDRImage::baseTile(int t, PointHDR* tile) const
{
    if (const Fields* f = turnBase.fields.get()) {
        f += size_t(t) * 1024;
        for (int e = 0; e < 1024; ++e)
            f[e].into(tile[e]);
        return;
    }
    const unsigned char* fields[TilePlaneCoder::fieldPlaneCount];
    slotsOf<const unsigned char>(turnBase.codes.get(), t, fields);
    TilePlaneCoder::decodeFields(fields, 0, tile);
}

// The base's fields, placed in the orientation the records were just turned to, quantised
// along the new tile paths; in the base's own orientation, the base itself.
void HDRImage::quantiseTurned()
{
    using namespace TilePlaneCoder;
    const TurnBase& base = turnBase;
    const int baseTilesX = (base.width + 31) / 32;
    const int tiles = baseTilesX * ((base.height + 31) / 32);
    TileBuffer<PointHDR>* table = tiles_.get();
    imageForMasksStale = true;
    if (!base.transposed && !base.mirrorX && !base.mirrorY) {
        parallel_for_(
            0, tiles, 1, [&](int t) { baseTile(t, table[t].data); }, hardwareThreads());
        turnBase = TurnBase();
        return;
    }
    const int W = width_, H = height_;
    parallel_for_(
        0, tiles, 1,
        [&](int t) {
            PointHDR decoded[1024];
            baseTile(t, decoded);
            const int x0 = 32 * (t % baseTilesX), y0 = 32 * (t / baseTilesX);
            for (int e = 0; e < 1024; ++e) {
                const int bx = x0 + (e & 31), by = y0 + (e >> 5);
                if (bx >= base.width || by >= base.height)
                    continue;
                const int u = base.transposed ? by : bx, v = base.transposed ? bx : by;
                const int x = base.mirrorX ? W - 1 - u : u, y = base.mirrorY ? H - 1 - v : v;
                copyFields(decoded[e], elementOf(*this, x, y));
            }
        },
        hardwareThreads());
    normalizeForCompressing();
    turnBase.fingerprint = fieldFingerprint();
}

void HDRImage::rotateRecords(bool left)
{
    const int W = width_, H = height_;
    if (lazy_) {
        // The tile loader fills the tiles again from its (already turned) source.
        clear();
    } else if (W > 0 && H > 0) {
        // In place, following permutation cycles through the shared tile storage. A
        // flag per target pixel (1 byte instead of a second 32-byte buffer) marks the
        // positions already written. Runs on the calling thread alone.
        Buffer2D<bool> moved(H, W);
        moved.setZero();
        TileBuffer<PointHDR>* table = tiles_.get();
        const int tilesX = tilesX_; // tile columns of the source geometry
        const int rotatedTilesX = tilesY_; // tile columns of the rotated geometry
        auto target = [left, W, H](int x, int y, int& u, int& v) {
            if (left) {
                u = y;
                v = W - 1 - x;
            } else {
                u = H - 1 - y;
                v = x;
            }
        };
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                PointHDR carry = table[(y >> 5) * tilesX + (x >> 5)].data[((y & 31) << 5) | (x & 31)];
                int u, v;
                target(x, y, u, v);
                for (;;) {
                    bool& flag = elementOf(moved, u, v);
                    if (flag)
                        break;
                    const int tile = (v >> 5) * rotatedTilesX + (u >> 5);
                    const int element = ((v & 31) << 5) | (u & 31);
                    PointHDR& cell = table[tile].data[element];
                    const PointHDR saved = cell;
                    cell = carry;
                    flag = true;
                    // The cell's position in the source geometry: the pixel it held.
                    const int sx = 32 * (tile % tilesX) + (element & 31);
                    const int sy = 32 * (tile / tilesX) + (element >> 5);
                    if (sx >= W || sy >= H)
                        break;
                    carry = saved;
                    target(sx, sy, u, v);
                }
            }
        }
    }
    swapDimensions();
    renderCache.swapDimensions();
    strokeBuffer.swapDimensions();
}
