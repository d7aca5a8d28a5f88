// The batch dialog: enabling rules, stored choices, the checks before a run and Start.
#include "Dialogs/BatchProcessDialog.h"
#include "Dialogs/BatchSeries.h"
#include "Dialogs/PresetsList.h"
#include "Imaging/IccProfile.h"
#include "Presets/Presets.h"
#include "Widgets/Settings.h"

#include "Dialogs/BatchTestFiles.h"
#include "common/ModalAnswerer.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reaches the close hook that the dialog's buttons call.
struct Probe : BatchProcessDialog {
    using BatchProcessDialog::BatchProcessDialog;
    using BatchProcessDialog::closing;
};

// Each test builds its own dialog after SetUp, because the constructor already applies the stored
// "BatchProcess" settings: a test that needs stored choices writes them first and constructs
// afterwards. The dialogs are locals of the test bodies, so they are gone before the members they
// use.
class BatchDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The built-in profiles, as the program reads them at start-up.
        IccProfile::readSystemProfiles();
        Settings::remove("BatchProcess");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test works on paths
        // in a folder that could not be created.
        ASSERT_TRUE(dir.isValid());
    }

    // Looks a control up by its type and object name. The expectation does not stop the test; it
    // prints the name that was not found before the null pointer goes back to the caller.
    template <class W> W* child(BatchProcessDialog& dialog, char const* name)
    {
        W* w = dialog.findChild<W*>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }

    // Creates an empty file in the temporary folder; opening it for writing is enough, and the
    // destructor closes it. The checks before a run accept such files, so no real picture is
    // needed there.
    void touch(QString const& name)
    {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // The message that checkParameters shows; it must fail.
    QString checkMessage(BatchProcessDialog& dialog)
    {
        // The answerer has to be in place before the call, because checkParameters returns only
        // once its message has been closed.
        ModalAnswerer answerer;
        answerer.expectClick("cancelButton");
        EXPECT_FALSE(dialog.checkParameters());
        EXPECT_EQ(answerer.answered(), 1);
        // value(0) yields an empty string when no message was shown, so the caller's contains()
        // fails instead of reading past the end of the list.
        return answerer.texts().value(0);
    }

    // checkParameters must succeed without any message.
    bool check(BatchProcessDialog& dialog)
    {
        ModalAnswerer none;
        return dialog.checkParameters();
    }

    // Hands the current settings over as the main window does, closing with Escape.
    void showOnce(BatchProcessDialog& dialog)
    {
        // Besides closing the dialog, this is how it learns of the current preset. Tests that
        // later compare a run's preset with "current" call it first. Escape makes showModal return
        // 0.
        ModalAnswerer answerer;
        answerer.expectEscape();
        EXPECT_EQ(dialog.showModal(current), 0);
    }

    // The dialog receives the address of this value, so it must live longer than any dialog of the
    // test.
    float progress = 0.0f;
    QTemporaryDir dir;
    // Shared with the dialog, and compared by pointer in the tests: a run's parameters must hold
    // this very object, not an equal one.
    std::shared_ptr<Preset> current = std::make_shared<Preset>("Current");
};

} // namespace

TEST_F(BatchDialog, InitialState)
{
    BatchProcessDialog dialog(nullptr, &progress);
    EXPECT_EQ(dialog.okButton()->text(), "Start");
    EXPECT_EQ(dialog.cancelButton()->text(), "Close");
    // Start is off because no source folder is set yet.
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    EXPECT_EQ(dialog.centralWidget()->height(), 601);
    EXPECT_EQ(child<QComboBox>(dialog, "sourceImageFormat")->count(), 5);
    EXPECT_EQ(child<QComboBox>(dialog, "exposuresNumber")->count(), 21);
    // Index 0 is "All". The other indexes used in these tests equal the number of exposures, so
    // index 3 means three per series.
    EXPECT_EQ(child<QComboBox>(dialog, "exposuresNumber")->currentIndex(), 3);
    EXPECT_EQ(child<QComboBox>(dialog, "sizeReduction")->count(), 8);
    EXPECT_EQ(child<QComboBox>(dialog, "destinationImageFormat")->count(), 7);
    EXPECT_EQ(child<QComboBox>(dialog, "qualityComboBox")->currentIndex(), 1);
    EXPECT_EQ(child<QSpinBox>(dialog, "qualitySpinBox")->value(), 90);
    EXPECT_TRUE(child<QRadioButton>(dialog, "destinationSubfolder")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(dialog, "renameDirectory")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(dialog, "destinationDirectory")->isEnabled());
    EXPECT_TRUE(child<QRadioButton>(dialog, "filenameBased")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(dialog, "automaticMode")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(dialog, "storeGps")->isEnabled());
    // RAW sources: the built-in profiles with Adobe RGB chosen.
    EXPECT_EQ(child<QComboBox>(dialog, "colorProfiles")->currentText(), "Adobe RGB");
    // A profile object exists here because a named profile is chosen; with "Embedded" the same
    // call gives a null one, as EnablingRules checks.
    EXPECT_FALSE(dialog.colorProfile().isNull());
    EXPECT_FALSE(dialog.findChild<QWidget*>("progressBar")->isEnabled());
}

// One dialog goes through all the rules, so each expectation builds on the state left by the steps
// above it. Moving a step can change what the later ones prove.
TEST_F(BatchDialog, EnablingRules)
{
    BatchProcessDialog dialog(nullptr, &progress);
    auto* source = child<QLineEdit>(dialog, "sourceDirectory");
    auto* destination = child<QLineEdit>(dialog, "destinationDirectory");
    auto* another = child<QRadioButton>(dialog, "destinationAnotherLocation");
    auto* format = child<QComboBox>(dialog, "destinationImageFormat");
    auto* sourceFormat = child<QComboBox>(dialog, "sourceImageFormat");
    auto* exposures = child<QComboBox>(dialog, "exposuresNumber");
    auto* presets = dialog.findChild<QWidget*>("presetsList");

    // Start depends on there being text in the folder field, not on the folder existing; that is
    // left to checkParameters.
    source->setText(dir.path());
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    // Another location needs a folder of its own, so Start goes off again until the destination
    // field is filled, and renaming, which concerns the subfolder, is no longer offered.
    another->setChecked(true);
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    EXPECT_TRUE(destination->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(dialog, "renameDirectory")->isEnabled());
    destination->setText(dir.path());
    EXPECT_TRUE(dialog.okButton()->isEnabled());

    // Format 3 takes quality, EXIF and presets away together; format 4 brings them back.
    format->setCurrentIndex(3);
    EXPECT_FALSE(child<QComboBox>(dialog, "qualityComboBox")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(dialog, "storeExif")->isEnabled());
    EXPECT_FALSE(presets->isEnabled());
    format->setCurrentIndex(4);
    EXPECT_TRUE(child<QComboBox>(dialog, "qualityComboBox")->isEnabled());
    EXPECT_TRUE(presets->isEnabled());
    // The EXIF box can be used again but is still unticked, and it is the tick that GPS depends
    // on.
    EXPECT_FALSE(child<QCheckBox>(dialog, "storeGps")->isEnabled());
    child<QCheckBox>(dialog, "storeExif")->setChecked(true);
    EXPECT_TRUE(child<QCheckBox>(dialog, "storeGps")->isEnabled());
    child<QCheckBox>(dialog, "storeExif")->setChecked(false);
    EXPECT_FALSE(child<QCheckBox>(dialog, "storeGps")->isEnabled());

    // The format still allows presets at this point, so their going off comes from the mode alone.
    child<QRadioButton>(dialog, "semiAutomaticMode")->setChecked(true);
    EXPECT_FALSE(presets->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(dialog, "currentPreset")->isEnabled());
    child<QRadioButton>(dialog, "automaticMode")->setChecked(true);
    EXPECT_TRUE(presets->isEnabled());

    // A series of one exposure has nothing to align.
    exposures->setCurrentIndex(1);
    EXPECT_FALSE(child<QCheckBox>(dialog, "alignImages")->isEnabled());
    exposures->setCurrentIndex(3);
    EXPECT_TRUE(child<QCheckBox>(dialog, "removeGhosts")->isEnabled());
    // The exposures index is still 3, which allowed ghost removal just above, so alignment now
    // goes off because of the source format.
    sourceFormat->setCurrentIndex(3);
    EXPECT_FALSE(exposures->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(dialog, "alignImages")->isEnabled());
    EXPECT_EQ(child<QComboBox>(dialog, "colorProfiles")->currentText(), "sRGB");
    sourceFormat->setCurrentIndex(2);
    EXPECT_EQ(child<QComboBox>(dialog, "colorProfiles")->currentText(), "Embedded");
    EXPECT_FALSE(child<QComboBox>(dialog, "colorProfiles")->isEnabled());
    // "Embedded" is represented by a null profile, which parameters() passes on to the run.
    EXPECT_TRUE(dialog.colorProfile().isNull());

    // Project sources: the project formats go, "OBX & TIFF-16" becomes "TIFF-16", and return.
    format->setCurrentIndex(6);
    // Index 6 would lie outside the shortened list of three, so the choice is carried over by
    // meaning: 6 becomes entry 2, "TIFF-16".
    sourceFormat->setCurrentIndex(4);
    EXPECT_EQ(format->count(), 3);
    EXPECT_EQ(format->currentText(), "TIFF-16");
    EXPECT_FALSE(child<QCheckBox>(dialog, "autoLuminance")->isEnabled());
    EXPECT_FALSE(child<QComboBox>(dialog, "sizeReduction")->isEnabled());
    // The list grows back to seven entries, but the choice is not turned back into "OBX &
    // TIFF-16"; the plain format stays.
    sourceFormat->setCurrentIndex(0);
    EXPECT_EQ(format->count(), 7);
    EXPECT_EQ(format->currentText(), "TIFF-16");

    // Quality list and spin box follow each other.
    auto* quality = child<QComboBox>(dialog, "qualityComboBox");
    auto* spin = child<QSpinBox>(dialog, "qualitySpinBox");
    quality->setCurrentIndex(2);
    EXPECT_EQ(spin->value(), 75);
    // 80 belongs to no named quality, so the list shows "Other"; 50 is the value of "Low", so the
    // name comes back.
    spin->setValue(80);
    EXPECT_EQ(quality->currentText(), "Other");
    spin->setValue(50);
    EXPECT_EQ(quality->currentText(), "Low");
}

// "Store GPS data" is offered only together with "Store EXIF data", as in the JPEG and TIFF
// options: when the dialog opens on a stored TIFF destination, and whatever destination the
// user then picks with the keys, with EXIF unticked and ticked.
TEST_F(BatchDialog, GpsIsOfferedOnlyWithExif)
{
    Settings::setValue("BatchProcess/destinationImageFormat", BatchSeries::Tiff8);
    BatchProcessDialog dialog(nullptr, &progress);
    ModalAnswerer answerer;
    // The callback runs inside showModal, while that call blocks, so the locals it captures by
    // reference are still alive.
    answerer.expect([this, &dialog](QWidget* modal) {
        // Keyboard focus takes effect only in an active window, and the steps below work with
        // setFocus and key presses.
        ASSERT_TRUE(QTest::qWaitForWindowActive(modal));
        auto* exif = child<QCheckBox>(dialog, "storeExif");
        auto* gps = child<QCheckBox>(dialog, "storeGps");
        auto* format = child<QComboBox>(dialog, "destinationImageFormat");
        EXPECT_EQ(format->currentIndex(), BatchSeries::Tiff8);
        EXPECT_FALSE(exif->isChecked());
        EXPECT_FALSE(gps->isEnabled()) << "opened on a TIFF destination";
        for (bool ticked : { false, true }) {
            // Space toggles the box, so it is pressed only when the state differs: not in the
            // first pass, once in the second.
            if (exif->isChecked() != ticked) {
                exif->setFocus();
                QTest::keyClick(exif, Qt::Key_Space);
            }
            EXPECT_EQ(exif->isChecked(), ticked);
            format->setFocus();
            // Home selects the first entry, so both passes start at index 0 and each Down moves on
            // by exactly one, whatever the previous pass left selected.
            QTest::keyClick(format, Qt::Key_Home);
            for (int index = 0; index < format->count(); ++index) {
                if (index > 0)
                    QTest::keyClick(format, Qt::Key_Down);
                EXPECT_EQ(format->currentIndex(), index);
                // With EXIF ticked, GPS must be on for every destination except the project
                // format; with EXIF unticked it must be off throughout.
                EXPECT_EQ(gps->isEnabled(), ticked && index != BatchSeries::Project)
                    << format->currentText().toStdString() << (ticked ? ", EXIF ticked" : ", EXIF unticked");
            }
        }
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.showModal(current), 0);
}

TEST_F(BatchDialog, StoredQualityPassesThroughTheRules)
{
    Settings::setValue("BatchProcess/qualityComboBox", 0);
    // The two stored values contradict each other, since 80 matches no named quality. The number
    // wins: it is kept, and the list moves from its stored index 0 to "Other".
    Settings::setValue("BatchProcess/qualitySpinBox", 80);
    BatchProcessDialog dialog(nullptr, &progress);
    EXPECT_EQ(child<QSpinBox>(dialog, "qualitySpinBox")->value(), 80);
    EXPECT_EQ(child<QComboBox>(dialog, "qualityComboBox")->currentText(), "Other");
}

// Stored indexes outside their lists fall back to the defaults (they left lists without a
// selection, so that no run parameters could be derived from them).
TEST_F(BatchDialog, StoredIndexesAreClampedToTheirLists)
{
    // The lists hold 5, 21, 8 and 7 entries, so 9, 25, -2 and 12 all fall outside. The defaults
    // they fall back to are 0, 3, 0 and 0: for exposures that is three, not the first entry.
    Settings::setValue("BatchProcess/sourceImageFormat", 9);
    Settings::setValue("BatchProcess/exposuresNumber", 25);
    Settings::setValue("BatchProcess/sizeReduction", -2);
    Settings::setValue("BatchProcess/destinationImageFormat", 12);
    Settings::setValue("BatchProcess/qualityComboBox", 7);
    {
        BatchProcessDialog dialog(nullptr, &progress);
        EXPECT_EQ(child<QComboBox>(dialog, "sourceImageFormat")->currentIndex(), 0);
        EXPECT_EQ(child<QComboBox>(dialog, "exposuresNumber")->currentIndex(), 3);
        EXPECT_EQ(child<QComboBox>(dialog, "sizeReduction")->currentIndex(), 0);
        EXPECT_EQ(child<QComboBox>(dialog, "destinationImageFormat")->currentIndex(), 0);
    }
    // A project format stored beside project sources maps as switching the source does.
    Settings::setValue("BatchProcess/sourceImageFormat", 4);
    // Index 5 is valid in the full list of seven but not in the list of three that project sources
    // leave. It must become "TIFF-8" and not fall back to entry 0 as an invalid index would.
    Settings::setValue("BatchProcess/destinationImageFormat", 5);
    BatchProcessDialog dialog(nullptr, &progress);
    EXPECT_EQ(child<QComboBox>(dialog, "destinationImageFormat")->currentText(), "TIFF-8");
}

// Each step removes the cause of the previous message, so that the next check is reached. The
// order of the steps therefore matters.
TEST_F(BatchDialog, CheckMessages)
{
    BatchProcessDialog dialog(nullptr, &progress);
    auto* source = child<QLineEdit>(dialog, "sourceDirectory");
    auto* exposures = child<QComboBox>(dialog, "exposuresNumber");
    child<QComboBox>(dialog, "sourceImageFormat")->setCurrentIndex(BatchSeries::SourceJpeg);

    source->setText(dir.filePath("missing"));
    EXPECT_TRUE(checkMessage(dialog).contains("The source directory not exist."));
    source->setText(dir.path());
    EXPECT_TRUE(checkMessage(dialog).contains("There isn't any proper file in the source directory."));
    for (int i = 1; i <= 7; ++i)
        touch(QString("f%1.jpg").arg(i));
    // Seven files do not divide into series of three: two series leave one file over.
    exposures->setCurrentIndex(3);
    EXPECT_TRUE(checkMessage(dialog).contains("Wrong number of exposures."));
    // The number of exposures is already in the parameters although the check failed.
    EXPECT_EQ(dialog.parameters().exposures, 3);
    // "All" makes one series of the seven files, which gets past the count check to the
    // destination.
    exposures->setCurrentIndex(0);
    child<QRadioButton>(dialog, "destinationAnotherLocation")->setChecked(true);
    child<QLineEdit>(dialog, "destinationDirectory")->setText(dir.filePath("nowhere"));
    EXPECT_TRUE(checkMessage(dialog).contains("The destination directory not exist."));
    child<QRadioButton>(dialog, "destinationSubfolder")->setChecked(true);
    // A plain file under the name of the result folder keeps the folder from being created. It has
    // to be removed again before the later checks can pass.
    touch("Ombrix_Result");
    EXPECT_TRUE(checkMessage(dialog).contains("Unable to create destination directory."));
    QFile::remove(dir.filePath("Ombrix_Result"));
    child<QCheckBox>(dialog, "currentPreset")->setChecked(false);
    EXPECT_TRUE(checkMessage(dialog).contains("No preset selected."));

    child<QCheckBox>(dialog, "currentPreset")->setChecked(true);
    // Hands over the current preset that the run's parameters are compared with below. The source
    // folder exists, so showing the dialog does not empty its field.
    showOnce(dialog);
    ASSERT_TRUE(check(dialog)); // "All": one series of seven
    BatchParameters const& p = dialog.parameters();
    EXPECT_EQ(p.exposures, 7);
    EXPECT_EQ(p.files.size(), 7);
    EXPECT_EQ(p.files.first(), dir.filePath("f1.jpg"));
    EXPECT_EQ(p.destination, dir.path() + "/Ombrix_Result");
    EXPECT_TRUE(QFileInfo(p.destination).isDir());
    EXPECT_TRUE(p.alignImages);
    EXPECT_TRUE(p.removeGhosts);
    EXPECT_EQ(p.scale, 1);
    EXPECT_TRUE(p.colorProfile.isNull());
    ASSERT_EQ(p.presets.size(), 1u);
    EXPECT_EQ(p.presets[0], current);
    // The test never sets this flag itself.
    EXPECT_TRUE(current->currentSettings);
}

TEST_F(BatchDialog, HdrSourcesAreSeriesOfOne)
{
    for (int i = 0; i < 10; ++i)
        touch(QString("v%1.exr").arg(i));
    BatchProcessDialog dialog(nullptr, &progress);
    showOnce(dialog);
    child<QLineEdit>(dialog, "sourceDirectory")->setText(dir.path());
    // The exposures list still stands at its default of three, and ten files would not divide by
    // three. The check passes only because HDR sources count as one exposure per series.
    child<QComboBox>(dialog, "sourceImageFormat")->setCurrentIndex(BatchSeries::SourceHdr);
    child<QComboBox>(dialog, "sizeReduction")->setCurrentIndex(2);
    ASSERT_TRUE(check(dialog));
    EXPECT_EQ(dialog.parameters().exposures, 1);
    EXPECT_EQ(dialog.parameters().files.size(), 10);
    // Both options are on by default, as CheckMessages shows for JPEG series, so the source format
    // must switch them off in the parameters.
    EXPECT_FALSE(dialog.parameters().alignImages);
    EXPECT_FALSE(dialog.parameters().removeGhosts);
    // Index 2 gives a scale of 3, just as the default index 0 gives 1.
    EXPECT_EQ(dialog.parameters().scale, 3);
    EXPECT_FALSE(dialog.parameters().colorProfile.isNull());
}

TEST_F(BatchDialog, RenameDestinationFolder)
{
    touch("a.jpg");
    QDir(dir.path()).mkdir("Ombrix_Result");
    BatchProcessDialog dialog(nullptr, &progress);
    showOnce(dialog);
    child<QLineEdit>(dialog, "sourceDirectory")->setText(dir.path());
    child<QComboBox>(dialog, "sourceImageFormat")->setCurrentIndex(BatchSeries::SourceJpeg);
    child<QComboBox>(dialog, "exposuresNumber")->setCurrentIndex(1);
    ASSERT_TRUE(check(dialog));
    // Without renaming, a result folder that exists already is used again.
    EXPECT_EQ(dialog.parameters().destination, dir.path() + "/Ombrix_Result");
    QDir(dir.path()).mkdir("Ombrix_Result_01");
    child<QCheckBox>(dialog, "renameDirectory")->setChecked(true);
    ASSERT_TRUE(check(dialog));
    // The plain name and "_01" are taken, so the first free number is 02.
    EXPECT_EQ(dialog.parameters().destination, dir.path() + "/Ombrix_Result_02");
    // A successful check creates its destination folder, so repeating it finds "_02" taken and
    // moves on to "_03".
    ASSERT_TRUE(check(dialog));
    EXPECT_EQ(dialog.parameters().destination, dir.path() + "/Ombrix_Result_03");
}

TEST_F(BatchDialog, PresetsOfARun)
{
    touch("a.jpg");
    BatchProcessDialog dialog(nullptr, &progress);
    showOnce(dialog);
    child<QLineEdit>(dialog, "sourceDirectory")->setText(dir.path());
    child<QComboBox>(dialog, "sourceImageFormat")->setCurrentIndex(BatchSeries::SourceJpeg);
    child<QComboBox>(dialog, "exposuresNumber")->setCurrentIndex(1);
    auto* list = dialog.findChild<PresetsList*>("presetsList");
    // The names are given out of order on purpose of the check below: the run receives Interior,
    // LDR, Night.
    list->setPresets({ "Night", "LDR", "Interior" });
    child<QCheckBox>(dialog, "currentPreset")->setChecked(false);

    ASSERT_TRUE(check(dialog));
    ASSERT_EQ(dialog.parameters().presets.size(), 3u);
    EXPECT_EQ(dialog.parameters().presets[0], Presets::interior()); // plain string order
    EXPECT_EQ(dialog.parameters().presets[1], Presets::ldr());
    // "OBX" keeps the first only.
    child<QComboBox>(dialog, "destinationImageFormat")->setCurrentIndex(BatchSeries::Project);
    // The three presets are still ticked; only the destination format has changed since the last
    // check.
    ASSERT_TRUE(check(dialog));
    ASSERT_EQ(dialog.parameters().presets.size(), 1u);
    EXPECT_EQ(dialog.parameters().presets[0], Presets::interior());
    // Nothing ticked: the current settings instead of "No preset selected.".
    list->setPresets({});
    // The fallback belongs to the project format, which is still chosen. With the default format,
    // CheckMessages gets the message for the same empty choice.
    ASSERT_TRUE(check(dialog));
    ASSERT_EQ(dialog.parameters().presets.size(), 1u);
    EXPECT_EQ(dialog.parameters().presets[0], current);
    // Semi-automatic with the current settings and two presets: the current settings only.
    child<QComboBox>(dialog, "destinationImageFormat")->setCurrentIndex(BatchSeries::Jpeg);
    // In automatic mode these choices would make three presets; the switch of mode below must
    // reduce them to one.
    child<QCheckBox>(dialog, "currentPreset")->setChecked(true);
    list->setPresets({ "Night", "LDR" });
    child<QRadioButton>(dialog, "semiAutomaticMode")->setChecked(true);
    ASSERT_TRUE(check(dialog));
    ASSERT_EQ(dialog.parameters().presets.size(), 1u);
    EXPECT_EQ(dialog.parameters().presets[0], current);
}

// The window answers the semi-automatic question; a refusal keeps the dialog open, starts
// nothing and stores nothing, while the destination folder exists already.
TEST_F(BatchDialog, RefusedSemiAutomaticStart)
{
    touch("a.jpg");
    Probe dialog(nullptr, &progress);
    showOnce(dialog);
    // showOnce has already closed this dialog once. Clearing the group again makes sure that a key
    // found below was stored by the steps that follow.
    Settings::remove("BatchProcess");
    child<QLineEdit>(dialog, "sourceDirectory")->setText(dir.path());
    child<QComboBox>(dialog, "sourceImageFormat")->setCurrentIndex(BatchSeries::SourceJpeg);
    child<QComboBox>(dialog, "exposuresNumber")->setCurrentIndex(1);
    child<QRadioButton>(dialog, "semiAutomaticMode")->setChecked(true);
    int asked = 0;
    // The signal returns a value. Only a direct connection hands the slot's result back to the
    // code that emits it; a queued one could not deliver the refusal.
    QObject::connect(
        &dialog, &BatchProcessDialog::initializeSemiAutomaticMode, &dialog,
        [&asked] {
            ++asked;
            return false;
        },
        Qt::DirectConnection);
    // False from the hook means that the dialog stays open.
    EXPECT_FALSE(dialog.closing(Confirm));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(dialog.isRunning());
    EXPECT_EQ(dialog.okButton()->text(), "Start");
    EXPECT_TRUE(QFileInfo(dir.filePath("Ombrix_Result")).isDir());
    EXPECT_FALSE(Settings::contains("BatchProcess/sourceDirectory"));
    // Close stores them.
    EXPECT_TRUE(dialog.closing(Cancel));
    EXPECT_TRUE(Settings::contains("BatchProcess/sourceDirectory"));
}

// Without a folder of their own, both folder choosers start on the Desktop, or in the home
// folder when there is no Desktop folder: missing, or configured where nothing exists.
TEST_F(BatchDialog, FolderChoosersStartOnTheDesktopOrAtHome)
{
    QString const home = QDir::home().absolutePath();
    // On XDG desktops Qt takes the Desktop location from this file, and uses the Desktop folder
    // under the home folder when the file is absent.
    QString const userDirs
        = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/user-dirs.dirs";
    struct Case {
        char const* button;
        char const* desktop; // under the home folder
        bool exists;
    } const cases[] = { { "sourceDirectoryButton", "Desktop", true }, { "sourceDirectoryButton", "Desktop", false },
        { "sourceDirectoryButton", "Gone/Desktop", false }, { "destinationDirectoryButton", "Desktop", true },
        { "destinationDirectoryButton", "Gone/Desktop", false } };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << ", " << c.desktop << (c.exists ? "" : " missing"));
        // Each case starts without the file, so a location configured by the previous case does
        // not carry over.
        QFile::remove(userDirs);
        if (QString(c.desktop) != "Desktop") {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(userDirs).path()));
            QFile file(userDirs);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QString("XDG_DESKTOP_DIR=\"$HOME/%1\"\n").arg(c.desktop).toUtf8());
        }
        QString const desktop = home + "/" + c.desktop;
        // Confirms that Qt really resolves the Desktop to the path of this case; otherwise the
        // result below would prove nothing.
        ASSERT_EQ(QDir(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)).absolutePath(), desktop);
        if (c.exists) {
            ASSERT_TRUE(QDir().mkpath(desktop));
        } else {
            // Succeeds also when the folder was never there, as for "Gone/Desktop"; for "Desktop"
            // it removes what the first case created.
            ASSERT_TRUE(QDir(desktop).removeRecursively());
        }
        BatchProcessDialog dialog(nullptr, &progress);
        // The destination field can be used only with this choice.
        child<QRadioButton>(dialog, "destinationAnotherLocation")->setChecked(true);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QString startedIn;
        {
            ModalAnswerer answerer;
            answerer.expect([&](QWidget* modal) {
                auto* chooser = qobject_cast<QFileDialog*>(modal);
                if (chooser)
                    startedIn = chooser->directory().absolutePath();
                else
                    ADD_FAILURE() << "not a folder chooser";
                // Closes whatever window appeared, even an unexpected one, because the click below
                // does not return while it is open.
                modal->close();
            });
            QTest::mouseClick(child<QPushButton>(dialog, c.button), Qt::LeftButton);
        }
        EXPECT_EQ(startedIn.toStdString(), (c.exists ? desktop : home).toStdString());
        // Closing the chooser without a choice must leave both fields empty.
        EXPECT_TRUE(child<QLineEdit>(dialog, "sourceDirectory")->text().isEmpty());
        EXPECT_TRUE(child<QLineEdit>(dialog, "destinationDirectory")->text().isEmpty());
        dialog.hide();
    }
    QFile::remove(userDirs);
}

TEST_F(BatchDialog, MissingSourceFolderIsEmptiedWhenShown)
{
    Settings::setValue("BatchProcess/sourceDirectory", dir.filePath("deleted"));
    BatchProcessDialog dialog(nullptr, &progress);
    // The constructor takes the stored path as it is, so Start is on at first. Showing the dialog
    // is what finds the folder missing, empties the field and thereby turns Start off.
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    showOnce(dialog);
    EXPECT_TRUE(child<QLineEdit>(dialog, "sourceDirectory")->text().isEmpty());
    EXPECT_FALSE(dialog.okButton()->isEnabled());
}
