/*
 * Turns a picture into a plane of grey floats and locates a bright spot on dark ground near a
 * guessed place. load fills the plane and its size, and find only reads them, so load has to
 * succeed before find is of use. find works in two stages: a whole-pixel search, then centroid
 * passes that take the winner's ring mean as the background level.
 */
#include "MarkerFinder.h"

#include "Core/Parallel.h"

#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace {

// Must stay below markerHalf (20) in SeriesScene.cpp; the difference lets a candidate sit up to 6
// pixels off centre with its ring still in the patch.
constexpr int ring = 14;
constexpr int window = 6;

} // namespace

bool MarkerFinder::load(QString const& path, QString* error)
{
    QImageReader reader(path);
    QImage image = reader.read();
    // Returning here leaves the grey plane and size of an earlier load untouched.
    if (image.isNull()) {
        *error = path + ": " + reader.errorString();
        return false;
    }
    image = image.convertToFormat(QImage::Format_RGBA64);
    width_ = image.width();
    height_ = image.height();
    grey_.assign(size_t(width_) * size_t(height_), 0.0f);
    const uchar* bits = image.constBits();
    const qsizetype stride = image.bytesPerLine();
    // Each task writes its own row of grey_, so the rows need no locking.
    parallel_for_(
        0, height_, 1,
        [&](int y) {
            const auto* p = reinterpret_cast<const unsigned short*>(bits + y * stride);
            float* out = grey_.data() + size_t(y) * size_t(width_);
            for (int x = 0; x < width_; ++x)
                out[x] = (float(p[4 * x]) + float(p[4 * x + 1]) + float(p[4 * x + 2])) / (3.0f * 65535.0f);
        },
        hardwareThreads());
    return true;
}

bool MarkerFinder::find(float x, float y, int radius, float& foundX, float& foundY) const
{
    const int margin = ring + 1;
    const int cx0 = int(std::floor(x)), cy0 = int(std::floor(y));
    // at() checks no bounds, so the margin keeps every ring inside the picture. A tiny picture or
    // a far-off guess gives an empty range, and bx stays -1.
    const int x0 = std::max(margin, cx0 - radius), x1 = std::min(width_ - 1 - margin, cx0 + radius);
    const int y0 = std::max(margin, cy0 - radius), y1 = std::min(height_ - 1 - margin, cy0 + radius);
    float best = -1.0f, bestRing = 0.0f;
    int bx = -1, by = -1;
    for (int cy = y0; cy <= y1; ++cy) {
        for (int cx = x0; cx <= x1; ++cx) {
            float core = 0.0f;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    core += at(cx + i, cy + j);
            core /= 9.0f;
            // The ring mean is never negative, so the score cannot exceed core; this skips 112
            // ring reads.
            if (core <= best)
                continue;
            float r = 0.0f, rmax = 0.0f;
            // Each side starts at one corner and stops before the next, so no corner counts twice:
            // 4 * 28 = 112 = 8 * ring samples.
            for (int t = -ring; t < ring; ++t) {
                const float a = at(cx + t, cy - ring), b = at(cx + ring, cy + t), c = at(cx - t, cy + ring),
                            d = at(cx - ring, cy - t);
                r += a + b + c + d;
                rmax = std::max({ rmax, a, b, c, d });
            }
            r /= float(8 * ring);
            // The ring lies inside the dark patch: a bright ring is not a marker.
            if (rmax > 0.5f * core)
                continue;
            const float score = core - r;
            // The highest contrast wins, whatever its distance from (x, y); on a tie the first in
            // row order stays.
            if (score > best) {
                best = score;
                bestRing = r;
                bx = cx;
                by = cy;
            }
        }
    }
    if (bx < 0 || best < 0.1f)
        return false;
    float mx = float(bx), my = float(by);
    for (int iteration = 0; iteration < 3; ++iteration) {
        const int ix = int(std::lround(mx)), iy = int(std::lround(my));
        double sw = 0.0, sx = 0.0, sy = 0.0;
        for (int j = -window; j <= window; ++j) {
            for (int i = -window; i <= window; ++i) {
                const int px = ix + i, py = iy + j;
                // The first window starts at 9 or more, but each pass can move the centre by up to
                // 6, so the third may reach -3.
                if (px < 0 || py < 0 || px >= width_ || py >= height_)
                    continue;
                // Without subtracting the ring level, the flat patch would pull the centroid
                // towards the window's middle.
                const double wgt = std::max(0.0f, at(px, py) - bestRing);
                sw += wgt;
                sx += wgt * px;
                sy += wgt * py;
            }
        }
        if (sw <= 0.0)
            return false;
        mx = float(sx / sw);
        my = float(sy / sw);
    }
    // Pixel (x, y) samples the scene at (x, y).
    foundX = mx;
    foundY = my;
    return true;
}
