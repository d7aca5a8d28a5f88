#pragma once

// The calling thread's stack as text, a frame per line: the module, the offset into it (for
// addr2line -e <module>) and the nearest exported symbol. Under the sanitizers their own
// symbolised stack goes to standard error as well.

#include <QString>

#include <cstdint>
#include <cstdio>

#include <dlfcn.h>
#include <execinfo.h>

extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

inline QString stackText()
{
    if (__sanitizer_print_stack_trace) {
        __sanitizer_print_stack_trace();
        std::fflush(stderr);
    }
    void* frames[64];
    int const count = backtrace(frames, 64);
    QString text;
    for (int i = 1; i < count; ++i) {
        Dl_info info {};
        if (dladdr(frames[i], &info) && info.dli_fname) {
            auto const offset = std::uintptr_t(frames[i]) - std::uintptr_t(info.dli_fbase);
            text += QString("  #%1 %2+0x%3 %4\n")
                        .arg(i)
                        .arg(QString::fromLocal8Bit(info.dli_fname))
                        .arg(qulonglong(offset), 0, 16)
                        .arg(info.dli_sname ? QString::fromLocal8Bit(info.dli_sname) : QString());
        } else {
            text += QString("  #%1 %2\n").arg(i).arg(qulonglong(std::uintptr_t(frames[i])), 0, 16);
        }
    }
    return text;
}
