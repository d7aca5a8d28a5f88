#pragma once

// What the micro noise reduction's block loop shares with its instruction-set variants:
// the directions, the depth and the weights of the correction, and the variants' entries.

namespace MicroNoiseBlock {

constexpr int kDepth = 16;
constexpr int kDirections[8][2]
    = { { -1, -1 }, { 0, -1 }, { 1, -1 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { -1, 1 }, { -1, 0 } };
constexpr float kInv257 = 0.0038910506f;

// Weight of the neighbour k steps away: 32 / k (w[0] unused).
struct Weights {
    float w[kDepth + 1];
};
constexpr Weights makeWeights()
{
    Weights weights {};
    for (int k = 1; k <= kDepth; ++k)
        weights.w[k] = 32.0f / float(k);
    return weights;
}
constexpr Weights kWeights = makeWeights();

// The loop over a 96 x 96 block with its 16-pixel apron, sixteen lanes at a time; the
// same operations in the same order as the four-lane loop, so the same results. Only
// called when the processor has AVX-512F.
void blockAvx512(const unsigned short* input, unsigned short* output);

} // namespace MicroNoiseBlock
