#include "App/MainWindow.h"
#include "Dialogs/BatchProcessDialog.h"
#include "Editor/EditingSession.h"
#include "HDR-Engine/HDRImage.h"
#include "Widgets/MessageBox.h"
#include "Widgets/ProgressDialog.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QTimer>

// Batch runs seen from the window: progress, the semi-automatic hand-shake, the end.

void MainWindow::on_actionBatchProcess_triggered()
{
    ui->actionBatchProcess->setChecked(batchProcessDialog->isRunning());
    batchProcessDialog->showModal(std::static_pointer_cast<Preset>(session->preset()->cloneWithoutMasks()));
}

void MainWindow::on_actionNextSeriesImage_triggered()
{
    ui->actionNextSeriesImage->setChecked(true);
    if (!image)
        return;
    // What is saved is fixed here, on the GUI thread.
    std::shared_ptr<HDRImage> const shown = image;
    PresetPtr const look = adjustmentsToSave();
    bool wait = false;
    QString error;
    runJob(tr("Saving image"), false, [&] {
        wait = batchProcessDialog->saveAndContinue(shown, look, &error);
        return true;
    });
    // The save step stays pending: the picture stays open so the look can be saved again.
    if (!error.isEmpty()) {
        MessageBox::error(parentWidget(), tr("Batch process"), error, Close);
        return;
    }
    closeImage();
    // An announcement that arrived while the save ran found the picture still shown.
    if (batchProcessDialog->isRunning() && batchProcessDialog->hasQueuedImage())
        batchProcessedImage();
    else if (wait)
        batchProgressDialog->show();
}

void MainWindow::on_actionStopBatchProcess_triggered()
{
    batchProcessDialog->askToStop(parentWidget());
}

bool MainWindow::initializeSemiAutomaticMode()
{
    if (!checkSave(tr("Batch process")))
        return false;
    closeImage();
    return true;
}

void MainWindow::batchProcessStarted()
{
    enableTools();
    ui->actionStopBatchProcess->setEnabled(true);
    ui->actionBatchProcess->setChecked(true);
    if (batchProcessDialog->semiAutomaticMode()) {
        ui->actionBatchProcess->setVisible(false);
        ui->actionNextSeriesImage->setVisible(true);
        ui->actionNew->setEnabled(false);
        ui->actionOpenProject->setEnabled(false);
    }
    batchProgressBar->setEnabled(true);
}

void MainWindow::batchEnded()
{
    enableTools();
    batchProgressDialog->close();
    ui->actionStopBatchProcess->setEnabled(false);
    ui->actionBatchProcess->setChecked(false);
    ui->actionBatchProcess->setVisible(true);
    ui->actionNextSeriesImage->setVisible(false);
    ui->actionNew->setEnabled(true);
    ui->actionOpenProject->setEnabled(true);
    batchProgressBar->setValue(0);
    batchProgressBar->setEnabled(false);
}

void MainWindow::batchProcessCanceled()
{
    batchEnded();
}

void MainWindow::batchProcessCompleted(int processed, int errors)
{
    // The last save ends the run from the job thread; the end follows once the job has
    // returned and the window has restored its actions and closed the picture.
    if (separateThread.working()) {
        QTimer::singleShot(5, this, [this, processed, errors] { batchProcessCompleted(processed, errors); });
        return;
    }
    batchEnded();
    MessageBox::information(this, tr("Batch process"),
        tr("Batch processing completed.") + "\r\n"
            + tr("Generated images %1, errors %2.").arg(QString::number(processed), QString::number(errors)),
        Close);
}

void MainWindow::batchProcessProgressChanged(int value, int maximum)
{
    batchProgressBar->setMaximum(maximum);
    batchProgressBar->setValue(value);
}

void MainWindow::batchStage(QString const& text)
{
    batchProgressDialog->setLabel(text + "...");
    if (image)
        return;
    disableTools();
    batchProgressDialog->show();
}

void MainWindow::batchLoadingImages()
{
    batchStage(tr("Loading images"));
}

void MainWindow::batchAlignImages()
{
    batchStage(tr("Aligning images"));
}

void MainWindow::batchMergingImages()
{
    batchStage(tr("Merging images"));
}

void MainWindow::batchToneMapping()
{
    batchStage(tr("Tone mapping"));
}

void MainWindow::batchProcessedImage()
{
    // A shown picture keeps the image queued; "Processing next image" asks again.
    if (!batchProcessDialog->isRunning() || image)
        return;
    std::shared_ptr<HDRImage> next = batchProcessDialog->hdrImage();
    if (!next)
        return;
    batchProgressDialog->close();
    enableTools();
    image = next;
    setIccImageTransform(image->iccProfile);
    session->preset()->masks.clear();
    image->setParameters(*session->preset());
    showEmbeddedProfile(image->iccProfile);
    createThumbnail();
    session->updateHistogram(*session->preset());
    showImage();
    ui->historyPanel->setEnabled(true);
    ui->historyPanel->addItem(QCoreApplication::translate("HistoryWidget", "Create image"), nullptr, true, false);
    enableImageTools();
    activateWindow();
}

bool MainWindow::batchProgressDialogCancel()
{
    if (!batchProcessDialog->askToStop(parentWidget()))
        return false;
    closeImage();
    return true;
}
