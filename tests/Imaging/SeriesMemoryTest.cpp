// A series is judged whole against the machine's memory: the frames the loader keeps, their
// alignment and the merge. Twelve frames each of which opens alone on a small machine are
// refused together with "Out of memory." before any is decoded; two of them, or the twelve
// reduced to half their size, open. Files that tell their size only to their decoder (OpenEXR)
// are judged once decoded. The machine's memory is set by the tests.
#include "Imaging/support/AllocationWatch.h"
#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/MachineMemory.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"
#include "Imaging/MemoryCheck.h"
#include "Imaging/SeriesMemory.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <string>

using namespace TestSupport;

namespace {

constexpr qint64 MB = qint64(1) << 20;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// On this machine one 640 x 480 frame opens alone (its decoding and document take about
// 17.5 MB) and so do two as a series (20.3 MB), but twelve do not (29.5 MB).
constexpr qint64 kSmallMachine = 24 * MB;

QStringList writeJpegSeries(const ScratchFolder& dir, const QString& stem, int count)
{
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const double gain = std::pow(2.0, i - count / 2);
        const QImage image = makeImage(kWidth, kHeight, QImage::Format_RGB32, [gain](int x, int y, quint16 rgb[3]) {
            const double v = std::min(1.0, gain * (0.1 + 0.4 * x / kWidth + 0.2 * ((x / 16 + y / 16) % 2)));
            for (int c = 0; c < 3; ++c)
                rgb[c] = quint16(65535.0 * v * (1.0 - 0.2 * c));
        });
        const QString path = dir.path(QString("%1%2.jpg").arg(stem).arg(i, 2, 10, QChar('0')));
        EXPECT_TRUE(writeQImage(image, path, "jpeg", 90));
        files << path;
    }
    return files;
}

QStringList writeExrSeries(const ScratchFolder& dir, int count)
{
    QStringList files;
    for (int i = 0; i < count; ++i) {
        ExrSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.half = true;
        for (const char* name : { "B", "G", "R" }) {
            ExrChannel channel;
            channel.name = name;
            channel.values.assign(size_t(kWidth) * kHeight, 0.25f * float(i + 1));
            spec.channels.push_back(channel);
        }
        const QString path = dir.path(QString("hdr%1.exr").arg(i));
        EXPECT_TRUE(writeExr(path, spec));
        files << path;
    }
    return files;
}

TEST(SeriesMemoryTest, TheWholeSeriesMustFitNotEachFrame)
{
    ScratchFolder dir;
    const QStringList twelve = writeJpegSeries(dir, "shot", 12);
    const QStringList exr = writeExrSeries(dir, 3);
    const MachineMemory machine(kSmallMachine);
    for (const QString& file : { twelve.first(), exr.first() }) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(Image::create(file, false, IccProfile())->width(), kWidth) << "one frame alone opens";
    }
    struct Case {
        const char* name;
        QStringList files;
        float scale;
        bool opens;
    };
    const Case cases[] = {
        { "two_frames", twelve.mid(0, 2), 1.0f, true },
        { "twelve_frames", twelve, 1.0f, false },
        { "twelve_frames_at_half_size", twelve, 0.5f, true },
        { "three_openexr_frames_judged_once_decoded", exr, 1.0f, false },
        { "one_openexr_frame", exr.mid(0, 1), 1.0f, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageLoader loader(nullptr);
        AllocationWatch::reset();
        const bool loaded = loader.load(c.files, IccProfile::sRGB(), c.scale);
        EXPECT_EQ(loaded, c.opens) << loader.errorText.toStdString();
        if (c.opens) {
            ASSERT_EQ(loader.images.size(), size_t(c.files.size()));
            EXPECT_EQ(loader.images.front()->width(), int(kWidth * c.scale));
            continue;
        }
        EXPECT_EQ(loader.errorText, QString("Out of memory."));
        EXPECT_TRUE(loader.images.empty());
        // The JPEG series is refused from its files' headers: no frame was decoded.
        if (AllocationWatch::available() && c.files.first().endsWith(".jpg")) {
            EXPECT_LT(AllocationWatch::largest(), size_t(kWidth) * kHeight);
        }
    }
}

// The rule's arithmetic: frames in their kept format, an unknown frame as large as the largest
// known one, alignment's copies only when the series is aligned.
TEST(SeriesMemoryTest, FramesAlignmentAndMerge)
{
    using Frame = SeriesMemory::Frame;
    const Frame jpeg { 1024, 1024, 3.0 };
    const Frame deep { 1024, 1024, 6.0 };
    const Frame unknown {};
    const double pixels = 1024.0 * 1024.0;
    const double merge = SeriesMemory::mergeBytesPerPixel + MemoryCheck::documentBytesPerPixel;
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        bool aligned;
        double needed;
    };
    const Case cases[] = {
        { "one_frame", { jpeg }, true, pixels * (3.0 + merge) },
        { "three_frames_merged", { jpeg, jpeg, jpeg }, false, pixels * (9.0 + merge) },
        { "unknown_frames_as_the_largest", { deep, unknown, unknown }, false, pixels * (18.0 + merge) },
        { "forty_frames_aligned", std::vector<Frame>(40, jpeg), true,
            pixels * (2.0 * 120.0 + SeriesMemory::alignmentBytesPerPixel) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const MachineMemory machine(qint64(c.needed));
            EXPECT_TRUE(SeriesMemory::fits(c.frames, c.aligned));
        }
        const MachineMemory machine(qint64(c.needed) - 1);
        EXPECT_FALSE(SeriesMemory::fits(c.frames, c.aligned));
    }
    const MachineMemory machine(MB);
    EXPECT_TRUE(SeriesMemory::fits({ unknown, unknown }, true)) << "nothing known: judged once decoded";
}

} // namespace
