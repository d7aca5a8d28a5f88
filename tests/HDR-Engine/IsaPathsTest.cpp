// The instruction-set cap reaches every path, from the environment too, and a rendered
// tile set is the same on every path.
#include "Core/CpuFeatures.h"
#include "HDR-Engine/ContrastCleaner.h"
#include "HDR-Engine/ContrastIncreaser.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/RenderKernel.h"

#include "HDR-Engine/HDRImageTestSupport.h"
#include "HDR-Engine/IsaPaths.h"

#include <gtest/gtest.h>

// glibc's header spells the type _Bool, which clang does not accept in C++.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif

#include <cstdlib>
#include <cstring>

using namespace HDRImageTest;

namespace {

using Kernel = ContrastIncreaser::Kernel;

TEST(IsaPaths, CapLowersEveryDispatcher)
{
    {
        // The cap lasts until the closing brace, so the checks below the block no longer run under
        // it.
        IsaCapScope cap(Isa::Sse2);
        EXPECT_EQ(CpuFeatures::active(), Isa::Sse2);
        EXPECT_FALSE(kernelIsaSupported(KernelIsa::Sse41));
        EXPECT_EQ(defaultKernelIsa(), KernelIsa::Sse2);
        EXPECT_EQ(ContrastIncreaser::bestKernel(), Kernel::Sse2);
        EXPECT_EQ(ContrastCleaner::vectorWidth(), 128);
    }
    const Isa widest = CpuFeatures::detected();
    // Asking for the widest set also lifts a lower cap taken from the environment; the
    // expectations that follow depend on what the processor has, not on how the run was started.
    IsaCapScope cap(Isa::Avx512);
    EXPECT_EQ(kernelIsaSupported(KernelIsa::Sse41), widest >= Isa::Sse41);
    EXPECT_EQ(ContrastIncreaser::kernelAvailable(Kernel::Avx), widest >= Isa::Avx);
    EXPECT_EQ(ContrastIncreaser::kernelAvailable(Kernel::Avx512), widest >= Isa::Avx512);
    // AVX2 alone adds no width here: a processor that stops at AVX2 gives 256, one that stops at
    // SSE4.1 gives 128.
    EXPECT_EQ(ContrastCleaner::vectorWidth(), widest >= Isa::Avx512 ? 512 : widest >= Isa::Avx ? 256 : 128);
}

// Run with OMBRIX_ISA and GLIBC_TUNABLES set (the narrow-paths test run), both take effect.
TEST(IsaPaths, EnvironmentLowersTheCapAndLibm)
{
    const char* isaText = std::getenv("OMBRIX_ISA");
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (!isaText && !tunables)
        GTEST_SKIP() << "neither OMBRIX_ISA nor GLIBC_TUNABLES is set";
    // Stays unset until parse() succeeds; the ASSERT leaves the test before an unset value could
    // be compared.
    Isa isa;
    if (isaText) {
        ASSERT_TRUE(CpuFeatures::parse(isaText, &isa)) << isaText;
        EXPECT_EQ(CpuFeatures::cap(), isa);
    }
    // A minus before a feature name in the tunable switches that feature off for glibc.
    // CPU_FEATURE_ACTIVE reports what glibc will use, not merely what the processor offers.
    if (tunables && std::strstr(tunables, "-FMA")) {
        EXPECT_FALSE(CPU_FEATURE_ACTIVE(FMA));
    }
    if (tunables && std::strstr(tunables, "-AVX2")) {
        EXPECT_FALSE(CPU_FEATURE_ACTIVE(AVX2));
    }
}

TEST(IsaPaths, NamesRoundTrip)
{
    for (Isa isa : { Isa::Sse2, Isa::Sse41, Isa::Avx, Isa::Avx2, Isa::Avx512 }) {
        Isa parsed = Isa::Sse2;
        EXPECT_TRUE(CpuFeatures::parse(CpuFeatures::name(isa), &parsed));
        EXPECT_EQ(parsed, isa);
    }
    // Starts at a value other than the lowest set, so that a failed parse() that reset its output
    // would show.
    Isa unchanged = Isa::Avx;
    EXPECT_FALSE(CpuFeatures::parse("avx3", &unchanged));
    EXPECT_FALSE(CpuFeatures::parse("", &unchanged));
    EXPECT_EQ(unchanged, Isa::Avx);
}

// The whole picture rendered through the tile cache, with the look parameters.
std::vector<unsigned int> renderTiles(Isa isa)
{
    // Set before the picture exists and held until the words are returned, so that set-up and
    // rendering both run under the same cap.
    IsaCapScope cap(isa);
    auto image = syntheticImage(300, 200);
    image->setParameters(lookParameters());
    Rows32 rows(300, 200);
    image->copyToRGB32(rows.callback(), 0, 0, 300, 200, 1.0f, nullptr);
    return rows.words;
}

TEST(IsaPaths, TileSetRendersAlikeOnEveryPath)
{
    const std::vector<unsigned int> reference = renderTiles(Isa::Sse2);
    for (Isa isa : IsaPaths::wider()) {
        const std::vector<unsigned int> words = renderTiles(isa);
        // Words lie row by row, 300 to a row: index 601 is pixel (1, 2).
        for (size_t i = 0; i < words.size(); ++i)
            if (words[i] != reference[i]) {
                ADD_FAILURE() << CpuFeatures::name(isa) << ": pixel (" << i % 300 << ", " << i / 300 << ") " << std::hex
                              << words[i] << " vs " << reference[i];
                // One pixel per set is enough; ADD_FAILURE does not end the test, so the wider
                // sets are still compared.
                break;
            }
    }
}

} // namespace
