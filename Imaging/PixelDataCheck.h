#pragma once

// PixelDataCheck: whether a file's coded pixel data holds every pixel its header
// declares, for the formats whose Qt decoders fill a shortfall in silently (GIF, BMP
// runs, icon bitmaps, Targa, XBM), and the walk of WebP's chunks, whose reader
// allocates an animation's canvas when it is asked for the size. The data walked is
// the whole file unless said otherwise; nothing is decoded into pixels. Any thread
// may call them.

#include "Imaging/ImageFileCheck.h"

class PixelDataCheck {
public:
    // The LZW codes of a GIF frame, from its code-size byte on through its sub-blocks:
    // true when they give at least pixels pixels before the end code or the last block.
    static bool gifFrameIsWhole(uchar const* data, qint64 size, qint64 pixels);
    // The runs of an RLE8 (depth 8) or RLE4 (depth 4) bitmap of width x height: true
    // when they write every pixel before the end of the bitmap or of the data.
    static bool bmpRunsAreWhole(uchar const* runs, qint64 size, qint64 width, qint64 height, int depth);
    // A bitmap inside an icon file (header, colours, rows, mask rows): true when its
    // rows and mask rows are all within size.
    static bool iconBitmapIsWhole(uchar const* bitmap, qint64 size);

    // Targa, XBM and WebP files: their size and whether they hold all their pixels
    // (for WebP: whether every chunk lies inside the file; its decoder refuses short data).
    static ImageFileCheck::Survey tgaSurvey(uchar const* data, qint64 size);
    static ImageFileCheck::Survey xbmSurvey(uchar const* data, qint64 size);
    static ImageFileCheck::Survey webpSurvey(uchar const* data, qint64 size);
    // Netpbm files (PBM, PGM, PPM): the size the header declares; the data is left to the
    // decoder, which refuses it short. Unknown size when the header does not parse.
    static ImageFileCheck::Survey netpbmSurvey(uchar const* data, qint64 size);
    // WBMP files: the size the header declares (unknown when it is no WBMP header of type
    // 0) and whether the rows are all there. Qt knows a WBMP only when its rows fill the
    // file exactly, so a cut one is told by this header alone.
    static ImageFileCheck::Survey wbmpSurvey(uchar const* data, qint64 size);
};
