#pragma once

// A preset folder as a preset pack from the web or a half-synced folder can leave it:
// beside the good presets the test writes, files that must be skipped when the catalogue
// reads the folder.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace HostilePresetFolder {

inline bool writeFile(QString const& path, QByteArray const& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Writes the bad files into folder and returns their names; empty when one could not be made.
//   deep.prs     50,000 nested elements (the recursive parse ran out of stack)
//   laughs.prs   an entity of 50,000 characters referred to 30,000 times (1.5 G characters)
//   large.prs    a well-formed preset named "Large" padded with a comment to 2 MiB
//   doctype.prs  a well-formed preset named "Doctype" that declares a document type
//   x.prs        a link to /dev/zero (read up to 2 GB)
//   y.prs        a FIFO no one writes to (the folder listing leaves it out)
//   w.prs        a link to that FIFO, which the listing keeps (its open waited for ever)
//   z.prs        a folder
inline QStringList write(QString const& folder, QByteArray const& goodPresetBytes)
{
    QDir const dir(folder);
    QByteArray const head = "<?xml version='1.0' encoding='UTF-8'?>\n";

    QByteArray deep = head + "<Ombrix version=\"2\">";
    for (int i = 0; i < 50000; ++i)
        deep += "<a>";
    for (int i = 0; i < 50000; ++i)
        deep += "</a>";
    deep += "</Ombrix>\n";

    QByteArray laughs
        = head + "<!DOCTYPE Ombrix [<!ENTITY e \"" + QByteArray(50000, 'x') + "\">]>\n<Ombrix version=\"2\">";
    for (int i = 0; i < 30000; ++i)
        laughs += "&e;";
    laughs += "</Ombrix>\n";

    QByteArray large = goodPresetBytes;
    large.replace("name=\"Good\"", "name=\"Large\"");
    large += "<!--" + QByteArray(2 << 20, '-').replace("--", "- ") + "-->\n";

    QByteArray doctype = goodPresetBytes;
    doctype.replace("name=\"Good\"", "name=\"Doctype\"");
    doctype.replace("<Ombrix", "<!DOCTYPE Ombrix>\n<Ombrix");

    bool const ok = writeFile(dir.filePath("deep.prs"), deep) && writeFile(dir.filePath("laughs.prs"), laughs)
        && writeFile(dir.filePath("large.prs"), large) && writeFile(dir.filePath("doctype.prs"), doctype)
        && QFile::link("/dev/zero", dir.filePath("x.prs"))
        && ::mkfifo(QFile::encodeName(dir.filePath("y.prs")).constData(), 0600) == 0
        && QFile::link(dir.filePath("y.prs"), dir.filePath("w.prs")) && dir.mkdir("z.prs");
    if (!ok)
        return {};
    return { "deep.prs", "laughs.prs", "large.prs", "doctype.prs", "w.prs", "x.prs", "y.prs", "z.prs" };
}

} // namespace HostilePresetFolder
