#pragma once

// RawDecoderProcess: decodes a camera RAW file in ombrix-raw-decoder, a process of its own, so
// that a crash, a hang or an exhausted memory in LibRaw never takes the program down.
//
// run starts the decoder with Dcraw2's options and file (arguments, without a program name)
// and hands what it sends to rows and progress on the calling thread, as Dcraw2::load does,
// and returns the same codes: 0 delivered, 2 out of memory, 1 for anything else, including a
// decoder that dies, sends nonsense or stays silent for two minutes; notStarted when no
// decoder could be started. The decoder is trusted no further than a file: rows sees one
// size, which the memory rule allows for the 16-bit picture the rows build, and each row of
// it at most once; 0 means every row arrived. The decoder is always ended and reaped before
// run returns or passes on an exception from rows or progress. Any number of threads may run
// decoders at once.
//
// The decoder is OMBRIX_RAW_DECODER when set; else the one installed in the GNU libexec
// folder beside the program's bin folder, or the one next to the program; else the fallback
// that the build tree's tests, benchmarks and fuzzers set (RawDecoderBuildPath.cpp).

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

class RawDecoderProcess {
public:
    static constexpr int notStarted = 3;

    static int run(std::vector<QByteArray> const& arguments,
        std::function<void(int, int, int, unsigned short*)> const& rows, std::function<void(float)> const& progress);

    // The size of the picture run would deliver with the same arguments, as the decoder reads it
    // from the file without decoding (one file). False when it cannot tell: a file it cannot
    // open, a decoder that cannot start, dies or sends anything else.
    static bool measure(std::vector<QByteArray> const& arguments, int& width, int& height);

    // The decoder run starts, or an empty string when none is found.
    static QString decoderPath();

    // The last place decoderPath looks; set once, before any decoding.
    static void setFallbackPath(QString const& path);
};
