#pragma once

// EmbeddedIccProfile: the colour profile an image file carries, read from the file itself:
// a PNG's iCCP chunk, a JPEG's APP2 "ICC_PROFILE" segments, a TIFF's tag 34675. The loader
// takes it where ExifTool gives none because it skipped the file, failed or ran out of
// its limits. Reads the file without mapping it, only as far as the profile, and unpacks
// no more than the limit. Any thread may call it.

#include <QByteArray>
#include <QString>

class EmbeddedIccProfile {
public:
    // Most bytes a profile may take (unpacked).
    static constexpr qint64 limit = qint64(16) << 20;

    struct Result {
        // The profile's bytes; null when the file carries none that is found here (also
        // for other kinds of file).
        QByteArray data;
        // Why a profile the file carries is not taken, as a clause ("it unpacks to more
        // than 16 MB"); null otherwise.
        QString refusal;
    };

    static Result read(QString const& path);
};
