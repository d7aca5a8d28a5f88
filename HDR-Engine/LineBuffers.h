#pragma once

// LineBuffers<QData>: the line buffers of a line pass (increaser, cleaner) and the three
// queues that hand them between its workers: free (no line), filled (a line read from
// the image) and done (a computed line, waiting to be written back). Each buffer is one
// aligned block of inputs Input elements followed by outputs Output elements, kept in
// memory here. The queues may be used from any thread; add() only before the workers run.

#include "HDR-Engine/BlurFilter.h"
#include "HDR-Engine/WorkQueue.h"

#include <type_traits>
#include <vector>

template <class QData> class LineBuffers {
public:
    // Adds count buffers and queues them as free.
    void add(int count, size_t inputs, size_t outputs)
    {
        using Input = std::remove_pointer_t<decltype(QData::input)>;
        using Output = std::remove_pointer_t<decltype(QData::output)>;
        const size_t bytes = inputs * sizeof(Input) + outputs * sizeof(Output);
        for (int i = 0; i < count; ++i) {
            memory_.push_back(allocateAligned<unsigned char>(bytes));
            unsigned char* block = memory_.back().get();
            free.push(QData {
                0, 0, reinterpret_cast<Input*>(block), reinterpret_cast<Output*>(block + inputs * sizeof(Input)) });
        }
    }

    WorkQueue<QData> free;
    WorkQueue<QData> filled;
    WorkQueue<QData> done;

private:
    std::vector<AlignedArray<unsigned char>> memory_;
};
