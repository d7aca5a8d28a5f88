// The file dialogs that Open images, Save image As and the batch folder choosers show read
// clearly in the program's look: names and column titles stand out from their background.
// A name typed there without a suffix is saved with the type's suffix.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "Dialogs/BatchProcessDialog.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Widgets/Settings.h"
#include "common/ModalAnswerer.h"
#include "common/NamedChild.h"
#include "common/ProgramLook.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

double luminance(QRgb rgb)
{
    auto channel = [](int v) {
        double const c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

// The contrast ratio of the strongest pixel of area against the background colour (1 to 21).
double contrast(QImage const& image, QRect const& area, QRgb background)
{
    double const b = luminance(background);
    double best = 1.0;
    QRect const inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            double const l = luminance(image.pixel(x, y));
            best = std::max(best, (std::max(l, b) + 0.05) / (std::min(l, b) + 0.05));
        }
    return best;
}

// How well the row named name reads in the dialog's view of the given mode, and the title
// of the view's first column when it has a header.
void expectReadable(QFileDialog* dialog, QFileDialog::ViewMode mode, QString const& name)
{
    dialog->setViewMode(mode);
    QAbstractItemView* view = nullptr;
    for (auto* candidate : dialog->findChildren<QAbstractItemView*>())
        if (candidate->isVisible() && candidate->objectName() != "sidebar"
            && (mode == QFileDialog::Detail) == bool(qobject_cast<QTreeView*>(candidate)))
            view = candidate;
    ASSERT_NE(view, nullptr);
    // The model fills and sorts the folder in the background: the row is looked up again once it settles.
    auto find = [&] {
        QModelIndex const first = view->model()->index(0, 0, view->rootIndex());
        return view->model()->match(first, Qt::DisplayRole, name, 1, Qt::MatchExactly).value(0);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->visualRect(find()).isEmpty(); }, 30000)) << qPrintable(name);
    view->clearSelection();
    QTest::qWait(100);
    QRect const cell = view->visualRect(find());
    ASSERT_FALSE(cell.isEmpty());
    QImage const shot = view->viewport()->grab().toImage();
    // The name follows the icon; its cell's far end, past the text, is the background.
    int const icon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    QRect const text(cell.left() + icon + 6, cell.top(), view->fontMetrics().horizontalAdvance(name), cell.height());
    QRgb const background = shot.pixel(std::min(cell.right(), shot.width() - 1) - 2, cell.center().y());
    EXPECT_GE(contrast(shot, text, background), 4.5)
        << "name " << qPrintable(name) << " on " << qPrintable(QColor(background).name());

    if (auto* tree = qobject_cast<QTreeView*>(view)) {
        QHeaderView* header = tree->header();
        QImage const top = header->grab().toImage();
        int const left = header->sectionViewportPosition(0);
        QRgb const behind = top.pixel(left + header->sectionSize(0) / 2, header->height() / 2);
        QRect const title(left, 0, header->sectionSize(0) / 2, header->height());
        EXPECT_GE(contrast(top, title, behind), 4.5) << "column title on " << qPrintable(QColor(behind).name());
    }
}

class MainWindowFileDialogsTest : public AppTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QDir(folder.path()).mkpath("Dolomites");
        QDir(folder.path()).mkpath("Venice");
        for (char const* file : { "IMG_0001.jpg", "IMG_0002.jpg", "DSC_0001.tif" }) {
            QFile out(folder.filePath(file));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("x");
        }
        Settings::setValue("imagesDirectory", folder.path());
        Settings::setValue("destinationDirectory", folder.path());
        Settings::setValue("projectDirectory", folder.path());
    }

    void TearDown() override
    {
        for (char const* key :
            { "imagesDirectory", "destinationDirectory", "projectDirectory", "loadImagesFilter", "imagesFilter" })
            Settings::remove(key);
    }

    // Opens a dialog with open and checks it for each view mode, then cancels it.
    void checkDialog(QString const& name, std::function<void()> const& open)
    {
        ModalAnswerer answerer;
        answerer.expect([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            for (auto mode : { QFileDialog::Detail, QFileDialog::List }) {
                SCOPED_TRACE(mode == QFileDialog::Detail ? "details" : "list");
                expectReadable(dialog, mode, name);
            }
            dialog->reject();
        });
        open();
        EXPECT_EQ(answerer.answered(), 1);
    }

    QTemporaryDir folder;
    ProgramLook look;
};

TEST_F(MainWindowFileDialogsTest, OpenImagesListsReadableNames)
{
    MainWindow window(nullptr);
    checkDialog("IMG_0001.jpg", [&] { window.form()->actionNew->trigger(); });
}

TEST_F(MainWindowFileDialogsTest, SaveImageAsListsReadableNames)
{
    MainWindow window(nullptr);
    auto image = HDRImageTest::syntheticImage(64, 48);
    image->fileName = folder.filePath("IMG_0001.jpg");
    window.setImage(image);
    checkDialog("Dolomites", [&] { window.form()->actionSaveAs->trigger(); });
}

// Save project As and Save image As with a name typed without a suffix: the file written
// takes the type's suffix (a project without ".obxx" was not listed by Open project). A file
// of that name is replaced only after the question the dialog would have asked: No goes back
// to the dialog, Yes replaces it.
TEST_F(MainWindowFileDialogsTest, ANameTypedWithoutSuffixTakesTheTypesAndAsksBeforeReplacing)
{
    struct Case {
        char const* keys; // Save project As, Save image As
        char const* filter;
        char const* written;
        bool options; // the JPEG options follow the name
    } const cases[] = {
        { "Ctrl+Shift+A", "OBX project (*.obxx)", "trip.obxx", false },
        { "Ctrl+Shift+S", "JPEG (*.jpg)", "trip.jpg", true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.keys);
        MainWindow window(nullptr);
        window.setImage(HDRImageTest::syntheticImage(64, 48));
        window.show();
        QString const written = folder.filePath(c.written);
        QFile::remove(written);
        auto typeTrip = [&c](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr) << "not a file dialog";
            dialog->selectNameFilter(c.filter);
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            edit->selectAll();
            QTest::keyClicks(edit, "trip");
            QTest::keyClick(edit, Qt::Key_Return);
        };
        auto save = [&](std::function<void(ModalAnswerer&)> const& answers) {
            ModalAnswerer answerer;
            answers(answerer);
            // The offscreen platform gives the activation back to no window when a dialog closes.
            QApplication::setActiveWindow(&window);
            QWidget* focus = QApplication::focusWidget();
            QTest::keySequence(focus ? focus : &window, QKeySequence(c.keys));
            return answerer.texts();
        };

        // A new name.
        save([&](ModalAnswerer& answerer) {
            answerer.expect(typeTrip);
            if (c.options)
                answerer.expectClick("okButton");
        });
        EXPECT_TRUE(QFileInfo::exists(written));
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("trip")));

        // The same name again: No keeps the file and goes back to the dialog.
        QFile marker(written);
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
        marker.write("kept");
        marker.close();
        QStringList const texts = save([&](ModalAnswerer& answerer) {
            answerer.expect(typeTrip);
            answerer.expectClick("noButton");
            answerer.expect([](QWidget* modal) {
                ASSERT_NE(qobject_cast<QFileDialog*>(modal), nullptr) << "the dialog did not come back";
                qobject_cast<QFileDialog*>(modal)->reject();
            });
        });
        ASSERT_EQ(texts.size(), 3);
        EXPECT_TRUE(texts[1].contains(QString(c.written) + " already exists.\nDo you want to replace it?"))
            << texts[1].toStdString();
        ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
        EXPECT_EQ(marker.readAll(), "kept");
        marker.close();

        // Yes replaces it.
        save([&](ModalAnswerer& answerer) {
            answerer.expect(typeTrip);
            answerer.expectClick("okButton");
            if (c.options)
                answerer.expectClick("okButton");
        });
        EXPECT_GT(QFileInfo(written).size(), 4);
    }
}

TEST_F(MainWindowFileDialogsTest, BatchFolderChoosersListReadableNames)
{
    float progress = 0.0f;
    BatchProcessDialog dialog(nullptr, &progress);
    namedChild<QLineEdit>(dialog, "sourceDirectory")->setText(folder.path());
    dialog.show();
    namedChild<QRadioButton>(dialog, "destinationAnotherLocation")->click();
    for (char const* button : { "sourceDirectoryButton", "destinationDirectoryButton" }) {
        SCOPED_TRACE(button);
        auto* chooser = namedChild<QPushButton>(dialog, button);
        ASSERT_NE(chooser, nullptr);
        checkDialog("Venice", [&] { chooser->click(); });
    }
}

// Without a Desktop folder (common on Linux) and with no folder of their own remembered,
// every file dialog starts in the home folder; the Open images dialog used to show
// "Desktop" in its file-name field, in a folder that does not exist.
TEST_F(MainWindowFileDialogsTest, DialogsStartAtHomeWithoutADesktopFolder)
{
    ASSERT_FALSE(QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)))
        << "the private home has a Desktop folder";
    for (char const* key : { "imagesDirectory", "destinationDirectory", "projectDirectory" })
        Settings::remove(key);
    Settings::remove("BatchProcess");
    QString const home = QDir(QDir::homePath()).canonicalPath();

    MainWindow window(nullptr);
    auto image = HDRImageTest::syntheticImage(64, 48);
    image->fileName = folder.filePath("IMG_0001.jpg");
    float progress = 0.0f;
    BatchProcessDialog batch(nullptr, &progress);
    auto batchButton = [&batch](char const* name) {
        return [&batch, name] {
            batch.show();
            namedChild<QRadioButton>(batch, "destinationAnotherLocation")->click();
            namedChild<QPushButton>(batch, name)->click();
            batch.hide();
        };
    };
    struct Case {
        char const* name;
        std::function<void()> open;
    } const cases[] = {
        { "Open images", [&] { window.form()->actionNew->trigger(); } },
        { "Open project", [&] { window.form()->actionOpenProject->trigger(); } },
        { "Save project As",
            [&] {
                window.setImage(image);
                window.form()->actionSaveProjectAs->trigger();
            } },
        { "Save image As", [&] { window.form()->actionSaveAs->trigger(); } },
        { "batch source", batchButton("sourceDirectoryButton") },
        { "batch destination", batchButton("destinationDirectoryButton") },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ModalAnswerer answerer;
        answerer.expect([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->directory().canonicalPath(), home);
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            EXPECT_NE(name->text(), "Desktop");
            dialog->reject();
        });
        c.open();
        EXPECT_EQ(answerer.answered(), 1);
    }
}

} // namespace
