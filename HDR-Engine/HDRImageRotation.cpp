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
// The turn writes into a new block, tile by tile on all cores, in two passes after the
// fingerprint: the move with the base's fields (or, before the first turn, taking the base),
// then the quantisation with the new fingerprint. When the machine's memory does not hold a
// second block, the records move in place along their permutation cycles instead.

#include "HDR-Engine/HDRImage.h"

#include "Core/Parallel.h"
#include "HDR-Engine/FieldFingerprint.h"
#include "HDR-Engine/TilePlaneCoder.h"
#include "Imaging/MemoryCheck.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <utility>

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
// move into a new block with the base's fields, and the quantisation along the new tile paths
// with the new fingerprint. Before the first turn the move takes the base from the picture
// instead: its fields as they are, with the fingerprint, when the picture is the one the
// stream's normalisation left (the usual case); else coded, which tells whether the stream
// keeps the picture.
bool HDRImage::turnIntoNewBlock(Turn how)
{
    using namespace TilePlaneCoder;
    const int W = width_, H = height_;
    const bool wholeTiles = tilesX_ == (W + 31) / 32 && tilesY_ == (H + 31) / 32;
    if (lazy_ || W <= 0 || H <= 0 || !wholeTiles)
        return false;
    const int tiles = tilesCount();
    const double elements = double(tiles) * 1024.0;
    if (!MemoryCheck::fits(elements, elements * double(sizeof(PointHDR))))
        return false;
    const bool quarter = how == Turn::Left || how == Turn::Right;
    Placement move;
    move.transposed = quarter;
    move.mirrorX = how == Turn::Right || how == Turn::Horizontal;
    move.mirrorY = how == Turn::Left || how == Turn::Vertical;
    move.width = quarter ? H : W;
    move.height = quarter ? W : H;

    std::unique_ptr<LazyBuffer2D<PointHDR>> block;
    try {
        block = std::make_unique<LazyBuffer2D<PointHDR>>(move.width, move.height);
    } catch (const std::bad_alloc&) {
        return false;
    }

    // The base the quantisation starts from: kept, or taken from the picture as it is now.
    bool kept = false;
    std::unique_ptr<unsigned char[]> codes;
    std::unique_ptr<Fields[]> raw;
    std::vector<uint64_t> rawSums;
    auto codeBase = [&] {
        try {
            codes.reset(new unsigned char[size_t(tiles) * fieldPlaneCount * slotBytes]);
        } catch (const std::bad_alloc&) {
            // Without memory for the base the turn only rearranges the picture.
        }
    };
    try {
        const TurnBase& base = turnBase;
        kept = base.held() && (base.transposed ? base.height : base.width) == W
            && (base.transposed ? base.width : base.height) == H && fieldFingerprint() == base.fingerprint;
    } catch (const std::bad_alloc&) {
        kept = false;
    }
    if (!kept) {
        turnBase = TurnBase();
        if (normalizedKnown && MemoryCheck::fits(elements, elements * double(sizeof(PointHDR) + sizeof(Fields)))) {
            try {
                raw.reset(new Fields[size_t(tiles) * 1024]);
                rawSums.assign(size_t(tiles), 0);
            } catch (const std::bad_alloc&) {
                raw.reset();
            }
        }
        if (!raw)
            codeBase();
    }
    std::atomic<bool> exact { codes != nullptr };
    const TileBuffer<PointHDR>* table = tiles_.get();
    LazyBuffer2D<PointHDR>& to = *block;
    Placement placed; // the base in the orientation after the turn
    try {
        if (kept) {
            const TurnBase& base = turnBase;
            Placement before;
            before.transposed = base.transposed;
            before.mirrorX = base.mirrorX;
            before.mirrorY = base.mirrorY;
            before.width = W;
            before.height = H;
            placed = move.after(before);
            const int baseTilesX = (base.width + 31) / 32;
            parallel_for_(
                0, tiles, 1,
                [&](int t) {
                    PointHDR decoded[1024];
                    baseTile(t, decoded);
                    const int x0 = 32 * (t % baseTilesX), y0 = 32 * (t / baseTilesX);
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
                hardwareThreads());
        } else {
            placed = move;
            const int tilesX = tilesX_;
            parallel_for_(
                0, tiles, 1,
                [&](int t) {
                    const PointHDR* s = table[t].data;
                    if (raw) {
                        Fields* f = raw.get() + size_t(t) * 1024;
                        for (int e = 0; e < 1024; ++e)
                            f[e] = Fields::of(s[e]);
                        rawSums[size_t(t)] = FieldFingerprint::tile(s, t);
                    } else if (codes) {
                        codeTile(s, t, codes.get(), exact);
                    }
                    const int x0 = 32 * (t % tilesX), y0 = 32 * (t / tilesX);
                    const int cols = std::min(32, W - x0), rows = std::min(32, H - y0);
                    for (int r = 0; r < rows; ++r) {
                        for (int c = 0; c < cols; ++c) {
                            int X, Y;
                            move.place(x0 + c, y0 + r, X, Y);
                            elementOf(to, X, Y) = s[32 * r + c];
                        }
                    }
                },
                hardwareThreads());
        }
        if (raw && FieldFingerprint::picture(W, H, rawSums) != normalizedFingerprint) {
            // The fields changed since their normalisation: only the coding tells whether the
            // stream keeps them. The old block still holds them.
            raw.reset();
            codeBase();
            exact = codes && codeTiles(table, tiles, codes.get());
        } else if (raw) {
            exact = true;
        }
    } catch (const std::bad_alloc&) {
        // The pool could not start: the picture is as it was.
        return false;
    }

    // The new block takes the old one's place; the tile records keep their stamps and flags.
    TileBuffer<PointHDR>* fresh = to.tiles_.get();
    for (int t = 0; t < tiles; ++t) {
        fresh[t].version = table[t].version;
        fresh[t].initialized = table[t].initialized;
        fresh[t].touched = table[t].touched;
    }
    std::swap(tiles_, to.tiles_);
    std::swap(data_, to.data_);
    block.reset();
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
