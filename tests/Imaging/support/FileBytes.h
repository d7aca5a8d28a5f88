/*
 * Replaces or reads back a file's contents in one call, through a local QFile that closes on
 * return.
 */
#pragma once

// Whole-file byte helpers for the file tests.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace TestSupport {

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

} // namespace TestSupport
