// ExifTool reads a source image within limits: its address space and the files it writes,
// and not at all when a PNG's compressed profile or text unpacks beyond what metadata takes.
#include "Imaging/support/DeceivingFiles.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/ExifTool.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

using namespace TestSupport;

namespace {

constexpr qint64 MB = qint64(1) << 20;

void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

// A zlib stream of a colour profile of count bytes: a header ExifTool takes for a profile's,
// then zeros, deflated as it goes (a gigabyte packs into a megabyte).
QByteArray packedProfile(qint64 count)
{
    QByteArray header = bigEndian32(quint32(count)) + "lcms" + bigEndian32(0x02100000) + "mntrRGB XYZ "
        + QByteArray(12, '\0') + "acsp";
    header += QByteArray(132 - header.size(), '\0');
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    std::vector<char> block(size_t(1) << 20, '\0');
    std::copy(header.begin(), header.end(), block.begin());
    std::vector<char> out(size_t(1) << 16);
    QByteArray packed;
    for (qint64 left = count;;) {
        const qint64 part = std::min<qint64>(left, qint64(block.size()));
        left -= part;
        stream.next_in = reinterpret_cast<Bytef*>(block.data());
        stream.avail_in = uInt(part);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            result = deflate(&stream, flush);
            packed.append(out.data(), int(out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
        std::fill(block.begin(), block.begin() + header.size(), '\0');
        if (flush == Z_FINISH) {
            EXPECT_EQ(result, Z_STREAM_END);
            break;
        }
    }
    deflateEnd(&stream);
    return packed;
}

// A 16 x 16 grey PNG whose colour profile chunk holds a profile of profileBytes, packed.
QByteArray pngWithPackedProfile(qint64 profileBytes)
{
    QByteArray rows;
    for (int y = 0; y < 16; ++y)
        rows += QByteArray(1, '\0') + QByteArray(48, char(y * 8 + 40));
    const QByteArray header = bigEndian32(16) + bigEndian32(16) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header)
        + pngChunk("iCCP", QByteArray("huge\0\0", 6) + packedProfile(profileBytes))
        + pngChunk("IDAT", qCompress(rows).mid(4)) + pngChunk("IEND", QByteArray());
}

// Warnings logged while it lives.
class LogLines {
public:
    LogLines() { previous_ = qInstallMessageHandler(&LogLines::handle); }
    ~LogLines() { qInstallMessageHandler(previous_); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    static QStringList lines()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return store();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& store()
    {
        static QStringList s;
        return s;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        store() << text;
    }
    QtMessageHandler previous_ = nullptr;
};

// The largest file that appears under folder while it lives, looked at every few milliseconds.
class LargestFileWatch {
public:
    explicit LargestFileWatch(const QString& folder)
        : thread_([this, folder] {
            while (!stop_.load()) {
                QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    it.next();
                    largest_ = std::max(largest_.load(), it.fileInfo().size());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    {
    }
    ~LargestFileWatch() { stop(); }
    LargestFileWatch(const LargestFileWatch&) = delete;
    LargestFileWatch& operator=(const LargestFileWatch&) = delete;

    qint64 stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return largest_.load();
    }

private:
    std::atomic<bool> stop_ { false };
    std::atomic<qint64> largest_ { 0 };
    std::thread thread_;
};

// A PNG of a megabyte whose profile chunk unpacks to a gigabyte: ExifTool took 3.1 GB in each
// of its two runs and wrote the gigabyte into its working folder. The picture opens with sRGB
// and lines in the log; ExifTool does not read the file, and the profile is not unpacked whole.
TEST(ExifToolLimitsTest, PngProfileUnpackingToAGigabyteIsIgnored)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = dir.path("huge-profile.png");
    const QByteArray file = pngWithPackedProfile(qint64(1) << 30);
    ASSERT_LT(file.size(), 2 * MB);
    ASSERT_TRUE(writeBytes(path, file));

    LogLines log;
    LargestFileWatch watch(dir.workRoot());
    ImageLoader loader(nullptr);
    const bool loaded = loader.load({ path }, IccProfile(), 1.0f);
    const qint64 largest = watch.stop();
    ASSERT_TRUE(loaded) << loader.errorText.toStdString();
    ASSERT_EQ(loader.images.size(), 1u);
    EXPECT_EQ(loader.images[0]->width(), 16);
    EXPECT_EQ(loader.iccProfile.data, IccProfile::sRGB().data);
    EXPECT_TRUE(loader.exifData.isEmpty());
    EXPECT_LT(largest, 16 * MB);
    const QStringList lines = LogLines::lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&path](const QString& line) {
        return line.contains(path) && line.contains("unpack to more than 16 MB; its metadata is skipped");
    })) << lines.join("\n").toStdString();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&path](const QString& line) {
        return line.contains(path) && line.contains("profile")
            && line.contains("dropped: it unpacks to more than 16 MB");
    })) << lines.join("\n").toStdString();
}

// A profile chunk of ordinary size is read as before.
TEST(ExifToolLimitsTest, PngProfileOfOrdinarySizeIsRead)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = dir.path("profile.png");
    ASSERT_TRUE(
        writeQImage(makeImage(16, 16, QImage::Format_RGB32, [](int, int, quint16 c[3]) { c[0] = c[1] = c[2] = 30000; }),
            path, "PNG"));
    ASSERT_TRUE(writeBytes(dir.path("p.icc"), IccProfile::proPhoto().data));
    ASSERT_TRUE(tagWithExiftool(path, { "-icc_profile<=" + dir.path("p.icc") }));
    ImageLoader loader(nullptr);
    ASSERT_TRUE(loader.load({ path }, IccProfile(), 1.0f)) << loader.errorText.toStdString();
    EXPECT_EQ(loader.iccProfile.data, IccProfile::proPhoto().data);
}

// The reading runs start within their limits: with too little address space for the program,
// or a profile larger than the files it may write, the run fails and the read yields sRGB.
TEST(ExifToolLimitsTest, ReadingRunsStayWithinTheirLimits)
{
    loadProfiles();
    ScratchFolder dir;
    const QString path = dir.path("tagged.jpg");
    ASSERT_TRUE(
        writeQImage(makeImage(16, 16, QImage::Format_RGB32, [](int, int, quint16 c[3]) { c[0] = c[1] = c[2] = 30000; }),
            path, "JPEG"));
    ASSERT_TRUE(writeBytes(dir.path("p.icc"), IccProfile::proPhoto().data));
    ASSERT_GT(IccProfile::proPhoto().data.size(), 256);
    ASSERT_TRUE(tagWithExiftool(path, { "-icc_profile<=" + dir.path("p.icc") }));

    const ExifTool::Limits defaults = ExifTool::readLimits();
    struct Case {
        const char* name;
        ExifTool::Limits limits;
        bool read;
    };
    const Case cases[] = {
        { "default limits", defaults, true },
        { "address space of 16 MB", { 16 * MB, defaults.fileBytes }, false },
        { "files of 256 bytes", { defaults.memoryBytes, 256 }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExifTool::setReadLimits(c.limits);
        const IccProfile profile = ExifTool(path).iccProfile();
        ExifTool::setReadLimits(defaults);
        EXPECT_EQ(profile.data, c.read ? IccProfile::proPhoto().data : IccProfile::sRGB().data);
    }
}

} // namespace
