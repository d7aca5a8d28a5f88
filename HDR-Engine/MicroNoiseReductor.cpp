/*
 * Cuts the buffer into 96 x 96 blocks and computes each pixel's Y from FB values up to sixteen
 * steps away. A whole block is copied into an input tile, queued, computed into an output tile and
 * queued again for writing back; a block cut off by the right or bottom edge is computed straight
 * into the buffer. Workers share the queues, so one may compute or write a block that another
 * filled. Used tiles return to their free queue, which bounds the memory.
 */
#include "HDR-Engine/MicroNoiseReductor.h"

#include "Core/CpuFeatures.h"
#include "Core/Parallel.h"
#include "HDR-Engine/MicroNoiseBlock.h"

#include <algorithm>
#include <new>

namespace {

using namespace MicroNoiseBlock;

inline PointHDR& at(Buffer2D<PointHDR>& b, int x, int y)
{
    return elementOf(b, x, y);
}

// Centre value on the 0..255 scale, offset so that the denominators stay positive.
inline SSEfloat centre(const SSEfloat& v)
{
    return v / SSEfloat(257.0f) + SSEfloat(0.001f);
}

// One term of a direction's sum, for neighbour values h already on the 0..255 scale.
inline SSEfloat term(const SSEfloat& f, const SSEfloat& h, float w)
{
    // The factor d / (d * d + 4) peaks at a difference of 2 and then falls, so small ripples are
    // smoothed while strong edges barely move. With f = 100, h = 98 and w = 32 the term is 98 * 64
    // / (100 * 8) = 7.84.
    const SSEfloat d = f - h;
    return (min(f, h) * (w * d)) / (max(f, h) * (d * d + SSEfloat(4.0f)));
}

inline float termScalar(float f, float h, float w)
{
    const float d = f - h;
    return (std::min(f, h) * (w * d)) / (std::max(f, h) * (d * d + 4.0f));
}

// Sum of the eight contributions to the new 16-bit luminance.
inline unsigned short finish(float sum)
{
    // Eight directions each start from 16 f, 128 f together, so the factor 1 / 128 returns to the
    // 0..255 scale. The clamps keep the product within 255 * 257 = 65535 before the fraction is
    // cut off.
    float s = sum * 0.0078125f;
    s = std::min(255.0f, s);
    s = std::max(s, 0.0f);
    return (unsigned short)int(s * 257.0f);
}

inline void finish(const SSEfloat& acc, int32_t out[4])
{
    SSEfloat s = acc * 0.0078125f;
    s = min(SSEfloat(255.0f), s);
    s = max(s, SSEfloat::zero());
    truncateTo(s * 257.0f, out);
}

unsigned short* allocateTile(size_t values)
{
    return static_cast<unsigned short*>(::operator new(values * sizeof(unsigned short), std::align_val_t(16)));
}

void freeTile(unsigned short* p)
{
    ::operator delete(p, std::align_val_t(16));
}

} // namespace

void microNoiseReduction(Buffer2D<PointHDR>& points)
{
    MicroNoiseReductor reductor(points);
    reductor.reduction();
}

MicroNoiseReductor::MicroNoiseReductor(Buffer2D<PointHDR>& buffer)
    : buffer_(buffer)
    , threads_(std::max(2, int(hardwareThreads())))
{
    // The destructor does not run when the constructor throws, so the catch block frees what
    // exists. Each null slot is in place before its allocation, so a failing one leaves a null to
    // skip.
    try {
        inputTiles_.reserve(size_t(2 * threads_));
        outputTiles_.reserve(size_t(2 * threads_));
        for (int i = 0; i < 2 * threads_; ++i) {
            inputTiles_.push_back(nullptr);
            inputTiles_.back() = allocateTile(size_t(inputSide) * inputSide);
            outputTiles_.push_back(nullptr);
            outputTiles_.back() = allocateTile(size_t(blockSize) * blockSize);
        }
    } catch (...) {
        for (unsigned short* p : inputTiles_)
            if (p)
                freeTile(p);
        for (unsigned short* p : outputTiles_)
            if (p)
                freeTile(p);
        throw;
    }
    for (unsigned short* p : inputTiles_)
        freeInputs_.push(p);
    for (unsigned short* p : outputTiles_)
        freeOutputs_.push(p);
}

MicroNoiseReductor::~MicroNoiseReductor()
{
    // Frees through the vectors, which list every tile whichever queue last held it.
    for (unsigned short* p : inputTiles_)
        freeTile(p);
    for (unsigned short* p : outputTiles_)
        freeTile(p);
}

void MicroNoiseReductor::reduction()
{
    const int width = buffer_.width_, height = buffer_.height_;
    // Rounds up: width 200 gives three columns, the last 8 pixels wide. An empty buffer gives 0
    // and returns below.
    const int blocksX = (width + blockSize - 1) / blockSize;
    const int blocksY = (height + blockSize - 1) / blockSize;
    if (blocksX <= 0 || blocksY <= 0)
        return;
    const bool partialX = width % blockSize > 0;
    const bool partialY = height % blockSize > 0;
    parallel_for_(
        0, blocksX * blocksY, 1,
        [=](int i) {
            const int c = i % blocksX, r = i / blocksX;
            const int x0 = blockSize * c, y0 = blockSize * r;
            // writeOutput stores all 96 x 96 results without a bounds check, so a cut-off block
            // must not take the tile path.
            if ((c == blocksX - 1 && partialX) || (r == blocksY - 1 && partialY)) {
                noiseReduction(x0, y0);
            } else {
                unsigned short* tile = nullptr;
                freeInputs_.pop(tile);
                fillInput(x0, y0, tile);
                reduction(x0, y0, tile);
            }
            Block done;
            // Takes whatever is finished, from any worker. Since a worker drains after it has
            // pushed, no result is left behind when the loop ends.
            while (doneQueue_.tryPop(done)) {
                writeOutput(done);
                freeOutputs_.push(done.output);
            }
        },
        unsigned(threads_));
}

void MicroNoiseReductor::reduction(int x, int y, unsigned short* tile)
{
    filledQueue_.push(Block { x, y, tile, nullptr });
    Block block;
    while (filledQueue_.tryPop(block)) {
        unsigned short* output = nullptr;
        freeOutputs_.pop(output);
        noiseReduction(block.input, output);
        // The input is reusable as soon as its results exist. The done entry still carries its
        // pointer, but the tile may already be refilled, so only output may be read from there.
        freeInputs_.push(block.input);
        doneQueue_.push(Block { block.x, block.y, block.input, output });
    }
}

void MicroNoiseReductor::fillInput(int x0, int y0, unsigned short* tile) const
{
    const int width = buffer_.width_, height = buffer_.height_;
    for (int i = 0; i < inputSide; ++i) {
        // Clamping repeats the border pixels: at x0 = 0 the columns j = 0..16 all read x = 0.
        const int y = std::clamp(y0 + i - apron, 0, height - 1);
        unsigned short* row = tile + i * inputSide;
        for (int j = 0; j < inputSide; ++j) {
            const int x = std::clamp(x0 + j - apron, 0, width - 1);
            row[j] = at(buffer_, x, y).word(PointHDRWord::FB);
        }
    }
}

void MicroNoiseReductor::writeOutput(const Block& block) const
{
    for (int i = 0; i < blockSize; ++i) {
        const unsigned short* row = block.output + i * blockSize;
        for (int j = 0; j < blockSize; ++j)
            at(buffer_, block.x + j, block.y + i).setWord(PointHDRWord::Y, row[j]);
    }
}

void MicroNoiseReductor::noiseReduction(const unsigned short* input, unsigned short* output) const
{
    static_assert(blockSize % 16 == 0, "whole sixteen-lane groups");
    if (CpuFeatures::usable(Isa::Avx512)) {
        MicroNoiseBlock::blockAvx512(input, output);
        return;
    }
    for (int y = 0; y < blockSize; ++y) {
        for (int x = 0; x < blockSize; x += 4) {
            SSEfloat acc = SSEfloat::zero();
            for (const auto& d : kDirections)
                noiseReduction(input, x, y, d[0], d[1], acc);
            int32_t out[4];
            finish(acc, out);
            for (int j = 0; j < 4; ++j)
                output[y * blockSize + x + j] = (unsigned short)out[j];
        }
    }
}

void MicroNoiseReductor::noiseReduction(const unsigned short* input, int x, int y, int dx, int dy, SSEfloat& acc) const
{
    // The farthest read, 16 steps from pixel 95, is at index 95 + 16 + 16 = 127, the last of a
    // tile row, so kDepth must not exceed apron.
    const unsigned short* c = input + (y + apron) * inputSide + x + apron;
    const SSEfloat f = centre(SSEfloat::fromUShorts(c));
    acc += 16.0f * f;
    for (int k = 1; k <= kDepth; ++k) {
        const SSEfloat h = SSEfloat::fromUShorts(c + k * dy * inputSide + k * dx) * kInv257;
        acc -= term(f, h, kWeights.w[k]);
    }
}

void MicroNoiseReductor::noiseReduction(int x0, int y0) const
{
    // The block's values with the apron, coordinates clamped to the buffer: inside it they
    // are the values the buffer forms read, with or without their clamps.
    alignas(16) unsigned short tile[inputSide * inputSide];
    fillInput(x0, y0, tile);
    const int width = buffer_.width_, height = buffer_.height_;
    for (int y = y0; y < y0 + blockSize && y < height; ++y) {
        for (int x = x0; x < x0 + blockSize && x < width; x += 4) {
            // Four pixels go together only when all of them have 16 neighbours inside the buffer
            // on each side; with width 200 the last such group starts at x = 180. Other groups go
            // pixel by pixel and stop at the buffer's edge.
            if (y >= apron && y < height - apron && x >= apron && x + 3 < width - apron) {
                SSEfloat acc = SSEfloat::zero();
                for (const auto& d : kDirections)
                    noiseReduction(tile, x - x0, y - y0, d[0], d[1], acc);
                int32_t out[4];
                finish(acc, out);
                for (int j = 0; j < 4; ++j)
                    at(buffer_, x + j, y).setWord(PointHDRWord::Y, (unsigned short)out[j]);
            } else {
                for (int xi = x; xi < x + 4 && xi < x0 + blockSize && xi < width; ++xi) {
                    float sum = 0.0f;
                    for (const auto& d : kDirections)
                        sum += noiseReduction(tile, xi - x0, y - y0, d[0], d[1]);
                    at(buffer_, xi, y).setWord(PointHDRWord::Y, finish(sum));
                }
            }
        }
    }
}

float MicroNoiseReductor::noiseReduction(const unsigned short* input, int x, int y, int dx, int dy) const
{
    const unsigned short* c = input + (y + apron) * inputSide + x + apron;
    const float f = float(*c) / 257.0f + 0.001f;
    // Each direction has its own sum here, while the vector form runs one total through all eight,
    // so the last bits may round differently.
    float sum = 16.0f * f;
    for (int k = 1; k <= kDepth; ++k) {
        const float h = float(c[k * dy * inputSide + k * dx]) * kInv257;
        sum -= termScalar(f, h, kWeights.w[k]);
    }
    return sum;
}

float MicroNoiseReductor::noiseReduction(int x, int y, int dx, int dy) const
{
    const int width = buffer_.width_, height = buffer_.height_;
    const float f = float(at(buffer_, x, y).word(PointHDRWord::FB)) / 257.0f + 0.001f;
    float c = 16.0f * f;
    for (int k = 1; k <= kDepth; ++k) {
        // Each coordinate is clamped by itself, as in fillInput, so a diagonal that leaves the
        // buffer slides along its edge.
        const int px = std::clamp(x + k * dx, 0, width - 1);
        const int py = std::clamp(y + k * dy, 0, height - 1);
        const float h = float(at(buffer_, px, py).word(PointHDRWord::FB)) * kInv257;
        c -= termScalar(f, h, kWeights.w[k]);
    }
    return c;
}
