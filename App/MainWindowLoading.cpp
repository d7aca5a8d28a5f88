#include "App/MainWindow.h"
#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/HDRImage.h"
#include "Imaging/ImageLoader.h"
#include "Widgets/ProgressDialog.h"
#include "Widgets/StatusBarPanel.h"
#include "ui_MainWindow.h"

// From files to an HDR image: loading a series, creating the image, closing it.

void MainWindow::createImageLoader()
{
    imageLoader = new ImageLoader(progressDialog->progreassValuePointer());
    connect(imageLoader, &ImageLoader::processCompleted, this, &MainWindow::loaderProcessCompleted);
}

void MainWindow::createThumbnail()
{
    float const s = 512.0f / float(std::max(image->width(), image->height()));
    previewScale = s < 1.0f ? s : 1.0f;
    previewImage = std::static_pointer_cast<HDRImage>(image->clone(previewScale, false));
    previewImage->hideMasks();
}

void MainWindow::showImage()
{
    ui->imageArea->setImage(image, previewImage);
    ui->presetsPanel->setImage(previewImage);
    ui->masksPanel->setImage(previewImage);
    statusBarPanel->setDimensions(image->width(), image->height());
}

void MainWindow::setImage(std::shared_ptr<HDRImage> const& hdrImage)
{
    image = hdrImage;
    embeddedProfile = image->iccProfile;
    createThumbnail();
    showImage();
    ui->historyPanel->setEnabled(true);
    enableImageTools();
}

void MainWindow::closeImage()
{
    ui->imageArea->clearImage();
    ui->histogramPanel->clearHistogram();
    ui->curvesPanel->clearHistogram();
    ui->presetsPanel->clearImage();
    ui->masksPanel->clearImage();
    previewImage.reset();
    imageLoader->clear();
    hdrEngine->clear();
    image.reset();
    imageModified = true;
    projectModified = true;
    ui->historyPanel->clear();
    ui->historyPanel->setEnabled(false);
    if (commandLine.imageFromLine)
        commandLine.clear();
    disableImageTools();
    statusBarPanel->clearAll();
}

void MainWindow::dropFiles(QStringList)
{
}

void MainWindow::on_actionNew_triggered()
{
}

void MainWindow::hdrEngineCreateHDRImageCompleted(bool)
{
}

void MainWindow::hdrEngineAlignSourceImagesCompleted(bool)
{
}

void MainWindow::hdrEngineMergeSourceImagesCompleted()
{
}

void MainWindow::loaderProcessCompleted(bool)
{
}

void MainWindow::loadImages(QStringList)
{
}
