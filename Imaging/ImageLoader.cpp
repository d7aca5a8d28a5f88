#include "Imaging/ImageLoader.h"

#include "Core/Dispatcher.h"
#include "Core/Parallel.h"
#include "Core/Progress.h"
#include "Imaging/EmbeddedIccProfile.h"
#include "Imaging/ExifTool.h"
#include "Imaging/Image.h"
#include "Imaging/ImageRGB.h"
#include "Imaging/SeriesMemory.h"
#include "Imaging/TiffDirectoryCheck.h"

#include <QCollator>
#include <QDebug>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace {

// Brightness for the orders; NaN counts as darkest so that the order stays strict.
float brightness(const std::shared_ptr<Image>& image)
{
    return std::isnan(image->average) ? -INFINITY : image->average;
}

bool brighter(const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b)
{
    return brightness(a) > brightness(b);
}

// Top-left width x height of image as a new image of its format, Image part copied.
// Trimming by a region copy gives the result the tile grid of its own size, so
// later whole copies of it pair tiles correctly.
std::shared_ptr<Image> trimmed(const Image& image, int width, int height)
{
    switch (image.colorFormat()) {
    case RGB24:
        return std::make_shared<ImageRGB<ColorRGB<unsigned char, false>>>(image, 0, 0, width, height);
    case RGB32:
        return std::make_shared<ImageRGB<ColorRGB<unsigned char, true>>>(image, 0, 0, width, height);
    case RGB48:
        return std::make_shared<ImageRGB<ColorRGB<unsigned short, false>>>(image, 0, 0, width, height);
    default:
        return std::make_shared<ImageRGB<ColorRGB<float, false>>>(image, 0, 0, width, height);
    }
}

// The decoded image as the loader keeps it: a scaled copy unless the scale is exactly 1.
std::shared_ptr<Image> kept(const std::shared_ptr<Image>& image, float scale)
{
    if (scale != 1.0f)
        return image->clone(scale, false);
    return image;
}

QString textOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (std::bad_alloc&) {
        return Image::tr("Out of memory.");
    } catch (std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return Image::tr("Unknown error.");
    }
}

// The failure of one file of the series, named: the series may hold many.
QString failureOf(QString const& file, QString const& text)
{
    return Image::tr("Cannot open %1: %2").arg(QFileInfo(file).fileName(), text);
}

} // namespace

ImageLoader::ImageLoader(float* progressValue_)
    : generation(std::make_shared<std::atomic<int>>(0))
    , iccProfile(IccProfile::sRGB())
    , progressValue(progressValue_)
{
}

ImageLoader::~ImageLoader()
{
    ++*generation;
    if (worker.joinable())
        worker.join();
}

bool ImageLoader::load(QStringList const& files, IccProfile const& profile, float scale, bool aligned)
{
    clear();
    return run(files, profile, scale, aligned, generation->load());
}

void ImageLoader::loadAsync(QStringList const& files, IccProfile const& profile, float scale, bool aligned)
{
    clear();
    const int g = generation->load();
    std::shared_ptr<std::atomic<int>> cell = generation;
    worker = std::thread([this, files, profile, scale, aligned, g, cell] {
        const bool result = run(files, profile, scale, aligned, g);
        // Runs on the GUI thread. The loader is touched only while its generation is
        // unchanged, which also proves that it has been neither destroyed nor given up.
        invoke([this, cell, g, result] {
            if (cell->load() == g)
                emit processCompleted(result);
        });
    });
}

void ImageLoader::cancel()
{
    ++*generation;
}

void ImageLoader::clear()
{
    ++*generation;
    if (worker.joinable())
        worker.join();
    images.clear();
    errorText = QString();
}

void ImageLoader::wait()
{
    if (worker.joinable())
        worker.join();
}

std::future<void> ImageLoader::deleteAsync()
{
    ++*generation;
    {
        // The caller may free its cell as soon as this returns.
        std::lock_guard<std::mutex> lock(progressMutex);
        progressValue = nullptr;
    }
    auto gone = std::make_shared<std::promise<void>>();
    std::future<void> result = gone->get_future();
    std::thread([this, gone] {
        clear();
        delete this;
        gone->set_value();
    }).detach();
    return result;
}

bool ImageLoader::sameImagesSize() const
{
    for (const std::shared_ptr<Image>& image : images)
        if (image->width() != images.front()->width() || image->height() != images.front()->height())
            return false;
    return true;
}

void ImageLoader::sort()
{
    std::sort(images.begin(), images.end(),
        [](const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b) { return brighter(b, a); });
}

void ImageLoader::sortDesc()
{
    std::sort(images.begin(), images.end(), brighter);
}

void ImageLoader::setProgressValue(float* value)
{
    std::lock_guard<std::mutex> lock(progressMutex);
    progressValue = value;
}

void ImageLoader::addProgress(float step)
{
    std::lock_guard<std::mutex> lock(progressMutex);
    ::addProgress(progressValue, step);
}

// The whole load. Nothing thrown leaves it: it is also a thread's body.
bool ImageLoader::run(QStringList files, IccProfile const& profile, float scale, bool aligned, int g)
{
    try {
        if (files.isEmpty())
            return false;
        // The C locale has no collation of its own (numbers would compare as text).
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator collator(locale);
        collator.setNumericMode(true);
        std::sort(files.begin(), files.end(),
            [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
        const QString baseName = QFileInfo(files.last()).baseName();
        resultName = files.size() == 1 ? baseName + "-HDR" : baseName + QString("-HDR(%1)").arg(files.size());
        return decodeAll(files, profile, scale, aligned, g);
    } catch (...) {
        images.clear();
        errorText = textOf(std::current_exception());
        return false;
    }
}

namespace {

// The colour profile and the metadata of the file the series takes them from: the profile
// asked for, else Adobe RGB for a RAW file, else the file's own valid profile or sRGB.
struct FileMetadata {
    IccProfile profile;
    QByteArray exif;
};

// The file's own profile: ExifTool's, else the one read from the file itself; sRGB when it
// has none. A profile the file carries but that is not taken gets a line in the log.
IccProfile ownProfile(QString const& file, ExifTool const& exifTool)
{
    IccProfile profile = exifTool.embeddedIccProfile();
    if (profile.isNull()) {
        const EmbeddedIccProfile::Result own = EmbeddedIccProfile::read(file);
        if (!own.refusal.isNull()) {
            qWarning().noquote()
                << QString("The colour profile of %1 is dropped: %2; sRGB is used").arg(file, own.refusal);
            return IccProfile::sRGB();
        }
        if (own.data.isNull())
            return IccProfile::sRGB();
        qWarning().noquote() << QString("ExifTool gave no colour profile for %1; it is read from the file").arg(file);
        profile = IccProfile::fromMem(own.data, QString());
    }
    const QString fault = iccProfileFault(profile);
    if (!fault.isNull()) {
        qWarning().noquote() << QString("The colour profile of %1 is dropped: %2; sRGB is used").arg(file, fault);
        return IccProfile::sRGB();
    }
    return profile;
}

FileMetadata readMetadata(QString const& file, IccProfile const& profile)
{
    FileMetadata m;
    const ExifTool exifTool(file);
    if (!profile.isNull())
        m.profile = profile;
    else if (Image::isRaw(file))
        m.profile = IccProfile::adobeRGB();
    else
        m.profile = ownProfile(file, exifTool);
    m.exif = exifTool.exifData();
    return m;
}

// readMetadata() on a thread of its own, while the pictures are decoded: ExifTool is an
// external program, and its runs took as long as the decoding of a RAW file. Nothing it
// throws leaves the thread; get() joins it and rethrows.
class MetadataReader {
public:
    MetadataReader(QString const& file, IccProfile const& profile)
        : thread_([this, file, profile] {
            try {
                result_ = readMetadata(file, profile);
            } catch (...) {
                error_ = std::current_exception();
            }
        })
    {
    }
    ~MetadataReader()
    {
        if (thread_.joinable())
            thread_.join();
    }
    MetadataReader(const MetadataReader&) = delete;
    MetadataReader& operator=(const MetadataReader&) = delete;

    FileMetadata get()
    {
        thread_.join();
        if (error_)
            std::rethrow_exception(error_);
        return result_;
    }

private:
    FileMetadata result_;
    std::exception_ptr error_;
    std::thread thread_;
};

// One decode's part of the progress: its step, added as the decoding tells how far it is
// and topped up when it ends.
class DecodeShare {
public:
    DecodeShare(std::function<void(float)> add, float step)
        : add_(std::move(add))
        , step_(step)
    {
    }

    // done: the share of the decoding done, from 0 to 1.
    void reach(float done)
    {
        if (done > told_) {
            add_(step_ * (done - told_));
            told_ = done;
        }
    }

    std::function<void(float)> reporter()
    {
        return [this](float done) { reach(done); };
    }

private:
    std::function<void(float)> add_;
    float step_;
    float told_ = 0.0f;
};

} // namespace

bool ImageLoader::decodeAll(QStringList const& files, IccProfile const& profile, float scale, bool aligned, int g)
{
    // Only regular files go on, before ExifTool or any reader starts: a pipe or a device
    // named as a photograph would hold both until their time limits. Nor does a TIFF whose
    // tags claim more than its bytes: each reader that opens it would copy them all.
    for (const QString& file : files) {
        QString refusal = Image::fileRefusal(file);
        if (refusal.isNull() && !Image::isRaw(file) && !Image::isExr(file) && !Image::isHdr(file))
            refusal = TiffDirectoryCheck::refusal(file);
        if (!refusal.isNull()) {
            errorText = failureOf(file, refusal);
            return false;
        }
    }

    // The whole series against the machine, from the sizes its files declare; a RAW series
    // also keeps a highlight copy of one of its files. A RAW file tells its size to a decoder
    // process: the files are asked at once.
    std::vector<SeriesMemory::Frame> declared(size_t(files.size()));
    parallel_for_(
        0, int(files.size()), 1,
        [&](int i) {
            try {
                declared[size_t(i)] = SeriesMemory::declared(files[i], scale);
            } catch (...) {
                // Unknown: judged once decoded.
            }
        },
        hardwareThreads());
    if (Image::isRaw(files.first()))
        declared.emplace_back();
    if (!SeriesMemory::fits(declared, aligned)) {
        errorText = Image::tr("Out of memory.");
        return false;
    }

    // One file gives the metadata whatever the decoding finds: its reading starts at once.
    std::unique_ptr<MetadataReader> early;
    if (files.size() == 1)
        early = std::make_unique<MetadataReader>(files.first(), profile);

    std::vector<std::pair<QString, bool>> entries;
    for (const QString& file : files)
        entries.emplace_back(file, false);
    if (files.size() == 1 && Image::isRaw(files.first()))
        entries.emplace_back(files.first(), true);

    const bool highlightCopy = files.size() >= 2 && Image::isRaw(files.first());

    const int count = int(entries.size()) + (highlightCopy ? 1 : 0);
    // The metadata of a series is read once its pictures are decoded, which takes about a
    // fifth of the load: the bar keeps that share for it.
    const float decodeShare = early ? 1.0f : 0.8f;
    const float step = count == 0 ? decodeShare : decodeShare / float(count);
    const IccProfile rawProfile = profile.isNull() ? IccProfile::adobeRGB() : profile;

    std::atomic<bool> failed { false };
    std::vector<std::shared_ptr<Image>> result;
    parallel_for_(
        0, int(entries.size()), 1,
        [&](int i) {
            std::shared_ptr<Image> image;
            QString error;
            bool decoded = false;
            DecodeShare share([this](float part) { addProgress(part); }, step);
            if (!failed.load() && generation->load() == g) {
                decoded = true;
                // Whatever goes wrong ends this file as a failed load, never as an
                // exception out of the loop.
                try {
                    const std::shared_ptr<Image> full = Image::create(
                        entries[size_t(i)].first, entries[size_t(i)].second, rawProfile, share.reporter());
                    if (full->width() != 0)
                        image = kept(full, scale);
                    else
                        error = failureOf(entries[size_t(i)].first, full->errorText);
                } catch (...) {
                    image.reset();
                    error = failureOf(entries[size_t(i)].first, textOf(std::current_exception()));
                }
                if (!image)
                    failed.exchange(true);
            }
            std::lock_guard<std::mutex> lock(currentPool()->mutex);
            if (decoded)
                share.reach(1.0f);
            if (!failed.load() && generation->load() == g) {
                if (image)
                    result.push_back(image);
            } else if (failed.load() && !error.isNull()) {
                errorText = error;
            }
        },
        hardwareThreads());

    if (failed.load() || generation->load() != g || result.empty())
        return false;

    std::sort(result.begin(), result.end(), brighter);

    if (highlightCopy && !result.empty()) {
        DecodeShare share([this](float part) { addProgress(part); }, step);
        const std::shared_ptr<Image> highlight
            = Image::create(result.back()->fileName, true, rawProfile, share.reporter());
        if (highlight->width() == 0) {
            errorText = failureOf(result.back()->fileName, highlight->errorText);
            share.reach(1.0f);
            return false;
        }
        result.push_back(kept(highlight, scale));
        share.reach(1.0f);
    }

    // Again with the frames as decoded, before anything aligns or merges them: some files
    // tell their size only to their decoder, and a RAW file's decoding may differ from its size.
    std::vector<SeriesMemory::Frame> frames;
    for (const std::shared_ptr<Image>& image : result)
        frames.push_back(SeriesMemory::of(*image));
    if (!SeriesMemory::fits(frames, aligned)) {
        errorText = Image::tr("Out of memory.");
        return false;
    }

    // Profile and metadata of the brightest file.
    const FileMetadata metadata = early ? early->get() : readMetadata(result.front()->fileName, profile);
    addProgress(1.0f - decodeShare);

    // Even out one-pixel differences between the exposures.
    int minWidth = INT_MAX, minHeight = INT_MAX;
    for (const std::shared_ptr<Image>& image : result) {
        minWidth = std::min(minWidth, image->width());
        minHeight = std::min(minHeight, image->height());
    }
    for (std::shared_ptr<Image>& image : result)
        if (image->width() - minWidth == 1 || image->height() - minHeight == 1)
            image = trimmed(*image, minWidth, minHeight);

    images = std::move(result);
    iccProfile = metadata.profile;
    exifData = metadata.exif;
    return true;
}
