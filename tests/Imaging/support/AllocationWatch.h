#pragma once

// The largest single allocation since the last reset, and the bytes of all of them, seen
// through the hooks of AddressSanitizer; in builds without it, available() is false and
// nothing is seen.

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (sanitizer/allocator_interface.h, not installed with GCC).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
#endif

namespace TestSupport {

class AllocationWatch {
public:
    static bool available()
    {
#if defined(__SANITIZE_ADDRESS__)
        return installed_ != 0;
#else
        return false;
#endif
    }
    static void reset()
    {
        largest_ = 0;
        total_ = 0;
    }
    static size_t largest()
    {
        return largest_.load();
    }
    static size_t total()
    {
        return total_.load();
    }

private:
    static void allocated(const volatile void*, size_t size)
    {
        total_ += size;
        size_t seen = largest_.load();
        while (size > seen && !largest_.compare_exchange_weak(seen, size)) { }
    }
    static void freed(const volatile void*)
    {
    }

    static inline std::atomic<size_t> largest_ { 0 };
    static inline std::atomic<size_t> total_ { 0 };
#if defined(__SANITIZE_ADDRESS__)
    static inline const int installed_ = __sanitizer_install_malloc_and_free_hooks(allocated, freed);
#endif
};

} // namespace TestSupport
