#pragma once

// Reading data written by qCompress (a big-endian length, then a zlib stream) without
// qUncompress, which prints a warning for every damaged array it is given: a damaged
// project is refused quietly.

#include <QByteArray>

// Inflates compressed into out. False, with out empty, when the array is too short, its
// zlib stream is damaged or cut, or it would inflate to more than maxBytes bytes. The
// stored length is only where the output starts, as in qUncompress; bytes after the end of
// the zlib stream are ignored. Any thread.
bool uncompressQtData(QByteArray const& compressed, QByteArray& out, qint64 maxBytes);
