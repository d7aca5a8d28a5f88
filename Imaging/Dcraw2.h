#pragma once

// Dcraw2: a small LibRaw driver with a command-line-style argument vector
// (options, then file names). Each file is opened, unpacked, processed and its
// finished picture handed to the row function as rows of packed 16-bit R, G, B
// triples: rows(width, height, row, samples), on the calling thread.
//
// load returns 0 when every file was delivered, 2 when LibRaw ran out of memory,
// 1 for any other failure. argv must have room for an entry at index argc.
// Exceptions thrown by the row function leave load after everything it holds
// has been released. Messages go to Qt's debug output.
//
// progress, when given, is told on the calling thread how much of the whole load is
// done: growing values up to 1 when the last file's rows have been delivered. It must
// not throw.

#include <functional>

class Dcraw2 {
public:
    int load(int argc, char const** argv, std::function<void(int, int, int, unsigned short*)> rows,
        std::function<void(float)> const& progress = {});

    // The size of the picture load would hand over for each file, from LibRaw's opening of
    // the file alone (nothing is unpacked): size(width, height). Same options and codes.
    int measure(int argc, char const** argv, std::function<void(int, int)> const& size);
};
