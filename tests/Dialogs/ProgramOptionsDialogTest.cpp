/*
 * Checks how the program options dialog fills its controls from Settings, what it writes back on
 * closing and when it shows a restart notice. Settings outlive a dialog, so the fixture resets the
 * keys first, and each test stores its own values before it builds the dialog that should read
 * them. Showing the dialog and opening the folder chooser both block, so whatever answers them has
 * to be in place beforehand: a ModalAnswerer for the dialog and its notice, a polling timer for
 * the chooser. The tests then compare the stored keys with the controls, including the cases where
 * nothing may be written.
 */
#include "Dialogs/ProgramOptionsDialog.h"

#include "common/ModalAnswerer.h"

#include "Widgets/IccPalette.h"
#include "Widgets/Settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Both texts are searched for inside the notice, which may hold more around them, such as the
// dialog's title.
char const restartText[] = "You must restart the application to make changes.";
char const languageText[] = "You must restart the application to change the language of the user interface.";

// Answers the folder chooser: picks folder, or cancels when folder is empty, and notes the
// folder the chooser started in. (ModalAnswerer only clicks buttons.)
class FolderChooserAnswerer : public QObject {
public:
    explicit FolderChooserAnswerer(QString folder)
        : folder(std::move(folder))
    {
        // A zero interval fires whenever the event loop is idle, including the nested loop of a
        // modal chooser. The object must therefore exist before the action that opens the chooser,
        // because that call returns only once the chooser is closed.
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, &FolderChooserAnswerer::poll);
        timer.start();
    }
    // Both results are read after the chooser has closed; answered counts the choosers met, so 1
    // also shows that no second one opened.
    QString startedIn;
    int answered = 0;

private:
    void poll()
    {
        // The cast gives null both when nothing is modal and when another kind of dialog is, so
        // the timer simply tries again at its next tick.
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser || !chooser->isVisible())
            return;
        // Has to be read before setDirectory() below replaces the starting folder.
        startedIn = chooser->directory().absolutePath();
        ++answered;
        if (folder.isEmpty()) {
            chooser->reject();
            return;
        }
        // Opens the parent and selects the folder as an entry in it: for /a/b the chooser shows /a
        // with b selected.
        chooser->setDirectory(QFileInfo(folder).absolutePath());
        chooser->selectFile(folder);
        // accept() is virtual, so the call through the base class still runs the chooser's own
        // version.
        static_cast<QDialog*>(chooser)->accept(); // QFileDialog's override is protected
    }
    QString folder;
    // Being a member, the timer stops with the object; the inner blocks in the tests use this to
    // end the polling before the dialog itself is closed.
    QTimer timer;
};

class ProgramOptionsDialogTest : public ::testing::Test {
protected:
    // Removing the keys makes the dialog fall back to its defaults, and a fixed language keeps the
    // tests independent of the system's.
    void SetUp() override
    {
        Settings::setValue("language", "en");
        Settings::remove("Style/palette");
        Settings::remove("systemTempDirectory");
        Settings::remove("tempDirectory");
    }

    // Finds a control by object name and type. A missing one is recorded as a failure with its
    // name, but the test goes on with a null pointer.
    template <typename T> static T* child(ProgramOptionsDialog& d, char const* name)
    {
        T* widget = d.findChild<T*>(name);
        EXPECT_TRUE(widget) << name;
        return widget;
    }

    // Closes the dialog; expects one notice when notice is not null and returns its texts.
    static QString close(ProgramOptionsDialog& d, char const* notice)
    {
        ModalAnswerer answerer;
        // The first click closes the dialog itself, the second one the notice that follows. Both
        // are queued before showModal(), which returns only after the dialog has closed.
        answerer.expectClick("cancelButton");
        if (notice)
            answerer.expectClick("cancelButton");
        // Closing gives 0 even when changes were stored, so the result does not tell whether
        // anything was written.
        EXPECT_EQ(d.showModal(), 0);
        if (answerer.texts().size() < 2)
            return QString();
        // Texts are kept in the order the modal windows were answered: index 0 is the dialog,
        // index 1 the notice.
        QString const texts = answerer.texts()[1];
        EXPECT_TRUE(texts.contains(notice)) << texts.toStdString();
        return texts;
    }
};

} // namespace

TEST_F(ProgramOptionsDialogTest, BuiltFromTheSettings)
{
    ProgramOptionsDialog dialog(nullptr);
    auto* language = child<QComboBox>(dialog, "language");
    ASSERT_EQ(language->count(), int(Settings::languages().size()));
    EXPECT_EQ(language->currentData().toString(), "en");
    EXPECT_EQ(language->currentText(), "English");
    auto* theme = child<QComboBox>(dialog, "themeColor");
    ASSERT_EQ(theme->count(), 2);
    EXPECT_EQ(theme->itemText(0), "Brown");
    EXPECT_EQ(theme->itemText(1), "Blue");
    EXPECT_EQ(theme->currentIndex(), 0);
    EXPECT_TRUE(child<QRadioButton>(dialog, "systemDirectory")->isChecked());
    EXPECT_FALSE(child<QLineEdit>(dialog, "tempDirectory")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(dialog, "tempDirectory")->isReadOnly());
    EXPECT_FALSE(child<QPushButton>(dialog, "tempDirectoryButton")->isEnabled());
    EXPECT_EQ(dialog.cancelButton()->text(), "Close");

    // Stored before the second dialog is built, since the values are expected in the controls
    // right after construction.
    Settings::setValue("Style/palette", 1);
    Settings::setValue("systemTempDirectory", false);
    Settings::setValue("tempDirectory", "/data/tmp");
    ProgramOptionsDialog stored(nullptr); // a user folder is stored: no chooser opens
    EXPECT_EQ(child<QComboBox>(stored, "themeColor")->currentIndex(), 1);
    EXPECT_TRUE(child<QRadioButton>(stored, "userDirectory")->isChecked());
    EXPECT_EQ(child<QLineEdit>(stored, "tempDirectory")->text(), "/data/tmp");
    EXPECT_TRUE(child<QLineEdit>(stored, "tempDirectory")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(stored, "tempDirectoryButton")->isEnabled());
}

TEST_F(ProgramOptionsDialogTest, UntouchedClosingStoresNothing)
{
    ProgramOptionsDialog dialog(nullptr);
    close(dialog, nullptr);
    // Asks whether the key exists, because reading its value could not tell a missing key from a
    // stored default.
    EXPECT_FALSE(Settings::contains("Style/palette"));
    EXPECT_FALSE(Settings::contains("systemTempDirectory"));
    EXPECT_FALSE(Settings::contains("tempDirectory"));
}

// The accent index is brought into the list as the palette reads it (0 brown, else blue).
// Unclamped, a stored 7 left the list without a selection, and an untouched closing wrote -1
// and told the user to restart.
TEST_F(ProgramOptionsDialogTest, StoredAccentIsClampedToTheList)
{
    struct Case {
        QVariant stored;
        int index;
    };
    // Only 0 selects Brown; 7 and -1 both lead to Blue at index 1. "x" is no number and reads as
    // 0, hence Brown.
    Case const cases[] = { { 0, 0 }, { 1, 1 }, { 7, 1 }, { -1, 1 }, { "x", 0 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        Settings::setValue("Style/palette", c.stored);
        ProgramOptionsDialog dialog(nullptr);
        EXPECT_EQ(child<QComboBox>(dialog, "themeColor")->currentIndex(), c.index);
        close(dialog, nullptr);
        // The stored value itself must survive, not its clamped form: 7 stays 7 although the list
        // showed index 1.
        EXPECT_EQ(Settings::value("Style/palette"), c.stored);
    }
}

TEST_F(ProgramOptionsDialogTest, StoredLanguageWithoutTranslationFallsBackToEnglish)
{
    Settings::setValue("language", "xx");
    ProgramOptionsDialog dialog(nullptr);
    EXPECT_EQ(child<QComboBox>(dialog, "language")->currentData().toString(), "en");
    // The program runs in English, as the list shows: the user changed no language.
    close(dialog, nullptr);
    // The fallback is for display only; writing "en" here would turn an untouched closing into a
    // change of language.
    EXPECT_EQ(Settings::value("language").toString(), "xx");
}

// Choosing the other theme colour with the keys and closing with Close tells the user to
// restart for the changes, whatever language is stored: a stored language without a
// translation (or none, on a system without one) brought up the language notice instead.
TEST_F(ProgramOptionsDialogTest, ThemeColourChangeShowsTheRestartNotice)
{
    for (char const* stored : { "en", "xx", "" }) {
        SCOPED_TRACE(stored);
        if (*stored)
            Settings::setValue("language", stored);
        else
            Settings::remove("language");
        // The round before stored 1. Without this the list would start on Blue, its last entry,
        // and the Down key would change nothing.
        Settings::remove("Style/palette");
        ProgramOptionsDialog dialog(nullptr);
        ModalAnswerer answerer;
        answerer.expect([](QWidget* modal) {
            // Key presses need an active window. A failed ASSERT leaves only this lambda, not the
            // test around it.
            ASSERT_TRUE(QTest::qWaitForWindowActive(modal));
            auto* theme = modal->findChild<QComboBox*>("themeColor");
            ASSERT_TRUE(theme);
            theme->setFocus();
            QTest::keyClick(theme, Qt::Key_Down);
            EXPECT_EQ(theme->currentText(), "Blue");
            QTest::mouseClick(static_cast<FramelessDialog*>(modal)->cancelButton(), Qt::LeftButton);
        });
        answerer.expectClick("cancelButton");
        EXPECT_EQ(dialog.showModal(), 0);
        // Two texts mean the dialog and exactly one notice.
        ASSERT_EQ(answerer.texts().size(), 2);
        EXPECT_TRUE(answerer.texts()[1].contains(restartText)) << answerer.texts()[1].toStdString();
        EXPECT_FALSE(answerer.texts()[1].contains(languageText));
        EXPECT_EQ(Settings::value("Style/palette").toInt(), 1);
        EXPECT_EQ(Settings::value("language").toString(), QString(stored));
    }
}

TEST_F(ProgramOptionsDialogTest, AccentChangeIsStoredAndNeedsARestart)
{
    // Taken before the change and compared after closing: the new accent is stored, but the
    // running palette keeps its colour.
    QColor const accent = IccPalette::instance().design(IccPalette::accent);
    ProgramOptionsDialog dialog(nullptr);
    child<QComboBox>(dialog, "themeColor")->setCurrentIndex(1);
    QString const notice = close(dialog, restartText);
    EXPECT_TRUE(notice.contains("Program options"));
    EXPECT_EQ(Settings::value("Style/palette").toInt(), 1);
    EXPECT_EQ(IccPalette::instance().design(IccPalette::accent), accent);
    // Only what was changed is written; the untouched folder choice leaves no key behind.
    EXPECT_FALSE(Settings::contains("systemTempDirectory"));
}

TEST_F(ProgramOptionsDialogTest, OneNoticePerClosing)
{
    QTemporaryDir folder;
    Settings::setValue("systemTempDirectory", false);
    Settings::setValue("tempDirectory", folder.path());
    {
        ProgramOptionsDialog dialog(nullptr);
        child<QComboBox>(dialog, "themeColor")->setCurrentIndex(1);
        child<QRadioButton>(dialog, "systemDirectory")->setChecked(true);
        // Theme and folder choice both changed, yet close() has only one notice to answer.
        close(dialog, restartText);
        EXPECT_EQ(Settings::value("Style/palette").toInt(), 1);
        EXPECT_TRUE(Settings::value("systemTempDirectory").toBool());
        // Switching to the system folder keeps the user's path, so "User defined" can be chosen
        // again later without asking.
        EXPECT_EQ(Settings::value("tempDirectory").toString(), folder.path());
    }
    Settings::setValue("language", "xx");
    {
        ProgramOptionsDialog dialog(nullptr);
        // The block above stored 1 and the system folder, so both of these settings are changes
        // again.
        child<QComboBox>(dialog, "themeColor")->setCurrentIndex(0);
        child<QRadioButton>(dialog, "userDirectory")->setChecked(true); // a folder is stored: no chooser
        close(dialog, restartText);
        EXPECT_EQ(Settings::value("language").toString(), "xx");
        EXPECT_EQ(Settings::value("Style/palette").toInt(), 0);
        EXPECT_FALSE(Settings::value("systemTempDirectory").toBool());
    }
}

// "User defined" without a stored folder asks for one at once, on the Desktop (the home
// folder when there is none); cancelling returns to "System".
TEST_F(ProgramOptionsDialogTest, UserDefinedWithoutFolderAsksAtOnce)
{
    QString const desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    for (bool withDesktop : { true, false }) {
        SCOPED_TRACE(withDesktop);
        if (withDesktop) {
            ASSERT_TRUE(QDir().mkpath(desktop));
        } else if (desktop != QDir::homePath()) {
            // Deletes the folder with all it holds. The condition above spares the home folder on
            // systems where the Desktop location is the home folder itself.
            ASSERT_TRUE(QDir(desktop).removeRecursively());
        }
        ProgramOptionsDialog dialog(nullptr);
        {
            // Must be created before the radio button is set: the chooser opens and closes inside
            // setChecked(), so the count can be checked on the next line.
            FolderChooserAnswerer cancel { QString() };
            child<QRadioButton>(dialog, "userDirectory")->setChecked(true);
            EXPECT_EQ(cancel.answered, 1);
            EXPECT_EQ(cancel.startedIn, QDir(withDesktop ? desktop : QDir::homePath()).absolutePath());
        }
        EXPECT_TRUE(child<QRadioButton>(dialog, "systemDirectory")->isChecked());
        EXPECT_FALSE(child<QLineEdit>(dialog, "tempDirectory")->isEnabled());
        // After the cancelled chooser the controls are back at their starting state, so closing
        // brings no notice and writes no key.
        close(dialog, nullptr);
        EXPECT_FALSE(Settings::contains("systemTempDirectory"));
    }
}

TEST_F(ProgramOptionsDialogTest, ChosenFolderThenSystemStoresBoth)
{
    QTemporaryDir folder;
    ProgramOptionsDialog dialog(nullptr);
    {
        FolderChooserAnswerer pick(folder.path());
        child<QRadioButton>(dialog, "userDirectory")->setChecked(true);
        EXPECT_EQ(pick.answered, 1);
    }
    EXPECT_TRUE(child<QRadioButton>(dialog, "userDirectory")->isChecked());
    EXPECT_EQ(child<QLineEdit>(dialog, "tempDirectory")->text(), folder.path());
    // The chosen path stays with the dialog after the switch back, which is why closing stores the
    // path along with the system choice.
    child<QRadioButton>(dialog, "systemDirectory")->setChecked(true);
    close(dialog, restartText);
    EXPECT_TRUE(Settings::value("systemTempDirectory").toBool());
    EXPECT_EQ(Settings::value("tempDirectory").toString(), folder.path());

    // The "..." button starts in the stored folder; a cancelled chooser keeps the choice.
    child<QRadioButton>(dialog, "userDirectory")->setChecked(true); // a folder is stored: no chooser
    {
        FolderChooserAnswerer cancel { QString() };
        child<QPushButton>(dialog, "tempDirectoryButton")->click();
        EXPECT_EQ(cancel.answered, 1);
        EXPECT_EQ(cancel.startedIn, QDir(folder.path()).absolutePath());
    }
    EXPECT_TRUE(child<QRadioButton>(dialog, "userDirectory")->isChecked());
    // The same dialog is shown a second time. Its first closing stored true for the system folder,
    // so "User defined" counts as a new change and brings another notice.
    close(dialog, restartText);
    EXPECT_FALSE(Settings::value("systemTempDirectory").toBool());
}
