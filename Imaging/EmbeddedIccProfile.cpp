/*
 * Picks a reader by the first eight bytes of the file and returns either the profile, a reason for
 * refusing it, or neither. PNG and JPEG files are walked here chunk by chunk or segment by segment
 * on the already open QFile, whose position must stand at the first chunk or marker when the walk
 * begins. A PNG's profile is then inflated under the size limit. TIFF files are closed again and
 * opened by path, first by TiffDirectoryCheck and only then by libtiff.
 */
#include "Imaging/EmbeddedIccProfile.h"

#include "Imaging/TiffDirectoryCheck.h"

#include <QFile>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>
#include <zlib.h>

namespace {

using Result = EmbeddedIccProfile::Result;

// Going through uchar keeps bytes from 0x80 up from being sign-extended and spilling ones into the
// higher bytes. The bytes 00 00 01 02 give 258.
quint32 bigEndian32(char const* p)
{
    const auto b = [p](int i) { return quint32(uchar(p[i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

QString tooLarge()
{
    return QStringLiteral("it unpacks to more than %1 MB").arg(EmbeddedIccProfile::limit >> 20);
}

// A zlib stream unpacked whole; null when it is damaged, too large when beyond the limit.
Result unpacked(char const* packed, qint64 size)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return { QByteArray(), QStringLiteral("it cannot be unpacked") };
    std::vector<char> scratch(size_t(1) << 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed));
    stream.avail_in = uInt(size);
    QByteArray out;
    Result result;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(scratch.data());
        stream.avail_out = uInt(scratch.size());
        const int step = inflate(&stream, Z_NO_FLUSH);
        const qint64 produced = qint64(scratch.size() - stream.avail_out);
        // Tested before appending, so out does not grow past the limit, while a profile of exactly
        // the limit is still taken.
        if (out.size() + produced > EmbeddedIccProfile::limit) {
            result.refusal = tooLarge();
            break;
        }
        out.append(scratch.data(), int(produced));
        if (step == Z_STREAM_END) {
            result.data = out;
            break;
        }
        // Input used up with room left in scratch means the stream was cut short. With scratch
        // full there may be more output waiting inside zlib, so the loop goes round again; if
        // there is none, inflate returns Z_BUF_ERROR and ends it here.
        if (step != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0)) {
            result.refusal = QStringLiteral("it cannot be unpacked");
            break;
        }
    }
    inflateEnd(&stream);
    return result;
}

// The iCCP chunk, which comes before the picture data: name, 0, method 0, zlib stream.
Result pngProfile(QFile& file)
{
    for (;;) {
        const QByteArray header = file.read(8);
        if (header.size() < 8)
            return {};
        const qint64 length = bigEndian32(header.constData());
        char const* type = header.constData() + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0 || length > 0x7FFFFFFF)
            return {};
        if (std::memcmp(type, "iCCP", 4) != 0) {
            // The 4 steps over the CRC that follows each chunk's data. A seek beyond the end is
            // caught by the short header read that follows.
            if (!file.seek(file.pos() + length + 4))
                return {};
            continue;
        }
        // The packed size is held to the same limit, so that a huge declared length is refused
        // before memory is taken for it.
        if (length > EmbeddedIccProfile::limit)
            return { QByteArray(), tooLarge() };
        const QByteArray data = file.read(length);
        const int name = data.indexOf('\0');
        // The order matters: the method byte is looked at only once it is known to exist. With a
        // three-letter name the 0 is at index 3, the method at 4 and the stream starts at 5.
        if (data.size() < length || name < 0 || name + 2 > data.size() || data[name + 1] != 0)
            return { QByteArray(), QStringLiteral("its chunk is damaged") };
        return unpacked(data.constData() + name + 2, data.size() - name - 2);
    }
}

// The APP2 segments before the scan: "ICC_PROFILE", 0, sequence number from 1, count, data.
Result jpegProfile(QFile& file)
{
    std::vector<QByteArray> pieces;
    int declared = 0;
    bool broken = false;
    for (;;) {
        char marker = 0;
        // Running out of file or meeting a bad marker ends the walk without discarding what was
        // gathered; the pieces are judged after the loop.
        if (!file.getChar(&marker))
            break;
        if (uchar(marker) != 0xFF)
            break;
        if (!file.getChar(&marker))
            break;
        const uchar code = uchar(marker);
        if (code == 0xFF) { // fill byte
            // The 0xFF just read may itself open the marker, so it goes back to be read as the
            // first byte of the next round.
            file.ungetChar(marker);
            continue;
        }
        if (code == 0xDA || code == 0xD9) // start of scan, end of image
            break;
        // These markers stand alone, with no length field after them.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue;
        const QByteArray size = file.read(2);
        if (size.size() < 2)
            break;
        // The length includes its own two bytes: 02 10 gives 528, which leaves 526 bytes to read
        // or skip.
        const int length = int(uchar(size[0])) << 8 | int(uchar(size[1]));
        if (length < 2)
            break;
        // 16 is the length field, the 12-byte identifier, the number and the count, so segment[12]
        // and segment[13] exist below.
        if (code != 0xE2 || length < 16) {
            if (!file.seek(file.pos() + length - 2))
                break;
            continue;
        }
        const QByteArray segment = file.read(length - 2);
        if (segment.size() < length - 2)
            break;
        if (!segment.startsWith(QByteArray("ICC_PROFILE\0", 12)))
            continue;
        const int number = uchar(segment[12]);
        const int count = uchar(segment[13]);
        if (declared == 0)
            declared = count;
        // Past this test the number is a valid slot (piece 3 of 3 goes to index 2) and the count
        // is the same in each accepted segment, so the resize changes the size only once.
        if (number < 1 || number > count || count != declared) {
            broken = true;
            continue;
        }
        pieces.resize(size_t(count));
        if (!pieces[size_t(number - 1)].isNull())
            broken = true;
        pieces[size_t(number - 1)] = segment.mid(14);
    }
    if (pieces.empty() && !broken)
        return {};
    // No limit test is needed: at most 255 pieces of at most 65519 bytes make 16707345, below the
    // limit of 16777216.
    QByteArray whole;
    for (const QByteArray& piece : pieces) {
        if (piece.isNull())
            broken = true;
        whole += piece;
    }
    if (broken || pieces.empty())
        return { QByteArray(), QStringLiteral("its pieces do not fit together") };
    return { whole, QString() };
}

// A nonzero return tells libtiff that the message has been dealt with, so its global handlers are
// not called as well.
int quiet(TIFF*, void*, char const*, char const*, va_list)
{
    return 1;
}

struct CloseTiff {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct FreeOptions {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Tag 34675 of the first directory, read by libtiff from the file without mapping it.
Result tiffProfile(QString const& path)
{
    const std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
    if (!options)
        return {};
    // The extra 1024 bytes let a profile just over the limit reach the count test below, which can
    // name the reason.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(EmbeddedIccProfile::limit) + 1024);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    const std::unique_ptr<TIFF, CloseTiff> tiff(TIFFOpenExt(QFile::encodeName(path).constData(), "rm", options.get()));
    if (!tiff)
        return {};
    uint32_t count = 0;
    void* data = nullptr;
    if (!TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &count, &data) || !data || count == 0)
        return {};
    if (count > EmbeddedIccProfile::limit)
        return { QByteArray(), QStringLiteral("it takes more than %1 MB").arg(EmbeddedIccProfile::limit >> 20) };
    // The data belongs to the TIFF handle, which closes on return, so the bytes are copied.
    return { QByteArray(static_cast<char const*>(data), int(count)), QString() };
}

} // namespace

EmbeddedIccProfile::Result EmbeddedIccProfile::read(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray start = file.read(8);
    if (start == QByteArray("\x89PNG\r\n\x1A\n", 8))
        return pngProfile(file);
    if (start.startsWith("\xFF\xD8")) {
        // Goes back to just after the two-byte start marker, since eight bytes have been read. A
        // PNG needs no such step, as its signature is eight bytes long.
        file.seek(2);
        return jpegProfile(file);
    }
    // Classic TIFF (*) and BigTIFF (+) in both byte orders. The explicit length keeps the zero
    // byte in the comparison.
    if (start.startsWith(QByteArray("II*\0", 4)) || start.startsWith(QByteArray("MM\0*", 4))
        || start.startsWith(QByteArray("II+\0", 4)) || start.startsWith(QByteArray("MM\0+", 4))) {
        file.close();
        const QString fault = TiffDirectoryCheck::refusal(path);
        if (!fault.isNull())
            return { QByteArray(), QStringLiteral("its TIFF directory is not read: %1").arg(fault) };
        return tiffProfile(path);
    }
    return {};
}
