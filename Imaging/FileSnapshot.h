#pragma once

// FileSnapshot: the bytes of an image file, read once into memory, and whether the file
// held still while they were read.
//
// Nothing is mapped: a file that another program cuts or rewrites while it is open can
// neither pull pages from under a reader (a signal) nor hand the decoder other bytes than
// those judged. The file is looked at once more after the read only to see that it did
// not change meanwhile. Nothing here blocks on a pipe or a device: kindOf() only looks,
// read() opens without waiting and reads regular files alone. Any thread may call them.

#include <QByteArray>
#include <QString>

class FileSnapshot {
public:
    // What a path names, links followed.
    enum class Kind { Missing, Regular, Folder, Pipe, Device, Socket, Other };
    static Kind kindOf(QString const& path);

    enum class Status {
        Read, // bytes hold the whole file as it was from start to end of the read
        NotRegular, // not (or no longer) a regular file; nothing was read
        Changed, // the file's size, times or identity changed while it was read
        TooLarge, // the bytes do not fit in memory by the memory rule
        Unreadable, // the file could not be opened or read
    };
    // Reads the whole file into bytes; bytes is empty unless the result is Read.
    // Throws std::bad_alloc when the bytes cannot be allocated.
    static Status read(QString const& path, QByteArray& bytes);
};
