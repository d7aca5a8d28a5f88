/*
 * Writes and reads presets as plain field sequences without names or tags, so each reader has to
 * follow its writer's order exactly. A preset's form starts with the mask preset form of its own
 * adjustments and goes on with the point lists, two flags and its masks. Lists are a count and
 * then the elements, and each count passes through countFits before space is reserved. The status
 * keeps its first error, so once a read fails, the lists after it come out empty while single
 * fields are still assigned. Version numbers are read but select nothing.
 */
#include "Presets/PresetStream.h"

#include <QIODevice>

#include <algorithm>
#include <cmath>

namespace {

void setCorrupt(QDataStream& stream)
{
    // Qt keeps the first error.
    stream.setStatus(QDataStream::ReadCorruptData);
}

void writeCurve(QDataStream& stream, std::vector<QPointF> const& curve)
{
    stream << qint32(curve.size());
    for (QPointF const& p : curve)
        stream << p;
}

// Cleared, count, points; a failure empties the curve.
void readCurve(QDataStream& stream, std::vector<QPointF>& curve)
{
    curve.clear();
    qint32 count = 0;
    stream >> count;
    // A QPointF takes 16 bytes, two doubles, at the stream's default precision; a stream set to
    // single precision would not match this check.
    if (stream.status() != QDataStream::Ok || !PresetStream::countFits(stream, count, 16))
        return;
    curve.reserve(size_t(count));
    for (qint32 i = 0; i < count; ++i) {
        QPointF p;
        stream >> p;
        if (stream.status() != QDataStream::Ok) {
            curve.clear();
            return;
        }
        // Marking the stream here makes the enclosing reader see the failure too, as it looks only
        // at the status.
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) {
            setCorrupt(stream);
            curve.clear();
            return;
        }
        curve.push_back(p);
    }
}

void writePoints(QDataStream& stream, std::vector<PointLCH> const& points)
{
    stream << qint32(points.size());
    for (PointLCH const& p : points)
        stream << qint32(1) << QPointF(p.x, p.y) << p.radius;
}

void readPoints(QDataStream& stream, std::vector<PointLCH>& points)
{
    points.clear();
    qint32 count = 0;
    stream >> count;
    // 28 bytes are 4 for the version, 16 for the QPointF and 8 for the radius, since QDataStream
    // writes even a float as a double at its default precision. With 280 bytes left, a count of 10
    // passes and 11 fails.
    if (stream.status() != QDataStream::Ok || !PresetStream::countFits(stream, count, 28))
        return;
    points.reserve(size_t(count));
    for (qint32 i = 0; i < count; ++i) {
        qint32 version = 0;
        QPointF xy;
        float radius = 0.0f;
        stream >> version >> xy >> radius;
        if (stream.status() != QDataStream::Ok) {
            points.clear();
            return;
        }
        if (!std::isfinite(xy.x()) || !std::isfinite(xy.y()) || !std::isfinite(radius)) {
            setCorrupt(stream);
            points.clear();
            return;
        }
        points.emplace_back(xy.x(), xy.y(), radius);
    }
}

} // namespace

bool PresetStream::countFits(QDataStream& stream, qint32 count, qint64 elementBytes)
{
    bool fits = count >= 0;
    QIODevice* device = stream.device();
    // The product is taken in 64 bits, as a large count would overflow 32. A sequential device
    // cannot tell its full length, so there only the sign of the count is checked.
    if (fits && device && !device->isSequential())
        fits = qint64(count) * elementBytes <= device->bytesAvailable();
    if (!fits)
        setCorrupt(stream);
    return fits;
}

QDataStream& operator<<(QDataStream& stream, MaskPreset const& preset)
{
    stream << qint32(1);
    for (int v : preset.parameters)
        stream << qint32(v);
    writeCurve(stream, preset.curvePoints);
    writeCurve(stream, preset.curvePointsR);
    writeCurve(stream, preset.curvePointsG);
    writeCurve(stream, preset.curvePointsB);
    for (int v : preset.baseParameters)
        stream << qint32(v);
    writeCurve(stream, preset.baseCurvePoints);
    writeCurve(stream, preset.baseCurvePointsR);
    writeCurve(stream, preset.baseCurvePointsG);
    writeCurve(stream, preset.baseCurvePointsB);
    stream << preset.historyText << preset.name << preset.enabled << qint32(preset.opacity) << qint32(preset.maskIndex)
           << qint32(preset.number);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, MaskPreset& preset)
{
    qint32 version = 0;
    stream >> version;
    // Values are taken as they come, without a range check; copyToParameters clamps sliders and
    // opacity when the preset is rendered.
    for (int& v : preset.parameters) {
        qint32 x = 0;
        stream >> x;
        v = x;
    }
    readCurve(stream, preset.curvePoints);
    readCurve(stream, preset.curvePointsR);
    readCurve(stream, preset.curvePointsG);
    readCurve(stream, preset.curvePointsB);
    for (int& v : preset.baseParameters) {
        qint32 x = 0;
        stream >> x;
        v = x;
    }
    readCurve(stream, preset.baseCurvePoints);
    readCurve(stream, preset.baseCurvePointsR);
    readCurve(stream, preset.baseCurvePointsG);
    readCurve(stream, preset.baseCurvePointsB);
    qint32 opacity = 0, maskIndex = 0, number = 0;
    stream >> preset.historyText >> preset.name >> preset.enabled >> opacity >> maskIndex >> number;
    preset.opacity = opacity;
    preset.maskIndex = maskIndex;
    preset.number = number;
    return stream;
}

QDataStream& operator<<(QDataStream& stream, Preset const& preset)
{
    stream << qint32(1);
    // The cast selects the mask preset operator; without it this operator would call itself
    // without end. The reader needs its cast for the same reason.
    stream << static_cast<MaskPreset const&>(preset);
    for (auto const& list : preset.points)
        writePoints(stream, list);
    for (auto const& list : preset.basePoints)
        writePoints(stream, list);
    // currentSettings is not written, so a preset that is read into keeps the flag it had.
    stream << preset.predefined << preset.modified << qint32(preset.masks.size());
    for (MaskPresetPtr const& mask : preset.masks) {
        // A null entry still writes a whole mask, because the count has already gone out and the
        // reader expects that many.
        if (mask)
            stream << *mask;
        else
            stream << MaskPreset();
    }
    return stream;
}

QDataStream& operator>>(QDataStream& stream, Preset& preset)
{
    qint32 version = 0;
    stream >> version;
    stream >> static_cast<MaskPreset&>(preset);
    for (auto& list : preset.points)
        readPoints(stream, list);
    for (auto& list : preset.basePoints)
        readPoints(stream, list);
    stream >> preset.predefined >> preset.modified;

    // Collected apart and moved in at the end, so the preset's former masks are replaced in any
    // case, with an empty list after a failure.
    std::vector<MaskPresetPtr> masks;
    qint32 count = 0;
    stream >> count;
    if (stream.status() == QDataStream::Ok
        && PresetStream::countFits(stream, count, PresetStream::minMaskPresetBytes)) {
        // At most twelve masks are kept, so a larger count reserves no more than that.
        masks.reserve(size_t(std::min(count, qint32(PresetStream::maxMasks))));
        for (qint32 i = 0; i < count; ++i) {
            MaskPreset mask;
            stream >> mask;
            if (stream.status() != QDataStream::Ok) {
                // A failure in the third mask drops the two before it as well.
                masks.clear();
                break;
            }
            // A mask that cannot drive a slot, or one beyond the twelfth, is left out;
            // the stream goes on with the next one.
            if (mask.maskIndex < 1 || mask.maskIndex > PresetStream::maxMasks
                || int(masks.size()) == PresetStream::maxMasks)
                continue;
            masks.push_back(std::make_shared<MaskPreset>(mask));
        }
    }
    preset.masks = std::move(masks);
    return stream;
}
