#pragma once

// TiffFileCheck: whether the first picture of a TIFF file is one the reader can vouch for.
//
// libtiff decodes JPEG strips and tiles that end early into whole pictures, grey below
// the cut, and only warns; other codecs (fax, the newer ones) fill in or stop as they
// see fit. Only the codings photographs are saved in are read: uncompressed, LZW,
// Deflate, PackBits and JPEG, whose strips and tiles are checked here with libjpeg.
// The directory is read by libtiff itself, from the bytes given, so every tag type and
// count is taken as the decoder will take it. Samples Qt cannot hold (floating point)
// are unsupported. Any thread may call it.

#include <QtGlobal>

class TiffFileCheck {
public:
    enum class Verdict {
        Readable, // left to libtiff, which refuses what it cannot read
        Unsupported, // a compression or a kind of sample the reader does not vouch for
        Incomplete, // a JPEG strip or tile without its whole picture, or no directory libtiff reads
    };

    static Verdict check(uchar const* data, qint64 size);
};
