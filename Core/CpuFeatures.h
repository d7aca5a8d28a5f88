#pragma once

// The instruction sets the pixel code has wider paths for, asked of the processor once,
// and a process-wide cap that lowers the widest one the code may use.
//
// Every run-time dispatcher asks usable(); the variants it chooses between compute the
// same bits, so the cap changes only the speed. The cap starts from the environment
// variable OMBRIX_ISA (sse2, sse41, avx, avx2 or avx512; anything else is ignored) and
// tests may lower or raise it with setCap() or IsaCapScope. Thread-safe.

enum class Isa { Sse2 = 0, Sse41 = 1, Avx = 2, Avx2 = 3, Avx512 = 4 };

namespace CpuFeatures {

// The widest set this processor (and the system, for the wider registers) supports; every
// narrower one is supported as well.
Isa detected();
// The widest set the code may use: the detected one, lowered by the cap.
Isa active();
// Whether the code may use isa (isa <= active()).
bool usable(Isa isa);

Isa cap();
void setCap(Isa isa);

// "sse2", "sse41", "avx", "avx2", "avx512".
const char* name(Isa isa);
// The set named text (as name() spells it); false for anything else.
bool parse(const char* text, Isa* isa);

} // namespace CpuFeatures

// Sets the cap for a scope and restores the previous one.
class IsaCapScope {
public:
    explicit IsaCapScope(Isa isa)
        : previous_(CpuFeatures::cap())
    {
        CpuFeatures::setCap(isa);
    }
    ~IsaCapScope() { CpuFeatures::setCap(previous_); }
    IsaCapScope(const IsaCapScope&) = delete;
    IsaCapScope& operator=(const IsaCapScope&) = delete;

private:
    Isa previous_;
};
