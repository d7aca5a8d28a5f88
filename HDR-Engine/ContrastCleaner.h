#pragma once

// The contrast cleaner: removes artefacts from the three local-contrast layers.
//
// cleanContrast(points, isCurrent, progress, amount) reads Y and the layers in
// words 0, 1 and 2 (As, Ds, Cs, unsigned on the scale of Y) and writes the
// cleaned layers back into the same words. Along lines in ten directions (two
// cycles of five) a layer may not change faster than the luminance does, and at
// every scale the layers take the rank that the luminance has in its window.
// The four lanes of each SSEfloat are the channels Y, As, Cs, Ds of one pixel.
// Bytes 20..31 of every pixel are used as three scratch floats (As, Ds, Cs) and
// hold the last step's values on return. isCurrent is asked by the workers and
// between steps; false stops early and the layers receive the partial average.
// progress, when not null, grows by amount over a complete run, an equal part per
// clean item. Runs on
// all cores, at least two workers. Throws std::bad_alloc when its buffers cannot
// be allocated.

#include "Core/Buffer2D.h"
#include "HDR-Engine/BlurFilter.h"
#include "HDR-Engine/LineBuffers.h"
#include "HDR-Engine/LineGeometry.h"
#include "HDR-Engine/PointHDR.h"
#include "HDR-Engine/SSEfloat.h"

#include <functional>
#include <vector>

void cleanContrast(Buffer2D<PointHDR>& points, const std::function<bool()>& isCurrent, float* progress, float amount);

class ContrastCleaner : private LineGeometry {
public:
    // Sums of the three scratch values over the direction steps of a cycle.
    struct PackOutput {
        static constexpr bool zeroFilled = true;
        float x;
        float y;
        float z;
    };

    // One point of a line: the signal, its smoothed and subsampled version of the current
    // level, and the cleaned version of that.
    struct Input {
        SSEfloat value;
        SSEfloat coarse;
        SSEfloat cleaned;
    };

    struct Output {
        SSEfloat value;
    };

    // The line record handed through the queues.
    struct QData {
        int line;
        int length;
        Input* input;
        Output* output;
    };

    // Byte offsets of the scratch floats.
    static constexpr int scratchAs = 20;
    static constexpr int scratchDs = 24;
    static constexpr int scratchCs = 28;

    // itemStep: what each clean item adds to progress.
    ContrastCleaner(Buffer2D<PointHDR>& buffer, const SSEfloat& weights, const std::function<bool()>& isCurrent,
        float* progress, float itemStep);
    // Frees the line buffers; the cycle's result is written by writeLayers().
    ~ContrastCleaner();
    ContrastCleaner(const ContrastCleaner&) = delete;
    ContrastCleaner& operator=(const ContrastCleaner&) = delete;

    // One direction step (a, b): clean along it, improve across it, then reduceArtefacts().
    void clean(int a, int b);
    // The layer words from the sums of the steps run so far, averaged over five steps; the
    // sums start again from zero for the next cycle.
    void writeLayers();

    // Multi-level cleaning of one line of n points: Output from Input::value.
    void cleanContrast(Input* input, Output* output, int n) const;
    void copyBuffer(Input* input, int n, int level) const;
    void clear(Input* input, int m) const;
    // cleanContrast() and clear() for two lines at once (the same results as one by one).
    void cleanContrastPair(Input* a, Output* outA, int na, Input* b, Output* outB, int nb) const;
    void clearPair(Input* a, int ma, Input* b, int mb) const;
    // cleanContrast() for four lines at once (the same results as one by one).
    void cleanContrastQuad(Input* const* input, Output* const* output, const int* n) const;
    // The widest vectors (512, 256 or 128 bits) the cleaner uses: the widest that
    // Core/CpuFeatures.h allows (AVX-512F, AVX, SSE2). Every width gives the same results.
    static int vectorWidth();
    // Number of subsampled levels above the full one for a line of n points (negative: none).
    static int levelCount(int n);
    // Clean items (one per line) of the two cycles on a width x height buffer.
    static int cleanItemCount(int width, int height);
    void updateBuffer(Input* input, int n, int level) const;
    // Keeps a sorted 21-entry window sorted: removes one copy of out, inserts in (each lane alone).
    void insertionSort(SSEfloat* window, const SSEfloat& out, const SSEfloat& in) const;
    // Change limit along one line of n points, in place on Input::value.
    void improve(Input* input, int n) const;
    void reduceArtefacts();

private:
    // Lines handled together by one improve item.
    static constexpr int kBlock = 16;
    // Lines handled together by one clean item.
    static constexpr int kCleanBlock = 4;

    void clean1(int a);
    void clean2(int a);
    void clean3(int a);
    void clean4(int a);
    void improve1(int a);
    void improve2(int a);
    void improve3(int a);
    void improve4(int a);
    void runPass(Pass pass, int a, bool cleaning);
    void cleanBlock(int g, int step, int end);
    void improveBlock(int g, int step, int end);
    void writeBack(const QData* data, int count);

    void addProgress() const;

    int maxSize_;
    Buffer2D<PointHDR>* buffer_;
    Buffer2D<PackOutput> sums_;
    float* progress_;
    float progressStep_;
    const std::function<bool()>* isCurrent_;
    LineBuffers<QData> buffers_;
    SSEfloat weights_;
    int threads_;
    // One band of reduceArtefacts() per worker: luminance, then the limited values.
    std::vector<AlignedArray<float>> bandMemory_;
    size_t bandHalf_ = 0;
};

static_assert(sizeof(ContrastCleaner::PackOutput) == 12, "PackOutput is three floats");
static_assert(sizeof(ContrastCleaner::Input) == 48, "Input is three vectors");
static_assert(sizeof(ContrastCleaner::Output) == 16, "Output is one vector");
