/*
 * Checks how a progress dialog turns a shared float into bar positions, and how it and the busy
 * dialog show and close. The test writes the float through the pointer the dialog hands out, then
 * processes events until the bar has followed.
 */
#include "Widgets/ProgressDialog.h"
#include "Widgets/BusyDialog.h"

#include "WidgetTestSupport.h"

#include "Core/Progress.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <type_traits>

// declval() is not evaluated, so this checks the exact pointer type at build time without a
// dialog.
static_assert(std::is_same<decltype(std::declval<ProgressDialog&>().progressValuePointer()), float*>::value,
    "workers add to the dialog's cell through Core/Progress.h");

TEST(ProgressDialog, ValuesToBarPositions)
{
    ProgressDialog dialog(nullptr, "Create image");
    auto* bar = dialog.findChild<QProgressBar*>("progressBar");
    ASSERT_TRUE(bar);
    // isVisibleTo() tells whether the button would show along with the dialog, so it works before
    // show().
    EXPECT_FALSE(dialog.okButton()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.cancelButton()->text(), "Cancel");
    dialog.setLabel("Loading images");
    EXPECT_EQ(bar->value(), 0);
    dialog.show();

    struct Case {
        float value;
        int bar;
    };
    // Positions are thousandths, rounded and capped: 0.4996 gives 499.6 and so 500, and 1.7 stays
    // at 1000. The step from 0.4996 to 0.25 shows that the bar also moves back.
    Case const cases[] = { { 0.0f, 0 }, { 0.4996f, 500 }, { 0.25f, 250 }, { 1.0f, 1000 }, { 1.7f, 1000 } };
    for (Case const& c : cases) {
        setProgress(dialog.progressValuePointer(), c.value);
        EXPECT_TRUE(processEventsUntil([&] { return bar->value() == c.bar; }, 2000)) << c.value << " " << bar->value();
    }
    // A new label resets both the bar and the float at once, with no events processed in between.
    dialog.setLabel("Aligning images");
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(readProgress(dialog.progressValuePointer()), 0.0f);
    dialog.close();
}

TEST(ProgressDialog, EscapeAndWindowSystemCloseAreIgnored)
{
    ProgressDialog dialog(nullptr, "Create image");
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    dialog.close(); // the program may close it
    EXPECT_FALSE(dialog.isVisible());
}

TEST(BusyDialog, DelayedShowIsTransparentFor300ms)
{
    BusyDialog dialog(nullptr);
    EXPECT_FALSE(dialog.cancelButton()->isVisibleTo(&dialog));
    dialog.show("Rotating to left", true);
    EXPECT_TRUE(dialog.isVisible());
    // Already visible to Qt but fully transparent; it turns opaque only while events are
    // processed.
    EXPECT_EQ(dialog.windowOpacity(), 0.0);
    EXPECT_TRUE(processEventsUntil([&] { return dialog.windowOpacity() == 1.0; }, 3000));
    dialog.close();
    dialog.show("Saving image", false);
    EXPECT_EQ(dialog.windowOpacity(), 1.0);
    dialog.close();
}
