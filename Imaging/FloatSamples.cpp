/*
 * Replaces the infinite samples of a float image by its largest finite sample: one parallel pass
 * searches, and a second writes only if the first met an infinity.
 */
#include "Imaging/FloatSamples.h"

#include "Core/Parallel.h"

#include <algorithm>
#include <cmath>
#include <vector>

bool replaceInfinities(ImageRGB<ColorRGB<float, false>>& image)
{
    const unsigned workers = hardwareThreads();
    // One slot per worker, picked by workerIndex(), lets rows be scanned without a lock; the slots
    // are merged after the loop.
    std::vector<float> largest(workers, 0.0f);
    std::vector<char> infinite(workers, 0);
    const int w = image.width(), h = image.height();
    parallel_for_(
        0, h, 1,
        [&](int y) {
            float& top = largest[size_t(workerIndex())];
            char& found = infinite[size_t(workerIndex())];
            for (int x = 0; x < w; ++x) {
                const ColorRGB<float, false>& p = elementOf(image, x, y);
                // A NaN leaves top as it is, because std::max(top, s) returns top when the
                // comparison is false.
                for (const float s : { p.r, p.g, p.b }) {
                    if (std::isinf(s))
                        found = 1;
                    else
                        top = std::max(top, s);
                }
            }
        },
        workers);
    if (std::find(infinite.begin(), infinite.end(), 1) == infinite.end())
        return false;
    float brightest = *std::max_element(largest.begin(), largest.end());
    // Without a finite sample above 0, infinities become 1; samples 0.5, 7.25 and infinity end as
    // 0.5, 7.25 and 7.25.
    if (!(brightest > 0.0f))
        brightest = 1.0f;
    parallel_for_(
        0, h, 1,
        [&, brightest](int y) {
            for (int x = 0; x < w; ++x) {
                ColorRGB<float, false>& p = elementOf(image, x, y);
                for (float* s : { &p.r, &p.g, &p.b })
                    if (std::isinf(*s))
                        *s = brightest;
            }
        },
        workers);
    return true;
}
