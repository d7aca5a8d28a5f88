// The kernels built for SSE2, which every x86-64 processor has.
#include <type_traits>

#define KERNEL_SSE41 0
#define KERNEL_NAMESPACE RenderKernelSse2
#include "HDR-Engine/RenderKernelBody.h"

const RenderKernel::Table& RenderKernel::sse2Table()
{
    return RenderKernelSse2::table;
}
