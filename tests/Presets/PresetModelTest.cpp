/*
 * Checks the in-memory behaviour of mask presets and of presets, which add point lists, flags and
 * a list of shared masks to the same adjustments. The tests cover construction, reset, the copy
 * into the base values, comparison, copying and lookup. Two distinctions run through them: equals
 * looks at adjustments while the relational operators look at names, and a copy shares its mask
 * objects while a clone gets its own. Code that edits a mask must know which of the two it holds.
 */
#include "Presets/MaskPreset.h"
#include "Presets/Preset.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QVariant>

#include <set>

namespace {

// The straight line from corner to corner, which changes nothing and is what the constructors with
// a name start from.
const std::vector<QPointF> identityCurve { { 0, 0 }, { 1, 1 } };

// Uses the slot both as the mask's number and as its maskIndex, so tests that need the two to
// differ build their mask by hand.
MaskPresetPtr mask(int slot, int opacity)
{
    auto m = std::make_shared<MaskPreset>(QString("Mask %1").arg(slot), slot, slot);
    m->opacity = opacity;
    return m;
}

} // namespace

TEST(MaskPresetModel, NewMaskPreset)
{
    MaskPreset m("Mask 2", 2, 5);
    EXPECT_EQ(m.name, "Mask 2");
    EXPECT_EQ(m.number, 2);
    EXPECT_EQ(m.maskIndex, 5);
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.opacity, 100);
    EXPECT_TRUE(m.historyText.isEmpty());
    for (int i = 0; i < MaskPreset::ParameterCount; ++i)
        EXPECT_EQ(m.parameters[i], 0);
    for (int i = 0; i < MaskPreset::BaseParameterCount; ++i)
        EXPECT_EQ(m.baseParameters[i], 0);
    for (auto const* curve : { &m.curvePoints, &m.curvePointsR, &m.curvePointsG, &m.curvePointsB, &m.baseCurvePoints,
             &m.baseCurvePointsR, &m.baseCurvePointsG, &m.baseCurvePointsB })
        EXPECT_EQ(*curve, identityCurve);
}

// The constructors without arguments skip the identity curves, so such an object has no usable
// curve until something fills it.
TEST(MaskPresetModel, StreamConstructorLeavesCurvesEmpty)
{
    MaskPreset m;
    EXPECT_TRUE(m.curvePoints.empty());
    EXPECT_TRUE(m.baseCurvePointsB.empty());
    EXPECT_TRUE(m.name.isEmpty());
    EXPECT_TRUE(m.historyText.isEmpty());

    Preset p;
    EXPECT_TRUE(p.curvePointsR.empty());
    EXPECT_TRUE(p.masks.empty());
    EXPECT_FALSE(p.currentSettings);
    EXPECT_TRUE(p.points[0].empty());
}

// A reset covers the parameters, the opacity and the curves. The enabled flag, history text, base
// values and slot belong to the mask itself and stay.
TEST(MaskPresetModel, InitParametersKeepsIdentityFields)
{
    MaskPreset m("Mask 1", 1, 3);
    m.parameters[7] = 40;
    m.opacity = 20;
    m.enabled = false;
    m.historyText = "edit";
    m.baseParameters[4] = 11;
    m.curvePointsG = { { 0, 0 }, { 0.5, 0.7 }, { 1, 1 } };
    m.initParameters();
    EXPECT_EQ(m.parameters[7], 0);
    EXPECT_EQ(m.opacity, 100);
    EXPECT_EQ(m.curvePointsG, identityCurve);
    EXPECT_FALSE(m.enabled);
    EXPECT_EQ(m.historyText, "edit");
    EXPECT_EQ(m.baseParameters[4], 11);
    EXPECT_EQ(m.maskIndex, 3);
}

// The base values have six extra places, 26 to 31, for the gains. Parameters 0 to 25 keep their
// index and those from 26 on move up by 6, so parameter 26, set to 27 here, lands in base value
// 32.
TEST(MaskPresetModel, CopyToBaseParametersSkipsTheGainSlots)
{
    MaskPreset m("Mask 1", 1, 1);
    for (int i = 0; i < MaskPreset::ParameterCount; ++i)
        m.parameters[i] = i + 1;
    // Marks the gain places with 1026 to 1031, so that a copy running straight through them would
    // show.
    for (int i = 26; i < 32; ++i)
        m.baseParameters[i] = 1000 + i;
    m.curvePointsR = { { 0, 0.2 }, { 1, 0.8 } };
    m.copyToBaseParameters();
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(m.baseParameters[i], i + 1) << i;
    for (int i = 26; i < 32; ++i)
        EXPECT_EQ(m.baseParameters[i], 1000 + i) << i;
    for (int i = 26; i < 38; ++i)
        EXPECT_EQ(m.baseParameters[i + 6], i + 1) << i;
    EXPECT_EQ(m.baseParameters[MaskParameters::Saturation], m.parameters[MaskPreset::Saturation]);
    EXPECT_EQ(m.baseCurvePointsR, m.curvePointsR);
}

// Name, number, slot, history text and base values may differ between equal masks. Each single
// parameter, the opacity and the enabled flag count.
TEST(MaskPresetModel, EqualsComparesAdjustmentsOnly)
{
    MaskPreset a("Mask 1", 1, 2);
    MaskPreset b("Other", 4, 9);
    b.historyText = "brush";
    b.baseParameters[0] = 50;
    EXPECT_TRUE(a.equals(b));
    EXPECT_TRUE(a.equalsWithoutMasks(b));

    for (int i = 0; i < MaskPreset::ParameterCount; ++i) {
        MaskPreset c = b;
        // All parameters are 0 before this, so one changed value is the sole difference and a
        // comparison that skips an index fails for that index.
        c.parameters[i] = 1;
        EXPECT_FALSE(a.equals(c)) << i;
    }
    MaskPreset opacity = b;
    opacity.opacity = 99;
    EXPECT_FALSE(a.equals(opacity));
    MaskPreset disabled = b;
    disabled.enabled = false;
    EXPECT_FALSE(a.equals(disabled));
}

// A point off by 1e-13 is still the same curve, and one off by 0.001 is not. This absorbs rounding
// noise.
TEST(MaskPresetModel, CurvesCompareFuzzily)
{
    MaskPreset a("a", 1, 1);
    MaskPreset b = a;
    b.curvePoints = { { 1e-13, 0 }, { 1, 1 } };
    EXPECT_TRUE(a.equals(b));
    b.curvePoints = { { 0.001, 0 }, { 1, 1 } };
    EXPECT_FALSE(a.equals(b));
    b.curvePoints = { { 0, 0 }, { 1, 1 + 1e-14 } };
    EXPECT_TRUE(a.equals(b));
    // The extra point lies on the straight line, so the shape is unchanged. The curves still
    // differ, since points are compared and not shapes.
    b.curvePoints = { { 0, 0 }, { 0.5, 0.5 }, { 1, 1 } };
    EXPECT_FALSE(a.equals(b));
    b = a;
    b.curvePointsB = { { 0, 0 }, { 1, 0.9 } };
    EXPECT_FALSE(a.equals(b));
}

TEST(PresetModel, NewPreset)
{
    Preset p("Sunset");
    EXPECT_EQ(p.name, "Sunset");
    EXPECT_EQ(p.maskIndex, 0);
    EXPECT_EQ(p.number, 0);
    // A new preset counts as predefined, so code that makes a user preset has to clear the flag
    // itself.
    EXPECT_TRUE(p.predefined);
    EXPECT_FALSE(p.modified);
    EXPECT_FALSE(p.currentSettings);
    EXPECT_TRUE(p.masks.empty());
    EXPECT_EQ(p.baseCurvePoints, identityCurve);
    for (int i = 0; i < Preset::PointListCount; ++i) {
        EXPECT_TRUE(p.points[i].empty());
        EXPECT_TRUE(p.basePoints[i].empty());
    }
}

// A preset extends the mask's copy with its point lists. Without that step the base would hold new
// sliders next to old points.
TEST(PresetModel, CopyToBaseParametersTakesThePointLists)
{
    Preset p("x");
    p.points[Preset::SaturationLuminancePoints] = { { 0.3, 0.2, 0.5f } };
    p.parameters[MaskPreset::Blue] = 12;
    p.copyToBaseParameters();
    EXPECT_EQ(p.basePoints[Preset::SaturationLuminancePoints], p.points[Preset::SaturationLuminancePoints]);
    EXPECT_EQ(p.baseParameters[MaskParameters::Blue], 12);
}

// Point lists have no tolerance, unlike the tone curves: a shift of 1e-9 already makes two presets
// different. The base point lists and the predefined and modified flags are not compared.
TEST(PresetModel, PointListsCompareExactly)
{
    Preset a("a");
    a.points[Preset::HuePoints] = { { 0.2, 0.5, 0.3f } };
    Preset b = a;
    EXPECT_TRUE(a.equalsWithoutMasks(b));
    b.points[Preset::HuePoints][0].y += 1e-9;
    EXPECT_FALSE(a.equalsWithoutMasks(b));
    EXPECT_FALSE(a.equals(b));

    Preset c = a;
    c.basePoints[Preset::HuePoints] = { { 0.9, 0.1, 0.3f } };
    c.predefined = false;
    c.modified = true;
    EXPECT_TRUE(a.equalsWithoutMasks(c));
    EXPECT_TRUE(a.equals(c));
}

// The first mask is compared with the first, the second with the second. The same masks in another
// order, or a shorter list, make the presets unequal even where each mask has a match.
TEST(PresetModel, MasksArePairedByPosition)
{
    Preset a("a");
    Preset b("b");
    auto m1 = mask(1, 40);
    auto m2 = mask(2, 70);
    a.masks = { m1, m2 };
    b.masks = { m1->clone(), m2->clone() };
    EXPECT_TRUE(a.equals(b));
    b.masks = { m2, m1 };
    EXPECT_FALSE(a.equals(b));
    b.masks = { m1 };
    EXPECT_FALSE(a.equals(b));
    EXPECT_TRUE(a.equalsWithoutMasks(b));
}

// Comparison is not symmetric across the two types. A preset refuses a plain mask preset, while a
// mask preset compares just the adjustments both have, so it matters which object the call is made
// on.
TEST(PresetModel, EqualsWithAMaskPresetIsFalse)
{
    Preset p("p");
    MaskPreset m("p", 0, 0);
    EXPECT_FALSE(p.equals(m));
    EXPECT_FALSE(p.equalsWithoutMasks(m));
    EXPECT_TRUE(m.equals(p));
}

TEST(PresetModel, CopiesShareMasksClonesDoNot)
{
    auto source = std::make_shared<Preset>("source");
    source->masks = { mask(1, 50), mask(2, 60) };

    Preset copy(*source);
    // Writes through the shared pointer, so the source sees the 25 as well. Use clone where the
    // masks will be edited.
    copy.masks[0]->parameters[3] = 25;
    EXPECT_EQ(source->masks[0]->parameters[3], 25);

    PresetPtr deep = source->clone();
    ASSERT_EQ(deep->masks.size(), 2u);
    EXPECT_NE(deep->masks[0], source->masks[0]);
    EXPECT_TRUE(deep->equals(*source));
    deep->masks[1]->parameters[3] = -30;
    EXPECT_EQ(source->masks[1]->parameters[3], 0);
    EXPECT_FALSE(deep->equals(*source));

    // The virtual path gives the same deep copy.
    MaskPresetPtr viaBase = static_cast<MaskPreset const&>(*source).clone();
    auto asPreset = std::dynamic_pointer_cast<Preset>(viaBase);
    ASSERT_TRUE(asPreset);
    ASSERT_EQ(asPreset->masks.size(), 2u);
    EXPECT_NE(asPreset->masks[0], source->masks[0]);
    EXPECT_TRUE(asPreset->equals(*source));
}

// The result is a base pointer, but the object behind it is still a full preset with an empty mask
// list. On a plain mask preset the same call gives a plain mask preset.
TEST(PresetModel, CloneWithoutMasks)
{
    auto source = std::make_shared<Preset>("source");
    source->masks = { mask(1, 50), mask(2, 60), mask(3, 70) };
    source->parameters[0] = 17;
    MaskPresetPtr copy = source->cloneWithoutMasks();
    auto preset = std::dynamic_pointer_cast<Preset>(copy);
    ASSERT_TRUE(preset);
    EXPECT_TRUE(preset->masks.empty());
    EXPECT_EQ(preset->parameters[0], 17);
    EXPECT_EQ(source->masks.size(), 3u);

    MaskPreset m("Mask 1", 1, 1);
    MaskPresetPtr plain = m.cloneWithoutMasks();
    EXPECT_FALSE(std::dynamic_pointer_cast<Preset>(plain));
    EXPECT_TRUE(plain->equals(m));
}

TEST(PresetModel, AssignmentCopiesFlagsAndSelfAssignmentKeepsAll)
{
    Preset a("a");
    a.predefined = false;
    a.modified = true;
    a.currentSettings = true;
    a.masks = { mask(4, 10) };
    a.points[5] = { { 0.1, 0.2, 0.3f } };
    Preset b("b");
    b = a;
    EXPECT_FALSE(b.predefined);
    EXPECT_TRUE(b.modified);
    EXPECT_TRUE(b.currentSettings);
    // Assignment shares the mask objects just as copy construction does.
    EXPECT_EQ(b.masks[0], a.masks[0]);
    EXPECT_EQ(b.name, "a");

    Preset& self = a;
    // Both names refer to one object. An assignment that emptied the target's lists before reading
    // the source would lose the mask and the point here.
    a = self;
    EXPECT_EQ(a.masks.size(), 1u);
    EXPECT_EQ(a.points[5].size(), 1u);
    EXPECT_TRUE(a.modified);
}

TEST(PresetModel, DisplayNames)
{
    // The name table is static and so shared by the whole process. The entry is erased at the end
    // so that it does not outlast this test.
    Preset::displayName_["Default"] = "Standard";
    Preset predefined("Default");
    EXPECT_EQ(predefined.displayName(), "Standard");
    // The table applies to predefined presets. A user preset with the same name shows its own, and
    // so does a preset without an entry.
    Preset user("Default");
    user.predefined = false;
    EXPECT_EQ(user.displayName(), "Default");
    Preset unknown("Sunset");
    EXPECT_EQ(unknown.displayName(), "Sunset");
    MaskPreset m("Default", 1, 1);
    EXPECT_EQ(m.displayName(), "Default");
    Preset::displayName_.erase("Default");
}

// These operators see the lowered name and nothing else, so == can hold for presets with different
// adjustments. Use equals to compare content.
TEST(PresetModel, RelationalOperatorsUseLoweredNames)
{
    Preset night("Night");
    Preset lower("night");
    night.parameters[0] = 50;
    EXPECT_TRUE(night == lower);
    EXPECT_FALSE(night != lower);
    EXPECT_FALSE(night < lower);
    EXPECT_TRUE(night <= lower);
    EXPECT_TRUE(night >= lower);

    Preset alpha("alpha");
    Preset beta("Beta");
    EXPECT_TRUE(alpha < beta);
    EXPECT_TRUE(beta > alpha);
    EXPECT_TRUE(alpha <= beta);
    EXPECT_FALSE(alpha >= beta);
    EXPECT_TRUE(alpha != beta);
    // Plain string order puts capitals first, which would place Beta before alpha. Lowering the
    // names avoids that.
    EXPECT_TRUE(QString("Beta") < QString("alpha"));
}

TEST(PresetModel, PresetNameLessOrdersASet)
{
    std::set<PresetPtr, PresetNameLess> set;
    set.insert(std::make_shared<Preset>("Night"));
    set.insert(std::make_shared<Preset>("alpha"));
    // Equivalent to Night under the lowered order, so the set rejects it and keeps the one
    // inserted first.
    set.insert(std::make_shared<Preset>("NIGHT"));
    set.insert(std::make_shared<Preset>("Beta"));
    ASSERT_EQ(set.size(), 3u);
    auto it = set.begin();
    EXPECT_EQ((*it++)->name, "alpha");
    EXPECT_EQ((*it++)->name, "Beta");
    EXPECT_EQ((*it++)->name, "Night");

    PresetNameLess less;
    // A null pointer sorts before any preset, and two nulls are equivalent, as a strict ordering
    // requires.
    EXPECT_TRUE(less(nullptr, std::make_shared<Preset>("a")));
    EXPECT_FALSE(less(std::make_shared<Preset>("a"), nullptr));
    EXPECT_FALSE(less(nullptr, nullptr));
}

// Returns the first mask with the slot when two share it. maskNumberAtIndex gives the position in
// the list, not the mask's number field, and also returns 0 when nothing matches. Only
// maskPresetAtIndex tells position 0 from no match.
TEST(PresetModel, MaskLookupBySlot)
{
    Preset p("p");
    EXPECT_FALSE(p.maskPresetAtIndex(5));
    EXPECT_EQ(p.maskNumberAtIndex(5), 0);
    p.masks = { mask(5, 10), mask(2, 20), mask(5, 30) };
    EXPECT_EQ(p.maskPresetAtIndex(5), p.masks[0]);
    EXPECT_EQ(p.maskNumberAtIndex(5), 0);
    EXPECT_EQ(p.maskPresetAtIndex(2), p.masks[1]);
    EXPECT_EQ(p.maskNumberAtIndex(2), 1);
    EXPECT_FALSE(p.maskPresetAtIndex(7));
    EXPECT_EQ(p.maskNumberAtIndex(7), 0);
}

TEST(PresetModel, PointersAreMetaTypes)
{
    // Qt returns 0 for a type name it does not know, so this checks that both aliases were
    // registered under these exact names.
    EXPECT_NE(QMetaType::type("PresetPtr"), 0);
    EXPECT_NE(QMetaType::type("MaskPresetPtr"), 0);
    QVariant v = QVariant::fromValue(std::make_shared<Preset>("v"));
    EXPECT_EQ(v.value<PresetPtr>()->name, "v");
}
