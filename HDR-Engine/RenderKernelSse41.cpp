// The kernels built for SSE4.1; only called after the processor was checked.
#include "HDR-Engine/Parameters.h"
#include "HDR-Engine/PointHDR.h"
#include "HDR-Engine/RenderKernel.h"
#include "Imaging/ColorRGB.h"

#include <emmintrin.h>
#include <smmintrin.h>
#include <type_traits>

const RenderKernel::Table& RenderKernel::sse41Table();

#define KERNEL_SSE41 1
#define KERNEL_NAMESPACE RenderKernelSse41
#include "HDR-Engine/RenderKernelBody.h"

const RenderKernel::Table& RenderKernel::sse41Table()
{
    return RenderKernelSse41::table;
}
