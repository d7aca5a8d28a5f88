// RAW files are decoded in a process of their own: a file that makes LibRaw end its process, or
// a decoder that dies or talks nonsense, ends as the reader's usual refusal, and the program goes on.
#include "ImagePixels.h"
#include "Imaging/support/DngWriter.h"
#include "Imaging/support/MachineMemory.h"
#include "Imaging/support/ScopedVariable.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/Dcraw2.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"
#include "Imaging/MemoryCheck.h"
#include "Imaging/RawDecoderProcess.h"
#include "Imaging/RawDecoderProtocol.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <vector>

using namespace TestSupport;

namespace {

// Both texts are compared whole with Image::errorText; this one also ends the series loader's
// message, after "Cannot open b2.dng: ".
const QString refused = QStringLiteral("Cannot decode the raw image.");
const QString notStarted = QStringLiteral("The RAW decoder cannot be started.");

// The profiles are read only while sRGB is still null, so any test can call this first, whether it
// runs alone or after others.
void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

// The processes this one has started and not yet reaped.
int childProcesses()
{
    // The kernel lists children per thread, so the lists of all threads are summed: a decoder
    // started from another thread counts too. A list that cannot be opened adds nothing, which is
    // why the tests that expect exactly 1 matter: they show that the counting works where others
    // expect 0.
    int count = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children("/proc/self/task/" + task + "/children");
        if (children.open(QIODevice::ReadOnly))
            count += QString::fromLatin1(children.readAll()).split(' ', Qt::SkipEmptyParts).size();
    }
    return count;
}

// Writes a sound photograph of 96 x 80, so that a refusal in the tests using it comes from the
// decoder and not from the file. The largest sample, at x = 95, y = 79, channel 2, is 3000 + 19000
// + 3950 + 1998 = 27948, well within 16 bits.
QString colourDng(const ScratchFolder& dir)
{
    DngSpec spec;
    spec.width = 96;
    spec.height = 80;
    spec.sample
        = [](int x, int y, int channel) -> uint16_t { return uint16_t(3000 + x * 200 + y * 50 + channel * 999); };
    const QString path = dir.path("colour.dng");
    // An EXPECT, because an ASSERT returns without a value and does not compile in a function that
    // returns a QString.
    EXPECT_TRUE(writeDng(path, spec));
    return path;
}

TEST(RawDecoderProcessTest, FileThatEndsLibRawsProcessIsRefused)
{
    ScratchFolder dir;
    const QString path = dir.path("hasselblad.dng");
    ASSERT_TRUE(writeBytes(path, hasselbladLongModelBytes()));
    for (bool highlight : { false, true }) {
        SCOPED_TRACE(highlight ? "highlight recovery" : "plain");
        const std::shared_ptr<Image> image = Image::create(path, highlight, IccProfile());
        // A failed load still gives an Image: its width is 0, errorText tells why and fileName
        // keeps the path asked for.
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, refused);
        EXPECT_EQ(image->fileName, path);
    }
    // Counted after both loads, so a decoder that was left running or never reaped by either of
    // them shows here.
    EXPECT_EQ(childProcesses(), 0);
}

// Alone (decoded twice: with and without highlight recovery) and inside a series of good files.
TEST(RawDecoderProcessTest, SeriesLoaderRefusesTheFile)
{
    loadProfiles();
    ScratchFolder dir;
    const QString hasselblad = dir.path("b2.dng");
    ASSERT_TRUE(writeBytes(hasselblad, hasselbladLongModelBytes()));
    DngSpec grey;
    grey.width = 40;
    grey.height = 32;
    grey.sample = [](int, int, int) -> uint16_t { return 9000; };
    ASSERT_TRUE(writeDng(dir.path("b1.dng"), grey));
    ASSERT_TRUE(writeDng(dir.path("b3.dng"), grey));
    // In the second series b1.dng is good and comes before the refused file, so the loader must
    // also give up what it has already loaded: images has to be empty, not to hold one picture.
    for (const QStringList& files :
        { QStringList { hasselblad }, QStringList { dir.path("b1.dng"), hasselblad, dir.path("b3.dng") } }) {
        SCOPED_TRACE(files.size());
        float progress = 0.0f;
        ImageLoader loader(&progress);
        EXPECT_FALSE(loader.load(files, IccProfile(), 1.0f));
        EXPECT_TRUE(loader.images.empty());
        // The message carries the bare file name without its folder, then the reader's own text.
        EXPECT_EQ(loader.errorText, "Cannot open b2.dng: " + refused);
    }
    EXPECT_EQ(childProcesses(), 0);
}

// One way to spoil the decoder: the environment variable to set and its value. The name becomes
// part of the test's name, where GoogleTest takes only letters, digits and underscores.
struct BrokenDecoderCase {
    const char* name;
    const char* variable;
    const char* value;
};

void PrintTo(const BrokenDecoderCase& c, std::ostream* os)
{
    *os << c.variable << "=" << c.value;
}

class BrokenDecoderTest : public ::testing::TestWithParam<BrokenDecoderCase> { };

TEST_P(BrokenDecoderTest, LoadIsRefused)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = colourDng(dir);
    // Set only once the photograph is written, and in force for both loads below.
    ScopedVariable broken(GetParam().variable, GetParam().value);
    for (bool highlight : { false, true }) {
        SCOPED_TRACE(highlight ? "highlight recovery" : "plain");
        const std::shared_ptr<Image> image = Image::create(path, highlight, IccProfile::sRGB());
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, refused);
        EXPECT_EQ(image->fileName, path);
    }
    EXPECT_EQ(childProcesses(), 0);
}

// The abort cases end the decoder before any row and after 30 of the picture's 80 rows. /bin/true
// and /bin/echo both exit with code 0, the first without a word and the second with text that is
// no message, so a successful exit alone must not pass for a decoded picture.
INSTANTIATE_TEST_SUITE_P(Decoders, BrokenDecoderTest,
    ::testing::Values(BrokenDecoderCase { "killedBeforeTheRows", "OMBRIX_RAW_DECODER_TEST_ABORT", "after-rows:0" },
        BrokenDecoderCase { "killedAmidTheRows", "OMBRIX_RAW_DECODER_TEST_ABORT", "after-rows:30" },
        BrokenDecoderCase { "silentAndGone", "OMBRIX_RAW_DECODER", "/bin/true" },
        BrokenDecoderCase { "talkingNonsense", "OMBRIX_RAW_DECODER", "/bin/echo" }),
    [](const ::testing::TestParamInfo<BrokenDecoderCase>& info) { return std::string(info.param.name); });

// The decoder's rows arrive unchanged: the picture is that of Dcraw2 run here with the reader's
// options, also for an odd width and more rows than one write of the decoder carries.
TEST(RawDecoderProcessTest, DecodesInItsOwnProcessWithTheSamePixels)
{
    loadProfiles();
    ScratchFolder dir;
    DngSpec spec;
    spec.width = 701;
    spec.height = 455;
    // Before the remainder the sum reaches 67900 + 27694 + 10006 and up to 250 more, beyond 16
    // bits; % 60000 brings it back into range. The mixed terms make neighbouring pixels, rows and
    // channels differ, so a shifted row or swapped channels show up as differences.
    spec.sample = [](int x, int y, int channel) -> uint16_t {
        return uint16_t((x * 97 + y * 61 + channel * 5003 + (x * y) % 251) % 60000);
    };
    const QString path = dir.path("odd.dng");
    ASSERT_TRUE(writeDng(path, spec));
    // Kept in a variable because argv below holds a pointer into it, which must stay valid until
    // load returns.
    const QByteArray file = path.toLocal8Bit();
    for (bool highlight : { false, true }) {
        SCOPED_TRACE(highlight ? "highlight recovery" : "plain");
        int decoders = 0;
        // The children are counted at each progress call and the highest count is kept: 1 at the
        // end means that a decoder was seen running and that two were never seen at once.
        const std::shared_ptr<Image> image = Image::loadRawImage(path, highlight, IccProfile::sRGB(),
            [&decoders](float) { decoders = std::max(decoders, childProcesses()); });
        EXPECT_EQ(decoders, 1);
        ASSERT_EQ(image->width(), 701) << image->errorText.toStdString();
        ASSERT_EQ(image->height(), 455);
        // The cast to a reference throws std::bad_cast if the image has another pixel type, which
        // fails the test.
        const auto& decoded = dynamic_cast<const ImageRGB<Px48>&>(*image);

        // Seventeen arguments, with an empty one in the program name's place, and one slot more,
        // since load writes to the slot after the last argument. The options have to stay in step
        // with those the reader passes, or the two pictures differ for no fault of the transfer.
        const char* argv[18] = { "", "-o", "1", "-W", "-H", highlight ? "2+" : "0", "-g", "2.4", "12.92", "-w", "-q",
            "2", "-6", "-T", "-s", "0", file.constData(), nullptr };
        int rows = 0, differing = 0;
        EXPECT_EQ(Dcraw2().load(17, argv,
                      [&](int w, int h, int row, unsigned short* s) {
                          // Inside the lambda an ASSERT leaves only this call. The row is then not
                          // counted, so the check of 455 rows fails as well.
                          ASSERT_EQ(w, 701);
                          ASSERT_EQ(h, 455);
                          ++rows;
                          for (int x = 0; x < w; ++x, s += 3) {
                              const Px48 p = pixel(decoded, x, row);
                              // Each pixel with a differing channel adds 1. One total is checked
                              // at the end, instead of up to 701 x 455 = 318955 separate failures.
                              differing += p.r != s[0] || p.g != s[1] || p.b != s[2];
                          }
                      }),
            0);
        EXPECT_EQ(rows, 455);
        EXPECT_EQ(differing, 0);
    }
}

// A load given up from its progress function (its exception leaves the reader) ends the
// decoder that was running for it.
TEST(RawDecoderProcessTest, AbandonedLoadEndsItsDecoder)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = colourDng(dir);
    // -1 means that the progress function was never called, which 0, no decoder running, could not
    // tell apart.
    int runningDecoders = -1;
    const auto giveUp = [&runningDecoders](float) {
        // Counted before the throw, while the reader is still at work; once the exception has left
        // loadRawImage the decoder must be gone.
        runningDecoders = childProcesses();
        throw std::runtime_error("given up");
    };
    EXPECT_THROW(Image::loadRawImage(path, false, IccProfile::sRGB(), giveUp), std::runtime_error);
    EXPECT_EQ(runningDecoders, 1);
    EXPECT_EQ(childProcesses(), 0);
}

} // namespace

namespace {

// The warnings logged while it lives.
class WarningLog {
public:
    // Qt calls a plain function, which cannot carry an object, so the lines are static and shared
    // by all logs. Keep one log alive at a time: a second would add to the same lines and clear
    // them when it ends.
    WarningLog() { previous_ = qInstallMessageHandler(&WarningLog::keep); }
    // The former handler goes back first and the lines are cleared after it, so the next test case
    // starts with an empty log.
    ~WarningLog()
    {
        qInstallMessageHandler(previous_);
        QMutexLocker lock(&mutex_);
        lines_.clear();
    }

    QString text() const
    {
        QMutexLocker lock(&mutex_);
        return lines_.join('\n');
    }

private:
    // Takes the place of the former handler without passing anything on: warnings are kept and
    // messages of other types are dropped. The lock is there because Qt calls the handler in
    // whichever thread logs.
    static void keep(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type != QtWarningMsg)
            return;
        QMutexLocker lock(&mutex_);
        lines_ << message;
    }

    QtMessageHandler previous_;
    static inline QMutex mutex_;
    static inline QStringList lines_;
};

// The messages of a decoder, as ombrix-raw-decoder writes them.
class DecoderStream {
public:
    // Rows from first to last (inclusive) of a width x height picture; sample s of pixel x of row y
    // is value(x, y) + s.
    DecoderStream& rows(int width, int height, int first, int last)
    {
        // Each row is a message of its own: width, height and row number as three 32-bit integers,
        // then width x 3 samples of 16 bits. For a width of 40 that is 12 + 240 = 252 bytes after
        // the header.
        for (int row = first; row <= last; ++row) {
            const int32_t head[3] = { width, height, row };
            std::vector<uint16_t> samples(size_t(width) * 3);
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    samples[size_t(3 * x + c)] = uint16_t(value(x, row) + c);
            // add writes the header with the size of the three numbers only; patch corrects it
            // once the samples have been appended.
            add(RawDecoderProtocol::Rows, head, sizeof head);
            bytes_.append(reinterpret_cast<const char*>(samples.data()), int(samples.size() * 2));
            patch(sizeof head + samples.size() * 2);
        }
        // Returning the stream lets calls be chained, also on a temporary. The result has to be
        // copied within the same expression, as the test cases do, because the reference ends with
        // the temporary.
        return *this;
    }

    // The closing message with the decoder's result. The tests here send 0, so the decoder claims
    // success and the reader has to find the fault in the rows.
    DecoderStream& end(int32_t code)
    {
        add(RawDecoderProtocol::End, &code, sizeof code);
        return *this;
    }

    // A decoder that sends these messages whatever it is asked: a shell script beside the stream.
    QString decoder(const ScratchFolder& dir) const
    {
        const QString stream = dir.path("stream.bin");
        const QString script = dir.path("decoder.sh");
        EXPECT_TRUE(writeBytes(stream, bytes_));
        // exec replaces the shell by cat, so the decoder remains a single process that ends when
        // the stream is sent. The quotes keep a path with spaces in one piece.
        EXPECT_TRUE(writeBytes(script, "#!/bin/sh\nexec cat '" + stream.toLocal8Bit() + "'\n"));
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return script;
    }

    // The first sample of a pixel, public so that a test can work out what it expects: x = 3, y =
    // 2 gives 314, and the pixel is 314, 315, 316. In wide pictures the value outgrows 16 bits and
    // rows keeps the low ones.
    static int value(int x, int y) { return 100 * x + 7 * y; }

private:
    void add(RawDecoderProtocol::Kind kind, const void* head, size_t size)
    {
        const RawDecoderProtocol::Header header { kind, uint32_t(size) };
        bytes_.append(reinterpret_cast<const char*>(&header), sizeof header);
        bytes_.append(static_cast<const char*>(head), int(size));
        // The offset at which this message's header starts, 0 for the first message; patch finds
        // the header by it.
        last_ = bytes_.size() - int(size) - int(sizeof header);
    }

    // The size in the header of the last message.
    void patch(size_t size)
    {
        const uint32_t value = uint32_t(size);
        // The size is taken to lie 4 bytes into the header, so a change to the order or width of
        // RawDecoderProtocol::Header's fields must be followed here. memcpy is used because the
        // offset need not be aligned for a 32-bit write.
        std::memcpy(bytes_.data() + last_ + 4, &value, sizeof value);
    }

    QByteArray bytes_;
    int last_ = 0;
};

// What a decoder sends, the text the image must then carry and a piece of the warning that must be
// logged. Several faults share one errorText, so the warning is what tells them apart.
struct MisbehavingDecoderCase {
    const char* name;
    DecoderStream stream;
    const char* errorText;
    const char* logged;
};

void PrintTo(const MisbehavingDecoderCase& c, std::ostream* os)
{
    *os << c.name;
}

class MisbehavingDecoderTest : public ::testing::TestWithParam<MisbehavingDecoderCase> { };

// A decoder is trusted no further than a file: its picture is taken only when it has one
// size, fits the memory (here that of a 1 GB machine) and every row of it came once.
TEST_P(MisbehavingDecoderTest, PictureIsRefused)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = colourDng(dir);
    const ScopedVariable decoder("OMBRIX_RAW_DECODER", GetParam().stream.decoder(dir).toLocal8Bit());
    const TestSupport::MachineMemory machine(qint64(1) << 30);
    // Started after the set-up, so only the load's own warnings are in it.
    const WarningLog log;
    const std::shared_ptr<Image> image = Image::create(path, false, IccProfile::sRGB());
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->height(), 0);
    EXPECT_EQ(image->errorText, GetParam().errorText);
    EXPECT_EQ(image->fileName, path);
    EXPECT_TRUE(log.text().contains(GetParam().logged)) << log.text().toStdString();
    EXPECT_EQ(childProcesses(), 0);
}

// One row of 4000 x 3000 needs 72 MB for the whole picture and gets past the memory check, to fail
// on its rows; 8000 x 6000 needs 288 MB and fails on memory. Without rows no size is known, hence
// "0 of 0". In rowTwiceOneMissing 7 + 1 + 24 = 32 rows arrive, the right number, though row 6 came
// twice and row 7 never: counting alone would not notice. Rows are numbered from 0, so row 32 of
// 32 is one too far.
INSTANTIATE_TEST_SUITE_P(Decoders, MisbehavingDecoderTest,
    ::testing::Values(MisbehavingDecoderCase { "oneRowOf4000x3000", DecoderStream().rows(4000, 3000, 0, 0).end(0),
                          "Cannot decode the raw image.", "ended after 1 of 3000 rows" },
        MisbehavingDecoderCase {
            "noRows", DecoderStream().end(0), "Cannot decode the raw image.", "ended after 0 of 0 rows" },
        MisbehavingDecoderCase { "moreThanTheMemory", DecoderStream().rows(8000, 6000, 0, 0).end(0), "Out of memory.",
            "picture of 8000 x 6000 pixels" },
        MisbehavingDecoderCase { "sizeChangedForTheLastRow",
            DecoderStream().rows(40, 32, 0, 30).rows(48, 40, 31, 31).end(0), "Cannot decode the raw image.",
            "changed the picture's size from 40 x 32 to 48 x 40" },
        MisbehavingDecoderCase { "rowTwiceOneMissing",
            DecoderStream().rows(40, 32, 0, 6).rows(40, 32, 6, 6).rows(40, 32, 8, 31).end(0),
            "Cannot decode the raw image.", "sent row 6 of 32 twice" },
        MisbehavingDecoderCase { "rowBelowThePicture", DecoderStream().rows(40, 32, 0, 32).end(0),
            "Cannot decode the raw image.", "sent row 32 of 32 twice or outside" }),
    [](const ::testing::TestParamInfo<MisbehavingDecoderCase>& info) { return std::string(info.param.name); });

// The same kind of decoder, sending every row once, gives its picture.
TEST(RawDecoderProcessTest, DecoderSendingEveryRowGivesItsPicture)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = colourDng(dir);
    // The lower half is sent first: rows may come in any order as long as each comes once.
    const DecoderStream stream = DecoderStream().rows(40, 32, 16, 31).rows(40, 32, 0, 15).end(0);
    const ScopedVariable decoder("OMBRIX_RAW_DECODER", stream.decoder(dir).toLocal8Bit());
    const std::shared_ptr<Image> image = Image::loadRawImage(path, false, IccProfile::sRGB());
    ASSERT_EQ(image->width(), 40) << image->errorText.toStdString();
    ASSERT_EQ(image->height(), 32);
    const auto& picture = dynamic_cast<const ImageRGB<Px48>&>(*image);
    int differing = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 40; ++x) {
            const Px48 p = pixel(picture, x, y);
            const int v = DecoderStream::value(x, y);
            differing += p.r != v || p.g != v + 1 || p.b != v + 2;
        }
    EXPECT_EQ(differing, 0);
}

// The first four are faults of a path named by the variable; with NoneFound no path is named and
// the search itself comes up empty.
enum class Unusable { Missing, NotExecutable, Folder, NotAProgram, NoneFound };

struct UnstartableDecoderCase {
    const char* name;
    Unusable kind;
};

void PrintTo(const UnstartableDecoderCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnstartableDecoderTest : public ::testing::TestWithParam<UnstartableDecoderCase> { };

// A decoder that cannot be started is an installation fault, not a damaged photograph: the
// text says so and the log names the path tried.
TEST_P(UnstartableDecoderTest, SaysTheDecoderCannotStart)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = colourDng(dir);
    QString tried = dir.path("ombrix-raw-decoder");
    // Asked before the variable is changed, so this is the working decoder. It serves as the
    // content of the copy without execute permission and as the fallback path to put back at the
    // end.
    const QString fallback = RawDecoderProcess::decoderPath();
    switch (GetParam().kind) {
    case Unusable::Missing:
    case Unusable::NoneFound:
        break;
    case Unusable::NotExecutable:
        // The bytes are those of the real decoder, so the absent execute permission is the only
        // thing that keeps it from starting.
        ASSERT_TRUE(writeBytes(tried, fileBytes(fallback)));
        QFile::setPermissions(tried, QFile::ReadOwner | QFile::WriteOwner);
        break;
    case Unusable::Folder:
        ASSERT_TRUE(QDir().mkpath(tried));
        break;
    case Unusable::NotAProgram:
        // The reverse case: the permission is there, but the content is nothing the system can
        // run.
        ASSERT_TRUE(writeBytes(tried, "neither a script nor a program\n"));
        QFile::setPermissions(tried, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        break;
    }
    const bool searched = GetParam().kind == Unusable::NoneFound;
    // When the search is tested, tried becomes the fallback path instead, and nothing exists
    // there. The program's own folder is searched too, so no ombrix-raw-decoder may lie beside the
    // test program.
    const ScopedVariable decoder("OMBRIX_RAW_DECODER", searched ? QByteArray() : tried.toLocal8Bit());
    if (searched)
        RawDecoderProcess::setFallbackPath(tried);
    const WarningLog log;
    for (bool highlight : { false, true }) {
        SCOPED_TRACE(highlight ? "highlight recovery" : "plain");
        const std::shared_ptr<Image> image = Image::create(path, highlight, IccProfile::sRGB());
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, notStarted);
        EXPECT_EQ(image->fileName, path);
    }
    // The fallback path outlives the test, so it is put back for the tests that follow. The checks
    // in the loop are EXPECTs, which do not return early; an ASSERT there could skip this line.
    if (searched)
        RawDecoderProcess::setFallbackPath(fallback);
    EXPECT_TRUE(log.text().contains("The RAW decoder cannot be started")) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(tried)) << log.text().toStdString();
    // A search has to log each place it looked in, not just the last one.
    if (searched) {
        EXPECT_TRUE(log.text().contains(QCoreApplication::applicationDirPath() + "/ombrix-raw-decoder"))
            << log.text().toStdString();
    }
    EXPECT_EQ(childProcesses(), 0);
}

INSTANTIATE_TEST_SUITE_P(Decoders, UnstartableDecoderTest,
    ::testing::Values(UnstartableDecoderCase { "missing", Unusable::Missing },
        UnstartableDecoderCase { "notExecutable", Unusable::NotExecutable },
        UnstartableDecoderCase { "aFolder", Unusable::Folder },
        UnstartableDecoderCase { "notAProgram", Unusable::NotAProgram },
        UnstartableDecoderCase { "noneFoundWhereSearched", Unusable::NoneFound }),
    [](const ::testing::TestParamInfo<UnstartableDecoderCase>& info) { return std::string(info.param.name); });

// A relative file name that starts like an option reaches the decoder as a file.
TEST(RawDecoderProcessTest, RelativeNameStartingLikeAnOptionOpens)
{
    loadProfiles();
    ScratchFolder dir;
    const QString made = colourDng(dir);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.root()));
    for (const char* name : { "-x.dng", "+x.dng" }) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(QFile::copy(made, dir.path(name)));
        for (bool highlight : { false, true }) {
            // The bare name is passed, without a folder, so its first character is the sign; the
            // full path would hide it.
            const std::shared_ptr<Image> image = Image::create(name, highlight, IccProfile::sRGB());
            EXPECT_EQ(image->width(), 96) << image->errorText.toStdString();
            EXPECT_EQ(image->height(), 80);
            EXPECT_EQ(image->fileName, name);
        }
    }
    // The current folder belongs to the whole process, so later tests would otherwise start in
    // this scratch folder.
    QDir::setCurrent(previous);
}

} // namespace
