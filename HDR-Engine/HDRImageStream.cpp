// The HDR image stream: HDRImage to and from a QDataStream.
//
// Tiles go in batches; each batch is coded (TilePlaneCoder), compressed and
// decompressed on a pool worker, and only the stream access is serialised, one
// whole batch at a time. The readers trust nothing from the stream: the header is
// checked before anything of its size is allocated, every batch must name a valid,
// new first tile, and every plane must have exactly the length its tiles need.

#include "HDR-Engine/HDRImage.h"

#include "Core/Parallel.h"
#include "Core/QtCompressed.h"
#include "HDR-Engine/FieldFingerprint.h"
#include "HDR-Engine/TilePlaneCoder.h"
#include "Imaging/MemoryCheck.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace {

// readHeader() accepts versions 1 and 2 and refuses others, so a higher number here needs a
// matching reader. Version 2 has colorBoost, shadowLift and the panorama flag between the version
// and the batch size.
constexpr int kWrittenVersion = 2;
// Goes into the header, and the readers use the value found there. It may therefore change without
// a new version, as long as it stays within HDRImage::maxTilesPerBatch.
constexpr int kWrittenTilesPerBatch = 16;
// QDataStream encodes some types according to its version, so writeToArray() and fromArray() must
// set the same one.
constexpr int kArrayStreamVersion = 17;

// Fewest bytes a plane can take in the stream: the array length, qCompress's size
// prefix and the smallest zlib frame, plus the deflate data, which cannot expand by
// more than about 1032 times.
constexpr qint64 kMinimalPlaneBytes = 4 + 4 + 6;
// Lies above the real deflate limit, so the estimate below stays too low rather than too high and
// no valid stream is refused for its size.
constexpr qint64 kMaxExpansion = 1100;

// The leading 4 is the batch's first tile number. With 2 planes and tiles * slotBytes = 11000, the
// result is 4 + 2 * (14 + 10) = 52 bytes.
qint64 minimalBatchBytes(int tiles, int planes, int slotBytes)
{
    return 4 + planes * (kMinimalPlaneBytes + qint64(tiles) * slotBytes / kMaxExpansion);
}

// qCompress output for n bytes can be no longer than zlib's bound plus the size
// prefix; a longer plane is not ours. The bound also limits how far a crafted
// plane can make the decompressor grow its output before we see the wrong length.
qint64 compressedBound(qint64 n)
{
    // For n = 16384 this is 16384 + 4 + 1 + 0 + 13 + 4 = 16406.
    return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + 4;
}

QString readErrorText()
{
    return QCoreApplication::translate("HDRImage", "Error reading image.");
}

// The layout of one stream kind.
struct Layout {
    int planes;
    // Bytes one tile takes in each plane: tile c of a batch starts at c * slotBytes in all planes,
    // and a plane of n tiles unpacks to n * slotBytes.
    int slotBytes;
    bool oldLayout;
};

// The defaults matter: a version 1 stream has no colorBoost, shadowLift or panorama, and these
// values then reach the image unchanged.
struct Header {
    qint32 width = 0;
    qint32 height = 0;
    qint32 version = 0;
    float colorBoost = 0.0f;
    float shadowLift = 0.0f;
    bool panorama = false;
    qint32 tilesPerBatch = 0;
    int tilesX = 0;
    int tiles = 0;
    int batches = 0;
};

bool streamOk(const QDataStream& stream)
{
    return stream.status() == QDataStream::Ok;
}

// Reads and checks the header; nothing is allocated here.
bool readHeader(QDataStream& stream, const Layout& layout, Header& h)
{
    stream >> h.width >> h.height >> h.version;
    if (!streamOk(stream))
        return false;
    // Version 1 is valid in both layouts, so the number cannot tell them apart. The caller has to
    // choose, through fromStream() or fromStream1().
    const bool known = layout.oldLayout ? h.version == 1 : (h.version == 1 || h.version == 2);
    if (!known)
        return false;
    if (!layout.oldLayout && h.version >= 2)
        stream >> h.colorBoost >> h.shadowLift >> h.panorama;
    stream >> h.tilesPerBatch;
    if (!streamOk(stream))
        return false;
    // A NaN or an infinity reads without a stream error, so the status check above does not catch
    // it.
    if (!std::isfinite(h.colorBoost) || !std::isfinite(h.shadowLift))
        return false;
    // 0 x 0 is accepted and gives no tiles and no batches; a picture with just one side zero is
    // refused.
    if (h.width < 0 || h.height < 0 || (h.width == 0) != (h.height == 0))
        return false;
    // The lower limit also protects the divisions by tilesPerBatch here and in readBatch().
    if (h.tilesPerBatch < 1 || h.tilesPerBatch > HDRImage::maxTilesPerBatch)
        return false;
    // Computed in 64 bits because width + 31 can overflow an int; the narrowing below comes after
    // the tile limit. A 100 x 40 picture has 4 x 2 = 8 tiles.
    const qint64 tilesX = (qint64(h.width) + 31) / 32, tilesY = (qint64(h.height) + 31) / 32;
    const qint64 tiles = tilesX * tilesY;
    if (tiles > HDRImage::maxStreamTiles)
        return false;
    h.tilesX = int(tilesX);
    h.tiles = int(tiles);
    // Rounded up for a shorter last batch: 40 tiles at 16 per batch make (40 + 15) / 16 = 3.
    h.batches = int((tiles + h.tilesPerBatch - 1) / h.tilesPerBatch);
    // A random-access device must still hold at least the smallest possible batches.
    QIODevice* device = stream.device();
    // A sequential device, such as a socket, cannot tell how much is still to come, so there the
    // check is skipped and a short stream shows up in readBatch().
    if (device && !device->isSequential()) {
        const int full = h.tiles / h.tilesPerBatch, rest = h.tiles % h.tilesPerBatch;
        qint64 minimal = qint64(full) * minimalBatchBytes(h.tilesPerBatch, layout.planes, layout.slotBytes);
        if (rest > 0)
            minimal += minimalBatchBytes(rest, layout.planes, layout.slotBytes);
        if (device->bytesAvailable() < minimal)
            return false;
    }
    return true;
}

// Reads one batch's first tile and compressed planes. Called under the stream lock.
bool readBatch(QDataStream& stream, const Layout& layout, const Header& h, int& first, std::vector<QByteArray>& planes)
{
    qint32 f = 0;
    stream >> f;
    // Requiring a multiple of the batch size means two batches either name the same first tile or
    // share no tile, and f / tilesPerBatch is a valid batch index.
    if (!streamOk(stream) || f < 0 || f >= h.tiles || f % h.tilesPerBatch != 0)
        return false;
    first = f;
    // With 40 tiles and 16 per batch, the batch starting at tile 32 holds only 8.
    const int n = std::min(h.tilesPerBatch, h.tiles - f);
    const qint64 bound = compressedBound(qint64(n) * layout.slotBytes);
    for (QByteArray& plane : planes) {
        // Takes apart by hand what the writer's stream << plane produces, a 32-bit length and then
        // the bytes, so that the length is checked before resize() allocates. 0xFFFFFFFF is Qt's
        // mark for a null array.
        quint32 length = 0;
        stream >> length;
        if (!streamOk(stream) || length == 0xFFFFFFFFu || qint64(length) > bound)
            return false;
        plane.resize(int(length));
        // Marking a short read here lets failed() keep ReadPastEnd instead of reporting corrupt
        // data.
        if (stream.readRawData(plane.data(), int(length)) != int(length)) {
            stream.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
    }
    return true;
}

// Decompresses one plane that must hold exactly `expected` bytes.
bool uncompressPlane(const QByteArray& compressed, int expected, QByteArray& out)
{
    if (compressed.size() < 4)
        return false;
    const auto* d = reinterpret_cast<const unsigned char*>(compressed.constData());
    // qCompress puts the uncompressed size in front, high byte first: 00 00 40 00 means 16384. A
    // wrong size is refused before any decompression.
    const quint32 declared = quint32(d[0]) << 24 | quint32(d[1]) << 16 | quint32(d[2]) << 8 | quint32(d[3]);
    if (declared != quint32(expected))
        return false;
    return uncompressQtData(compressed, out, expected) && out.size() == expected;
}

// Readers report failure through a 0 x 0 image with errorText set, not through a null pointer.
std::shared_ptr<HDRImage> emptyImage(QString const& text)
{
    Buffer2D<PointHDR> none(0, 0);
    auto image = std::make_shared<HDRImage>(none, false);
    image->errorText = text;
    return image;
}

std::shared_ptr<HDRImage> failed(QDataStream& stream)
{
    stream.setStatus(QDataStream::ReadCorruptData); // kept when the status already shows a failure
    return emptyImage(readErrorText());
}

} // namespace

// ---------------------------------------------------------------------------
// Readers

std::shared_ptr<HDRImage> HDRImage::fromStream(QDataStream& stream)
{
    return readStream(stream, false);
}

std::shared_ptr<HDRImage> HDRImage::fromStream1(QDataStream& stream)
{
    return readStream(stream, true);
}

// Reads the header, the batches, the mask flags, the profile and the Exif data, in that order. A
// failure at any point drops the partly filled image and returns an empty one with an error text.
std::shared_ptr<HDRImage> HDRImage::readStream(QDataStream& stream, bool oldLayout)
{
    const Layout layout = oldLayout ? Layout { TilePlaneCoder::planeCount1, TilePlaneCoder::slotBytes1, true }
                                    : Layout { TilePlaneCoder::planeCount, TilePlaneCoder::slotBytes, false };
    Header h;
    if (!streamOk(stream) || !readHeader(stream, layout, h))
        return failed(stream);
    // The declared size is judged as a picture's is, before any tile exists.
    if (!MemoryCheck::fits(MemoryCheck::storedPixels(h.width, h.height), 0.0)) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return emptyImage(QCoreApplication::translate("HDRImage", "Out of memory."));
    }

    Buffer2D<PointHDR> pixels(h.width, h.height); // zero-filled
    auto image = std::make_shared<HDRImage>(pixels, false);
    image->formatVersion = h.version;
    image->colorBoost = h.colorBoost;
    image->shadowLift = h.shadowLift;
    image->panoramaMode = h.panorama;

    if (h.batches > 0) {
        // One flag per batch, touched only under streamLock. Exactly h.batches batches are read
        // and none may repeat, so success means every tile was filled once.
        std::vector<char> seen(size_t(h.batches), 0);
        std::atomic<bool> bad { false };
        std::mutex streamLock;
        // Tiles are written without a lock, because the seen flags give each worker a tile range
        // of its own.
        TileBuffer<PointHDR>* table = image->tiles_.get();
        // The loop index only counts batches. Whichever worker gets the lock reads the next batch
        // in the stream, and that batch's first tile says where it belongs.
        parallel_for_(
            0, h.batches, 1,
            [&](int) {
                if (bad.load(std::memory_order_relaxed))
                    return;
                int first = 0;
                std::vector<QByteArray> compressed(size_t(layout.planes));
                {
                    std::lock_guard<std::mutex> lock(streamLock);
                    // Tested again because another worker may have failed while this one waited;
                    // after a failed read the stream may stand in the middle of a batch.
                    if (bad.load(std::memory_order_relaxed))
                        return;
                    // readBatch() has to come first: only its success makes first a valid index
                    // into seen.
                    if (!readBatch(stream, layout, h, first, compressed) || seen[size_t(first / h.tilesPerBatch)]) {
                        bad.store(true);
                        return;
                    }
                    seen[size_t(first / h.tilesPerBatch)] = 1;
                }
                const int n = std::min(h.tilesPerBatch, h.tiles - first);
                std::vector<QByteArray> raw(size_t(layout.planes));
                std::vector<const unsigned char*> planes(size_t(layout.planes));
                for (size_t p = 0; p < raw.size(); ++p) {
                    if (!uncompressPlane(compressed[p], n * layout.slotBytes, raw[p])) {
                        bad.store(true);
                        return;
                    }
                    // Frees the compressed bytes as soon as they are unpacked, which keeps each
                    // worker's peak memory down.
                    compressed[p] = QByteArray();
                    // Points into raw[p], so raw must stay unchanged until the tiles are decoded.
                    planes[p] = reinterpret_cast<const unsigned char*>(raw[p].constData());
                }
                for (int c = 0; c < n; ++c) {
                    // Stream tile numbers index the table directly, which relies on the new
                    // image's table being exactly as wide as the header's tile columns. The writer
                    // has to convert instead.
                    PointHDR* tile = table[first + c].data;
                    if (layout.oldLayout)
                        TilePlaneCoder::decodeTile1(planes.data(), c * layout.slotBytes, tile);
                    else
                        TilePlaneCoder::decodeTile(planes.data(), c * layout.slotBytes, tile);
                }
            },
            hardwareThreads());
        if (bad.load())
            return failed(stream);
    }

    // This is the QDataStream format version, not the image version in h.version.
    if (stream.version() >= 2) {
        for (int k = 1; k <= 12; ++k) {
            bool on = false;
            stream >> on;
            image->maskInit[size_t(k)] = on;
        }
    }
    IccProfile profile;
    QByteArray exif;
    stream >> profile >> exif;
    if (!streamOk(stream))
        return failed(stream);
    // Comes after the last status check, so a broken stream does not cost a normalisation pass.
    if (oldLayout)
        image->normalizeForCompressing();
    image->setIccProfile(profile);
    image->setExifData(exif);
    return image;
}

std::shared_ptr<HDRImage> HDRImage::fromArray(QByteArray& array)
{
    try {
        QDataStream stream(&array, QIODevice::ReadOnly);
        stream.setVersion(kArrayStreamVersion);
        return fromStream(stream);
    } catch (const std::bad_alloc&) {
        return emptyImage(QCoreApplication::translate("HDRImage", "Out of memory."));
    } catch (...) {
        return emptyImage(QCoreApplication::translate("HDRImage", "Unknown error."));
    }
}

// ---------------------------------------------------------------------------
// Writer

void HDRImage::writeToStream(QDataStream& stream) const
{
    loadSourceTiles(0, 0, width_, height_);
    const int w = width_, h = height_;
    const qint64 tileCount = qint64((w + 31) / 32) * ((h + 31) / 32);
    if (tileCount > maxStreamTiles) {
        // The readers refuse such a stream: fail the write instead of producing it.
        stream.setStatus(QDataStream::WriteFailed);
        // Nothing has been written yet at this point; the caller learns of the failure from the
        // stream status.
        return;
    }
    const int tx = (w + 31) / 32, tiles = int(tileCount);
    // Order and types must match readHeader(): a changed member type would shift everything after
    // it.
    stream << qint32(w) << qint32(h) << qint32(kWrittenVersion) << colorBoost << shadowLift << panoramaMode
           << qint32(kWrittenTilesPerBatch);
    if (tiles > 0) {
        using namespace TilePlaneCoder;
        // The same count sizes scratch and limits the loop, so workerIndex() stays within the
        // buffer.
        const unsigned workers = hardwareThreads();
        const size_t planeBytes = size_t(kWrittenTilesPerBatch) * slotBytes;
        // Each worker reuses its own planeCount * planeBytes section for all its batches: plane p
        // of worker 2 starts at (2 * planeCount + p) * planeBytes.
        std::vector<unsigned char> scratch(size_t(workers) * planeCount * planeBytes, 0);
        std::mutex streamLock;
        // Read and written under the lock only; the relaxed early test just saves work.
        std::atomic<bool> writeFailed { !streamOk(stream) };
        const TileBuffer<PointHDR>* table = tiles_.get();
        const int tilesX = tilesX_;
        // Coding and compression run outside the lock, so batches reach the stream in the order
        // they finish. That is why each one starts with its first tile.
        parallel_for_(
            0, tiles, kWrittenTilesPerBatch,
            [&](int first) {
                if (writeFailed.load(std::memory_order_relaxed))
                    return;
                const int n = std::min(kWrittenTilesPerBatch, tiles - first);
                unsigned char* base = scratch.data() + size_t(workerIndex()) * planeCount * planeBytes;
                unsigned char* planes[planeCount];
                for (int p = 0; p < planeCount; ++p)
                    planes[p] = base + size_t(p) * planeBytes;
                for (int c = 0; c < n; ++c) {
                    const int t = first + c;
                    // t counts the picture's tiles row by row, tx to a row, while the table has
                    // tilesX to a row. With tx = 4 and tilesX = 6, t = 9 is row 2, column 1, at
                    // table index 13.
                    encodeTile(table[(t / tx) * tilesX + t % tx].data, planes, c * slotBytes);
                }
                QByteArray compressed[planeCount];
                // Only n slots are compressed: after a short last batch, the rest of the plane may
                // still hold bytes of an earlier one.
                for (int p = 0; p < planeCount; ++p)
                    compressed[p] = qCompress(planes[p], n * slotBytes, 9);
                std::lock_guard<std::mutex> lock(streamLock);
                if (writeFailed.load(std::memory_order_relaxed))
                    return;
                stream << qint32(first);
                for (const QByteArray& plane : compressed)
                    stream << plane;
                if (!streamOk(stream))
                    writeFailed.store(true, std::memory_order_relaxed);
            },
            workers);
    }
    for (int k = 1; k <= 12; ++k)
        stream << bool(maskInit[size_t(k)]);
    stream << iccProfile << exifData;
}

// Running out of memory clears the array and returns false. A stream error also returns false but
// leaves what was written, so go by the result, not by the array's size.
bool HDRImage::writeToArray(QByteArray& array) const
{
    try {
        array.clear();
        QDataStream stream(&array, QIODevice::WriteOnly);
        stream.setVersion(kArrayStreamVersion);
        writeToStream(stream);
        return streamOk(stream);
    } catch (const std::bad_alloc&) {
        array.clear();
        return false;
    }
}

// ---------------------------------------------------------------------------
// Normalisation

bool HDRImage::streamKeepsPixels() const
{
    const int w = width_, h = height_;
    if (w <= 0 || h <= 0)
        return true;
    loadSourceTiles(0, 0, w, h);
    using namespace TilePlaneCoder;
    const int tx = (w + 31) / 32, ty = (h + 31) / 32;
    const TileBuffer<PointHDR>* table = tiles_.get();
    const int tilesX = tilesX_;
    // Goes only from true to false, when encodeFields() returns false for a tile; the remaining
    // tiles are then skipped. The coded bytes themselves are thrown away.
    std::atomic<bool> exact { true };
    parallel_for_(
        0, tx * ty, 1,
        [=, &exact](int t) {
            if (!exact.load(std::memory_order_relaxed))
                return;
            unsigned char coded[fieldPlaneCount * slotBytes];
            unsigned char* fields[fieldPlaneCount];
            for (int p = 0; p < fieldPlaneCount; ++p)
                fields[p] = coded + p * slotBytes;
            if (!encodeFields(table[(t / tx) * tilesX + t % tx].data, fields, 0))
                exact.store(false, std::memory_order_relaxed);
        },
        hardwareThreads());
    return exact.load();
}

void HDRImage::normalizeForCompressing()
{
    const int w = width_, h = height_;
    if (w <= 0 || h <= 0)
        return;
    loadSourceTiles(0, 0, w, h);
    const int tx = (w + 31) / 32, ty = (h + 31) / 32;
    Buffer2D<PointHDR>& pixels = *this;
    // Edge tiles: replicate the last column to the right, then the last row downwards.
    if (tx * 32 > w) {
        // For w = 100, tx is 4 and columns 100 to 127 take the value of column 99. Each worker
        // stays within its own row.
        parallel_for_(
            0, h, 1,
            [&](int y) {
                const PointHDR edge = elementOf(pixels, w - 1, y);
                for (int x = w; x < tx * 32; ++x)
                    elementOf(pixels, x, y) = edge;
            },
            hardwareThreads());
    }
    if (ty * 32 > h) {
        // For h = 40, rows 40 to 63 copy row 39. No worker writes row h - 1, so the rows can be
        // filled in any order.
        parallel_for_(
            h, ty * 32, 1,
            [&](int y) {
                for (int x = 0; x < w; ++x)
                    elementOf(pixels, x, y) = elementOf(pixels, x, h - 1);
            },
            hardwareThreads());
    }
    TileBuffer<PointHDR>* table = tiles_.get();
    const int tilesX = tilesX_;
    // Held in whole tiles, the normalised picture's fingerprint comes with the pass.
    const bool whole = tilesX_ == tx && tilesY_ == ty;
    // Each worker writes only the entry of its own tile, so no lock is needed; the vector stays
    // empty when the table is larger than the picture's tiles.
    std::vector<uint64_t> sums(whole ? size_t(tx) * size_t(ty) : 0);
    // Cleared before any tile changes, so an earlier fingerprint cannot pass for that of the new
    // pixels. It is set again only after the whole pass.
    normalizedKnown = false;
    parallel_for_(
        0, tx * ty, 1,
        [=, &sums](int t) {
            PointHDR* d = table[(t / tx) * tilesX + t % tx].data;
            // Must come before the fingerprint, which has to describe the normalised tile.
            TilePlaneCoder::normalizeTile(d);
            if (whole)
                sums[size_t(t)] = FieldFingerprint::tile(d, t);
        },
        hardwareThreads());
    if (whole) {
        // The sums are ordered by tile number, so the result does not depend on which worker
        // finished first.
        normalizedFingerprint = FieldFingerprint::picture(w, h, sums);
        normalizedKnown = true;
    }
}
