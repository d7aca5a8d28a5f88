#pragma once

// HDREngine turns a loaded bracketed series into an HDRImage: fusion, colour
// conversion, normalisation and the HDR pixel set-up, synchronously on the
// caller's thread or on one worker thread of its own. Completion signals always
// arrive on the GUI thread (through the dispatcher). A run is cancelled by the
// generation counter: cancel(), clear() and the destructor increase it and the
// running stages stop at their next test. Results: the public hdrImage and
// errorText, read after the completion signal.

#include "Core/Buffer2D.h"
#include "Core/ElementTraits.h"
#include "Imaging/ColorRGB.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class HDRImage;
class Image;
struct PointHDR;

class HDREngine : public QObject {
    Q_OBJECT
public:
    // Fusion accumulator: the sum of the weights and the weighted colour sums.
    struct RGBY {
        static constexpr bool zeroFilled = true;
        float weight;
        float red;
        float green;
        float blue;
    };

    // 16-bit chroma pair, red first: (c + 0.5) x 65535.
    struct UV {
        unsigned short cr;
        unsigned short cb;
    };

    explicit HDREngine(float* progressValue = nullptr);
    ~HDREngine() override;

    void setProgressValue(float* progressValue) { progressValue_ = progressValue; }
    void setSourceImages(const std::vector<std::shared_ptr<Image>>& images);

    // Aligns the series in place (four-corner displacement, crop to the common area).
    bool alignSourceImages();
    bool alignSourceImages(int generation);
    void alignSourceImagesAsync();

    bool createHDRImage(bool removeGhosts, bool panoramaMode, bool autoLuminance);
    bool createHDRImage(int generation, bool removeGhosts, bool panoramaMode, bool autoLuminance);
    void createHDRImageAsync(bool removeGhosts, bool panoramaMode, bool autoLuminance);

    void cancel();
    void clear();
    void wait();
    bool working() const { return worker_.joinable(); }

    // Stages, public so that they can be tested on their own.
    template <class T>
    void step1(const Buffer2D<T>& pixels, Buffer2D<RGBY>& accumulator, Buffer2D<float>& luminance, int index,
        float average, Buffer2D<float>* reference) const;
    int step1Hdr(const Buffer2D<ColorRGB<float, false>>& source, Buffer2D<RGBY>& accumulator,
        Buffer2D<float>& luminance, const std::function<bool()>& stillCurrent);
    // One synthetic exposure of a float source: every sample times factor, sRGB-encoded, in 16 bits.
    static void syntheticExposure(const Buffer2D<ColorRGB<float, false>>& source, float factor,
        Buffer2D<ColorRGB<unsigned short, false>>& exposure);
    std::unique_ptr<Buffer2D<UV>> convertColor(
        const Buffer2D<RGBY>& accumulator, const Buffer2D<float>& luminance) const;
    void normalize(Buffer2D<float>& luminance, Buffer2D<UV>& chroma, Buffer2D<float>* reference);
    static std::unique_ptr<Buffer2D<unsigned short>> toLuminance16(const Buffer2D<float>& luminance);
    void initBufferHDR(
        Buffer2D<PointHDR>& points, const Buffer2D<unsigned short>& luminance, const Buffer2D<UV>& chroma) const;
    void initBufferHDR(Buffer2D<PointHDR>& points, const Buffer2D<unsigned short>& luminance,
        const Buffer2D<UV>& chroma, int marginX, int marginY) const;
    static void removeMargins(Buffer2D<PointHDR>& points, int marginX, int marginY);
    // The local-contrast stage on the set-up buffer (margins included).
    void step2(
        Buffer2D<PointHDR>& points, bool panorama, int marginX, int marginY, const std::function<bool()>& stillCurrent);
    // Panorama margins for an image of w x h: multiples of 32, 0 outside panorama mode.
    static void panoramaMargins(bool panoramaMode, int w, int h, int& marginX, int& marginY);

    // The engine flags that steer the stages, normally recorded by setSourceImages.
    void setFlags(bool firstIsHdr, bool firstIsRaw, bool singleShot)
    {
        firstIsHdr_ = firstIsHdr;
        firstIsRaw_ = firstIsRaw;
        singleShot_ = singleShot;
    }

    // What the last float fusion did: the synthetic exposures it fused and the ones it had
    // to convert (an exposure that repeats the one before it is not converted again).
    struct FloatFusionWork {
        int exposures = 0;
        int conversions = 0;
    };
    const FloatFusionWork& floatFusionWork() const { return floatFusionWork_; }

    std::shared_ptr<HDRImage> hdrImage;
    QString errorText;

signals:
    void createHDRImageCompleted(bool success);
    void alignSourceImagesCompleted(bool success);
    void mergeSourceImagesCompleted();

private:
    std::function<bool()> stillCurrent(int generation) const;
    bool create(int generation, bool removeGhosts, bool panoramaMode, bool autoLuminance);
    template <class Run> bool guarded(Run run);
    bool current(int generation) const { return generation_.load(std::memory_order_relaxed) == generation; }
    void joinWorker();
    // Null when the series can be fused, else the translated reason.
    QString checkSeries() const;

    std::atomic<int> generation_ { 0 };
    std::thread worker_;
    bool firstIsHdr_ = false;
    bool firstIsRaw_ = false;
    bool singleShot_ = false;
    std::vector<std::shared_ptr<Image>> sourceImages_;
    float* progressValue_ = nullptr;
    float progressStep_ = 0.0f;
    FloatFusionWork floatFusionWork_;
};

static_assert(sizeof(HDREngine::RGBY) == 16, "RGBY is four floats");
static_assert(sizeof(HDREngine::UV) == 4, "UV is two 16-bit values");

template <> struct ResampleChannels<HDREngine::UV> {
    static constexpr int count = 2;
    static constexpr bool reciprocalMean = false;
    using Sum = uint32_t;
    static float get(const HDREngine::UV& e, int c) { return float(c == 0 ? e.cr : e.cb); }
    static void put(HDREngine::UV& e, int c, float v) { (c == 0 ? e.cr : e.cb) = (unsigned short)truncToInt(v); }
    static Sum raw(const HDREngine::UV& e, int c) { return c == 0 ? e.cr : e.cb; }
    static void putSparseMean(HDREngine::UV& e, int c, Sum sum, int n)
    {
        (c == 0 ? e.cr : e.cb) = (unsigned short)(sum / uint32_t(n));
    }
};
