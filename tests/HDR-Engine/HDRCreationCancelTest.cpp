// Cancel during the creation of a large float picture: whichever stage the worker is in, it
// has wound down within a second of the cancel.
#include "HDR-Engine/HDREngine.h"

#include "HDR-Engine/HDRImage.h"
#include "Imaging/ImageRGB.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using RGB96px = ColorRGB<float, false>;

// A float picture of w x h whose brightest pixel is 10000 times its grey, so that the
// creation cuts 24 synthetic exposures.
std::shared_ptr<ImageRGB<RGB96px>> floatPicture(int w, int h)
{
    auto image = std::make_shared<ImageRGB<RGB96px>>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = std::pow(10.0f, 4.0f * float(x) / float(w - 1)) * (0.5f + 0.5f * float(y) / float(h));
            (*image)(x, y) = RGB96px { v, 0.8f * v, 0.6f * v };
        }
    image->fileName = "large.exr";
    image->updateAverage();
    return image;
}

TEST(HDRCreationCancel, CancelEndsTheWorkerWithinASecondInEveryStage)
{
    const std::shared_ptr<ImageRGB<RGB96px>> picture = floatPicture(1600, 1200);
    float progress = 0.0f;
    HDREngine engine(&progress);

    // One whole creation gives the time the stages spread over.
    engine.setSourceImages({ picture });
    QElapsedTimer whole;
    whole.start();
    ASSERT_TRUE(engine.createHDRImage(false, false, true)) << engine.errorText.toStdString();
    const qint64 total = whole.elapsed();
    ASSERT_TRUE(engine.hdrImage);

    qint64 slowest = 0;
    for (const double at : { 0.05, 0.25, 0.5, 0.75, 0.95 }) {
        SCOPED_TRACE(at);
        engine.setSourceImages({ picture });
        EXPECT_FALSE(engine.hdrImage);
        engine.createHDRImageAsync(false, false, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(qint64(at * double(total))));
        QElapsedTimer cancel;
        cancel.start();
        engine.cancel();
        engine.wait();
        const qint64 took = cancel.elapsed();
        slowest = std::max(slowest, took);
        EXPECT_LT(took, 1000) << "ms after the cancel, " << at * double(total) << " ms into a creation of " << total
                              << " ms";
        if (at <= 0.5) {
            EXPECT_FALSE(engine.hdrImage) << "the creation ended before the cancel";
        }
    }
    std::printf("creation %lld ms, slowest cancel %lld ms\n", (long long)total, (long long)slowest);
}

} // namespace
