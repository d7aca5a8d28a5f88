#pragma once

// Readable failure output for Qt strings in this folder's tests.

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(QString const& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(QStringList const& list, std::ostream* os)
{
    *os << "{ ";
    for (QString const& text : list) {
        PrintTo(text, os);
        *os << ' ';
    }
    *os << '}';
}
