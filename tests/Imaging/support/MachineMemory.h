#pragma once

#include "Imaging/MemoryCheck.h"

namespace TestSupport {

// While it lives, the readers see a machine of the given memory.
class MachineMemory {
public:
    explicit MachineMemory(qint64 bytes) { MemoryCheck::setMachineMemory(bytes); }
    ~MachineMemory() { MemoryCheck::setMachineMemory(0); }
    MachineMemory(const MachineMemory&) = delete;
    MachineMemory& operator=(const MachineMemory&) = delete;
};

} // namespace TestSupport
