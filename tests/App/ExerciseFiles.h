#pragma once

// The files the window exerciser offers the window: series and single pictures that load,
// and files that must be refused cleanly (damaged, of mixed sizes or formats, missing or
// not files at all). All are written by the exerciser into its own folder.

#include "App/RoadSupport.h"
#include "SeriesFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cmath>
#include <vector>

namespace ExerciseFiles {

// A flat (not run-length coded) Radiance picture of the road scene.
inline QString writeRadiance(QString const& path)
{
    QByteArray bytes
        = QString("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %1 +X %2\n").arg(Road::height).arg(Road::width).toLatin1();
    for (int y = 0; y < Road::height; ++y)
        for (int x = 0; x < Road::width; ++x) {
            float const c[3] = { Road::scene(x, y, 0), Road::scene(x, y, 1), Road::scene(x, y, 2) };
            float const v = std::max(c[0], std::max(c[1], c[2]));
            if (v < 1e-32f) {
                bytes.append(4, '\0');
                continue;
            }
            int e = 0;
            float const m = std::frexp(v, &e) * 256.0f / v;
            for (float s : c)
                bytes.append(char(int(s * m)));
            bytes.append(char(e + 128));
        }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path : QString();
}

inline QString writeBytes(QString const& path, QByteArray const& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path : QString();
}

// The first count bytes of source, as a new file.
inline QString writeTruncated(QString const& source, QString const& path, int count)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    return writeBytes(path, in.read(count));
}

// Bytes that look like nothing, the same every time.
inline QByteArray noise(int size, unsigned seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 16);
    }
    return bytes;
}

struct Inputs {
    // Sets that make a picture.
    std::vector<QStringList> good;
    // Sets the window must refuse with a message.
    std::vector<QStringList> bad;
};

// Writes every input under folder.
inline Inputs write(QString const& folder)
{
    Inputs inputs;
    QDir().mkpath(folder);
    QStringList const road = Road::writeSeries(folder + "/road", "road_");
    QStringList const deep = Road::writeSeries(folder + "/deep", "deep_", 1, "tif");
    QStringList const small = SeriesFiles::writeSeries(folder + "/small", "shot");
    inputs.good = { road, deep, small, { road[1] }, { writeRadiance(folder + "/scene.hdr") } };
    QString const png = folder + "/single.png";
    if (Road::exposure(1.0f, false).save(png))
        inputs.good.push_back({ png });
    QString const portrait = folder + "/portrait.jpg";
    if (Road::exposure(1.0f, false).transformed(QTransform().rotate(90)).save(portrait))
        inputs.good.push_back({ portrait });

    QString const damaged = folder + "/damaged";
    QDir().mkpath(damaged);
    QDir().mkpath(damaged + "/folder.jpg");
    inputs.bad = {
        { writeTruncated(road[0], damaged + "/cut_1.jpg", 600), writeTruncated(road[1], damaged + "/cut_2.jpg", 600),
            writeTruncated(road[2], damaged + "/cut_3.jpg", 600) },
        { writeBytes(damaged + "/noise.jpg", noise(3000, 1)) },
        { writeBytes(damaged + "/noise.exr", QByteArray("\x76\x2f\x31\x01", 4) + noise(2000, 2)) },
        { writeBytes(damaged + "/noise.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 40 +X 4000\n" + noise(900, 3)) },
        { writeTruncated(deep[0], damaged + "/cut.tif", 700) },
        { writeBytes(damaged + "/noise.cr2", noise(5000, 4)) },
        { writeBytes(damaged + "/noise.obxx", noise(4000, 5)) },
        { writeBytes(damaged + "/empty.png", QByteArray()) },
        { road[0], small[1] }, // two sizes
        { road[0], png }, // two formats
        { damaged + "/folder.jpg" },
        { damaged + "/missing.jpg" },
    };
    return inputs;
}

} // namespace ExerciseFiles
