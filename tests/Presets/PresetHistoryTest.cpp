/*
 * Pins down how a preset history is filled, written to a byte stream and read back. The tests
 * build histories through the add and select calls, turn them into bytes with bytesOf, and load
 * those bytes into another history with readBytes. The stream is a run of big-endian 32-bit
 * numbers with the states in between: one leading number, the preset list with its selected row,
 * then the same pair for mask slots 1 to 12. Select calls follow the add calls, because a row
 * refers to a list that is already filled.
 */
#include "PresetTestSupport.h"

#include "Presets/PresetHistory.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace PresetTest;

namespace {

// Reads the number straight from the stream bytes. The caller must keep offset + 4 within the
// array, since nothing is checked here.
qint32 int32At(QByteArray const& bytes, int offset)
{
    return qFromBigEndian<qint32>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

PresetHistory sampleHistory()
{
    PresetHistory h;
    h.addPreset(std::make_shared<Preset>(fullPreset("First", 1)));
    h.addPreset(std::make_shared<Preset>(fullPreset("Second", 2)));
    h.setSelectedPreset(1);
    h.addMaskPreset(3, mask(3, 1));
    h.addMaskPreset(3, mask(3, 2));
    h.addMaskPreset(3, mask(3, 3));
    // Rows count from 0, so 2 is the last of the three states in slot 3.
    h.setSelectedMaskPreset(3, 2);
    h.addMaskPreset(12, mask(12, 5));
    // A row of -1 is a value of its own that has to survive the stream, although slot 12 holds a
    // state.
    h.setSelectedMaskPreset(12, -1);
    return h;
}

} // namespace

TEST(PresetHistory, NewHistoryIsEmpty)
{
    PresetHistory h;
    EXPECT_TRUE(h.presets().isEmpty());
    EXPECT_EQ(h.selectedPreset(), 0);
    for (int s = 1; s <= 12; ++s) {
        EXPECT_TRUE(h.maskPresets(s).isEmpty());
        EXPECT_EQ(h.selectedMaskPreset(s), 0);
    }
}

TEST(PresetHistory, StatesAreCopies)
{
    auto preset = std::make_shared<Preset>(fullPreset("P", 1));
    auto m = mask(5, 1);
    PresetHistory h;
    h.addPreset(preset);
    h.addMaskPreset(5, m);
    // Changing the originals after they were added must not reach the history.
    preset->parameters[0] = 77;
    m->parameters[1] = 66;
    EXPECT_NE(h.presets()[0].parameters[0], 77);
    EXPECT_NE(h.maskPresets(5)[0].parameters[1], 66);
    // The preset copy shares its mask objects (copy construction).
    EXPECT_EQ(h.presets()[0].masks[0], preset->masks[0]);
    EXPECT_TRUE(h.maskPresets(4).isEmpty());
}

// 108 bytes are 4 for the leading number, 8 for the preset count and row, and 12 slots of 8 bytes
// each.
TEST(PresetHistory, EmptyHistoryIs108Bytes)
{
    const QByteArray bytes = bytesOf(PresetHistory());
    ASSERT_EQ(bytes.size(), 108);
    EXPECT_EQ(int32At(bytes, 0), 1);
    for (int off = 4; off < 108; off += 4)
        EXPECT_EQ(int32At(bytes, off), 0) << off;
    // The target starts out filled, so the checks below show that reading replaces old states
    // instead of adding to them.
    PresetHistory read = sampleHistory();
    ASSERT_EQ(readBytes(bytes, read), QDataStream::Ok);
    EXPECT_TRUE(read.presets().isEmpty());
    for (int s = 1; s <= 12; ++s) {
        EXPECT_TRUE(read.maskPresets(s).isEmpty());
        EXPECT_EQ(read.selectedMaskPreset(s), 0);
    }
    EXPECT_EQ(bytesOf(read), bytes);
}

TEST(PresetHistory, RoundTripIsByteExact)
{
    const PresetHistory h = sampleHistory();
    const QByteArray bytes = bytesOf(h);
    PresetHistory read;
    ASSERT_EQ(readBytes(bytes, read), QDataStream::Ok);
    ASSERT_EQ(read.presets().size(), 2);
    EXPECT_TRUE(read.presets()[1].equals(h.presets()[1]));
    EXPECT_EQ(read.presets()[1].masks.size(), 2u);
    EXPECT_EQ(read.selectedPreset(), 1);
    ASSERT_EQ(read.maskPresets(3).size(), 3);
    // maskPresets takes the slot number from 1, while maskPresetLists is indexed from 0, so slot 3
    // is list 2.
    EXPECT_TRUE(read.maskPresets(3)[2].equals(h.maskPresetLists[2][2]));
    // Checked separately because equals does not look at the history text.
    EXPECT_EQ(read.maskPresets(3)[2].historyText, h.maskPresetLists[2][2].historyText);
    EXPECT_EQ(read.selectedMaskPreset(3), 2);
    EXPECT_EQ(read.selectedMaskPreset(12), -1);
    EXPECT_EQ(bytesOf(read), bytes);
}

TEST(PresetHistory, MaskSlotFiveLayout)
{
    PresetHistory h;
    h.addMaskPreset(5, mask(5, 1));
    h.addMaskPreset(5, mask(5, 2));
    h.setSelectedMaskPreset(5, 1);
    const QByteArray bytes = bytesOf(h);
    const int maskBytes = bytesOf(*mask(5, 1)).size();
    ASSERT_EQ(bytes.size(), 108 + 2 * maskBytes);
    // Slots 1 to 4 take 32 bytes after the first 12, so the count of slot 5 is at 44. Its two
    // states follow, and then its row.
    int off = 12;
    for (int s = 1; s <= 4; ++s, off += 8)
        EXPECT_EQ(int32At(bytes, off), 0);
    EXPECT_EQ(int32At(bytes, off), 2);
    off += 4 + 2 * maskBytes;
    EXPECT_EQ(int32At(bytes, off), 1);
    off += 4;
    for (int s = 6; s <= 12; ++s, off += 8)
        EXPECT_EQ(int32At(bytes, off), 0);
    EXPECT_EQ(off, bytes.size());
}

// After a write and a read, row 9 of two states becomes 1, -7 becomes -1, and 4 in an empty list
// becomes 0.
TEST(PresetHistory, RowsAreClampedToTheirLists)
{
    PresetHistory h = sampleHistory();
    h.setSelectedPreset(9); // two states
    h.setSelectedMaskPreset(3, -7); // three states
    h.setSelectedMaskPreset(1, 4); // empty
    h.setSelectedMaskPreset(12, 1000); // one state
    PresetHistory read;
    ASSERT_EQ(readBytes(bytesOf(h), read), QDataStream::Ok);
    EXPECT_EQ(read.selectedPreset(), 1);
    EXPECT_EQ(read.selectedMaskPreset(3), -1);
    EXPECT_EQ(read.selectedMaskPreset(1), 0);
    EXPECT_EQ(read.selectedMaskPreset(12), 0);
}

// A state that cannot drive a slot is left out; the rest of the history is read.
TEST(PresetHistory, MaskStateThatCannotDriveASlotIsLeftOut)
{
    for (int badIndex : { 0, 13, -1 }) {
        PresetHistory h = sampleHistory();
        auto m = mask(4, 1);
        m->maskIndex = badIndex;
        h.addMaskPreset(4, mask(4, 7));
        h.addMaskPreset(4, m);
        h.addMaskPreset(4, mask(4, 8));
        h.addMaskPreset(4, mask(4, 9));
        // Row 2 is the state made with 8. Once the bad state at row 1 is dropped, the same state
        // sits at row 1.
        h.setSelectedMaskPreset(4, 2);
        h.addMaskPreset(3, m);
        PresetHistory read;
        ASSERT_EQ(readBytes(bytesOf(h), read), QDataStream::Ok) << badIndex;
        ASSERT_EQ(read.maskPresets(4).size(), 3) << badIndex;
        EXPECT_EQ(read.maskPresets(4)[0].maskIndex, 4);
        // The selected state is still the one that was selected.
        EXPECT_EQ(read.selectedMaskPreset(4), 1) << badIndex;
        EXPECT_EQ(read.maskPresets(3).size(), 3) << badIndex;
        EXPECT_EQ(read.maskPresets(12).size(), 1) << badIndex;
        EXPECT_EQ(read.presets().size(), 2) << badIndex;
    }
}

TEST(PresetHistory, EveryTruncationFails)
{
    const QByteArray bytes = bytesOf(sampleHistory());
    // Steps by single bytes near both ends and by 53 in between, which keeps the number of reads
    // small. The full length is left out, as it would succeed.
    for (int n = 0; n < bytes.size(); n += (n < 200 || bytes.size() - n < 200) ? 1 : 53) {
        PresetHistory read;
        EXPECT_NE(readBytes(bytes.left(n), read), QDataStream::Ok) << n;
    }
}

TEST(PresetHistory, HugeCountFailsWithoutReserving)
{
    QByteArray bytes = bytesOf(PresetHistory());
    // Offset 4 holds the preset count. The bytes end long before that many states, so the read has
    // to fail and leave the list empty.
    qToBigEndian<qint32>(0x7fffffff, reinterpret_cast<uchar*>(bytes.data()) + 4);
    PresetHistory read;
    EXPECT_NE(readBytes(bytes, read), QDataStream::Ok);
    EXPECT_TRUE(read.presets().isEmpty());
}
