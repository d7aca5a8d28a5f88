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

HDRImage::HDRImage(Buffer2D<PointHDR>& pixels, bool panorama)
    : Image()
    , Buffer2D<PointHDR>(std::move(pixels))
    , renderCache(width_, height_)
    , strokeBuffer(width_, height_)
    , panoramaMode(panorama)
{
    strokeBuffer.setZero();
}

namespace {

inline void channelsOf(const PointHDR& p, float* g)
{
    for (int k = 0; k < 8; ++k)
        g[k] = float(p.word(k));
    for (int k = 8; k < 24; ++k)
        g[k] = float(p.byte(k + 8));
}

// Buffer2D::resizeTo's area means for a shrinking factor, with the same arithmetic in the same
// order, all channels at once: each source row's horizontal interpolations are computed once
// and serve as the bottom of one sample row and the top of the next.
void shrinkRecords(const Buffer2D<PointHDR>& src, Buffer2D<PointHDR>& dst, float scaleFactor)
{
    using Ch = ResampleChannels<PointHDR>;
    constexpr int n = Ch::count;
    const int W = src.width_, H = src.height_;
    const int dw = (int)(float(W) * scaleFactor), dh = (int)(float(H) * scaleFactor);
    if (dw <= 0 || dh <= 0)
        return;
    const float inv = 1.0f / scaleFactor;
    parallel_for_(
        0, dh, 1,
        [&](int y) {
            const float uy = float(y) * inv;
            const int y0 = (int)uy;
            const int y1 = std::min(std::max(y0 + 1, (int)((inv + uy) + 0.5f)), std::max(H, y0 + 1));
            const float fy = uy - float(y0);
            std::vector<float> rowA, rowB;
            for (int x = 0; x < dw; ++x) {
                const float ux = float(x) * inv;
                const int x0 = (int)ux;
                const int x1 = std::min(std::max(x0 + 1, (int)((inv + ux) + 0.5f)), std::max(W, x0 + 1));
                const float fx = ux - float(x0);
                const int cols = x1 - x0;
                rowA.resize(size_t(cols) * n);
                rowB.resize(size_t(cols) * n);
                auto interpolateRow = [&](int r, float* out) {
                    for (int i = 0; i < cols; ++i) {
                        const int sx = x0 + i, sx1 = std::min(sx + 1, W - 1);
                        float a[n], b[n];
                        channelsOf(elementOf(src, sx, r), a);
                        channelsOf(elementOf(src, sx1, r), b);
                        float* o = out + size_t(i) * n;
                        for (int k = 0; k < n; ++k)
                            o[k] = b[k] * fx + a[k] * (1.0f - fx);
                    }
                };
                float sums[n] = {};
                float* top = rowA.data();
                float* bottom = rowB.data();
                interpolateRow(y0, top);
                for (int sy = y0; sy < y1; ++sy) {
                    interpolateRow(std::min(sy + 1, H - 1), bottom);
                    for (int i = 0; i < cols; ++i) {
                        const float* t = top + size_t(i) * n;
                        const float* b = bottom + size_t(i) * n;
                        // The sample as the element type keeps it: words wrap, bytes clamp.
                        for (int k = 0; k < 8; ++k)
                            sums[k] += float((unsigned short)truncToInt(b[k] * fy + t[k] * (1.0f - fy)));
                        for (int k = 8; k < n; ++k)
                            sums[k] += float(std::clamp(truncToInt(b[k] * fy + t[k] * (1.0f - fy)), 0, 255));
                    }
                    std::swap(top, bottom);
                }
                const float r = 1.0f / float(cols * (y1 - y0));
                PointHDR out {};
                for (int k = 0; k < n; ++k)
                    Ch::put(out, k, sums[k] * r);
                elementOf(dst, x, y) = out;
            }
        },
        hardwareThreads());
}

} // namespace

HDRImage::HDRImage(HDRImage const& src, float scale, bool fast)
    : Image(static_cast<Image const&>(src))
    , Buffer2D<PointHDR>((int)(float(src.width_) * scale), (int)(float(src.height_) * scale))
    , renderCache(width_, height_)
    , strokeBuffer(width_, height_)
{
    // An eager copy reads the source's tile memory: bring a lazy source up to date first.
    src.loadSourceTiles(0, 0, src.width_, src.height_);
    if (scale != 1.0f && !fast && 1.0f / scale > 1.0f)
        shrinkRecords(src, *this, scale);
    else
        src.Buffer2D<PointHDR>::copyTo(static_cast<Buffer2D<PointHDR>&>(*this), scale, fast);
    copyState(src);
}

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
    iccSaturationFactor = std::isfinite(factor) ? factor : 1.0f;
}

void HDRImage::forceRefresh(int x0, int y0, int x1, int y1)
{
    const int w = width_, h = height_;
    if (w <= 0 || h <= 0)
        return;
    const int tx0 = std::clamp(x0, 0, w - 1) / 32;
    const int tx1 = (std::clamp(x1 + 1, 0, w) + 31) / 32;
    const int ty0 = std::clamp(y0, 0, h - 1) / 32;
    const int ty1 = (std::clamp(y1 + 1, 0, h) + 31) / 32;
    if (tx1 <= tx0 || ty1 <= ty0)
        return;
    const int columns = tx1 - tx0;
    TileBuffer<PointHDR>* table = tiles_.get();
    const int tilesX = tilesX_;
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
    c.parameters = &p;
    c.iccSaturationFactor = iccSaturationFactor;
    c.colorBoost = colorBoost;
    c.shadowLift = shadowLift;
    c.toolStrength = toolStrength;
    c.currentMask = std::clamp(currentMask, 0, 12);
    c.visibleMask = std::clamp(visibleMask, -1, 12);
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
        parallel_for_(
            0, count, 1, [&c, table](int i) { RenderKernel::updateRenderedRgbBytes(c, table[i].data, 1024); },
            hardwareThreads());
    }
    imageForMasksStale = false;
}

void HDRImage::updateImageForMasks(int mask)
{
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
