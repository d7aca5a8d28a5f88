#pragma once

// Precondition checks of the buffer and image templates. They stay on in every
// build: a violated one prints the condition and stops the program.

[[noreturn]] void coreAssertFailed(const char* condition, const char* function, const char* file);

#define CORE_CHECK(condition, function, file)                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            coreAssertFailed(#condition, function, file);                                                              \
    } while (false)
