// The preset check list: boxes in two columns from the catalogue, a choice kept by name.
#include "Dialogs/PresetsList.h"
#include "Presets/Presets.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QScrollBar>

namespace {

// The boxes in creation order, which is the catalogue's order.
QList<QCheckBox*> boxes(PresetsList const& list)
{
    // Looks at direct children only, so a box nested deeper in the widget would not shift the
    // indexes the tests compare with grid cells.
    return list.widget()->findChildren<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly);
}

// Compares the whole text, case included, and returns null when no box has it; callers that
// dereference the result must pass the name of a preset in the catalogue.
QCheckBox* box(PresetsList const& list, QString const& text)
{
    for (QCheckBox* b : boxes(list))
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

TEST(PresetsList, SevenPresetsFillFourRows)
{
    ASSERT_EQ(Presets::all().size(), 7u) << "the catalogue holds the seven predefined presets";
    PresetsList list(nullptr);
    EXPECT_EQ(list.frameShape(), QFrame::NoFrame);
    EXPECT_EQ(list.verticalScrollBar()->singleStep(), 18);
    const QList<QCheckBox*> all = boxes(list);
    ASSERT_EQ(all.size(), 7);
    // Seven boxes in two columns need four rows, and 18 * 4 + 4 gives the height of 76.
    EXPECT_EQ(list.widget()->size(), QSize(266, 76));
    int i = 0;
    for (PresetPtr const& preset : Presets::all()) {
        EXPECT_EQ(all[i]->text(), preset->displayName());
        // Even indexes go left and odd ones right: box 5 sits at x 138 and y 5 + 18 * 2 = 41.
        EXPECT_EQ(all[i]->pos(), QPoint(i % 2 == 0 ? 5 : 138, 5 + 18 * (i / 2))) << i;
        EXPECT_EQ(all[i]->maximumWidth(), 125);
        ++i;
    }
    EXPECT_TRUE(list.presets().isEmpty());
}

TEST(PresetsList, ChoiceByExactNameInPlainStringOrder)
{
    PresetsList list(nullptr);
    // Names match exactly; a name given twice is chosen once; unknown names are dropped.
    list.setPresets({ "landscape", "Night", "Night", "Gone" });
    // "landscape" differs from the preset's name in case, so it is dropped like "Gone".
    EXPECT_EQ(list.presets(), QStringList({ "Night" }));
    EXPECT_FALSE(box(list, Presets::landscape()->displayName())->isChecked());
    EXPECT_TRUE(box(list, Presets::night()->displayName())->isChecked());

    box(list, Presets::landscape()->displayName())->setChecked(true);
    box(list, Presets::ldr()->displayName())->setChecked(true);
    box(list, Presets::night()->displayName())->setChecked(false);
    // The screen follows lower-case names, presets() plain string order.
    const QList<QCheckBox*> all = boxes(list);
    EXPECT_LT(all.indexOf(box(list, Presets::landscape()->displayName())),
        all.indexOf(box(list, Presets::ldr()->displayName())));
    // Plain order puts capital D before small a, so "LDR" leads; in lower case "landscape" comes
    // before "ldr".
    EXPECT_EQ(list.presets(), QStringList({ "LDR", "Landscape" }));

    // The choice survives a rebuild.
    list.updatePresets();
    EXPECT_EQ(list.presets(), QStringList({ "LDR", "Landscape" }));
    EXPECT_TRUE(box(list, Presets::ldr()->displayName())->isChecked());
}

TEST(PresetsList, DeletedPresetIsForgottenAtTheNextRebuild)
{
    auto mine = std::make_shared<Preset>("Mine");
    // The catalogue is shared by the tests of the process, so this preset has to be removed again:
    // the first test counts seven.
    Presets::add(mine);
    PresetsList list(nullptr);
    ASSERT_EQ(boxes(list).size(), 8);
    // The eighth box fills the free cell of the fourth row, so the height stays 76.
    EXPECT_EQ(list.widget()->height(), 18 * 4 + 4);
    list.setPresets({ "Mine", "Night" });
    EXPECT_EQ(list.presets(), QStringList({ "Mine", "Night" }));
    ASSERT_TRUE(Presets::remove(mine));
    // Removal from the catalogue alone leaves the choice as it was; updatePresets() is what drops
    // the name.
    EXPECT_EQ(list.presets(), QStringList({ "Mine", "Night" }));
    list.updatePresets();
    EXPECT_EQ(list.presets(), QStringList({ "Night" }));
    EXPECT_EQ(boxes(list).size(), 7);
}
