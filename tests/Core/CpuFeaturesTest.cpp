// The detected instruction sets agree with what the system reports, and the cap lowers
// and restores the sets the code may use.
#include "Core/CpuFeatures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The flags line of the first processor in /proc/cpuinfo, with a space on either side.
std::string cpuinfoFlags()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("flags", 0) == 0)
            return " " + line.substr(line.find(':') + 1) + " ";
    return std::string();
}

TEST(CpuFeatures, DetectedSetsAgreeWithTheSystem)
{
    const std::string flags = cpuinfoFlags();
    if (flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo";
    const struct {
        Isa isa;
        const char* flag;
    } sets[]
        = { { Isa::Sse41, " sse4_1 " }, { Isa::Avx, " avx " }, { Isa::Avx2, " avx2 " }, { Isa::Avx512, " avx512f " } };
    for (const auto& s : sets)
        EXPECT_EQ(CpuFeatures::detected() >= s.isa, flags.find(s.flag) != std::string::npos) << s.flag;
}

TEST(CpuFeatures, CapLowersTheActiveSetAndIsRestored)
{
    const Isa before = CpuFeatures::cap();
    {
        IsaCapScope cap(Isa::Sse2);
        EXPECT_EQ(CpuFeatures::active(), Isa::Sse2);
        EXPECT_TRUE(CpuFeatures::usable(Isa::Sse2));
        EXPECT_FALSE(CpuFeatures::usable(Isa::Sse41));
        {
            IsaCapScope wider(Isa::Avx512);
            EXPECT_EQ(CpuFeatures::active(), CpuFeatures::detected());
        }
        EXPECT_EQ(CpuFeatures::cap(), Isa::Sse2);
    }
    EXPECT_EQ(CpuFeatures::cap(), before);
    // The cap never raises the active set above what the processor has.
    IsaCapScope widest(Isa::Avx512);
    EXPECT_EQ(CpuFeatures::active(), CpuFeatures::detected());
    EXPECT_TRUE(CpuFeatures::usable(CpuFeatures::detected()));
}

} // namespace
