/*
 * Runs a batch in the background and reports through closures posted to the GUI thread. start()
 * launches process(), which takes the series one at a time through processSeries(). An automatic
 * run writes its files there with saveImage(); a semi-automatic run fills two queues, images and
 * save steps, which hdrImage() and saveAndContinue() empty from the front, so both keep series
 * order. A semaphore limits how far the worker gets ahead of the saves. Raising generation_ makes
 * a run stale: its loop stops and its posted closures do nothing.
 */
#include "Dialogs/BatchWorker.h"

#include "Core/Dispatcher.h"
#include "HDR-Engine/HDRImage.h"
#include "Presets/Preset.h"
#include "Presets/PresetHistory.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <exception>

namespace {

// What a save step reports.
enum SaveResult { SaveFailed = -1, Saved = 0, SavedLast = 1 };

} // namespace

BatchWorker::BatchWorker(float* progressCell)
    : engine_(progressCell)
    , loader_(progressCell)
{
}

BatchWorker::~BatchWorker()
{
    // Expiring alive_ and raising the generation silence closures that are still waiting. The
    // permit wakes a worker blocked at the end of processSeries(); without it the join could wait
    // forever.
    alive_.reset();
    ++generation_;
    semaphore_.release(1);
    loader_.cancel();
    engine_.cancel();
    waitForThread();
}

void BatchWorker::waitForThread()
{
    if (worker_.joinable())
        worker_.join();
}

void BatchWorker::post(int generation, std::function<void()> task)
{
    // The closure tests alive when it runs, and before current(), which would otherwise read a
    // member of a destroyed object.
    std::weak_ptr<int> alive = alive_;
    invoke([this, alive, generation, task = std::move(task)] {
        if (!alive.expired() && current(generation))
            task();
    });
}

void BatchWorker::postProgress(int generation)
{
    const int value = progress_;
    const int maximum = maximum_;
    post(generation, [this, value, maximum] {
        if (events_.progress)
            events_.progress(value, maximum);
    });
}

void BatchWorker::start(BatchParameters const& parameters, bool semiAutomatic)
{
    // Assigning to a std::thread that is still joinable terminates the program, so the previous
    // run is joined first.
    waitForThread();
    parameters_ = parameters;
    // The run owns its presets: the catalogue's and the window's objects are never
    // written from the worker.
    for (auto& preset : parameters_.presets)
        if (preset)
            preset = preset->clone();
    semiAutomatic_ = semiAutomatic;
    if (semiAutomatic_) {
        // Leftover permits are drained, then two are given. The worker takes one after queueing
        // each series, so with five series and no save it queues three and blocks.
        semaphore_.tryAcquire(semaphore_.available());
        semaphore_.release(2);
    }
    errors_ = 0;
    queuedCount_ = 0;
    savedCount_ = 0;
    workerFinished_ = false;
    running_ = true;
    // A run of its own generation: late closures of an earlier run cannot reach it.
    const int generation = ++generation_;
    worker_ = std::thread([this, generation] { process(generation); });
}

void BatchWorker::cancel()
{
    // The generation changes first, so a worker woken by the permit finds its run stale.
    // clearRun() must follow the join, when the worker no longer uses the loader and engine; it
    // also waits for a save in progress, which holds callbacksMutex_.
    ++generation_;
    if (semiAutomatic_)
        semaphore_.release(1);
    loader_.cancel();
    engine_.cancel();
    waitForThread();
    clearRun();
    if (semiAutomatic_)
        semaphore_.tryAcquire(semaphore_.available());
    running_ = false;
}

void BatchWorker::clearRun()
{
    loader_.clear();
    engine_.clear();
    image_.reset();
    {
        // The two locks are taken one after the other here. Saving nests imagesMutex_ inside
        // callbacksMutex_, so taking them in the reverse order could deadlock.
        std::lock_guard<std::mutex> lock(callbacksMutex_);
        saveCallbacks_.clear();
    }
    std::lock_guard<std::mutex> lock(imagesMutex_);
    preparedImages_.clear();
}

void BatchWorker::process(int g)
{
    const BatchParameters& p = parameters_;
    const int count = BatchSeries::seriesCount(p.files.size(), p.exposures);
    const int seriesCount = count < 0 ? 0 : count;
    // Errors count down: each series starts as failed and saveImage() takes one off on success, so
    // 5 series with 4 saved end at 1.
    errors_ = seriesCount;
    progress_ = 0;
    // Loading, merging and saving, plus alignment when chosen: 5 aligned series give a maximum of
    // 20, but 5 in a semi-automatic run, which counts series.
    const int steps = p.alignImages ? 4 : 3;
    maximum_ = semiAutomatic_ ? seriesCount : seriesCount * steps;
    postProgress(g);

    BatchSeries::OutputNames names(p.destination, p.files);
    for (int i = 0; i < seriesCount && current(g); ++i) {
        try {
            processSeries(g, i, seriesCount, steps, names);
        } catch (...) {
            // The series stays counted in errors; nothing leaves the thread.
        }
        loader_.clear();
        engine_.clear();
        image_.reset();
    }
    workerFinished_ = true;
    if (!semiAutomatic_ || !current(g)) {
        finalize(g);
        return;
    }
    // Ends a run that no later save step will end, for example when each series failed and 0
    // queued equals 0 saved. Otherwise the saves still pending end it.
    post(g, [this, g] {
        if (workerFinished_ && queuedCount_ == savedCount_)
            finalize(g);
    });
}

void BatchWorker::processSeries(int g, int i, int seriesCount, int steps, BatchSeries::OutputNames& names)
{
    const BatchParameters& p = parameters_;
    const QStringList files = p.files.mid(i * p.exposures, p.exposures);
    int remaining = steps;
    const auto advance = [&](int added) {
        if (semiAutomatic_)
            return;
        progress_ += added;
        remaining -= added;
        postProgress(g);
    };
    // Each series moves the bar by exactly steps, whatever happens to it.
    struct Rest {
        // Runs on early returns and exceptions too. If alignment fails in a run of 4 steps, only
        // loading has been counted and the other 3 are added here.
        std::function<void()> fn;
        ~Rest() { fn(); }
    } rest { [&] {
        if (!semiAutomatic_ && remaining > 0 && current(g)) {
            progress_ += remaining;
            postProgress(g);
        }
    } };
    const auto postEvent = [&](std::function<void()> Events::*event) {
        if (semiAutomatic_)
            post(g, [this, event] {
                if (events_.*event)
                    (events_.*event)();
            });
    };

    if (semiAutomatic_)
        ++progress_;
    postEvent(&Events::loadingImages);

    QString name;
    std::vector<std::shared_ptr<Preset>> presets;
    std::shared_ptr<PresetHistory> history;
    // A project is already merged, so it skips the loader and engine and is saved with its own
    // preset and history instead of the run's presets.
    if (Image::isObx(files.first())) {
        image_ = HDRImage::fromFile(files.first());
        if (!image_ || image_->width() == 0 || !image_->preset)
            return;
        name = QFileInfo(image_->projectFileName).completeBaseName();
        presets = { image_->preset };
        history = image_->presetHistory;
        advance(2);
    } else {
        if (!loader_.load(files, p.colorProfile, 1.0f / float(p.scale), p.alignImages) || !current(g))
            return;
        advance(1);
        engine_.setSourceImages(loader_.images);
        loader_.clear();
        if (p.alignImages) {
            postEvent(&Events::alignImages);
            if (!engine_.alignSourceImages() || !current(g))
                return;
            advance(1);
        }
        postEvent(&Events::mergingImages);
        if (!engine_.createHDRImage(p.removeGhosts, p.panoramaMode, p.autoLuminance) || !current(g)
            || !engine_.hdrImage)
            return;
        advance(1);
        image_ = engine_.hdrImage;
        image_->setIccProfile(loader_.iccProfile);
        image_->setExifData(loader_.exifData);
        name = BatchSeries::resultName(files);
        // Set before the numbering below, so the image keeps its series name even when the output
        // files are numbered.
        image_->fileName = name;
        presets = p.presets;
    }
    if (!current(g))
        return;
    if (p.filenameNumber)
        name = BatchSeries::numberName(i, seriesCount);

    std::vector<std::pair<QString, bool>> labels;
    if (presets.empty())
        return;
    // A semi-automatic run saves one look per series, so it reserves names for a single preset,
    // matching the single one saveAndContinue() passes.
    for (auto const& preset : semiAutomatic_ ? decltype(presets) { presets.front() } : presets)
        labels.emplace_back(preset->name, preset->currentSettings);
    const BatchSeries::SeriesOutputs outputs = names.reserve(name, p.imageFormat, BatchSeries::presetSuffixes(labels));

    if (!semiAutomatic_) {
        saveImage(image_, outputs, presets, history, nullptr);
        advance(1);
        return;
    }

    auto data = std::make_shared<Data>();
    data->name = image_->fileName;
    data->progress = progress_;
    if (!image_->writeToArray(data->image))
        return;
    {
        std::lock_guard<std::mutex> lock(callbacksMutex_);
        // The step is queued before its image, so whoever takes the image finds the step already
        // pending.
        saveCallbacks_.push_back(saveStep(outputs, i == seriesCount - 1, g));
    }
    {
        std::lock_guard<std::mutex> lock(imagesMutex_);
        preparedImages_.push_back(std::move(data));
    }
    ++queuedCount_;
    postEvent(&Events::processedImage);
    // Blocks once the permits are used up; a successful save, cancel() or the destructor gives one
    // back.
    semaphore_.acquire(1);
}

// Writes the project once, with the first preset, then one image per preset, and stops at the
// first failure. The series leaves the error count only after its last file is written.
bool BatchWorker::saveImage(std::shared_ptr<HDRImage> const& image, BatchSeries::SeriesOutputs const& outputs,
    std::vector<std::shared_ptr<Preset>> const& presets, std::shared_ptr<PresetHistory> history, QString* error)
{
    const int format = parameters_.imageFormat;
    const auto failed = [&](QString const& path) {
        if (error)
            *error = QCoreApplication::translate("BatchProcessDialog", "Cannot save %1: %2")
                         .arg(QFileInfo(path).fileName(), image->errorText);
        return false;
    };
    for (size_t k = 0; k < presets.size(); ++k) {
        auto const& preset = presets[k];
        const Parameters parameters = *preset;
        if (k == 0 && format >= BatchSeries::Project) {
            // In an automatic run a loaded project keeps its history; otherwise a new one starts
            // with this preset as its single entry.
            if (!history || semiAutomatic_) {
                preset->historyText = QCoreApplication::translate("HistoryWidget", "Create image");
                history = std::make_shared<PresetHistory>();
                history->addPreset(preset);
            }
            if (!image->saveObx(outputs.project, preset, history, nullptr))
                return failed(outputs.project);
        }
        if (format == BatchSeries::Project)
            continue;
        if (k >= size_t(outputs.images.size()))
            return failed(outputs.base);
        const QString path = outputs.images[int(k)];
        const bool jpeg = format == BatchSeries::Jpeg || format == BatchSeries::ProjectJpeg;
        const bool depth8 = format == BatchSeries::Tiff8 || format == BatchSeries::ProjectTiff8;
        const bool ok = jpeg ? image->saveAsJpeg(path, parameters_.quality, parameters_.storeExif, parameters_.storeGps,
                            parameters_.convertToSrgb, parameters)
                             : image->saveAsTiff(path, depth8, parameters_.storeExif, parameters_.storeGps,
                                 parameters_.convertToSrgb, parameters, false);
        if (!ok)
            return failed(path);
    }
    --errors_;
    return true;
}

BatchWorker::SaveStep BatchWorker::saveStep(BatchSeries::SeriesOutputs const& outputs, bool last, int g)
{
    return [this, outputs, last, g](std::shared_ptr<HDRImage> const& image,
               std::vector<std::shared_ptr<Preset>> const& presets, QString* error) {
        if (!saveImage(image, outputs, presets, nullptr, error))
            return SaveFailed;
        ++savedCount_;
        bool empty = false;
        {
            std::lock_guard<std::mutex> lock(imagesMutex_);
            empty = preparedImages_.empty();
        }
        // If the final series failed, no step is marked last. With 3 series and the third failing,
        // saving the second ends the run when the worker has finished; if it has not, the check
        // posted by process() does.
        if (last || (workerFinished_ && empty)) {
            workerFinished_ = false;
            finalize(g);
        }
        return last ? SavedLast : Saved;
    };
}

std::shared_ptr<HDRImage> BatchWorker::hdrImage(int* progress)
{
    std::shared_ptr<Data> data;
    {
        std::lock_guard<std::mutex> lock(imagesMutex_);
        if (preparedImages_.empty())
            return nullptr;
        data = preparedImages_.front();
        preparedImages_.pop_front();
    }
    // Decoding happens outside the lock, so the worker can queue its next image meanwhile.
    std::shared_ptr<HDRImage> image = HDRImage::fromArray(data->image);
    image->fileName = data->name;
    if (progress)
        *progress = data->progress;
    return image;
}

bool BatchWorker::saveAndContinue(
    std::shared_ptr<HDRImage> const& image, std::shared_ptr<Preset> const& preset, QString* error)
{
    // Held for the whole save, so clearRun() cannot empty the queue while its front step is
    // running.
    std::lock_guard<std::mutex> lock(callbacksMutex_);
    // After a cancellation that raced with the user's command nothing is pending.
    if (saveCallbacks_.empty() || !image || !preset)
        return false;
    int result = SaveFailed;
    try {
        // saveImage() may write a history text into the preset, so it gets a clone and the
        // caller's stays unchanged.
        result = saveCallbacks_.front()(image, { preset->clone() }, error);
    } catch (...) {
        if (error)
            *error = QCoreApplication::translate("BatchProcessDialog", "Cannot save %1.").arg(image->fileName);
    }
    // A failed save keeps its step, so the user's look can still be saved.
    if (result == SaveFailed)
        return false;
    saveCallbacks_.pop_front();
    semaphore_.release(1);
    {
        std::lock_guard<std::mutex> imagesLock(imagesMutex_);
        // The next image is already waiting: it is announced again, and false tells the caller
        // that there is nothing to wait for.
        if (!preparedImages_.empty()) {
            post(generation_, [this] {
                if (events_.processedImage)
                    events_.processedImage();
            });
            return false;
        }
    }
    return result != SavedLast;
}

void BatchWorker::finalize(int g)
{
    // The worker's end check and a save step may both reach here: one ends the run.
    if (finalized_.exchange(g) == g)
        return;
    post(g, [this] {
        // The worker has passed its last series; let it end before its parts are cleared.
        waitForThread();
        clearRun();
        running_ = false;
        // Five series with one error are reported as 4 processed and 1 error.
        const int count = BatchSeries::seriesCount(parameters_.files.size(), parameters_.exposures);
        const int errors = errors_;
        if (events_.completed)
            events_.completed((count < 0 ? 0 : count) - errors, errors);
    });
}

int BatchWorker::pendingSaves()
{
    // saveAndContinue() holds this lock while it writes, so the call waits for a save in progress.
    std::lock_guard<std::mutex> lock(callbacksMutex_);
    return int(saveCallbacks_.size());
}

int BatchWorker::preparedCount() const
{
    // An image handed out by hdrImage() is no longer counted, although its save step is still
    // pending.
    std::lock_guard<std::mutex> lock(imagesMutex_);
    return int(preparedImages_.size());
}
