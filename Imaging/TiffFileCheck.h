#pragma once

// TiffFileCheck: whether the first picture of a TIFF file is one the reader can vouch for.
//
// libtiff decodes JPEG strips and tiles that end early into whole pictures, grey below
// the cut, and only warns; other codecs (fax, the newer ones) fill in or stop as they
// see fit. Only the codings photographs are saved in are read: uncompressed, LZW,
// Deflate, PackBits and JPEG, whose strips and tiles are checked here with libjpeg.
// Any thread may call it.

#include <QString>

class TiffFileCheck {
public:
    enum class Verdict {
        Readable, // left to libtiff, which refuses what it cannot read
        Unsupported, // a compression the reader does not vouch for
        Incomplete, // a JPEG strip or tile without its whole picture
    };

    static Verdict check(QString const& path);
    static Verdict check(uchar const* data, qint64 size);
};
