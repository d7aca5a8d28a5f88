// Writes the starting corpus of the hand-over fuzzer: payloads of a few lines a later
// launch could hand over, made with the writer the launches use.
//
//   handover_seeds <corpus folder>

#include "App/HandOverMessage.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: handover_seeds <corpus folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder))
        return 1;
    struct Seed {
        const char* name;
        QStringList arguments;
        QString workingFolder;
    };
    const Seed seeds[] = {
        { "program", { "/usr/bin/ombrix-pro" }, "/home/u" },
        { "series", { "/usr/bin/ombrix-pro", "IMG_1.CR2", "IMG_2.CR2", "IMG_3.CR2" }, "/home/u/Pictures" },
        { "options", { "ombrix-pro", "-o", "out file.jpg", "-x2", "-ee", "/bin/true", "a.tif" }, "/tmp" },
        { "texts", { "ombrix-pro", "", QString(), "\u00e9t\u00e9 \U0001F4F7.jpg", "two\nlines" }, QString() },
        { "empty", {}, QString("") },
    };
    for (const Seed& seed : seeds) {
        QFile file(folder + "/" + seed.name);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(HandOverMessage::payload(seed.arguments, seed.workingFolder)) < 0)
            return 1;
    }
    return 0;
}
