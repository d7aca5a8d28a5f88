#pragma once

// EmbeddedMetadataCheck: whether the metadata a file carries compressed unpacks to a size
// such data has, measured before ExifTool reads the file. ExifTool unpacks a PNG's colour
// profile and text chunks whole into memory (and writes a profile out as it is): a chunk
// of a megabyte can unpack to gigabytes. A profile takes kilobytes, text a few hundred.
// Reads the file without mapping it and unpacks no more than the limit. Any thread may
// call it.

#include <QString>

class EmbeddedMetadataCheck {
public:
    // Most that a file's compressed profile and text chunks may unpack to, together.
    static constexpr qint64 limit = qint64(16) << 20;

    // False when path is a PNG file whose iCCP, zTXt and compressed iTXt chunks unpack
    // to more than limit bytes together, or hold more than that packed; true otherwise
    // (also for files that are no PNG or cannot be read: ExifTool judges those).
    static bool fits(QString const& path);
};
