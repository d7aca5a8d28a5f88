/*
 * Keeps two results apart: initialized_ decides whether the destructor frees the attribute object,
 * valid_ whether every setting was accepted.
 */
#include "Core/SpawnAttributes.h"

#include <csignal>

SpawnAttributes::SpawnAttributes(bool newSession)
{
    initialized_ = posix_spawnattr_init(&attributes_) == 0;
    if (!initialized_)
        return;
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession)
        flags |= POSIX_SPAWN_SETSID;
    // The mask and the default set take effect only through their flags, so setflags must succeed
    // too.
    valid_ = posix_spawnattr_setsigmask(&attributes_, &none) == 0
        && posix_spawnattr_setsigdefault(&attributes_, &pipe) == 0
        && posix_spawnattr_setflags(&attributes_, flags) == 0;
}

SpawnAttributes::~SpawnAttributes()
{
    if (initialized_)
        posix_spawnattr_destroy(&attributes_);
}
