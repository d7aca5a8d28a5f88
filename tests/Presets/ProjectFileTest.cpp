/*
 * Saves synthetic pictures as project files, opens them again and compares picture, preset,
 * history and error text. image() and history() build the content, saveObx writes it, and
 * HDRImage::fromFile reads it back; some tests drive the OBXFile container directly. A failed load
 * yields an image of zero width with errorText set, and a failed save returns false and must leave
 * an earlier file's bytes alone. The tests on permissions and failed writes change the umask, the
 * file-size limit and a signal handler, which belong to the whole process and are therefore put
 * back afterwards.
 */
#include "PresetTestSupport.h"

#include "HDR-Engine/HDRImage.h"
#include "Imaging/support/MachineMemory.h"
#include "Presets/OBXFile.h"
#include "Presets/PresetHistory.h"
#include "common/LockedFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace PresetTest;

namespace {

// Builds a picture whose values follow from the pixel position, so misplaced tiles or rows change
// the data. Masks 2 and 7 are filled and flagged; the other mask bytes stay 0.
std::shared_ptr<HDRImage> image(int w, int h)
{
    Buffer2D<PointHDR> b(w, h);
    for (int t = 0; t < b.tilesCount(); ++t) {
        // Tiles are numbered row by row and hold 32 x 32 records, also row by row. A 100 x 70
        // picture has 4 x 3 tiles: t = 5 is tile (1, 1), and i = 33 in it is pixel (33, 33).
        const int tx = t % b.tilesX_, ty = t / b.tilesX_;
        for (int i = 0; i < 1024; ++i) {
            const int x = tx * 32 + (i & 31), y = ty * 32 + (i >> 5);
            PointHDR p;
            std::memset(&p, 0, sizeof p);
            // The largest value is 3000 + 19800 + 13410 = 36210, which fits 16 bits, so the
            // pattern never wraps.
            p.Y = (unsigned short)(3000 + 200 * (x % 100) + 90 * (y % 150));
            p.layer0 = p.layer1 = p.layer2 = p.detail = p.Y;
            p.Cr = (unsigned short)(32768 + 50 * (x % 40) - 1000);
            p.Cb = (unsigned short)(32768 + 40 * (y % 50) - 1000);
            // The mask bytes do wrap: x = 86 gives 258, stored as 2. Index 1 is mask 2 and index 6
            // is mask 7.
            p.masks[1] = (unsigned char)(x * 3);
            p.masks[6] = (unsigned char)(y * 5);
            b.tile(t).data[i] = p;
        }
    }
    auto img = std::make_shared<HDRImage>(b, false);
    img->setMaskInit(2, true);
    img->setMaskInit(7, true);
    return img;
}

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray fileBytes(QString const& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content. ASSERT_TRUE needs a function returning void, and its failure leaves
// this helper but not the calling test.
void writeBytes(QString const& path, QByteArray const& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The picture alone in its stream form, which lets two documents be compared without their presets
// or preview.
QByteArray streamBytes(HDRImage const& img)
{
    QByteArray bytes;
    EXPECT_TRUE(img.writeToArray(bytes));
    return bytes;
}

// Two presets with the second selected, one mask preset in slot 2, and slot 9 with the selection
// -1 and nothing added to it. The selections differ from one another, so a mix-up between slots
// would show after a reload.
std::shared_ptr<PresetHistory> history()
{
    auto h = std::make_shared<PresetHistory>();
    h->addPreset(std::make_shared<Preset>(fullPreset("A", 1)));
    h->addPreset(std::make_shared<Preset>(fullPreset("B", 2)));
    h->setSelectedPreset(1);
    h->addMaskPreset(2, mask(2, 1));
    h->setSelectedMaskPreset(2, 0);
    h->setSelectedMaskPreset(9, -1);
    return h;
}

// open() has already consumed the version number, so the preview is the next item in the stream
// and nothing behind it needs to be read.
QSize previewSize(QString const& path)
{
    OBXFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QImage preview;
    static_cast<QDataStream&>(file) >> preview;
    EXPECT_TRUE(file.status());
    EXPECT_EQ(preview.format(), QImage::Format_RGB32);
    return preview.size();
}

} // namespace

TEST(ProjectFile, SavedAndLoaded)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.obxx");
    auto img = image(100, 70);
    // Normalised before the save, because the stream of this picture is later compared byte for
    // byte with that of the reloaded one.
    img->normalizeForCompressing();
    auto preset = std::make_shared<Preset>(fullPreset("Look", 2));
    auto hist = history();
    ASSERT_TRUE(img->saveObx(path, preset, hist, nullptr)) << img->errorText.toStdString();
    EXPECT_TRUE(img->projectSaved);
    EXPECT_EQ(img->projectFileName, path);
    EXPECT_TRUE(img->errorText.isEmpty());
    // The document shares the caller's history object but takes its own copy of the preset, masks
    // included. Later edits to the caller's preset therefore do not reach the document, while
    // edits to the history do.
    EXPECT_EQ(img->presetHistory, hist);
    ASSERT_TRUE(img->preset);
    EXPECT_NE(img->preset, preset);
    EXPECT_TRUE(img->preset->equals(*preset));
    EXPECT_NE(img->preset->masks[0], preset->masks[0]);

    auto loaded = HDRImage::fromFile(path);
    ASSERT_EQ(loaded->width(), 100) << loaded->errorText.toStdString();
    EXPECT_EQ(loaded->height(), 70);
    EXPECT_EQ(loaded->fileName, path);
    EXPECT_EQ(loaded->projectFileName, path);
    EXPECT_TRUE(loaded->projectSaved);
    EXPECT_TRUE(loaded->isMaskInit(2));
    EXPECT_TRUE(loaded->isMaskInit(7));
    EXPECT_FALSE(loaded->isMaskInit(3));
    EXPECT_EQ(streamBytes(*loaded), streamBytes(*img));
    ASSERT_TRUE(loaded->preset);
    EXPECT_TRUE(loaded->preset->equals(*preset));
    EXPECT_EQ(bytesOf(*loaded->preset), bytesOf(*preset));
    ASSERT_TRUE(loaded->presetHistory);
    EXPECT_EQ(bytesOf(*loaded->presetHistory), bytesOf(*hist));
    EXPECT_EQ(loaded->presetHistory->selectedPreset(), 1);
    EXPECT_EQ(loaded->presetHistory->selectedMaskPreset(9), -1);

    // Saved again from the loaded document: the same file.
    const QString again = dir.filePath("q.obxx");
    ASSERT_TRUE(loaded->saveObx(again, loaded->preset, loaded->presetHistory, nullptr));
    EXPECT_EQ(fileBytes(again), fileBytes(path));
}

TEST(ProjectFile, TypedCloneOfOpenedProjectKeepsPresetAndHistory)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.obxx");
    auto img = image(64, 48);
    auto hist = history();
    ASSERT_TRUE(img->saveObx(path, std::make_shared<Preset>(fullPreset("Look", 2)), hist, nullptr));
    auto loaded = HDRImage::fromFile(path);
    ASSERT_EQ(loaded->width(), 64) << loaded->errorText.toStdString();

    std::shared_ptr<HDRImage> copy = loaded->cloneHDR(0.5f, false);
    EXPECT_EQ(copy->width(), 32);
    EXPECT_EQ(copy->height(), 24);
    // Equal pointers: the clone shares preset and history with its source instead of copying them.
    EXPECT_EQ(copy->preset, loaded->preset);
    EXPECT_EQ(copy->presetHistory, loaded->presetHistory);
    ASSERT_TRUE(copy->presetHistory);
    EXPECT_EQ(bytesOf(*copy->presetHistory), bytesOf(*hist));
    EXPECT_EQ(copy->maskInit, loaded->maskInit);
    // The untyped clone still leaves them out.
    std::shared_ptr<Image> plain = loaded->clone(0.5f, false);
    EXPECT_FALSE(static_cast<HDRImage&>(*plain).presetHistory);
}

TEST(ProjectFile, PreviewSizes)
{
    QTemporaryDir dir;
    // The width is capped at 512 and the height follows in proportion, rounded down: 513 x 100
    // gives 100 * 512 / 513 = 99.8, so 99. A picture of 300 x 200 is not enlarged.
    const struct {
        int w, h, pw, ph;
    } cases[] = { { 1024, 768, 512, 384 }, { 300, 200, 300, 200 }, { 513, 100, 512, 99 } };
    for (auto const& c : cases) {
        const QString path = dir.filePath(QString("%1.obxx").arg(c.w));
        ASSERT_TRUE(image(c.w, c.h)->saveObx(path, std::make_shared<Preset>("P"), history(), nullptr));
        EXPECT_EQ(previewSize(path), QSize(c.pw, c.ph)) << c.w;
    }
    // The caller's preview is used as it is.
    const QString path = dir.filePath("own.obxx");
    ASSERT_TRUE(image(300, 200)->saveObx(path, std::make_shared<Preset>("P"), history(), image(40, 30)));
    EXPECT_EQ(previewSize(path), QSize(40, 30));
}

TEST(ProjectFile, UnsupportedVersion)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("v4.obxx");
    // The length is passed because the text starts with zero bytes, which would otherwise end it
    // at once. The first four bytes are a big-endian 4, one above the version 3 that the container
    // writes.
    writeBytes(path, QByteArray("\x00\x00\x00\x04garbage", 11));
    auto loaded = HDRImage::fromFile(path);
    EXPECT_EQ(loaded->width(), 0);
    EXPECT_EQ(loaded->errorText, "File version is not supported.");
}

TEST(ProjectFile, MissingEmptyAndCutFilesLoadAsEmptyImages)
{
    QTemporaryDir dir;
    auto missing = HDRImage::fromFile(dir.filePath("none.obxx"));
    EXPECT_EQ(missing->width(), 0);
    // A missing file gives the same text as a cut one, so callers cannot tell the two apart by the
    // message.
    EXPECT_EQ(missing->errorText, "Error reading image.");

    const QString path = dir.filePath("p.obxx");
    ASSERT_TRUE(image(70, 40)->saveObx(path, std::make_shared<Preset>(fullPreset("P", 1)), history(), nullptr));
    const QByteArray bytes = fileBytes(path);
    const QString cut = dir.filePath("cut.obxx");
    // Goes byte by byte through the first 40 offsets and wherever fewer than 40 bytes remain, and
    // in steps of 97 elsewhere to limit the number of loads. n stays below the full size, so the
    // complete file is not among the cases.
    for (int n = 0; n < bytes.size(); n += (n < 40 || bytes.size() - n < 40) ? 1 : 97) {
        writeBytes(cut, bytes.left(n));
        auto loaded = HDRImage::fromFile(cut);
        EXPECT_EQ(loaded->width(), 0) << n;
        EXPECT_EQ(loaded->errorText, "Error reading image.") << n;
        EXPECT_FALSE(loaded->preset) << n;
        EXPECT_FALSE(loaded->projectSaved) << n;
    }
}

TEST(ProjectFile, DamagedBlobsAreRejected)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.obxx");
    auto img = image(40, 40);
    ASSERT_TRUE(img->saveObx(path, std::make_shared<Preset>("P"), std::make_shared<PresetHistory>(), nullptr));
    const QByteArray bytes = fileBytes(path);
    // The history blob is last: its length, then qCompress's size prefix.
    QByteArray history;
    {
        QDataStream s(&history, QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_5_6);
        // The blob is rebuilt separately to learn its length, which gives its offset without
        // parsing the file. This works only with the same stream version, compression level and
        // empty history as in the saved project.
        s << qCompress(bytesOf(PresetHistory()), 1);
    }
    ASSERT_TRUE(bytes.endsWith(history));
    const int at = bytes.size() - history.size();
    // Counted from the start of the blob, bytes 0 to 3 are the array length, 4 to 7 the
    // uncompressed size, and 8 and 9 the zlib header. Offset 4 thus declares 2,147,483,647 bytes,
    // and offset 10 hits the compressed data itself.
    const struct {
        const char* what;
        int offset;
        QByteArray replacement;
    } cases[] = {
        { "huge uncompressed size", at + 4, QByteArray("\x7f\xff\xff\xff", 4) },
        { "zlib data", at + 10, QByteArray("\x00\x00\x00\x00", 4) },
    };
    for (auto const& c : cases) {
        // Each case starts from the intact bytes, so the damages do not add up.
        QByteArray bad = bytes;
        bad.replace(c.offset, c.replacement.size(), c.replacement);
        writeBytes(path, bad);
        auto loaded = HDRImage::fromFile(path);
        EXPECT_EQ(loaded->width(), 0) << c.what;
        EXPECT_EQ(loaded->errorText, "Error reading image.") << c.what;
    }
}

// A project whose image stream declares a size the machine cannot hold: container, empty
// preview, the stream's header and zero bytes as long as the smallest batches of that size.
QByteArray projectDeclaring(int width, int height)
{
    QByteArray bytes;
    OBXFile file(bytes);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QDataStream& stream = file;
    // A null QImage is streamed as a single int32 0, so the image header follows directly.
    stream << QImage();
    // The C++ types matter as much as the values, since QDataStream chooses the encoding by type:
    // a qint32 takes four bytes, a bool one.
    stream << qint32(width) << qint32(height) << qint32(2) << 0.0f << 0.0f << false << qint32(64);
    bytes.append(QByteArray(256 << 10, '\0'));
    return bytes;
}

// On a machine of 64 MiB a project declaring 2048 x 2048 (168 MB as a document) or a strip
// of 65536 x 1 (whole tiles: 84 MB) is refused with the text pictures get, before any tile
// exists; a small project still opens. (Each was allocated in full and read, and ended in
// "Error reading image."; 8192 x 8192 took 2.19 GB.)
TEST(ProjectFile, DeclaredSizeBeyondTheMachineIsOutOfMemory)
{
    TestSupport::MachineMemory machine(qint64(64) << 20);
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.obxx");
    // Storage is counted in whole tiles: 65536 x 1 needs 2048 tiles of 1024 records, 2,097,152
    // records for 65,536 pixels. 2048 x 2048 needs 4096 tiles, twice as much. The tall strip
    // checks that the height is rounded up as well.
    const QSize sizes[] = { { 2048, 2048 }, { 65536, 1 }, { 1, 65536 } };
    for (QSize const& size : sizes) {
        SCOPED_TRACE(size.width());
        writeBytes(path, projectDeclaring(size.width(), size.height()));
        auto loaded = HDRImage::fromFile(path);
        EXPECT_EQ(loaded->width(), 0);
        EXPECT_EQ(loaded->errorText, "Out of memory.");
        EXPECT_FALSE(loaded->projectSaved);
    }

    const QString small = dir.filePath("small.obxx");
    ASSERT_TRUE(image(70, 40)->saveObx(small, std::make_shared<Preset>(fullPreset("P", 1)), history(), nullptr));
    auto loaded = HDRImage::fromFile(small);
    EXPECT_EQ(loaded->width(), 70);
    EXPECT_EQ(loaded->errorText, "");
}

TEST(ProjectFile, UncreatableFileFails)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("no/such/folder/p.obxx");
    auto img = image(40, 40);
    EXPECT_FALSE(img->saveObx(path, std::make_shared<Preset>("P"), history(), nullptr));
    EXPECT_EQ(
        img->errorText, "Error writing file.\n\nThe folder " + dir.filePath("no/such/folder") + " does not exist.");
    // Even a failed save leaves its path and preset in the document; only projectSaved tells that
    // nothing was written.
    EXPECT_EQ(img->projectFileName, path);
    EXPECT_FALSE(img->projectSaved);
    EXPECT_TRUE(img->preset);
}

// A failed save keeps "Error writing file." first and adds the system's reason.
TEST(ProjectFile, AFailedSaveSaysWhy)
{
    QTemporaryDir dir;
    auto img = image(40, 40);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("locked")));
    const QString kept = dir.filePath("locked/p.obxx");
    ASSERT_TRUE(img->saveObx(kept, std::make_shared<Preset>("Old"), history(), nullptr));
    const QByteArray old = fileBytes(kept);
    {
        TestSupport::LockedFolder lock(dir.filePath("locked"));
        // An error of 0 skips the refused save, so the test does not depend on the lock having an
        // effect for the current user.
        if (lock.error() != 0) {
            EXPECT_FALSE(img->saveObx(kept, std::make_shared<Preset>("New"), history(), nullptr));
            EXPECT_EQ(img->errorText, "Error writing file.\n\n" + qt_error_string(lock.error()) + ".");
        }
    }
    EXPECT_EQ(fileBytes(kept), old);
    // The name has 305 characters, above the 255 bytes that common file systems allow.
    EXPECT_FALSE(
        img->saveObx(dir.filePath(QString(300, 'p') + ".obxx"), std::make_shared<Preset>("P"), history(), nullptr));
    EXPECT_EQ(img->errorText, "Error writing file.\n\nFile name too long.");
}

// A project saved over a file keeps the file's permission bits; a new one gets the usual mode.
TEST(ProjectFile, ReplacedFileKeepsItsPermissions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.obxx");
    // Fixes the mask so that the mode of a new file is known: 0666 without 022 is 0644.
    const mode_t oldMask = ::umask(022);
    const auto modeOf = [&path] {
        struct stat st;
        // Keeps the permission bits and drops the file type. If stat fails, the result is -1,
        // which matches none of the expected modes.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
    };
    auto img = image(40, 40);
    ASSERT_TRUE(img->saveObx(path, std::make_shared<Preset>("First"), history(), nullptr));
    EXPECT_EQ(modeOf(), mode_t(0644));
    // Both modes differ from 0644, so a save that merely put a new file with the usual mode in
    // place would be noticed.
    for (mode_t mode : { 0600, 0640 }) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        ASSERT_TRUE(img->saveObx(path, std::make_shared<Preset>("Again"), history(), nullptr));
        EXPECT_EQ(modeOf(), mode);
    }
    ::umask(oldMask);
    EXPECT_EQ(HDRImage::fromFile(path)->preset->name, "Again");
}

TEST(ProjectFile, FailedWriteKeepsThePreviousFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.obxx");
    ASSERT_TRUE(image(40, 40)->saveObx(path, std::make_shared<Preset>("Old"), history(), nullptr));
    const QByteArray old = fileBytes(path);

    // Writes beyond a file-size limit fail (EFBIG) even for the super-user.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, the write call fails with
    // EFBIG instead, and saveObx gets to report it.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The limit falls inside the HDR image stream, after the preview.
    auto big = image(600, 500);
    const QString probe = dir.filePath("probe.obxx");
    // A trial save without a limit, made to measure where the preview ends and how long the file
    // is.
    ASSERT_TRUE(big->saveObx(probe, std::make_shared<Preset>("New"), history(), nullptr));
    qint64 previewEnd = 0;
    {
        OBXFile file(probe);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QImage preview;
        static_cast<QDataStream&>(file) >> preview;
        previewEnd = static_cast<QDataStream&>(file).device()->pos();
    }
    const qint64 total = QFileInfo(probe).size();
    // Removed because the final count allows a single file in the folder.
    ASSERT_TRUE(QFile::remove(probe));
    ASSERT_GT(total - previewEnd, 1000);
    // In the middle of the image, and within the last bytes (left to the final flush).
    for (qint64 limit : { std::max<qint64>(previewEnd + (total - previewEnd) / 2, old.size() + 1), total - 10 }) {
        struct rlimit small = saved;
        // Only the soft limit is lowered, since an ordinary process could not raise a lowered hard
        // limit again. With a preview ending at 200,000 and a total of 1,000,000, the two limits
        // would be 600,000 and 999,990.
        small.rlim_cur = rlim_t(limit);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool ok = big->saveObx(path, std::make_shared<Preset>("New"), history(), nullptr);
        // Lifted before the checks, because the limit applies to every file the process writes.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(ok) << limit;
        EXPECT_EQ(big->errorText, "Error writing file.\n\nFile too large.");
        EXPECT_EQ(fileBytes(path), old) << limit;
    }
    std::signal(SIGXFSZ, oldHandler);
    // QDir::Hidden makes a leftover temporary file count even if its name starts with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    auto loaded = HDRImage::fromFile(path);
    EXPECT_EQ(loaded->width(), 40);
    EXPECT_EQ(loaded->preset->name, "Old");
}

TEST(ProjectFile, UncommittedContainerLeavesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("c.obxx");
    writeBytes(path, "previous");
    {
        OBXFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(std::make_shared<Preset>("P"));
        // Stands in for a write error: the preset itself was written, but a stream in a failed
        // state must keep commit() from replacing the file.
        static_cast<QDataStream&>(file).setStatus(QDataStream::WriteFailed);
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(fileBytes(path), QByteArray("previous"));
    {
        OBXFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(std::make_shared<Preset>("P"));
        // Dropped without commit.
    }
    EXPECT_EQ(fileBytes(path), QByteArray("previous"));
}

TEST(ProjectFile, ByteArrayContainer)
{
    QByteArray array;
    auto preset = std::make_shared<Preset>(fullPreset("Arr", 2));
    auto hist = history();
    {
        OBXFile file(array);
        // The status is false until the container has been opened.
        EXPECT_FALSE(file.status());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(preset);
        file.write(hist);
        // Flushed before the sizes are compared, so that everything written has reached the array.
        EXPECT_TRUE(file.flush());
        EXPECT_TRUE(file.status());
        EXPECT_EQ(file.size(), array.size());
    }
    EXPECT_EQ(array.left(4), QByteArray("\x00\x00\x00\x03", 4));
    OBXFile file(array);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.version, 3);
    // The objects must be read in the order in which they were written.
    auto p = file.read<std::shared_ptr<Preset>>();
    auto h = file.read<std::shared_ptr<PresetHistory>>();
    EXPECT_TRUE(file.status());
    EXPECT_EQ(bytesOf(*p), bytesOf(*preset));
    EXPECT_EQ(bytesOf(*h), bytesOf(*hist));
    // Past the end: a fresh preset and a failed status.
    auto none = file.read<std::shared_ptr<Preset>>();
    // A read past the end still returns an object, so callers must look at status() and not at the
    // pointer to notice the failure.
    EXPECT_FALSE(file.status());
    EXPECT_FALSE(none->enabled);
    EXPECT_TRUE(none->curvePoints.empty());
}
