/*
 * Opens a LoaderDialog in its real modal loop and checks what it shows, what its getters report
 * afterwards and which keys it leaves in the settings. A test stores any values it needs, builds
 * the dialog, which reads them on construction, and may change widgets found by object name. It
 * then registers an answer and opens the dialog, mostly through run(). State that exists just
 * while the dialog is open is copied into locals by an OnShow watcher and compared after
 * showModal() has returned. The tests share one settings group, so it is cleared before each of
 * them.
 */
#include "Dialogs/LoaderDialog.h"

#include "common/ModalAnswerer.h"
#include "common/ProgramLook.h"

#include "Imaging/IccProfile.h"
#include "Widgets/Settings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <cmath>
#include <functional>

namespace {

// Runs a function when the watched dialog is shown, before any answer closes it.
class OnShow : public QObject {
public:
    // The watcher has no parent and does not own the dialog. Tests declare it after the dialog and
    // after the locals its function captures, so it is destroyed first and never calls into dead
    // variables.
    OnShow(QWidget* dialog, std::function<void()> f)
        : f(std::move(f))
    {
        dialog->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Runs on each Show event, so a watcher that stays alive over two showings calls its
        // function twice. Event filters run before the dialog's own handler, so the function sees
        // what was set up before the event.
        if (event->type() == QEvent::Show)
            f();
        // False passes the event on; true would keep it from the dialog.
        return false;
    }

private:
    std::function<void()> f;
};

class LoaderDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { IccProfile::readSystemProfiles(); }
    // Without this, keys written by an earlier test would replace the defaults and upset the
    // checks that a key is absent.
    void SetUp() override { Settings::remove("LoaderDialog"); }

    // Finds the box by object name, so renaming a widget in the dialog breaks these tests. A
    // missing name gives null, which the first test asserts against before the others rely on it.
    static QCheckBox* box(LoaderDialog& d, char const* name) { return d.findChild<QCheckBox*>(name); }
    static QComboBox* combo(LoaderDialog& d, char const* name) { return d.findChild<QComboBox*>(name); }

    // The answer has to be registered before showModal(), which blocks until the dialog closes;
    // the answerer lives until then. The result is 1 for okButton and 0 for cancelButton.
    static int run(LoaderDialog& d, char const* button, bool single, bool hdr, bool raw)
    {
        ModalAnswerer answerer;
        answerer.expectClick(button);
        return d.showModal(single, hdr, raw);
    }
};

} // namespace

TEST_F(LoaderDialogTest, DefaultsAndKeysAfterOkForEmbeddedProfiles)
{
    LoaderDialog dialog(nullptr, "Create image");
    ASSERT_TRUE(box(dialog, "alignImages") && box(dialog, "removeGhosts") && box(dialog, "autoLuminance")
        && box(dialog, "panoramaMode") && combo(dialog, "sizeReduction") && combo(dialog, "colorProfiles"));
    QComboBox* sizes = combo(dialog, "sizeReduction");
    // Entry i stands for a reduction of i + 1: index 3 carries 4 as its data and index 7 reads
    // "8x".
    ASSERT_EQ(sizes->count(), 8);
    EXPECT_EQ(sizes->itemText(0), "None");
    EXPECT_EQ(sizes->itemText(7), "8x");
    EXPECT_EQ(sizes->itemData(3).toInt(), 4);
    EXPECT_EQ(sizes->currentIndex(), 0);

    QStringList shownProfiles;
    // Starts as the opposite of the expected value, so the test also fails if the watcher never
    // runs.
    bool profilesEnabled = true;
    // The profile list depends on the flags given to showModal(), so it is read during the showing
    // and not before.
    OnShow watch(&dialog, [&] {
        QComboBox* profiles = combo(dialog, "colorProfiles");
        for (int i = 0; i < profiles->count(); ++i)
            shownProfiles << profiles->itemText(i);
        profilesEnabled = profiles->isEnabled();
    });
    EXPECT_EQ(run(dialog, "okButton", false, false, false), 1);

    EXPECT_EQ(shownProfiles, QStringList { "Embedded" });
    EXPECT_FALSE(profilesEnabled);
    EXPECT_FLOAT_EQ(dialog.scaleFactor(), 1.0f);
    EXPECT_TRUE(dialog.alignImages());
    EXPECT_TRUE(dialog.removeGhosts());
    EXPECT_FALSE(dialog.panoramaMode());
    EXPECT_TRUE(dialog.autoLuminance());
    EXPECT_TRUE(dialog.colorProfile().isNull());
    EXPECT_TRUE(dialog.colorProfile().name.isEmpty());

    EXPECT_EQ(Settings::value("LoaderDialog/sizeReduction").toInt(), 1);
    EXPECT_EQ(Settings::value("LoaderDialog/alignImages").toBool(), true);
    EXPECT_EQ(Settings::value("LoaderDialog/removeGhosts").toBool(), true);
    EXPECT_EQ(Settings::value("LoaderDialog/panoramaMode").toBool(), false);
    EXPECT_EQ(Settings::value("LoaderDialog/autoLuminance").toBool(), true);
    // With neither the HDR nor the RAW flag set, closing must not write a profile key.
    EXPECT_FALSE(Settings::contains("LoaderDialog/hdrColorProfile"));
    EXPECT_FALSE(Settings::contains("LoaderDialog/rawColorProfile"));
}

// A stored reduction outside 1..8 is brought into the list. Unclamped, 0 selected nothing and
// scaleFactor() divided by zero (inf) and the closing wrote 0 back.
TEST_F(LoaderDialogTest, StoredSizeReductionIsClampedToTheList)
{
    // The factor is 1 / clamped value, and the clamped value is written back. For example 9
    // becomes 8, giving 0.125 and a stored 8, while -3 becomes 1. The text "x" has no integer
    // value and must end up like 0, at 1.
    struct Case {
        QVariant stored;
        float factor;
        int written;
    };
    Case const cases[] = {
        { 1, 1.0f, 1 },
        { 4, 0.25f, 4 },
        { 8, 0.125f, 8 },
        { 0, 1.0f, 1 },
        { -3, 1.0f, 1 },
        { 9, 0.125f, 8 },
        { 1000, 0.125f, 8 },
        { "x", 1.0f, 1 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        Settings::setValue("LoaderDialog/sizeReduction", c.stored);
        LoaderDialog dialog(nullptr, "Create image");
        // Checked before the dialog is shown, so the clamping has to be done by construction time.
        EXPECT_TRUE(std::isfinite(dialog.scaleFactor()));
        EXPECT_FLOAT_EQ(dialog.scaleFactor(), c.factor);
        // Cancelling writes the keys too, which is how the corrected value reaches the settings.
        run(dialog, "cancelButton", false, false, false);
        EXPECT_EQ(Settings::value("LoaderDialog/sizeReduction").toInt(), c.written);
    }
}

TEST_F(LoaderDialogTest, ChosenReductionGivesFactorAndKey)
{
    LoaderDialog dialog(nullptr, "Create image");
    combo(dialog, "sizeReduction")->setCurrentIndex(3); // "4x"
    EXPECT_FLOAT_EQ(dialog.scaleFactor(), 0.25f);
    run(dialog, "okButton", false, false, false);
    EXPECT_EQ(Settings::value("LoaderDialog/sizeReduction").toInt(), 4);
}

// Each stored value is the opposite of its default, so a key that is not read makes the test fail.
TEST_F(LoaderDialogTest, StoredChecksAreRead)
{
    Settings::setValue("LoaderDialog/alignImages", false);
    Settings::setValue("LoaderDialog/removeGhosts", false);
    Settings::setValue("LoaderDialog/panoramaMode", true);
    Settings::setValue("LoaderDialog/autoLuminance", false);
    LoaderDialog dialog(nullptr, "Create image");
    EXPECT_FALSE(box(dialog, "alignImages")->isChecked());
    EXPECT_FALSE(box(dialog, "removeGhosts")->isChecked());
    EXPECT_TRUE(box(dialog, "panoramaMode")->isChecked());
    EXPECT_FALSE(box(dialog, "autoLuminance")->isChecked());
    run(dialog, "okButton", false, false, false);
    EXPECT_FALSE(dialog.alignImages());
    EXPECT_FALSE(dialog.removeGhosts());
    EXPECT_TRUE(dialog.panoramaMode());
    EXPECT_FALSE(dialog.autoLuminance());
}

// One RAW file: alignment and ghost removal are forced off for this showing only; the boxes
// and the keys keep the user's earlier ticks.
TEST_F(LoaderDialogTest, SingleRawImageRestoresTheEarlierTicks)
{
    LoaderDialog dialog(nullptr, "Create image");
    // Alignment stays ticked by default while this box is unticked, so restoring is tested for
    // both states; code that simply ticked both boxes afterwards would fail.
    box(dialog, "removeGhosts")->setChecked(false); // the user's earlier choice
    bool shownAlign = true, shownAlignEnabled = true, shownGhostsEnabled = true;
    QString shownProfile;
    int shownCount = 0;
    OnShow watch(&dialog, [&] {
        shownAlign = box(dialog, "alignImages")->isChecked();
        shownAlignEnabled = box(dialog, "alignImages")->isEnabled();
        shownGhostsEnabled = box(dialog, "removeGhosts")->isEnabled();
        shownProfile = combo(dialog, "colorProfiles")->currentText();
        shownCount = combo(dialog, "colorProfiles")->count();
    });
    EXPECT_EQ(run(dialog, "okButton", true, false, true), 1);

    EXPECT_FALSE(shownAlign);
    EXPECT_FALSE(shownAlignEnabled);
    EXPECT_FALSE(shownGhostsEnabled);
    EXPECT_EQ(shownCount, 3);
    EXPECT_EQ(shownProfile, IccProfile::adobeRGB().name);

    // The getters report what applied to this showing, while the boxes are already back to the
    // user's ticks. For alignment the two differ: false here, ticked below.
    EXPECT_FALSE(dialog.alignImages());
    EXPECT_FALSE(dialog.removeGhosts());
    EXPECT_TRUE(box(dialog, "alignImages")->isChecked());
    EXPECT_TRUE(box(dialog, "alignImages")->isEnabled());
    EXPECT_FALSE(box(dialog, "removeGhosts")->isChecked());
    EXPECT_TRUE(box(dialog, "removeGhosts")->isEnabled());
    EXPECT_TRUE(Settings::value("LoaderDialog/alignImages").toBool());
    EXPECT_FALSE(Settings::value("LoaderDialog/removeGhosts").toBool());

    IccProfile const profile = dialog.colorProfile();
    EXPECT_EQ(profile.rawId, RawIccAdobeRGB);
    EXPECT_EQ(profile.name, IccProfile::adobeRGB().name);
    EXPECT_EQ(profile.data, IccProfile::adobeRGB().data);
    EXPECT_EQ(Settings::value("LoaderDialog/rawColorProfile").toString(), IccProfile::adobeRGB().name);
    EXPECT_FALSE(Settings::contains("LoaderDialog/hdrColorProfile"));

    // The next series of several files shows the boxes as the user left them.
    bool nextAlign = false;
    // The first watcher is still installed and runs again in this showing, but its locals have
    // been checked by now.
    OnShow next(&dialog, [&] { nextAlign = box(dialog, "alignImages")->isChecked(); });
    run(dialog, "okButton", false, false, false);
    EXPECT_TRUE(nextAlign);
    EXPECT_TRUE(dialog.alignImages());
    EXPECT_FALSE(dialog.removeGhosts());
}

TEST_F(LoaderDialogTest, ProfileSelectionFromStoredNames)
{
    struct Case {
        char const* name;
        bool hdr, raw;
        QString storedHdr, storedRaw; // null: not stored
        RawIccProfile expected;
    };
    // An unknown name falls back to the default of its kind, sRGB for HDR. In the last row both
    // flags are set: the RAW key's sRGB wins over the stored ProPhoto, and both keys then hold
    // sRGB.
    Case const cases[] = {
        { "hdr default", true, false, {}, {}, RawIccSRGB },
        { "hdr stored", true, false, IccProfile::proPhoto().name, {}, RawIccProPhoto },
        { "hdr unknown name", true, false, "No such profile", {}, RawIccSRGB },
        { "raw default", false, true, {}, {}, RawIccAdobeRGB },
        { "raw stored", false, true, {}, IccProfile::sRGB().name, RawIccSRGB },
        { "both: raw decides", true, true, IccProfile::proPhoto().name, IccProfile::sRGB().name, RawIccSRGB },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp() runs once per test, not once per row, so each row clears the keys of the one
        // before.
        Settings::remove("LoaderDialog");
        if (!c.storedHdr.isNull())
            Settings::setValue("LoaderDialog/hdrColorProfile", c.storedHdr);
        if (!c.storedRaw.isNull())
            Settings::setValue("LoaderDialog/rawColorProfile", c.storedRaw);
        LoaderDialog dialog(nullptr, "Create image");
        EXPECT_EQ(run(dialog, "okButton", false, c.hdr, c.raw), 1);
        EXPECT_EQ(dialog.colorProfile().rawId, c.expected);
        QString const chosen = dialog.colorProfile().name;
        // The HDR key exists afterwards if this showing wrote it or the row stored it; a RAW
        // showing must not create it.
        EXPECT_EQ(Settings::contains("LoaderDialog/hdrColorProfile"), c.hdr || !c.storedHdr.isNull());
        if (c.hdr) {
            EXPECT_EQ(Settings::value("LoaderDialog/hdrColorProfile").toString(), chosen);
        }
        if (c.raw) {
            EXPECT_EQ(Settings::value("LoaderDialog/rawColorProfile").toString(), chosen);
        }
    }
}

TEST_F(LoaderDialogTest, CancelStillWritesTheKeysAndReportsTheShowing)
{
    LoaderDialog dialog(nullptr, "Create image");
    box(dialog, "panoramaMode")->setChecked(true);
    box(dialog, "autoLuminance")->setChecked(false);
    // Index 1 is a reduction of 2, hence the factor 0.5 and the stored 2 below.
    combo(dialog, "sizeReduction")->setCurrentIndex(1);
    EXPECT_EQ(run(dialog, "cancelButton", false, true, false), 0);
    EXPECT_TRUE(dialog.panoramaMode());
    EXPECT_FALSE(dialog.autoLuminance());
    EXPECT_FLOAT_EQ(dialog.scaleFactor(), 0.5f);
    EXPECT_EQ(Settings::value("LoaderDialog/sizeReduction").toInt(), 2);
    EXPECT_TRUE(Settings::value("LoaderDialog/panoramaMode").toBool());
    EXPECT_FALSE(Settings::value("LoaderDialog/autoLuminance").toBool());
    EXPECT_EQ(Settings::value("LoaderDialog/hdrColorProfile").toString(), IccProfile::sRGB().name);

    // Escape is no button click, so run() does not fit; it must give the same 0 as the cancel
    // button.
    ModalAnswerer answerer;
    answerer.expectEscape();
    EXPECT_EQ(dialog.showModal(false, false, false), 0);
}

TEST_F(LoaderDialogTest, HeightIsFixed)
{
    LoaderDialog dialog(nullptr, "Create image");
    // Equal minimum and maximum heights keep the dialog from being resized vertically.
    EXPECT_EQ(dialog.minimumHeight(), 177);
    EXPECT_EQ(dialog.maximumHeight(), 177);
}

// In the program's look every entry of the profile list reads whole in the closed list: the
// Adobe RGB profile's name was cut short in the fixed 130 pixels.
TEST_F(LoaderDialogTest, ProfileListShowsEveryNameWhole)
{
    // Declared before the dialog, so the look is in place when the widgets are created and
    // outlasts them.
    ProgramLook look;
    LoaderDialog dialog(nullptr, "Create image");
    struct Case {
        bool hdr;
        bool raw;
    };
    for (Case const c : { Case { false, false }, Case { true, false }, Case { false, true } }) {
        SCOPED_TRACE(c.hdr ? "HDR" : c.raw ? "RAW" : "embedded");
        QStringList shown;
        // Each round has its own watcher, gone before the next showing, so one dialog can serve
        // all three flag combinations without adding to an old list.
        OnShow watch(&dialog, [&] {
            QComboBox* profiles = combo(dialog, "colorProfiles");
            for (int i = 0; i < profiles->count(); ++i) {
                QStyleOptionComboBox option;
                option.initFrom(profiles);
                option.currentText = profiles->itemText(i);
                option.frame = profiles->hasFrame();
                // The style works out the part of the closed list left for text, without frame and
                // arrow. Comparing with the full widget width would let a cut name pass.
                QRect const field = profiles->style()->subControlRect(
                    QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, profiles);
                EXPECT_GE(field.width(), profiles->fontMetrics().horizontalAdvance(option.currentText))
                    << qPrintable(option.currentText);
                shown << option.currentText;
            }
        });
        run(dialog, "cancelButton", false, c.hdr, c.raw);
        // Guards against an empty list or a watcher that did not run, where the width check would
        // pass without testing anything.
        EXPECT_FALSE(shown.isEmpty());
    }
}
