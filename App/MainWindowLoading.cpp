/*
 * Turns a list of files into the shown picture through asynchronous stages: loading, optional
 * alignment, then one engine job that merges and tone maps. The completion slot of each stage
 * starts the next or ends the chain with an error, after enabling the tools and forgetting the
 * line. The stages share commandLine and the options dialog, which have to keep their values until
 * the merge starts. Projects branch off in openFiles.
 */
#include "App/ImageFilters.h"
#include "App/MainWindow.h"
#include "App/WindowSettings.h"
#include "Dialogs/LoaderDialog.h"
#include "Editor/EditingSession.h"
#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/HDRImage.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"
#include "Widgets/MessageBox.h"
#include "Widgets/PlatformPaths.h"
#include "Widgets/ProgressDialog.h"
#include "Widgets/StatusBarPanel.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

// From files to an HDR image: loading a series, creating the image, closing it.

namespace {

// How the engine treats the series: from a handed-over line that carries processing
// options, else from the load options dialog.
struct Processing {
    bool alignImages;
    bool removeGhosts;
    bool panoramaMode;
    bool autoLuminance;
};

// Asked anew at each stage, not stored. All three flags must be set for the line to win; a line
// that only names files falls back to the dialog.
Processing processingOf(CommandLine const& line, LoaderDialog const& dialog)
{
    if (line.imageFromLine && line.hasOptions && line.processingOptions)
        return { line.alignImages, line.removeGhosts, line.panoramaMode, line.autoLuminance };
    return { dialog.alignImages(), dialog.removeGhosts(), dialog.panoramaMode(), dialog.autoLuminance() };
}

} // namespace

void MainWindow::createImageLoader()
{
    // The loader reports through a pointer owned by the progress dialog, so the dialog has to
    // exist first and outlive the loads.
    imageLoader = new ImageLoader(progressDialog->progressValuePointer());
    connect(imageLoader, &ImageLoader::processCompleted, this, &MainWindow::loaderProcessCompleted);
}

void MainWindow::createThumbnail()
{
    // Needs an image, and has to run before showImage, which reads the preview back from the
    // session.
    session->setPreview(EditingSession::previewOf(*image));
}

void MainWindow::showImage()
{
    ui->imageArea->setImage(image, session->preview());
    ui->presetsPanel->setImage(session->preview());
    ui->masksPanel->setImage(session->preview());
    statusBarPanel->setDimensions(image->width(), image->height());
}

// Takes over a finished picture with the current adjustments. Unlike a picture from the load chain
// it keeps the session's masks and adds no history item.
void MainWindow::setImage(std::shared_ptr<HDRImage> const& hdrImage)
{
    image = hdrImage;
    embeddedProfile = image->iccProfile;
    Parameters const parameters = *session->preset();
    image->setParameters(parameters);
    createThumbnail();
    showImage();
    session->updateHistogram(parameters);
    ui->historyPanel->setEnabled(true);
    enableImageTools();
}

// Empties the window, whether or not a picture is open. The load functions call it before they set
// up the next one.
void MainWindow::closeImage()
{
    // A preview the pointer rests on ends first: the adjustments and masks made are what a
    // next picture takes over.
    session->endHover();
    ui->imageArea->clearImage();
    session->clearHistogram();
    ui->presetsPanel->clearImage();
    ui->masksPanel->clearImage();
    session->setPreview(nullptr);
    imageLoader->clear();
    hdrEngine->clear();
    // Released after the canvas, the panels and the session have let go of the picture.
    image.reset();
    // The next picture starts as unsaved; loadProject lowers projectModified again once a project
    // has opened.
    imageModified = true;
    projectModified = true;
    ui->historyPanel->clear();
    ui->historyPanel->setEnabled(false);
    // Only a line that loaded a picture leaves with it; one still waiting to be performed stays.
    if (commandLine.imageFromLine)
        commandLine.clear();
    disableImageTools();
    statusBarPanel->clearAll();
}

void MainWindow::dropFiles(QStringList files)
{
    if (QWidget* frame = styledWindow.window())
        frame->activateWindow();
    if (files.isEmpty())
        return;
    if (isBusy()) {
        // Comes back through this function, so the checks are made again once the window is idle.
        whenIdle([this, files] { dropFiles(files); });
        return;
    }
    if (!ui->actionNew->isEnabled())
        return;
    openFiles(files, nullptr);
}

// The list must not be empty, as first() is read unchecked; performLine and dropFiles both test
// for that.
void MainWindow::openFiles(QStringList const& files, CommandLine const* line)
{
    if (!checkSave(tr("Create image")))
        return;
    // The first file alone decides: a project followed by other files opens the project and
    // ignores the rest.
    if (Image::isObx(files.first()))
        loadProject(files.first(), line);
    else
        loadImages(files, line);
}

// Called when a load fails or is cancelled. A line left behind would lend its options and output
// path to the next picture; with a picture open, the line belongs to it and stays.
void MainWindow::forgetLine()
{
    if (!image)
        commandLine.clear();
}

// Has to follow closeImage, which would clear the line again because imageFromLine is set here. A
// null line, from New or a drop, removes the previous one.
void MainWindow::takeLine(CommandLine const* line)
{
    if (!line) {
        commandLine.clear();
        return;
    }
    commandLine = *line;
    // Keeps processingCommandLine from performing the same line again on a later show.
    commandLine.taken = true;
    commandLine.imageFromLine = true;
}

void MainWindow::on_actionNew_triggered()
{
    if (!checkSave(tr("Create image")))
        return;
    QString const filters = ImageFilters::openImages();
    // Read from the settings once per run; later dialogs start with the filter used last.
    static QString selectedFilter = WindowSettings::loadImagesFilter.value();
    QString folder = imagesDirectory;
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = PlatformPaths::desktopFolder();
    QStringList const files
        = askFileDialog(fileDialogs.openFileNames, this, tr("Open images"), folder, filters, &selectedFilter);
    WindowSettings::loadImagesFilter.setValue(selectedFilter);
    if (!files.isEmpty())
        loadImages(files);
}

void MainWindow::loadImages(QStringList files, CommandLine const* line)
{
    if (files.isEmpty())
        return;
    QString const folder = QFileInfo(files.first()).absoluteDir().absolutePath();
    // A new folder moves the destination and project folders along with it. Loading again from the
    // same folder keeps any others chosen since.
    if (folder != imagesDirectory) {
        imagesDirectory = destinationDirectory = projectDirectory = folder;
        WindowSettings::imagesDirectory.setValue(imagesDirectory);
        WindowSettings::destinationDirectory.setValue(destinationDirectory);
        WindowSettings::projectDirectory.setValue(projectDirectory);
    }
    // An HDR file is loaded alone, so the format check below sees a single suffix.
    if (Image::isHdr(files.first()))
        files = QStringList { files.first() };
    // Compared in lower case and as text: a.JPG and b.jpg pass together, a.jpg and b.jpeg do not.
    QString const suffix = QFileInfo(files.first()).suffix().toLower();
    for (QString const& file : files)
        if (QFileInfo(file).suffix().toLower() != suffix) {
            MessageBox::error(this, tr("Load images"), tr("Different image formats."), Close);
            return;
        }

    ui->imageArea->setDragDropEnabled(false);
    // The checks above return with the old picture still open. From here it is gone, even if the
    // options dialog is then cancelled.
    closeImage();
    takeLine(line);
    bool const lineOptions = line && commandLine.processingOptions;
    if (!lineOptions) {
        QString const first = files.first();
        if (loaderDialog->showModal(files.size() == 1, Image::isHdr(first) || Image::isExr(first), Image::isRaw(first))
            != DialogResult::Ok) {
            // Also ends the progress display of a load that New (Ctrl+N, Ctrl+O) dropped meanwhile.
            enableTools();
            forgetLine();
            return;
        }
    }
    // The line's preset is edited once its load goes ahead.
    if (line && commandLine.preset)
        session->setProjectPreset(commandLine.preset);

    progressDialog->setLabel(tr("Loading images") + "...");
    progressDialog->show();
    // The colour profile comes from the dialog even when the line supplies the options and the
    // dialog was not shown.
    IccProfile const profile = loaderDialog->colorProfile();
    float const scale = lineOptions ? commandLine.scaleFactor : loaderDialog->scaleFactor();
    imageLoader->loadAsync(files, profile, scale, processingOf(commandLine, *loaderDialog).alignImages);
    // The load goes on after this returns. The tools stay off until a failed stage or the finished
    // picture enables them.
    disableTools();
}

void MainWindow::loaderProcessCompleted(bool success)
{
    if (!success || !imageLoader->sameImagesSize()) {
        enableTools();
        QString const text = success ? tr("Different size of images.") : imageLoader->errorText;
        forgetLine();
        MessageBox::error(this, tr("Create image"), text, Close);
        imageLoader->clear();
        return;
    }
    Processing const processing = processingOf(commandLine, *loaderDialog);
    hdrEngine->setSourceImages(imageLoader->images);
    // With alignment the merge starts in hdrEngineAlignSourceImagesCompleted; without it the merge
    // starts here, with the same options.
    if (processing.alignImages) {
        progressDialog->setLabel(tr("Aligning images") + "...");
        hdrEngine->alignSourceImagesAsync();
    } else {
        progressDialog->setLabel(tr("Merging images") + "...");
        hdrEngine->createHDRImageAsync(processing.removeGhosts, processing.panoramaMode, processing.autoLuminance);
    }
    setIccImageTransform(imageLoader->iccProfile);
    // The last stage still reads resultName, iccProfile and exifData from the loader, so clear has
    // to leave these three in place.
    imageLoader->clear();
}

void MainWindow::hdrEngineAlignSourceImagesCompleted(bool success)
{
    if (!success) {
        enableTools();
        forgetLine();
        MessageBox::error(this, tr("Create image"), hdrEngine->errorText, Close);
        hdrEngine->clear();
        return;
    }
    Processing const processing = processingOf(commandLine, *loaderDialog);
    progressDialog->setLabel(tr("Merging images") + "...");
    hdrEngine->createHDRImageAsync(processing.removeGhosts, processing.panoramaMode, processing.autoLuminance);
}

void MainWindow::hdrEngineMergeSourceImagesCompleted()
{
    // Only the label changes: the engine job that merged the images goes on by itself.
    progressDialog->setLabel(tr("Tone mapping") + "...");
}

void MainWindow::hdrEngineCreateHDRImageCompleted(bool success)
{
    enableTools();
    if (QWidget* frame = styledWindow.window())
        frame->activateWindow();
    if (!success || !hdrEngine->hdrImage) {
        forgetLine();
        MessageBox::error(this, tr("Create image"), hdrEngine->errorText, Close);
        hdrEngine->clear();
        return;
    }
    image = hdrEngine->hdrImage;
    image->fileName = imageLoader->resultName;
    image->setIccProfile(imageLoader->iccProfile);
    image->setExifData(imageLoader->exifData);

    // The adjustments carry over to the new picture, its masks do not.
    session->preset()->masks.clear();
    Parameters const parameters = *session->preset();
    image->setParameters(parameters);

    showEmbeddedProfile(imageLoader->iccProfile);

    createThumbnail();
    showImage();
    session->updateHistogram(parameters);
    ui->historyPanel->setEnabled(true);
    // closeImage emptied the history, so this first item is the state where Undo stops.
    ui->historyPanel->addItem(QCoreApplication::translate("HistoryWidget", "Create image"), nullptr, true, false);
    enableImageTools();
    // The window's shared pointer keeps the picture alive after the engine drops its own.
    hdrEngine->clear();
}
