/*
 * Adds up what the tags of a TIFF claim in memory, compares it with how much of the file backs
 * them, and turns the sums into a refusal. walk() does the counting through a Source, so bytes in
 * memory and a file on disk take the same path. It keeps a queue of directory offsets, a set of
 * those already seen and a list of file ranges, which are merged only at the end. The Survey it
 * returns is what refusal() and structureFault() judge.
 */
#include "Imaging/TiffDirectoryCheck.h"

#include "Imaging/MemoryCheck.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// The file's bytes, read at any offset.
class Source {
public:
    explicit Source(qint64 size)
        : size_(size)
    {
    }
    virtual ~Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    qint64 size() const { return size_; }
    // n bytes at offset at; false when they are not all in the file.
    bool read(quint64 at, qint64 n, uchar* out)
    {
        // Subtracting from the size, rather than adding n to at, keeps a huge 64-bit offset from
        // wrapping round. With size 100, at 90 and n 20, the test is 20 <= 10 and fails.
        return n >= 0 && at <= quint64(size_) && quint64(n) <= quint64(size_) - at && fetch(qint64(at), n, out);
    }

private:
    // Called only by read(), with a range already checked against size_, so implementations need
    // no bounds test of their own.
    virtual bool fetch(qint64 at, qint64 n, uchar* out) = 0;
    qint64 size_;
};

// Borrows the bytes: they must outlive the source.
class MemorySource : public Source {
public:
    MemorySource(uchar const* data, qint64 size)
        : Source(size)
        , data_(data)
    {
    }

private:
    bool fetch(qint64 at, qint64 n, uchar* out) override
    {
        std::copy(data_ + at, data_ + at + n, out);
        return true;
    }
    uchar const* data_;
};

class FileSource : public Source {
public:
    explicit FileSource(QFile& file)
        : Source(file.size())
        , file_(file)
    {
    }

private:
    bool fetch(qint64 at, qint64 n, uchar* out) override
    {
        // A short read counts as a failure, so the caller never takes a half-filled buffer for
        // data.
        return file_.seek(at) && file_.read(reinterpret_cast<char*>(out), n) == n;
    }
    QFile& file_;
};

quint64 number(uchar const* p, int bytes, bool bigEndian)
{
    quint64 value = 0;
    // The most significant byte goes in first. Little-endian 2A 00 is taken from its end, 00 then
    // 2A, and gives 42.
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[bigEndian ? i : bytes - 1 - i];
    return value;
}

// Bytes of one value of a TIFF type; 0 for types libtiff does not read.
int typeBytes(quint64 type)
{
    switch (type) {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4: // LONG
    case 9: // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5: // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
    case 16: // LONG8
    case 17: // SLONG8
    case 18: // IFD8
        return 8;
    default:
        return 0;
    }
}

// SubIFDs, EXIF, GPS and interoperability directories.
bool isDirectoryPointer(quint64 tag, quint64 type)
{
    return (tag == 330 || tag == 34665 || tag == 34853 || tag == 40965)
        && (type == 4 || type == 13 || type == 16 || type == 18);
}

// Strip and tile offsets and byte counts, which libtiff holds as 64-bit numbers.
bool isStripArray(quint64 tag)
{
    return tag == 273 || tag == 279 || tag == 324 || tag == 325;
}

TiffDirectoryCheck::Survey walk(Source& source)
{
    using Check = TiffDirectoryCheck;
    Check::Survey s;
    uchar header[16];
    if (!source.read(0, 8, header))
        return s;
    bool bigEndian = false;
    if (header[0] == 'M' && header[1] == 'M')
        bigEndian = true;
    else if (header[0] != 'I' || header[1] != 'I')
        return s;
    const quint64 magic = number(header + 2, 2, bigEndian);
    bool bigTiff = false;
    quint64 first = 0;
    if (magic == 42) {
        first = number(header + 4, 4, bigEndian);
    } else if (magic == 43) {
        // BigTIFF has a longer header, so it is read again in full; its offset size must be 8 and
        // the reserved field 0.
        if (!source.read(0, 16, header) || number(header + 4, 2, bigEndian) != 8
            || number(header + 6, 2, bigEndian) != 0)
            return s;
        bigTiff = true;
        first = number(header + 8, 8, bigEndian);
    } else {
        return s;
    }
    s.tiff = true;
    s.fileSize = source.size();
    // Classic: 2-byte entry count, 12-byte entries (4-byte count and value field), 4-byte
    // link. BigTIFF: 8, 20 (8 and 8), 8.
    const int countBytes = bigTiff ? 8 : 2;
    const int entryBytes = bigTiff ? 20 : 12;
    const int fieldBytes = bigTiff ? 8 : 4;
    const quint64 size = quint64(source.size());

    // The parts of the file that values lie in, [start, end).
    std::vector<std::pair<quint64, quint64>> spans;
    // Counts one block: bytes is its length in the file, held its size in memory. Only the part
    // inside the file becomes a span. In a file of 1000 bytes, 500 bytes claimed at 900 add 500 to
    // claimedBytes but only the span 900 to 1000. The sum is compared as a double, and bytes is
    // cast only when smaller than the room left, so a huge count cannot overflow.
    const auto claim = [&](quint64 at, double bytes, double held) {
        s.claimedBytes += held;
        if (at < size && bytes > 0.0) {
            const double room = double(size - at);
            spans.emplace_back(at, bytes >= room ? size : at + quint64(bytes));
        }
    };

    std::unordered_set<quint64> seen;
    // Offsets of directories to read; true for the chain that starts at the first.
    std::deque<std::pair<quint64, bool>> pending { { first, true } };
    // Caps the offsets queued from pointer arrays at 65536 for the whole file, so the queue stays
    // small whatever counts the entries give.
    int pointerBudget = 4 * Check::directoryLimit;
    std::vector<uchar> table;
    std::vector<uchar> pointers;
    while (!pending.empty()) {
        const quint64 at = pending.front().first;
        const bool chained = pending.front().second;
        pending.pop_front();
        // Offset 0 ends a chain, and an offset met before is skipped, which also ends loops.
        if (at == 0 || !seen.insert(at).second)
            continue;
        uchar countField[8];
        if (!source.read(at, countBytes, countField))
            continue;
        const quint64 count = number(countField, countBytes, bigEndian);
        if (count > quint64(Check::directoryEntryLimit))
            continue;
        // Tested before the table is read, and only for an offset whose entry count is plausible.
        // The break leaves the sums partial, so the flag has to be judged before them.
        if (s.directories == Check::directoryLimit) {
            s.tooManyDirectories = true;
            break;
        }
        if (qint64(count) > Check::entryLimit - s.entries) {
            s.tooManyEntries = true;
            break;
        }
        // The table includes the link after the entries: 10 classic entries take 2 + 120 + 4 = 126
        // bytes. The entry limit above keeps this product small.
        const qint64 tableBytes = countBytes + qint64(count) * entryBytes + fieldBytes;
        table.resize(size_t(tableBytes));
        // A directory cut by the end of the file is not read.
        if (!source.read(at, tableBytes, table.data()))
            continue;
        ++s.directories;
        s.entries += qint64(count);
        // The table is both claimed and covered, so by itself it adds nothing to the excess.
        claim(at, double(tableBytes), double(tableBytes));
        for (quint64 i = 0; i < count; ++i) {
            uchar const* entry = table.data() + countBytes + i * entryBytes;
            const quint64 tag = number(entry, 2, bigEndian);
            const quint64 type = number(entry + 2, 2, bigEndian);
            const quint64 n = number(entry + 4, fieldBytes, bigEndian);
            uchar const* field = entry + 4 + fieldBytes;
            const int unit = typeBytes(type);
            if (unit == 0 || n == 0)
                continue;
            // Values that fit in the field are stored there instead of an offset. A classic field
            // of 4 bytes holds two SHORTs, but 4 / 8 is 0, so a RATIONAL always lies elsewhere.
            const bool inlined = n <= quint64(fieldBytes / unit);
            const quint64 valuesAt = inlined ? 0 : number(field, fieldBytes, bigEndian);
            if (!inlined) {
                const double bytes = double(n) * unit;
                // 1000 strip offsets stored as SHORT lie in 2000 bytes of the file but count as
                // 8000 held.
                const double held = isStripArray(tag) ? double(n) * std::max(unit, 8) : bytes;
                claim(valuesAt, bytes, held);
                s.largestTag = std::max(s.largestTag, held);
            }
            if (!isDirectoryPointer(tag, type) || pointerBudget <= 0)
                continue;
            // Taking no more than the budget also bounds the buffer below and keeps the cast to
            // int in range.
            const qint64 taken = qint64(std::min<quint64>(n, quint64(pointerBudget)));
            pointerBudget -= int(taken);
            uchar const* values = field;
            if (!inlined) {
                pointers.resize(size_t(taken * unit));
                // An array that runs past the end gives no directories, though its claim has been
                // counted already.
                if (!source.read(valuesAt, taken * unit, pointers.data()))
                    continue;
                values = pointers.data();
            }
            for (qint64 k = 0; k < taken; ++k)
                pending.emplace_back(number(values + k * unit, unit, bigEndian), false);
        }
        // Only directories of the main chain pass on their link; one reached through a pointer tag
        // is read without its successor.
        if (chained)
            pending.emplace_back(number(table.data() + countBytes + count * entryBytes, fieldBytes, bigEndian), true);
    }

    // Sorted by start, the spans can be merged in one pass, with end marking how far the file is
    // covered. Spans 0-10, 5-20 and 30-40 give 10 + 10 + 10 = 30 bytes, and a span lying inside an
    // earlier one adds nothing.
    std::sort(spans.begin(), spans.end());
    quint64 covered = 0, end = 0;
    for (const auto& span : spans) {
        const quint64 start = std::max(span.first, end);
        if (span.second > start) {
            covered += span.second - start;
            end = span.second;
        }
    }
    s.coveredBytes = double(covered);
    return s;
}

QString megabytes(double bytes)
{
    // Units of 1048576 bytes with one decimal: 1572864 gives "1.5".
    return QString::number(bytes / double(1 << 20), 'f', 1);
}

} // namespace

TiffDirectoryCheck::Survey TiffDirectoryCheck::survey(uchar const* data, qint64 size)
{
    // No data gives an empty Survey, whose tiff is false, so refusal() has no objection to it.
    if (!data || size <= 0)
        return Survey();
    MemorySource source(data, size);
    return walk(source);
}

TiffDirectoryCheck::Survey TiffDirectoryCheck::survey(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Survey();
    FileSource source(file);
    return walk(source);
}

QString TiffDirectoryCheck::refusal(Survey const& s)
{
    if (!s.tiff)
        return QString();
    // The limits come before the sums, because a walk that stopped at one has not counted
    // everything.
    if (s.tooManyDirectories)
        return QCoreApplication::translate("Image", "The TIFF file holds more than %1 directories.")
            .arg(directoryLimit);
    if (s.tooManyEntries)
        return QCoreApplication::translate("Image", "The TIFF file holds more than %1 tags.").arg(entryLimit);
    // Exactly 32 MB of excess still passes. Tags sharing a block raise claimedBytes each time but
    // coveredBytes once, so repeated pointers show up here.
    if (s.claimedBytes - s.coveredBytes > double(excessLimit))
        return QCoreApplication::translate(
            "Image", "The tags of the TIFF file would take %1 MB, but the file holds only %2 MB of their data.")
            .arg(megabytes(s.claimedBytes), megabytes(s.coveredBytes));
    // libtiff holds the values beside the file's bytes, and one of them twice while it copies.
    if (!MemoryCheck::fits(0.0, double(s.fileSize) + s.claimedBytes + s.largestTag))
        return QCoreApplication::translate("Image", "Out of memory.");
    return QString();
}

QString TiffDirectoryCheck::refusal(uchar const* data, qint64 size)
{
    return refusal(survey(data, size));
}

QString TiffDirectoryCheck::refusal(QString const& path)
{
    return refusal(survey(path));
}

// Applies the same limits and excess test as refusal(), in the same order; a change to one of
// these rules has to be made in both.
QString TiffDirectoryCheck::structureFault(Survey const& s)
{
    if (!s.tiff)
        return QString();
    if (s.tooManyDirectories)
        return QStringLiteral("it holds more than %1 TIFF directories").arg(directoryLimit);
    if (s.tooManyEntries)
        return QStringLiteral("it holds more than %1 TIFF tags").arg(entryLimit);
    if (s.claimedBytes - s.coveredBytes > double(excessLimit))
        return QStringLiteral("its TIFF tags would take %1 MB, but the file holds only %2 MB of their data")
            .arg(megabytes(s.claimedBytes), megabytes(s.coveredBytes));
    return QString();
}
