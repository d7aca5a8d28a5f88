/*
 * Extends the mask settings to the preset of a whole picture, adding point lists and a list of
 * masks held by shared pointer. Plain copying shares those masks, so clone() duplicates each one,
 * while cloneWithoutMasks() empties the copy's list.
 */
#include "Presets/Preset.h"

namespace {

const int metaTypeId = qRegisterMetaType<PresetPtr>("PresetPtr");

} // namespace

std::map<QString, QString> Preset::displayName_;

Preset::Preset() = default;

Preset::Preset(QString const& name_)
    : MaskPreset(name_, 0, 0)
    , predefined(true)
    , modified(false)
    , currentSettings(false)
{
    (void)metaTypeId;
}

Preset::~Preset() = default;

MaskPresetPtr Preset::cloneWithoutMasks() const
{
    auto copy = std::make_shared<Preset>(*this);
    copy->masks.clear();
    return copy;
}

// The lookup uses the exact name, case included, unlike the comparison operators. A predefined
// preset without an entry shows its plain name.
QString Preset::displayName() const
{
    if (predefined) {
        auto it = displayName_.find(name);
        if (it != displayName_.end())
            return it->second;
    }
    return name;
}

// Masks are not visited; each has base copies of its own.
void Preset::copyToBaseParameters()
{
    MaskPreset::copyToBaseParameters();
    for (int i = 0; i < PointListCount; ++i)
        basePoints[i] = points[i];
}

bool Preset::equals(MaskPreset const& other) const
{
    auto const* preset = dynamic_cast<Preset const*>(&other);
    if (!preset || masks.size() != preset->masks.size())
        return false;
    for (size_t i = 0; i < masks.size(); ++i) {
        // Masks are compared pairwise in list order. The same pointer or two nulls count as equal,
        // a null against a mask does not.
        MaskPreset const* a = masks[i].get();
        MaskPreset const* b = preset->masks[i].get();
        if (a != b && (!a || !b || !a->equals(*b)))
            return false;
    }
    return equalsWithoutMasks(other);
}

bool Preset::equalsWithoutMasks(MaskPreset const& other) const
{
    auto const* preset = dynamic_cast<Preset const*>(&other);
    // Qualified on purpose: a virtual call would reach Preset::equals(), which calls this function
    // again.
    if (!preset || !MaskPreset::equals(other))
        return false;
    for (int i = 0; i < PointListCount; ++i) {
        if (points[i] != preset->points[i])
            return false;
    }
    return true;
}

MaskPresetPtr Preset::baseClone() const
{
    return clone();
}

PresetPtr Preset::clone() const
{
    auto copy = std::make_shared<Preset>(*this);
    for (size_t i = 0; i < masks.size(); ++i)
        copy->masks[i] = masks[i] ? masks[i]->clone() : nullptr;
    return copy;
}

MaskPresetPtr Preset::maskPresetAtIndex(int index) const
{
    for (MaskPresetPtr const& mask : masks) {
        if (mask && mask->maskIndex == index)
            return mask;
    }
    return nullptr;
}

// Gives the position in the list, not the maskIndex: with masks of maskIndex 3 and 7, index 7
// yields 1. No match yields 0, the same as the first position.
int Preset::maskNumberAtIndex(int index) const
{
    for (size_t i = 0; i < masks.size(); ++i) {
        if (masks[i] && masks[i]->maskIndex == index)
            return int(i);
    }
    return 0;
}

// Null sorts before any preset and two nulls are equivalent, which keeps the order strict. Names
// differing only in case are equivalent too.
bool PresetNameLess::operator()(PresetPtr const& a, PresetPtr const& b) const
{
    if (!a || !b)
        return !a && b;
    return a->name.toLower() < b->name.toLower();
}
