#include "HDR-Engine/MicroNoiseReductor.h"

#include "Core/Parallel.h"

#include <algorithm>
#include <immintrin.h>
#include <new>

namespace {

constexpr int kDepth = 16;
constexpr int kDirections[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
constexpr float kInv257 = 0.0038910506f;

struct Weights {
    float w[kDepth + 1];
    Weights()
    {
        w[0] = 0.0f;
        for (int k = 1; k <= kDepth; ++k)
            w[k] = 32.0f / float(k);
    }
};
const Weights kWeights;

inline PointHDR& at(Buffer2D<PointHDR>& b, int x, int y)
{
    return b.tiles_.get()[(y >> 5) * b.tilesX_ + (x >> 5)].data[((y & 31) << 5) | (x & 31)];
}

// Centre value on the 0..255 scale, offset so that the denominators stay positive.
inline SSEfloat centre(const SSEfloat& v)
{
    return v / SSEfloat(257.0f) + SSEfloat(0.001f);
}

// One term of a direction's sum, for neighbour values h already on the 0..255 scale.
inline SSEfloat term(const SSEfloat& f, const SSEfloat& h, float w)
{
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

// The block loop sixteen lanes wide with AVX-512 (no FMA: the same operations in the same
// order as the four-lane form, so the same results).
// (GCC 12's AVX-512 headers warn about their own undefined pass-through operands.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
// Sixteen consecutive unsigned 16-bit values as floats.
__attribute__((target("avx512f"), always_inline)) inline __m512 load16(const unsigned short* p)
{
    return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
}

__attribute__((target("avx512f"))) void blockAvx512(const unsigned short* input, unsigned short* output)
{
    constexpr int side = MicroNoiseReductor::inputSide, apron = MicroNoiseReductor::apron;
    constexpr int blockSize = MicroNoiseReductor::blockSize;
    const __m512 inv257 = _mm512_set1_ps(kInv257), four = _mm512_set1_ps(4.0f), sixteen = _mm512_set1_ps(16.0f);
    for (int y = 0; y < blockSize; ++y) {
        for (int x = 0; x < blockSize; x += 16) {
            const unsigned short* c = input + (y + apron) * side + x + apron;
            const __m512 f = _mm512_add_ps(_mm512_div_ps(load16(c), _mm512_set1_ps(257.0f)), _mm512_set1_ps(0.001f));
            const __m512 f16 = _mm512_mul_ps(sixteen, f);
            __m512 acc = _mm512_setzero_ps();
            for (const auto& d : kDirections) {
                acc = _mm512_add_ps(acc, f16);
                const int stride = d[1] * side + d[0];
                for (int k = 1; k <= kDepth; ++k) {
                    const __m512 h = _mm512_mul_ps(load16(c + k * stride), inv257);
                    const __m512 diff = _mm512_sub_ps(f, h);
                    const __m512 num = _mm512_mul_ps(_mm512_min_ps(f, h), _mm512_mul_ps(_mm512_set1_ps(kWeights.w[k]), diff));
                    const __m512 den = _mm512_mul_ps(_mm512_max_ps(f, h), _mm512_add_ps(_mm512_mul_ps(diff, diff), four));
                    acc = _mm512_sub_ps(acc, _mm512_div_ps(num, den));
                }
            }
            __m512 v = _mm512_mul_ps(acc, _mm512_set1_ps(0.0078125f));
            v = _mm512_min_ps(_mm512_set1_ps(255.0f), v);
            v = _mm512_max_ps(v, _mm512_setzero_ps());
            const __m512i out = _mm512_cvttps_epi32(_mm512_mul_ps(v, _mm512_set1_ps(257.0f)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + y * blockSize + x), _mm512_cvtepi32_epi16(out));
        }
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

bool haveAvx512()
{
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    return avx512;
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
    for (unsigned short* p : inputTiles_)
        freeTile(p);
    for (unsigned short* p : outputTiles_)
        freeTile(p);
}

void MicroNoiseReductor::reduction()
{
    const int width = buffer_.width_, height = buffer_.height_;
    const int blocksX = (width + blockSize - 1) / blockSize;
    const int blocksY = (height + blockSize - 1) / blockSize;
    if (blocksX <= 0 || blocksY <= 0)
        return;
    const bool partialX = width % blockSize > 0;
    const bool partialY = height % blockSize > 0;
    parallel_for_(0, blocksX * blocksY, 1, [=](int i) {
        const int c = i % blocksX, r = i / blocksX;
        const int x0 = blockSize * c, y0 = blockSize * r;
        if ((c == blocksX - 1 && partialX) || (r == blocksY - 1 && partialY)) {
            noiseReduction(x0, y0);
        } else {
            unsigned short* tile = nullptr;
            freeInputs_.pop(tile);
            fillInput(x0, y0, tile);
            reduction(x0, y0, tile);
        }
        Block done;
        while (doneQueue_.tryPop(done)) {
            writeOutput(done);
            freeOutputs_.push(done.output);
        }
    }, unsigned(threads_));
}

void MicroNoiseReductor::reduction(int x, int y, unsigned short* tile)
{
    filledQueue_.push(Block{x, y, tile, nullptr});
    Block block;
    while (filledQueue_.tryPop(block)) {
        unsigned short* output = nullptr;
        freeOutputs_.pop(output);
        noiseReduction(block.input, output);
        freeInputs_.push(block.input);
        doneQueue_.push(Block{block.x, block.y, block.input, output});
    }
}

void MicroNoiseReductor::fillInput(int x0, int y0, unsigned short* tile) const
{
    const int width = buffer_.width_, height = buffer_.height_;
    for (int i = 0; i < inputSide; ++i) {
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
    if (haveAvx512()) {
        blockAvx512(input, output);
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

void MicroNoiseReductor::noiseReduction(const unsigned short* input, int x, int y, int dx, int dy,
                                        SSEfloat& acc) const
{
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
        const int px = std::clamp(x + k * dx, 0, width - 1);
        const int py = std::clamp(y + k * dy, 0, height - 1);
        const float h = float(at(buffer_, px, py).word(PointHDRWord::FB)) * kInv257;
        c -= termScalar(f, h, kWeights.w[k]);
    }
    return c;
}
