/*
 * Builds presets with predictable contents and moves them through in-memory streams, so that tests
 * can compare objects as well as bytes. fullPreset fills its own mask part with fillMask and adds
 * masks made by mask, all derived from small seeds. bytesOf and readBytes must use the same stream
 * version, and TempHome has to exist before anything looks up the preset folder.
 */
#pragma once

// Presets filled with distinct values, stream helpers and a private HOME for the
// preset folder.

#include "Presets/MaskPreset.h"
#include "Presets/Preset.h"
#include "Presets/PresetStream.h"

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace PresetTest {

// The seed must not be negative, or the remainders leave their ranges of -100 to 100 and -25 to
// 24. With seed 3, parameter 0 is 15 - 100 = -85. The curves hold from none to four points, so
// their stored lengths vary.
inline void fillMask(MaskPreset& m, int seed)
{
    for (int i = 0; i < MaskPreset::ParameterCount; ++i)
        m.parameters[i] = (i * 17 + seed * 5) % 201 - 100;
    for (int i = 0; i < MaskPreset::BaseParameterCount; ++i)
        m.baseParameters[i] = (i * 7 + seed) % 50 - 25;
    m.curvePoints = { { 0, 0 }, { 0.25, 0.3 + 0.01 * seed }, { 1, 1 } };
    m.curvePointsR = { { 0, 0.05 }, { 1, 0.95 } };
    m.curvePointsG = {};
    m.curvePointsB = { { 0, 0 }, { 0.5, 0.4 }, { 0.75, 0.8 }, { 1, 1 } };
    m.baseCurvePoints = { { 0, 0 }, { 1, 1 } };
    m.baseCurvePointsR = { { 0.1, 0.2 } };
    m.baseCurvePointsG = { { 0, 0 }, { 1, 1 } };
    m.baseCurvePointsB = {};
    m.historyText = QString("Step %1").arg(seed);
}

// The second and third arguments differ by one, so swapping the two fields in a stream would show.
inline MaskPresetPtr mask(int slot, int seed)
{
    auto m = std::make_shared<MaskPreset>(QString("Mask %1").arg(slot), slot + 1, slot);
    fillMask(*m, seed);
    m->opacity = 40 + seed;
    m->enabled = seed % 2 == 0;
    return m;
}

inline Preset fullPreset(QString const& name, int maskCount)
{
    Preset p(name);
    fillMask(p, 3);
    for (int j = 0; j < Preset::PointListCount; ++j) {
        // List j gets j % 3 points, so empty, one-point and two-point lists alternate.
        for (int k = 0; k < j % 3; ++k)
            p.points[j].push_back(PointLCH(0.1 * k + 0.01 * j, 0.5 - 0.2 * k, 0.1f + 0.013f * float(j)));
        if (j % 4 == 0)
            p.basePoints[j].push_back(PointLCH(0.3, -0.25, 0.3f));
    }
    // Preset(name) starts with both flags the other way round.
    p.predefined = false;
    p.modified = true;
    for (int s = 1; s <= maskCount; ++s)
        p.masks.push_back(mask(2 * s > 12 ? s : 2 * s, s));
    return p;
}

template <class T> QByteArray bytesOf(T const& object)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);
    out << object;
    return bytes;
}

// Takes the bytes by value because QDataStream needs a non-const array. Ok does not mean that
// every byte was used.
template <class T> QDataStream::Status readBytes(QByteArray bytes, T& object)
{
    QDataStream in(&bytes, QIODevice::ReadOnly);
    in.setVersion(QDataStream::Qt_5_6);
    in >> object;
    return in.status();
}

// Points HOME (and so the Documents location) at a fresh folder for the test's life.
class TempHome {
public:
    TempHome()
        : oldHome_(qgetenv("HOME"))
    {
        qputenv("HOME", dir_.path().toLocal8Bit());
        // Qt looks for the user's folder settings here, and they could move Documents elsewhere.
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/.config").toLocal8Bit());
        qunsetenv("XDG_DOCUMENTS_DIR");
    }
    // Runs before dir_ is destroyed, so HOME no longer names the folder when it is deleted.
    ~TempHome() { qputenv("HOME", oldHome_); }
    QString path() const { return dir_.path(); }
    QString presetFolder() const { return dir_.path() + "/Documents/Ombrix/Presets"; }

private:
    QTemporaryDir dir_;
    QByteArray oldHome_;
};

} // namespace PresetTest
