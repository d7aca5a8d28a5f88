/*
 * Reads a project file into the window's document and writes the document back, each as a job
 * whose outcome is examined once runJob returns. Opening closes the current picture, then fills
 * session, canvas, panels and history from the loaded one. Save goes to the known project file, or
 * to Save As while there is none. The project folder is remembered on each open and each Save As.
 */
#include "App/MainWindow.h"
#include "App/WindowSettings.h"
#include "ui_MainWindow.h"

#include "Editor/EditingSession.h"
#include "HDR-Engine/HDRImage.h"
#include "Presets/PresetHistory.h"
#include "Widgets/MessageBox.h"
#include "Widgets/PlatformPaths.h"

#include <QDir>
#include <QFileInfo>

// Opening and saving projects.

namespace {

// A remembered folder may have been deleted or renamed since; the dialogs then start on the
// desktop.
QString existingFolderOrDesktop(QString const& folder)
{
    if (!folder.isEmpty() && QDir(folder).exists())
        return folder;
    return PlatformPaths::desktopFolder();
}

QString projectFilter()
{
    // A free function has no tr of its own; the class's keeps the text in the window's translation
    // context.
    return MainWindow::tr("OBX project") + " (*.obxx)";
}

} // namespace

void MainWindow::on_actionOpenProject_triggered()
{
    if (!checkSave(tr("Open project")))
        return;
    QString const path = askFileDialog(fileDialogs.openFileName, this, tr("Open project"),
        existingFolderOrDesktop(projectDirectory), projectFilter(), nullptr);
    if (!path.isEmpty())
        loadProject(path);
}

void MainWindow::on_actionSaveProject_triggered()
{
    if (!image)
        return;
    if (image->projectHasSaved())
        saveProject(image->projectFileName);
    else
        on_actionSaveProjectAs_triggered();
}

void MainWindow::on_actionSaveProjectAs_triggered()
{
    if (!image)
        return;
    QString name = image->fileName;
    // The project's own file comes first, then the output path of the line that loaded the
    // picture, then the image name.
    if (image->projectHasSaved())
        name = image->projectFileName;
    else if (commandLine.imageFromLine && !commandLine.outputPath.isNull())
        name = commandLine.outputPath;
    // baseName stops at the first dot: folder /work and name /in/a.b.jpg propose /work/a.obxx.
    QString const proposal = existingFolderOrDesktop(projectDirectory) + "/" + QFileInfo(name).baseName() + ".obxx";
    // Open project lists ".obxx" files alone.
    QString const path = askSaveName(proposal, projectFilter(), nullptr, [](QString const& chosen) {
        // The ending is added, not exchanged: a.OBXX stays as it is, a.tif becomes a.tif.obxx.
        return QFileInfo(chosen).suffix().compare("obxx", Qt::CaseInsensitive) == 0 ? chosen : chosen + ".obxx";
    });
    if (path.isEmpty())
        return;
    projectDirectory = QFileInfo(path).absolutePath();
    WindowSettings::projectDirectory.setValue(projectDirectory);
    saveProject(path);
}

// Does not ask about unsaved changes; both callers run checkSave first, because closeImage below
// discards the open picture.
void MainWindow::loadProject(QString path, CommandLine const* line)
{
    projectDirectory = QFileInfo(path).absolutePath();
    WindowSettings::projectDirectory.setValue(projectDirectory);
    ui->imageArea->setDragDropEnabled(false);
    disableTools();
    closeImage();
    takeLine(line);

    std::shared_ptr<HDRImage> loaded;
    // The job fills a local by reference, which works because runJob returns only after the job
    // has ended. It reports true even for a failed read; the test below judges the result.
    runJob(tr("Loading project"), false, [&loaded, path] {
        loaded = HDRImage::fromFile(path);
        return true;
    });
    enableTools();

    // Only a completely read project becomes the document; anything else leaves the window empty.
    if (!loaded || loaded->width() <= 0 || loaded->height() <= 0 || !loaded->preset) {
        QString text = loaded ? loaded->errorText : QString();
        if (text.isEmpty())
            text = tr("Error reading image.");
        forgetLine();
        MessageBox::error(this, tr("Loading project"), text, Close);
        ui->imageArea->setDragDropEnabled(true);
        return;
    }

    activateWindow();
    image = loaded;
    // Comes before the parameters are read, so that they are the project's and not those of the
    // previous picture.
    session->setProjectPreset(image->preset);
    Parameters const parameters = *session->preset();
    image->setParameters(parameters);
    setIccImageTransform(image->iccProfile);
    createThumbnail();
    session->updateHistogram(parameters);
    showImage();
    ui->masksPanel->updateThumbnails(true);
    ui->historyPanel->setEnabled(true);
    ui->historyPanel->setPresetHistory(image->presetHistory);
    ui->presetsPanel->updateTools();
    enableImageTools();
    // closeImage raised this flag, but a project just read matches its file. Lowered after session
    // and history are filled, so that an edited signal from those steps does not leave it set.
    projectModified = false;

    showEmbeddedProfile(image->iccProfile);
    ui->imageArea->setDragDropEnabled(true);
}

void MainWindow::saveProject(QString const& path)
{
    if (!image)
        return;
    // Comes before adjustmentsToSave, so that a gradient still being placed is part of the mask
    // that is written.
    ui->imageArea->finalizeTools(false);
    if (projectSaveProbe)
        projectSaveProbe(path);
    // The document keeps its pixels in the stream's quantisation, turned or not, so the
    // project opens again as it is shown. Should a picture ever come otherwise, it takes
    // the quantisation now, so that the screen and the file still agree from here on.
    if (!image->streamKeepsPixels()) {
        image->normalizeForCompressing();
        image->update();
        ui->imageArea->updateImage();
    }
    // The job writes copies taken now; edits arriving while it runs do not reach the file.
    std::shared_ptr<HDRImage> const document = image;
    // The preview may be missing; the job then receives null in its place.
    std::shared_ptr<HDRImage> const preview = session->preview() ? session->preview()->cloneHDR() : nullptr;
    PresetPtr const preset = adjustmentsToSave();
    std::shared_ptr<PresetHistory> const history = ui->historyPanel->presetHistory();
    QString const target = path;
    bool const saved = runJob(tr("Saving project"), false,
        [document, preview, preset, history, target] { return document->saveObx(target, preset, history, preview); });
    // imageModified keeps its value, since only the project was written and no image file.
    if (saved)
        projectModified = false;
    else
        MessageBox::error(this, tr("Saving project"), document->errorText, Close);
}
