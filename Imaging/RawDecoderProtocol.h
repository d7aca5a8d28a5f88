#pragma once

// RawDecoderProtocol: the messages ombrix-raw-decoder writes to its standard output for
// RawDecoderProcess. Each message is a header and size bytes of payload, in the machine's
// own byte order (both ends are the same build):
//   Progress: float, the share of the decoding done, as Dcraw2 tells it;
//   Rows:     int32 width, height, row, then width 16-bit R, G, B triples;
//   Size:     int32 width, height, the picture a file would give (started with --size);
//   End:      int32, Dcraw2's result (0 delivered, 1 failed, 2 out of memory).
// Every size is even, so that the samples of rows read in place stay 16-bit aligned.

#include <cstdint>

namespace RawDecoderProtocol {

enum Kind : uint32_t { Progress = 1, Rows = 2, End = 3, Size = 4 };

struct Header {
    uint32_t kind;
    uint32_t size;
};

constexpr uint32_t rowsHeadSize = 3 * sizeof(int32_t);

// The largest payload the reader accepts: a row of 2^22 pixels.
constexpr uint32_t maxPayload = rowsHeadSize + (uint32_t(1) << 22) * 6;

} // namespace RawDecoderProtocol
