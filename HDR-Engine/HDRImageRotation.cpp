// Rotation by quarter turns and flips of HDRImage. Whole 32-byte records move, so
// everything stored per pixel (HDR values, colour bytes, temporary mask, masks)
// moves with its pixel; afterwards every tile is stale.

#include "HDR-Engine/HDRImage.h"

#include <utility>

void HDRImage::rotateLeft()
{
    rotate(true);
}

void HDRImage::rotateRight()
{
    rotate(false);
}

void HDRImage::flipHorizontal()
{
    Buffer2D<PointHDR>::flipHorizontal();
    update();
}

void HDRImage::flipVertical()
{
    Buffer2D<PointHDR>::flipVertical();
    update();
}

void HDRImage::rotate(bool left)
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
    update();
}
