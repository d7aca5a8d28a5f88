#pragma once

// The run side of the batch dialog: one worker thread per run that loads, aligns and
// merges each series with its own ImageLoader and HDREngine and writes one result per
// preset, or, in a semi-automatic run, queues each merged image with a save step that
// the main window runs once the user has set the look.
//
// Threads: start(), cancel(), hdrImage() and the destructor on the GUI thread; process()
// on the worker; saveAndContinue() on the main window's job thread. The worker and the
// save step never touch widgets: every event is posted through invoke() and reaches the
// Events callbacks on the GUI thread, and only while its run is still the current one.
// Each run gets a generation of its own; cancel() moves to the next one.

#include "Dialogs/BatchParameters.h"
#include "Dialogs/BatchSeries.h"
#include "HDR-Engine/HDREngine.h"
#include "Imaging/ImageLoader.h"

#include <QByteArray>
#include <QSemaphore>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class HDRImage;
class Preset;
class PresetHistory;

class BatchWorker {
public:
    // Called on the GUI thread, in posting order.
    struct Events {
        std::function<void(int value, int maximum)> progress;
        std::function<void()> loadingImages;
        std::function<void()> alignImages;
        std::function<void()> mergingImages;
        std::function<void()> processedImage;
        // The run went through all series (not cancelled); the worker is idle again.
        std::function<void(int processed, int errors)> completed;
    };

    // A merged image waiting for the main window.
    struct Data {
        QByteArray image; // HDR image stream
        QString name; // the image's file name
        int progress = 0; // its series number, from 1
    };

    explicit BatchWorker(float* progressCell);
    // Stops a running run without events and joins the worker.
    ~BatchWorker();
    BatchWorker(BatchWorker const&) = delete;
    BatchWorker& operator=(BatchWorker const&) = delete;

    void setEvents(Events events) { events_ = std::move(events); }

    // Starts a run on deep copies of the parameters' presets; semiAutomatic fixes the mode.
    void start(BatchParameters const& parameters, bool semiAutomatic);
    // Stops the run, joins the worker and empties the queues; safe when idle.
    void cancel();
    bool isRunning() const { return running_; }
    bool semiAutomatic() const { return semiAutomatic_; }

    // The oldest prepared image, or null; progress receives its series number.
    std::shared_ptr<HDRImage> hdrImage(int* progress);
    // Runs the oldest pending save step with image and preset and lets the worker go on.
    // True when the main window has to wait for the next image. A failed save keeps the
    // step pending (a later call tries it again), returns false and puts the reason into
    // error; the main window must then keep the image open.
    bool saveAndContinue(
        std::shared_ptr<HDRImage> const& image, std::shared_ptr<Preset> const& preset, QString* error = nullptr);

    HDREngine& engine() { return engine_; }
    int errors() const { return errors_; }
    int queuedCount() const { return queuedCount_; }
    int pendingSaves();
    // Save steps of this run that have written their results; it only grows during a run.
    int savedCount() const { return savedCount_; }
    int preparedCount() const;
    // Joins the worker thread when it is joinable.
    void waitForThread();

private:
    using SaveStep
        = std::function<int(std::shared_ptr<HDRImage> const&, std::vector<std::shared_ptr<Preset>> const&, QString*)>;

    void process(int generation);
    void processSeries(int generation, int index, int seriesCount, int steps, BatchSeries::OutputNames& names);
    bool saveImage(std::shared_ptr<HDRImage> const& image, BatchSeries::SeriesOutputs const& outputs,
        std::vector<std::shared_ptr<Preset>> const& presets, std::shared_ptr<PresetHistory> history, QString* error);
    SaveStep saveStep(BatchSeries::SeriesOutputs const& outputs, bool last, int generation);
    void finalize(int generation);
    // Runs task on the GUI thread while generation is still the current one.
    void post(int generation, std::function<void()> task);
    void postProgress(int generation);
    void clearRun();
    bool current(int generation) const { return generation_ == generation; }

    Events events_;
    BatchParameters parameters_;
    bool semiAutomatic_ = false;
    std::thread worker_;
    bool running_ = false;
    std::atomic<int> generation_ { 0 };
    // The generation whose end was claimed, so that a run ends exactly once.
    std::atomic<int> finalized_ { -1 };
    HDREngine engine_;
    ImageLoader loader_;
    std::shared_ptr<HDRImage> image_;
    QSemaphore semaphore_;
    std::atomic<int> errors_ { 0 };
    std::atomic<int> progress_ { 0 };
    std::atomic<int> maximum_ { 0 };
    std::atomic<int> queuedCount_ { 0 };
    std::atomic<int> savedCount_ { 0 };
    std::atomic<bool> workerFinished_ { false };
    std::deque<std::shared_ptr<Data>> preparedImages_;
    std::deque<SaveStep> saveCallbacks_;
    std::mutex callbacksMutex_;
    mutable std::mutex imagesMutex_;
    // Posted closures hold it weakly and do nothing once the worker is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
