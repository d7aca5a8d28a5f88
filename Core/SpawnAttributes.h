#pragma once

// The start-up state of a program started with posix_spawn: no blocked signals and
// SIGPIPE back to its default, whatever the starting thread had; optionally a session of
// its own. Owns the attribute object for its lifetime.

#include <spawn.h>

class SpawnAttributes {
public:
    explicit SpawnAttributes(bool newSession);
    ~SpawnAttributes();
    SpawnAttributes(SpawnAttributes const&) = delete;
    SpawnAttributes& operator=(SpawnAttributes const&) = delete;

    // False when the system could not set them up; then nothing may be started with them.
    bool valid() const { return valid_; }
    posix_spawnattr_t const* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool initialized_ = false;
    bool valid_ = false;
};
