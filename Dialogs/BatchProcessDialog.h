#pragma once

// The batch dialog: a source folder of bracketed series, how they are merged, where and
// under which names the results go, in which format, and with which presets; automatic,
// or semi-automatic with the user setting each look in the main window. Start checks the
// choices, makes the destination folder and hands the run to the BatchWorker it owns.
// GUI thread only, except saveAndContinue (the main window's job thread).

#include "Dialogs/BatchParameters.h"
#include "Dialogs/BatchWorker.h"
#include "Widgets/FramelessDialog.h"

#include <QPointer>

#include <memory>

class HDRImage;
class MessageBox;
class Preset;

namespace Ui {
class BatchProcessDialog;
}

class BatchProcessDialog : public FramelessDialog {
    Q_OBJECT
public:
    // progress: the caller-owned cell that the loader and the engine raise during a run.
    BatchProcessDialog(QWidget* parent, float* progress);
    ~BatchProcessDialog() override;

    // Remembers preset as the current settings (marking it so) and runs the dialog.
    int showModal(std::shared_ptr<Preset> const& preset);
    // Checks the choices and fills the run parameters; false after an error message.
    bool checkParameters();
    BatchParameters const& parameters() const { return parameters_; }
    IccProfile colorProfile() const;
    void updateColorProfiles();
    void storeColorProfiles();
    void updatePresets();

    bool isRunning() const { return worker.isRunning(); }
    bool semiAutomaticMode() const;
    bool isRaw() const;
    bool isHdr() const;

    // Starts a run with the current run parameters.
    void start();
    // Stops the run; safe when none is going.
    void cancel();
    // Asks, as a question on parent, whether to stop the run, which goes on meanwhile; a run
    // that ends first closes the question unanswered. True when the user stopped a run that
    // was still going (it is cancelled then).
    bool askToStop(QWidget* parent);
    // Semi-automatic: the oldest prepared image (its series shown on the bar), or null.
    std::shared_ptr<HDRImage> hdrImage();
    // Semi-automatic: whether a prepared image waits for hdrImage().
    bool hasQueuedImage() const { return worker.preparedCount() > 0; }
    // Semi-automatic, on the main window's job thread: saves image with preset and lets
    // the worker go on; true when the window has to wait for the next image. When the
    // save fails, error holds the reason, the save stays pending and the window keeps
    // the image open.
    bool saveAndContinue(
        std::shared_ptr<HDRImage> const& image, std::shared_ptr<Preset> const& preset, QString* error = nullptr);
    void waitForThread() { worker.waitForThread(); }
    BatchWorker& batchWorker() { return worker; }

signals:
    // Asked before a semi-automatic run (direct connection): false keeps it from starting.
    bool initializeSemiAutomaticMode();
    void processStarted();
    void processCanceled();
    void processCompleted(int processed, int errors);
    void progressChanged(int value, int maximum);
    void loadingImages();
    void alignImages();
    void mergingImages();
    void toneMapping();
    void processedImage();

protected:
    bool closing(DialogButton button) override;

private slots:
    void destinationImageFormat_currentIndexChanged(int index);
    void destinationSubfolderToggled(bool checked);
    void directoryTextChanged(QString const& text);
    void sourceDirectoryButtonClicked();
    void destinationDirectoryButtonClicked();
    void sourceImageFormatCurrentIndexChanged(int index);
    void exposuresNumberCurrentIndexChanged(int index);
    void storeExifToggled(bool state);
    void automaticModeToggled(bool state);

private:
    void readSettings();
    void storeSettings();
    void updateStartButton();
    void setRunning(bool running);
    void updateProgress(int value);
    void updateProgress(int value, int maximum);
    bool error(QString const& text);
    void closeStopQuestion();

    Ui::BatchProcessDialog* ui;
    BatchParameters parameters_;
    std::shared_ptr<Preset> settingsPreset;
    BatchWorker worker;
    QPointer<MessageBox> stopQuestion;
};
