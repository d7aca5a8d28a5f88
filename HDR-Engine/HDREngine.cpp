/*
 * Turns a bracketed series, or one float picture split into synthetic exposures, into an HDRImage
 * ready for tone work. create() holds the main path: check the series, optionally merge ghosts,
 * sort by brightness, fuse weighted colour and luminance, derive chroma, stretch the levels, fill
 * the point buffer, run the local contrast stage and cut the panorama margins. At most one worker
 * thread runs, and it shares the source list, error text and result with the caller, so it is
 * joined before clear() empties them. Each run remembers the generation number it started with;
 * raising that number makes the run stop at its next check and keeps its signals from being
 * emitted.
 */
#include "HDR-Engine/HDREngine.h"

#include "Core/Dispatcher.h"
#include "Core/Parallel.h"
#include "Core/Progress.h"
#include "HDR-Engine/Alignment.h"
#include "HDR-Engine/GhostMerge.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/LocalContrastStage.h"
#include "HDR-Engine/PointHDR.h"
#include "Imaging/Image.h"
#include "Imaging/ImageRGB.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// Texts are looked up under the context HDRImage rather than this class's name; changing the
// context or a source text loses its existing translations.
QString engineText(const char* text)
{
    return QCoreApplication::translate("HDRImage", text);
}

// The weights add up to 1, so a grey pixel keeps its value. The brackets fix the order of the
// additions and with it the rounding.
inline float luma(float r, float g, float b)
{
    return (0.299f * r + 0.587f * g) + 0.114f * b;
}

// Clamp to the word's range first (a NaN becomes 0), then truncate.
inline unsigned short toWord(float x)
{
    if (x > 65535.0f)
        x = 65535.0f;
    if (!(x > 0.0f))
        x = 0.0f;
    return (unsigned short)x;
}

// Grey lands in the middle of the word range: 0.5 x 65535 is 32767.5 and truncates to 32767.
// Decoding therefore gives channels a tiny bit off the luminance even for a grey pixel.
inline void chromaFromRgb(float r, float g, float b, HDREngine::UV& uv)
{
    uv.cr = toWord(((0.5f * r - 0.4187f * g) - 0.0813f * b + 0.5f) * 65535.0f);
    uv.cb = toWord(((-0.1687f * r - 0.3313f * g) + 0.5f * b + 0.5f) * 65535.0f);
}

// Inverse of chromaFromRgb for a separately stored luminance y. Nothing is limited here, so a
// channel can fall below 0 or above 1 and the callers have to cope with that.
inline void rgbFromChroma(float y, const HDREngine::UV& uv, float& r, float& g, float& b)
{
    const float cr = float(uv.cr) / 65535.0f - 0.5f;
    const float cb = float(uv.cb) / 65535.0f - 0.5f;
    r = y + 1.402f * cr;
    g = (y - 0.34414f * cb) - 0.71414f * cr;
    b = y + 1.772f * cb;
}

// Contrast of two channels relative to the larger one: (1, 0) gives 1, (1, 1) gives 0, but (0.5,
// 0.5) still gives (0.5 - 0.375) / 0.5 = 0.25. Two zeros give 0 instead of a division by zero.
inline float pairTerm(float a, float b)
{
    const float M = std::max(a, b), m = std::min(a, b);
    return M > 0.0f ? (M - (m * m + m) * 0.5f) / M : 0.0f;
}

// Zero and negative inputs come back unchanged, which keeps the square root from producing a NaN.
inline float positiveSqrt(float x)
{
    return x > 0.0f ? std::sqrt(x) : x;
}

inline float positiveSquare(float x)
{
    return x > 0.0f ? x * x : x;
}

// Tile of another buffer at the same tile position (buffers of one size share the grid).
template <class T, class U> inline T* sameTile(Buffer2D<T>& b, const LazyBuffer2D<U>& ref, int k)
{
    // k counts tiles in the grid of ref; it is split into column and row there and recombined with
    // the row length of b.
    const int tx = k % ref.tilesX_, ty = k / ref.tilesX_;
    return b.tile(ty * b.tilesX_ + tx).data;
}

template <class T, class U> inline const T* sameTile(const Buffer2D<T>& b, const LazyBuffer2D<U>& ref, int k)
{
    const int tx = k % ref.tilesX_, ty = k / ref.tilesX_;
    return b.tile(ty * b.tilesX_ + tx).data;
}

// The overload is picked by the sample type. There is none for float pixels, so step1Hdr has to
// turn them into 16-bit exposures before they can be fused.
inline float sampleScale(const ColorRGB<unsigned char, false>&)
{
    return 1.0f / 255.0f;
}
inline float sampleScale(const ColorRGB<unsigned short, false>&)
{
    return 1.0f / 65535.0f;
}

// Cube root of a positive double by Newton steps from a bit-pattern estimate; infinity and
// not-a-number come back unchanged. Only exact IEEE operations, so every processor gets the
// same bits (libm's pow has processor-specific variants that round differently).
inline double cubeRoot(double x)
{
    if (!(x < DBL_MAX))
        return x;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // Dividing the bit pattern by 3 divides the exponent by about 3, and the constant puts back
    // the share of the exponent bias lost by that. For x = 1 the estimate is about 0.983, and the
    // first Newton step already gives about 1.0003.
    bits = bits / 3 + 0x2A9F7893782DA1CEull;
    double y;
    std::memcpy(&y, &bits, sizeof y);
    // The number of steps is fixed rather than tested for convergence, so each input runs through
    // the same operations.
    for (int i = 0; i < 5; ++i)
        y = y - (y * y * y - x) / (3.0 * y * y);
    return y;
}

// sRGB encoding of a linear value: v^(5/12) = v^(1/4) v^(1/6), in double from square roots
// and the cube root above.
inline float srgbEncode(float v)
{
    // The linear part also takes zero and negative values, so the roots below see only positive
    // numbers or a NaN.
    if (v <= 0.0031308f)
        return 12.92f * v;
    const double s = std::sqrt(double(v));
    return 1.055f * float(std::sqrt(s) * cubeRoot(s)) - 0.055f;
}

// The most synthetic exposures of a float source: the count the largest finite float needs.
// An infinite maximum luma (samples near the float limit overflow it) stops here; dividing e
// would never end, as e sticks at the smallest float and M x e stays infinite.
constexpr int kMostExposures = 220;

} // namespace

// Colour spread of one RGB triple: pair terms plus the triple term.
static float colorSpread(float r, float g, float b)
{
    // The middle value is the sum less both extremes, which saves sorting. Pure red (1, 0, 0)
    // scores 1 for the triple and 0 + 1 + 1 for the pairs, 3 in all, while white scores 0;
    // saturated pixels thus get far more weight in the fusion.
    const float max3 = std::max(r, std::max(g, b));
    const float min3 = std::min(r, std::min(g, b));
    const float mid = r + g + b - min3 - max3;
    const float triple = max3 > 0.0f ? (max3 - mid) / max3 : 0.0f;
    return triple + (pairTerm(g, b) + (pairTerm(r, b) + pairTerm(r, g)));
}

HDREngine::HDREngine(float* progressValue)
    : errorText(engineText("No source images."))
    , progressValue_(progressValue)
{
}

// The generation is raised before the join so that a running operation stops early instead of
// finishing its work. The join itself is needed because the thread uses this object, and
// destroying a joinable std::thread ends the program.
HDREngine::~HDREngine()
{
    generation_.fetch_add(1, std::memory_order_relaxed);
    joinWorker();
}

// Blocks until the worker has ended, so it must not be called from the worker itself.
void HDREngine::joinWorker()
{
    if (worker_.joinable())
        worker_.join();
}

// The returned function holds this engine's address and must not outlive it. The generation is
// copied, so later runs do not revive an outdated one.
std::function<bool()> HDREngine::stillCurrent(int generation) const
{
    return [this, generation] { return current(generation); };
}

// clear() comes first, so that no worker is still reading the old list. Only the pointers are
// copied: the ghost merge works in place and changes the caller's images too. With an empty list
// the error text set by clear() stays.
void HDREngine::setSourceImages(const std::vector<std::shared_ptr<Image>>& images)
{
    clear();
    sourceImages_ = images;
    if (images.empty())
        return;
    errorText = QString();
    firstIsHdr_ = images.front()->isHdr();
    firstIsRaw_ = images.front()->isRaw();
    // A raw picture with one companion counts as a single shot, like a lone image. Such a series
    // skips the ghost merge and the channel blend in normalize(). The flags come from the first
    // image as handed in, before create() sorts the list.
    singleShot_ = images.size() == 1 || (images.size() == 2 && firstIsRaw_);
}

// Only marks running work as outdated and returns at once; it neither waits nor removes the source
// images or an existing result. A run started afterwards reads the new number and is not affected.
void HDREngine::cancel()
{
    generation_.fetch_add(1, std::memory_order_relaxed);
}

// The reset has to follow the join: the worker may still store a result, an error text or a
// changed source list until it has ended.
void HDREngine::clear()
{
    generation_.fetch_add(1, std::memory_order_relaxed);
    joinWorker();
    hdrImage.reset();
    sourceImages_.clear();
    errorText = engineText("No source images.");
}

// Unlike clear(), this leaves the generation alone, so the run goes on to its normal end. Once it
// returns, the result and the error text are no longer being written by the worker.
void HDREngine::wait()
{
    joinWorker();
}

// Runs a long operation; every exception becomes false and the error text.
template <class Run> bool HDREngine::guarded(Run run)
{
    // std::bad_alloc derives from std::exception and must be caught before it. A plain false from
    // run passes through without touching the error text, which is how a cancelled run ends.
    // Catching everything matters on the worker, where an escaping exception would end the
    // program.
    try {
        return run();
    } catch (const std::bad_alloc&) {
        errorText = engineText("Out of memory.");
    } catch (const std::exception& e) {
        errorText = QString::fromUtf8(e.what());
    } catch (...) {
        errorText = engineText("Unknown error.");
    }
    return false;
}

// Takes the generation at the time of the call, so only a change made while it runs can stop it.
bool HDREngine::alignSourceImages()
{
    return alignSourceImages(generation_.load(std::memory_order_relaxed));
}

bool HDREngine::alignSourceImages(int generation)
{
    return guarded([&] {
        if (sourceImages_.empty())
            return false;
        alignImages(sourceImages_, firstIsRaw_, stillCurrent(generation), progressValue_);
        return true;
    });
}

void HDREngine::alignSourceImagesAsync()
{
    // Waits for earlier work without cancelling it; assigning to a std::thread that is still
    // joinable would end the program.
    joinWorker();
    // Read on the calling thread before the worker starts. If the worker read it, a cancel()
    // issued right after this call could be missed.
    const int g = generation_.load(std::memory_order_relaxed);
    QPointer<HDREngine> self(this);
    worker_ = std::thread([this, self, g] {
        const bool r = alignSourceImages(g);
        // The generation is compared when the completion is delivered, so a result that was
        // cancelled in between is not announced.
        invoke([self, g, r] {
            if (self && self->current(g))
                emit self->alignSourceImagesCompleted(r);
        });
    });
}

void HDREngine::step2(
    Buffer2D<PointHDR>& points, bool panorama, int marginX, int marginY, const std::function<bool()>& stillCurrent)
{
    // The stage moves the same progress bar by progressStep_, which create() sets after the
    // fusion.
    runLocalContrastStage(points, panorama, marginX, marginY, stillCurrent, progressValue_, progressStep_);
}

bool HDREngine::createHDRImage(bool removeGhosts, bool panoramaMode, bool autoLuminance)
{
    return createHDRImage(generation_.load(std::memory_order_relaxed), removeGhosts, panoramaMode, autoLuminance);
}

// As with the alignment, a run in progress is waited for, not dropped; a caller who wants it
// dropped calls cancel() first.
void HDREngine::createHDRImageAsync(bool removeGhosts, bool panoramaMode, bool autoLuminance)
{
    joinWorker();
    const int g = generation_.load(std::memory_order_relaxed);
    // The completion must not touch an engine that was destroyed meanwhile.
    QPointer<HDREngine> self(this);
    worker_ = std::thread([this, self, g, removeGhosts, panoramaMode, autoLuminance] {
        const bool r = createHDRImage(g, removeGhosts, panoramaMode, autoLuminance);
        invoke([self, g, r] {
            if (self && self->current(g))
                emit self->createHDRImageCompleted(r);
        });
    });
}

// An empty string means the series can be processed. There must be at least one image, which
// create() tests beforehand. Equal formats matter because create() casts each exposure to the
// pixel type of the first, equal sizes because the buffers are walked with one common tile index.
QString HDREngine::checkSeries() const
{
    const Image& first = *sourceImages_.front();
    const int format = first.colorFormat();
    if (format != RGB24 && format != RGB48 && format != RGB96)
        return engineText("The pixel format of the images is not supported.");
    for (const std::shared_ptr<Image>& image : sourceImages_) {
        if (image->colorFormat() != format)
            return engineText("The images of the series have different pixel formats.");
        if (image->width() != first.width() || image->height() != first.height())
            return engineText("The images of the series have different sizes.");
    }
    if (first.width() <= 0 || first.height() <= 0)
        return engineText("The images of the series are empty.");
    return QString();
}

bool HDREngine::createHDRImage(int generation, bool removeGhosts, bool panoramaMode, bool autoLuminance)
{
    return guarded([&] { return create(generation, removeGhosts, panoramaMode, autoLuminance); });
}

// Returns false with an error text for a bad series, and false without a new text when the
// generation has changed or there are no images. Intermediate buffers are released as soon as the
// next stage has what it needs, which keeps the memory peak down.
bool HDREngine::create(int generation, bool removeGhosts, bool panoramaMode, bool autoLuminance)
{
    if (sourceImages_.empty())
        return false;
    const QString problem = checkSeries();
    if (!problem.isEmpty()) {
        errorText = problem;
        return false;
    }
    const int n = int(sourceImages_.size());
    const int format = sourceImages_.front()->colorFormat();
    // The merging phase fills the bar once: the fused exposures share it, or a tenth of it
    // after the ghost-removing merge, which takes nine tenths.
    float fusionStep = 1.0f / float(n);
    if (removeGhosts && !singleShot_ && format != RGB96) {
        // The temporary function lives until this call returns, which matters because Merger3
        // keeps only a reference to it.
        mergeDown3(sourceImages_, panoramaMode, stillCurrent(generation), progressValue_);
        fusionStep = 1.0f / (10.0f * float(n));
    }

    // The fusion is a running recurrence, so its result depends on the order, and the ghost merge
    // leaves the series brightest first. A stable sort keeps exposures of equal average in their
    // given order, which makes the result repeatable.
    std::stable_sort(sourceImages_.begin(), sourceImages_.end(),
        [](const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b) { return a->average < b->average; });

    const int w = sourceImages_.front()->width(), h = sourceImages_.front()->height();
    // The fusion adds to the accumulator without clearing it, so it has to start at zero. The
    // luminance buffers are assigned by the exposure with index 0 instead.
    auto accumulator = std::make_unique<Buffer2D<RGBY>>(w, h);
    auto luminance = std::make_unique<Buffer2D<float>>(w, h);
    std::unique_ptr<Buffer2D<float>> reference;
    if (!autoLuminance)
        reference = std::make_unique<Buffer2D<float>>(w, h);

    int fused = 0;
    if (format == RGB96) {
        // Only the first picture of a float series is used; its exposures are made from it. A cast
        // that does not fit the format throws, and guarded() turns that into false.
        const auto& pixels = dynamic_cast<const Buffer2D<ColorRGB<float, false>>&>(*sourceImages_.front());
        fused = step1Hdr(pixels, *accumulator, *luminance, stillCurrent(generation));
        // Must come before fused is used, as step1Hdr returns 1 when it was stopped.
        if (!current(generation))
            return false;
        addProgress(progressValue_, fusionStep);
    } else {
        for (int i = 0; i < n; ++i) {
            const Image& image = *sourceImages_[size_t(i)];
            if (format == RGB24)
                step1(dynamic_cast<const Buffer2D<ColorRGB<unsigned char, false>>&>(image), *accumulator, *luminance, i,
                    image.average, reference.get());
            else
                step1(dynamic_cast<const Buffer2D<ColorRGB<unsigned short, false>>&>(image), *accumulator, *luminance,
                    i, image.average, reference.get());
            if (!current(generation))
                return false;
            addProgress(progressValue_, fusionStep);
        }
        fused = n;
    }

    {
        QPointer<HDREngine> self(this);
        invoke([self, generation] {
            if (self && self->current(generation))
                emit self->mergeSourceImagesCompleted();
        });
    }

    // The run uses up its sources: calling create() again without setting new images returns
    // false. From here on only the copied size, the format and the flags describe them.
    sourceImages_.clear();
    progressStep_ = 1.0f / 153.0f;

    if (!current(generation))
        return false;
    // The fused luminance has grown like a sum over the exposures; dividing by their number brings
    // it back to the scale of one picture.
    const float invN = 1.0f / float(fused);
    for (Buffer2D<float>* b : { luminance.get(), reference.get() }) {
        if (!b)
            continue;
        TileBuffer<float>* tiles = b->tiles_.get();
        parallel_for_(
            0, b->tilesCount(), 1,
            [tiles, invN](int k) {
                float* d = tiles[k].data;
                for (int i = 0; i < 1024; ++i)
                    d[i] *= invN;
            },
            hardwareThreads());
    }

    if (!current(generation))
        return false;
    addProgress(progressValue_, progressStep_);
    // Needs the averaged luminance but has to run before normalize(), which rewrites luminance and
    // chroma together.
    std::unique_ptr<Buffer2D<UV>> uv = convertColor(*accumulator, *luminance);
    accumulator.reset();

    if (!current(generation))
        return false;
    addProgress(progressValue_, progressStep_);
    // For a float source step1Hdr does not fill the reference buffer, so with autoLuminance off
    // normalize() must not read it and the levels stay as fused.
    if (!(format == RGB96 && !autoLuminance))
        normalize(*luminance, *uv, reference.get());
    reference.reset();

    if (!current(generation))
        return false;
    addProgress(progressValue_, progressStep_);
    std::unique_ptr<Buffer2D<unsigned short>> luminance16 = toLuminance16(*luminance);
    luminance.reset();

    if (!current(generation))
        return false;
    addProgress(progressValue_, progressStep_);
    int mx = 0, my = 0;
    panoramaMargins(panoramaMode, w, h, mx, my);
    // The picture gets one margin on the left but two vertical ones. One is enough across, since
    // removeMargins() blends it into the right edge, where the same columns appear a second time.
    Buffer2D<PointHDR> points(w + mx, h + 2 * my);
    if (panoramaMode)
        initBufferHDR(points, *luminance16, *uv, mx, my);
    else
        initBufferHDR(points, *luminance16, *uv);
    uv.reset();
    luminance16.reset();

    if (!current(generation))
        return false;
    addProgress(progressValue_, progressStep_);
    step2(points, panoramaMode, mx, my, stillCurrent(generation));
    if (panoramaMode)
        removeMargins(points, mx, my);

    // The contrast stage may have returned early, so its points count only if the generation still
    // holds.
    if (!current(generation))
        return false;
    addProgress(progressValue_, progressStep_);
    auto image = std::make_shared<HDRImage>(points, panoramaMode);
    image->normalizeForCompressing();
    if (firstIsRaw_) {
        image->colorBoost = 0.2f;
        image->shadowLift = 0.2f;
    } else if (firstIsHdr_) {
        image->colorBoost = 0.2f;
    }
    // Assigned only once the image is complete; a run that fails or is cancelled earlier leaves
    // the previous hdrImage in place.
    hdrImage = image;
    addProgress(progressValue_, progressStep_);
    return true;
}

// ---------------------------------------------------------------------------
// Exposure fusion

namespace {

// Fuses the same exposure `count` times with the indices first, first + 1, ...: the
// arithmetic of fusing it once per index, element by element, in the same order, so that a
// run of equal exposures gives the bits of fusing them one by one.
template <class T>
void fuseRepeated(const Buffer2D<T>& pixels, Buffer2D<HDREngine::RGBY>& accumulator, Buffer2D<float>& luminance,
    int first, int count, float average, Buffer2D<float>* reference, bool hdr)
{
    const float scale = sampleScale(T {});
    // The average acts only through this square, so an average of 0 removes the extra term for
    // dark pixels from the recurrence below.
    const float a2 = average * average;
    parallel_for_(
        0, pixels.tilesCount(), 1,
        [&, scale, hdr, a2, first, count](int k) {
            const T* src = pixels.tile(k).data;
            HDREngine::RGBY* acc = sameTile(accumulator, pixels, k);
            float* lum = sameTile(luminance, pixels, k);
            float* ref = reference ? sameTile(*reference, pixels, k) : nullptr;
            // What an element contributes whatever its index.
            float r[1024], g[1024], b[1024], y[1024], w[1024], f[1024];
            for (int e = 0; e < 1024; ++e) {
                r[e] = float(src[e].r) * scale;
                g[e] = float(src[e].g) * scale;
                b[e] = float(src[e].b) * scale;
                y[e] = luma(r[e], g[e], b[e]);
                const float s = colorSpread(r[e], g[e], b[e]) + 0.01f;
                // The exposure part peaks where the largest channel is 0.63 and stays above 0 at
                // both ends: about 0.0001 at 0 and 0.2601 at 1. With the 0.01 added to the spread,
                // black and white pixels also keep a small weight, which convertColor() later
                // divides by.
                w[e] = (0.6301f - std::fabs(0.63f - std::max(r[e], std::max(g[e], b[e])))) * (s * s);
                f[e] = 0.0f;
                // Three squarings make (1 - y)^8, a measure of darkness: 1 for black, about 0.43
                // at y = 0.1 and 0.004 at y = 0.5. For an HDR source it stays 0, and the
                // recurrence becomes a plain L + E.
                if (!hdr) {
                    f[e] = 1.0f - y[e];
                    f[e] *= f[e];
                    f[e] *= f[e];
                    f[e] *= f[e];
                }
            }
            for (int index = first; index < first + count; ++index) {
                for (int e = 0; e < 1024; ++e) {
                    acc[e].weight += w[e];
                    acc[e].red += w[e] * r[e];
                    acc[e].green += w[e] * g[e];
                    acc[e].blue += w[e] * b[e];
                }
                // The first exposure assigns instead of adding, and it must skip the recurrence,
                // which divides by the index.
                if (index == 0) {
                    for (int e = 0; e < 1024; ++e)
                        lum[e] = y[e];
                    if (ref)
                        for (int e = 0; e < 1024; ++e)
                            ref[e] = y[e];
                    continue;
                }
                const float invIndex = 1.0f / float(index);
                const float next = float(index + 1);
                for (int e = 0; e < 1024; ++e) {
                    const float L = lum[e];
                    // L / index is the mean so far, mixed with this exposure's y by the share y /
                    // 2. With index 1, L = 0.2 and y = 0.8, E is 0.2 x 0.4 + 0.6 x 0.8 = 0.56, and
                    // the sum grows to about 0.76.
                    const float E = invIndex * L * (y[e] * 0.5f) + (1.0f - y[e] * 0.5f) * y[e];
                    // For dark pixels (f near 1) the sum is replaced by a2 x E times the number of
                    // exposures so far, so that the later division by the count leaves about a2 x
                    // E.
                    lum[e] = a2 * next * E * f[e] + (L + E) * (1.0f - f[e]);
                    // The reference leaves out the term with the average, but its E still comes
                    // from lum and not from ref itself.
                    if (ref)
                        ref[e] = (1.0f - f[e]) * (E + ref[e]);
                }
            }
        },
        hardwareThreads());
}

// Where the float samples of a picture lie: the smallest and the largest sample above 0 of
// each binary exponent (+Inf in the last), so that an exposure factor tells at once whether
// every sample of the picture converts to 0 or to 65535.
struct SampleSpread {
    // An exponent without samples is recognised by lo > hi, hence the starting values infinity and
    // 0. An infinite sample sets both to infinity and so counts as present.
    float lo[256];
    float hi[256];

    SampleSpread()
    {
        std::fill(std::begin(lo), std::end(lo), std::numeric_limits<float>::infinity());
        std::fill(std::begin(hi), std::end(hi), 0.0f);
    }
    void add(float a)
    {
        if (!(a > 0.0f))
            return; // converts to 0 at every factor
        uint32_t bits;
        std::memcpy(&bits, &a, sizeof bits);
        // The sign bit is clear here, so the shift leaves just the exponent, 0 to 255; 1.0 goes to
        // 127 together with all values below 2.
        const int bin = int(bits >> 23);
        lo[bin] = std::min(lo[bin], a);
        hi[bin] = std::max(hi[bin], a);
    }
    void add(const SampleSpread& other)
    {
        for (int i = 0; i < 256; ++i) {
            lo[i] = std::min(lo[i], other.lo[i]);
            hi[i] = std::max(hi[i], other.hi[i]);
        }
    }
};

// Margins within which a factored sample a x e surely converts to 0 (12.92 x 1e-6 x 65535
// is below 1) or to 65535 (the encoding of 1.01 is above 1).
constexpr float kSurelyBlack = 1e-6f;
constexpr float kSurelyWhite = 1.01f;

// Per binary exponent of the spread: 0 (no sample), 1 (every sample converts to 0 at factor
// e) or 2 (every one to 65535). False when some sample may convert to another value.
bool blackAndWhite(const SampleSpread& spread, float e, std::array<uint8_t, 256>& classes)
{
    // Testing the extremes of an exponent covers the samples between them. Keeping exponents apart
    // allows black and white side by side: 1e-9 and 100 at factor 1 give classes 1 and 2. After
    // false, classes is only partly rewritten and must not be used.
    for (int i = 0; i < 256; ++i) {
        if (spread.lo[i] > spread.hi[i])
            classes[size_t(i)] = 0;
        else if (spread.hi[i] * e <= kSurelyBlack)
            classes[size_t(i)] = 1;
        else if (spread.lo[i] * e >= kSurelyWhite)
            classes[size_t(i)] = 2;
        else
            return false;
    }
    return true;
}

} // namespace

// Calls must come with the index rising from 0 without gaps, because each one continues the
// recurrence from the luminance left by the one before.
template <class T>
void HDREngine::step1(const Buffer2D<T>& pixels, Buffer2D<RGBY>& accumulator, Buffer2D<float>& luminance, int index,
    float average, Buffer2D<float>* reference) const
{
    fuseRepeated(pixels, accumulator, luminance, index, 1, average, reference, firstIsHdr_);
}

// The template body is defined here, so the two sample types it serves are instantiated explicitly
// for use elsewhere.
template void HDREngine::step1(const Buffer2D<ColorRGB<unsigned char, false>>&, Buffer2D<RGBY>&, Buffer2D<float>&, int,
    float, Buffer2D<float>*) const;
template void HDREngine::step1(const Buffer2D<ColorRGB<unsigned short, false>>&, Buffer2D<RGBY>&, Buffer2D<float>&, int,
    float, Buffer2D<float>*) const;

void HDREngine::syntheticExposure(
    const Buffer2D<ColorRGB<float, false>>& source, float factor, Buffer2D<ColorRGB<unsigned short, false>>& exposure)
{
    const int w = source.width(), h = source.height();
    const float e = factor;
    parallel_for_(
        0, h, 1,
        [&, e](int y) {
            for (int x = 0; x < w; ++x) {
                const ColorRGB<float, false>& p = elementOf(source, x, y);
                ColorRGB<unsigned short, false>& q = elementOf(exposure, x, y);
                auto convert = [e](float a) -> unsigned short {
                    // The negated test also sends a NaN to 0. A value of 0.5 encodes to about
                    // 0.7354 and is stored as 48191.
                    const float value = a * e;
                    if (!(value > 0.0f))
                        return 0;
                    float s = srgbEncode(value);
                    // The limit has to precede the cast: converting a float beyond the word's
                    // range is undefined, and an infinite sample arrives here as infinity.
                    s = std::min(1.0f, std::max(0.0f, s));
                    return (unsigned short)(s * 65535.0f);
                };
                q.r = convert(p.r);
                q.g = convert(p.g);
                q.b = convert(p.b);
            }
        },
        hardwareThreads());
}

// Measures the brightest luma, picks as many exposure factors as it takes to bring that down to 1,
// then fuses the resulting 16-bit pictures from the darkest up. Returns the number of exposures,
// which create() divides by.
int HDREngine::step1Hdr(const Buffer2D<ColorRGB<float, false>>& source, Buffer2D<RGBY>& accumulator,
    Buffer2D<float>& luminance, const std::function<bool()>& stillCurrent)
{
    floatFusionWork_ = FloatFusionWork {};
    const unsigned workers = hardwareThreads();
    // One slot per worker avoids locking. The small positive start keeps M above 0 for a black
    // picture, and a NaN luma leaves the slot unchanged because the comparison in std::max fails.
    std::vector<float> maxima(workers, 1.17549435e-38f);
    std::vector<SampleSpread> spreads(workers);
    const int w = source.width(), h = source.height();
    parallel_for_(
        0, h, 1,
        [&](int y) {
            float& slot = maxima[size_t(workerIndex())];
            SampleSpread& spread = spreads[size_t(workerIndex())];
            for (int x = 0; x < w; ++x) {
                const ColorRGB<float, false>& p = elementOf(source, x, y);
                slot = std::max(slot, luma(p.r, p.g, p.b));
                spread.add(p.r);
                spread.add(p.g);
                spread.add(p.b);
            }
        },
        workers);
    const float M = *std::max_element(maxima.begin(), maxima.end());
    for (size_t i = 1; i < spreads.size(); ++i)
        spreads[0].add(spreads[i]);
    const SampleSpread& spread = spreads[0];

    float e = 1.0f;
    int c = 1;
    float v = M;
    // With M = 4 the values 4, 2.67, 1.78 and 1.19 are still too bright and 0.79 ends the loop,
    // giving c = 5 and e of about 0.198. A picture with M of at most 1 gets a single exposure at
    // factor 1.
    while (c < kMostExposures && srgbEncode(v) > 1.0f) {
        e = e / 1.5f;
        ++c;
        v = M * e;
        if (!(v > 0.0f))
            break;
    }
    progressStep_ = 1.0f / float(2 * c - 1);

    // The factors, darkest first, each 1.5 times the previous.
    std::vector<float> factors(static_cast<size_t>(c));
    // Starts from the smallest factor reached above, so the last one comes back to about 1, the
    // picture as it is.
    for (int k = 0; k < c; ++k) {
        factors[size_t(k)] = e;
        e = e * 1.5f;
    }

    // An exposure whose every sample converts to 0 or 65535 repeats the one before it when
    // each sample converts alike: such a run is converted once and fused with one index after
    // another (a far brighter or darker picture than the float range needs has long runs).
    constexpr int kRunChunk = 16;
    Buffer2D<ColorRGB<unsigned short, false>> exposure(w, h);
    std::array<uint8_t, 256> classes {}, next {};
    for (int k = 0; k < c;) {
        int run = 1;
        // Equal classes for two factors mean the same 16-bit picture, so the converted exposure
        // can be reused. The test for next is made first because next is only complete when it
        // succeeds.
        if (blackAndWhite(spread, factors[size_t(k)], classes))
            while (k + run < c && blackAndWhite(spread, factors[size_t(k + run)], next) && next == classes)
                ++run;
        syntheticExposure(source, factors[size_t(k)], exposure);
        ++floatFusionWork_.conversions;
        for (int done = 0; done < run;) {
            // Long runs are fused in pieces so that a cancellation is noticed after at most 16
            // exposures; a run of 40 goes as 16, 16 and 8.
            const int n = std::min(kRunChunk, run - done);
            addProgress(progressValue_, progressStep_);
            fuseRepeated(exposure, accumulator, luminance, k + done, n, 0.0f, nullptr, firstIsHdr_);
            floatFusionWork_.exposures += n;
            if (stillCurrent && !stillCurrent())
                return 1;
            addProgress(progressValue_, progressStep_);
            // The other exposures of the piece advance the bar as well, two steps each, as if they
            // had been converted singly.
            for (int i = 1; i < n; ++i) {
                addProgress(progressValue_, progressStep_);
                addProgress(progressValue_, progressStep_);
            }
            done += n;
        }
        k += run;
    }
    return c;
}

// ---------------------------------------------------------------------------
// Colour conversion, normalisation and the 16-bit luminance

std::unique_ptr<Buffer2D<HDREngine::UV>> HDREngine::convertColor(
    const Buffer2D<RGBY>& accumulator, const Buffer2D<float>& luminance) const
{
    auto uv = std::make_unique<Buffer2D<UV>>(accumulator.width(), accumulator.height());
    Buffer2D<UV>& out = *uv;
    parallel_for_(
        0, out.tilesCount(), 1,
        [&](int k) {
            UV* dst = out.tile(k).data;
            const RGBY* acc = sameTile(accumulator, out, k);
            const float* lum = sameTile(luminance, out, k);
            for (int e = 0; e < 1024; ++e) {
                const float W = acc[e].weight;
                // An element without weight becomes black instead of a division by zero.
                const float inv = W > 0.0f ? 1.0f / W : 0.0f;
                const float rgb[3] = { acc[e].red * inv, acc[e].green * inv, acc[e].blue * inv };
                const float yc = luma(rgb[0], rgb[1], rgb[2]);
                const float L = lum[e];
                const float ysq = luma(positiveSquare(rgb[0]), positiveSquare(rgb[1]), positiveSquare(rgb[2]));
                const float ysr = luma(positiveSqrt(rgb[0]), positiveSqrt(rgb[1]), positiveSqrt(rgb[2]));
                // J and O are the shares of the squared or square-root curve that move the luma
                // from yc exactly to L. For grey 0.25 with L = 0.3 the root is 0.5, O is 0.05 /
                // 0.25 = 0.2, and 0.25 + 0.25 x 0.2 = 0.3. Where a curve does not change the luma,
                // the share is 0.
                const float J = ysq - yc == 0.0f ? 0.0f : (L - yc) / (ysq - yc);
                const float O = ysr - yc == 0.0f ? 0.0f : (L - yc) / (ysr - yc);
                const float K = L * L;
                // Used when the pixel gets darker: K weighs the squared curve and 1 - K a plain
                // scaling by L / yc. Both have luma L, so the mix has it too.
                const float S = yc > 0.0f ? (1.0f - K) * (L / yc) : 0.0f;
                float q = 1.0f - yc;
                q *= q;
                q = 1.0f - q * q;
                const float T = q * yc;
                // Used when the pixel gets brighter: the distance of each channel from the luma
                // grows by a gain between 1 and L / yc, nearer to 1 for dark pixels, where q = 1 -
                // (1 - yc)^4 is small.
                const float V = yc > 0.0f ? (L / yc - 1.0f) * q + 1.0f : 0.0f;
                float out3[3];
                for (int c = 0; c < 3; ++c) {
                    const float X = rgb[c];
                    if (yc < L)
                        out3[c] = ((positiveSqrt(X) - X) * O + X) * T + (1.0f - T) * ((X - yc) * V + L);
                    else
                        out3[c] = ((positiveSquare(X) - X) * J + X) * K + S * X;
                }
                // The channels are drawn towards their luma to about 71 % of the distance: 1.0
                // over P = 0.3 becomes 0.8. Only the chroma of the result is stored; the luminance
                // buffer is left as it was.
                const float P = luma(out3[0], out3[1], out3[2]);
                for (float& X : out3)
                    X = std::max(0.0f, (X - P) * 0.71428573f + P);
                chromaFromRgb(out3[0], out3[1], out3[2], dst[e]);
            }
        },
        hardwareThreads());
    return uv;
}

namespace {

// The statistics copy of a buffer: itself when its shorter side is at most 500, else
// an area-averaged copy whose shorter side is 500.
template <class T> const Buffer2D<T>& statisticsCopy(const Buffer2D<T>& full, std::unique_ptr<Buffer2D<T>>& holder)
{
    // The result refers either to full or to the copy in holder, so the holder must live as long
    // as it is used. A 6000 x 4000 buffer gives s = 0.125 and a copy of 750 x 500.
    const int m = std::min(full.width(), full.height());
    if (m < 501)
        return full;
    const float s = 500.0f / float(m);
    holder = std::make_unique<Buffer2D<T>>((int)(float(full.width()) * s), (int)(float(full.height()) * s));
    full.resizeTo(*holder, s);
    return *holder;
}

} // namespace

// Finds the darkest luminance lo and a white level hi on reduced copies, stretches the full
// luminance linearly between them and adapts the chroma to the new brightness. Both buffers are
// changed in place and must have the same size.
void HDREngine::normalize(Buffer2D<float>& luminance, Buffer2D<UV>& chroma, Buffer2D<float>* reference)
{
    const unsigned workers = hardwareThreads();
    float lo, hi, refLo = 0.0f;
    bool flat = false;
    {
        std::unique_ptr<Buffer2D<float>> lumCopy;
        std::unique_ptr<Buffer2D<UV>> uvCopy;
        const Buffer2D<float>& statY = statisticsCopy(luminance, lumCopy);
        const Buffer2D<UV>& statUV = statisticsCopy(chroma, uvCopy);
        std::vector<float> minima(workers, 3.40282347e+38f), maxima(workers, 1.17549435e-38f);
        std::vector<float> maximaY(workers, -3.40282347e+38f);
        const float push = firstIsRaw_ ? 1.6f : 1.4f;
        const int sw = statY.width();
        parallel_for_(
            0, statY.height(), 1,
            [&](int y) {
                float& mn = minima[size_t(workerIndex())];
                float& mx = maxima[size_t(workerIndex())];
                float& mxY = maximaY[size_t(workerIndex())];
                for (int x = 0; x < sw; ++x) {
                    const float Y = elementOf(statY, x, y);
                    float r, g, b;
                    rgbFromChroma(Y, elementOf(statUV, x, y), r, g, b);
                    // The white level looks at the strongest channel, pushed further from the
                    // luminance, so saturated colours keep headroom. With Y = 0.5 and a largest
                    // channel of 0.7 the value is 0.78, or 0.82 for raw.
                    const float v = push * (std::max(b, std::max(g, r)) - Y) + Y;
                    mn = std::min(mn, Y);
                    mx = std::max(mx, v);
                    mxY = std::max(mxY, Y);
                }
            },
            workers);
        const float minY = *std::min_element(minima.begin(), minima.end());
        const float maxY = *std::max_element(maximaY.begin(), maximaY.end());
        lo = std::max(0.0f, minY);
        hi = std::min(1.0f, *std::max_element(maxima.begin(), maxima.end()));
        // Less than one step of the 16-bit luminance between the darkest and the
        // brightest pixel: a flat picture (chroma rounding alone makes hi exceed lo).
        flat = maxY - minY < 1.0f / 65535.0f;
    }
    if (reference) {
        std::unique_ptr<Buffer2D<float>> refCopy;
        const Buffer2D<float>& statR = statisticsCopy(*reference, refCopy);
        std::vector<float> minima(workers, 3.40282347e+38f);
        const int sw = statR.width();
        parallel_for_(
            0, statR.height(), 1,
            [&](int y) {
                float& mn = minima[size_t(workerIndex())];
                for (int x = 0; x < sw; ++x)
                    mn = std::min(mn, elementOf(statR, x, y));
            },
            workers);
        refLo = std::max(0.0f, *std::min_element(minima.begin(), minima.end()));
    }
    // Without a reference the range goes to 0..1: lo = 0.1 and hi = 0.6 give a scale of 2, and
    // 0.35 becomes 0.5. With a reference it goes to refLo..hi, so the white level stays where it
    // was and only the dark end moves.
    const float num = reference ? hi - refLo : 1.0f;
    float scale = 1.0f;
    if (flat || !(hi - lo > 0.0f))
        lo = refLo; // no range to stretch: Yn = Y, the picture keeps its level
    else
        scale = num / (hi - lo);
    const bool blend = (firstIsRaw_ || firstIsHdr_) && !singleShot_;

    parallel_for_(
        0, luminance.tilesCount(), 1,
        [&](int k) {
            float* lum = luminance.tile(k).data;
            UV* uv = sameTile(chroma, luminance, k);
            for (int e = 0; e < 1024; ++e) {
                const float Y = lum[e];
                float yn = (Y - lo) * scale + refLo;
                if (yn > 1.0f)
                    yn = 1.0f;
                if (!(yn > 0.0f))
                    yn = 0.0f;
                const float kf = Y > 0.0f ? yn / Y : 0.0f;
                // A brightened pixel has its colour raised by the full gain, a darkened one
                // lowered only by the root: from 0.4 to 0.1 the gain is 0.25 but the colour keeps
                // 0.5.
                const float c = kf >= 1.0f ? kf : (kf > 0.0f ? std::sqrt(kf) : 0.0f);
                float rgb[3];
                // Needs the old luminance Y, which belongs to the stored chroma; lum[e] is
                // replaced only after the new chroma has been worked out.
                rgbFromChroma(Y, uv[e], rgb[0], rgb[1], rgb[2]);
                // In a raw or HDR series, bright pixels lean towards stretching each channel like
                // the luminance and dark ones towards the plain colour gain, with yn as the share.
                for (float& X : rgb)
                    X = blend ? (1.0f - yn) * c * X + yn * ((X - lo) * scale + refLo) : c * X;
                chromaFromRgb(rgb[0], rgb[1], rgb[2], uv[e]);
                lum[e] = yn;
            }
        },
        workers);
}

// 1.0 becomes 65535 and 0.5 becomes 32767. The limits in toWord matter here because normalize()
// may have been skipped and values above 1 left in place.
std::unique_ptr<Buffer2D<unsigned short>> HDREngine::toLuminance16(const Buffer2D<float>& luminance)
{
    auto out = std::make_unique<Buffer2D<unsigned short>>(luminance.width(), luminance.height());
    Buffer2D<unsigned short>& dst = *out;
    parallel_for_(
        0, dst.tilesCount(), 1,
        [&](int k) {
            unsigned short* d = dst.tile(k).data;
            const float* s = sameTile(luminance, dst, k);
            for (int e = 0; e < 1024; ++e)
                d[e] = toWord(s[e] * 65535.0f);
        },
        hardwareThreads());
    return out;
}

// ---------------------------------------------------------------------------
// HDR pixel set-up and panorama margins

namespace {

// The luminance goes into three words and the chroma into two; the remaining words are not written
// here.
inline void setUpPoint(PointHDR& p, unsigned short l, const HDREngine::UV& uv)
{
    p.setWord(8, l);
    p.setWord(3, l);
    p.setWord(7, l);
    p.setWord(5, uv.cr);
    p.setWord(6, uv.cb);
}

} // namespace

// A margin is a fortieth of the side rounded up to a multiple of 32: 6000 gives 150 and then 160,
// 3000 gives 75 and then 96. Sides of 33 to 39 yield 0, and if either side is below 33 both
// margins are 0.
void HDREngine::panoramaMargins(bool panoramaMode, int w, int h, int& marginX, int& marginY)
{
    marginX = marginY = 0;
    if (!panoramaMode || w < 33 || h < 33)
        return;
    marginX = int(((unsigned(w) / 40u) + 31u) & ~31u);
    marginY = int(((unsigned(h) / 40u) + 31u) & ~31u);
}

// Without margins all three buffers have the same size, so whole tiles can be copied by index.
void HDREngine::initBufferHDR(
    Buffer2D<PointHDR>& points, const Buffer2D<unsigned short>& luminance, const Buffer2D<UV>& chroma) const
{
    parallel_for_(
        0, points.tilesCount(), 1,
        [&](int k) {
            PointHDR* p = points.tile(k).data;
            const unsigned short* l = sameTile(luminance, points, k);
            const UV* uv = sameTile(chroma, points, k);
            for (int e = 0; e < 1024; ++e)
                setUpPoint(p[e], l[e], uv[e]);
        },
        hardwareThreads());
}

// Places the picture behind the left margin, then fills the strips above and below, then the left
// margin. That last step copies full columns, strips included, so the others must be finished by
// then.
void HDREngine::initBufferHDR(Buffer2D<PointHDR>& points, const Buffer2D<unsigned short>& luminance,
    const Buffer2D<UV>& chroma, int mx, int my) const
{
    const auto& lum = luminance;
    const auto& uv = chroma;
    const int w = luminance.width(), h = luminance.height();
    const int W = points.width(), H = points.height();
    const unsigned threads = hardwareThreads();
    parallel_for_(
        0, h, 1,
        [&](int y) {
            for (int x = 0; x < w; ++x)
                setUpPoint(elementOf(points, x + mx, y + my), elementOf(lum, x, y), elementOf(uv, x, y));
        },
        threads);
    // Half a turn around the panorama: beyond the top or bottom edge the view goes on at the
    // opposite side. For w = 8, column 0 reads 4 and column 5 reads 1.
    auto shift = [w](int i) { return (i + w - w / 2) % w; };
    parallel_for_(
        0, my, 1,
        [&](int a) {
            // The rows are mirrored, so the strip's last row, next to the picture, repeats picture
            // row 0 and the ones further out go deeper.
            for (int i = 0; i < w; ++i)
                setUpPoint(elementOf(points, i + mx, a), elementOf(lum, shift(i), my - 1 - a),
                    elementOf(uv, shift(i), my - 1 - a));
        },
        threads);
    parallel_for_(
        0, my, 1,
        [&](int a) {
            for (int i = 0; i < w; ++i)
                setUpPoint(elementOf(points, i + mx, h + my + a), elementOf(lum, shift(i), h - 1 - a),
                    elementOf(uv, shift(i), h - 1 - a));
        },
        threads);
    parallel_for_(
        0, mx, 1,
        [&](int a) {
            // The source is the right edge of the picture, so the last picture column ends up
            // directly left of column 0 and the seam has its true neighbours.
            for (int r = 0; r < H; ++r)
                elementOf(points, a, r) = elementOf(points, W - mx + a, r);
        },
        threads);
}

// The left margin and the right edge show the same columns, processed with different neighbours.
// Blending the first into the second hides the seam. This must happen before the crop, which
// discards the margin being read.
void HDREngine::removeMargins(Buffer2D<PointHDR>& points, int mx, int my)
{
    const int W = points.width(), H = points.height();
    const float d = 1.0f / float(mx + 2);
    parallel_for_(
        0, mx, 1,
        [&](int a) {
            // The margin's share grows to the right: with mx = 32 it runs from 1/34 to 32/34, so
            // the last column is nearly the one that continues into column 0.
            const float t = d * float(a + 1);
            for (int r = 0; r < H; ++r) {
                const PointHDR& M = elementOf(points, a, r);
                PointHDR& E = elementOf(points, W - mx + a, r);
                // Both parts are truncated before they are added, so the sum stays within the word
                // but may come out one lower: 1001 and 1001 at t = 0.25 give 750 + 250 = 1000.
                for (int i = 0; i < 8; ++i)
                    E.setWord(
                        i, (unsigned short)(unsigned(float(E.word(i)) * (1.0f - t)) + unsigned(float(M.word(i)) * t)));
                for (int i = 16; i < 32; ++i) {
                    const int x = std::min(255, int(float(E.byte(i)) * (1.0f - t)));
                    const int y = std::min(255, int(float(M.byte(i)) * t));
                    E.setByte(i, (unsigned char)std::min(255, x + y));
                }
            }
        },
        hardwareThreads());
    points.crop(mx, my, 0, my);
}
