// The document the stream and turn benchmarks share: a photograph-like picture with smooth
// light, fine deterministic texture, layers close to Y and two masks painted over parts of it,
// in the stream's quantisation as the engine leaves it.
#pragma once

#include "HDR-Engine/HDRImage.h"
#include "common/TiledPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

inline std::shared_ptr<HDRImage> streamImage(int w, int h)
{
    auto image = tiledPicture(w, h, [w, h](int x, int y, PointHDR& p) {
        const float u = float(x) / float(w), v = float(y) / float(h);
        uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
        n = (n ^ (n >> 13)) * 1274126177u;
        const int grain = int(n >> 24) - 128;
        const int Y = std::clamp(
            int(30000.0f + 20000.0f * std::sin(3.0f * u + 2.0f * v) * std::cos(4.0f * v)) + grain * 8, 0, 65535);
        p.Y = (unsigned short)Y;
        p.layer0 = (unsigned short)std::clamp(Y + grain * 4 + 500, 0, 65535);
        p.layer1 = (unsigned short)std::clamp(Y - grain * 3, 0, 65535);
        p.layer2 = (unsigned short)std::clamp(Y + int(900.0f * std::sin(9.0f * u)), 0, 65535);
        p.detail = (unsigned short)std::clamp(Y + grain * 6, 0, 65535);
        p.Cr = (unsigned short)(32768 + int(4000.0f * std::sin(5.0f * v)) + grain);
        p.Cb = (unsigned short)(32768 + int(3000.0f * std::cos(6.0f * u)) - grain);
        p.masks[0] = (unsigned char)std::clamp(int(255.0f * (1.0f - 2.0f * v)), 0, 255);
        const float dx = u - 0.6f, dy = v - 0.4f;
        p.masks[1] = (unsigned char)std::clamp(int(255.0f * (1.0f - 4.0f * std::sqrt(dx * dx + dy * dy))), 0, 255);
    });
    image->normalizeForCompressing();
    return image;
}
