#pragma once

// EmbeddedMetadataCheck: whether the metadata a file carries is of a size and number such
// data has, measured before ExifTool reads the file. ExifTool unpacks a PNG's colour profile
// and text chunks whole into memory (and writes a profile out as it is): a chunk of a
// megabyte can unpack to gigabytes. It also takes each chunk on its own: hundreds of
// thousands of tiny text chunks keep it busy until its limits. A profile takes kilobytes,
// text a few hundred, and a PNG a handful of ancillary chunks. A TIFF's directories are
// walked by TiffDirectoryCheck: ExifTool reads every tag of every one.
// Reads the file without mapping it and unpacks no more than the limit. Any thread may
// call it.

#include <QString>

class EmbeddedMetadataCheck {
public:
    // Most that a file's compressed profile and text chunks may unpack to, together.
    static constexpr qint64 limit = qint64(16) << 20;
    // Most ancillary chunks (text, profile, time, animation frames...) a PNG may hold.
    static constexpr int chunkLimit = 4096;

    // Why path is not given to ExifTool, as a clause ("its profile and text chunks unpack
    // to more than 16 MB"): a PNG whose iCCP, zTXt and compressed iTXt chunks unpack to
    // more than limit bytes together, or hold more than that packed, or that holds more than
    // chunkLimit ancillary chunks; a TIFF (also a RAW file built as one) whose directories
    // TiffDirectoryCheck finds at fault. Null otherwise (also for other files and those that
    // cannot be read: ExifTool judges those).
    static QString refusal(QString const& path);
    // refusal() is null.
    static bool fits(QString const& path) { return refusal(path).isNull(); }
};
