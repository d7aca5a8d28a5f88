#pragma once

// TiffDirectoryCheck: whether the tags of a TIFF file are of a size its bytes can hold,
// measured before any library opens it.
//
// libtiff copies the value of every tag of a directory into memory while it reads the
// directory, and Qt's reader, the TIFF check and the profile reader each read the first
// one; ExifTool reads every directory. Tags of a real file hold bytes of the file, each
// byte once; tags that point, many times over, at one block of the file, or claim more
// than the file holds, are what an attack looks like: a file of kilobytes can make them
// copy gigabytes. The walk reads the header (classic TIFF and BigTIFF, either byte order)
// and the directories the readers follow: the chain from the first, and the EXIF, GPS,
// interoperability and sub-directories any of them points to, each once. It reads only the
// directories' entries and the pointer arrays, never the tags' data. Any thread may call it.

#include <QString>

class TiffDirectoryCheck {
public:
    // Most bytes the tags may claim beyond the bytes of the file they point to (blocks
    // shared by several tags, values past the end).
    static constexpr qint64 excessLimit = qint64(32) << 20;
    // Most directories and entries walked; a directory of more entries than libtiff reads
    // (4096) is none.
    static constexpr int directoryLimit = 16384;
    static constexpr int entryLimit = 1 << 18;
    static constexpr int directoryEntryLimit = 4096;

    struct Survey {
        bool tiff = false; // the bytes start as a TIFF or BigTIFF file
        qint64 fileSize = 0;
        bool tooManyDirectories = false;
        bool tooManyEntries = false;
        int directories = 0;
        qint64 entries = 0;
        // Bytes the tags' values claim, counted for each tag (as libtiff holds them), and the
        // bytes of the file they lie in, each counted once. In double: counts are 64-bit.
        double claimedBytes = 0.0;
        double coveredBytes = 0.0;
        double largestTag = 0.0;
    };

    static Survey survey(uchar const* data, qint64 size);
    // The same, read from the file without mapping it; not a TIFF when it cannot be read.
    static Survey survey(QString const& path);

    // Why the surveyed file is not opened, as a sentence for the user (translated in the
    // context "Image"), "Out of memory." when its tags and its bytes do not fit in the
    // machine's memory together (MemoryCheck); null when it is no TIFF or sane.
    static QString refusal(Survey const& survey);
    static QString refusal(uchar const* data, qint64 size);
    static QString refusal(QString const& path);
    // The structure alone, without the memory rule, as a clause for the log ("its TIFF
    // tags ..."); null when sane.
    static QString structureFault(Survey const& survey);
};
