// RAW files are decoded in a process of their own: a file that makes LibRaw end its process, or
// a decoder that dies or talks nonsense, ends as the reader's usual refusal, and the program goes on.
#include "ImagePixels.h"
#include "Imaging/support/DngWriter.h"
#include "Imaging/support/TestFiles.h"

#include "Imaging/Dcraw2.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <ostream>
#include <stdexcept>

using namespace TestSupport;

namespace {

const QString refused = QStringLiteral("Cannot decode the raw image.");

void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

// An environment variable set for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : name_(name)
        , had_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// The processes this one has started and not yet reaped.
int childProcesses()
{
    int count = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children("/proc/self/task/" + task + "/children");
        if (children.open(QIODevice::ReadOnly))
            count += QString::fromLatin1(children.readAll()).split(' ', Qt::SkipEmptyParts).size();
    }
    return count;
}

QString colourDng(const ScratchFolder& dir)
{
    DngSpec spec;
    spec.width = 96;
    spec.height = 80;
    spec.sample
        = [](int x, int y, int channel) -> uint16_t { return uint16_t(3000 + x * 200 + y * 50 + channel * 999); };
    const QString path = dir.path("colour.dng");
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
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, refused);
        EXPECT_EQ(image->fileName, path);
    }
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
    for (const QStringList& files :
        { QStringList { hasselblad }, QStringList { dir.path("b1.dng"), hasselblad, dir.path("b3.dng") } }) {
        SCOPED_TRACE(files.size());
        float progress = 0.0f;
        ImageLoader loader(&progress);
        EXPECT_FALSE(loader.load(files, IccProfile(), 1.0f));
        EXPECT_TRUE(loader.images.empty());
        EXPECT_EQ(loader.errorText, "Cannot open b2.dng: " + refused);
    }
    EXPECT_EQ(childProcesses(), 0);
}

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

INSTANTIATE_TEST_SUITE_P(Decoders, BrokenDecoderTest,
    ::testing::Values(BrokenDecoderCase { "killedBeforeTheRows", "OMBRIX_RAW_DECODER_TEST_ABORT", "after-rows:0" },
        BrokenDecoderCase { "killedAmidTheRows", "OMBRIX_RAW_DECODER_TEST_ABORT", "after-rows:30" },
        BrokenDecoderCase { "missing", "OMBRIX_RAW_DECODER", "/nonexistent/ombrix-raw-decoder" },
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
    spec.sample = [](int x, int y, int channel) -> uint16_t {
        return uint16_t((x * 97 + y * 61 + channel * 5003 + (x * y) % 251) % 60000);
    };
    const QString path = dir.path("odd.dng");
    ASSERT_TRUE(writeDng(path, spec));
    const QByteArray file = path.toLocal8Bit();
    for (bool highlight : { false, true }) {
        SCOPED_TRACE(highlight ? "highlight recovery" : "plain");
        int decoders = 0;
        const std::shared_ptr<Image> image = Image::loadRawImage(path, highlight, IccProfile::sRGB(),
            [&decoders](float) { decoders = std::max(decoders, childProcesses()); });
        EXPECT_EQ(decoders, 1);
        ASSERT_EQ(image->width(), 701) << image->errorText.toStdString();
        ASSERT_EQ(image->height(), 455);
        const auto& decoded = dynamic_cast<const ImageRGB<Px48>&>(*image);

        const char* argv[18] = { "", "-o", "1", "-W", "-H", highlight ? "2+" : "0", "-g", "2.4", "12.92", "-w", "-q",
            "2", "-6", "-T", "-s", "0", file.constData(), nullptr };
        int rows = 0, differing = 0;
        EXPECT_EQ(Dcraw2().load(17, argv,
                      [&](int w, int h, int row, unsigned short* s) {
                          ASSERT_EQ(w, 701);
                          ASSERT_EQ(h, 455);
                          ++rows;
                          for (int x = 0; x < w; ++x, s += 3) {
                              const Px48 p = pixel(decoded, x, row);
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
    int runningDecoders = -1;
    const auto giveUp = [&runningDecoders](float) {
        runningDecoders = childProcesses();
        throw std::runtime_error("given up");
    };
    EXPECT_THROW(Image::loadRawImage(path, false, IccProfile::sRGB(), giveUp), std::runtime_error);
    EXPECT_EQ(runningDecoders, 1);
    EXPECT_EQ(childProcesses(), 0);
}

} // namespace
