/*
 * Takes the batch dialog from stored settings to a started run. Widget changes go through slots
 * that keep dependent controls and the Start button in step; Start has checkParameters turn the
 * widgets into parameters_, which start() hands to the worker. The worker answers through the
 * Events callbacks, which move the bar, restore the idle state and emit signals. The group boxes
 * are disabled as a whole during a run, so the enabled state of the controls inside survives it.
 */
#include "Dialogs/BatchProcessDialog.h"

#include "Dialogs/BatchSeries.h"
#include "Dialogs/DialogSettings.h"
#include "Dialogs/JpegQualityLevels.h"
#include "HDR-Engine/HDRImage.h"
#include "Presets/Presets.h"
#include "Widgets/MessageBox.h"
#include "Widgets/PlatformPaths.h"

#include "ui_BatchProcessDialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalBlocker>

using namespace DialogSettings;

namespace {

constexpr int projectSource = BatchSeries::SourceProject;
constexpr int hdrSource = BatchSeries::SourceHdr;
constexpr int rawSource = BatchSeries::SourceRaw;
constexpr int projectDestination = BatchSeries::Project;

// A list index outside the list falls back to the default one.
int clampedIndex(QComboBox const* list, int index, int defaultIndex)
{
    if (index >= 0 && index < list->count())
        return index;
    return defaultIndex < list->count() ? defaultIndex : 0;
}

// The stored list index of a key, or its default where the stored one is outside the list.
int clampedIndex(QComboBox const* list, Setting<int> const& setting)
{
    return clampedIndex(list, setting.value(), setting.defaultValue());
}

// The destination format left when the project formats leave the list: a project alone or
// with JPEG gives JPEG, a project with TIFF the same TIFF; any other format stays.
int withoutProject(int format)
{
    if (format <= BatchSeries::Tiff16 || format >= BatchSeries::destinationFormatCount)
        return format;
    // The project pairs stand four places after their plain image formats, so OBX & TIFF-8 (5)
    // becomes TIFF-8 (1) and OBX & TIFF-16 (6) becomes TIFF-16 (2), while 3 and 4 both become JPEG
    // (0).
    return format <= BatchSeries::ProjectJpeg ? BatchSeries::Jpeg : format - 4;
}

QString existingFolder(QString const& first, QString const& second = QString())
{
    for (QString const& path : { first, second })
        if (!path.isEmpty() && QFileInfo(path).isDir())
            return path;
    return PlatformPaths::desktopFolder();
}

} // namespace

// The order matters: the lists are filled before the slots are connected, so filling them triggers
// none of these, and the settings are read afterwards, so restored values run the same slots as a
// user's choice and set the dependent controls.
BatchProcessDialog::BatchProcessDialog(QWidget* parent, float* progress)
    : FramelessDialog(parent, OkCancel)
    , ui(new Ui::BatchProcessDialog)
    , worker(progress)
{
    ui->setupUi(centralWidget());
    centralWidget()->resize(centralWidget()->width(), 601);
    fixSize();
    setTitle(tr("Batch process"));
    okButton()->setText(tr("Start"));
    cancelButton()->setText(tr("Close"));
    disableConfirmButton();

    ui->sourceImageFormat->addItems({ "RAW", "TIFF", "JPEG", "HDR", "OBX" });
    // The index equals the number of exposures from 1 to 20, with 0 for all files. checkParameters
    // reads the index and not the item data, so an item put in between would shift the numbers.
    ui->exposuresNumber->addItem(tr("All"), 0);
    for (int n = 1; n <= 20; ++n)
        ui->exposuresNumber->addItem(QString::number(n), n);
    ui->sizeReduction->addItem(tr("None"), 1);
    for (int n = 2; n <= 8; ++n)
        ui->sizeReduction->addItem(QString("%1x").arg(n), n);
    ui->destinationImageFormat->addItems(
        { "JPEG", "TIFF-8", "TIFF-16", "OBX", "OBX & JPEG", "OBX & TIFF-8", "OBX & TIFF-16" });
    JpegQualityLevels::addTo(ui->qualityComboBox);
    ui->presetsList->updatePresets();

    using Self = BatchProcessDialog;
    auto indexChanged = qOverload<int>(&QComboBox::currentIndexChanged);
    connect(ui->destinationImageFormat, indexChanged, this, &Self::destinationImageFormat_currentIndexChanged);
    JpegQualityLevels::link(ui->qualityComboBox, ui->qualitySpinBox);
    connect(ui->destinationSubfolder, &QRadioButton::toggled, this, &Self::destinationSubfolderToggled);
    connect(ui->sourceDirectory, &QLineEdit::textChanged, this, &Self::directoryTextChanged);
    connect(ui->destinationDirectory, &QLineEdit::textChanged, this, &Self::directoryTextChanged);
    connect(ui->sourceDirectoryButton, &QPushButton::clicked, this, &Self::sourceDirectoryButtonClicked);
    connect(ui->destinationDirectoryButton, &QPushButton::clicked, this, &Self::destinationDirectoryButtonClicked);
    connect(ui->sourceImageFormat, indexChanged, this, &Self::sourceImageFormatCurrentIndexChanged);
    connect(ui->exposuresNumber, indexChanged, this, &Self::exposuresNumberCurrentIndexChanged);
    connect(ui->storeExif, &QCheckBox::toggled, this, &Self::storeExifToggled);
    connect(ui->automaticMode, &QRadioButton::toggled, this, &Self::automaticModeToggled);
    // The merge signal is passed on only during a semi-automatic run, where the user then sets the
    // look. With this as the context object, the lambda runs in the dialog's thread.
    connect(&worker.engine(), &HDREngine::mergeSourceImagesCompleted, this, [this] {
        if (worker.isRunning() && worker.semiAutomatic())
            emit toneMapping();
    });
    connect(ui->colorProfiles, indexChanged, this, [this] { storeColorProfiles(); });

    BatchWorker::Events events;
    events.progress = [this](int value, int maximum) { updateProgress(value, maximum); };
    events.loadingImages = [this] { emit loadingImages(); };
    events.alignImages = [this] { emit alignImages(); };
    events.mergingImages = [this] { emit mergingImages(); };
    events.processedImage = [this] { emit processedImage(); };
    events.completed = [this](int processed, int errors) {
        closeStopQuestion();
        setRunning(false);
        updateProgress(0, 100);
        ui->progressBar->setEnabled(false);
        emit processCompleted(processed, errors);
        ui->presetsList->updatePresets();
    };
    worker.setEvents(events);

    readSettings();
    ui->presetsList->setPresets(Batch::presets.value());
    // Setting a list to the index it already shows emits nothing, so with RAW stored the source
    // slot has not run, and the profile list would still be empty without this call.
    updateColorProfiles();
    ui->progressBar->setEnabled(false);
}

BatchProcessDialog::~BatchProcessDialog()
{
    // The worker's events write to ui, and the worker member is destroyed after this body, so the
    // run has to be cancelled while ui still exists.
    worker.cancel();
    delete ui;
}

// Puts the stored choices into the widgets. The source format comes before the destination format,
// because a project source cuts the destination list to three items and the stored index has to be
// fitted to the list as it then is.
void BatchProcessDialog::readSettings()
{
    ui->sourceDirectory->setText(Batch::sourceDirectory.value());
    ui->sourceImageFormat->setCurrentIndex(clampedIndex(ui->sourceImageFormat, Batch::sourceImageFormat));
    ui->exposuresNumber->setCurrentIndex(clampedIndex(ui->exposuresNumber, Batch::exposuresNumber));
    ui->sizeReduction->setCurrentIndex(clampedIndex(ui->sizeReduction, Batch::sizeReduction));
    ui->alignImages->setChecked(Batch::alignImages.value());
    ui->removeGhosts->setChecked(Batch::removeGhosts.value());
    ui->panoramaMode->setChecked(Batch::panoramaMode.value());
    ui->autoLuminance->setChecked(Batch::autoLuminance.value());
    if (Batch::destinationSubfolder.value())
        ui->destinationSubfolder->setChecked(true);
    else
        ui->destinationAnotherLocation->setChecked(true);
    ui->renameDirectory->setChecked(Batch::renameDirectory.value());
    ui->destinationDirectory->setText(Batch::destinationDirectory.value());
    if (Batch::filenameNumber.value())
        ui->filenameNumber->setChecked(true);
    // With project sources a stored 6 (OBX & TIFF-16) becomes 2 (TIFF-16), instead of falling
    // outside the three-item list and back to the default.
    int format = Batch::destinationImageFormat.value();
    // A project format stored beside project sources maps as switching the source would.
    if (ui->destinationImageFormat->count() == 3)
        format = withoutProject(format);
    ui->destinationImageFormat->setCurrentIndex(
        clampedIndex(ui->destinationImageFormat, format, Batch::destinationImageFormat.defaultValue()));
    ui->qualityComboBox->setCurrentIndex(clampedIndex(ui->qualityComboBox, Batch::qualityComboBox));
    ui->qualitySpinBox->setValue(Batch::qualitySpinBox.value());
    ui->storeExif->setChecked(Batch::storeExif.value());
    ui->storeGps->setChecked(Batch::storeGps.value());
    ui->convertToSrgb->setChecked(Batch::convertToSrgb.value());
    ui->currentPreset->setChecked(Batch::currentPreset.value());
    if (Batch::automaticMode.value())
        ui->automaticMode->setChecked(true);
    else
        ui->semiAutomaticMode->setChecked(true);
}

void BatchProcessDialog::storeSettings()
{
    Batch::sourceDirectory.setValue(ui->sourceDirectory->text());
    Batch::sourceImageFormat.setValue(ui->sourceImageFormat->currentIndex());
    Batch::exposuresNumber.setValue(ui->exposuresNumber->currentIndex());
    Batch::sizeReduction.setValue(ui->sizeReduction->currentIndex());
    Batch::alignImages.setValue(ui->alignImages->isChecked());
    Batch::removeGhosts.setValue(ui->removeGhosts->isChecked());
    Batch::panoramaMode.setValue(ui->panoramaMode->isChecked());
    Batch::autoLuminance.setValue(ui->autoLuminance->isChecked());
    Batch::destinationSubfolder.setValue(ui->destinationSubfolder->isChecked());
    Batch::renameDirectory.setValue(ui->renameDirectory->isChecked());
    Batch::destinationDirectory.setValue(ui->destinationDirectory->text());
    Batch::filenameNumber.setValue(ui->filenameNumber->isChecked());
    Batch::destinationImageFormat.setValue(ui->destinationImageFormat->currentIndex());
    Batch::qualityComboBox.setValue(ui->qualityComboBox->currentIndex());
    Batch::qualitySpinBox.setValue(ui->qualitySpinBox->value());
    Batch::storeExif.setValue(ui->storeExif->isChecked());
    Batch::storeGps.setValue(ui->storeGps->isChecked());
    Batch::convertToSrgb.setValue(ui->convertToSrgb->isChecked());
    Batch::automaticMode.setValue(ui->automaticMode->isChecked());
    Batch::currentPreset.setValue(ui->currentPreset->isChecked());
    Batch::presets.setValue(ui->presetsList->presets());
    storeColorProfiles();
}

int BatchProcessDialog::showModal(std::shared_ptr<Preset> const& preset)
{
    if (!isRunning())
        ui->presetsList->updatePresets();
    settingsPreset = preset;
    if (settingsPreset)
        settingsPreset->currentSettings = true;
    // A folder that has gone is cleared. This fires textChanged and so updateStartButton, which
    // must happen before the state of the Start button is read below to choose the default button.
    if (!QFile::exists(ui->sourceDirectory->text()))
        ui->sourceDirectory->clear();
    if (!QFile::exists(ui->destinationDirectory->text()))
        ui->destinationDirectory->clear();
    for (QWidget* box : { ui->sourceBox, ui->destinationBox, ui->processingBox })
        box->setEnabled(!isRunning());
    // Each showing starts as the first, whichever button closed the last one: Start is the
    // default and focused when it can start; during a run (Stop) or without folders, Close.
    bool const start = !isRunning() && okButton()->isEnabled();
    QPushButton* first = start ? okButton() : cancelButton();
    okButton()->setDefault(start);
    cancelButton()->setDefault(!start);
    first->setFocus();
    return FramelessDialog::showModal();
}

// Confirm means Stop during a run and Start otherwise. The other buttons store the choices and
// return true without touching a run that is going.
bool BatchProcessDialog::closing(DialogButton button)
{
    if (button == Confirm) {
        if (isRunning()) {
            askToStop(parentWidget());
            return false;
        }
        // The left-to-right order counts: the semi-automatic mode is prepared only once the
        // parameters are valid, and start() runs only if that signal returned true. A signal with
        // no slot connected returns false, so the run would not start.
        if (checkParameters() && (!semiAutomaticMode() || emit initializeSemiAutomaticMode())) {
            start();
            storeSettings();
            return true;
        }
        return false;
    }
    storeSettings();
    return true;
}

bool BatchProcessDialog::error(QString const& text)
{
    MessageBox::error(parentWidget(), tr("Batch process"), text, Close);
    return false;
}

// Stops at the first wrong choice. parameters_ is changed on the way, so it describes a valid run
// only after true was returned. The destination folder is created before the presets are checked.
bool BatchProcessDialog::checkParameters()
{
    const QString source = ui->sourceDirectory->text();
    if (source.isEmpty() || !QFile::exists(source))
        return error(tr("The source directory not exist."));
    const QStringList files = BatchSeries::listFiles(source, ui->sourceImageFormat->currentIndex());
    if (files.isEmpty())
        return error(tr("There isn't any proper file in the source directory."));

    // With HDR and project sources the number list is disabled and each file is its own series.
    // Otherwise index 0 puts all files in one series: 12 files give 12 exposures. isEnabledTo
    // ignores whether the box itself is locked.
    int exposures = 1;
    if (ui->exposuresNumber->isEnabledTo(ui->sourceBox)) {
        exposures = std::max(0, ui->exposuresNumber->currentIndex());
        if (exposures == 0)
            exposures = files.size();
    }
    parameters_.exposures = exposures;
    // The files have to divide evenly into series: 12 files at 3 exposures make 4 series, while 10
    // files at 3 give -1 and the error.
    if (BatchSeries::seriesCount(files.size(), exposures) < 0)
        return error(tr("Wrong number of exposures."));

    const bool anotherLocation = ui->destinationAnotherLocation->isChecked();
    const QString destinationText = ui->destinationDirectory->text();
    if (anotherLocation && (destinationText.isEmpty() || !QFile::exists(destinationText)))
        return error(tr("The destination directory not exist."));
    QString destination = anotherLocation ? destinationText : QDir(source).path() + "/Ombrix_Result";
    // Looks for a free folder name: if the result folder exists, _01 is tried, then _02, each
    // built from the first name so the numbers do not pile up. Without renaming, an existing
    // folder is used again.
    if (!anotherLocation && ui->renameDirectory->isChecked()) {
        const QString first = destination;
        for (int n = 1; QFileInfo::exists(destination); ++n)
            destination = first + QString("_%1").arg(n, 2, 10, QChar('0'));
    }
    if (!QFileInfo(destination).isDir() && !QDir().mkpath(destination))
        return error(tr("Unable to create destination directory."));

    BatchParameters& p = parameters_;
    p.files = files;
    p.scale = ui->sizeReduction->isEnabledTo(ui->sourceBox) ? std::max(0, ui->sizeReduction->currentIndex()) + 1 : 1;
    p.alignImages = ui->alignImages->isEnabledTo(ui->sourceBox) && ui->alignImages->isChecked() && exposures > 1;
    p.removeGhosts = ui->removeGhosts->isEnabledTo(ui->sourceBox) && ui->removeGhosts->isChecked() && exposures > 1;
    p.panoramaMode = ui->panoramaMode->isChecked();
    p.autoLuminance = ui->autoLuminance->isChecked();
    p.destination = destination;
    p.filenameNumber = ui->filenameNumber->isChecked();
    p.imageFormat = clampedIndex(ui->destinationImageFormat, ui->destinationImageFormat->currentIndex(), 0);
    p.quality = ui->qualitySpinBox->value();
    p.storeExif = ui->storeExif->isChecked();
    p.storeGps = ui->storeGps->isChecked();
    p.convertToSrgb = ui->convertToSrgb->isChecked();

    p.presets.clear();
    if (ui->currentPreset->isChecked() && settingsPreset)
        p.presets.push_back(settingsPreset);
    for (QString const& name : ui->presetsList->presets())
        if (PresetPtr preset = Presets::preset(name))
            p.presets.push_back(preset);
    // A project alone and a semi-automatic run work with one preset. If nothing was chosen they
    // fall back on the current settings, whereas an automatic run with rendered images needs an
    // explicit choice.
    const bool single = p.imageFormat == projectDestination || semiAutomaticMode();
    if (p.presets.empty() && single && settingsPreset)
        p.presets.push_back(settingsPreset);
    if (p.presets.empty())
        return error(tr("No preset selected."));
    // The empty case has returned above, so resize can only shorten: of three presets the first
    // stays. On an empty list it would add a null one.
    if (single)
        p.presets.resize(1);
    p.colorProfile = colorProfile();
    return true;
}

IccProfile BatchProcessDialog::colorProfile() const
{
    if (!isRaw() && !isHdr())
        return IccProfile();
    // 256 is Qt::UserRole, where addItem puts the profile given with the name.
    return ui->colorProfiles->currentData(256).value<IccProfile>();
}

void BatchProcessDialog::updateColorProfiles()
{
    // Refilling must stay silent: clear() would otherwise report a change, and storeColorProfiles
    // would write the empty text over the stored profile before it is read below.
    QSignalBlocker blocker(ui->colorProfiles);
    ui->colorProfiles->clear();
    if (isRaw() || isHdr()) {
        ui->colorProfiles->addItem("sRGB", QVariant::fromValue(IccProfile::sRGB()));
        ui->colorProfiles->addItem("Adobe RGB", QVariant::fromValue(IccProfile::adobeRGB()));
        ui->colorProfiles->addItem("ProPhoto RGB", QVariant::fromValue(IccProfile::proPhoto()));
        ui->colorProfiles->setEnabled(true);
        ui->colorProfiles->setCurrentIndex(isHdr() ? 0 : 1);
        const QString name = isHdr() ? Batch::hdrColorProfile.value() : Batch::rawColorProfile.value();
        const int index = ui->colorProfiles->findText(name);
        if (index >= 0)
            ui->colorProfiles->setCurrentIndex(index);
    } else {
        ui->colorProfiles->addItem(tr("Embedded"));
        ui->colorProfiles->setCurrentIndex(0);
        ui->colorProfiles->setEnabled(false);
    }
}

// Stores the profile by name under the key of the source kind now selected. For other sources
// nothing is stored, so the Embedded entry does not replace a remembered profile.
void BatchProcessDialog::storeColorProfiles()
{
    if (isHdr())
        Batch::hdrColorProfile.setValue(ui->colorProfiles->currentText());
    else if (isRaw())
        Batch::rawColorProfile.setValue(ui->colorProfiles->currentText());
}

void BatchProcessDialog::updatePresets()
{
    ui->presetsList->updatePresets();
}

bool BatchProcessDialog::semiAutomaticMode() const
{
    return ui->semiAutomaticMode->isChecked();
}

bool BatchProcessDialog::isRaw() const
{
    return ui->sourceImageFormat->currentIndex() == rawSource;
}

bool BatchProcessDialog::isHdr() const
{
    return ui->sourceImageFormat->currentIndex() == hdrSource;
}

// Enables what the chosen format can use. The source format slot also calls it directly, after
// changing the list with signals blocked.
void BatchProcessDialog::destinationImageFormat_currentIndexChanged(int index)
{
    const bool quality = index == BatchSeries::Jpeg || index == BatchSeries::ProjectJpeg;
    ui->qualityLabel->setEnabled(quality);
    ui->qualityComboBox->setEnabled(quality);
    ui->qualitySpinBox->setEnabled(quality);
    const bool rendered = index != projectDestination;
    ui->convertToSrgb->setEnabled(rendered);
    ui->storeExif->setEnabled(rendered);
    // GPS data go only inside EXIF data.
    ui->storeGps->setEnabled(rendered && ui->storeExif->isChecked());
    ui->presetsList->setEnabled(rendered && ui->automaticMode->isChecked());
}

void BatchProcessDialog::destinationSubfolderToggled(bool checked)
{
    ui->destinationDirectory->setEnabled(!checked);
    ui->destinationDirectoryButton->setEnabled(!checked);
    ui->renameDirectory->setEnabled(checked);
    updateStartButton();
}

void BatchProcessDialog::directoryTextChanged(QString const&)
{
    updateStartButton();
}

void BatchProcessDialog::updateStartButton()
{
    const bool ready = !ui->sourceDirectory->text().isEmpty()
        && (ui->destinationSubfolder->isChecked() || !ui->destinationDirectory->text().isEmpty());
    okButton()->setEnabled(ready);
}

void BatchProcessDialog::sourceDirectoryButtonClicked()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Source directory"), existingFolder(ui->sourceDirectory->text()), QFileDialog::ShowDirsOnly);
    if (!folder.isNull())
        ui->sourceDirectory->setText(folder);
}

void BatchProcessDialog::destinationDirectoryButtonClicked()
{
    const QString destination = ui->destinationDirectory->text();
    const QString start
        = destination.isEmpty() ? existingFolder(ui->sourceDirectory->text()) : existingFolder(destination);
    const QString folder
        = QFileDialog::getExistingDirectory(this, tr("Destination directory"), start, QFileDialog::ShowDirsOnly);
    if (!folder.isNull())
        ui->destinationDirectory->setText(folder);
}

void BatchProcessDialog::sourceImageFormatCurrentIndexChanged(int index)
{
    const bool notProject = index != projectSource;
    ui->panoramaMode->setEnabled(notProject);
    ui->autoLuminance->setEnabled(notProject);
    ui->sizeReduction->setEnabled(notProject);
    // Index 1 is one exposure per series, which leaves nothing to align; HDR and project files
    // come one by one as well.
    const bool series = index <= BatchSeries::SourceJpeg && ui->exposuresNumber->currentIndex() != 1;
    ui->alignImages->setEnabled(series);
    ui->removeGhosts->setEnabled(series);
    ui->exposuresNumber->setEnabled(index < hdrSource);

    QComboBox* formats = ui->destinationImageFormat;
    if (index == projectSource) {
        // The count tells which form the list has: seven items, or three once the project formats
        // are gone. So a repeated switch neither removes nor adds items twice.
        if (formats->count() > 3) {
            const int previous = formats->currentIndex();
            {
                // Removing the selected item makes the list pick another and report it. With
                // signals blocked the change is one step, worked out from the index saved before:
                // 4 (OBX & JPEG) becomes 0.
                QSignalBlocker blocker(formats);
                for (int item = formats->count() - 1; item >= 3; --item)
                    formats->removeItem(item);
                formats->setCurrentIndex(withoutProject(previous));
            }
            // One direct call stands in for the blocked signals; otherwise quality, EXIF and
            // presets would stay set for the old format.
            destinationImageFormat_currentIndexChanged(formats->currentIndex());
        }
    } else if (formats->count() == 3) {
        formats->addItems({ "OBX", "OBX & JPEG", "OBX & TIFF-8", "OBX & TIFF-16" });
    }
    updateColorProfiles();
}

void BatchProcessDialog::exposuresNumberCurrentIndexChanged(int index)
{
    const bool series = index != 1 && ui->sourceImageFormat->currentIndex() < hdrSource;
    ui->alignImages->setEnabled(series);
    ui->removeGhosts->setEnabled(series);
}

void BatchProcessDialog::storeExifToggled(bool state)
{
    // The second condition keeps GPS off when the EXIF box is ticked but disabled, as for a
    // project alone.
    ui->storeGps->setEnabled(state && ui->storeExif->isEnabled());
}

void BatchProcessDialog::automaticModeToggled(bool state)
{
    ui->currentPreset->setEnabled(state);
    ui->presetsList->setEnabled(state && ui->destinationImageFormat->currentIndex() != projectDestination);
}

void BatchProcessDialog::setRunning(bool running)
{
    okButton()->setText(running ? tr("Stop") : tr("Start"));
    for (QWidget* box : { ui->sourceBox, ui->destinationBox, ui->processingBox })
        box->setEnabled(!running);
}

// Needs parameters_ from a checkParameters() call that returned true, as it checks nothing itself.
// Slots connected directly to processStarted run before the boxes are locked.
void BatchProcessDialog::start()
{
    worker.start(parameters_, semiAutomaticMode());
    emit processStarted();
    setRunning(true);
    ui->progressBar->setEnabled(true);
}

bool BatchProcessDialog::askToStop(QWidget* parent)
{
    if (!isRunning())
        return false;
    MessageBox question(parent, tr("Batch process"),
        tr("Do you want to stop the batch processing?") + "\n" + tr("The processing goes on until you answer."), YesNo,
        Question);
    stopQuestion = &question;
    // The run can end while the question is open, so a Yes counts only if there is still something
    // to stop.
    bool const stop = question.showModal() == DialogResult::Yes && isRunning();
    // Cleared before cancel(), which would otherwise close the question a second time, and before
    // the local object goes away.
    stopQuestion = nullptr;
    if (stop)
        cancel();
    return stop;
}

// The end of the run answers the question: there is nothing left to stop.
void BatchProcessDialog::closeStopQuestion()
{
    if (stopQuestion)
        stopQuestion->close();
}

// Can be called while the question is open, so that is closed first. processCanceled comes last,
// when the controls are idle again.
void BatchProcessDialog::cancel()
{
    closeStopQuestion();
    worker.cancel();
    updateProgress(0, 100);
    setRunning(false);
    ui->progressBar->setEnabled(false);
    ui->presetsList->updatePresets();
    emit processCanceled();
}

std::shared_ptr<HDRImage> BatchProcessDialog::hdrImage()
{
    int progress = 0;
    std::shared_ptr<HDRImage> image = worker.hdrImage(&progress);
    if (image)
        updateProgress(progress);
    return image;
}

bool BatchProcessDialog::saveAndContinue(
    std::shared_ptr<HDRImage> const& image, std::shared_ptr<Preset> const& preset, QString* error)
{
    // Runs on the job thread, so it must leave the widgets alone and just hands the work to the
    // worker.
    return worker.saveAndContinue(image, preset, error);
}

void BatchProcessDialog::updateProgress(int value)
{
    ui->progressBar->setValue(value);
    emit progressChanged(value, ui->progressBar->maximum());
}

void BatchProcessDialog::updateProgress(int value, int maximum)
{
    // The maximum goes first, because QProgressBar ignores a value outside its range: going from a
    // maximum of 10 to 40 of 100, the 40 would be lost.
    ui->progressBar->setMaximum(maximum);
    ui->progressBar->setValue(value);
    emit progressChanged(value, maximum);
}
