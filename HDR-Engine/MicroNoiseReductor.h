#pragma once

// Micro noise reduction: the first operation of the local-contrast stage.
//
// microNoiseReduction(points) rewrites word Y of every pixel with its luminance
// (word FB) minus an edge-preserving correction gathered along eight directions,
// sixteen pixels deep. Only Y is written and only FB is read, so the buffer is
// processed in place. Runs on all cores (at least two workers), cannot be
// cancelled; throws std::bad_alloc when its tiles cannot be allocated.

#include "Core/Buffer2D.h"
#include "HDR-Engine/PointHDR.h"
#include "HDR-Engine/SSEfloat.h"
#include "HDR-Engine/WorkQueue.h"

#include <vector>

void microNoiseReduction(Buffer2D<PointHDR>& points);

class MicroNoiseReductor {
public:
    explicit MicroNoiseReductor(Buffer2D<PointHDR>& buffer);
    ~MicroNoiseReductor();
    MicroNoiseReductor(const MicroNoiseReductor&) = delete;
    MicroNoiseReductor& operator=(const MicroNoiseReductor&) = delete;

    // Processes every 96 x 96 block of the buffer.
    void reduction();

    // A 96 x 96 block with a 16-pixel apron, and the block's results.
    static constexpr int blockSize = 96;
    static constexpr int apron = 16;
    static constexpr int inputSide = blockSize + 2 * apron;

    // Single-pixel form, every neighbour coordinate clamped to the buffer: the contribution
    // of direction (dx, dy) for pixel (x, y).
    float noiseReduction(int x, int y, int dx, int dy) const;

private:
    struct Block {
        int x;
        int y;
        unsigned short* input;
        unsigned short* output;
    };

    void reduction(int x, int y, unsigned short* tile);
    void noiseReduction(const unsigned short* input, unsigned short* output) const;
    void noiseReduction(const unsigned short* input, int x, int y, int dx, int dy, SSEfloat& acc) const;
    void noiseReduction(int x0, int y0) const;
    float noiseReduction(const unsigned short* input, int x, int y, int dx, int dy) const;

    void fillInput(int x0, int y0, unsigned short* tile) const;
    void writeOutput(const Block& block) const;

    Buffer2D<PointHDR>& buffer_;
    int threads_;
    WorkQueue<unsigned short*> freeInputs_;
    WorkQueue<unsigned short*> freeOutputs_;
    std::vector<unsigned short*> inputTiles_;
    std::vector<unsigned short*> outputTiles_;
    WorkQueue<Block> filledQueue_;
    WorkQueue<Block> doneQueue_;
};
