#pragma once

// The line buffers of the line passes (increaser, cleaner): each one aligned block of
// inputs Input elements followed by outputs Output elements, kept in memory, listed in
// buffers and queued on the free queue.

#include "HDR-Engine/BlurFilter.h"
#include "HDR-Engine/WorkQueue.h"

#include <type_traits>
#include <vector>

template <class QData>
void addLineBuffers(int count, size_t inputs, size_t outputs, std::vector<AlignedArray<unsigned char>>& memory,
                    std::vector<QData>& buffers, WorkQueue<QData>& freeQueue)
{
    using Input = std::remove_pointer_t<decltype(QData::input)>;
    using Output = std::remove_pointer_t<decltype(QData::output)>;
    const size_t bytes = inputs * sizeof(Input) + outputs * sizeof(Output);
    for (int i = 0; i < count; ++i) {
        memory.push_back(allocateAligned<unsigned char>(bytes));
        unsigned char* block = memory.back().get();
        const QData record{0, 0, reinterpret_cast<Input*>(block),
                           reinterpret_cast<Output*>(block + inputs * sizeof(Input))};
        buffers.push_back(record);
        freeQueue.push(record);
    }
}
