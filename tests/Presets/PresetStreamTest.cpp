/*
 * Pins down the binary form of mask presets and presets: sizes and byte offsets when writing, and
 * what is accepted, dropped or refused when reading. A test typically writes an object with
 * bytesOf, sometimes cuts or patches the bytes, and loads them with readBytes, whose stream status
 * tells success from failure. The offsets are sums of section sizes taken from the 653-byte mask
 * layout, so a field added to the format shifts many of them at once. The tests share no state and
 * can run in any order.
 */
#include "PresetTestSupport.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <algorithm>
#include <limits>
#include <vector>

using namespace PresetTest;

namespace {

// Also accepts a Preset, of which it then compares the mask part. Enabled and opacity have no
// check of their own here, so a test that needs them compares them itself.
void expectSameMask(MaskPreset const& a, MaskPreset const& b)
{
    EXPECT_TRUE(a.equals(b));
    for (int i = 0; i < MaskPreset::BaseParameterCount; ++i)
        EXPECT_EQ(a.baseParameters[i], b.baseParameters[i]) << i;
    EXPECT_EQ(a.baseCurvePoints, b.baseCurvePoints);
    EXPECT_EQ(a.baseCurvePointsR, b.baseCurvePointsR);
    EXPECT_EQ(a.baseCurvePointsG, b.baseCurvePointsG);
    EXPECT_EQ(a.baseCurvePointsB, b.baseCurvePointsB);
    EXPECT_EQ(a.historyText, b.historyText);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.maskIndex, b.maskIndex);
    EXPECT_EQ(a.number, b.number);
}

// QDataStream writes big-endian by default, hence the conversion. There is no bounds check: offset
// + 4 must not exceed the size of the array.
qint32 int32At(QByteArray const& bytes, int offset)
{
    return qFromBigEndian<qint32>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

} // namespace

// The sections are 4 bytes of version, 152 of parameters, 144 for four curves, 176 of base
// parameters, 144 for four base curves, 8 for two string lengths, 12 of name and 13 of tail, 653
// in all. A two-point curve takes 36 bytes: a 4-byte count and two points of two doubles.
TEST(PresetStream, NewMaskPresetIs653Bytes)
{
    MaskPreset m("Mask 1", 1, 1);
    EXPECT_TRUE(m.historyText.isNull());
    const QByteArray bytes = bytesOf(m);
    ASSERT_EQ(bytes.size(), 653);
    EXPECT_EQ(int32At(bytes, 0), 1);
    // Null history text, then the name's byte length.
    EXPECT_EQ(quint32(int32At(bytes, 4 + 152 + 144 + 176 + 144)), 0xFFFFFFFFu);
    // Strings are stored as UTF-16 and measured in bytes, so the six characters of "Mask 1" give
    // 12.
    EXPECT_EQ(int32At(bytes, 4 + 152 + 144 + 176 + 144 + 4), 12);
    // The tail is one bool and three 32-bit numbers, 13 bytes, so counting from the end works
    // whatever the length of the name.
    EXPECT_EQ(bytes.at(653 - 13), 1); // enabled
    EXPECT_EQ(int32At(bytes, 653 - 12), 100);
    EXPECT_EQ(int32At(bytes, 653 - 8), 1);
    EXPECT_EQ(int32At(bytes, 653 - 4), 1);
}

TEST(PresetStream, MaskPresetRoundTripIsByteExact)
{
    MaskPresetPtr m = mask(7, 4);
    const QByteArray bytes = bytesOf(*m);
    MaskPreset read;
    ASSERT_EQ(readBytes(bytes, read), QDataStream::Ok);
    expectSameMask(read, *m);
    EXPECT_EQ(read.enabled, m->enabled);
    EXPECT_EQ(read.opacity, m->opacity);
    EXPECT_EQ(bytesOf(read), bytes);
}

TEST(PresetStream, PresetRoundTripIsByteExact)
{
    Preset p = fullPreset("Sunset", 3);
    // This flag is not part of the stream: the copy read back has it false, yet still equals the
    // source and writes the same bytes.
    p.currentSettings = true;
    const QByteArray bytes = bytesOf(p);
    Preset read;
    ASSERT_EQ(readBytes(bytes, read), QDataStream::Ok);
    EXPECT_TRUE(read.equals(p));
    expectSameMask(read, p);
    for (int j = 0; j < Preset::PointListCount; ++j) {
        EXPECT_EQ(read.points[j], p.points[j]) << j;
        EXPECT_EQ(read.basePoints[j], p.basePoints[j]) << j;
    }
    EXPECT_EQ(read.predefined, p.predefined);
    EXPECT_EQ(read.modified, p.modified);
    EXPECT_FALSE(read.currentSettings);
    ASSERT_EQ(read.masks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        expectSameMask(*read.masks[i], *p.masks[i]);
        EXPECT_NE(read.masks[i], p.masks[i]);
    }
    EXPECT_EQ(bytesOf(read), bytes);
}

TEST(PresetStream, PresetWithoutMasksEndsWithZeroCount)
{
    Preset p("Plain");
    const QByteArray bytes = bytesOf(p);
    // "Plain" is one character shorter than "Mask 1", which saves 2 bytes. Each of the 48 empty
    // point lists still writes a 4-byte count; two bools and the mask count follow, for a total of
    // 853.
    EXPECT_EQ(bytes.size(), 4 + 653 - 2 /* "Plain" */ + 48 * 4 + 2 + 4);
    EXPECT_EQ(int32At(bytes, bytes.size() - 4), 0);
    EXPECT_EQ(bytes.at(bytes.size() - 6), 1); // predefined
    EXPECT_EQ(bytes.at(bytes.size() - 5), 0); // modified
}

TEST(PresetStream, RadiusSurvivesWidening)
{
    Preset p("R");
    // The sum differs from 0.1f only in its last digits, so a loss of precision on the way would
    // show. Float to double and back is exact, which is why the check uses EXPECT_EQ and no
    // tolerance.
    const float radius = 0.1f + 1e-7f;
    p.points[Preset::HuePoints].push_back(PointLCH(0.3, -0.7, radius));
    Preset read;
    ASSERT_EQ(readBytes(bytesOf(p), read), QDataStream::Ok);
    ASSERT_EQ(read.points[Preset::HuePoints].size(), 1u);
    EXPECT_EQ(read.points[Preset::HuePoints][0].radius, radius);
}

TEST(PresetStream, VersionWordsAreNotTested)
{
    Preset p = fullPreset("V", 1);
    QByteArray bytes = bytesOf(p);
    // The preset's word and its own adjustment set's word.
    qToBigEndian<qint32>(7, reinterpret_cast<uchar*>(bytes.data()));
    qToBigEndian<qint32>(-3, reinterpret_cast<uchar*>(bytes.data()) + 4);
    Preset read;
    ASSERT_EQ(readBytes(bytes, read), QDataStream::Ok);
    EXPECT_TRUE(read.equals(p));
}

TEST(PresetStream, ReadingReplacesMasks)
{
    Preset target = fullPreset("T", 3);
    ASSERT_EQ(readBytes(bytesOf(fullPreset("S", 1)), target), QDataStream::Ok);
    ASSERT_EQ(target.masks.size(), 1u);
    // fullPreset gives its first mask slot 2, so this mask is the one from the stream.
    EXPECT_EQ(target.masks[0]->maskIndex, 2);
    // A stream with no masks must also clear the list, not leave the earlier mask in place.
    ASSERT_EQ(readBytes(bytesOf(Preset("N")), target), QDataStream::Ok);
    EXPECT_TRUE(target.masks.empty());
}

TEST(PresetStream, EveryTruncationFails)
{
    Preset p = fullPreset("Cut", 2);
    const QByteArray bytes = bytesOf(p);
    // Cuts at every byte in the first 64 and at the end, and every 37 bytes between, to keep the
    // run short. The last mask takes 633 bytes, so the fine steps cover it completely.
    for (int n = 0; n < bytes.size(); n += (n < 64 || bytes.size() - n < 700) ? 1 : 37) {
        // Starts with three masks, so the empty list checked below proves that a failed read drops
        // old masks as well as those already loaded.
        Preset read = fullPreset("Old", 3);
        EXPECT_NE(readBytes(bytes.left(n), read), QDataStream::Ok) << n;
        EXPECT_TRUE(read.masks.empty()) << n;
    }
}

TEST(PresetStream, CorruptContentIsRejected)
{
    Preset p("C");
    auto m = std::make_shared<MaskPreset>("Mask 1", 1, 4);
    p.masks.push_back(m);
    const QByteArray good = bytesOf(p);
    Preset probe;
    // The unpatched bytes must load first; otherwise the failures below could have a cause other
    // than the patched word.
    ASSERT_EQ(readBytes(good, probe), QDataStream::Ok);
    ASSERT_EQ(probe.masks.size(), 1u);
    // The only mask is a fresh one with a six-character name, so it fills the last 653 bytes and
    // its count sits in the 4 bytes before it.
    const int maskCountAt = good.size() - 653 - 4;
    // Skips the preset's version word, the version word of its own adjustment set and 152 bytes of
    // parameters.
    const int firstCurveCountAt = 4 + 4 + 152;
    const int firstListCountAt = 4 + 653 - 10 + 2;

    struct Case {
        const char* what;
        int offset;
        qint32 value;
    } cases[] = {
        { "more masks than the data holds", maskCountAt, 13 },
        { "negative mask count", maskCountAt, -1 },
        { "huge curve count", firstCurveCountAt, 0x7fffffff },
        { "negative curve count", firstCurveCountAt, -5 },
        { "huge point count", firstListCountAt, 100000000 },
    };
    for (Case const& c : cases) {
        QByteArray bad = good;
        qToBigEndian<qint32>(c.value, reinterpret_cast<uchar*>(bad.data()) + c.offset);
        Preset read;
        EXPECT_NE(readBytes(bad, read), QDataStream::Ok) << c.what;
        EXPECT_TRUE(read.masks.empty()) << c.what;
    }
}

// Slots 1 to 12 are valid and at most twelve masks are kept, in stored order. Leaving a mask out
// is not an error: the stream stays Ok. The last case shows that a dropped mask does not use up
// one of the twelve places.
TEST(PresetStream, MasksThatCannotDriveASlotAreLeftOut)
{
    const struct {
        const char* what;
        std::vector<int> stored; // slots as written, in order
        std::vector<int> kept;
    } cases[] = {
        { "slot 0 between valid ones", { 2, 0, 5 }, { 2, 5 } },
        { "slot 13 first", { 13, 1, 12 }, { 1, 12 } },
        { "slot -1 last", { 3, 4, -1 }, { 3, 4 } },
        { "a thirteenth mask", { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 6 },
            { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
        { "a thirteenth mask after a bad slot", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 },
            { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
    };
    for (auto const& c : cases) {
        Preset written = fullPreset("Masks", 0);
        for (size_t i = 0; i < c.stored.size(); ++i) {
            MaskPresetPtr m = mask(1, int(i) + 1);
            m->maskIndex = c.stored[i];
            // Numbers are unique within a case while slots may repeat, as 6 does in the fourth
            // one, so the lookup below pairs masks by number.
            m->number = int(i) + 1;
            written.masks.push_back(m);
        }
        // A value after the masks shows that reading went on past the ones left out.
        QByteArray bytes = bytesOf(written);
        {
            QDataStream out(&bytes, QIODevice::Append);
            out.setVersion(QDataStream::Qt_5_6);
            out << qint32(0x4f4b);
        }
        // readBytes returns just the status, so the stream is opened here to read the value that
        // follows the preset.
        QDataStream in(&bytes, QIODevice::ReadOnly);
        in.setVersion(QDataStream::Qt_5_6);
        Preset read;
        in >> read;
        qint32 after = 0;
        in >> after;
        ASSERT_EQ(in.status(), QDataStream::Ok) << c.what;
        EXPECT_EQ(after, 0x4f4b) << c.what;
        ASSERT_EQ(read.masks.size(), c.kept.size()) << c.what;
        for (size_t i = 0; i < c.kept.size(); ++i) {
            EXPECT_EQ(read.masks[i]->maskIndex, c.kept[i]) << c.what << " " << i;
            auto kept = std::find_if(written.masks.begin(), written.masks.end(),
                [&](MaskPresetPtr const& m) { return m->number == read.masks[i]->number; });
            ASSERT_NE(kept, written.masks.end()) << c.what;
            expectSameMask(*read.masks[i], **kept);
        }
        // The mask lists differ by design, so the rest of the preset is compared without them.
        EXPECT_TRUE(read.equalsWithoutMasks(written)) << c.what;
    }
}

// Each object carries a single bad value in a different place: a point coordinate, a point radius,
// a curve and a base curve. Writing does not refuse them, so the check under test is the reader's.
TEST(PresetStream, NonFiniteNumbersAreRejected)
{
    const double bad[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity() };
    for (double v : bad) {
        Preset a("A");
        a.points[Preset::ClarityLuminancePoints].push_back(PointLCH(0.5, v, 0.2f));
        Preset b("B");
        b.points[0].push_back(PointLCH(0.5, 0.5, float(v)));
        Preset c("C");
        c.curvePointsG = { { 0, 0 }, { v, 1 } };
        MaskPreset d("D", 1, 1);
        d.baseCurvePointsB = { { v, 0 } };
        Preset read;
        EXPECT_NE(readBytes(bytesOf(a), read), QDataStream::Ok) << v;
        EXPECT_NE(readBytes(bytesOf(b), read), QDataStream::Ok) << v;
        EXPECT_NE(readBytes(bytesOf(c), read), QDataStream::Ok) << v;
        MaskPreset readMask;
        EXPECT_NE(readBytes(bytesOf(d), readMask), QDataStream::Ok) << v;
    }
}

TEST(PresetStream, EmptyListsAndCurvesAreZeroCounts)
{
    MaskPreset m;
    m.name = "E";
    const QByteArray bytes = bytesOf(m);
    EXPECT_EQ(int32At(bytes, 4 + 152), 0);
    // Built with two-point curves, so the empty results show that a zero count clears what the
    // target held.
    MaskPreset read("X", 1, 1);
    ASSERT_EQ(readBytes(bytes, read), QDataStream::Ok);
    EXPECT_TRUE(read.curvePoints.empty());
    EXPECT_TRUE(read.baseCurvePointsB.empty());
}
