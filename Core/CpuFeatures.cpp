/*
 * Finds the processor's widest instruction set once, keeps an atomic cap beside it, and answers
 * queries with the lower of the two. Isa values serve both as ranks to compare and as indexes into
 * kNames, so the two orders must match. The environment is read once, on first use of the cap.
 */
#include "Core/CpuFeatures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kNames[] = { "sse2", "sse41", "avx", "avx2", "avx512" };

// The compiler's run-time check reads cpuid and, for AVX and AVX-512, whether the system
// saves the wider registers (xgetbv).
Isa detect()
{
    __builtin_cpu_init();
    // AVX2 is required too, because usable() then accepts every lower rank.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2"))
        return Isa::Avx512;
    if (__builtin_cpu_supports("avx2"))
        return Isa::Avx2;
    if (__builtin_cpu_supports("avx"))
        return Isa::Avx;
    if (__builtin_cpu_supports("sse4.1"))
        return Isa::Sse41;
    return Isa::Sse2;
}

int initialCap()
{
    // parse() leaves isa alone on unknown text, so this default, the highest rank, caps nothing.
    Isa isa = Isa::Avx512;
    if (const char* text = std::getenv("OMBRIX_ISA"))
        CpuFeatures::parse(text, &isa);
    return int(isa);
}

std::atomic<int>& capValue()
{
    static std::atomic<int> value { initialCap() };
    return value;
}

} // namespace

namespace CpuFeatures {

Isa detected()
{
    static const Isa isa = detect();
    return isa;
}

Isa active()
{
    const int widest = int(detected()), limit = capValue().load(std::memory_order_relaxed);
    // Detected Avx2 (3) with cap Sse41 (1) gives Sse41; with cap Avx512 (4) it gives Avx2.
    return Isa(widest < limit ? widest : limit);
}

bool usable(Isa isa)
{
    return int(isa) <= int(active());
}

Isa cap()
{
    return Isa(capValue().load(std::memory_order_relaxed));
}

void setCap(Isa isa)
{
    capValue().store(int(isa), std::memory_order_relaxed);
}

const char* name(Isa isa)
{
    return kNames[int(isa)];
}

bool parse(const char* text, Isa* isa)
{
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(text, kNames[i]) == 0) {
            *isa = Isa(i);
            return true;
        }
    return false;
}

} // namespace CpuFeatures
