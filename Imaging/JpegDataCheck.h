#pragma once

// JpegDataCheck: whether a JPEG's coded data holds its whole picture.
//
// libjpeg decodes a scan that ends early (a cut file with its end marker put back, a
// progressive file without its last scans) into a whole picture, the missing part grey
// or noise, and only warns. This check entropy-decodes the file with libjpeg (no inverse
// DCT, no colour conversion) and refuses what those warnings show. It holds the file's
// coefficients while it runs (2 bytes a sample) and frees them before it returns. Any
// thread may call it.

#include <QtGlobal>

class JpegDataCheck {
public:
    // True when every scan's coded data reaches its last block and every coefficient of
    // every component arrives: no corrupt-data warning of libjpeg (data ending before
    // its scan, bad codes, restart markers out of order, impossible progressions), no
    // arithmetic-coded scan that meets a marker with rows left and decodes more than a
    // plain stretch after it (the zero bytes an encoder leaves out at a scan's end), every
    // component in a scan, and a progressive file refined to full precision. Scans no
    // encoder writes (a band sent again, far more scans than the bands need) fail before
    // they are decoded. Harmless
    // warnings (bytes before a marker, an unknown Adobe transform, a damaged ICC
    // segment) pass. False also when libjpeg cannot read the file at all.
    static bool isComplete(uchar const* data, qint64 size);
    // The same for a picture that must be width pixels wide (0: any) and minimumHeight to
    // maximumHeight high (a strip or tile of a TIFF file); another frame size fails
    // before anything is allocated for it.
    static bool isComplete(uchar const* data, qint64 size, qint64 width, qint64 minimumHeight, qint64 maximumHeight);
};
