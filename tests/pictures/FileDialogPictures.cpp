// The file dialogs as the window opens them: Open images, Save image and the batch folder
// chooser, each on a folder of generated photos and subfolders.

#include "pictures/PictureSupport.h"

#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "Dialogs/BatchProcessDialog.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Imaging/IccProfile.h"
#include "Widgets/Settings.h"

#include "Dialogs/BatchTestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Runs open, which shows a modal file dialog, and saves the dialog once it has listed its folder.
void fileDialogPicture(QString const& name, std::function<void()> const& open)
{
    // The dialog runs its own event loop inside open(), which does not return until the dialog
    // closes. The timer is therefore started first and does its work from within that loop,
    // polling every 20 ms because the dialog may take a few turns to appear.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, name] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before settle(), which processes events itself: a timer still running would
        // enter this handler again for the same dialog.
        poll->stop();
        settle(500);
        save(dialog, name);
        // Ends the modal loop, so that open() returns and the timer can be deleted.
        dialog->reject();
    });
    poll->start(20);
    open();
    delete poll;
}

// Both folder settings are written before the window exists, so whatever reads them on the way to
// a dialog finds the generated photos. The window is destroyed before the batch dialog is built.
void fileDialogPictures()
{
    IccProfile::readSystemProfiles();
    QTemporaryDir dir;
    QString const photos = dir.filePath("Photos");
    for (char const* folder : { "Venice 2026-05", "Dolomites", "Night city", "Ombrix_Result" })
        QDir(photos).mkpath(folder);
    BatchTest::writeSeries(photos, 2, 3, "jpg");
    BatchTest::writeSeries(photos, 1, 3, "tif", "DSC_");
    Settings::setValue("imagesDirectory", photos);
    Settings::setValue("destinationDirectory", photos);

    auto window = std::make_unique<MainWindow>(nullptr);
    window->show();
    QWidget* frame = MainWindow::instance();
    frame->showNormal();
    frame->setGeometry(40, 30, 1500, 920);
    settle(400);
    fileDialogPicture("FileDialog-OpenImages", [&] { window->form()->actionNew->trigger(); });

    auto image = HDRImageTest::syntheticImage(600, 400);
    image->fileName = photos + "/IMG_0002.jpg";
    window->setImage(image);
    settle(200);
    fileDialogPicture("FileDialog-SaveImage", [&] { window->form()->actionSaveAs->trigger(); });
    window.reset();
    settle();

    // The dialog is given this address, so the variable has to outlive it; the delete below comes
    // before the function ends.
    float progress = 0.0f;
    auto* batch = new BatchProcessDialog(nullptr, &progress);
    batch->findChild<QLineEdit*>("sourceDirectory")->setText(photos);
    batch->show();
    settle();
    fileDialogPicture(
        "FileDialog-SourceFolder", [&] { batch->findChild<QPushButton*>("sourceDirectoryButton")->click(); });
    delete batch;
    settle();
}

PictureSet const set("FileDialogs", fileDialogPictures);

} // namespace
