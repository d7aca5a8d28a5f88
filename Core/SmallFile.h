#pragma once

// SmallFile: the whole content of a small file from the user's folders (a preset, a state
// file), judged before it is read. Only a regular file, links followed, of at most a given
// size is read; a folder, FIFO, device or socket is refused without blocking, and a file
// larger than the limit is refused before its bytes are read. Any thread may call it.

#include <QByteArray>
#include <QString>

class SmallFile {
public:
    // Reads the file into bytes (limit below 2 GiB). False, with a short reason in *why, when the file does not
    // open, is not a regular file, holds more than limit bytes or cannot be read.
    static bool read(QString const& path, qint64 limit, QByteArray& bytes, QString* why = nullptr);

    // True when nothing is at path, or a regular file of at most limit bytes is; otherwise
    // false with the reason in *why. For files a library opens itself.
    static bool acceptable(QString const& path, qint64 limit, QString* why = nullptr);
};
