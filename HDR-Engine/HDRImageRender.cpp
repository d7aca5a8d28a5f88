// Tile rendering and image output of HDRImage.

#include "HDR-Engine/HDRImage.h"

#include "Core/Assert.h"
#include "Core/Parallel.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

inline void storeWord(unsigned char* d, int i, uint32_t word)
{
    // memcpy lets the destination row have any alignment; the word lands in the machine's own byte
    // order.
    std::memcpy(d + 4 * size_t(i), &word, 4);
}

// The render-cache pixel (sx, sy), straight from tile storage.
inline const HDRImage::RenderPixel& cachePixel(const ImageRGB<HDRImage::RenderPixel>& cache, int sx, int sy)
{
    return elementOf(cache, sx, sy);
}

// Overlay blend of one 8-bit channel toward k (0 or 255) with strength m.
inline uint32_t blend(uint32_t c, uint32_t m, uint32_t k)
{
    // The weights 256 - m and m add up to 256, which the shift divides out. The target is the
    // midpoint of c and k, so even full strength goes only about halfway: c = 100, m = 128, k =
    // 255 gives (12800 + 177 * 128) >> 8 = 138. Both products and their sum stay within 255 * 256
    // = 65280, which fits 16 bits.
    return uint16_t(uint16_t(c * (256 - m)) + uint16_t(m * ((c + k) >> 1))) >> 8;
}

} // namespace

// ---------------------------------------------------------------------------
// Tile driver

template <class Pixel>
void HDRImage::renderTile(RenderContext const& context, int version, int tx, int ty, TileBuffer<Pixel>& d) const
{
    // Source tiles are reached through a pointer, so this const method can still fill and stamp
    // them.
    TileBuffer<PointHDR>& s = tiles_.get()[ty * tilesX_ + tx];
    // Both stamps must match before the work is skipped. Rendering into another target stamps the
    // source tile with that pass's version, so a target left at an older one is rendered again,
    // and a changed stamp on either side is enough to force it.
    if (d.version == version && s.version == d.version)
        return;
    // A lazy source tile is filled on first use and has to be filled before the kernel reads it.
    // The last two arguments are the columns and rows inside the image: at width 100, tile column
    // 3 starts at 96 and gets 32 - 28 = 4 columns.
    if (lazy_ && tileInitializer_ && !s.initialized) {
        tileInitializer_(
            s, tx * 32, ty * 32, 32 - std::max(0, tx * 32 + 32 - width_), 32 - std::max(0, ty * 32 + 32 - height_));
        s.initialized = true;
    }
    // The kernel gets the full 32 by 32 = 1024 records, including those of an edge tile that lie
    // outside the image.
    if (neutralRendering)
        RenderKernel::renderPixelsNeutral(context, s.data, d.data, 1024);
    else
        RenderKernel::renderPixels(context, s.data, d.data, 1024);
    d.version = version;
    s.version = version;
}

// Brings the tiles touching the half-open rectangle from (x0, y0) to (x1, y1) up to date in
// target. The start rounds down and the end rounds up to whole tiles: x0 = 40, x1 = 65 covers tile
// columns 1 and 2.
template <class T> void HDRImage::updateBuffer(int x0, int y0, int x1, int y1, T& target) const
{
    // Tiles pair by tile column and row; a target of the image's size has the same grid.
    const int tx0 = std::max(0, x0 / 32), tx1 = std::min({ tilesX_, target.tilesX_, (x1 + 31) / 32 });
    const int ty0 = std::max(0, y0 / 32), ty1 = std::min({ tilesY_, target.tilesY_, (y1 + 31) / 32 });
    if (tx1 <= tx0 || ty1 <= ty0)
        return;
    const int columns = tx1 - tx0;
    // Context and version are taken once before the loop, so the tiles of one pass share the same
    // settings and stamp.
    const RenderContext context = renderContext();
    const int version = renderVersion;
    auto* destination = target.tiles_.get();
    const int targetTilesX = target.tilesX_;
    parallel_for_(
        0, columns * (ty1 - ty0), 1,
        [&, destination, targetTilesX](int a) {
            // Items count row by row through the tile rectangle, one tile each, so no two workers
            // write the same tile. With 3 columns, item 4 is the second tile of the second row.
            const int tx = tx0 + a % columns, ty = ty0 + a / columns;
            renderTile(context, version, tx, ty, destination[ty * targetTilesX + tx]);
        },
        hardwareThreads());
}

// The template is defined in this source file, so a pixel type used from another source file needs
// its instantiation here.
template void HDRImage::updateBuffer(int, int, int, int, ImageRGB<ColorRGB<unsigned char, false>>&) const;
template void HDRImage::updateBuffer(int, int, int, int, ImageRGB<ColorRGB<unsigned char, true>>&) const;
template void HDRImage::updateBuffer(int, int, int, int, ImageRGB<ColorRGB<unsigned short, false>>&) const;
template void HDRImage::updateBuffer(int, int, int, int, ImageRGB<ColorRGB<float, false>>&) const;

// Renders the stale tiles and counts every tile in the same pass.
void HDRImage::updateHistogram()
{
    const int tilesX = (width_ + 31) / 32, tilesY = (height_ + 31) / 32;
    const RenderContext context = renderContext();
    const int version = renderVersion;
    TileBuffer<RenderPixel>* destination = renderCache.tiles_.get();
    const int targetTilesX = renderCache.tilesX_;
    Histogram::Counts counts;
    parallel_for_(
        0, tilesX * tilesY, 1,
        [&, destination, targetTilesX](int a) {
            const int tx = a % tilesX, ty = a / tilesX;
            TileBuffer<RenderPixel>& tile = destination[ty * targetTilesX + tx];
            // A tile that is already current returns at once from renderTile but is still counted
            // below, so the histogram covers the whole image and not just the tiles that changed.
            renderTile(context, version, tx, ty, tile);
            // Edge tiles count only the pixels inside the image; the padding was rendered too and
            // would distort the histogram.
            counts.add(tile, std::min(32, width_ - tx * 32), std::min(32, height_ - ty * 32));
        },
        hardwareThreads());
    // Turns the counts into the cache's histogram once, after the loop has added the tiles.
    renderCache.histogramData.finish(counts);
}

// ---------------------------------------------------------------------------
// Row exports

bool HDRImage::overlayOn() const
{
    // The hidden flag wins in every case. A positive visibleMask shows the overlay by itself, a
    // negative one also needs a selected mask and the visible flag, and 0 shows none.
    const bool hidden = maskOverlay.hidden;
    if (visibleMask > 0)
        return !hidden;
    if (visibleMask < 0)
        return currentMask > 0 && maskOverlay.visible && !hidden;
    return false;
}

void HDRImage::copyToRGB32(std::function<unsigned char*(int)> rowFunction, unsigned int* lut) const
{
    copyToRGB32(std::move(rowFunction), 0, 0, width_, height_, 1.0f, lut);
}

void HDRImage::copyToRGB32(
    std::function<unsigned char*(int)> rowFunction, std::function<void(unsigned short*, int)> rowTransform) const
{
    copyToRGB32(std::move(rowFunction), 0, 0, width_, height_, 1.0f, std::move(rowTransform));
}

// Shared first step of the exports that sample the cache: checks the region and renders its tiles.
// Position and size are in output pixels, and s converts them to image pixels, so s = 2 reads
// every second pixel. Returns false for an empty region, which tells the caller to write nothing.
bool HDRImage::renderRegion(const char* name, int srcX, int srcY, int width, int height, float s) const
{
    CORE_CHECK(width >= 0 && height >= 0, name, "HDR-Engine/HDRImage");
    CORE_CHECK((int)(srcX * s) >= 0 && (int)((srcX + width) * s) <= width_, name, "HDR-Engine/HDRImage");
    CORE_CHECK((int)(srcY * s) >= 0 && (int)((srcY + height) * s) <= height_, name, "HDR-Engine/HDRImage");
    if (width == 0 || height == 0)
        return false;
    // The rectangle ends one past the last pixel sampled: srcX = 0, width = 10, s = 2.5 reads up
    // to column (int)22.5 = 22, so the end is 23.
    updateBuffer((int)(srcX * s), (int)(srcY * s), (int)((srcX + width - 1) * s) + 1,
        (int)((srcY + height - 1) * s) + 1, renderCache);
    return true;
}

void HDRImage::copyToRGB48(std::function<unsigned short*(int)> rowFunction,
    std::function<void(unsigned short*, int)> rowTransform, bool alpha) const
{
    copyToRGB48(std::move(rowFunction), 0, 0, width_, height_, 1.0f, std::move(rowTransform), alpha);
}

void HDRImage::copyToRGB96(std::function<float*(int)> rowFunction, std::function<void(float*, int)> rowTransform) const
{
    copyToRGB96(std::move(rowFunction), 0, 0, width_, height_, 1.0f, std::move(rowTransform));
}

void HDRImage::copyToRGB32(std::function<unsigned char*(int)> rowFunction, int srcX, int srcY, int width, int height,
    float scaleFactor, unsigned int* lut) const
{
    copyToRGB32(std::move(rowFunction), 0, 0, srcX, srcY, width, height, scaleFactor, lut);
}

// Writes columns px to width - 1 and rows py to height - 1 of the output region; width and height
// are its far edges, not counts from px and py. rowFunction receives the row number within the
// region and returns the start of that row, including the part left of px. A null lut leaves the
// colours as rendered.
void HDRImage::copyToRGB32(std::function<unsigned char*(int)> rowFunction, int px, int py, int srcX, int srcY,
    int width, int height, float scaleFactor, unsigned int* lut) const
{
    const float s = scaleFactor;
    CORE_CHECK(px >= 0 && py >= 0 && width >= 0 && height >= 0, "copyToRGB32", "HDR-Engine/HDRImage");
    // The upper bound tests the last pixel sampled, not the scaled end. With width_ = 100 and s =
    // 3, 34 columns pass because the last one reads 99, although 34 * 3 is 102.
    CORE_CHECK((int)(srcX * s) >= 0 && (int)((srcX + width - 1) * s) < width_, "copyToRGB32", "HDR-Engine/HDRImage");
    CORE_CHECK((int)(srcY * s) >= 0 && (int)((srcY + height - 1) * s) < height_, "copyToRGB32", "HDR-Engine/HDRImage");
    if (px >= width || py >= height)
        return;
    const bool overlay = overlayOn();
    // Colour 1 tints toward green and other values toward red: the chosen channel is pulled to
    // 255, the rest to 0.
    const uint32_t kGreen = maskOverlay.color == 1 ? 255u : 0u;
    const uint32_t kRed = kGreen ? 0u : 255u;
    if (s == 1.0f) {
        // Unscaled: each item brings one tile of the region up to date and copies its part of
        // the rows while the tile is still in cache.
        const int x0 = srcX + px, y0 = srcY + py, x1 = srcX + width, y1 = srcY + height;
        const int tx0 = x0 / 32, tx1 = std::min(tilesX_, (x1 + 31) / 32);
        const int ty0 = y0 / 32, ty1 = std::min(tilesY_, (y1 + 31) / 32);
        const int columns = tx1 - tx0;
        const RenderContext context = renderContext();
        const int version = renderVersion;
        TileBuffer<RenderPixel>* cacheTiles = renderCache.tiles_.get();
        const int cacheTilesX = renderCache.tilesX_;
        parallel_for_(
            0, columns * (ty1 - ty0), 1,
            [&, lut, overlay, kRed, kGreen](int a) {
                const int tx = tx0 + a % columns, ty = ty0 + a / columns;
                TileBuffer<RenderPixel>& tile = cacheTiles[ty * cacheTilesX + tx];
                renderTile(context, version, tx, ty, tile);
                // Intersects the tile with the region. For x0 = 40 and x1 = 100, tile column 1
                // gives sx0 = 40 and n = 24, and column 3 gives sx0 = 96 and n = 4.
                const int sx0 = std::max(x0, tx * 32), n = std::min(x1, tx * 32 + 32) - sx0;
                const int sy1 = std::min(y1, ty * 32 + 32);
                for (int sy = std::max(y0, ty * 32); sy < sy1; ++sy) {
                    // Within a tile, rows are 32 pixels apart, hence the shift by 5; the masks
                    // turn image coordinates into tile coordinates, so column 40 becomes 8.
                    const RenderPixel* p = tile.data + ((sy & 31) << 5) + (sx0 & 31);
                    // A tile contributes at most 32 pixels to a row, so a fixed buffer is enough
                    // and the finished piece goes out in one copy.
                    uint32_t out[32];
                    for (int k = 0; k < n; ++k) {
                        const uint32_t key = uint32_t(p[k].r) << 16 | uint32_t(p[k].g) << 8 | p[k].b;
                        out[k] = lut ? lut[key] : (0xFF000000u | key);
                    }
                    if (overlay)
                        for (int k = 0; k < n; ++k) {
                            // The rendered pixel carries the overlay strength in spare, so the
                            // tint follows the mask without another lookup. The table is applied
                            // first, which keeps the tint itself out of the colour conversion.
                            const uint32_t v = out[k], m = p[k].spare;
                            out[k] = blend(v >> 24, m, 0) << 24 | blend((v >> 16) & 255, m, kRed) << 16
                                | blend((v >> 8) & 255, m, kGreen) << 8 | blend(v & 255, m, 0);
                        }
                    // Sets alpha to opaque whatever the table held, and undoes the overlay's
                    // blending of alpha toward 0.
                    for (int k = 0; k < n; ++k)
                        out[k] |= 0xFF000000u;
                    // Tiles side by side ask for the same output row, possibly at the same time.
                    // rowFunction therefore has to accept concurrent and repeated calls and return
                    // the same row each time; the pieces written do not overlap.
                    std::memcpy(rowFunction(sy - srcY) + 4 * size_t(sx0 - srcX), out, 4 * size_t(n));
                }
            },
            hardwareThreads());
        return;
    }
    // A scaled output row can cross several tiles, so the whole source area is rendered before any
    // row is sampled.
    updateBuffer((int)((srcX + px) * s), (int)((srcY + py) * s), (int)((srcX + width - 1) * s) + 1,
        (int)((srcY + height - 1) * s) + 1, renderCache);
    const ImageRGB<RenderPixel>& cache = renderCache;
    parallel_for_(
        py, height, 1,
        [&](int j) {
            unsigned char* d = rowFunction(j);
            // Nearest-pixel sampling by truncation: with srcY = 0 and s = 0.5, output rows 2 and 3
            // both read image row 1.
            const int sy = (int)((srcY + j) * s);
            for (int i = px; i < width; ++i) {
                const RenderPixel& p = cachePixel(cache, (int)((srcX + i) * s), sy);
                const uint32_t key = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
                uint32_t v = lut ? lut[key] : (0xFF000000u | key);
                if (overlay) {
                    const uint32_t m = p.spare;
                    v = blend(v >> 24, m, 0) << 24 | blend((v >> 16) & 255, m, kRed) << 16
                        | blend((v >> 8) & 255, m, kGreen) << 8 | blend(v & 255, m, 0);
                }
                storeWord(d, i, v | 0xFF000000u);
            }
        },
        hardwareThreads());
}

// Unlike the version with a lookup table, this one draws no mask overlay. A row transform gets
// 16-bit RGB triples and changes them in place before they are packed into 32-bit words.
void HDRImage::copyToRGB32(std::function<unsigned char*(int)> rowFunction, int srcX, int srcY, int width, int height,
    float scaleFactor, std::function<void(unsigned short*, int)> rowTransform) const
{
    const float s = scaleFactor;
    if (!renderRegion("copyToRGB32", srcX, srcY, width, height, s))
        return;
    const ImageRGB<RenderPixel>& cache = renderCache;
    const unsigned n = hardwareThreads();
    // Without a transform the 8-bit values are packed directly, with no scratch rows and no
    // widening.
    if (!rowTransform) {
        parallel_for_(
            0, height, 1,
            [&](int j) {
                unsigned char* d = rowFunction(j);
                const int sy = (int)((srcY + j) * s);
                for (int i = 0; i < width; ++i) {
                    const RenderPixel& p = cachePixel(cache, (int)((srcX + i) * s), sy);
                    storeWord(d, i, 0xFF000000u | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b);
                }
            },
            n);
        return;
    }
    // One scratch row per worker, so transforms can run side by side. The loop below gets the same
    // n, which keeps workerIndex() within the block. The size_t casts come before the
    // multiplication so that a large product does not overflow int.
    std::vector<unsigned short> scratch(size_t(n) * size_t(width) * 4, 0);
    unsigned short* block = scratch.data();
    parallel_for_(
        0, height, 1,
        [&, block](int j) {
            unsigned short* row = block + size_t(workerIndex()) * size_t(width) * 4;
            const int sy = (int)((srcY + j) * s);
            for (int i = 0; i < width; ++i) {
                const RenderPixel& p = cachePixel(cache, (int)((srcX + i) * s), sy);
                // Multiplying by 257 maps 0 to 255 exactly onto 0 to 65535 (255 * 257 = 65535),
                // and the division by 257 below restores a value the transform left alone.
                row[3 * i] = (unsigned short)(p.r * 257);
                row[3 * i + 1] = (unsigned short)(p.g * 257);
                row[3 * i + 2] = (unsigned short)(p.b * 257);
            }
            rowTransform(row, width);
            unsigned char* d = rowFunction(j);
            // The way back truncates: 65535 gives 255, but 65534 already gives 254.
            for (int i = 0; i < width; ++i)
                storeWord(d, i,
                    0xFF000000u | uint32_t(row[3 * i] / 257) << 16 | uint32_t(row[3 * i + 1] / 257) << 8
                        | uint32_t(row[3 * i + 2] / 257));
        },
        n);
}

void HDRImage::copyToRGB48(std::function<unsigned short*(int)> rowFunction, int srcX, int srcY, int width, int height,
    float scaleFactor, std::function<void(unsigned short*, int)> rowTransform, bool alpha) const
{
    const float s = scaleFactor;
    // A new version makes the cached tiles stale, so the region is rendered again instead of
    // reused. It has to come before renderRegion, whose update reads the version.
    ++renderVersion;
    if (!renderRegion("copyToRGB48", srcX, srcY, width, height, s))
        return;
    // Scaling, transform and alpha are left to the cache image. The 16-bit rows are made from its
    // RenderPixel values and hold no finer steps than those.
    renderCache.copyToRGB48(std::move(rowFunction), srcX, srcY, width, height, s, std::move(rowTransform), alpha);
}

void HDRImage::copyToRGB96(std::function<float*(int)> rowFunction, int srcX, int srcY, int width, int height,
    float scaleFactor, std::function<void(float*, int)> rowTransform) const
{
    const float s = scaleFactor;
    // Forces a new rendering as in copyToRGB48, and likewise has to precede renderRegion. The
    // float rows also come from the render cache, so they are no more precise than RenderPixel.
    ++renderVersion;
    if (!renderRegion("copyToRGB96", srcX, srcY, width, height, s))
        return;
    renderCache.copyToRGB96(std::move(rowFunction), srcX, srcY, width, height, s, std::move(rowTransform));
}

// ---------------------------------------------------------------------------
// Copies into RGB images

template <class T> void HDRImage::renderWhole(ImageRGB<T>& target) const
{
    // updateBuffer limits itself to the smaller of the two tile grids, so without this check a
    // target of another size would be filled only in part.
    CORE_CHECK(target.width() == width_ && target.height() == height_, "copyTo", "HDR-Engine/HDRImage");
    // The new number keeps a target that was filled earlier from passing as current. The source
    // tiles take this stamp too, so the render cache is rendered again at its next update.
    ++renderVersion;
    updateBuffer(0, 0, width_, height_, target);
}

// The full-size copies render straight into the target's own pixel type and do not go through the
// render cache, so 16-bit and float targets keep the kernel's precision.
void HDRImage::copyTo(ImageRGB<ColorRGB<unsigned char, false>>& image) const
{
    renderWhole(image);
}
void HDRImage::copyTo(ImageRGB<ColorRGB<unsigned char, true>>& image) const
{
    renderWhole(image);
}
void HDRImage::copyTo(ImageRGB<ColorRGB<unsigned short, false>>& image) const
{
    renderWhole(image);
}
void HDRImage::copyTo(ImageRGB<ColorRGB<float, false>>& image) const
{
    renderWhole(image);
}

// The scaled copies read the render cache as it stands and render no tile. Changed parameters show
// up only after an update of the cache, for example by updateHistogram.
void HDRImage::copyTo(ImageRGB<ColorRGB<unsigned char, false>>& image, float scale, bool fast) const
{
    renderCache.copyTo(image, scale, fast);
}
void HDRImage::copyTo(ImageRGB<ColorRGB<unsigned char, true>>& image, float scale, bool fast) const
{
    renderCache.copyTo(image, scale, fast);
}
void HDRImage::copyTo(ImageRGB<ColorRGB<unsigned short, false>>& image, float scale, bool fast) const
{
    renderCache.copyTo(image, scale, fast);
}
void HDRImage::copyTo(ImageRGB<ColorRGB<float, false>>& image, float scale, bool fast) const
{
    renderCache.copyTo(image, scale, fast);
}

// The cropped copies depend on the cache in the same way: the caller has to have the rectangle
// rendered beforehand.
void HDRImage::copyTo(ImageRGB<ColorRGB<unsigned char, false>>& image, int x, int y, int width, int height) const
{
    renderCache.copyTo(image, x, y, width, height);
}
void HDRImage::copyTo(ImageRGB<ColorRGB<unsigned char, true>>& image, int x, int y, int width, int height) const
{
    renderCache.copyTo(image, x, y, width, height);
}
void HDRImage::copyTo(ImageRGB<ColorRGB<unsigned short, false>>& image, int x, int y, int width, int height) const
{
    renderCache.copyTo(image, x, y, width, height);
}
void HDRImage::copyTo(ImageRGB<ColorRGB<float, false>>& image, int x, int y, int width, int height) const
{
    renderCache.copyTo(image, x, y, width, height);
}

// Converts the rendered pixels only, not the HDR source. A tile rendered again later replaces its
// converted pixels with the kernel's output.
void HDRImage::convertColorSpace(IccProfile const& from, IccProfile const& to)
{
    renderCache.convertColorSpace(from, to);
}

// ---------------------------------------------------------------------------
// Saving with other parameters

std::unique_ptr<ImageRGB<HDRImage::RenderPixel>> HDRImage::renderForSave(Parameters const& p) const
{
    // The save's own copy of the parameters and of the render state at this moment;
    // nothing of the document's render state (parameters, version, stamps, cache) is used or changed.
    auto params = std::make_unique<Parameters>(p);
    const RenderContext context = renderContext(*params);

    auto out = std::make_unique<ImageRGB<RenderPixel>>(width_, height_);
    // Assigns just the Image base part, which holds the file name and save settings, so the save
    // methods called on the result find them there. The pixels are produced below.
    static_cast<Image&>(*out) = static_cast<Image const&>(*this);
    const int outTilesX = out->tilesX_, outTiles = out->tilesCount();
    if (outTiles == 0)
        return out;
    const unsigned n = hardwareThreads();
    const bool lazySource = lazy_ && static_cast<bool>(tileInitializer_);
    // Room for one 1024-record tile per worker, needed only when source tiles may still be
    // unfilled; 8 workers take 8192 records.
    std::vector<PointHDR> scratch(lazySource ? size_t(n) * 1024 : 0);
    const TileBuffer<PointHDR>* source = tiles_.get();
    TileBuffer<RenderPixel>* destination = out->tiles_.get();
    const int tilesX = tilesX_, w = width_, h = height_;
    parallel_for_(
        0, outTiles, 1,
        [&, source, destination](int i) {
            const int tx = i % outTilesX, ty = i / outTilesX;
            const TileBuffer<PointHDR>& s = source[ty * tilesX + tx];
            // Points to the document's records if they are filled, otherwise it is redirected to
            // the scratch tile below.
            const PointHDR* records = s.data;
            if (lazySource && !s.initialized) {
                // Resampled into this worker's scratch tile, leaving the document's tile alone.
                TileBuffer<PointHDR> tile { 0, scratch.data() + size_t(workerIndex()) * 1024, false, false };
                tileInitializer_(
                    tile, tx * 32, ty * 32, 32 - std::max(0, tx * 32 + 32 - w), 32 - std::max(0, ty * 32 + 32 - h));
                records = tile.data;
            }
            // Renders with the parameters even while neutralRendering is on, so that the view mode
            // does not affect the saved picture. No stamp is compared, since every tile of the new
            // image has to be rendered.
            RenderKernel::renderPixels(context, records, destination[i].data, 1024);
        },
        n);
    return out;
}

namespace {

// The save settings and results that a save leaves in the picture it saved.
void takeSaveState(Image& document, Image const& saved)
{
    // The save works on a temporary image that is destroyed when the calling method returns, so
    // its outcome has to be copied to the document before that.
    document.fileName = saved.fileName;
    document.saved = saved.saved;
    document.errorText = saved.errorText;
    document.jpegQuality = saved.jpegQuality;
    document.depth16bit = saved.depth16bit;
    document.storeExif = saved.storeExif;
    document.storeGps = saved.storeGps;
    document.convertToSrgb = saved.convertToSrgb;
}

QString outOfMemoryText()
{
    return QCoreApplication::translate("HDRImage", "Out of memory.");
}

} // namespace

// Renders the image with p into a temporary picture, lets that write the file, then takes over its
// save state. The document's own parameters and cache stay as they are.
bool HDRImage::saveAsJpeg(
    QString const& path, int quality, bool storeExif, bool storeGps, bool convertToSrgb, Parameters const& p)
{
    std::unique_ptr<ImageRGB<RenderPixel>> rendered;
    try {
        rendered = renderForSave(p);
    } catch (const std::bad_alloc&) {
        // No rendered picture exists at this point, so the error goes directly into the document
        // and the method leaves before rendered is used.
        errorText = outOfMemoryText();
        return false;
    }
    const bool ok = rendered->saveAsJpeg(path, quality, storeExif, storeGps, convertToSrgb, panoramaMode);
    // Runs after a failed save as well, which is how the writer's error text reaches the document.
    takeSaveState(*this, *rendered);
    return ok;
}

// Follows the same steps as saveAsJpeg; depth8bit and temporary are simply handed to the writer.
bool HDRImage::saveAsTiff(QString const& path, bool depth8bit, bool storeExif, bool storeGps, bool convertToSrgb,
    Parameters const& p, bool temporary)
{
    std::unique_ptr<ImageRGB<RenderPixel>> rendered;
    try {
        rendered = renderForSave(p);
    } catch (const std::bad_alloc&) {
        errorText = outOfMemoryText();
        return false;
    }
    const bool ok = rendered->saveAsTiff(path, depth8bit, storeExif, storeGps, convertToSrgb, panoramaMode, temporary);
    takeSaveState(*this, *rendered);
    return ok;
}

// Takes no path or options: the writer uses the file name and settings that renderForSave copied
// from this document, so they have to be set before the call.
bool HDRImage::save(Parameters const& p)
{
    std::unique_ptr<ImageRGB<RenderPixel>> rendered;
    try {
        rendered = renderForSave(p);
    } catch (const std::bad_alloc&) {
        errorText = outOfMemoryText();
        return false;
    }
    // panoramaMode is read from the document at the time of writing; it is not part of p.
    const bool ok = rendered->save(panoramaMode);
    takeSaveState(*this, *rendered);
    return ok;
}
