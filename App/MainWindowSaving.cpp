/*
 * Writes the open picture to disk and decides whether it may be dropped. Save writes to the
 * command line's output path or to the name the picture already has, and otherwise turns into Save
 * As, which asks for a name and then for the format's options. The writing goes through runJob,
 * and its result ends in savingCompleted, except when an external editor is to be started on the
 * written file. checkSave builds on this: it starts a save and then reads the modified flags to
 * learn whether the save went through.
 */
#include "App/MainWindow.h"
#include "App/WindowSettings.h"
#include "Core/DetachedProcess.h"
#include "Editor/EditingSession.h"
#include "ui_MainWindow.h"

#include "Dialogs/SaveJpegDialog.h"
#include "Dialogs/SaveTiffDialog.h"
#include "HDR-Engine/HDRImage.h"
#include "Widgets/MessageBox.h"
#include "Widgets/PlatformPaths.h"

#include <QDir>
#include <QFileInfo>

// Saving the picture as JPEG or TIFF, and the question before dropping it.
//
// Every save job works on copies taken on the GUI thread before it starts: the document
// and a clone of the preset, the target and the options. The window keeps processing
// events while a job runs, so nothing done meanwhile changes what the job writes.

namespace {

// The Save As file-type filter, read from the settings at the first Save As of the process.
QString& imagesFilter()
{
    // Save As changes this string in place through the returned reference, so the type chosen last
    // is offered by the next dialog without reading the setting again.
    static QString filter = WindowSettings::imagesFilter.value();
    return filter;
}

} // namespace

void MainWindow::on_actionSave_triggered()
{
    if (!image)
        return;
    bool const toLinePath = commandLine.imageFromLine && !commandLine.outputPath.isNull();
    if (!toLinePath && !image->hasSaved()) {
        on_actionSaveAs_triggered();
        return;
    }

    // The second shared_ptr keeps the picture alive until the job and the error text are done with
    // it, even if the window lets go of image meanwhile.
    std::shared_ptr<HDRImage> const document = image;
    PresetPtr const preset = adjustmentsToSave();
    if (!toLinePath) {
        bool const saved = runJob(tr("Saving image"), false, [document, preset] { return document->save(*preset); });
        savingCompleted(saved, document->errorText);
        return;
    }

    QString const path = commandLine.outputPath;
    QString const editor = commandLine.externalEditor;
    bool const tiff = commandLine.tiffFormat;
    bool const depth8bit = !commandLine.depth16;
    bool const toSrgb = commandLine.convertToSrgb;
    // This save shows no options dialog: the two true arguments stand where Save As passes its
    // EXIF and GPS choices, and 90 where it passes the JPEG quality.
    bool const saved = runJob(tr("Saving image"), false, [=] {
        Parameters const parameters = *preset;
        return tiff ? document->saveAsTiff(path, depth8bit, true, true, toSrgb, parameters, false)
                    : document->saveAsJpeg(path, 90, true, true, toSrgb, parameters);
    });
    // The editor is started only on a file that was really written; a failed write is reported
    // instead.
    if (!saved || editor.isNull()) {
        savingCompleted(saved, document->errorText);
        return;
    }
    // This path skips savingCompleted, so the flag is cleared here. It stays cleared if the editor
    // then fails to start, because the file itself is written.
    imageModified = false;
    QString const program = QDir::toNativeSeparators(editor);
    // A relative output path is resolved against this process's current folder, so the editor need
    // not share that folder.
    QString const file = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    bool const started
        = runJob(tr("Saving image"), false, [program, file] { return DetachedProcess::start(program, { file }); });
    if (!started)
        MessageBox::error(this, tr("Running external editor"), tr("Failed to open the external editor."), Close);
}

void MainWindow::on_actionSaveAs_triggered()
{
    if (!image)
        return;
    QString folder = destinationDirectory;
    // The remembered folder may be unset or may have been removed since the last save.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = PlatformPaths::desktopFolder();
    // baseName cuts at the first dot, so "IMG_1.edit.nef" proposes "IMG_1" and the type's suffix
    // can be added.
    QString const proposal = folder + "/" + QFileInfo(image->fileName).baseName();

    QString& filter = imagesFilter();
    // The dialog adds no suffix: a name without one takes the chosen type's ("JPEG (*.jpg)" gives ".jpg").
    QString const path = askSaveName(proposal, "TIFF (*.tif);;JPEG (*.jpg)", &filter, [&filter](QString const& name) {
        // Runs after the dialog has stored the chosen type in filter. With the JPEG type "photo"
        // becomes "photo.jpg", while "photo.v2" already has a suffix, stays as typed and is turned
        // down by the format check below.
        return QFileInfo(name).suffix().isEmpty() ? name + (filter.contains("*.jpg") ? ".jpg" : ".tif") : name;
    });
    WindowSettings::imagesFilter.setValue(filter);
    // The picture is tested again in case it was dropped while the dialog was open.
    if (path.isEmpty() || !image)
        return;
    QFileInfo const chosen(path);
    destinationDirectory = chosen.absolutePath();
    WindowSettings::destinationDirectory.setValue(destinationDirectory);

    // Only these two suffixes name a format a later Save can write again.
    QString const suffix = chosen.suffix().toLower();
    // Taken before the options dialog opens, so the job writes the picture and adjustments as they
    // were when the name was settled.
    std::shared_ptr<HDRImage> const document = image;
    PresetPtr const preset = adjustmentsToSave();
    // Both format branches fill this and the remaining paths return, so runJob never gets an empty
    // function.
    std::function<bool()> job;
    if (suffix == "jpg") {
        if (saveJpegDialog->showModal() != DialogResult::Ok)
            return;
        int const quality = saveJpegDialog->quality();
        bool const exif = saveJpegDialog->storeExifData();
        bool const gps = saveJpegDialog->storeGpsData();
        bool const toSrgb = saveJpegDialog->convertToSrgb();
        job = [=] { return document->saveAsJpeg(path, quality, exif, gps, toSrgb, *preset); };
    } else if (suffix == "tif") {
        if (saveTiffDialog->showModal() != DialogResult::Ok)
            return;
        bool const depth8bit = saveTiffDialog->depth8bit();
        bool const exif = saveTiffDialog->storeExifData();
        bool const gps = saveTiffDialog->storeGpsData();
        bool const toSrgb = saveTiffDialog->convertToSrgb();
        job = [=] { return document->saveAsTiff(path, depth8bit, exif, gps, toSrgb, *preset, false); };
    } else {
        // The suffix must match exactly apart from case: "a.JPG" is written, but "a.jpeg" and
        // "a.tiff" end here.
        MessageBox::error(this, tr("Saving image"),
            tr("Only JPEG (.jpg) and TIFF (.tif) files can be saved.\n\"%1\" was not written.").arg(chosen.fileName()),
            Close);
        return;
    }
    bool const saved = runJob(tr("Saving image"), false, job);
    savingCompleted(saved, document->errorText);
}

// Repeats the dialog until a name is settled and returns a null string when the user cancels. The
// completed function may change the typed name, and the result is what gets checked and returned.
QString MainWindow::askSaveName(
    QString proposal, QString const& filters, QString* filter, std::function<QString(QString const&)> const& completed)
{
    for (;;) {
        QString const chosen
            = askFileDialog(fileDialogs.saveFileName, this, tr("Save image"), proposal, filters, filter);
        if (chosen.isEmpty())
            return QString();
        QString const path = completed(chosen);
        // The dialog asked about replacing the name as typed, not the one with the suffix.
        if (path == chosen || !QFileInfo::exists(path)
            || MessageBox::question(this, tr("Save image"),
                   tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()), YesNo)
                == DialogResult::Yes)
            return path;
        // After a No the dialog reopens with the completed name. If "a" became the existing
        // "a.jpg", accepting "a.jpg" now leaves path equal to chosen, so the question above is not
        // asked a second time.
        proposal = path;
    }
}

// A failure leaves imageModified as it was, which checkSave relies on to notice a save that did
// not happen.
void MainWindow::savingCompleted(bool success, QString const& errorText)
{
    if (success)
        imageModified = false;
    else
        MessageBox::error(this, tr("Saving image"), errorText, Close);
}

// Returns true when the caller may go on and drop the picture: there is nothing to save, the
// answer was No, or the save cleared its flag. Cancel gives false.
bool MainWindow::checkSave(QString const& title)
{
    if (!image)
        return true;
    bool const projectSaved = image->projectHasSaved();
    bool const imageSaved = image->hasSaved();
    bool imageQuestion = false;
    QString text;
    if (commandLine.imageFromLine && !commandLine.outputPath.isNull()) {
        // With an output path given, an unsaved image is asked about whatever imageModified says,
        // and the project counts only once the image is saved.
        if (!imageSaved) {
            imageQuestion = true;
            text = tr("Would you like to save image?");
        } else if (!projectSaved || !projectModified) {
            return true;
        } else {
            text = tr("Would you like to save changes in the project?");
        }
    } else if (!(projectSaved && projectModified) && !(!projectSaved && imageModified)) {
        // Nothing would be lost: either the project has a file and no changes, or it has none and
        // the image is unmodified.
        return true;
    } else if (!projectSaved && imageSaved) {
        imageQuestion = true;
        text = tr("Would you like to save image?");
    } else if (projectSaved) {
        text = tr("Would you like to save changes in the project?");
    } else {
        text = tr("Would you like to save the current project?");
    }

    int const answer = MessageBox::question(this, title, text, YesNoCancel);
    if (answer == DialogResult::No)
        return true;
    if (answer != DialogResult::Yes)
        return false;
    if (imageQuestion) {
        on_actionSave_triggered();
        // Save can turn into a Save As that the user cancels. The flag then stays set, and the
        // false returned here keeps the picture open.
        return !imageModified;
    }
    if (projectSaved)
        saveProject(image->projectFileName);
    else
        on_actionSaveProjectAs_triggered();
    return !projectModified;
}
