#include "App/MainWindow.h"
#include "App/WindowSettings.h"
#include "Core/DetachedProcess.h"
#include "Editor/EditingSession.h"
#include "HDR-Engine/HDRImage.h"
#include "Widgets/MessageBox.h"
#include "Widgets/PlatformPaths.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The external editor, rotation and flips.

void MainWindow::on_actionExternalEditor_triggered()
{
    if (!image)
        return;
    QString editor = WindowSettings::externalEditor.value();
    if (editor.isNull()) {
        on_actionExternalEditorPath_triggered();
        editor = WindowSettings::externalEditor.value();
        if (editor.isNull() || !image)
            return;
    }
    QString const copy
        = QFileInfo(workingDir.path() + "/" + QFileInfo(image->fileName).baseName() + ".tif").absoluteFilePath();

    // The job writes what the picture and its adjustments are now, whatever happens meanwhile.
    std::shared_ptr<HDRImage> const document = image;
    PresetPtr const preset = adjustmentsToSave();
    enum class Outcome { Refused, NotSaved, NotStarted, Started };
    Outcome outcome = Outcome::Refused;
    runJob(tr("Running external editor"), false, [&] {
        if (geometryJobProbe)
            geometryJobProbe(false);
        outcome = Outcome::NotSaved;
        Parameters const parameters = *preset;
        if (!document->saveAsTiff(copy, false, true, true, false, parameters, true))
            return false;
        outcome = Outcome::NotStarted;
        if (geometryJobProbe)
            geometryJobProbe(true);
        return true;
    });
    if (outcome == Outcome::NotStarted
        && DetachedProcess::start(QDir::toNativeSeparators(editor), { QDir::toNativeSeparators(copy) }))
        outcome = Outcome::Started;

    if (outcome == Outcome::NotSaved)
        MessageBox::error(this, tr("Running external editor"), tr("Failed to save the image."), Close);
    else if (outcome == Outcome::NotStarted)
        MessageBox::error(this, tr("Running external editor"), tr("Failed to open the external editor."), Close);
}

void MainWindow::on_actionExternalEditorPath_triggered()
{
    QString const stored = WindowSettings::externalEditor.value();
    QString const start = !stored.isEmpty() && QFile::exists(QFileInfo(stored).absolutePath())
        ? stored
        : PlatformPaths::desktopFolder();
    QString const chosen = askFileDialog(
        fileDialogs.openFileName, this, tr("External editor"), start, tr("Executive files") + " (*)", nullptr);
    if (chosen.isNull())
        return;
    QFileInfo const info(chosen);
    if (!info.isFile() || !info.isExecutable()) {
        MessageBox::error(this, tr("External editor"),
            tr("The chosen file is not a program that can be started:\n%1").arg(QDir::toNativeSeparators(chosen)),
            Close);
        return;
    }
    WindowSettings::externalEditor.setValue(chosen);
}

void MainWindow::turnImage(QString const& text, void (HDRImage::*operation)())
{
    if (!image)
        return;
    // A gradient being placed becomes part of its mask and turns with the picture.
    ui->imageArea->finalizeTools(false);
    std::shared_ptr<HDRImage> const document = image;
    std::shared_ptr<HDRImage> turnedPreview;
    // The canvas reads the document whenever it paints, resizes or follows the pointer: it lets
    // go of it while the pixels move, showing its last frame, and gets the turned picture back
    // below.
    ui->imageArea->holdLastFrame();
    bool const turned = runJob(text, true, [&] {
        if (geometryJobProbe)
            geometryJobProbe(false);
        ((*document).*operation)();
        turnedPreview = EditingSession::previewOf(*document);
        if (geometryJobProbe)
            geometryJobProbe(true);
        return true;
    });
    if (turned)
        session->setPreview(turnedPreview);
    // The turned picture is a change to save: closing it or opening another asks first.
    imageModified = true;
    projectModified = true;
    showImage();
}

void MainWindow::on_actionRotateLeft_triggered()
{
    turnImage(tr("Rotating to left"), &HDRImage::rotateLeft);
}

void MainWindow::on_actionRotateRight_triggered()
{
    turnImage(tr("Rotating to right"), &HDRImage::rotateRight);
}

void MainWindow::on_actionFlipHorizontal_triggered()
{
    turnImage(tr("Flipping horizontal"), &HDRImage::flipHorizontal);
}

void MainWindow::on_actionFlipVertical_triggered()
{
    turnImage(tr("Flipping vertical"), &HDRImage::flipVertical);
}
