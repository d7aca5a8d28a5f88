// The presets panel: tile order and filters, the name dialog's refusals, Update and
// Restore with their markers and the catalogue, Remove only after the question, hover
// and click signals, and thumbnails in wide and narrow docks.

#include "Panels/PresetsPanel.h"

#include "HDR-Engine/HDRImageTestSupport.h"
#include "Presets/Presets.h"
#include "Widgets/Settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace {

// Answers each modal widget that appears with the next action; records its label texts.
class Answers : public QObject {
public:
    using Action = std::function<void(QWidget*)>;
    // The timer starts here, so an Answers object has to exist before the click that opens the
    // first dialog.
    Answers()
    {
        // A zero interval fires whenever the event loop runs out of events. That includes the
        // nested loop of a modal dialog, so poll() gets its turn while the test's own click() call
        // is still waiting for the dialog to close.
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }
    // Actions still queued mean that an expected dialog did not appear. The scope of the object
    // therefore decides when this is checked.
    ~Answers() override { EXPECT_TRUE(actions.empty()) << actions.size() << " dialog(s) never appeared"; }
    void add(Action action) { actions.push_back(std::move(action)); }
    // Captures the text by value, because the action runs later from poll(), after this function
    // has returned.
    static Action type(QString text)
    {
        return [text](QWidget* modal) {
            QLineEdit* edit = modal->findChild<QLineEdit*>();
            ASSERT_TRUE(edit);
            edit->setText(text);
            modal->findChild<QAbstractButton*>("okButton")->click();
        };
    }
    static Action click(QString name)
    {
        return [name](QWidget* modal) { modal->findChild<QAbstractButton*>(name)->click(); };
    }
    QStringList texts;

private:
    // Runs many times during the life of one dialog and must answer it once. The texts are
    // recorded before the action runs, because the action usually closes the dialog.
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            // With no dialog showing, the remembered pointer is dropped, so a later dialog that
            // happens to be created at the same address still counts as new.
            last = nullptr;
            return;
        }
        // Without this test the next timer tick would spend a second action on a dialog that has
        // already been answered.
        if (modal == last)
            return;
        last = modal;
        QStringList labels;
        for (QLabel* label : modal->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                labels << label->text();
        texts << labels.join('\n');
        // An unplanned dialog is closed as well as reported; left open, it would keep the click()
        // that raised it from returning and the test would hang.
        if (actions.empty()) {
            ADD_FAILURE() << "unexpected dialog: " << labels.join(" | ").toStdString();
            modal->close();
            return;
        }
        // The action is copied out because pop_front() destroys the stored one, and it leaves the
        // queue before it runs so that the queue is already up to date if the action opens
        // something further.
        Action action = actions.front();
        actions.pop_front();
        action(modal);
    }
    std::deque<Action> actions;
    QTimer timer;
    // Compared with the current dialog but not dereferenced, so it may outlive the widget it
    // points to.
    QWidget* last = nullptr;
};

// Works on a clone, so the built-in Default keeps its name and its predefined flag. A refused add
// is reported as a failure, yet the preset is returned all the same.
PresetPtr addUserPreset(QString const& name)
{
    PresetPtr preset = Presets::Default()->clone();
    preset->predefined = false;
    preset->name = name;
    EXPECT_TRUE(Presets::add(preset)) << name.toStdString();
    return preset;
}

// Gives null when the panel has no such child. The callers use the result unchecked, so the name
// must match an object name in the panel.
QToolButton* button(PresetsPanel& panel, char const* name)
{
    return panel.findChild<QToolButton*>(name);
}

// Searches the presets on show rather than the catalogue, so a null result means filtered out or
// removed. Case is ignored, as in the panel's own name rules.
PresetPtr tile(PresetsPanel& panel, QString const& name)
{
    for (PresetPtr const& p : panel.shownPresets())
        if (p->name.compare(name, Qt::CaseInsensitive) == 0)
            return p;
    return PresetPtr();
}

QStringList names(std::vector<PresetPtr> const& presets)
{
    QStringList out;
    for (PresetPtr const& p : presets)
        out << p->name;
    return out;
}

// Delivers the event synchronously, so signal counts can be read right after the call. A move
// carries no button and no held button, which makes it a hover and not a drag.
void sendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    QMouseEvent event(type, p, type == QEvent::MouseMove ? Qt::NoButton : b,
        type == QEvent::MouseMove ? Qt::NoButton : b, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

struct PresetsPanelTest : ::testing::Test {
    // The preset being edited, as the editing session hands it to the panel.
    PresetPtr edited;

    // The panel keeps its filter buttons in the settings, and FilterSettingsPersist changes two of
    // them. Resetting all three before a panel is built keeps one test's choice from hiding tiles
    // in another.
    void SetUp() override
    {
        edited = Presets::Default()->clone();
        Settings::setValue("PresetsPanel/imageButton", false);
        Settings::setValue("PresetsPanel/homeButton", true);
        Settings::setValue("PresetsPanel/userButton", true);
    }
};

TEST_F(PresetsPanelTest, UserAndPredefinedPresetsInterleaveAndFilter)
{
    addUserPreset("aurora");
    addUserPreset("Lake");
    addUserPreset("night owl");
    PresetsPanel panel;
    panel.setEditedPreset(edited);
    panel.resize(300, 600);
    const QStringList shown = names(panel.shownPresets());
    QStringList expected;
    for (PresetPtr const& p : Presets::all())
        expected << p->name;
    // Lower-casing both sides is what interleaves the two kinds; a case-sensitive sort would put
    // "aurora" and "night owl" after the capitalised names.
    std::sort(
        expected.begin(), expected.end(), [](QString const& a, QString const& b) { return a.toLower() < b.toLower(); });
    EXPECT_EQ(shown, expected);
    EXPECT_LT(shown.indexOf("Interior"), shown.indexOf("Lake"));
    EXPECT_LT(shown.indexOf("Lake"), shown.indexOf("Landscape"));
    // "Night" is a prefix of "night owl" once case is ignored, so the shorter name comes first and
    // the two are neighbours.
    EXPECT_EQ(shown.indexOf("Night") + 1, shown.indexOf("night owl"));

    // Hiding the selected preset clears the selection, but the panel remembers it: switching the
    // user presets back on makes Lake selected again without another selectPreset().
    panel.selectPreset(tile(panel, "Lake"));
    button(panel, "userButton")->setChecked(false);
    int predefined = 0;
    for (PresetPtr const& p : Presets::all())
        predefined += p->predefined;
    EXPECT_EQ(int(panel.shownPresets().size()), predefined);
    EXPECT_FALSE(panel.selectedPreset);
    button(panel, "homeButton")->setChecked(false); // the other kind is off: stays on
    EXPECT_TRUE(button(panel, "homeButton")->isChecked());
    button(panel, "userButton")->setChecked(true);
    ASSERT_TRUE(panel.selectedPreset);
    EXPECT_EQ(panel.selectedPreset->name, QString("Lake"));
    button(panel, "homeButton")->setChecked(false);
    EXPECT_EQ(names(panel.shownPresets()), QStringList({ "aurora", "Lake", "night owl" }));
}

// A candidate name and whether refusedName() must return a message for it; an empty message means
// the name is allowed.
struct NameCase {
    const char* name;
    bool refused;
};

// Names that would leave the preset folder, hide the file or clash with the batch's
// current-settings outputs are refused like a duplicate name.
TEST_F(PresetsPanelTest, NameRules)
{
    PresetsPanel panel;
    panel.setEditedPreset(edited);
    // "Night 2" shows that merely containing an existing name is no clash, while "NIGHT" and
    // "night" both collide with the predefined Night.
    const NameCase cases[] = { { "Dusk", false }, { "NIGHT", true }, { "night", true }, { "a/b", true }, { "..", true },
        { ".hidden", true }, { "back\\slash", true }, { "tab\there", true }, { "bell\a", true }, { "[current]", true },
        { "Current Settings", true }, { "   ", true }, { "Night 2", false } };
    for (NameCase const& c : cases)
        EXPECT_EQ(!panel.refusedName(c.name).isEmpty(), c.refused) << c.name;
    EXPECT_EQ(panel.refusedName("NIGHT"), QString("This name already exists."));
}

TEST_F(PresetsPanelTest, NewRefusesANameDifferingOnlyInCaseAndAsksAgain)
{
    PresetsPanel panel;
    panel.setEditedPreset(edited);
    QSignalSpy modified(&panel, &PresetsPanel::presetModified);
    Answers answers;
    // The whole exchange is queued before the click, which returns after the last dialog has
    // closed. Names and dismissed refusals alternate, so texts 0, 2 and 4 belong to the name
    // question and texts 1 and 3 to the refusals.
    answers.add(Answers::type("NIGHT"));
    answers.add(Answers::click("cancelButton"));
    answers.add(Answers::type("../Dusk"));
    answers.add(Answers::click("cancelButton"));
    answers.add(Answers::type("Dusk"));
    button(panel, "newButton")->click();
    ASSERT_EQ(answers.texts.size(), 5);
    EXPECT_TRUE(answers.texts[1].contains("This name already exists.")) << answers.texts[1].toStdString();
    EXPECT_TRUE(answers.texts[3].contains("This name cannot be used.")) << answers.texts[3].toStdString();
    // The two refused attempts must not signal; the single count comes from the accepted name.
    ASSERT_EQ(modified.count(), 1);
    // The lookup ignores case, so "dusk" finds the preset stored as Dusk.
    EXPECT_TRUE(Presets::preset("dusk"));
    EXPECT_FALSE(Presets::preset("../Dusk"));
    EXPECT_TRUE(QFile::exists(Presets::path().absoluteFilePath("Dusk.prs")));
    ASSERT_TRUE(panel.selectedPreset);
    EXPECT_EQ(panel.selectedPreset->name, QString("Dusk"));
    EXPECT_TRUE(tile(panel, "Dusk"));
    EXPECT_FALSE(panel.selectedPreset->predefined);
}

// Update and Restore reach the catalogue's own preset, which a batch run or a handed-over
// command line uses; they used to change only the panel's copy and the file.
TEST_F(PresetsPanelTest, UpdateAndRestoreMarkTheTileAndTheCatalogue)
{
    PresetsPanel panel;
    panel.setEditedPreset(edited);
    // Holds the tile's own preset, so the checks below see whether Update and Restore change that
    // object in place.
    PresetPtr night = tile(panel, "Night");
    ASSERT_TRUE(night);
    const int factoryBrightness = night->parameters[MaskPreset::Brightness];
    // The edited clone keeps the name Night and differs from the tile in brightness alone, by 17.
    edited = night->clone();
    edited->parameters[MaskPreset::Brightness] = factoryBrightness + 17;
    panel.setEditedPreset(edited);
    panel.selectPreset(night);
    // Two flags are at work: the panel's says that the edited preset differs from the selected
    // one, the preset's own says that it differs from its factory state. Update clears the first
    // and sets the second.
    EXPECT_TRUE(panel.modified);
    EXPECT_TRUE(button(panel, "saveButton")->isEnabled());
    EXPECT_FALSE(button(panel, "restoreButton")->isEnabled());
    EXPECT_FALSE(button(panel, "deleteButton")->isEnabled());

    QSignalSpy modified(&panel, &PresetsPanel::presetModified);
    button(panel, "saveButton")->click();
    EXPECT_EQ(modified.count(), 1);
    EXPECT_TRUE(night->modified);
    EXPECT_TRUE(night->predefined);
    EXPECT_EQ(night->name, QString("Night"));
    EXPECT_EQ(night->parameters[MaskPreset::Brightness], factoryBrightness + 17);
    EXPECT_FALSE(panel.modified);
    EXPECT_TRUE(button(panel, "restoreButton")->isEnabled());
    // Looked up afresh by name, so the check does not depend on the pointer taken from the panel.
    PresetPtr catalogue = Presets::preset("Night");
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(catalogue->parameters[MaskPreset::Brightness], factoryBrightness + 17);
    EXPECT_TRUE(catalogue->modified);

    button(panel, "restoreButton")->click();
    EXPECT_EQ(modified.count(), 2);
    EXPECT_FALSE(night->modified);
    EXPECT_EQ(night->parameters[MaskPreset::Brightness], factoryBrightness);
    EXPECT_FALSE(button(panel, "restoreButton")->isEnabled());
    // Restoring puts the preset back but not the edited one, so the two differ again and Update is
    // available once more.
    EXPECT_TRUE(button(panel, "saveButton")->isEnabled());
    EXPECT_EQ(Presets::preset("Night")->parameters[MaskPreset::Brightness], factoryBrightness);
    EXPECT_FALSE(Presets::preset("Night")->modified);
}

TEST_F(PresetsPanelTest, MarkersForUserAndModifiedPresets)
{
    addUserPreset("Aardvark");
    PresetsPanel panel;
    panel.setEditedPreset(edited);
    panel.resize(300, 600);
    // Sets the flag directly, without an Update, so it has to happen before the panel is painted
    // by grab().
    tile(panel, "Default")->modified = true;
    const std::vector<PresetPtr> shown = panel.shownPresets();
    const QImage picture = panel.grab().toImage();
    // Counts the pixels in a 10 by 10 square at the left of the label that differ from the label's
    // background, sampled near its right end. The result runs from 0 to 100.
    auto markerPixels = [&](int index) {
        const QRect tileRect = panel.presetGeometry(index, true);
        const QRect label = panel.labelGeometry(index);
        const QColor background = picture.pixelColor(tileRect.right() - 2, label.top() + 2);
        int differing = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                differing += picture.pixelColor(tileRect.left() + 3 + x, label.top() + 5 + y) != background;
        return differing;
    };
    for (int i = 0; i < int(shown.size()); ++i) {
        const bool marked = !shown[size_t(i)]->predefined || shown[size_t(i)]->modified;
        // More than 5 differing pixels proves that something is drawn without fixing its shape; an
        // unmarked label must match its background exactly.
        if (marked)
            EXPECT_GT(markerPixels(i), 5) << shown[size_t(i)]->name.toStdString();
        else
            EXPECT_EQ(markerPixels(i), 0) << shown[size_t(i)]->name.toStdString();
    }
}

TEST_F(PresetsPanelTest, RemoveDeletesOnlyAfterTheQuestion)
{
    addUserPreset("Temporary");
    const QString file = Presets::path().absoluteFilePath("Temporary.prs");
    ASSERT_TRUE(QFile::exists(file));
    PresetsPanel panel;
    panel.setEditedPreset(edited);
    panel.selectPreset(tile(panel, "Temporary"));
    ASSERT_TRUE(button(panel, "deleteButton")->isEnabled());
    {
        // The block ends the Answers object before the file is looked at, so a question that did
        // not appear is reported first, and the second round starts with an empty queue.
        Answers answers;
        answers.add(Answers::click("cancelButton"));
        button(panel, "deleteButton")->click();
        ASSERT_EQ(answers.texts.size(), 1);
        EXPECT_TRUE(answers.texts[0].contains("Temporary"));
    }
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(tile(panel, "Temporary"));
    EXPECT_TRUE(Presets::preset("Temporary"));
    {
        Answers answers;
        answers.add(Answers::click("okButton"));
        button(panel, "deleteButton")->click();
    }
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(tile(panel, "Temporary"));
    EXPECT_FALSE(Presets::preset("Temporary"));
    EXPECT_FALSE(panel.selectedPreset);
    EXPECT_FALSE(button(panel, "deleteButton")->isEnabled());
}

TEST_F(PresetsPanelTest, HoverAndClick)
{
    PresetsPanel panel;
    panel.setEditedPreset(edited);
    panel.resize(300, 600);
    QSignalSpy focused(&panel, &PresetsPanel::presetFocused);
    QSignalSpy selected(&panel, &PresetsPanel::presetSelected);
    const std::vector<PresetPtr> shown = panel.shownPresets();
    // QRect::bottom() is the last row inside the rectangle. For a tile with top 0 and height 20 it
    // is 19, so bottom() + 2 is row 21, the second of the two gap rows 20 and 21.
    const QRect second = panel.presetGeometry(1, true);
    // The 2-pixel gap under a tile belongs to it.
    sendMouse(&panel, QEvent::MouseMove, QPoint(second.center().x(), second.bottom() + 2));
    ASSERT_EQ(focused.count(), 1);
    EXPECT_EQ(focused.last().at(0).value<PresetPtr>(), shown[1]);
    sendMouse(&panel, QEvent::MouseMove, second.center());
    // Moving from the gap into the same tile does not change the focused preset, so no second
    // signal is sent.
    EXPECT_EQ(focused.count(), 1);
    sendMouse(&panel, QEvent::MouseButtonPress, second.center(), Qt::RightButton);
    EXPECT_EQ(selected.count(), 0);
    sendMouse(&panel, QEvent::MouseButtonPress, second.center());
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.last().at(0).value<PresetPtr>(), shown[1]);
    EXPECT_EQ(panel.selectedPreset, shown[1]);
    sendMouse(&panel, QEvent::MouseButtonRelease, second.center());
    EXPECT_FALSE(panel.pressed);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&panel, &leave);
    ASSERT_EQ(focused.count(), 2);
    // Leaving the panel is reported through the same signal, with a null preset.
    EXPECT_FALSE(focused.last().at(0).value<PresetPtr>());
}

TEST_F(PresetsPanelTest, ThumbnailsFitTheDockAndANarrowDockStillGetsAPicture)
{
    auto picture = HDRImageTest::syntheticImage(96, 64);
    PresetsPanel panel;
    panel.setEditedPreset(edited);
    panel.resize(200, 600);
    button(panel, "imageButton")->setChecked(true);
    panel.setImage(picture);
    ASSERT_TRUE(panel.image);
    // The width left for a picture is 200 - 13 - 15 = 172. At that width a 96 by 64 picture would
    // be about 115 high, so the width limit is met before the height limit of 149.
    EXPECT_LE(panel.image->width(), 200 - 13 - 15);
    EXPECT_LE(panel.image->height(), 149);
    for (auto const& entry : panel.presets) {
        ASSERT_TRUE(entry.second) << entry.first->name.toStdString();
        EXPECT_EQ(entry.second->size(), QSize(panel.image->width(), panel.image->height()));
    }
    // A tile is the thumbnail plus 24 pixels of height for the rest.
    EXPECT_EQ(panel.presetSize().height(), panel.image->height() + 24);

    // A dock narrower than the margins used to give a scale of zero or less.
    PresetsPanel narrow;
    // Taking the same 13 and 15 pixels from a width of 12 leaves -16, so the size has to be held
    // at one pixel or more.
    narrow.resize(12, 300);
    // A panel that has not been shown may not have laid out its children yet, so the drawing area
    // gets its 10-pixel width directly.
    narrow.findChild<QWidget*>("drawArea")->setGeometry(1, 20, 10, 280);
    narrow.setImage(picture);
    ASSERT_TRUE(narrow.image);
    EXPECT_GE(narrow.image->width(), 1);
    EXPECT_LE(narrow.image->width(), 2);
    EXPECT_GE(narrow.image->height(), 1);
    // Clearing drops the thumbnails along with the image but keeps the preset entries. It also has
    // to work here, where no edited preset was set.
    narrow.clearImage();
    EXPECT_FALSE(narrow.image);
    for (auto const& entry : narrow.presets)
        EXPECT_FALSE(entry.second);
}

TEST_F(PresetsPanelTest, FilterSettingsPersist)
{
    {
        PresetsPanel panel;
        panel.setEditedPreset(edited);
        button(panel, "imageButton")->setChecked(true);
        button(panel, "homeButton")->setChecked(false);
    }
    // The first panel is gone by now, so the second can learn the button states from the stored
    // settings alone.
    PresetsPanel again;
    EXPECT_TRUE(button(again, "imageButton")->isChecked());
    EXPECT_FALSE(button(again, "homeButton")->isChecked());
    EXPECT_TRUE(button(again, "userButton")->isChecked());
}

} // namespace
