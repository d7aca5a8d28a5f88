// Opening and saving projects from the main window.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "App/DesktopFolder.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Imaging/IccProfile.h"
#include "Panels/HistoryPanel.h"
#include "Presets/PresetHistory.h"
#include "Widgets/Settings.h"
#include "common/ModalAnswerer.h"
#include "common/NamedChild.h"
#include "common/QtMessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Drives the main window through saving, closing and reopening projects, and compares flags,
// presets, masks and rendered bytes from before with those from after. SetUp puts a temporary
// folder into the settings before it builds the window, then replaces the save and open dialogs by
// one function that notes the request in asked and replies from answers. A test therefore queues
// its file names, triggers the action and reads afterwards what was asked. Message boxes go
// another way: a ModalAnswerer must be set up before the call that opens the box.
class MainWindowProjectsTest : public AppTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Written before the window is built, so the window finds the temporary folder whether it
        // reads the setting at its start or later.
        Settings::setValue("projectDirectory", dir.path());
        window = std::make_unique<MainWindow>(nullptr);
        auto answer
            = [this](QWidget*, QString const& caption, QString const& proposal, QString const& filter, QString*) {
                  // Joined with bars, so a test can compare the whole request or split it and look
                  // at the proposal alone, which is part 1.
                  asked << caption + "|" + proposal + "|" + filter;
                  // Names are used up in the order they were queued. With none left the null
                  // string stands for a cancelled dialog, so a test that only looks at the
                  // proposal queues nothing.
                  return answers.isEmpty() ? QString() : answers.takeFirst();
              };
        window->fileDialogs.saveFileName = answer;
        // Saving and opening draw on the same queue, so the order of the queued names must follow
        // the order of the dialogs.
        window->fileDialogs.openFileName = answer;
    }

    // Replaces the window's picture without any dialog. The returned pointer shares the document,
    // so a test can set fields such as fileName after the window has it.
    std::shared_ptr<HDRImage> show(int width = 80, int height = 56)
    {
        auto image = HDRImageTest::syntheticImage(width, height);
        window->setImage(image);
        return image;
    }

    QString path(QString const& name) const { return dir.filePath(name); }
    // The bytes of the shown picture saved as a project.
    QByteArray savedProjectBytes()
    {
        QString const good = path("good.obxx");
        window->saveProject(good);
        QFile in(good);
        // An EXPECT, because the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        return in.readAll();
    }

    void trigger(char const* action) { namedChild<QAction>(window, action)->trigger(); }

    // The document rendered with the preset being edited: the bytes a save would write.
    std::vector<unsigned char> rendered() const
    {
        auto picture = window->document()->renderForSave(*window->preset());
        std::vector<unsigned char> bytes;
        for (int y = 0; y < picture->height(); ++y)
            for (int x = 0; x < picture->width(); ++x) {
                // Three bytes for each pixel, row by row. In a picture 150 pixels wide, sample 453
                // is the red of x = 1, y = 1, since a row takes 450 samples.
                auto const& p = elementOf(*picture, x, y);
                bytes.insert(bytes.end(), { p.r, p.g, p.b });
            }
        return bytes;
    }

    std::vector<unsigned char> mask(int k) const
    {
        HDRImage const& image = *window->document();
        // One byte for each pixel without padding between rows. The width is widened to size_t
        // before the product is formed, so it is not computed in int.
        std::vector<unsigned char> bytes(size_t(image.width()) * image.height());
        // The function passed in gives the place where row y is to be written: for a width of 150,
        // row 2 starts at byte 300.
        image.copyMaskToGrayscale(k, [&](int y) { return bytes.data() + size_t(y) * image.width(); });
        return bytes;
    }

    // Declared before the window and so destroyed after it: the folder is removed only when the
    // window has gone.
    QTemporaryDir dir;
    // Held by pointer so that a test can replace it by a second window, which starts from changed
    // settings.
    std::unique_ptr<MainWindow> window;
    QStringList answers;
    QStringList asked;
};

TEST_F(MainWindowProjectsTest, SaveProjectAsksForANameOnceThenWritesToTheSameFile)
{
    show();
    QTemporaryDir elsewhere;
    QString const file = elsewhere.filePath("first.obxx");
    answers << file;
    trigger("actionSaveProject");
    ASSERT_EQ(asked.size(), 1);
    // The picture has no file name here, so the proposal is just the folder, an empty base name
    // and the suffix.
    EXPECT_EQ(asked[0], "Save image|" + dir.path() + "/.obxx|OBX project (*.obxx)");
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(window->projectIsModified());
    // Saving the project clears the project's flag only. The picture still counts as modified,
    // because no JPEG or TIFF of it was written.
    EXPECT_TRUE(window->imageIsModified());
    EXPECT_EQ(Settings::value("projectDirectory").toString(), elsewhere.path());

    // With the file gone, its return proves that the second save wrote it, while asked staying at
    // one entry proves that the name was remembered.
    ASSERT_TRUE(QFile::remove(file));
    trigger("actionSaveProject");
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(window->projectIsModified());
}

TEST_F(MainWindowProjectsTest, SaveProjectAsProposesTheResultNameInTheProjectFolder)
{
    // The base name comes from the saved project if there is one, else from the output path of the
    // line, else from the image file. The third case has all three and proposes kept.obxx. The
    // name is cut at its first dot, so final.v2.tif gives final.obxx. The folders of these files
    // play no part.
    struct Case {
        char const* name;
        char const* imageFile;
        char const* outputPath;
        bool projectSaved;
        char const* proposal;
    } const cases[] = {
        { "created image", "/series/IMG_0042-HDR.jpg", nullptr, false, "IMG_0042-HDR.obxx" },
        { "line output", "/series/IMG_0042-HDR.jpg", "/out/final.v2.tif", false, "final.obxx" },
        { "saved project", "/series/IMG_0042-HDR.jpg", "/out/final.tif", true, "kept.obxx" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = show();
        image->fileName = c.imageFile;
        image->projectSaved = c.projectSaved;
        // Set in every case, so that projectSaved alone decides: where it is false, "kept" must
        // not turn up in the proposal.
        image->projectFileName = "/projects/kept.obxx";
        CommandLine line;
        if (c.outputPath) {
            line = CommandLine({ "ombrix-pro", "-o", c.outputPath }, false);
            line.taken = line.imageFromLine = true;
        }
        // Set in each round, with an empty line where the case has no output path; otherwise the
        // line of the round before would still supply a name.
        window->setCommandLine(line);
        asked.clear();
        trigger("actionSaveProjectAs");
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].split('|')[1], dir.path() + "/" + c.proposal);
    }

    // A remembered folder that was deleted gives way to the Desktop.
    DesktopFolder const desktop;
    // This folder is never created, which is the same to the window as one that was deleted.
    Settings::setValue("projectDirectory", path("gone"));
    // The new window comes with its own dialog functions, so the recording one has to be put in
    // again before anything is triggered.
    window = std::make_unique<MainWindow>(nullptr);
    window->fileDialogs.saveFileName
        = [this](QWidget*, QString const&, QString const& proposal, QString const&, QString*) {
              asked << proposal;
              return QString();
          };
    show();
    asked.clear();
    trigger("actionSaveProjectAs");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], desktop.path() + "/.obxx");
}

TEST_F(MainWindowProjectsTest, AProjectOpensAgainAsItWasSaved)
{
    show(150, 90);
    HDRImage& image = *window->document();
    // The project stream quantises the pixels; start from values it keeps exactly.
    image.normalizeForCompressing();
    // A mask over the left part, driven by a mask preset.
    image.setCurrentMask(1);
    // The picture is 150 by 90, so the fill reaches the last row but leaves the right part free.
    // The mask needs both kinds of pixels for the checks below.
    image.fill(0, 0, 59, 89);
    image.toolStrength = 1.0f;
    // The order counts: the mask is made current, then filled, and only then updated from the
    // fill.
    image.updateCurrentMaskFromTmp();
    image.setMaskInit(1, true);
    PresetPtr const preset = window->preset();
    HistoryPanel* history = window->form()->historyPanel;
    history->addPreset(preset);
    auto maskPreset = std::make_shared<MaskPreset>("Mask 1", 1, 1);
    maskPreset->parameters[MaskPreset::Brightness] = -40;
    preset->masks.push_back(maskPreset);
    // Two adjustments with an item each give the history several rows, whose number has to survive
    // the file.
    int brightness = 0, contrast = 0;
    preset->parameters[MaskPreset::Brightness] = 35;
    history->addItem("Brightness", &brightness, true, false);
    preset->parameters[MaskPreset::Contrast] = -20;
    history->addItem("Contrast", &contrast, true, false);
    // The document gets the preset after its last change; the pixels rendered below belong to the
    // finished preset.
    image.setParameters(*preset);
    int const rows = int(history->presetHistory()->presets().size());
    ASSERT_GE(rows, 3);

    std::vector<unsigned char> const pixels = rendered();
    std::vector<unsigned char> const coverage = mask(1);
    // A mask that is empty or full everywhere would compare equal even if the position of its
    // pixels were lost, so both values must occur.
    ASSERT_GT(std::count(coverage.begin(), coverage.end(), 0), 0);
    ASSERT_GT(std::count_if(coverage.begin(), coverage.end(), [](unsigned char v) { return v != 0; }), 0);

    QString const file = path("road.obxx");
    window->saveProject(file);
    ASSERT_FALSE(window->projectIsModified());
    // Drops the document, so that what is compared below can only come from the file.
    window->closeImage();
    ASSERT_EQ(window->document(), nullptr);

    window->loadProject(file);
    ASSERT_NE(window->document(), nullptr);
    EXPECT_TRUE(window->preset()->equals(*preset));
    EXPECT_EQ(int(history->presetHistory()->presets().size()), rows);
    EXPECT_EQ(mask(1), coverage);
    EXPECT_EQ(rendered(), pixels);
    EXPECT_FALSE(window->projectIsModified());
    // The project matches its file, but the picture has still not been saved as an image, so the
    // two flags differ after loading.
    EXPECT_TRUE(window->imageIsModified());
    EXPECT_TRUE(window->form()->actionSave->isEnabled());
    EXPECT_TRUE(window->form()->historyPanel->isEnabled());
    EXPECT_TRUE(window->document()->projectHasSaved());
    EXPECT_FALSE(window->document()->hasSaved());
    EXPECT_EQ(Settings::value("projectDirectory").toString(), dir.path());
}

// A turned picture has new pixel neighbourhoods, which the project stream quantises afresh.
// The project written after a turn once opened with pixels up to 8 levels away from those
// shown (53 with steep curves); now it opens as the picture is shown after the save.
TEST_F(MainWindowProjectsTest, AProjectSavedAfterATurnOpensAgainAsItIsShown)
{
    for (char const* turn : { "actionRotateLeft", "actionRotateRight", "actionFlipHorizontal", "actionFlipVertical" }) {
        SCOPED_TRACE(turn);
        // Each turn starts from a new picture, so the turns do not add up.
        window->closeImage();
        show(150, 90);
        window->document()->normalizeForCompressing();
        // Strong settings enlarge small pixel differences, so that a loss in the file shows in the
        // rendered bytes.
        window->preset()->parameters[MaskPreset::Contrast] = 60;
        window->preset()->parameters[MaskPreset::Details] = 80;
        window->document()->setParameters(*window->preset());
        trigger(turn);
        std::vector<unsigned char> const turned = rendered();

        QString const file = path(QString(turn) + ".obxx");
        window->saveProject(file);
        ASSERT_FALSE(window->projectIsModified());
        // Taken after the save, because the save itself may still move the pixels. The reopened
        // project is measured against this state and not against the turned one.
        std::vector<unsigned char> const shown = rendered();
        // The save only applies the stream's quantisation.
        ASSERT_EQ(shown.size(), turned.size());
        for (size_t i = 0; i < shown.size(); ++i)
            ASSERT_LE(std::abs(int(shown[i]) - int(turned[i])), 12) << "sample " << i;

        window->closeImage();
        window->loadProject(file);
        ASSERT_NE(window->document(), nullptr);
        std::vector<unsigned char> const reopened = rendered();
        // Must hold before std::mismatch runs, which takes its length from the first range and
        // would read past the end of a shorter second one.
        ASSERT_EQ(reopened.size(), shown.size());
        EXPECT_EQ(std::mismatch(reopened.begin(), reopened.end(), shown.begin()).first, reopened.end())
            << "the reopened project renders other pixels";
    }
}

// A turned picture is kept in the stream's quantisation by the turn itself: the canvas and
// the rendered picture do not change when the project is saved (they once moved by up to
// 16 levels at the save), and the project reopens as the picture was shown before it.
TEST_F(MainWindowProjectsTest, ATurnedPictureIsTheSameOnScreenInTheProjectAndReopened)
{
    window->show();
    // The canvas is compared as an image below, so the window has to be on screen and laid out
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainWindow::instance()));
    show(150, 90);
    window->document()->normalizeForCompressing();
    window->preset()->parameters[MaskPreset::Contrast] = 60;
    window->preset()->parameters[MaskPreset::Details] = 80;
    window->document()->setParameters(*window->preset());
    trigger("actionRotateLeft");
    trigger("actionFlipVertical");
    // Lets pending events, repaints among them, run before the canvas is grabbed. The same wait
    // precedes the second grab.
    QTest::qWait(20);
    QImage const canvas = window->form()->imageArea->grab().toImage();
    // Taken before the save, unlike in the test above: here the save may not move a single sample.
    std::vector<unsigned char> const shown = rendered();

    QString const file = path("turned.obxx");
    answers << file;
    trigger("actionSaveProject");
    ASSERT_FALSE(window->projectIsModified());
    QTest::qWait(20);
    EXPECT_TRUE(window->form()->imageArea->grab().toImage() == canvas) << "the canvas changed at the save";
    // Compared inside EXPECT_TRUE, so a failure prints the short message and not the bytes of both
    // pictures.
    EXPECT_TRUE(rendered() == shown) << "the picture changed at the save";

    window->closeImage();
    window->loadProject(file);
    ASSERT_NE(window->document(), nullptr);
    EXPECT_TRUE(rendered() == shown) << "the reopened project renders other pixels";
}

TEST_F(MainWindowProjectsTest, OpenProjectAsksFirstThenOpensTheChosenFile)
{
    show();
    QString const file = path("p.obxx");
    window->saveProject(file);
    ASSERT_TRUE(QFileInfo::exists(file));
    window->closeImage();
    // This second picture has never been saved, which is what makes the window ask before it opens
    // the project.
    show();
    answers << file;
    ModalAnswerer answerer;
    // The answer No drops the picture without a save dialog, so the queued name is left for the
    // open dialog. A single entry in asked confirms it.
    answerer.expectClick("noButton");
    trigger("actionOpenProject");
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_TRUE(answerer.texts()[0].contains("Open project"));
    EXPECT_TRUE(answerer.texts()[0].contains("Would you like to save the current project?"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], "Open project|" + dir.path() + "|OBX project (*.obxx)");
    ASSERT_NE(window->document(), nullptr);
    // The document takes over the name of the file it came from.
    EXPECT_EQ(window->document()->projectFileName, file);
}

// Twelve masks fill every slot: a project that brings them leaves New and Duplicate
// disabled, and removing one enables them again.
TEST_F(MainWindowProjectsTest, AProjectWithTwelveMasksLeavesNoRoomForAnother)
{
    auto* list = window->form()->masksPanel->findChild<QListWidget*>("masksList");
    auto* newButton = window->form()->masksPanel->findChild<QToolButton*>("newButton");
    auto* duplicateButton = window->form()->masksPanel->findChild<QToolButton*>("duplicateButton");
    auto* removeButton = window->form()->masksPanel->findChild<QToolButton*>("removeButton");
    // The widgets are found by object name, and a name that does not match gives null, so the
    // pointers are checked once before use.
    ASSERT_TRUE(list && newButton && duplicateButton && removeButton);
    show();
    PresetPtr const preset = window->preset();
    window->form()->historyPanel->addPreset(preset);
    // Slots count from 1, and 12 is the last one.
    for (int slot = 1; slot <= 12; ++slot)
        preset->masks.push_back(std::make_shared<MaskPreset>(QString("Mask %1").arg(slot), slot, slot));
    QString const file = path("twelve.obxx");
    window->saveProject(file);
    ASSERT_TRUE(QFileInfo::exists(file));
    // Opened over the same picture without its masks, saved: nothing to ask.
    preset->masks.clear();
    // With both flags cleared no question appears, which matters because no ModalAnswerer is there
    // to close one.
    window->setModified(false, false);

    answers << file;
    trigger("actionOpenProject");
    ASSERT_NE(window->document(), nullptr);
    ASSERT_EQ(window->preset()->masks.size(), 12u);
    // The list has one row more than there are masks: 13 rows for 12 masks.
    EXPECT_EQ(list->count(), 13);
    EXPECT_FALSE(newButton->isEnabled());
    // Selects a mask, so that Duplicate is disabled because the slots are full and not because
    // nothing suitable is selected.
    list->setCurrentRow(3);
    EXPECT_FALSE(newButton->isEnabled());
    EXPECT_FALSE(duplicateButton->isEnabled());

    QTest::mouseClick(removeButton, Qt::LeftButton);
    EXPECT_EQ(window->preset()->masks.size(), 11u);
    EXPECT_TRUE(newButton->isEnabled());
    EXPECT_TRUE(duplicateButton->isEnabled());

    // Twelve again through New: no room either.
    QTest::mouseClick(newButton, Qt::LeftButton);
    EXPECT_EQ(window->preset()->masks.size(), 12u);
    EXPECT_EQ(list->count(), 13);
    EXPECT_FALSE(newButton->isEnabled());
    EXPECT_FALSE(duplicateButton->isEnabled());
}

// A project file that cannot be read as a whole opens nothing.
TEST_F(MainWindowProjectsTest, AnUnreadableProjectLeavesTheWindowEmptyAndSaysWhy)
{
    show();
    QByteArray const bytes = savedProjectBytes();
    // The cuts and the overwritten tail below, up to 60 bytes long, need a file that is longer
    // than they are.
    ASSERT_GT(bytes.size(), 200);

    QByteArray newer = bytes;
    // Replaces the first four bytes by 00 00 00 04, the version number in big-endian order. The
    // rest stays valid, so the version alone causes the refusal. Calling data() detaches the copy,
    // and bytes keeps its content.
    qToBigEndian<qint32>(4, newer.data());
    QByteArray garbledTail = bytes;
    for (int i = garbledTail.size() - 60; i < garbledTail.size(); ++i)
        garbledTail[i] = char(0x5a);
    struct Case {
        char const* name;
        QByteArray content;
        char const* text;
    } const cases[] = {
        { "truncated", bytes.left(bytes.size() / 2), "Error reading image." },
        { "truncated history", bytes.left(bytes.size() - 3), "Error reading image." },
        { "garbled history", garbledTail, "Error reading image." },
        { "header only", bytes.left(4), "Error reading image." },
        { "empty", QByteArray(), "Error reading image." },
        { "newer version", newer, "File version is not supported." },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QString const file = path(QString(c.name) + ".obxx");
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.content);
        out.close();
        // A picture is shown before each load, so the empty window afterwards is the result of the
        // failed load and not left over from the round before.
        show();
        ModalAnswerer answerer;
        answerer.expectClick("cancelButton");
        window->loadProject(file);
        ASSERT_EQ(answerer.texts().size(), 1);
        EXPECT_TRUE(answerer.texts()[0].contains("Loading project"));
        EXPECT_TRUE(answerer.texts()[0].contains(c.text)) << answerer.texts()[0].toStdString();
        EXPECT_EQ(window->document(), nullptr);
        EXPECT_EQ(window->preview(), nullptr);
        EXPECT_FALSE(window->form()->actionSave->isEnabled());
        EXPECT_FALSE(window->form()->historyPanel->isEnabled());
        // The tool bar stays usable, so that something else can be opened after the failure.
        EXPECT_TRUE(window->form()->mainToolBar->isEnabled());
    }
}

// A project damaged in its compressed data, opened from the menu, is refused as any
// unreadable one, and Qt prints nothing meanwhile (qUncompress used to print
// "qUncompress: Z_DATA_ERROR: Input data is corrupted" for such data).
TEST_F(MainWindowProjectsTest, AProjectDamagedInItsCompressedDataIsRefusedQuietly)
{
    show();
    QByteArray const bytes = savedProjectBytes();
    ASSERT_GT(bytes.size(), 1000);

    // XOR with a value other than zero changes each byte it touches, whereas a fixed value might
    // happen to be there already: 0x00 becomes 0x5a and 0x5a becomes 0x00. The loop also stops at
    // the end of the data.
    auto garbled = [&bytes](int from, int count) {
        QByteArray damaged = bytes;
        for (int i = from; i < from + count && i < damaged.size(); ++i)
            damaged[i] = char(damaged[i] ^ 0x5a);
        return damaged;
    };
    struct Case {
        QString name;
        QByteArray content;
    };
    std::vector<Case> cases {
        { "history data garbled", garbled(bytes.size() - 40, 40) },
        { "image data garbled", garbled(bytes.size() / 2, 64) },
    };
    // Cut as a copy that stopped early: the stream goes on reading the blobs after a failed image.
    for (int tenths = 1; tenths <= 9; ++tenths)
        cases.push_back({ QString("cut at %1 %").arg(tenths * 10), bytes.left(bytes.size() * tenths / 10) });

    for (Case const& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QString const file = path("damaged.obxx");
        QFile out(file);
        // The cases share one file name, so what the round before wrote has to go.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.content);
        out.close();
        // With no picture open there is nothing to ask about, and the only box left to answer is
        // the error.
        window->closeImage();
        answers << file;
        // Created after the file was written and just before the action, so it covers the loading.
        QtMessages messages;
        ModalAnswerer answerer;
        answerer.expectClick("cancelButton");
        trigger("actionOpenProject");
        ASSERT_EQ(answerer.texts().size(), 1);
        EXPECT_TRUE(answerer.texts()[0].contains("Loading project"));
        EXPECT_TRUE(answerer.texts()[0].contains("Error reading image.")) << answerer.texts()[0].toStdString();
        EXPECT_EQ(window->document(), nullptr);
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join("\n").toStdString();
    }
}

TEST_F(MainWindowProjectsTest, AFailedProjectSaveIsReportedAndKeepsTheProjectModified)
{
    auto image = show();
    ModalAnswerer answerer;
    answerer.expectClick("cancelButton");
    // The folder "missing" does not exist, so the file cannot be created.
    window->saveProject(path("missing/p.obxx"));
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_TRUE(answerer.texts()[0].contains("Saving project"));
    EXPECT_TRUE(answerer.texts()[0].contains(image->errorText));
    // Needed for the line above to mean anything, since every text contains an empty string.
    EXPECT_FALSE(image->errorText.isEmpty());
    EXPECT_TRUE(window->projectIsModified());
    EXPECT_FALSE(image->projectHasSaved());
}

// Another image colour profile chosen from the toolbar after a save changes the picture:
// the project counts as changed again (closing asks first), and saved again it reopens as
// it is shown.
TEST_F(MainWindowProjectsTest, AnotherImageProfileAfterASaveIsAChangeToSave)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainWindow::instance()));
    show();
    window->document()->normalizeForCompressing();
    window->preset()->parameters[MaskPreset::Saturation] = 40;
    window->preset()->parameters[MaskPreset::Vibrance] = 30;
    window->document()->setParameters(*window->preset());
    QString const file = path("profile.obxx");
    answers << file;
    trigger("actionSaveProject");
    ASSERT_FALSE(window->projectIsModified());
    std::vector<unsigned char> const saved = rendered();

    // The toolbar button opens the profile menu; Adobe RGB is clicked in it.
    QString const adobe = IccProfile::adobeRGB().name;
    bool chosen = false;
    // The click on the button may return only once the menu has closed, so the menu is handled
    // from a timer, which goes on firing in a nested event loop.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // The menu is not open yet; the next timeout, 10 ms later, looks again.
        if (!menu)
            return;
        // Stopped before the click, which processes events and could otherwise let this function
        // run a second time.
        poll.stop();
        for (QAction* item : menu->actions())
            if (item->text() == adobe) {
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
                chosen = true;
            }
        // Closes the menu also when the profile was not found in it, so that the click on the
        // button can return and the wait below can fail.
        if (menu->isVisible())
            menu->close();
    });
    poll.start();
    QWidget* button = window->form()->mainToolBar->widgetForAction(window->form()->actionImageColorProfile);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen && !QApplication::activePopupWidget(); }, 5000));
    // If the profile made no difference to the bytes, the comparison after reopening would prove
    // nothing.
    ASSERT_NE(rendered(), saved) << "the profile changes the picture";
    EXPECT_TRUE(window->projectIsModified());
    EXPECT_TRUE(window->imageIsModified());

    // No name is queued: the project goes to the file chosen at the first save.
    trigger("actionSaveProject");
    ASSERT_FALSE(window->projectIsModified());
    std::vector<unsigned char> const shown = rendered();
    window->closeImage();
    window->loadProject(file);
    ASSERT_NE(window->document(), nullptr);
    EXPECT_EQ(rendered(), shown) << "the reopened project renders other pixels";
}

} // namespace
