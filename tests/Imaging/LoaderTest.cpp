// The series loader on files written by the tests.
#include "ImagePixels.h"
#include "Imaging/support/DngWriter.h"
#include "Imaging/support/NonRegularFiles.h"
#include "Imaging/support/TestFiles.h"

#include "Core/Dispatcher.h"
#include "Core/Progress.h"
#include "Imaging/ExifTool.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace TestSupport;

namespace {

// The profiles stay loaded for the rest of the process, so the null check makes the system read
// happen once however many tests call this. Each test calls it first, so that it can also run
// alone or in another order.
void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

// A flat 8-bit TIFF of the given grey level and size.
QString greyTiff(const ScratchFolder& dir, const QString& name, int level, int w = 24, int h = 16)
{
    const QString path = dir.path(name);
    // The grey is not quite flat: (x + y * w) % 3 adds 0, 1 or 2, so level 200 gives 200, 201 and
    // 202. The mask keeps the sum within 8 bits, so a level above 253 would wrap to black.
    // Multiplying by 257 spreads 0..255 exactly over 0..65535, since 255 * 257 = 65535.
    const QImage image = makeImage(w, h, QImage::Format_RGB32, [level, w](int x, int y, quint16 c[3]) {
        c[0] = c[1] = c[2] = quint16(((level + (x + y * w) % 3) & 255) * 257);
    });
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a QString. After a failed write the path is still returned, and the
    // load that follows fails too.
    EXPECT_TRUE(writeQImage(image, path, "TIFF"));
    return path;
}

QString greyDng(const ScratchFolder& dir, const QString& name, int level)
{
    DngSpec spec;
    spec.width = 40;
    spec.height = 32;
    // The same value goes into each sample whatever its position, so the level alone decides how
    // bright one file is against another. It must fit 16 bits, or the cast cuts it.
    spec.sample = [level](int, int, int) -> uint16_t { return uint16_t(level); };
    const QString path = dir.path(name);
    EXPECT_TRUE(writeDng(path, spec));
    return path;
}

// Runs the GUI thread's queue until everything posted before this call has run.
void drainDispatcher()
{
    std::atomic<bool> done { false };
    // Relies on the queue running in order: when this marker has run, whatever was posted earlier
    // has run too. Tests that expect no signal need this, since without it a completion still
    // waiting in the queue would go unnoticed.
    invoke([&done] { done = true; });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // In a helper, ASSERT leaves only the helper: after a timeout the calling test is marked as
    // failed but goes on to its next line.
    ASSERT_TRUE(done.load());
}

// Compares neighbours among the first count images, and equal averages pass. The count must not
// exceed the size of the vector; it lets a caller leave out images at the end that do not follow
// the order. A count of 0 or 1 gives true.
bool descending(const std::vector<std::shared_ptr<Image>>& images, size_t count)
{
    for (size_t i = 1; i < count; ++i)
        if (images[i - 1]->average < images[i]->average)
            return false;
    return true;
}

TEST(ImageLoaderTest, NumericOrderNameAndBrightness)
{
    loadProfiles();
    ScratchFolder dir;
    // The files are given out of order, with names that sort differently as text and as numbers.
    // As text a9 comes last, by number a11 does, and the expected result name a11-HDR(3) holds
    // only for the numeric order.
    const QStringList files { greyTiff(dir, "a10.tif", 200), greyTiff(dir, "a9.tif", 60),
        greyTiff(dir, "a11.tif", 120) };
    float progress = 0.0f;
    ImageLoader loader(&progress);
    ASSERT_TRUE(loader.load(files, IccProfile(), 1.0f)) << loader.errorText.toStdString();
    EXPECT_EQ(loader.resultName, QString("a11-HDR(3)"));
    ASSERT_EQ(loader.images.size(), 3u);
    // After loading, the images stand by brightness and no longer by name: levels 200, 120 and 60
    // put a10 first, then a11, then a9.
    EXPECT_EQ(loader.images[0]->fileName, dir.path("a10.tif"));
    EXPECT_EQ(loader.images[1]->fileName, dir.path("a11.tif"));
    EXPECT_EQ(loader.images[2]->fileName, dir.path("a9.tif"));
    EXPECT_TRUE(descending(loader.images, 3));
    EXPECT_NEAR(progress, 1.0f, 1e-5f);
    EXPECT_TRUE(loader.errorText.isNull());
    EXPECT_TRUE(loader.sameImagesSize());

    // sort() turns the order round to darkest first, and sortDesc() brings back the order that
    // load() leaves.
    loader.sort();
    EXPECT_EQ(loader.images[0]->fileName, dir.path("a9.tif"));
    loader.sortDesc();
    EXPECT_EQ(loader.images[0]->fileName, dir.path("a10.tif"));
    loader.clear();
    EXPECT_TRUE(loader.images.empty());
    // clear() drops the images but keeps the result name of the last load.
    EXPECT_EQ(loader.resultName, QString("a11-HDR(3)"));
}

TEST(ImageLoaderTest, OneFile)
{
    loadProfiles();
    ScratchFolder dir;
    float progress = 0.0f;
    ImageLoader loader(&progress);
    ASSERT_TRUE(loader.load({ greyTiff(dir, "single.shot.tif", 90) }, IccProfile(), 1.0f));
    // The name is cut at its first dot, so "single.shot.tif" gives "single", and a lone file gets
    // no count in brackets.
    EXPECT_EQ(loader.resultName, QString("single-HDR"));
    ASSERT_EQ(loader.images.size(), 1u);
    EXPECT_EQ(progress, 1.0f);
}

TEST(ImageLoaderTest, OneRawFileGivesTwoRenderings)
{
    loadProfiles();
    ScratchFolder dir;
    float progress = 0.0f;
    ImageLoader loader(&progress);
    ASSERT_TRUE(loader.load({ greyDng(dir, "IMG_7.dng", 60000) }, IccProfile(), 1.0f))
        << loader.errorText.toStdString();
    EXPECT_EQ(loader.resultName, QString("IMG_7-HDR"));
    ASSERT_EQ(loader.images.size(), 2u);
    EXPECT_TRUE(descending(loader.images, 2));
    EXPECT_EQ(loader.images[0]->colorFormat(), RGB48);
    // With no profile given, a RAW file ends up with Adobe RGB. Both the data and the path must
    // match.
    EXPECT_EQ(loader.iccProfile.data, IccProfile::adobeRGB().data);
    EXPECT_EQ(loader.iccProfile.path, IccProfile::adobeRGB().path);
    EXPECT_NEAR(progress, 1.0f, 1e-5f);
}

TEST(ImageLoaderTest, ThreeRawFilesAddTheDarkestAgain)
{
    loadProfiles();
    ScratchFolder dir;
    const QStringList files { greyDng(dir, "r1.dng", 3000), greyDng(dir, "r2.dng", 12000),
        greyDng(dir, "r3.dng", 40000) };
    float progress = 0.0f;
    ImageLoader loader(&progress);
    ASSERT_TRUE(loader.load(files, IccProfile(), 1.0f)) << loader.errorText.toStdString();
    // Three RAW files give four images: one for each file, brightest first, and then a second one
    // from r1, the darkest exposure.
    ASSERT_EQ(loader.images.size(), 4u);
    EXPECT_EQ(loader.images[0]->fileName, dir.path("r3.dng"));
    EXPECT_EQ(loader.images[1]->fileName, dir.path("r2.dng"));
    EXPECT_EQ(loader.images[2]->fileName, dir.path("r1.dng"));
    EXPECT_EQ(loader.images[3]->fileName, dir.path("r1.dng"));
    // Only the first three are checked for order. The fourth comes from the same file as the
    // third, and its brightness is not part of what is tested here.
    EXPECT_TRUE(descending(loader.images, 3));
    EXPECT_NEAR(progress, 1.0f, 1e-5f);
}

TEST(ImageLoaderTest, JpegFirstMeansNoHighlightCopy)
{
    loadProfiles();
    ScratchFolder dir;
    const QString jpeg = dir.path("a1.jpg");
    ASSERT_TRUE(
        writeQImage(makeImage(40, 32, QImage::Format_RGB32, [](int, int, quint16 c[3]) { c[0] = c[1] = c[2] = 50000; }),
            jpeg, "JPEG"));
    float progress = 0.0f;
    ImageLoader loader(&progress);
    // The JPEG is passed second but comes first by name, as a1 stands before a2 and a3. The load
    // then gives three images, without the fourth that three RAW files give. The result name again
    // comes from the highest number, a3.
    ASSERT_TRUE(loader.load({ greyDng(dir, "a3.dng", 3000), jpeg, greyDng(dir, "a2.dng", 12000) }, IccProfile(), 1.0f));
    EXPECT_EQ(loader.images.size(), 3u);
    EXPECT_NEAR(progress, 1.0f, 1e-5f);
    EXPECT_EQ(loader.resultName, QString("a3-HDR(3)"));
}

TEST(ImageLoaderTest, MissingFileFailsTheLoad)
{
    loadProfiles();
    ScratchFolder dir;
    // A null progress pointer is allowed; the loader then has no cell to report to.
    ImageLoader loader(nullptr);
    // b2.tif is never written. One unreadable file fails the whole series, and the images of its
    // good neighbours are not kept. The error names the file without its folder.
    EXPECT_FALSE(loader.load(
        { greyTiff(dir, "b1.tif", 80), dir.path("b2.tif"), greyTiff(dir, "b3.tif", 160) }, IccProfile(), 1.0f));
    EXPECT_TRUE(loader.images.empty());
    EXPECT_EQ(loader.errorText, QString("Cannot open b2.tif: The image file not exist."));
}

// A pipe or a link to a device named as a photograph, alone or in a series, is refused
// before anything reads it. ExifTool, started at once on a single file, waited for the pipe
// (or read the device) until its time limit; that limit is lifted here, so a wait would
// outlast the test.
TEST(ImageLoaderTest, PipeOrDeviceIsRefusedBeforeExifToolStarts)
{
    loadProfiles();
    ScratchFolder dir;
    ASSERT_TRUE(makeFifo(dir.path("x.jpg")));
    ASSERT_TRUE(makeLink(dir.path("y.jpg"), "/dev/zero"));
    ASSERT_TRUE(QDir(dir.root()).mkdir("f.jpg"));
    const QString good = greyTiff(dir, "g.tif", 80);
    struct Case {
        QStringList files;
        const char* error;
    };
    // The bad file is tried alone, after a good one and before a good one, so the refusal depends
    // neither on its place nor on the length of the series. The folder is tried alone.
    const Case cases[] = {
        { { dir.path("x.jpg") }, "Cannot open x.jpg: The image file is a pipe, not a regular file." },
        { { dir.path("y.jpg") }, "Cannot open y.jpg: The image file is a device, not a regular file." },
        { { good, dir.path("x.jpg") }, "Cannot open x.jpg: The image file is a pipe, not a regular file." },
        { { dir.path("y.jpg"), good }, "Cannot open y.jpg: The image file is a device, not a regular file." },
        { { dir.path("f.jpg") }, "Cannot open f.jpg: The image file is a folder." },
    };
    // The limit is static and shared by all tests in the process, so it is saved here and put back
    // after the loop. The loop uses only EXPECT: an ASSERT would return early and leave the long
    // limit in force for later tests.
    const int timeLimit = ExifTool::timeLimit();
    ExifTool::setTimeLimit(24 * 3600 * 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ImageLoader loader(nullptr);
        EXPECT_FALSE(loader.load(c.files, IccProfile(), 1.0f));
        EXPECT_TRUE(loader.images.empty());
        EXPECT_EQ(loader.errorText, QString(c.error));
    }
    ExifTool::setTimeLimit(timeLimit);
}

// Before the reader refused it, the cut exposure was merged with a grey lower half.
TEST(ImageLoaderTest, CutJpegFailsTheLoad)
{
    loadProfiles();
    ScratchFolder dir;
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.path(QString("c%1.jpg").arg(i));
        // The levels are 40, 120 and 200, and the pattern adds at most 39. The brightest value is
        // 239, so nothing wraps past 255 before the multiplication by 257.
        const int level = 40 + 80 * i;
        ASSERT_TRUE(writeQImage(makeImage(64, 48, QImage::Format_RGB32,
                                    [level](int x, int y, quint16 c[3]) {
                                        c[0] = c[1] = c[2] = quint16((level + (x * 7 + y * 13) % 40) * 257);
                                    }),
            path, "JPEG", 95));
        files << path;
    }
    const QByteArray whole = fileBytes(files[1]);
    // Only the middle exposure is cut, and the beginning of the file with its JPEG header stays.
    // The file is therefore still recognised as a picture, and the failure comes from reading its
    // image data.
    ASSERT_TRUE(writeBytes(files[1], whole.left(whole.size() / 2)));
    ImageLoader loader(nullptr);
    EXPECT_FALSE(loader.load(files, IccProfile(), 1.0f));
    EXPECT_TRUE(loader.images.empty());
    EXPECT_EQ(loader.errorText, QString("Cannot open c1.jpg: Unable to read image data"));
}

TEST(ImageLoaderTest, ProfileChoice)
{
    loadProfiles();
    ScratchFolder dir;
    // A JPEG carrying ProPhoto: chosen when no profile is given.
    const QString embedded = dir.path("embedded.jpg");
    ASSERT_TRUE(
        writeQImage(makeImage(20, 20, QImage::Format_RGB32, [](int, int, quint16 c[3]) { c[0] = c[1] = c[2] = 40000; }),
            embedded, "JPEG"));
    ASSERT_TRUE(writeBytes(dir.path("p.icc"), IccProfile::proPhoto().data));
    // ExifTool's "<=" sets a tag from the content of a file, which is why the profile is first
    // written out as p.icc.
    ASSERT_TRUE(tagWithExiftool(embedded, { "-icc_profile<=" + dir.path("p.icc"), "-Make=Ombrix Camera Works" }));
    // A JPEG whose embedded profile is not a usable profile.
    const QString broken = dir.path("broken.jpg");
    ASSERT_TRUE(
        writeQImage(makeImage(20, 20, QImage::Format_RGB32, [](int, int, quint16 c[3]) { c[0] = c[1] = c[2] = 40000; }),
            broken, "JPEG"));
    QByteArray bad = IccProfile::proPhoto().data;
    // An ICC header is 128 bytes long. It is kept, and everything after it, the tag table
    // included, is overwritten, so the block still begins like a profile but cannot be used as
    // one.
    for (int i = 128; i < bad.size(); ++i)
        bad[i] = char(0xEE);
    ASSERT_TRUE(writeBytes(dir.path("bad.icc"), bad));
    ASSERT_TRUE(tagWithExiftool(broken, { "-icc_profile<=" + dir.path("bad.icc") }));

    // One loader serves all the loads below, so each load has to replace the profile left by the
    // one before.
    ImageLoader loader(nullptr);
    ASSERT_TRUE(loader.load({ embedded }, IccProfile(), 1.0f));
    EXPECT_EQ(loader.iccProfile.data, IccProfile::proPhoto().data);
    EXPECT_TRUE(loader.exifData.contains("Ombrix Camera Works"));

    // A chosen profile wins for every kind of file; the metadata is still read.
    ASSERT_TRUE(loader.load({ embedded }, IccProfile::sRGB(), 1.0f));
    EXPECT_EQ(loader.iccProfile.data, IccProfile::sRGB().data);
    EXPECT_EQ(loader.iccProfile.path, IccProfile::sRGB().path);
    EXPECT_TRUE(loader.exifData.contains("Ombrix Camera Works"));
    ASSERT_TRUE(loader.load({ greyDng(dir, "raw.dng", 12000) }, IccProfile::proPhoto(), 1.0f));
    EXPECT_EQ(loader.iccProfile.data, IccProfile::proPhoto().data);

    testing::internal::CaptureStderr();
    // The result is kept and checked only after the captured output has been fetched. An ASSERT on
    // this line could return while stderr is still being captured.
    const bool ok = loader.load({ broken }, IccProfile(), 1.0f);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    // Qt's own JPEG reader may complain about the profile too; the loader says it once.
    const std::string dropped = "The colour profile of " + broken.toStdString() + " is dropped: it cannot be read";
    size_t lines = 0;
    // Counts the places where the message begins. Searching on from at + 1 steps past the last
    // hit; from at itself the loop would find the same one for ever.
    for (size_t at = err.find(dropped); at != std::string::npos; at = err.find(dropped, at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << err;
    // With the embedded profile dropped and none given, the loader falls back to sRGB and the load
    // still succeeds.
    EXPECT_EQ(loader.iccProfile.data, IccProfile::sRGB().data);
}

TEST(ImageLoaderTest, ScaledCopiesKeepTheAverage)
{
    loadProfiles();
    ScratchFolder dir;
    const QString file = greyTiff(dir, "s.tif", 100, 101, 75);
    ImageLoader full(nullptr), half(nullptr);
    ASSERT_TRUE(full.load({ file }, IccProfile(), 1.0f));
    ASSERT_TRUE(half.load({ file }, IccProfile(), 0.5f));
    // Scaled sizes are rounded down: 101 * 0.5 = 50.5 gives 50, and 75 * 0.5 = 37.5 gives 37.
    EXPECT_EQ(half.images[0]->width(), 50);
    EXPECT_EQ(half.images[0]->height(), 37);
    // Compared exactly, with no tolerance: the scaled image must carry the average of the full
    // picture, as one taken from its fewer pixels could differ slightly and change the order by
    // brightness.
    EXPECT_EQ(half.images[0]->average, full.images[0]->average);
    EXPECT_EQ(half.images[0]->fileName, file);
}

// w1 to h2 are the sizes of the two files as written, ew1 to eh2 the sizes expected after loading,
// and same is the expected answer of sameImagesSize().
struct TrimCase {
    const char* name;
    int w1, h1, w2, h2;
    int ew1, eh1, ew2, eh2;
    bool same;
};

class ImageLoaderTrimTest : public ::testing::TestWithParam<TrimCase> { };

TEST_P(ImageLoaderTrimTest, OnePixelDifferences)
{
    loadProfiles();
    const TrimCase& c = GetParam();
    ScratchFolder dir;
    // The first file is the brighter one, 200 against 50, so after the sort by brightness
    // images[0] is still t1 and matches ew1 and eh1.
    const QString f1 = greyTiff(dir, "t1.tif", 200, c.w1, c.h1);
    const QString f2 = greyTiff(dir, "t2.tif", 50, c.w2, c.h2);
    ImageLoader loader(nullptr);
    ASSERT_TRUE(loader.load({ f1, f2 }, IccProfile(), 1.0f));
    ASSERT_EQ(loader.images.size(), 2u);
    EXPECT_EQ(loader.images[0]->width(), c.ew1);
    EXPECT_EQ(loader.images[0]->height(), c.eh1);
    EXPECT_EQ(loader.images[1]->width(), c.ew2);
    EXPECT_EQ(loader.images[1]->height(), c.eh2);
    EXPECT_EQ(loader.sameImagesSize(), c.same);

    // Whole copies of the trimmed images hold exactly their pixels: the trim left a
    // tile grid that fits the size (33 x 10 cut in place kept two tile columns, and a
    // whole copy of it into a 32-wide image then paired the wrong tiles).
    for (const std::shared_ptr<Image>& image : loader.images) {
        const Image24& source = dynamic_cast<const Image24&>(*image);
        // The width in tiles of 32, rounded up: 33 pixels need (33 + 31) / 32 = 2 tiles, 32 pixels
        // need 63 / 32 = 1.
        EXPECT_EQ(source.tilesX_, (source.width() + 31) / 32);
        const std::shared_ptr<Image> copy = image->clone(1.0f, false);
        // A second way to copy, through the constructor, is held against the same pixels as
        // clone().
        const Image24 converted(*image);
        const Image24& c1 = dynamic_cast<const Image24&>(*copy);
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x) {
                // ASSERT stops at the first wrong pixel; EXPECT would print a failure for each one
                // in the image.
                ASSERT_TRUE(samePixel(pixel(c1, x, y), pixel(source, x, y))) << x << "," << y;
                ASSERT_TRUE(samePixel(pixel(converted, x, y), pixel(source, x, y))) << x << "," << y;
            }
    }
}

// Widths of 40 and 39 are trimmed to 39, while 40 and 38 are left as they are and the sizes stay
// different. Where the widths differ by one, a height difference of two is trimmed as well: 40 x
// 30 and 39 x 28 both become 39 x 28.
INSTANTIATE_TEST_SUITE_P(Sizes, ImageLoaderTrimTest,
    ::testing::Values(TrimCase { "w33_32", 33, 10, 32, 10, 32, 10, 32, 10, true },
        TrimCase { "w33_32_h70", 33, 70, 32, 70, 32, 70, 32, 70, true },
        TrimCase { "w40_39", 40, 30, 39, 30, 39, 30, 39, 30, true },
        TrimCase { "w40_38", 40, 30, 38, 30, 40, 30, 38, 30, false },
        TrimCase { "w40_39_h30_28", 40, 30, 39, 28, 39, 28, 39, 28, true },
        TrimCase { "h65_64", 20, 65, 20, 64, 20, 64, 20, 64, true }),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

TEST(ImageLoaderAsyncTest, CompletionArrivesOnTheGuiThread)
{
    loadProfiles();
    // Called on the thread that later runs the event loop, before a loading thread can be the
    // first to ask for the dispatcher.
    Dispatcher::instance();
    ScratchFolder dir;
    float progress = 0.0f;
    ImageLoader loader(&progress);
    int emitted = 0;
    bool result = false;
    // Without a receiver object Qt runs the lambda on whichever thread emits the signal. The plain
    // int and bool are sound only because that is this thread, while it drains the queue.
    QObject::connect(&loader, &ImageLoader::processCompleted, [&](bool success) {
        ++emitted;
        result = success;
    });
    loader.loadAsync({ greyTiff(dir, "c1.tif", 30), greyTiff(dir, "c2.tif", 90) }, IccProfile(), 1.0f);
    EXPECT_TRUE(loader.working());
    // wait() alone is not enough: the completion is delivered through the queue, so the counters
    // are read only after draining it.
    loader.wait();
    drainDispatcher();
    EXPECT_EQ(emitted, 1);
    EXPECT_TRUE(result);
    EXPECT_EQ(loader.images.size(), 2u);
    loader.clear();
    EXPECT_FALSE(loader.working());

    loader.loadAsync({ dir.path("missing.tif") }, IccProfile(), 1.0f);
    loader.wait();
    drainDispatcher();
    // The count runs on from the first load: a failed load also emits once, with false.
    EXPECT_EQ(emitted, 2);
    EXPECT_FALSE(result);
    EXPECT_EQ(loader.errorText, QString("Cannot open missing.tif: The image file not exist."));
}

struct RawProgressCase {
    const char* name;
    int files;
    float decodeShare; // of the cell, before the metadata of a series is read
};

class ImageLoaderRawProgressTest : public ::testing::TestWithParam<RawProgressCase> { };

// The window's progress cell moves while RAW files are decoded, not only when each rendering
// is done; it never goes back, and the decodings stay within their share of the load.
TEST_P(ImageLoaderRawProgressTest, DecodingMovesTheProgressCell)
{
    loadProfiles();
    Dispatcher::instance();
    ScratchFolder dir;
    const QStringList files = writeDngSeries(dir.root(), GetParam().files);
    ASSERT_FALSE(files.isEmpty());
    float progress = 0.0f;
    ImageLoader loader(&progress);
    bool result = false;
    QObject::connect(&loader, &ImageLoader::processCompleted, [&](bool success) { result = success; });

    loader.loadAsync(files, IccProfile(), 1.0f);
    // Holds the distinct values in the order they were seen. Polling can miss a value that lasts
    // less than one sleep, so the test sets a lower bound on their number and not an exact one.
    std::vector<float> seen { 0.0f };
    QElapsedTimer timer;
    timer.start();
    while (seen.back() < 1.0f - 1e-5f && timer.elapsed() < 60000) {
        // The loading thread writes the cell during this loop, so it is read through
        // readProgress() and not directly.
        const float value = readProgress(&progress);
        if (value != seen.back())
            seen.push_back(value);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    loader.wait();
    drainDispatcher();
    ASSERT_TRUE(result) << loader.errorText.toStdString();
    EXPECT_NEAR(seen.back(), 1.0f, 1e-5f);
    // Equal neighbours were never stored, so a failure here means that the progress went back.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen[i], seen[i - 1]) << i;
    // The last value, the finished load, is left out. For a series, every value before it must
    // stay within 0.8.
    for (size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_LE(seen[i], GetParam().decodeShare + 1e-5f) << i;
    // Besides the start, each rendering's end and the metadata: values from the decoding.
    EXPECT_GE(seen.size(), size_t(6 + 2 * GetParam().files)) << "values seen: " << seen.size();
}

INSTANTIATE_TEST_SUITE_P(Files, ImageLoaderRawProgressTest,
    ::testing::Values(RawProgressCase { "one", 1, 1.0f }, RawProgressCase { "series", 2, 0.8f }),
    [](const ::testing::TestParamInfo<RawProgressCase>& info) { return std::string(info.param.name); });

TEST(ImageLoaderAsyncTest, CancelEmitsNothing)
{
    loadProfiles();
    Dispatcher::instance();
    ScratchFolder dir;
    const QStringList files { greyTiff(dir, "x1.tif", 30), greyTiff(dir, "x2.tif", 90), greyTiff(dir, "x3.tif", 150) };
    float progress = 0.0f;
    ImageLoader loader(&progress);
    int emitted = 0;
    QObject::connect(&loader, &ImageLoader::processCompleted, [&](bool) { ++emitted; });
    loader.loadAsync(files, IccProfile(), 1.0f);
    loader.cancel();
    loader.clear();
    // Gives a completion that was already posted the chance to run. Without this step the count
    // would be 0 even if cancel() had failed to hold the signal back.
    drainDispatcher();
    EXPECT_EQ(emitted, 0);
    EXPECT_TRUE(loader.images.empty());
    EXPECT_FALSE(loader.working());
}

TEST(ImageLoaderAsyncTest, DeleteAsyncEmitsNothing)
{
    loadProfiles();
    Dispatcher::instance();
    ScratchFolder dir;
    const QStringList files { greyTiff(dir, "y1.tif", 30), greyTiff(dir, "y2.tif", 90) };
    // Static, so that the cell outlives the loader even if an ASSERT below ends the test early.
    static float progress = 0.0f;
    auto* loader = new ImageLoader(&progress);
    // Atomic, because the loader may be destroyed on another thread than this one.
    std::atomic<int> emitted { 0 };
    std::atomic<bool> destroyed { false };
    QObject::connect(loader, &ImageLoader::processCompleted, [&](bool) { ++emitted; });
    QObject::connect(loader, &QObject::destroyed, [&] { destroyed = true; });
    loader->loadAsync(files, IccProfile(), 1.0f);
    // From here on the loader deletes itself and the pointer must not be used; only the future
    // tells when it is gone.
    std::future<void> gone = loader->deleteAsync();
    // This wait runs no events, so the deletion has to finish without help from this thread's
    // queue.
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(destroyed.load());
    drainDispatcher();
    EXPECT_EQ(emitted.load(), 0);
}

// The window gives a cancelled load up and may close, freeing its progress cell, while the
// decoding still runs: once deleteAsync returned, the loader leaves the cell alone.
TEST(ImageLoaderAsyncTest, DeleteAsyncLeavesTheProgressCellAlone)
{
    loadProfiles();
    Dispatcher::instance();
    ScratchFolder dir;
    const QStringList files = writeDngSeries(dir.root(), 2);
    ASSERT_FALSE(files.isEmpty());
    float progress = 0.0f;
    auto* loader = new ImageLoader(&progress);
    std::atomic<bool> destroyed { false };
    QObject::connect(loader, &QObject::destroyed, [&] { destroyed = true; });
    loader->loadAsync(files, IccProfile(), 1.0f);
    // Given up in the middle of the decoding, which tells its progress as it goes.
    QElapsedTimer timer;
    timer.start();
    // Waits for the first sign of decoding, so that the loader is given up during the work and not
    // before it has begun.
    while (readProgress(&progress) == 0.0f && timer.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::future<void> gone = loader->deleteAsync();
    // Read after deleteAsync() has returned, because until then the loader may still move the
    // cell. This is the value that must stay.
    const float atGivingUp = readProgress(&progress);
    ASSERT_GT(atGivingUp, 0.0f);
    // Two RAW files decode within the first 0.8 of the cell, so below 0.5 there is still progress
    // to come. Had the load been finished, the final comparison would pass without showing
    // anything.
    ASSERT_LT(atGivingUp, 0.5f) << "the decoding ended before it was given up";
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(destroyed.load());
    drainDispatcher();
    // Compared exactly, after the loader is gone and the queue is empty: a single late write would
    // change the value.
    EXPECT_EQ(readProgress(&progress), atGivingUp);
}

} // namespace
