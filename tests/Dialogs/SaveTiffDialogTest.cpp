/*
 * Checks how the TIFF save dialog exchanges its options with the stored settings under the
 * TiffDialog keys. Each test builds a dialog without a parent, reaches its controls by object name
 * and compares them with the dialog's getters. Where the closing matters, the dialog is run
 * modally with a prepared button click, and the stored keys are read back afterwards.
 */
#include "Dialogs/SaveTiffDialog.h"

#include "common/ModalAnswerer.h"

#include "Widgets/Settings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QRadioButton>

namespace {

class SaveTiffDialogTest : public ::testing::Test {
protected:
    // The dialog writes these keys when it closes, so without the removal one test's choices would
    // replace the defaults the next one expects.
    void SetUp() override { Settings::remove("TiffDialog"); }

    static QCheckBox* box(SaveTiffDialog& d, char const* name) { return d.findChild<QCheckBox*>(name); }
    static QRadioButton* radio(SaveTiffDialog& d, char const* name) { return d.findChild<QRadioButton*>(name); }

    static int run(SaveTiffDialog& d, char const* button)
    {
        // The answer has to be arranged before showModal(), which does not return until the dialog
        // is closed.
        ModalAnswerer answerer;
        answerer.expectClick(button);
        return d.showModal();
    }
};

} // namespace

TEST_F(SaveTiffDialogTest, DefaultsAndKeysAfterOk)
{
    SaveTiffDialog dialog(nullptr);
    // findChild gives null for a missing name or another widget type; stopping here keeps the
    // lines below from dereferencing it.
    ASSERT_TRUE(radio(dialog, "depth8bit") && radio(dialog, "depth16bit") && box(dialog, "storeExif")
        && box(dialog, "storeGps") && box(dialog, "convertToSrgb"));
    EXPECT_FALSE(dialog.depth8bit());
    EXPECT_TRUE(radio(dialog, "depth16bit")->isChecked());
    EXPECT_TRUE(dialog.storeExifData());
    EXPECT_TRUE(dialog.storeGpsData());
    EXPECT_TRUE(box(dialog, "storeGps")->isEnabled());
    EXPECT_FALSE(dialog.convertToSrgb());

    radio(dialog, "depth8bit")->setChecked(true);
    EXPECT_FALSE(radio(dialog, "depth16bit")->isChecked());
    EXPECT_EQ(run(dialog, "okButton"), 1);
    EXPECT_TRUE(Settings::value("TiffDialog/depth8bit").toBool());
    EXPECT_TRUE(Settings::value("TiffDialog/storeExif").toBool());
    EXPECT_TRUE(Settings::value("TiffDialog/storeGps").toBool());
    EXPECT_FALSE(Settings::value("TiffDialog/convertToSrgb").toBool());
}

TEST_F(SaveTiffDialogTest, StoredValuesAreRead)
{
    // Stored before the dialog is constructed, because the values are expected in its controls
    // right afterwards.
    Settings::setValue("TiffDialog/depth8bit", true);
    Settings::setValue("TiffDialog/storeExif", false);
    Settings::setValue("TiffDialog/storeGps", true);
    Settings::setValue("TiffDialog/convertToSrgb", true);
    SaveTiffDialog dialog(nullptr);
    EXPECT_TRUE(dialog.depth8bit());
    EXPECT_FALSE(radio(dialog, "depth16bit")->isChecked());
    EXPECT_FALSE(dialog.storeExifData());
    EXPECT_FALSE(box(dialog, "storeGps")->isEnabled());
    // Disabling the GPS box leaves its check mark alone, so the getter still reports true while
    // EXIF is off.
    EXPECT_TRUE(dialog.storeGpsData());
    EXPECT_TRUE(dialog.convertToSrgb());

    box(dialog, "storeExif")->setChecked(true);
    EXPECT_TRUE(box(dialog, "storeGps")->isEnabled());
    box(dialog, "storeExif")->setChecked(false);
    EXPECT_FALSE(box(dialog, "storeGps")->isEnabled());
    EXPECT_TRUE(box(dialog, "storeGps")->isChecked());
}

TEST_F(SaveTiffDialogTest, CancelStillWritesTheControls)
{
    SaveTiffDialog dialog(nullptr);
    box(dialog, "storeExif")->setChecked(false);
    box(dialog, "convertToSrgb")->setChecked(true);
    // Cancel differs from OK in the result, 0 instead of 1, but the changed boxes are stored all
    // the same.
    EXPECT_EQ(run(dialog, "cancelButton"), 0);
    EXPECT_FALSE(Settings::value("TiffDialog/depth8bit").toBool());
    EXPECT_FALSE(Settings::value("TiffDialog/storeExif").toBool());
    EXPECT_TRUE(Settings::value("TiffDialog/storeGps").toBool());
    EXPECT_TRUE(Settings::value("TiffDialog/convertToSrgb").toBool());
}
