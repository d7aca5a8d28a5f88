#pragma once

// ReplacingFile: a QSaveFile that takes the place of the file it replaces as that file was.
//
// The target is followed through symbolic links, so a link keeps pointing at the file
// written (a dangling link gets the file it names). An existing target that may not be
// written is refused ("Existing file … is not writable"), and so is a target whose folder
// does not exist, with a text naming the folder. The bytes go into a temporary file beside
// the followed target, which gets the old file's permission bits and group (a group the
// user may not give is left as the folder gives it) and replaces the target by a rename in
// commit(). A new file takes the mode the umask gives and the group the folder gives.
// Until the commit, and on any failure, the target stays as it was.

#include <QSaveFile>
#include <QString>

class ReplacingFile : public QSaveFile {
public:
    ReplacingFile() = default;
    explicit ReplacingFile(QString const& target);

    bool open(OpenMode mode) override;

    // The file a path stands for: absolute, with its symbolic links followed. A link
    // that leads nowhere gives the path it names; a loop of links gives the path itself.
    static QString resolved(QString const& path);

    // Puts a copy of source in place of target; false with the reason when the copy
    // cannot be made, and then the target is as it was.
    static bool copy(QString const& source, QString const& target, QString& reason);
};
