/*
 * Checks the JPEG options dialog: the defaults, the link between the quality list and the spin
 * box, the dependence of the GPS box on the EXIF box, and the keys written when it closes. The
 * stored settings are read when a dialog is built, so tests write them first and build a new
 * dialog to see them take effect. The spin box holds the actual quality, while the list only names
 * the level that matches it. Closing writes the controls to Settings with OK and Cancel alike;
 * only the result of showModal() differs.
 */
#include "Dialogs/SaveJpegDialog.h"

#include "common/ModalAnswerer.h"

#include "Core/Dispatcher.h"
#include "Widgets/Settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace {

class SaveJpegDialogTest : public ::testing::Test {
protected:
    // Clears the stored options together, so a test that sets none of them starts from the
    // dialog's defaults.
    void SetUp() override { Settings::remove("JpegDialog"); }

    static QComboBox* levels(SaveJpegDialog& d) { return d.findChild<QComboBox*>("qualityComboBox"); }
    static QSpinBox* spin(SaveJpegDialog& d) { return d.findChild<QSpinBox*>("qualitySpinBox"); }
    static QCheckBox* box(SaveJpegDialog& d, char const* name) { return d.findChild<QCheckBox*>(name); }

    // Queues the click before showModal() blocks. The result is 1 for OK and 0 for Cancel.
    static int run(SaveJpegDialog& d, char const* button)
    {
        ModalAnswerer answerer;
        answerer.expectClick(button);
        return d.showModal();
    }
};

} // namespace

TEST_F(SaveJpegDialogTest, DefaultsAndKeysAfterOk)
{
    SaveJpegDialog dialog(nullptr);
    ASSERT_TRUE(levels(dialog) && spin(dialog) && box(dialog, "storeExif") && box(dialog, "storeGps")
        && box(dialog, "convertToSrgb"));
    QStringList const texts { "Best", "High", "Medium", "Low", "Other" };
    // Each entry carries its quality as data. The 0 of "Other" lies below the spin box's minimum
    // of 1, so no quality can match it by value.
    int const data[] = { 100, 90, 75, 50, 0 };
    ASSERT_EQ(levels(dialog)->count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(levels(dialog)->itemText(i), texts[i]);
        EXPECT_EQ(levels(dialog)->itemData(i).toInt(), data[i]);
    }
    EXPECT_EQ(levels(dialog)->currentIndex(), 1);
    EXPECT_EQ(dialog.quality(), 90);
    EXPECT_EQ(spin(dialog)->minimum(), 1);
    EXPECT_EQ(spin(dialog)->maximum(), 100);
    EXPECT_FALSE(dialog.storeExifData());
    EXPECT_FALSE(dialog.storeGpsData());
    EXPECT_FALSE(box(dialog, "storeGps")->isEnabled());
    EXPECT_TRUE(dialog.convertToSrgb());

    // Ticking EXIF only enables the GPS box; its tick stays off and is stored as false below.
    box(dialog, "storeExif")->setChecked(true);
    EXPECT_TRUE(box(dialog, "storeGps")->isEnabled());

    EXPECT_EQ(run(dialog, "okButton"), 1);
    EXPECT_EQ(Settings::value("JpegDialog/quality").toInt(), 90);
    EXPECT_TRUE(Settings::value("JpegDialog/storeExif").toBool());
    EXPECT_FALSE(Settings::value("JpegDialog/storeGps").toBool());
    EXPECT_TRUE(Settings::value("JpegDialog/convertToSrgb").toBool());
}

TEST_F(SaveJpegDialogTest, StoredQualitySelectsItsLevel)
{
    struct Case {
        int stored;
        int quality;
        int level;
    };
    // Values out of range are clamped before the level is looked up: 0 becomes 1, which is no
    // level and gives "Other", while 250 becomes 100 and gives "Best".
    Case const cases[]
        = { { 100, 100, 0 }, { 90, 90, 1 }, { 75, 75, 2 }, { 50, 50, 3 }, { 85, 85, 4 }, { 0, 1, 4 }, { 250, 100, 0 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.stored);
        Settings::setValue("JpegDialog/quality", c.stored);
        SaveJpegDialog dialog(nullptr);
        EXPECT_EQ(dialog.quality(), c.quality);
        EXPECT_EQ(levels(dialog)->currentIndex(), c.level);
    }
}

TEST_F(SaveJpegDialogTest, LevelAndSpinBoxKeepInStep)
{
    SaveJpegDialog dialog(nullptr);
    int const levelQuality[] = { 100, 90, 75, 50 };
    // The dialog starts at level 1, so beginning with 0 and ending with 1 makes every step a real
    // change of index.
    for (int level : { 0, 3, 2, 1 }) {
        levels(dialog)->setCurrentIndex(level);
        EXPECT_EQ(dialog.quality(), levelQuality[level]);
        EXPECT_EQ(levels(dialog)->currentIndex(), level);
    }

    // Typed values: a level's value selects the level, any other value "Other".
    QLineEdit* edit = spin(dialog)->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    struct Typed {
        char const* text;
        int level;
    };
    Typed const typed[] = { { "75", 2 }, { "85", 4 }, { "100", 0 }, { "51", 4 }, { "50", 3 } };
    for (Typed const& t : typed) {
        SCOPED_TRACE(t.text);
        // Selecting the old text makes the keys replace it. The value follows each key, so "100"
        // passes through 1 and 10 before it reaches "Best".
        edit->selectAll();
        QTest::keyClicks(edit, t.text);
        EXPECT_EQ(dialog.quality(), QString(t.text).toInt());
        EXPECT_EQ(levels(dialog)->currentIndex(), t.level);
    }

    // "Other" keeps the typed value.
    spin(dialog)->setValue(85);
    levels(dialog)->setCurrentIndex(1);
    // Level 1 has just set 90, and moving to "Other" leaves that number alone; the earlier 85 is
    // not brought back.
    levels(dialog)->setCurrentIndex(4);
    EXPECT_EQ(dialog.quality(), 90);
    spin(dialog)->setValue(85);
    levels(dialog)->setCurrentIndex(4);
    EXPECT_EQ(dialog.quality(), 85);
}

// GPS needs EXIF: unticking EXIF disables the GPS box but keeps (and stores) its tick.
TEST_F(SaveJpegDialogTest, GpsBoxFollowsExif)
{
    Settings::setValue("JpegDialog/storeExif", true);
    Settings::setValue("JpegDialog/storeGps", true);
    SaveJpegDialog dialog(nullptr);
    EXPECT_TRUE(box(dialog, "storeGps")->isEnabled());
    EXPECT_TRUE(dialog.storeGpsData());

    box(dialog, "storeExif")->setChecked(false);
    EXPECT_FALSE(box(dialog, "storeGps")->isEnabled());
    EXPECT_TRUE(box(dialog, "storeGps")->isChecked());
    // The getter reports the tick even while the box is disabled, so it does not say by itself
    // that EXIF is stored too.
    EXPECT_TRUE(dialog.storeGpsData());
    run(dialog, "okButton");
    EXPECT_FALSE(Settings::value("JpegDialog/storeExif").toBool());
    EXPECT_TRUE(Settings::value("JpegDialog/storeGps").toBool());

    // A new dialog reads the stored pair back: GPS is ticked but disabled from the start, without
    // any click on the EXIF box.
    SaveJpegDialog again(nullptr);
    EXPECT_FALSE(box(again, "storeGps")->isEnabled());
    EXPECT_TRUE(again.storeGpsData());
}

TEST_F(SaveJpegDialogTest, CancelStillWritesTheControls)
{
    Settings::setValue("JpegDialog/convertToSrgb", false);
    SaveJpegDialog dialog(nullptr);
    EXPECT_FALSE(dialog.convertToSrgb());
    spin(dialog)->setValue(42);
    box(dialog, "convertToSrgb")->setChecked(true);
    EXPECT_EQ(run(dialog, "cancelButton"), 0);
    EXPECT_EQ(Settings::value("JpegDialog/quality").toInt(), 42);
    EXPECT_TRUE(Settings::value("JpegDialog/convertToSrgb").toBool());
    // The default passed here is true, so reading false proves that the key was written.
    EXPECT_FALSE(Settings::value("JpegDialog/storeExif", true).toBool());
}

// Return after typing a quality used to press OK: the dialog closed and saved at once.
TEST_F(SaveJpegDialogTest, ReturnInTheQualityFieldKeepsTheDialogOpen)
{
    Dispatcher::instance();
    SaveJpegDialog dialog(nullptr);
    bool openAfterReturn = false;
    ModalAnswerer answerer;
    answerer.expect([&](QWidget*) {
        // A loaded machine may activate the dialog late; the keys go to the field only then.
        QApplication::setActiveWindow(spin(dialog)->window());
        // Focus given with the Tab reason selects the spin box's text, so the typed 85 replaces
        // the default 90 instead of being added to it.
        spin(dialog)->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(QTest::qWaitFor([&] { return spin(dialog)->hasFocus(); }, 5000));
        QTest::keyClicks(QApplication::focusWidget(), "85");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Noted while showModal() is still running; once it has returned, the dialog is closed in
        // either case.
        openAfterReturn = dialog.isVisible();
        // Ends the blocking showModal() when Return left the dialog open, which also gives the
        // result 0 expected below.
        if (dialog.isVisible())
            dialog.cancelButton()->click();
    });
    EXPECT_EQ(dialog.showModal(), 0);
    EXPECT_TRUE(openAfterReturn) << "Return pressed OK";
    EXPECT_EQ(dialog.quality(), 85);
    EXPECT_EQ(levels(dialog)->currentIndex(), 4);
}
