// Rotation by quarter turns and flips of HDRImage. Whole 32-byte records move, so
// everything stored per pixel (HDR values, colour bytes, temporary mask, masks)
// moves with its pixel; afterwards every tile is stale.
//
// The stream quantises the 16-bit fields along each tile's pixel path, and a turn gives
// the tiles new paths. A picture the stream gives back exactly therefore takes the
// quantisation again as part of the turn, so that it still reads back as it is shown.
// Quantising the quantised picture again at every turn would let the turns add up; the
// quantisation starts instead from the fields coded as they were before the first turn
// (the turn base), placed in the new orientation. Turning back to that orientation
// restores them exactly. A fingerprint of the fields the last turn left tells whether
// the base still belongs to the picture; when something else changed the fields, the
// picture as it is now becomes the base.

#include "HDR-Engine/HDRImage.h"

#include "Core/Parallel.h"
#include "HDR-Engine/TilePlaneCoder.h"

#include <atomic>
#include <new>
#include <utility>

namespace {

uint64_t mix(uint64_t h, uint64_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdull;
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
        0, tiles, 1,
        [table, &sums](int t) {
            uint64_t h = uint64_t(t) + 1;
            const PointHDR* d = table[t].data;
            for (int i = 0; i < 1024; ++i) {
                const PointHDR& p = d[i];
                h = mix(h, uint64_t(p.Y) | uint64_t(p.Cr) << 16 | uint64_t(p.Cb) << 32 | uint64_t(p.layer0) << 48);
                h = mix(h, uint64_t(p.layer1) | uint64_t(p.layer2) << 16 | uint64_t(p.detail) << 32);
            }
            sums[size_t(t)] = h;
        },
        hardwareThreads());
    uint64_t h = uint64_t(width_) << 32 | uint32_t(height_);
    for (uint64_t s : sums)
        h = mix(h, s);
    return h;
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
        if (!turnBase.codes.empty()) {
            const bool fits = (turnBase.transposed ? turnBase.height : turnBase.width) == width_
                && (turnBase.transposed ? turnBase.width : turnBase.height) == height_;
            if (fits && fieldFingerprint() == turnBase.fingerprint)
                return true;
        }
        // The picture as it is now becomes the base, when the stream gives it back exactly.
        turnBase = TurnBase();
        using namespace TilePlaneCoder;
        const int tiles = tilesCount();
        std::vector<unsigned char> codes(size_t(tiles) * fieldPlaneCount * slotBytes);
        std::atomic<bool> exact { true };
        const TileBuffer<PointHDR>* table = tiles_.get();
        parallel_for_(
            0, tiles, 1,
            [table, &codes, &exact](int t) {
                if (!exact.load(std::memory_order_relaxed))
                    return;
                unsigned char* fields[fieldPlaneCount];
                for (int p = 0; p < fieldPlaneCount; ++p)
                    fields[p] = codes.data() + (size_t(t) * fieldPlaneCount + size_t(p)) * slotBytes;
                if (!encodeFields(table[t].data, fields, 0))
                    exact.store(false, std::memory_order_relaxed);
            },
            hardwareThreads());
        if (!exact.load())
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

// The base's fields, placed in the orientation the records were just turned to, quantised
// along the new tile paths; in the base's own orientation, the base itself.
void HDRImage::quantiseTurned()
{
    using namespace TilePlaneCoder;
    const TurnBase& base = turnBase;
    const int baseTilesX = (base.width + 31) / 32;
    const int tiles = baseTilesX * ((base.height + 31) / 32);
    TileBuffer<PointHDR>* table = tiles_.get();
    auto fieldsOf = [&base](int t, const unsigned char* fields[fieldPlaneCount]) {
        for (int p = 0; p < fieldPlaneCount; ++p)
            fields[p] = base.codes.data() + (size_t(t) * fieldPlaneCount + size_t(p)) * slotBytes;
    };
    imageForMasksStale = true;
    if (!base.transposed && !base.mirrorX && !base.mirrorY) {
        parallel_for_(
            0, tiles, 1,
            [&](int t) {
                const unsigned char* fields[fieldPlaneCount];
                fieldsOf(t, fields);
                decodeFields(fields, 0, table[t].data);
            },
            hardwareThreads());
        turnBase = TurnBase();
        return;
    }
    const int W = width_, H = height_;
    parallel_for_(
        0, tiles, 1,
        [&](int t) {
            const unsigned char* fields[fieldPlaneCount];
            fieldsOf(t, fields);
            PointHDR decoded[1024];
            decodeFields(fields, 0, decoded);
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
