#pragma once

// The contrast increaser: the three local-contrast layers of the HDR picture
// from its 16-bit luminance.
//
// increaseContrast(points, panorama, marginX, marginY, isCurrent, progress, amount)
// reads word Y of every pixel and overwrites words 0, 1 and 2 (As, Ds, Cs) with
// unsigned layers on the scale of Y; nothing else changes. The image is walked
// along straight lines in ten directions, four lines at a time as the lanes of
// an SSEfloat; every line is stretched against envelopes tracked over a
// geometric series of radii, and the ten results per pixel are averaged.
// isCurrent is asked by the workers (false: the rest is skipped, and the layers
// receive the partial sums divided by 10); progress, when not null, grows by
// amount over a complete run, an equal part per line item. Runs on all cores, at least two workers.
// Throws std::bad_alloc when its buffers cannot be allocated.

#include "Core/Buffer2D.h"
#include "HDR-Engine/BlurFilter.h"
#include "HDR-Engine/LineBuffers.h"
#include "HDR-Engine/LineGeometry.h"
#include "HDR-Engine/PointHDR.h"
#include "HDR-Engine/SSEfloat.h"

#include <cstdint>
#include <functional>
#include <vector>

void increaseContrast(Buffer2D<PointHDR>& points, bool panorama, int marginX, int marginY,
    const std::function<bool()>& isCurrent, float* progress, float amount);

class ContrastIncreaser : private LineGeometry {
public:
    // Three direction sums packed in one word: bits 0..19, 20..39 and 40..63.
    struct PackOutput {
        static constexpr bool zeroFilled = true;
        uint64_t sums;
    };

    // One sample of four lines, on the 0..65535 scale.
    struct Input {
        SSEfloat value; // the sample; after preparation the halo-reduced sample
        SSEfloat low; // tent-smoothed sample, then the lower envelope pyramid
        SSEfloat high; // the upper envelope pyramid
        SSEfloat raw; // the sample before halo reduction
    };

    // The three results of one sample of four lines.
    struct Output {
        SSEfloat forAs;
        SSEfloat forCs;
        SSEfloat forDs;
    };

    // The line record handed through the queues.
    struct QData {
        int line;
        int length;
        Input* input;
        Output* output;
    };

    ContrastIncreaser(Buffer2D<PointHDR>& buffer, bool panorama, int marginX, int marginY,
        const std::function<bool()>& isCurrent, float* progress, float amount);
    // Frees the line buffers; the layers are written by writeLayers().
    ~ContrastIncreaser();
    ContrastIncreaser(const ContrastIncreaser&) = delete;
    ContrastIncreaser& operator=(const ContrastIncreaser&) = delete;

    // One direction (a, b): b = 1 runs increase1(a) and increase2(a), else increase3(b) and increase4(b).
    void increase(int a, int b);
    // Words 0, 1 and 2 of every pixel from the sums of the directions run so far, divided by 10.
    void writeLayers();

    struct Index {
        int level;
        int radius;
    };
    // The radius list for a buffer whose shorter side is margin (also the scale reference):
    // count entries (pyramid level, radius) in increasing order, the first small of them
    // used for the Cs layer, and the highest level among them.
    struct RadiusList {
        Index indexes[256];
        int count = 0;
        int small = 0;
        int maxLevel = 0;
    };
    static RadiusList radiusList(int margin, int scaleSize);
    // Pyramid level of a radius v (0 .. 65535).
    static int levelOf(int v);
    // Line items of the ten directions on a width x height buffer; each adds an equal part
    // of the entry's amount to the progress.
    static int itemCount(int width, int height);

    // Halo reduction and envelope pyramid of one line of length samples (plus the extensions).
    void updateBuffer(Input* input, int length) const;
    void haloReduction(Input* input, int size) const;
    // The per-sample radius loop of one line, with the widest instruction set available.
    void increaseContrast(Input* input, Output* output, int length) const;

    // The instruction sets of the radius loop; all give identical results. Available: the
    // processor has the set and the process-wide cap (Core/CpuFeatures.h) allows it.
    enum class Kernel { Sse2, Avx, Avx512 };
    static bool kernelAvailable(Kernel kernel);
    static Kernel bestKernel();
    void increaseContrast(Input* input, Output* output, int length, Kernel kernel) const;
    void normalize(const QData& data, Kernel kernel) const;
    // Post-processing of a computed line before its write-back; with kernel Avx or Avx512
    // the tents of its two fields run side by side (identical results).
    void normalize(const QData& data) const;

private:
    void increase1(int a);
    void increase2(int a);
    void increase3(int a);
    void increase4(int a);
    void runPass(Pass pass, int a);
    void lineItem(int g);
    void increase(QData& data);
    void writeBack(const QData& data);

    // Start of lane j of the line with item value g in the running pass; replaced tells
    // whether the start lies outside the buffer (the lane is then never written back).
    void laneStart(int g, int j, int& x, int& y, bool& replaced) const;
    void fill(Input* input, const int* x0, const int* y0, const int* lengths, int lastPoint) const;
    int msize() const { return margin_ + 64; }
    SSEfloat* ring() const;
    SSEfloat* samples() const;
    void addProgress() const;

    Index indexes_[256];
    int indexesCount_ = 0;
    int smallCount_ = 0;
    int maxLevel_ = 0;
    bool panorama_;
    int marginX_;
    int marginY_;
    int margin_;
    int maxSize_;
    int scaleSize_;
    Buffer2D<PointHDR>* buffer_;
    Buffer2D<unsigned short> luminance_;
    Buffer2D<PackOutput> sums_;
    float* progress_;
    float progressStep_;
    const std::function<bool()>* isCurrent_;
    LineBuffers<QData> buffers_;
    int threads_;

    // Per-worker rings of the tent filter.
    int ringSize_ = 1;
    AlignedArray<SSEfloat> rings_;
    // Per level the largest radius sampled on it (-1: none), and the per-worker arrays of
    // the envelope samples the radii reach, scaled to 0..255.
    int levelReach_[32];
    size_t samplesSize_ = 0;
    AlignedArray<SSEfloat> samples_;
};

static_assert(sizeof(ContrastIncreaser::PackOutput) == 8, "PackOutput is one 64-bit word");
static_assert(sizeof(ContrastIncreaser::Input) == 64, "Input is four vectors");
static_assert(sizeof(ContrastIncreaser::Output) == 48, "Output is three vectors");
