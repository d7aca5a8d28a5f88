#include "HDR-Engine/RenderKernel.h"

#include "Imaging/Image.h"

void RenderContext::prepare()
{
    enabledCount = 0;
    for (int t = 0; t < 24; ++t)
        tablePresent[t] = false;
    if (!parameters)
        return;
    // Flag j guards table (j + 3) mod 24.
    for (int j = 0; j < 24; ++j)
        tablePresent[(j + 3) % 24] = !parameters->tableEmpty[j];
    for (int k = 1; k <= 12; ++k)
        if (parameters->maskBlocks[k - 1].enabled)
            enabledMasks[enabledCount++] = k;
}

bool kernelIsaSupported(KernelIsa isa)
{
    if (isa == KernelIsa::Sse2)
        return true;
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}

KernelIsa defaultKernelIsa()
{
    static const KernelIsa isa = kernelIsaSupported(KernelIsa::Sse41) ? KernelIsa::Sse41 : KernelIsa::Sse2;
    return isa;
}

namespace RenderKernel {

namespace {

const Table& tableFor(KernelIsa isa)
{
    if (isa == KernelIsa::Sse41 && kernelIsaSupported(KernelIsa::Sse41))
        return sse41Table();
    return sse2Table();
}

} // namespace

void renderPixels(const RenderContext& c, const PointHDR* src, RGB24* dst, int count, KernelIsa isa)
{
    tableFor(isa).full[0](c, src, dst, count);
}
void renderPixels(const RenderContext& c, const PointHDR* src, RGB32* dst, int count, KernelIsa isa)
{
    tableFor(isa).full[1](c, src, dst, count);
}
void renderPixels(const RenderContext& c, const PointHDR* src, RGB48* dst, int count, KernelIsa isa)
{
    tableFor(isa).full[2](c, src, dst, count);
}
void renderPixels(const RenderContext& c, const PointHDR* src, RGB96* dst, int count, KernelIsa isa)
{
    tableFor(isa).full[3](c, src, dst, count);
}

void renderPixelsNeutral(const RenderContext& c, const PointHDR* src, RGB24* dst, int count, KernelIsa isa)
{
    tableFor(isa).neutral[0](c, src, dst, count);
}
void renderPixelsNeutral(const RenderContext& c, const PointHDR* src, RGB32* dst, int count, KernelIsa isa)
{
    tableFor(isa).neutral[1](c, src, dst, count);
}
void renderPixelsNeutral(const RenderContext& c, const PointHDR* src, RGB48* dst, int count, KernelIsa isa)
{
    tableFor(isa).neutral[2](c, src, dst, count);
}
void renderPixelsNeutral(const RenderContext& c, const PointHDR* src, RGB96* dst, int count, KernelIsa isa)
{
    tableFor(isa).neutral[3](c, src, dst, count);
}

void renderPixel(const RenderContext& c, const PointHDR& p, unsigned char rgb[3], bool neutral, KernelIsa isa)
{
    tableFor(isa).pixel(c, p, rgb, neutral);
}

void updateRenderedRgbBytes(const RenderContext& c, PointHDR* records, int count, KernelIsa isa)
{
    tableFor(isa).rgbBytes(c, records, count);
}

RGB96 colorAtPixel(const RenderContext& c, const PointHDR& p, KernelIsa isa)
{
    float rgb[3];
    tableFor(isa).colorAt(c, p, rgb);
    return RGB96{rgb[0], rgb[1], rgb[2]};
}

RGB96 neutralConversion(const PointHDR& p)
{
    const float Y = float(p.Y) / 65535.0f;
    const float cr = float(p.Cr) / 65535.0f - 0.5f;
    const float cb = float(p.Cb) / 65535.0f - 0.5f;
    const float r = ((Y + 1.402f * cr) - Y) * 1.4f + Y;
    const float g = ((Y + (-0.34414f * cb - 0.71414f * cr)) - Y) * 1.4f + Y;
    const float b = ((Y + 1.772f * cb) - Y) * 1.4f + Y;
    return RGB96{r, g, b};
}

} // namespace RenderKernel
