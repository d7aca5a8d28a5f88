/*
 * Holds one set of adjustments twice, as current values and as base copies, and supplies copying,
 * comparison and sorting for it. The named constructor resets the current values and then takes
 * the base copies, so both start out equal. Settings are compared by equals(), whereas the
 * operators look at the lowered name alone, so two presets can be == and still differ in every
 * slider.
 */
#include "Presets/MaskPreset.h"

#include <algorithm>

namespace {

const int metaTypeId = qRegisterMetaType<MaskPresetPtr>("MaskPresetPtr");

const std::vector<QPointF> identityCurve { QPointF(0.0, 0.0), QPointF(1.0, 1.0) };

// QPointF equality is fuzzy (relative 1e-12, absolute 1e-12 next to 0).
bool sameCurve(std::vector<QPointF> const& a, std::vector<QPointF> const& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i]))
            return false;
    }
    return true;
}

} // namespace

MaskPreset::MaskPreset() = default;

MaskPreset::MaskPreset(QString const& name_, int number_, int maskIndex_)
    : name(name_)
    , enabled(true)
    , maskIndex(maskIndex_)
    , number(number_)
{
    (void)metaTypeId;
    initParameters();
    MaskPreset::copyToBaseParameters();
}

MaskPreset::~MaskPreset() = default;

void MaskPreset::initParameters()
{
    opacity = 100;
    std::fill(std::begin(parameters), std::end(parameters), 0);
    curvePoints = identityCurve;
    curvePointsR = identityCurve;
    curvePointsG = identityCurve;
    curvePointsB = identityCurve;
}

MaskPresetPtr MaskPreset::cloneWithoutMasks() const
{
    return std::make_shared<MaskPreset>(*this);
}

QString MaskPreset::displayName() const
{
    return name;
}

void MaskPreset::copyToBaseParameters()
{
    for (int i = 0; i <= TintLights; ++i)
        baseParameters[i] = parameters[i];
    // From Saturation on, each index moves up by 6: 26 lands in slot 32 and 37 in slot 43, the
    // last one. Slots 26..31 keep what they held.
    for (int i = Saturation; i < ParameterCount; ++i)
        baseParameters[i + 6] = parameters[i];
    baseCurvePoints = curvePoints;
    baseCurvePointsR = curvePointsR;
    baseCurvePointsG = curvePointsG;
    baseCurvePointsB = curvePointsB;
}

// Name, number, maskIndex, historyText and the base copies do not count. Sliders must match
// exactly, curve points within the tolerance of sameCurve().
bool MaskPreset::equals(MaskPreset const& other) const
{
    if (opacity != other.opacity || enabled != other.enabled)
        return false;
    for (int i = 0; i < ParameterCount; ++i) {
        if (parameters[i] != other.parameters[i])
            return false;
    }
    return sameCurve(curvePoints, other.curvePoints) && sameCurve(curvePointsR, other.curvePointsR)
        && sameCurve(curvePointsG, other.curvePointsG) && sameCurve(curvePointsB, other.curvePointsB);
}

bool MaskPreset::equalsWithoutMasks(MaskPreset const& other) const
{
    // The qualified call bypasses virtual dispatch; an override of equals() that relies on this
    // function would otherwise recurse without end.
    return MaskPreset::equals(other);
}

MaskPresetPtr MaskPreset::baseClone() const
{
    return std::make_shared<MaskPreset>(*this);
}

// Not virtual itself: the virtual baseClone() picks the real type, so a call through a base
// pointer does not slice a derived preset.
MaskPresetPtr MaskPreset::clone() const
{
    return baseClone();
}

bool MaskPreset::operator==(MaskPreset const& other) const
{
    return name.toLower() == other.name.toLower();
}

bool MaskPreset::operator!=(MaskPreset const& other) const
{
    return name.toLower() != other.name.toLower();
}

bool MaskPreset::operator<(MaskPreset const& other) const
{
    return name.toLower() < other.name.toLower();
}

bool MaskPreset::operator>(MaskPreset const& other) const
{
    return other < *this;
}

bool MaskPreset::operator<=(MaskPreset const& other) const
{
    return !(other < *this);
}

bool MaskPreset::operator>=(MaskPreset const& other) const
{
    return !(*this < other);
}
