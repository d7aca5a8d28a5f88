// A series is judged whole against the machine's memory: the frames the loader keeps, their
// alignment and the merge. Twelve JPEG frames, or thirty OpenEXR or RAW frames, each of which
// opens alone on a small machine, are refused together with "Out of memory." before any is
// decoded; two of them, or the twelve reduced to half their size, open. The machine's memory
// is set by the tests.
#include "Imaging/support/AllocationWatch.h"
#include "Imaging/support/DngWriter.h"
#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/MachineMemory.h"
#include "Imaging/support/ScopedVariable.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"
#include "Imaging/MemoryCheck.h"
#include "Imaging/RawDecoderProcess.h"
#include "Imaging/SeriesMemory.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <memory>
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

// Flat frames, each a few kilobytes in its file however large its picture.
QStringList writeExrSeries(const ScratchFolder& dir, int count)
{
    QStringList files;
    for (int i = 0; i < count; ++i) {
        ExrSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.half = true;
        spec.compression = Imf::ZIP_COMPRESSION;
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

QStringList writeRawSeries(const ScratchFolder& dir, int count)
{
    QStringList files;
    for (int i = 0; i < count; ++i) {
        DngSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.sample = [i](int x, int y, int channel) -> uint16_t {
            return uint16_t((4000 + x * 20 + y * 10 + channel * 3000) >> (i % 4));
        };
        const QString path = dir.path(QString("raw%1.dng").arg(i, 2, 10, QChar('0')));
        EXPECT_TRUE(writeDng(path, spec));
        files << path;
    }
    return files;
}

void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

// While it lives, RAW files go to the program's decoder through a script that writes down
// how each decoder was asked: "size" to tell a file's size, "decode" to decode it.
class WatchedDecoder {
public:
    explicit WatchedDecoder(const ScratchFolder& dir)
        : log_(dir.path("decoder.log"))
        , script_(dir.path("decoder.sh"))
    {
        const QString decoder = RawDecoderProcess::decoderPath();
        EXPECT_FALSE(decoder.isEmpty());
        EXPECT_TRUE(writeBytes(script_,
            "#!/bin/sh\nif [ \"$2\" = --size ]; then echo size; else echo decode; fi >> '" + log_.toLocal8Bit()
                + "'\nexec '" + decoder.toLocal8Bit() + "' \"$@\"\n"));
        QFile::setPermissions(script_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        variable_ = std::make_unique<ScopedVariable>("OMBRIX_RAW_DECODER", script_.toLocal8Bit());
    }

    void forget() { QFile::remove(log_); }

    // How often a decoder was asked for what.
    int count(const char* request) const
    {
        QFile file(log_);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return int(file.readAll().split('\n').count(QByteArray(request)));
    }

private:
    QString log_;
    QString script_;
    std::unique_ptr<ScopedVariable> variable_;
};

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
        { "three_openexr_frames", exr, 1.0f, false },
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
        // The series is refused from its files' headers: no frame was decoded.
        if (AllocationWatch::available()) {
            EXPECT_LT(AllocationWatch::largest(), size_t(kWidth) * kHeight);
        }
    }
}

// A long OpenEXR or RAW series, each frame of which opens alone, is refused from the sizes
// its files declare, before anything is decoded: the progress never moves and no RAW file
// reaches a decoding. Two frames of either kind open.
TEST(SeriesMemoryTest, LongExrOrRawSeriesIsRefusedBeforeDecoding)
{
    loadProfiles();
    ScratchFolder dir;
    WatchedDecoder decoder(dir);
    const QStringList exr = writeExrSeries(dir, 30);
    const QStringList raw = writeRawSeries(dir, 30);
    // Two 640 x 480 frames as a series take 24 MB (RAW, with its highlight copy) or 26 MB
    // (OpenEXR); thirty take 75 MB or 129 MB.
    const MachineMemory machine(32 * MB);
    struct Case {
        const char* name;
        QStringList files;
        bool opens;
    };
    const Case cases[] = {
        { "thirty_openexr_frames", exr, false },
        { "two_openexr_frames", exr.mid(0, 2), true },
        { "thirty_raw_frames", raw, false },
        { "two_raw_frames", raw.mid(0, 2), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decoder.forget();
        float progress = 0.0f;
        ImageLoader loader(&progress);
        const bool loaded = loader.load(c.files, IccProfile::sRGB(), 1.0f);
        EXPECT_EQ(loaded, c.opens) << loader.errorText.toStdString();
        const bool isRaw = c.files.first().endsWith(".dng");
        if (c.opens) {
            // A RAW series keeps a highlight copy of its darkest frame too.
            ASSERT_EQ(loader.images.size(), size_t(c.files.size()) + (isRaw ? 1 : 0));
            EXPECT_EQ(loader.images.front()->width(), kWidth);
            EXPECT_EQ(loader.images.front()->height(), kHeight);
            EXPECT_FLOAT_EQ(progress, 1.0f);
            if (isRaw) {
                EXPECT_EQ(decoder.count("decode"), 3);
            }
            continue;
        }
        EXPECT_EQ(loader.errorText, QString("Out of memory."));
        EXPECT_TRUE(loader.images.empty());
        EXPECT_EQ(progress, 0.0f) << "a frame was decoded";
        EXPECT_EQ(decoder.count("decode"), 0);
        if (isRaw) {
            EXPECT_EQ(decoder.count("size"), 30);
        }
    }
}

// What the files declare is what their readers decode: OpenEXR's data window wherever it lies,
// in scanlines or tiles; LibRaw's output of a mosaic, of RGB samples, turned by the file's
// orientation. A file that does not tell is unknown.
TEST(SeriesMemoryTest, DeclaredFramesAreTheDecodedOnes)
{
    loadProfiles();
    ScratchFolder dir;
    const auto exr = [&dir](const char* name, bool tiled, int minX, int minY) {
        ExrSpec spec;
        spec.width = 203;
        spec.height = 77;
        spec.minX = minX;
        spec.minY = minY;
        spec.tiled = tiled;
        spec.tileSize = 16;
        spec.compression = Imf::ZIP_COMPRESSION;
        spec.channels = abgrChannels(spec.width, spec.height, [](int x, int y, int c) { return 0.01f * (x + y + c); });
        EXPECT_TRUE(writeExr(dir.path(name), spec));
        return dir.path(name);
    };
    const auto dng = [&dir](const char* name, bool linearRgb, int orientation) {
        DngSpec spec;
        spec.width = 157;
        spec.height = 94;
        spec.linearRgb = linearRgb;
        spec.orientation = orientation;
        spec.sample = [](int x, int y, int c) -> uint16_t { return uint16_t(3000 + 40 * x + 30 * y + 900 * c); };
        EXPECT_TRUE(writeDng(dir.path(name), spec));
        return dir.path(name);
    };
    const QStringList files { exr("scanlines.exr", false, 0, 0), exr("tiles_moved.exr", true, -40, 13),
        dng("mosaic.dng", false, 1), dng("rgb.dng", true, 1), dng("turned.dng", false, 6) };
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const SeriesMemory::Frame declared = SeriesMemory::declared(file, 1.0f);
        const std::shared_ptr<Image> image = Image::create(file, false, IccProfile::sRGB());
        ASSERT_NE(image->width(), 0) << image->errorText.toStdString();
        const SeriesMemory::Frame decoded = SeriesMemory::of(*image);
        EXPECT_EQ(declared.width, decoded.width);
        EXPECT_EQ(declared.height, decoded.height);
        EXPECT_EQ(declared.bytesPerPixel, decoded.bytesPerPixel);
    }
    EXPECT_EQ(SeriesMemory::declared(files.last(), 0.5f).width, 47.0) << "turned and halved";

    const QString hasselblad = dir.path("hasselblad.dng");
    ASSERT_TRUE(writeBytes(hasselblad, hasselbladLongModelBytes()));
    const QString notRaw = dir.path("text.dng");
    ASSERT_TRUE(writeBytes(notRaw, "not a photograph\n"));
    const QString notExr = dir.path("text.exr");
    ASSERT_TRUE(writeBytes(notExr, "not a photograph\n"));
    for (const QString& file : { hasselblad, notRaw, notExr }) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_FALSE(SeriesMemory::declared(file, 1.0f).known());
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
