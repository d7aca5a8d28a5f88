#pragma once

// SeriesMemory: whether a whole series can be opened, aligned and merged on this machine.
//
// Each reader judges its own picture alone (MemoryCheck); the loader keeps every frame of
// a series while the rest decode, alignment holds a warped copy of each beside it, and the
// merge holds the frames with its buffers and the document. The loader asks before decoding,
// with the sizes the files declare, and again with the frames it decoded, before anything
// aligns or merges them. Any thread may call it.

#include <QString>

#include <vector>

class Image;

class SeriesMemory {
public:
    // One frame as the loader keeps it: its size after the size reduction and the bytes a
    // pixel of its kept format takes. Width 0: the file does not tell before decoding.
    struct Frame {
        double width = 0.0;
        double height = 0.0;
        double bytesPerPixel = 0.0;
        bool known() const { return width > 0.0 && height > 0.0; }
    };

    // Measured peaks (Release, JPEG series of 2 to 12 frames of 6 megapixels, 8 cores) with
    // room to spare: alignment held at most 16 bytes a pixel beyond two copies of the frames,
    // the merge at most 56 beyond one, its document's 40 included.
    static constexpr double alignmentBytesPerPixel = 24.0;
    static constexpr double mergeBytesPerPixel = 20.0;

    // The frame of path reduced by scale, from its header alone: JPEG, PNG and TIFF through
    // Qt's reader of the file's content, Radiance and OpenEXR through their headers, RAW through
    // the decoder's opening of the file in its process (nothing is unpacked). Other files, and
    // files whose headers do not tell, are unknown.
    static Frame declared(QString const& path, float scale);
    static Frame of(Image const& image);

    // True when the kept frames, their alignment (when aligned, for two or more) and the
    // merge fit in the machine's memory. An unknown frame counts as the largest known one: a series shares
    // one size. Nothing known: true (the frames are judged once decoded).
    static bool fits(std::vector<Frame> const& frames, bool aligned);
};
