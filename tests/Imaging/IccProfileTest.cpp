// Colour profiles, converters and the display state.
#include "Imaging/IccProfile.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>

#include <lcms2.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Loads the built-in profiles before the first test. The monitor profile, the picture's transform
// and the display table are shared by the whole process and outlive a test, so the display tests
// set the profiles they need first.
class IccProfileTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Skipped when the profiles are already there, for example because another suite in the
        // same process has loaded them.
        if (IccProfile::sRGB().isNull())
            IccProfile::readSystemProfiles();
    }
};

// Writes with the stream's default settings, so numbers come out with the high byte first;
// StreamLayoutIsExact depends on that.
QByteArray streamed(IccProfile const& profile)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << profile;
    return bytes;
}

// The profile comes in by value so that a test can preset fields and then see which ones reading
// replaces. A failed read is reported here, so tests of broken input open their own stream.
IccProfile unstreamed(QByteArray const& bytes, IccProfile profile = IccProfile())
{
    QDataStream in(bytes);
    in >> profile;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    return profile;
}

// High byte first, as QDataStream writes by default: 3144 = 0x0C48 becomes 00 00 0C 48.
void appendBE32(QByteArray& bytes, quint32 v)
{
    bytes.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

// A small RGB profile made by Little CMS with the given description.
QByteArray makeProfile(const char* descriptionText, double gamma)
{
    cmsCIExyY white = { 0.3127, 0.3290, 1.0 };
    cmsCIExyYTRIPLE primaries = { { 0.64, 0.33, 1.0 }, { 0.30, 0.60, 1.0 }, { 0.15, 0.06, 1.0 } };
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    // The same pointer stands three times in the array, so it is freed once. The profile holds its
    // own copies, which is why this can come before saving.
    cmsFreeToneCurve(curve);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", descriptionText);
    // Writing the tag copies the text into the profile, so mlu can be freed straight afterwards.
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    // With no buffer this call just reports the size needed; the second call fills the array
    // allocated from it.
    cmsSaveProfileToMem(h, nullptr, &size);
    QByteArray bytes(int(size), 0);
    cmsSaveProfileToMem(h, bytes.data(), &size);
    cmsCloseProfile(h);
    return bytes;
}

// The file is closed when f goes out of scope, so the bytes are on disk before the caller uses the
// returned path.
QString writeFile(QTemporaryDir const& dir, QString const& name, QByteArray const& bytes)
{
    QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Holds an accessor rather than a profile because the table is set up before the profiles are
// loaded; tests call get() after the fixture has run.
struct BuiltIn {
    IccProfile& (*get)();
    RawIccProfile id;
    const char* fileName;
};

const BuiltIn builtIns[] = {
    { &IccProfile::sRGB, RawIccSRGB, "sRGB.icc" },
    { &IccProfile::adobeRGB, RawIccAdobeRGB, "AdobeRGB.icc" },
    { &IccProfile::proPhoto, RawIccProPhoto, "ProPhoto.icc" },
};

TEST_F(IccProfileTest, BuiltInsLoadAsValidRgbProfiles)
{
    QStringList paths;
    for (BuiltIn const& b : builtIns) {
        SCOPED_TRACE(b.fileName);
        IccProfile const& p = b.get();
        EXPECT_FALSE(p.isNull());
        EXPECT_TRUE(validIccProfile(p));
        EXPECT_EQ(p.rawId, b.id);
        EXPECT_EQ(p.path, ":/iccprofiles/" + QString(b.fileName));
        EXPECT_TRUE(p.name.contains("Ombrix built-in")) << p.name.toStdString();
        EXPECT_TRUE(isRGB(p.path));
        // An ICC header takes 128 bytes, so a usable profile must be longer than that.
        EXPECT_GT(p.data.size(), 128);
        // A fresh reading gives the same profile.
        IccProfile again(b.id);
        EXPECT_EQ(again.data, p.data);
        EXPECT_EQ(again.name, p.name);
        paths << p.path;
    }
    // Two accessors giving the same profile would leave fewer than three different paths.
    paths.removeDuplicates();
    EXPECT_EQ(paths.size(), 3);
}

// Positions are those of the ICC header: colour space at 16, creation date at 24, signature at 36.
// A profile stamped with the time of its making would fail here.
TEST_F(IccProfileTest, BuiltInHeadersCarryTheFixedDate)
{
    for (BuiltIn const& b : builtIns) {
        SCOPED_TRACE(b.fileName);
        QByteArray const& d = b.get().data;
        ASSERT_GE(d.size(), 128);
        EXPECT_EQ(d.mid(36, 4), QByteArray("acsp"));
        EXPECT_EQ(d.mid(16, 4), QByteArray("RGB "));
        // Six 16-bit numbers, high byte first, beginning with the year. The cast is needed because
        // 0xE8 does not fit a signed char and braces forbid narrowing.
        const char date[12] = { 0x07, char(0xE8), 0, 1, 0, 1, 0, 0, 0, 0, 0, 0 };
        EXPECT_EQ(d.mid(24, 12), QByteArray(date, 12));
    }
}

// sRGB is the reference with factor 1, and a wider gamut must give a larger factor. Just the order
// and a lower bound are fixed, so small numeric changes do not break the test.
TEST_F(IccProfileTest, SaturationFactorsOfWorkingSpaces)
{
    float srgb = getIccSaturationFactor(IccProfile::sRGB());
    float adobe = getIccSaturationFactor(IccProfile::adobeRGB());
    float proPhoto = getIccSaturationFactor(IccProfile::proPhoto());
    EXPECT_NEAR(srgb, 1.0f, 1e-3f);
    EXPECT_GT(adobe, 1.02f);
    EXPECT_GT(proPhoto, adobe);
}

TEST_F(IccProfileTest, SaturationFactorOfUnusableProfileIsOneWithMessage)
{
    // One null array and one with bytes that cannot be parsed: both must end in the neutral
    // factor, exactly 1, and not in an error for the caller.
    for (QByteArray data : { QByteArray(), QByteArray("not a profile") }) {
        IccProfile p;
        p.data = data;
        // Capturing starts right before the call because the whole output is compared, so a second
        // message would fail the test too.
        CaptureStderr();
        float f = getIccSaturationFactor(p);
        EXPECT_EQ(GetCapturedStderr(), "Error reading icc profile.\n");
        EXPECT_EQ(f, 1.0f);
        EXPECT_FALSE(validIccProfile(p));
    }
}

// Fixes the byte order of the stored form: version, name, raw id, then the data with its length.
// The path is not part of it, so data written earlier stays readable only while this layout holds.
TEST_F(IccProfileTest, StreamLayoutIsExact)
{
    IccProfile p;
    p.name = "Display";
    p.rawId = RawIccNone;
    p.data = QByteArray(3144, 0);
    // Since 7 is odd, the pattern repeats only after 256 bytes, so shifted or swapped data does
    // not compare equal.
    for (int i = 0; i < p.data.size(); ++i)
        p.data[i] = char(i * 7 + 3);
    p.path = "/somewhere/display.icc";

    QByteArray expected;
    appendBE32(expected, 1);
    appendBE32(expected, 14); // "Display" in UTF-16
    // Each ASCII letter becomes a zero byte and the letter, which gives the 14 bytes announced
    // above for seven letters.
    for (char c : QByteArray("Display"))
        expected.append('\0').append(c);
    // RawIccNone is stored as 0.
    appendBE32(expected, 0);
    appendBE32(expected, 3144);
    expected.append(p.data);
    EXPECT_EQ(streamed(p), expected);

    IccProfile back = unstreamed(expected);
    EXPECT_EQ(back.name, "Display");
    EXPECT_EQ(back.rawId, RawIccNone);
    EXPECT_EQ(back.data, p.data);
    // Reading does not touch the path, so the null path of the fresh target remains.
    EXPECT_TRUE(back.path.isNull());
}

TEST_F(IccProfileTest, StreamRoundTripIsByteExactAndKeepsTargetPath)
{
    for (BuiltIn const& b : builtIns) {
        SCOPED_TRACE(b.fileName);
        QByteArray bytes = streamed(b.get());
        IccProfile target;
        // A marker that is not in the stream; finding it afterwards shows that reading left the
        // field alone.
        target.path = "kept";
        IccProfile back = unstreamed(bytes, target);
        EXPECT_EQ(back.name, b.get().name);
        EXPECT_EQ(back.rawId, b.id);
        EXPECT_EQ(back.data, b.get().data);
        EXPECT_EQ(back.path, "kept");
        EXPECT_EQ(streamed(back), bytes);
    }
}

TEST_F(IccProfileTest, StreamVersionIsIgnored)
{
    QByteArray bytes = streamed(IccProfile::adobeRGB());
    // Byte 3 is the low byte of the leading version number, so 1 becomes 7. The reader must still
    // take the remaining fields as usual.
    bytes[3] = 7;
    IccProfile back = unstreamed(bytes);
    EXPECT_EQ(back.name, IccProfile::adobeRGB().name);
    EXPECT_EQ(back.rawId, RawIccAdobeRGB);
    EXPECT_EQ(back.data, IccProfile::adobeRGB().data);
}

TEST_F(IccProfileTest, NullProfileStreamsBackNull)
{
    IccProfile null;
    EXPECT_TRUE(null.isNull());
    // Starts from a filled profile, so null fields in the result must come from the stream.
    // QDataStream keeps null and empty strings apart, which the name check relies on.
    IccProfile target = IccProfile::sRGB();
    IccProfile back = unstreamed(streamed(null), target);
    EXPECT_TRUE(back.isNull());
    EXPECT_TRUE(back.name.isNull());
    EXPECT_EQ(back.rawId, RawIccNone);
}

TEST_F(IccProfileTest, TruncatedStreamLeavesProfileUnchanged)
{
    QByteArray bytes = streamed(IccProfile::proPhoto());
    // Cuts into the profile data at the end, after version, name and id have arrived complete. The
    // target must keep its old id as well, so fields may be assigned only once everything has been
    // read.
    bytes.chop(10);
    IccProfile target = IccProfile::sRGB();
    QDataStream in(bytes);
    in >> target;
    EXPECT_NE(in.status(), QDataStream::Ok);
    EXPECT_EQ(target.data, IccProfile::sRGB().data);
    EXPECT_EQ(target.rawId, RawIccSRGB);
}

// A path that cannot be read gives a profile that works like sRGB but has no name, path or
// built-in id, so it can be told from the real sRGB profile.
TEST_F(IccProfileTest, UnreadableFileGetsSrgbBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.icc"));
    // A FIFO no one writes to (its open waited for ever) and a link to /dev/zero (read
    // until the byte array's limit).
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.icc")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("zero.icc")));
    struct Case {
        QString path;
        bool exists;
    };
    const Case cases[] = {
        { dir.filePath("missing.icc"), false },
        { dir.filePath("folder.icc"), true }, // exists but cannot be read as a file
        { dir.filePath("fifo.icc"), true },
        { dir.filePath("zero.icc"), true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        CaptureStderr();
        IccProfile p(c.path);
        std::string err = GetCapturedStderr();
        // A path that exists but cannot be read is printed on stderr; a missing one is passed over
        // silently.
        EXPECT_EQ(err, c.exists ? c.path.toStdString() + "\n" : std::string());
        EXPECT_EQ(p.data, IccProfile::sRGB().data);
        EXPECT_FALSE(p.isNull());
        EXPECT_TRUE(p.name.isNull());
        EXPECT_TRUE(p.path.isNull());
        EXPECT_EQ(p.rawId, RawIccNone);
        // Asks again by path, so this check must also return for the FIFO and the endless device
        // instead of waiting or reading on.
        EXPECT_FALSE(isRGB(c.path));
    }
}

TEST_F(IccProfileTest, ReadingAFileTakesItsDescriptionPathAndBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The description differs from the file name, so the name found below can only come from the
    // profile itself.
    QByteArray bytes = makeProfile("Test gamma 2.0", 2.0);
    QString path = writeFile(dir, "test.icc", bytes);
    IccProfile p(path);
    EXPECT_EQ(p.name, "Test gamma 2.0");
    EXPECT_EQ(p.path, path);
    EXPECT_EQ(p.rawId, RawIccNone);
    EXPECT_EQ(p.data, bytes);
    EXPECT_TRUE(validIccProfile(p));
    EXPECT_TRUE(isRGB(path));
}

TEST_F(IccProfileTest, BytesThatAreNoProfileStayButAreInvalid)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString path = writeFile(dir, "junk.icc", QByteArray("this is not an icc profile"));
    // Starting from Adobe RGB shows what read() replaces, namely bytes and path, and what it
    // leaves when there is no description to take. Unlike an unreadable file, readable junk is not
    // swapped for sRGB.
    IccProfile p = IccProfile::adobeRGB();
    p.read(path);
    EXPECT_EQ(p.data, QByteArray("this is not an icc profile"));
    EXPECT_EQ(p.name, IccProfile::adobeRGB().name); // name unchanged
    EXPECT_EQ(p.path, path);
    EXPECT_FALSE(validIccProfile(p));
    EXPECT_FALSE(isRGB(path));
}

// A file with no bytes still counts as read: isNull() is false and the path is set. Hence isNull()
// does not tell whether a profile can be used; validIccProfile() does.
TEST_F(IccProfileTest, EmptyFileIsNotTheNullProfile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString path = writeFile(dir, "empty.icc", QByteArray());
    IccProfile p(path);
    EXPECT_FALSE(p.isNull());
    EXPECT_TRUE(p.data.isEmpty());
    EXPECT_EQ(p.path, path);
    EXPECT_FALSE(validIccProfile(p));
}

// A null name asks for the profile's own description, while any other name is kept, even an empty
// one. Junk has no description, so its name stays null.
TEST_F(IccProfileTest, FromMemNaming)
{
    QByteArray bytes = makeProfile("Described", 1.8);
    struct Case {
        QByteArray data;
        QString name;
        QString expected;
    };
    const Case cases[] = {
        { bytes, QString(), "Described" },
        { bytes, "Given", "Given" },
        { bytes, QString(""), "" },
        { QByteArray("junk"), QString(), QString() },
    };
    for (Case const& c : cases) {
        IccProfile p = IccProfile::fromMem(c.data, c.name);
        EXPECT_EQ(p.name, c.expected);
        // QString treats null and empty as equal in a comparison, so the difference needs its own
        // check.
        EXPECT_EQ(p.name.isNull(), c.expected.isNull());
        EXPECT_EQ(p.data, c.data);
        EXPECT_TRUE(p.path.isNull());
        EXPECT_EQ(p.rawId, RawIccNone);
    }
}

// An empty description is still a description: the name is empty but not null, unlike the name of
// bytes that cannot be parsed.
TEST_F(IccProfileTest, EmptyDescriptionGivesEmptyName)
{
    IccProfile p = IccProfile::fromMem(makeProfile("", 2.2), QString());
    EXPECT_TRUE(p.name.isEmpty());
    EXPECT_FALSE(p.name.isNull());
}

// Looks the type up by its name, which works only if it has been registered. A copy held in a
// QVariant keeps the path, which the stream form drops.
TEST_F(IccProfileTest, MetaTypeHoldsProfile)
{
    EXPECT_NE(QMetaType::type("IccProfile"), int(QMetaType::UnknownType));
    QVariant v = QVariant::fromValue(IccProfile::proPhoto());
    IccProfile p = v.value<IccProfile>();
    EXPECT_EQ(p.path, IccProfile::proPhoto().path);
    EXPECT_EQ(p.data, IccProfile::proPhoto().data);
}

// Converter tests.

std::vector<unsigned short> testRow()
{
    // Six levels for each channel in every combination: 6 * 6 * 6 = 216 pixels, or 648 samples.
    // All levels but 50000 are multiples of 257, that is, exact 8-bit values.
    std::vector<unsigned short> row;
    const unsigned short values[] = { 0, 257, 12850, 32896, 50000, 65535 };
    for (unsigned short r : values)
        for (unsigned short g : values)
            for (unsigned short b : values)
                row.insert(row.end(), { r, g, b });
    return row;
}

TEST_F(IccProfileTest, ConverterBetweenEqualProfilesIsIdentity)
{
    for (BuiltIn const& b : builtIns) {
        SCOPED_TRACE(b.fileName);
        std::vector<unsigned short> row = testRow(), original = row;
        auto converter = b.get().converterTo(b.get());
        ASSERT_TRUE(bool(converter));
        // The count is in pixels, not samples, hence the division by 3.
        converter(row.data(), int(row.size() / 3));
        // Leaves room for rounding inside the transform: 64 is about a quarter of an 8-bit step of
        // 257.
        for (size_t i = 0; i < row.size(); ++i)
            ASSERT_NEAR(row[i], original[i], 64) << i;
    }
}

TEST_F(IccProfileTest, ConverterToSrgbSaturatesWideGamutColours)
{
    // Pure green of a wide gamut lies outside sRGB: it clips to full green with no red/blue left.
    // A muted colour gets more saturated in sRGB numbers.
    for (IccProfile const* p : { &IccProfile::adobeRGB(), &IccProfile::proPhoto() }) {
        // Two pixels in one row. The second is the muted colour, with a saturation of (25600 -
        // 20480) / 25600 = 0.2 before conversion.
        unsigned short px[6] = { 0, 65535, 0, 25600, 23040, 20480 };
        p->converterToSrgb()(px, 2);
        EXPECT_LT(px[0], 1000);
        EXPECT_GT(px[1], 64000);
        // Red is the largest and blue the smallest sample of this colour, so this is (max - min) /
        // max. It has to rise from 0.2 to above 0.21.
        float sat = float(px[3] - px[5]) / px[3];
        EXPECT_GT(sat, 0.21f);
    }
}

TEST_F(IccProfileTest, ConverterWithUnusableProfileLeavesRowsUnchanged)
{
    IccProfile junk = IccProfile::fromMem(QByteArray("junk"), "junk");
    // Covers a bad source and a bad target. In both cases the caller gets a converter it can call,
    // and the row passes through as it was.
    for (auto converter : { iccConverter(junk, IccProfile::sRGB()), iccConverter(IccProfile::sRGB(), IccProfile()) }) {
        std::vector<unsigned short> row = testRow(), original = row;
        converter(row.data(), int(row.size() / 3));
        EXPECT_EQ(row, original);
    }
}

TEST_F(IccProfileTest, NonPositiveCountsConvertNothing)
{
    // Without usable profiles and the interface transform switched on, the image and monitor
    // converters would have no real transform to test.
    setMonitorProfile(IccProfile::sRGB());
    setIccImageTransform(IccProfile::proPhoto());
    setRgbMonitorTransform(true);
    const std::function<void(unsigned short*, int)> transforms[]
        = { iccConverter(IccProfile::proPhoto(), IccProfile::sRGB()), iccImageConverter(), iccMonitorConverter() };
    for (auto const& t : transforms) {
        ASSERT_TRUE(bool(t));
        unsigned short px[3] = { 1, 2, 3 };
        t(px, 0);
        // Little CMS takes an unsigned pixel count, so a negative one has to be caught before it
        // turns into a huge number.
        t(px, -1);
        EXPECT_EQ(px[0], 1);
        EXPECT_EQ(px[2], 3);
    }
    // The switch is shared by the process, so it is turned off for the tests that follow.
    setRgbMonitorTransform(false);
}

TEST_F(IccProfileTest, ConverterCopiesShareOneEngine)
{
    auto converter = iccConverter(IccProfile::adobeRGB(), IccProfile::sRGB());
    auto copy = converter;
    // target() gives the object stored in the function, or null if it holds another type; the
    // assertion below covers that case.
    IccConverter const* a = converter.target<IccConverter>();
    IccConverter const* b = copy.target<IccConverter>();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->engine.get(), b->engine.get());
    // Exactly two owners, the function and its copy: copying shares the transform instead of
    // building another one.
    EXPECT_EQ(a->engine.use_count(), 2);
    EXPECT_NE(a->engine->transform, nullptr);
}

// Display state tests.

void expectIdentityTable()
{
    // The table has one entry for each 24-bit colour, indexed by red, green and blue from high to
    // low, with 255 expected in the top byte. Every entry may be off by one per channel, which
    // allows for rounding.
    const unsigned int* lut = iccImageLut();
    // Misses are counted and checked once, so a wrong table does not print millions of failures.
    long bad = 0;
    for (unsigned i = 0; i < (1u << 24); ++i) {
        unsigned v = lut[i];
        // Converted to int first, because an unsigned difference below zero would wrap to a huge
        // value.
        int dr = int((v >> 16) & 255) - int(i >> 16);
        int dg = int((v >> 8) & 255) - int((i >> 8) & 255);
        int db = int(v & 255) - int(i & 255);
        if ((v >> 24) != 255 || std::abs(dr) > 1 || std::abs(dg) > 1 || std::abs(db) > 1)
            ++bad;
    }
    EXPECT_EQ(bad, 0);
}

TEST_F(IccProfileTest, DisplayTableIsZeroAndConverterEmptyBeforeFirstRebuild)
{
    // Runs in a fresh process so that no earlier test has filled the table.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process answers through its exit code, 0 only if the table is all zero, the image
    // converter is empty and the monitor converter can already be called.
    EXPECT_EXIT(
        {
            const unsigned int* lut = iccImageLut();
            bool zero = true;
            for (size_t i = 0; i < (size_t(1) << 24); ++i)
                zero = zero && lut[i] == 0;
            std::exit(zero && !iccImageConverter() && iccMonitorConverter() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(IccProfileTest, SrgbToSrgbTableIsIdentity)
{
    setMonitorProfile(IccProfile::sRGB());
    setIccImageTransform(IccProfile::sRGB());
    EXPECT_TRUE(bool(iccImageConverter()));
    expectIdentityTable();
    // The index is 1 * 65536 + 2 * 256 + 3, with red in the highest place.
    unsigned v = iccImageLut()[66051]; // (1, 2, 3)
    EXPECT_NEAR(int((v >> 16) & 255), 1, 1);
    EXPECT_NEAR(int((v >> 8) & 255), 2, 1);
    EXPECT_NEAR(int(v & 255), 3, 1);
}

TEST_F(IccProfileTest, TableFollowsImageProfileAndFailedRebuildKeepsIt)
{
    setMonitorProfile(IccProfile::sRGB());
    setIccImageTransform(IccProfile::adobeRGB());
    ASSERT_TRUE(bool(iccImageConverter()));
    const unsigned int* lut = iccImageLut();
    // A copy, so that the table as it is now can be compared with what iccImageLut() shows after
    // the failed rebuilds.
    std::vector<unsigned int> adobe(lut, lut + (size_t(1) << 24));

    // Matches the converter, entry by entry, for a sample of colours.
    auto converter = iccConverter(IccProfile::adobeRGB(), IccProfile::sRGB());
    int changed = 0;
    // 4099 = 16 * 256 + 3, so each step moves both green and blue; about 4,000 colours are
    // visited.
    for (unsigned i = 0; i < (1u << 24); i += 4099) {
        // Multiplying by 257 widens 8 bits to 16 exactly, so 255 becomes 65535.
        unsigned short px[3] = { (unsigned short)((i >> 16) * 257), (unsigned short)(((i >> 8) & 255) * 257),
            (unsigned short)((i & 255) * 257) };
        converter(px, 1);
        // Table entries are narrowed by truncation: 65535 / 257 = 255, but 65534 / 257 = 254.
        unsigned expected = 0xFF000000u | unsigned(px[0] / 257) << 16 | unsigned(px[1] / 257) << 8 | px[2] / 257u;
        ASSERT_EQ(adobe[i], expected) << i;
        changed += (adobe[i] & 0xFFFFFF) != i;
    }
    // Guards against a table that is still the sRGB identity, for which no entry would differ from
    // its index.
    EXPECT_GT(changed, 1000);

    for (IccProfile bad : { IccProfile(), IccProfile::fromMem("junk", "junk") }) {
        CaptureStderr();
        setIccImageTransform(bad);
        EXPECT_EQ(GetCapturedStderr(), "Error reading icc profile.\n");
        // After a failure the converter is empty while the table still holds the Adobe RGB
        // colours, so the table's contents do not show that the rebuild failed.
        EXPECT_FALSE(bool(iccImageConverter()));
        EXPECT_EQ(std::memcmp(adobe.data(), iccImageLut(), adobe.size() * sizeof(unsigned)), 0);
    }
}

// The table is kept only while both the picture's and the monitor's profile stay the same.
TEST_F(IccProfileTest, TableFollowsTheMonitorProfileAndAReturnToAnEarlierPair)
{
    const size_t entries = size_t(1) << 24;
    setMonitorProfile(IccProfile::sRGB());
    setIccImageTransform(IccProfile::adobeRGB());
    std::vector<unsigned int> adobeOnSrgb(iccImageLut(), iccImageLut() + entries);

    // The picture's profile stays the same and only the monitor's changes. A rebuild that compared
    // just the picture's profile would keep the old table, whereas Adobe RGB on Adobe RGB must
    // give the identity.
    setMonitorProfile(IccProfile::adobeRGB());
    setIccImageTransform(IccProfile::adobeRGB());
    ASSERT_TRUE(bool(iccImageConverter()));
    expectIdentityTable();

    setIccImageTransform(IccProfile::sRGB()); // another picture, then the first one's profile again
    setIccImageTransform(IccProfile::adobeRGB());
    expectIdentityTable();

    // Keeps the expected message out of the test output; its text is checked in the test above.
    CaptureStderr();
    setIccImageTransform(IccProfile::fromMem("junk", "junk")); // a picture whose profile fails, then a good one
    GetCapturedStderr();
    setIccImageTransform(IccProfile::adobeRGB());
    EXPECT_TRUE(bool(iccImageConverter()));
    expectIdentityTable();

    setMonitorProfile(IccProfile::sRGB());
    setIccImageTransform(IccProfile::adobeRGB());
    // Returning to the first pair must give the same table byte for byte, not merely similar
    // colours.
    EXPECT_EQ(std::memcmp(adobeOnSrgb.data(), iccImageLut(), entries * sizeof(unsigned)), 0);
}

TEST_F(IccProfileTest, UnusableMonitorProfileFailsTransforms)
{
    setMonitorProfile(IccProfile::fromMem("junk", "junk"));
    CaptureStderr();
    setIccImageTransform(IccProfile::sRGB());
    setRgbMonitorTransform(true);
    // One message from each of the two calls; setting the bad monitor profile is not captured.
    EXPECT_EQ(GetCapturedStderr(), "Error reading icc profile.\nError reading icc profile.\n");
    EXPECT_FALSE(bool(iccImageConverter()));
    auto monitor = iccMonitorConverter();
    // The two converters fail differently: the image converter becomes empty, while the monitor
    // converter can still be called and changes nothing.
    ASSERT_TRUE(bool(monitor));
    unsigned short px[3] = { 1000, 20000, 40000 };
    monitor(px, 1);
    EXPECT_EQ(px[0], 1000);
    EXPECT_EQ(px[1], 20000);
    EXPECT_EQ(px[2], 40000);
}

TEST_F(IccProfileTest, InterfaceTransformFollowsMonitorProfile)
{
    // The monitor profile goes first, as switching the transform on builds it from the profile set
    // at that time.
    setMonitorProfile(IccProfile::proPhoto());
    CaptureStderr();
    setRgbMonitorTransform(true);
    EXPECT_EQ(GetCapturedStderr(), "");
    unsigned short px[3] = { 65535, 0, 0 };
    iccMonitorConverter()(px, 1);
    // sRGB red in ProPhoto numbers: less red, some green and blue.
    EXPECT_LT(px[0], 60000);
    EXPECT_GT(px[1], 5000);

    CaptureStderr();
    setRgbMonitorTransform(false);
    EXPECT_EQ(GetCapturedStderr(), "");
    unsigned short same[3] = { 65535, 0, 0 };
    // Switched off, the converter is still a callable function, so callers can use it without
    // testing for empty.
    auto nothing = iccMonitorConverter();
    ASSERT_TRUE(bool(nothing));
    nothing(same, 1);
    EXPECT_EQ(same[0], 65535);
    EXPECT_EQ(same[1], 0);
    // Puts sRGB back, so that the wide profile does not stay set for later tests.
    setMonitorProfile(IccProfile::sRGB());
}

TEST_F(IccProfileTest, MonitorProfileUnderOffscreenPlatformIsSrgb)
{
    IccProfile p = systemMonitorProfile(0, 100, 100);
    EXPECT_EQ(p.data, IccProfile::sRGB().data);
    EXPECT_EQ(p.path, IccProfile::sRGB().path);
    EXPECT_EQ(p.rawId, RawIccSRGB);

    // Cleared first, so the sRGB data found below must have been put there by the call. The same
    // is done again before readSystemProfiles().
    IccProfile::systemMonitorProfile_ = IccProfile();
    setSystemMonitorProfile(0, 5, 5);
    EXPECT_EQ(IccProfile::systemMonitorProfile_.data, IccProfile::sRGB().data);
    IccProfile::systemMonitorProfile_ = IccProfile();
    IccProfile::readSystemProfiles(0, 5, 5);
    EXPECT_EQ(IccProfile::systemMonitorProfile_.path, IccProfile::sRGB().path);
    EXPECT_TRUE(IccProfile::systemProfiles().empty());
}

} // namespace
