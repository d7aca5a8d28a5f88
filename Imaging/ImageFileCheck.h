#pragma once

// ImageFileCheck: what an image file's own structure says before it is decoded.
//
// Qt's JPEG, BMP and GIF readers return a picture for a file that ends early,
// with the missing part filled in, and only print a warning; some readers also
// allocate a picture (or a chunk) larger than the size Qt reports before they
// find the file wanting. These checks walk the file's structure instead: whether
// it holds its whole first picture, and the size its decoder will allocate.
// Damage that the structure does not show (wrong bytes inside the coded data) is
// left to the decoders. Any thread may call them.

#include <QByteArray>

class ImageFileCheck {
public:
    struct Survey {
        // False when the file ends before its first picture does, cannot be read, or
        // holds what its decoder refuses only after allocating the picture.
        bool complete = true;
        // The size the decoder allocates for; -1 when the walk cannot tell (then Qt's
        // own answer stands).
        qint64 width = -1;
        qint64 height = -1;
    };

    // The survey of a file's bytes, of the Qt format name given ("jpeg", "bmp", "gif",
    // "png", "ico", "cur", "icns", "webp", "tga", "xbm", "pbm", "pgm", "ppm"). Other
    // formats are not walked: complete, size unknown.
    static Survey survey(QByteArray const& format, uchar const* data, qint64 size);
    // survey(...).complete.
    static bool isComplete(QByteArray const& format, uchar const* data, qint64 size);

private:
    static Survey jpegSurvey(uchar const* data, qint64 size);
    static bool jpegIsComplete(uchar const* data, qint64 size, Survey& s);
    static Survey bmpSurvey(uchar const* data, qint64 size);
    static Survey gifSurvey(uchar const* data, qint64 size);
    static Survey pngSurvey(uchar const* data, qint64 size);
    static Survey icoSurvey(uchar const* data, qint64 size);
    static Survey icnsSurvey(uchar const* data, qint64 size);
};
