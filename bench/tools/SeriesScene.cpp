/*
 * Describes a synthetic exposure series, keeps it as a text file and renders its frames.
 * renderFrame maps each frame pixel back to a scene point, asks sceneRadiance for the light there,
 * lays the moving disc over it, then applies gain, noise and gamma. The scene comes from hashed
 * coordinates and fixed seeds, with no generator state, so frames agree on its content and rows
 * can be computed in any order. The size must be set before placeMarkers, and the markers placed
 * before rendering, or they will be missing from the frames.
 */
#include "SeriesScene.h"

#include "Core/Parallel.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int markerHalf = 20; // half side of the dark marker patch
constexpr float markerSigma = 2.5f; // spot radius
// With gains of 0.25, 1 and 4 the peak becomes about 0.75, 3 and 12, so the two brighter frames
// clip it.
constexpr float markerPeak = 3.0f; // spot radiance: unclipped in the darkest frame

// Unsigned arithmetic wraps, so negative coordinates are valid input. The result depends on the
// arguments alone, which keeps the scene repeatable.
uint32_t hash2(int x, int y, uint32_t seed)
{
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ (seed + 1u) * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    h *= 0x27d4eb2du;
    h ^= h >> 16;
    return h;
}

float lattice(int x, int y, uint32_t seed)
{
    // The low 24 bits map to [-1, 1]: 0 gives -1 and 0xffffff gives 1.
    return float(hash2(x, y, seed) & 0xffffffu) * (2.0f / 16777215.0f) - 1.0f;
}

float valueNoise(float u, float v, uint32_t seed)
{
    // floor, not truncation, keeps cells even across zero: u = -0.25 lies in cell -1 with fraction
    // 0.75.
    const float fu = std::floor(u), fv = std::floor(v);
    const int x = int(fu), y = int(fv);
    float a = u - fu, b = v - fv;
    // Smoothstep has zero slope at 0 and 1, so no creases show along cell borders; 0.25 becomes
    // about 0.156.
    a = a * a * (3.0f - 2.0f * a);
    b = b * b * (3.0f - 2.0f * b);
    const float top = lattice(x, y, seed) + a * (lattice(x + 1, y, seed) - lattice(x, y, seed));
    const float bottom = lattice(x, y + 1, seed) + a * (lattice(x + 1, y + 1, seed) - lattice(x, y + 1, seed));
    return top + b * (bottom - top);
}

// Octaves from scale pixels down to about 2 pixels; roughly in [-1, 1].
float fractal(float u, float v, float scale, uint32_t seed, float falloff = 0.7f)
{
    float sum = 0.0f, amplitude = 1.0f, norm = 0.0f;
    // A scale of 6 gives three octaves, at 6, 3 and 1.5 pixels. The seed step gives each octave
    // its own lattice.
    for (uint32_t o = 0; scale >= 1.5f; ++o, scale *= 0.5f, amplitude *= falloff) {
        sum += amplitude * valueNoise(u / scale, v / scale, seed + o * 101u);
        norm += amplitude;
    }
    // norm stays zero when scale starts below 1.5. The factor 1.6 widens the range, so the result
    // can pass 1.
    return norm > 0.0f ? sum / norm * 1.6f : 0.0f;
}

float unitNoise(int x, int y, uint32_t seed)
{
    return float(hash2(x, y, seed) & 0xffffu) / 65535.0f - 0.5f;
}

} // namespace

void SeriesDescription::placeMarkers()
{
    // Clearing first lets a second call replace the markers instead of doubling them. Whole-pixel
    // places put each spot's peak on a pixel of the unshifted frame: 0.12 of width 6000 is 720.
    markers.clear();
    const float xs[] = { 0.12f, 0.37f, 0.63f, 0.88f };
    const float ys[] = { 0.15f, 0.48f, 0.88f };
    for (float fy : ys)
        for (float fx : xs)
            markers.push_back({ std::round(fx * float(width)), std::round(fy * float(height)) });
}

// Keystone counts as a shift because it moves the top corners by that much. No frames give 0; a
// largest value of 2.3 gives 3.
int SeriesDescription::maxShift() const
{
    float m = 0.0f;
    for (const SeriesFrame& f : frames)
        m = std::max({ m, std::fabs(f.dx), std::fabs(f.dy), std::fabs(f.keystone) });
    return int(std::ceil(m));
}

// The word order and count of each line must match what read expects. QSaveFile replaces the
// target at commit, so a failure before that leaves an old file as it was.
bool SeriesDescription::write(QString const& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << "# Synthetic series. Frame pixel (x, y) of a frame shifted by (dx, dy) shows scene point\n"
           "# (x - dx, y - dy); keystone: top corners moved inward by that many pixels. Frame 0 is the\n"
           "# unshifted reference. Markers are in scene (= frame 0) pixels.\n";
    out << "size " << width << " " << height << "\n";
    for (size_t i = 0; i < frames.size(); ++i) {
        const SeriesFrame& f = frames[i];
        out << "frame " << i << " gain " << f.gain << " shift " << f.dx << " " << f.dy << " keystone " << f.keystone
            << " disc " << f.discX << " " << f.discY << "\n";
    }
    for (const SeriesMarker& m : markers)
        out << "marker " << m.x << " " << m.y << "\n";
    // The stream buffers its text; it has to reach the file before commit.
    out.flush();
    return file.commit();
}

bool SeriesDescription::read(QString const& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = "cannot open " + path;
        return false;
    }
    width = height = 0;
    frames.clear();
    markers.clear();
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList w = in.readLine().split(' ', Qt::SkipEmptyParts);
        if (w.isEmpty() || w[0].startsWith('#'))
            continue;
        if (w[0] == "size" && w.size() == 3) {
            width = w[1].toInt();
            height = w[2].toInt();
        } else if (w[0] == "frame" && w.size() == 12) {
            // The line splits into 12 words, with values at 3, 5, 6, 8, 10 and 11. The written
            // index, word 1, is not used: line order numbers the frames. A value that does not
            // parse becomes 0.
            SeriesFrame f;
            f.gain = w[3].toFloat();
            f.dx = w[5].toFloat();
            f.dy = w[6].toFloat();
            f.keystone = w[8].toFloat();
            f.discX = w[10].toFloat();
            f.discY = w[11].toFloat();
            frames.push_back(f);
        } else if (w[0] == "marker" && w.size() == 3) {
            markers.push_back({ w[1].toFloat(), w[2].toFloat() });
        } else {
            *error = "bad line in " + path + ": " + w.join(' ');
            return false;
        }
    }
    // Markers may be absent, but a size and at least one frame are required.
    if (width <= 0 || height <= 0 || frames.empty()) {
        *error = "incomplete series description " + path;
        return false;
    }
    return true;
}

// Layers are applied in order and markers come last, replacing whatever lies under them. Points
// outside the picture are valid and continue the pattern, which shifted frames need at their
// edges.
void sceneRadiance(SeriesDescription const& series, float u, float v, float rgb[3])
{
    const float W = float(series.width), H = float(series.height);
    // The horizon varies with u alone, so each column has one border between sky and ground.
    const float horizon = H * (0.33f + 0.05f * fractal(u, 0.0f, W / 4.0f, 11u, 0.5f));
    if (v < horizon) {
        // Sky: bright enough that the brightest frame clips it; clouds and a sun.
        const float t = std::clamp(v / std::max(1.0f, horizon), 0.0f, 1.0f);
        const float base = 1.3f + 0.9f * t;
        const float cloud = std::max(0.0f, fractal(u * 0.7f, v * 1.6f, W / 6.0f, 23u, 0.55f));
        rgb[0] = base * 0.62f + 3.0f * cloud;
        rgb[1] = base * 0.80f + 3.0f * cloud;
        rgb[2] = base * 1.15f + 3.1f * cloud;
        const float sx = u - 0.78f * W, sy = v - 0.1f * H, r = 0.035f * H;
        const float d2 = (sx * sx + sy * sy) / (r * r);
        // The halo falls from 6 at the disc's rim to 0.375 at four radii, where it is cut off.
        if (d2 < 16.0f) {
            const float sun = d2 < 1.0f ? 60.0f : 6.0f / d2;
            rgb[0] += sun;
            rgb[1] += sun * 0.95f;
            rgb[2] += sun * 0.8f;
        }
    } else {
        // Ground: log-normal texture at all scales, tinted by slow noise, with shadows.
        const float texture = fractal(u, v, 900.0f, 37u);
        const float tint = fractal(u, v, 1400.0f, 53u, 0.5f);
        const float shade = fractal(u, v, 1800.0f, 71u, 0.45f);
        // Texture 1 gives about 0.41 and -1 about 0.025; shadow multiplies that by 0.12.
        float level = 0.10f * std::exp(1.4f * texture) * (shade < -0.15f ? 0.12f : 1.0f);
        // Stones: at most one small square or disc per 48-pixel cell, of random size, place
        // and brightness, so that every neighbourhood has corners of its own.
        {
            const int gx = int(std::floor(u / 48.0f)), gy = int(std::floor(v / 48.0f));
            const uint32_t hs = hash2(gx, gy, 131u);
            if (hs % 5u < 3u) {
                // half runs from 3 to 20, and room is what the cell has left, 8 pixels at the
                // largest. A stone thus never leaves its cell, and testing the point's own cell is
                // enough.
                const float half = 3.0f + float((hs >> 4) % 18u);
                const float room = 48.0f - 2.0f * half;
                const float sx = float(gx) * 48.0f + half + room * float((hs >> 9) & 255u) / 255.0f;
                const float sy = float(gy) * 48.0f + half + room * float((hs >> 17) & 255u) / 255.0f;
                const float ax = std::fabs(u - sx), ay = std::fabs(v - sy);
                const bool inside = (hs >> 25) & 1u ? (ax <= half && ay <= half) : (ax * ax + ay * ay <= half * half);
                if (inside)
                    level *= 0.2f + 3.0f * float((hs >> 26) & 63u) / 63.0f;
            }
        }
        // Facades: a grid of blocks, some with lit windows.
        const int cw = 420, ch = 300;
        const int cx = int(std::floor(u / float(cw))), cy = int(std::floor(v / float(ch)));
        const uint32_t cell = hash2(cx, cy, 97u);
        if ((cell & 3u) == 0u && v > horizon + 120.0f) {
            const float lx = u - float(cx * cw), ly = v - float(cy * ch);
            if (lx > 40.0f && lx < float(cw) - 40.0f && ly > 30.0f && ly < float(ch) - 30.0f) {
                // Assigning, not scaling, drops the stones and shadow computed above, so a facade
                // has one even level between its windows.
                level = 0.05f + 0.25f * float((cell >> 8) & 255u) / 255.0f;
                const int wx = int(lx) % 26, wy = int(ly) % 30;
                // Windows are 12 by 14 pixels in a 26 by 30 raster. The block's hash is the seed,
                // so each block gets its own pattern of lit windows.
                if (wx >= 8 && wx < 20 && wy >= 8 && wy < 22 && (hash2(int(lx) / 26, int(ly) / 30, cell) & 1u))
                    level = 1.8f;
            }
        }
        rgb[0] = level * (1.0f + 0.35f * tint);
        rgb[1] = level * (1.0f + 0.1f * texture);
        rgb[2] = level * (1.0f - 0.3f * tint);
    }
    // Markers: a dark square with a bright round spot in the middle.
    for (const SeriesMarker& m : series.markers) {
        const float ax = u - m.x, ay = v - m.y;
        if (std::fabs(ax) <= float(markerHalf) && std::fabs(ay) <= float(markerHalf)) {
            // At the patch edge, 20 pixels out, the exponent is -32, so the spot has faded to
            // nothing well before the border.
            const float spot = markerPeak * std::exp(-(ax * ax + ay * ay) / (2.0f * markerSigma * markerSigma));
            rgb[0] = rgb[1] = rgb[2] = 0.003f + spot;
        }
    }
}

// index must be a valid frame. row is called from several threads at once and must return room for
// 4 * width samples.
void renderFrame(SeriesDescription const& series, int index, unsigned short* (*row)(void*, int), void* context)
{
    const SeriesFrame f = series.frames[size_t(index)];
    const int w = series.width, h = series.height;
    const float cx = 0.5f * float(w);
    // For width 6000 and keystone 30, k is 0.01: at the top row x = 0 shows scene point -30, so
    // the scene's left edge appears about 30 pixels inward.
    const float k = 2.0f * f.keystone / float(w);
    const float discR = 0.05f * float(h);
    // Gamma table: linear [0, 1] in 4096 steps to 16 bits.
    std::vector<unsigned short> gamma(4097);
    for (int i = 0; i <= 4096; ++i)
        gamma[size_t(i)] = (unsigned short)std::lround(std::pow(float(i) / 4096.0f, 1.0f / 2.2f) * 65535.0f);
    parallel_for_(
        0, h, 1,
        [&](int y) {
            unsigned short* out = row(context, y);
            const float v = float(y) - f.dy;
            // Keystone narrows the top: the scale falls linearly from 1 + k at the top to 1 at the bottom.
            const float scale = 1.0f + k * (1.0f - float(y) / float(std::max(1, h - 1)));
            for (int x = 0; x < w; ++x) {
                const float u = cx + (float(x) - f.dx - cx) * scale;
                float rgb[3];
                sceneRadiance(series, u, v, rgb);
                if (f.discX >= 0.0f) {
                    // The test uses scene coordinates, so shift and keystone move the disc along
                    // with the background.
                    const float ox = u - f.discX, oy = v - f.discY;
                    if (ox * ox + oy * oy < discR * discR) {
                        rgb[0] = 0.9f;
                        rgb[1] = 0.08f;
                        // Blue marks the frame: 0.05, 0.20 and 0.35 in a series of three. The max
                        // avoids dividing by zero for a single frame.
                        rgb[2] = 0.05f + 0.3f * float(index) / float(std::max<size_t>(1, series.frames.size() - 1));
                    }
                }
                for (int c = 0; c < 3; ++c) {
                    // Noise is added after the gain, so its strength, at most 0.002 either way, is
                    // the same in every exposure. The seed changes with index, so frames do not
                    // share a pattern.
                    const float noise = 0.004f * unitNoise(x * 3 + c, y, 1000u + uint32_t(index));
                    const float linear = std::clamp(rgb[c] * f.gain + noise, 0.0f, 1.0f);
                    const float p = linear * 4096.0f;
                    // Full white gives p = 4096; capping i0 at 4095 makes a = 1 and keeps i0 + 1
                    // on the table's last entry, 65535.
                    const int i0 = std::min(4095, int(p));
                    const float a = p - float(i0);
                    out[4 * x + c] = (unsigned short)(float(gamma[size_t(i0)])
                        + a * float(gamma[size_t(i0) + 1] - gamma[size_t(i0)]) + 0.5f);
                }
                out[4 * x + 3] = 65535;
            }
        },
        hardwareThreads());
}
