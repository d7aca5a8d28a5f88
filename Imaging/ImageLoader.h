#pragma once

// ImageLoader: loads a bracketed series (or one picture) into decoded images,
// brightest first, with the series' colour profile, the metadata of the brightest
// file and a default result name.
//
// All files are decoded at once on the parallel loop and reduced to the requested
// scale right away. load() works on the calling thread; loadAsync() on the
// loader's own thread and reports through processCompleted on the GUI thread
// (through the dispatcher, which must exist). cancel(), clear(), deleteAsync(),
// the destructor and a newer load all stop a running load from being reported.
// A failed load leaves images empty and in errorText the failing file's name and text.
// The whole series is judged against the machine's memory (SeriesMemory) before it is
// decoded and again once it is: one that cannot be kept, aligned (when aligned is true)
// and merged fails with "Out of memory.".
// The public result fields are read by the owner only after load() returned or
// after processCompleted.

#include "Imaging/IccProfile.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Image;

class ImageLoader : public QObject {
    Q_OBJECT

public:
    // progressValue: a caller-owned cell that each decode increases towards 1; may be null.
    explicit ImageLoader(float* progressValue);
    ~ImageLoader() override;

    bool load(QStringList const& files, IccProfile const& profile, float scale, bool aligned = true);
    void loadAsync(QStringList const& files, IccProfile const& profile, float scale, bool aligned = true);
    // Makes a running load skip its remaining files and drop its completion; does not wait.
    void cancel();
    // Stops reporting, joins the worker, empties images and errorText.
    void clear();
    void wait();
    // True while a worker thread has not been joined, also after it finished.
    bool working() const { return worker.joinable(); }
    // Gives the loader up without blocking: a detached thread joins the worker and
    // deletes the loader. The caller must not touch it afterwards; the loader no longer
    // touches the progress cell once this returns. The future is ready once the loader
    // is gone: the owner waits for it before the process ends, since the winding-up
    // decode still uses the program's thread pools and dispatcher.
    [[nodiscard]] std::future<void> deleteAsync();
    void setProgressValue(float* value);

    bool sameImagesSize() const;
    // Darkest first.
    void sort();
    // Brightest first.
    void sortDesc();

    // Cancellation counter, shared with posted completions so that a completion of a
    // loader that is gone or given up is dropped without touching it.
    std::shared_ptr<std::atomic<int>> generation;
    std::vector<std::shared_ptr<Image>> images;
    QString errorText;
    std::thread worker;
    IccProfile iccProfile;
    QByteArray exifData;
    QString resultName;

signals:
    void processCompleted(bool success);

private:
    bool run(QStringList files, IccProfile const& profile, float scale, bool aligned, int generationValue);
    bool decodeAll(QStringList const& files, IccProfile const& profile, float scale, bool aligned, int generationValue);
    void addProgress(float step);

    // Guards progressValue: a given-up worker may still be decoding.
    std::mutex progressMutex;
    float* progressValue = nullptr;
};
