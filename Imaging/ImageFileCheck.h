#pragma once

// ImageFileCheck: whether an image file holds its whole picture.
//
// Qt's JPEG, BMP and GIF readers return a picture for a file that ends early,
// with the missing part filled in, and only print a warning. These checks walk
// the file's own structure up to the end of the first picture instead. Damage
// that the structure does not show (wrong bytes inside the coded data) is left
// to the decoders. Any thread may call them.

#include <QByteArray>
#include <QString>

class ImageFileCheck {
public:
    // False when the file, of the Qt format name given ("jpeg", "bmp", "gif"),
    // ends before its first picture does, or cannot be read. Other formats are
    // not checked: true.
    static bool isComplete(QString const& path, QByteArray const& format);
    // The same on the file's bytes.
    static bool isComplete(QByteArray const& format, uchar const* data, qint64 size);

private:
    static bool jpegIsComplete(uchar const* data, qint64 size);
    static bool bmpIsComplete(uchar const* data, qint64 size);
    static bool gifIsComplete(uchar const* data, qint64 size);
};
