/*
 * Keeps an HDR picture as tiles of PointHDR, together with a render cache, a stroke buffer and the
 * settings that steer rendering. Copies are either eager, with the source tiles brought up to date
 * first, or lazy, with that work left for later. The parameter and mask setters raise
 * renderVersion through update(), and renderContext() gathers the settings into one checked bundle
 * for the render kernel. Edits made with mask 0 current mark the image for masks as stale, and it
 * is rendered again once another mask needs it.
 */
#include "HDR-Engine/HDRImage.h"

#include "Core/Parallel.h"
#include "Imaging/MemoryCheck.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

// The readers refuse pictures whose document would not fit, counting this much per pixel.
static_assert(
    sizeof(PointHDR) + sizeof(HDRImage::RenderPixel) + sizeof(unsigned char) <= MemoryCheck::documentBytesPerPixel,
    "MemoryCheck::documentBytesPerPixel counts less than a document pixel takes");

// Takes over the storage of pixels by move, so the caller must not count on its contents
// afterwards. The cache and stroke buffer take their size from width_ and height_, which the base
// has set by then.
HDRImage::HDRImage(Buffer2D<PointHDR>& pixels, bool panorama)
    : Image()
    , Buffer2D<PointHDR>(std::move(pixels))
    , renderCache(width_, height_)
    , strokeBuffer(width_, height_)
    , panoramaMode(panorama)
{
    strokeBuffer.setZero();
}

// Eager copy. The scaled size is cut to whole pixels: a width of 101 at scale 0.5 gives 50.
HDRImage::HDRImage(HDRImage const& src, float scale, bool fast)
    : Image(static_cast<Image const&>(src))
    , Buffer2D<PointHDR>((int)(float(src.width_) * scale), (int)(float(src.height_) * scale))
    , renderCache(width_, height_)
    , strokeBuffer(width_, height_)
{
    // An eager copy reads the source's tile memory: bring a lazy source up to date first.
    src.loadSourceTiles(0, 0, src.width_, src.height_);
    src.Buffer2D<PointHDR>::copyTo(static_cast<Buffer2D<PointHDR>&>(*this), scale, fast);
    copyState(src);
}

// The unnamed bool only selects this overload. Source tiles are not loaded here, and lazy_ is set
// because loadSourceTiles() does nothing without it.
HDRImage::HDRImage(HDRImage const& src, float scale, bool fast, bool)
    : Image(static_cast<Image const&>(src))
    , Buffer2D<PointHDR>((int)(float(src.width_) * scale), (int)(float(src.height_) * scale))
    , renderCache(width_, height_)
    , strokeBuffer(width_, height_)
{
    static_cast<LazyBuffer2D<PointHDR> const&>(src).copyTo(static_cast<LazyBuffer2D<PointHDR>&>(*this), scale, fast);
    lazy_ = true;
    copyState(src);
}

HDRImage::~HDRImage() = default;

// The copy starts its own render count at 1, with no strokes and no presets; cloneHDR() puts the
// presets back afterwards.
void HDRImage::copyState(HDRImage const& src)
{
    formatVersion = src.formatVersion;
    renderVersion = 1;
    parameters = src.parameters;
    neutralRendering = src.neutralRendering;
    iccSaturationFactor = src.iccSaturationFactor;
    colorBoost = src.colorBoost;
    shadowLift = src.shadowLift;
    panoramaMode = src.panoramaMode;
    currentMask = src.currentMask;
    toolStrength = src.toolStrength;
    imageForMasksStale = src.imageForMasksStale;
    visibleMask = src.visibleMask;
    maskInit = src.maskInit;
    preset.reset();
    presetHistory.reset();
    strokeBuffer.setZero();
}

void HDRImage::loadSourceTiles(int x0, int y0, int x1, int y1) const
{
    if (!lazy_ || !tileInitializer_ || x0 >= x1 || y0 >= y1 || width_ <= 0 || height_ <= 0)
        return;
    // Const callers such as the eager copy need current tiles, so the update casts const away and
    // does change this object.
    const_cast<HDRImage*>(this)->updateTiles(x0, y0, x1, y1, width_, height_);
}

int HDRImage::width() const
{
    return width_;
}

int HDRImage::height() const
{
    return height_;
}

int HDRImage::colorFormat() const
{
    return RGB24;
}

std::shared_ptr<Image> HDRImage::clone(float scale, bool fast) const
{
    return std::make_shared<HDRImage>(*this, scale, fast);
}

std::shared_ptr<HDRImage> HDRImage::cloneHDR(float scale, bool fast) const
{
    auto copy = std::make_shared<HDRImage>(*this, scale, fast);
    copy->preset = preset;
    copy->presetHistory = presetHistory;
    return copy;
}

std::shared_ptr<Image> HDRImage::lazyClone(float scale, bool fast) const
{
    return std::make_shared<HDRImage>(*this, scale, fast, true);
}

void HDRImage::updateAverage()
{
    renderCache.updateAverage();
    average = renderCache.average;
}

Histogram const& HDRImage::histogram() const
{
    return renderCache.histogram();
}

void HDRImage::update()
{
    ++renderVersion;
}

void HDRImage::cropSize(int width, int height)
{
    LazyBuffer2D<PointHDR>::cropSize(width, height);
    renderCache.cropSize(width, height);
}

void HDRImage::setIccProfile(IccProfile const& profile)
{
    Image::setIccProfile(profile);
    const float factor = getIccSaturationFactor(profile);
    // A profile that yields NaN or infinity falls back to the neutral factor 1.
    iccSaturationFactor = std::isfinite(factor) ? factor : 1.0f;
}

void HDRImage::forceRefresh(int x0, int y0, int x1, int y1)
{
    const int w = width_, h = height_;
    if (w <= 0 || h <= 0)
        return;
    // Tile range, first inclusive and last exclusive, with x1 itself counted as covered. For w =
    // 200, x0 = 40 and x1 = 96 this gives tx0 = 1 and tx1 = (97 + 31) / 32 = 4, so tiles 1 to 3.
    const int tx0 = std::clamp(x0, 0, w - 1) / 32;
    const int tx1 = (std::clamp(x1 + 1, 0, w) + 31) / 32;
    const int ty0 = std::clamp(y0, 0, h - 1) / 32;
    const int ty1 = (std::clamp(y1 + 1, 0, h) + 31) / 32;
    if (tx1 <= tx0 || ty1 <= ty0)
        return;
    const int columns = tx1 - tx0;
    TileBuffer<PointHDR>* table = tiles_.get();
    const int tilesX = tilesX_;
    // The flat index a runs row by row over the rectangle: with 3 columns, a = 4 is the second
    // row, second column. Each task writes a different tile.
    parallel_for_(
        0, columns * (ty1 - ty0), 1,
        [=](int a) { table[(ty0 + a / columns) * tilesX + tx0 + a % columns].version = 0; }, hardwareThreads());
}

RenderContext HDRImage::renderContext() const
{
    return renderContext(parameters);
}

RenderContext HDRImage::renderContext(Parameters const& p) const
{
    RenderContext c;
    // Only the address is stored, so p must outlive the returned context.
    c.parameters = &p;
    c.iccSaturationFactor = iccSaturationFactor;
    c.colorBoost = colorBoost;
    c.shadowLift = shadowLift;
    c.toolStrength = toolStrength;
    c.currentMask = std::clamp(currentMask, 0, 12);
    c.visibleMask = std::clamp(visibleMask, -1, 12);
    // Mask 0 never counts as initialised, and the size test protects against a shorter maskInit.
    c.currentMaskInit = c.currentMask > 0 && size_t(c.currentMask) < maskInit.size() && maskInit[c.currentMask];
    c.prepare();
    return c;
}

// ---------------------------------------------------------------------------
// Parameters and mask display

void HDRImage::setParameters(Parameters const& p)
{
    parameters = p;
    neutralRendering = false;
    update();
}

void HDRImage::setNeutralParameters(bool on)
{
    neutralRendering = on;
    update();
}

// With mask 0 current the work is only noted as due, whatever now says. With another mask current,
// nothing happens unless now is set.
void HDRImage::basicParametersUpdate(bool now)
{
    if (currentMask == 0)
        imageForMasksStale = true;
    else if (now)
        updateImageForMasks();
}

void HDRImage::updateImageForMasks()
{
    const RenderContext c = renderContext();
    TileBuffer<PointHDR>* table = tiles_.get();
    const int count = tilesCount();
    if (count > 0) {
        // One task per tile, each covering its 32 x 32 = 1024 points.
        parallel_for_(
            0, count, 1, [&c, table](int i) { RenderKernel::updateRenderedRgbBytes(c, table[i].data, 1024); },
            hardwareThreads());
    }
    imageForMasksStale = false;
}

void HDRImage::updateImageForMasks(int mask)
{
    // Pays off the work that basicParametersUpdate() postponed, and only when the mask asked for
    // is not 0.
    if (mask != 0 && imageForMasksStale)
        updateImageForMasks();
}

void HDRImage::setCurrentMask(int k)
{
    currentMask = k;
    update();
}

void HDRImage::setVisibleMask(int k)
{
    visibleMask = k;
    update();
}

void HDRImage::hideMasks()
{
    visibleMask = 0;
    update();
}
