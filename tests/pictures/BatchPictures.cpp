// Pictures of batch processing: the preset check list and the batch dialog, idle with a
// folder and presets chosen, and during a semi-automatic run.

#include "pictures/PictureSupport.h"

#include "Core/Dispatcher.h"
#include "Dialogs/BatchProcessDialog.h"
#include "Dialogs/PresetsList.h"
#include "HDR-Engine/HDRImage.h"
#include "Imaging/IccProfile.h"
#include "Presets/Preset.h"

#include "Dialogs/BatchTestFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

void batchPictures()
{
    Dispatcher::instance();
    IccProfile::readSystemProfiles();
    QTemporaryDir dir;
    const QString source = dir.filePath("Venice 2026-05");
    QDir().mkpath(source);
    BatchTest::writeSeries(source, 5, 1, "jpg");

    auto* list = new PresetsList(nullptr);
    list->setPresets({ "Landscape", "Night" });
    list->resize(280, 112);
    list->show();
    save(list, "PresetsList");
    delete list;

    float progress = 0.0f;
    auto current = std::make_shared<Preset>("Current");
    auto* dialog = new BatchProcessDialog(nullptr, &progress);
    dialog->findChild<QLineEdit*>("sourceDirectory")->setText(source);
    dialog->findChild<QComboBox*>("sourceImageFormat")->setCurrentIndex(BatchSeries::SourceJpeg);
    dialog->findChild<QComboBox*>("exposuresNumber")->setCurrentIndex(1);
    dialog->findChild<PresetsList*>("presetsList")->setPresets({ "Landscape", "Night" });
    dialog->findChild<QCheckBox*>("storeExif")->setChecked(true);
    dialogPicture(dialog, "BatchProcessDialog-Idle");

    // A semi-automatic run holding its first image: the bar shows series 1 of 5.
    dialog = new BatchProcessDialog(nullptr, &progress);
    dialog->findChild<QLineEdit*>("sourceDirectory")->setText(source);
    dialog->findChild<QComboBox*>("sourceImageFormat")->setCurrentIndex(BatchSeries::SourceJpeg);
    dialog->findChild<QComboBox*>("exposuresNumber")->setCurrentIndex(1);
    dialog->findChild<QRadioButton*>("semiAutomaticMode")->setChecked(true);
    // The current settings are handed over as the main window does it.
    QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
    dialog->showModal(current);
    if (dialog->checkParameters()) {
        dialog->start();
        QElapsedTimer timer;
        timer.start();
        while (dialog->batchWorker().queuedCount() < 1 && timer.elapsed() < 60000)
            settle(20);
        dialog->hdrImage();
    }
    dialogPicture(dialog, "BatchProcessDialog-Running");
}

} // namespace

PictureSet const batch("Batch", batchPictures);
