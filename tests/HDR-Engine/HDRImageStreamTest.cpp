/*
 * Writes HDR images to the project's binary stream, reads them back and compares the stored
 * fields, then feeds the reader reordered, truncated and altered streams. A typical test starts
 * from richImage, passes through writeStream and readStream, and ends in expectSameStoredPixels or
 * expectRejected. ParsedStream splits a written stream into header, batches and trailer, so that a
 * test can change one field and serialise the others unchanged; the damage table is built on it.
 * Where all pixels must match exactly, the image has to be quantised before it is written, because
 * the writer quantises too and would otherwise change values. The old layout has its own writer,
 * writeVersion1, and its own reader entry point.
 */
#include "HDR-Engine/HDRImage.h"

#include "HDR-Engine/HDREngine.h"

#include "HDR-Engine/HDRImageTestSupport.h"
#include "HDR-Engine/TilePlaneCoder.h"
#include "common/BracketedSeries.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

using namespace HDRImageTest;

namespace {

// Set on each QDataStream in these tests, so that both sides encode doubles, byte arrays and the
// profile alike. The byte offsets computed further down depend on that encoding as well.
constexpr int kStreamVersion = 17;

// ---------------------------------------------------------------------------
// Test images

PointHDR& rawElement(HDRImage& image, int t, int i)
{
    // The index counts the 1024 records of a tile in row order, 32 to a row, so it also reaches
    // the padding of edge tiles that lies outside the picture.
    return image.tile(t).data[i];
}

// A synthetic image with masks, colour bytes, flags, profile and metadata set.
std::shared_ptr<HDRImage> richImage(int w, int h)
{
    auto image = syntheticImage(w, h);
    for (int t = 0; t < image->tilesCount(); ++t) {
        // Tile and record numbers become picture coordinates: in an image three tiles wide, tile 4
        // has tx 1 and ty 1, so its record 33 lies at x 33, y 33. Padding records get coordinates
        // beyond the picture and are filled like the others.
        const int tx = t % image->tilesX_, ty = t / image->tilesX_;
        for (int i = 0; i < 1024; ++i) {
            const int x = tx * 32 + (i & 31), y = ty * 32 + (i >> 5);
            PointHDR& p = rawElement(*image, t, i);
            // The masks are a pure function of position, which lets the padding test recompute
            // them. At x 1, y 2, mask 3 holds 3 + 10 + 51 = 64; larger sums wrap at 256.
            for (int j = 0; j < 12; ++j)
                p.masks[j] = (unsigned char)((x * 3 + y * 5 + j * 17) & 255);
            p.scratch = 1234; // never stored
            // Non-zero values give the zero check in expectSameStoredPixels something to detect:
            // if these bytes travelled through the stream, they would show up in the image read.
            p.R = 10;
            p.G = 20;
            p.B = 30;
            p.tmpMask = 40;
        }
    }
    // The flags are indexed from 1. Numbers 3, 6, 9 and 12 are off and the others on, so a reader
    // that shifted the flags or set them all alike would be noticed.
    for (int k = 1; k <= 12; ++k)
        image->maskInit[size_t(k)] = (k % 3) != 0;
    image->colorBoost = 0.2f;
    image->shadowLift = 0.15f;
    image->panoramaMode = true;
    image->setIccProfile(IccProfile(RawIccAdobeRGB));
    // The explicit length 6 keeps the two NUL bytes, which a plain C string would lose. With all
    // 256 byte values appended, the metadata comes back whole only if it is stored by length and
    // not by terminator.
    QByteArray exif("Exif\0\0", 6);
    for (int b = 0; b < 256; ++b)
        exif.append(char(b));
    image->setExifData(exif);
    return image;
}

// Every stored field of every element of every tile (edges included) equal; the
// fields that are not stored are 0 in the image read.
void expectSameStoredPixels(HDRImage& expected, HDRImage& read)
{
    // The sizes come first because the loops index both images with the same tile numbers. A
    // failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(expected.width(), read.width());
    ASSERT_EQ(expected.height(), read.height());
    ASSERT_EQ(expected.tilesCount(), read.tilesCount());
    for (int t = 0; t < read.tilesCount(); ++t) {
        for (int i = 0; i < 1024; ++i) {
            const PointHDR& a = rawElement(expected, t, i);
            const PointHDR& b = rawElement(read, t, i);
            ASSERT_EQ(a.Y, b.Y) << "tile " << t << " element " << i;
            ASSERT_EQ(a.Cr, b.Cr) << "tile " << t << " element " << i;
            ASSERT_EQ(a.Cb, b.Cb) << "tile " << t << " element " << i;
            ASSERT_EQ(a.layer0, b.layer0) << "tile " << t << " element " << i;
            ASSERT_EQ(a.layer1, b.layer1) << "tile " << t << " element " << i;
            ASSERT_EQ(a.layer2, b.layer2) << "tile " << t << " element " << i;
            ASSERT_EQ(a.detail, b.detail) << "tile " << t << " element " << i;
            ASSERT_EQ(std::memcmp(a.masks, b.masks, 12), 0) << "tile " << t << " element " << i;
            ASSERT_EQ(b.scratch, 0);
            // The OR is 0 only when all four bytes are 0.
            ASSERT_EQ(b.R | b.G | b.B | b.tmpMask, 0);
        }
    }
}

// Colour boost, shadow lift and the panorama flag are left out: a version 1 stream does not carry
// them, so the callers check them separately.
void expectSameDocumentFields(const HDRImage& expected, const HDRImage& read)
{
    EXPECT_EQ(read.maskInit, expected.maskInit);
    EXPECT_EQ(read.iccProfile.name, expected.iccProfile.name);
    EXPECT_EQ(read.iccProfile.rawId, expected.iccProfile.rawId);
    EXPECT_EQ(read.iccProfile.data, expected.iccProfile.data);
    EXPECT_EQ(read.iccSaturationFactor, expected.iccSaturationFactor);
    EXPECT_EQ(read.exifData, expected.exifData);
}

// Refused writes make QIODevice warn: keep the log readable.
struct QuietQtWarnings {
    // The handler is global to the process, so the one found at construction is kept and put back
    // at destruction. Objects may nest, as when readStream runs inside a test that holds its own,
    // provided they end in reverse order.
    QtMessageHandler previous;
    QuietQtWarnings()
        : previous(qInstallMessageHandler(handler))
    {
    }
    ~QuietQtWarnings() { qInstallMessageHandler(previous); }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        // Only this one family of warnings is dropped. Other messages go straight to stderr and
        // are not passed on to the previous handler.
        if (message.startsWith("QIODevice::write"))
            return;
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
};

// A failed read shows both in the image and in the stream's status. The status is copied here
// because the stream itself is gone once readStream returns.
struct ReadResult {
    std::shared_ptr<HDRImage> image;
    QDataStream::Status status;
};

// The caller has to choose the reader, since the version number alone does not identify the
// layout: 1 occurs with the 28 old planes and also with the current planes when the settings are
// absent.
ReadResult readStream(const QByteArray& bytes, bool oldLayout = false)
{
    QuietQtWarnings quiet;
    QDataStream stream(bytes);
    stream.setVersion(kStreamVersion);
    ReadResult r;
    r.image = oldLayout ? HDRImage::fromStream1(stream) : HDRImage::fromStream(stream);
    r.status = stream.status();
    return r;
}

QByteArray writeStream(const HDRImage& image)
{
    // The check is an EXPECT because GoogleTest's ASSERT macros can only be used in functions
    // returning void. After a failure the caller still receives whatever was written.
    QByteArray bytes;
    EXPECT_TRUE(image.writeToArray(bytes));
    return bytes;
}

// A refused stream still yields an image object, 0 x 0 and carrying the error text, never a null
// pointer. The null check has to be an ASSERT because the next lines dereference the image.
void expectRejected(const ReadResult& r, const char* name)
{
    ASSERT_TRUE(r.image) << name;
    EXPECT_EQ(r.image->width(), 0) << name;
    EXPECT_EQ(r.image->height(), 0) << name;
    EXPECT_EQ(r.image->errorText, QString("Error reading image.")) << name;
    EXPECT_NE(r.status, QDataStream::Ok) << name;
}

// ---------------------------------------------------------------------------
// A stream taken apart into its fields, so that tests can reorder and damage it.

struct ParsedStream {
    // The fields stand in stream order: size and version, the settings if present, the batch size,
    // the batches, and last the trailer.
    qint32 width = 0, height = 0, version = 0;
    bool settings = true; // colour boost, shadow lift and panorama flag present
    double colorBoost = 0.0, shadowLift = 0.0;
    bool panorama = false;
    qint32 tilesPerBatch = 0;
    // A batch names its own first tile, so its place in the stream carries no meaning. Each plane
    // is a separately compressed array covering all tiles of the batch.
    struct Batch {
        qint32 first = 0;
        std::vector<QByteArray> planes;
    };
    std::vector<Batch> batches;
    // Everything after the last batch, kept undecoded so that bytes() returns it byte for byte.
    QByteArray trailer;

    // Meant for streams whose size and batch fields are intact: the batch count is computed from
    // them, and a batch size of 0 would divide by zero. Nothing is validated beyond the final
    // status check.
    static ParsedStream parse(const QByteArray& bytes, int planes = TilePlaneCoder::planeCount)
    {
        ParsedStream s;
        QDataStream in(bytes);
        in.setVersion(kStreamVersion);
        in >> s.width >> s.height >> s.version;
        // A caller that passes a different plane count is taken to have a layout without settings,
        // whatever the version field says.
        s.settings = planes == TilePlaneCoder::planeCount && s.version >= 2;
        if (s.settings)
            in >> s.colorBoost >> s.shadowLift >> s.panorama;
        in >> s.tilesPerBatch;
        // Both divisions round up. A 200 x 100 picture has 7 x 4 = 28 tiles, and with 16 tiles to
        // a batch that makes (28 + 15) / 16 = 2 batches, the second holding 12 tiles.
        const int tiles = ((s.width + 31) / 32) * ((s.height + 31) / 32);
        const int batches = (tiles + s.tilesPerBatch - 1) / s.tilesPerBatch;
        for (int b = 0; b < batches; ++b) {
            Batch batch;
            in >> batch.first;
            batch.planes.resize(size_t(planes));
            for (QByteArray& p : batch.planes)
                in >> p;
            s.batches.push_back(batch);
        }
        EXPECT_EQ(in.status(), QDataStream::Ok);
        // After the last plane the device stands exactly at the end of the batches, so the rest of
        // the array is the trailer.
        s.trailer = bytes.mid(int(in.device()->pos()));
        return s;
    }

    // Writes the fields as they are, without making them agree. The number of batches comes from
    // the vector and not from the size fields, which is what lets a test describe an inconsistent
    // stream.
    QByteArray bytes() const
    {
        QByteArray out;
        QDataStream o(&out, QIODevice::WriteOnly);
        o.setVersion(kStreamVersion);
        o << width << height << version;
        if (settings)
            o << colorBoost << shadowLift << panorama;
        o << tilesPerBatch;
        for (const Batch& b : batches) {
            o << b.first;
            // QDataStream encodes a null array differently from an empty one, with a special
            // length value, so the two plane cases in the damage table produce different bytes.
            for (const QByteArray& p : b.planes)
                o << p;
        }
        // Raw writing adds no length prefix; the stream operator for byte arrays would insert one
        // and shift the trailer.
        o.writeRawData(trailer.constData(), trailer.size());
        return out;
    }

    // Offset of the first byte after the header.
    int headerBytes() const { return 12 + (settings ? 17 : 0) + 4; }
};

// ---------------------------------------------------------------------------
// Round trips

struct SizeCase {
    const char* name;
    int width;
    int height;
};

// The sizes aim at tile edges: 33 x 33 needs 2 x 2 tiles for one extra row and column, 64 x 96 has
// no padding at all, and 300 x 170 makes 10 x 6 = 60 tiles, hence four batches of up to 16.
const SizeCase kSizes[] = {
    { "33 x 33", 33, 33 },
    { "single pixel", 1, 1 },
    { "one row", 100, 1 },
    { "one column", 1, 70 },
    { "70 x 45", 70, 45 },
    { "whole tiles", 64, 96 },
    { "several batches", 300, 170 },
};

// GoogleTest finds this function by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamRoundTrip : public ::testing::TestWithParam<SizeCase> { };

TEST_P(StreamRoundTrip, NormalisedImageReadsBackIdentical)
{
    const SizeCase c = GetParam();
    auto image = richImage(c.width, c.height);
    // Normalising quantises the pixels and pads the edge tiles. Writing then has nothing left to
    // round, so all 1024 records of every tile can be compared exactly, the padding included.
    image->normalizeForCompressing();
    const QByteArray bytes = writeStream(*image);
    ReadResult r = readStream(bytes);
    ASSERT_EQ(r.status, QDataStream::Ok);
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(r.image->errorText.isEmpty());
    expectSameStoredPixels(*image, *r.image);
    expectSameDocumentFields(*image, *r.image);
    EXPECT_EQ(r.image->formatVersion, 2);
    // The settings are stored as doubles but start out as floats. Widening and narrowing again is
    // exact, so plain equality is right here.
    EXPECT_EQ(r.image->colorBoost, 0.2f);
    EXPECT_EQ(r.image->shadowLift, 0.15f);
    EXPECT_TRUE(r.image->panoramaMode);
    EXPECT_TRUE(r.image->imageForMasksStale);

    // The read image writes the same pixels again.
    ReadResult again = readStream(writeStream(*r.image));
    ASSERT_EQ(again.status, QDataStream::Ok);
    // The comparison is with the first image, not with the one just read, so a drift in either
    // pass shows.
    expectSameStoredPixels(*image, *again.image);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamRoundTrip, ::testing::ValuesIn(kSizes), [](const ::testing::TestParamInfo<SizeCase>& info) {
        std::string n = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in these names: "33 x 33"
        // becomes "33_x_33". Two cases must not become equal after the replacement, since the
        // names have to be unique.
        std::replace_if(
            n.begin(), n.end(), [](char ch) { return !std::isalnum((unsigned char)ch); }, '_');
        return n;
    });

// An empty picture is valid. It reads as 0 x 0 with status Ok and no error text, and those two set
// it apart from a refused stream, which also gives 0 x 0.
TEST(HDRImageStream, EmptyImageRoundTrips)
{
    Buffer2D<PointHDR> none(0, 0);
    HDRImage image(none, false);
    ReadResult r = readStream(writeStream(image));
    ASSERT_EQ(r.status, QDataStream::Ok);
    EXPECT_EQ(r.image->width(), 0);
    EXPECT_EQ(r.image->height(), 0);
    EXPECT_TRUE(r.image->errorText.isEmpty());
}

TEST(HDRImageStream, LayoutOfA33PixelSquare)
{
    auto image = richImage(33, 33);
    ParsedStream s = ParsedStream::parse(writeStream(*image));
    EXPECT_EQ(s.width, 33);
    EXPECT_EQ(s.height, 33);
    EXPECT_EQ(s.version, 2);
    EXPECT_EQ(s.tilesPerBatch, 16);
    // The expected value is the widened float, which differs from the double 0.2.
    EXPECT_DOUBLE_EQ(s.colorBoost, double(0.2f));
    ASSERT_EQ(s.batches.size(), 1u);
    EXPECT_EQ(s.batches[0].first, 0);
    // A plane unpacks to 1025 bytes for each tile, one more than the tile has records, so the four
    // tiles here give 4100 bytes.
    for (const QByteArray& p : s.batches[0].planes)
        EXPECT_EQ(qUncompress(p).size(), 4 * 1025);
    // Trailer: 12 flags, the profile, the metadata.
    QDataStream t(s.trailer);
    t.setVersion(kStreamVersion);
    for (int k = 1; k <= 12; ++k) {
        bool on = false;
        t >> on;
        EXPECT_EQ(on, bool(image->maskInit[size_t(k)]));
    }
    qint32 one = 0;
    t >> one;
    EXPECT_EQ(one, 1);
}

TEST(HDRImageStream, BatchesReadInAnyOrder)
{
    // 17 x 32 tiles = 544 tiles = 34 batches of 16.
    auto image = richImage(17 * 32, 32 * 32);
    image->normalizeForCompressing();
    ParsedStream s = ParsedStream::parse(writeStream(*image));
    ASSERT_EQ(s.batches.size(), 34u);
    std::sort(s.batches.begin(), s.batches.end(),
        [](const ParsedStream::Batch& a, const ParsedStream::Batch& b) { return a.first > b.first; });
    // Also interleave: move every third batch to the front.
    std::stable_partition(
        s.batches.begin(), s.batches.end(), [](const ParsedStream::Batch& b) { return (b.first / 16) % 3 == 0; });
    // Counted in batches, the order is now 33, 30 and so on down to 0, followed by 32, 31, 29, 28
    // down to 1. The reader can only rebuild the picture by placing each batch according to its
    // first tile.
    ReadResult r = readStream(s.bytes());
    ASSERT_EQ(r.status, QDataStream::Ok);
    expectSameStoredPixels(*image, *r.image);
}

TEST(HDRImageStream, UnnormalisedImageKeepsMasksAndFirstPixels)
{
    auto image = richImage(70, 45);
    ReadResult r = readStream(writeStream(*image));
    ASSERT_EQ(r.status, QDataStream::Ok);
    for (int t = 0; t < image->tilesCount(); ++t) {
        // Without normalisation only the first record of a tile is expected back exact in all
        // stored fields; in later ones the quantiser may change everything but the masks.
        const PointHDR& a = rawElement(*image, t, 0);
        const PointHDR& b = rawElement(*r.image, t, 0);
        EXPECT_EQ(a.layer0, b.layer0);
        EXPECT_EQ(a.layer1, b.layer1);
        EXPECT_EQ(a.layer2, b.layer2);
        EXPECT_EQ(a.detail, b.detail);
        EXPECT_EQ(a.Cr, b.Cr);
        EXPECT_EQ(a.Cb, b.Cb);
        EXPECT_EQ(a.Y, b.Y);
        // Padding records are compared too. Their masks continue the pattern past the picture
        // edge, so this also shows that writing alone does not replicate edge pixels as
        // normalisation does.
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(std::memcmp(rawElement(*image, t, i).masks, rawElement(*r.image, t, i).masks, 12), 0);
    }
    // Y, Cr and Cb go through the same quantiser as in normalisation; in tiles that
    // lie wholly inside the image (no padding on the prediction path) they agree.
    image->normalizeForCompressing();
    // Of the 3 x 2 tiles of a 70 x 45 picture, only 0 and 1 lie wholly inside. Tile 2 reaches past
    // column 70 and the lower row of tiles past row 45.
    for (int t : { 0, 1 }) {
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(rawElement(*image, t, i).Y, rawElement(*r.image, t, i).Y) << t << " " << i;
            ASSERT_EQ(rawElement(*image, t, i).Cr, rawElement(*r.image, t, i).Cr);
            ASSERT_EQ(rawElement(*image, t, i).Cb, rawElement(*r.image, t, i).Cb);
        }
    }
}

TEST(HDRImageStream, NormalisationPadsEdgeTilesByReplication)
{
    // The picture occupies 2 x 2 tiles, 64 x 64 records, leaving padding on the right, below and
    // in the corner.
    const int w = 40, h = 37;
    auto image = richImage(w, h);
    // The corner beyond both edges keeps its content: mark it.
    for (int y = h; y < 64; ++y)
        for (int x = w; x < 64; ++x)
            elementOf(static_cast<Buffer2D<PointHDR>&>(*image), x, y).masks[0] = 211;
    image->normalizeForCompressing();
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const unsigned char* m = elementOf(static_cast<Buffer2D<PointHDR>&>(*image), x, y).masks;
            if (x >= w && y >= h) {
                ASSERT_EQ(m[0], 211);
                continue;
            }
            // A padding record takes the nearest picture pixel in its row or column: x 50, y 10
            // copies x 39, y 10, whose mask 0 is 117 + 50 = 167.
            const int sx = std::min(x, w - 1), sy = std::min(y, h - 1);
            // Masks are untouched by the quantisation, so the copies are exact.
            for (int j = 0; j < 12; ++j)
                ASSERT_EQ(m[j], (unsigned char)((sx * 3 + sy * 5 + j * 17) & 255)) << x << "," << y;
        }
    }
}

TEST(HDRImageStream, LazyCopyWritesItsResampledPixels)
{
    auto image = richImage(90, 70);
    auto lazy = std::static_pointer_cast<HDRImage>(image->lazyClone(0.5f, false));
    lazy->normalizeForCompressing(); // loads every tile first
    ReadResult r = readStream(writeStream(*lazy));
    ASSERT_EQ(r.status, QDataStream::Ok);
    ASSERT_EQ(r.image->width(), 45);
    ASSERT_EQ(r.image->height(), 35);
    expectSameStoredPixels(*lazy, *r.image);
    // The copy holds the resampled picture, not zeros.
    EXPECT_NE(recordAt(*r.image, 20, 20).Y, 0);
}

std::shared_ptr<Image> bracketExposure(int w, int h, float gain)
{
    // The radiance depends on position alone, rising from left to right with a ripple down the
    // rows, so exposures made with different gains show the same scene.
    return Bracket::expose<ColorRGB<unsigned short, false>>(w, h, gain, [w](float x, float y) {
        const float radiance = 0.03f + 0.8f * x / float(w) + 0.2f * std::sin(y * 0.3f);
        return Bracket::Radiance { radiance, radiance * 0.7f, radiance * 0.45f };
    });
}

// The engine hands over images already quantised for the stream: saving and reopening
// a project gives back exactly the pixels the user edited.
TEST(HDRImageStream, EngineImagesReloadIdentical)
{
    HDREngine engine;
    engine.setSourceImages(
        { bracketExposure(75, 50, 0.3f), bracketExposure(75, 50, 1.0f), bracketExposure(75, 50, 3.0f) });
    ASSERT_TRUE(engine.createHDRImage(false, false, true)) << engine.errorText.toStdString();
    HDRImage& image = *engine.hdrImage;
    // There is deliberately no call to normalizeForCompressing before writing. If the engine
    // returned pixels that were not yet quantised or padded, the comparison below would fail.
    ReadResult r = readStream(writeStream(image));
    ASSERT_EQ(r.status, QDataStream::Ok);
    expectSameStoredPixels(image, *r.image);
}

// ---------------------------------------------------------------------------
// Version 1

// Writes the old layout as older builds did: 28 planes of differences in row order.
QByteArray writeVersion1(HDRImage& source, int tilesPerBatch)
{
    QByteArray out;
    QDataStream o(&out, QIODevice::WriteOnly);
    o.setVersion(kStreamVersion);
    const int w = source.width(), h = source.height();
    const int tiles = ((w + 31) / 32) * ((h + 31) / 32);
    // This header has no settings: the batch size follows the version directly. The batch size
    // must be positive, or the loop below would not advance.
    o << qint32(w) << qint32(h) << qint32(1) << qint32(tilesPerBatch);
    for (int first = 0; first < tiles; first += tilesPerBatch) {
        const int n = std::min(tilesPerBatch, tiles - first);
        // Eight 16-bit channels take two planes each and the twelve masks one each, 28 in all. The
        // last batch may be shorter: 6 tiles written 4 at a time give planes of 4096 and then 2048
        // bytes.
        std::vector<QByteArray> planes(28, QByteArray(n * 1024, '\0'));
        for (int c = 0; c < n; ++c) {
            const PointHDR* tile = source.tile(first + c).data;
            // The predecessors restart at 0 for each tile, so a tile can be decoded without its
            // neighbours.
            unsigned short pY = 0, pCr = 0, pCb = 0;
            unsigned char pM[12] = {};
            for (int k = 0; k < 1024; ++k) {
                const PointHDR& p = tile[k];
                const int at = c * 1024 + k;
                // Splits a 16-bit value over two neighbouring planes, high byte first: 300 is
                // stored as 1 and 44.
                auto put = [&](int plane, unsigned short v) {
                    planes[size_t(plane)][at] = char(v >> 8);
                    planes[size_t(plane) + 1][at] = char(v & 255);
                };
                // Differences wrap at 65536. Going from 500 to 200 stores 65236, and adding that
                // to 500 in 16 bits gives 200 again.
                put(0, (unsigned short)(p.Y - pY));
                put(2, (unsigned short)(p.Cr - pCr));
                put(4, (unsigned short)(p.Cb - pCb));
                pY = p.Y;
                pCr = p.Cr;
                pCb = p.Cb;
                // layer2 is stored as two layers whose mean it is.
                const unsigned short a = p.layer2;
                // The second layer is an arbitrary function of the first, so that the two differ.
                // ReadsVersion1 repeats the formula for its expected values; the two places must
                // change together.
                const unsigned short b = (unsigned short)((p.layer2 * 7 + 13) % 65536);
                // The layers and the detail channel are stored relative to Y of the same record,
                // not to the record before, so they need no running predecessor.
                put(6, (unsigned short)(p.layer1 - p.Y));
                put(8, (unsigned short)(a - p.Y));
                put(10, (unsigned short)(p.layer0 - p.Y));
                put(12, (unsigned short)(b - p.Y));
                put(14, (unsigned short)(p.detail - p.Y));
                for (int j = 0; j < 12; ++j) {
                    planes[size_t(16 + j)][at] = char((unsigned char)(p.masks[j] - pM[j]));
                    pM[j] = p.masks[j];
                }
            }
        }
        o << qint32(first);
        for (const QByteArray& p : planes)
            o << qCompress(p, 9);
    }
    for (int k = 1; k <= 12; ++k)
        o << bool(source.maskInit[size_t(k)]);
    o << source.iccProfile << source.exifData;
    return out;
}

TEST(HDRImageStream, ReadsVersion1)
{
    auto source = richImage(70, 45);
    const QByteArray bytes = writeVersion1(*source, 4);
    // Expected: the stored pixels with layer2 the mean of the two stored layers, then normalised.
    auto expected = richImage(70, 45);
    // The expected pixels are built in a second, identical image, leaving the source as it was
    // written.
    for (int t = 0; t < expected->tilesCount(); ++t) {
        for (int i = 0; i < 1024; ++i) {
            PointHDR& p = rawElement(*expected, t, i);
            // The sum is formed in 32 bits because it can exceed 65535. A layer2 of 1000 has 7013
            // as its partner, and their mean is 4006 after truncation.
            const unsigned a = p.layer2, b = (p.layer2 * 7u + 13u) % 65536u;
            p.layer2 = (unsigned short)((a + b) / 2);
        }
    }
    // The old reader is expected to return pixels already normalised, edge padding included, so
    // the reference goes through the same step.
    expected->normalizeForCompressing();
    ReadResult r = readStream(bytes, true);
    ASSERT_EQ(r.status, QDataStream::Ok);
    expectSameStoredPixels(*expected, *r.image);
    expectSameDocumentFields(*source, *r.image);
    EXPECT_EQ(r.image->formatVersion, 1);
    EXPECT_EQ(r.image->colorBoost, 0.0f);
    EXPECT_EQ(r.image->shadowLift, 0.0f);
    EXPECT_FALSE(r.image->panoramaMode);
}

TEST(HDRImageStream, Version1IsRejectedByTheCurrentReaderAndViceVersa)
{
    auto source = richImage(40, 40);
    // Version 1 is a number the current reader accepts, so the header alone does not settle it.
    // The planes do not fit, however: they hold 1024 bytes per tile where the current layout has
    // 1025.
    expectRejected(readStream(writeVersion1(*source, 16), false), "old layout through fromStream");
    expectRejected(readStream(writeStream(*source), true), "current layout through fromStream1");
}

TEST(HDRImageStream, CurrentLayoutWithVersion1HeaderHasNoSettings)
{
    auto image = richImage(40, 40);
    image->normalizeForCompressing();
    ParsedStream s = ParsedStream::parse(writeStream(*image));
    // The two changes belong together: the version tells the reader not to expect the 17 bytes of
    // settings, and the flag makes bytes() leave them out.
    s.version = 1;
    s.settings = false;
    ReadResult r = readStream(s.bytes());
    ASSERT_EQ(r.status, QDataStream::Ok);
    expectSameStoredPixels(*image, *r.image);
    EXPECT_EQ(r.image->formatVersion, 1);
    EXPECT_EQ(r.image->colorBoost, 0.0f);
    EXPECT_FALSE(r.image->panoramaMode);
}

// ---------------------------------------------------------------------------
// Damaged streams

// 200 x 100: 7 x 4 = 28 tiles, batches of 16 and 12 tiles.
ParsedStream twoBatchStream()
{
    auto image = richImage(200, 100);
    ParsedStream s = ParsedStream::parse(writeStream(*image));
    // Sorting fixes the positions the damage table relies on, whatever order the writer used:
    // batches[0] holds tiles 0 to 15 and batches[1] tiles 16 to 27.
    std::sort(s.batches.begin(), s.batches.end(),
        [](const ParsedStream::Batch& a, const ParsedStream::Batch& b) { return a.first < b.first; });
    return s;
}

struct Damage {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Each receives
    // a freshly built two-batch stream.
    void (*apply)(ParsedStream&);
};

QByteArray planeOfLength(int bytes)
{
    // The result is valid compressed data with a truthful size, so a plane made this way is wrong
    // in its length and nothing else.
    return qCompress(QByteArray(bytes, '\0'), 9);
}

// The bad tile indices cover separate rules: 32 is a multiple of 16 but past the 28 tiles, 28 is
// the first index out of range, and 12 is in range but not on a batch boundary.
const Damage kDamages[] = {
    { "negative width", [](ParsedStream& s) { s.width = -200; } },
    { "negative height", [](ParsedStream& s) { s.height = -1; } },
    { "zero width with height", [](ParsedStream& s) { s.width = 0; } },
    { "zero height with width", [](ParsedStream& s) { s.height = 0; } },
    { "too many pixels", [](ParsedStream& s) { s.width = s.height = 1 << 20; } },
    { "too wide",
        [](ParsedStream& s) {
            // With a height of 1 the pixel count still fits in 32 bits, but adding 31 to round the
            // width up to whole tiles would overflow. The width therefore needs a limit of its
            // own.
            s.width = std::numeric_limits<qint32>::max();
            s.height = 1;
        } },
    { "large size, short stream", [](ParsedStream& s) { s.width = s.height = 40000; } },
    { "version 0", [](ParsedStream& s) { s.version = 0; } },
    { "version 3", [](ParsedStream& s) { s.version = 3; } },
    { "negative version", [](ParsedStream& s) { s.version = -2; } },
    { "batch size 0", [](ParsedStream& s) { s.tilesPerBatch = 0; } },
    { "negative batch size", [](ParsedStream& s) { s.tilesPerBatch = -16; } },
    { "batch size above the limit", [](ParsedStream& s) { s.tilesPerBatch = HDRImage::maxTilesPerBatch + 1; } },
    { "colour boost not finite", [](ParsedStream& s) { s.colorBoost = std::nan(""); } },
    { "shadow lift infinite", [](ParsedStream& s) { s.shadowLift = HUGE_VAL; } },
    { "negative first tile", [](ParsedStream& s) { s.batches[1].first = -16; } },
    { "first tile past the end", [](ParsedStream& s) { s.batches[1].first = 32; } },
    { "first tile equal to the tile count", [](ParsedStream& s) { s.batches[1].first = 28; } },
    { "misaligned first tile", [](ParsedStream& s) { s.batches[1].first = 12; } },
    { "repeated batch", [](ParsedStream& s) { s.batches[1] = s.batches[0]; } },
    { "repeated batch, first copy damaged",
        [](ParsedStream& s) {
            // Both batches now start at tile 16, the first with a plane of only 5 bytes. The
            // intact copy that follows must not make up for the damaged one.
            s.batches[0] = s.batches[1];
            s.batches[0].planes[3] = planeOfLength(5);
        } },
    { "plane of another batch size", [](ParsedStream& s) { s.batches[1].planes[4] = s.batches[0].planes[4]; } },
    { "plane one byte short", [](ParsedStream& s) { s.batches[1].planes[0] = planeOfLength(12 * 1025 - 1); } },
    { "plane one byte long", [](ParsedStream& s) { s.batches[0].planes[18] = planeOfLength(16 * 1025 + 1); } },
    { "empty plane", [](ParsedStream& s) { s.batches[0].planes[7] = QByteArray(""); } },
    { "null plane", [](ParsedStream& s) { s.batches[0].planes[8] = QByteArray(); } },
    { "plane without zlib data",
        [](ParsedStream& s) {
            // The prefix 0x4010 is 16400, the right size for 16 tiles, so the fault lies only in
            // the data behind it. The explicit length is needed because the literal begins with
            // NUL bytes.
            QByteArray p("\x00\x00\x40\x10", 4); // declares 16 x 1025 bytes
            p.append(QByteArray(40, 'x'));
            s.batches[0].planes[2] = p;
        } },
    { "plane longer than any compression",
        [](ParsedStream& s) {
            QByteArray p = s.batches[0].planes[2];
            // The valid compressed data stays in front, but the array is now longer than the 16400
            // bytes it should unpack to.
            p.append(QByteArray(17000, '\0'));
            s.batches[0].planes[2] = p;
        } },
    { "missing batch", [](ParsedStream& s) { s.batches.pop_back(); } },
    { "missing trailer", [](ParsedStream& s) { s.trailer.clear(); } },
    { "short metadata", [](ParsedStream& s) { s.trailer.chop(1); } },
};

void PrintTo(const Damage& d, std::ostream* os)
{
    *os << d.name;
}

class StreamDamage : public ::testing::TestWithParam<Damage> { };

TEST_P(StreamDamage, IsRejected)
{
    const Damage d = GetParam();
    ParsedStream s = twoBatchStream();
    d.apply(s);
    expectRejected(readStream(s.bytes()), d.name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamDamage, ::testing::ValuesIn(kDamages), [](const ::testing::TestParamInfo<Damage>& info) {
        std::string n = info.param.name;
        std::replace_if(
            n.begin(), n.end(), [](char ch) { return !std::isalnum((unsigned char)ch); }, '_');
        return n;
    });

TEST(HDRImageStream, UndamagedTwoBatchStreamIsAccepted)
{
    // The control for the damage table: the same stream untouched reads fine.
    ReadResult r = readStream(twoBatchStream().bytes());
    EXPECT_EQ(r.status, QDataStream::Ok);
    EXPECT_EQ(r.image->width(), 200);
}

TEST(HDRImageStream, EveryTruncationIsRejected)
{
    auto image = richImage(40, 40);
    const QByteArray full = writeStream(*image);
    ASSERT_EQ(readStream(full).status, QDataStream::Ok);
    // Tries every length near the start and the end, where header and trailer fields lie, and
    // every fifth one between, which keeps the run short. The full length is excluded, having been
    // read successfully above.
    for (int length = 0; length < full.size(); length += (length < 200 || length > full.size() - 400) ? 1 : 5) {
        ReadResult r = readStream(full.left(length));
        ASSERT_TRUE(r.image);
        ASSERT_EQ(r.image->width(), 0) << "length " << length;
        ASSERT_NE(r.status, QDataStream::Ok) << "length " << length;
        ASSERT_EQ(r.image->errorText, QString("Error reading image."));
    }
}

TEST(HDRImageStream, EveryTruncationOfVersion1IsRejected)
{
    auto image = richImage(40, 33);
    // The picture has 4 tiles, so two to a batch gives two batches, and some cuts fall after a
    // complete first batch.
    const QByteArray full = writeVersion1(*image, 2);
    ASSERT_EQ(readStream(full, true).status, QDataStream::Ok);
    for (int length = 0; length < full.size(); length += (length < 200 ? 1 : 7)) {
        ReadResult r = readStream(full.left(length), true);
        ASSERT_EQ(r.image->width(), 0) << "length " << length;
        ASSERT_NE(r.status, QDataStream::Ok) << "length " << length;
    }
}

TEST(HDRImageStream, FlippedHeaderBytes)
{
    auto image = richImage(40, 40);
    const QByteArray full = writeStream(*image);
    ParsedStream parsed = ParsedStream::parse(full);
    for (int at = 0; at < parsed.headerBytes(); ++at) {
        QByteArray bytes = full;
        // Inverting all eight bits always changes the byte. In the low byte of the width, 40
        // becomes 215: the picture would have 14 tiles instead of 4, and the plane lengths no
        // longer match.
        bytes[at] = char(bytes[at] ^ 0xFF);
        ReadResult r = readStream(bytes);
        ASSERT_TRUE(r.image);
        // Bytes 0 to 11 hold width, height and version, 12 to 19 the colour boost, 20 to 27 the
        // shadow lift, 28 the panorama flag, and 29 to 32 the batch size.
        const bool settingsField = at >= 12 && at < 29; // colour boost, shadow lift, panorama
        // These streams must not go on to parse below, which computes its loops and a division
        // from the very fields that were flipped.
        if (!settingsField) {
            expectRejected(r, "flipped size, version or batch size");
            continue;
        }
        // The settings are free values: the stream reads unless a float became non-finite.
        ParsedStream flipped = ParsedStream::parse(bytes);
        // Finiteness is judged after narrowing to float, the type the image keeps: a double such
        // as 1e300 is finite but becomes infinite as a float.
        const bool finite = std::isfinite(float(flipped.colorBoost)) && std::isfinite(float(flipped.shadowLift));
        if (finite) {
            ASSERT_EQ(r.status, QDataStream::Ok) << "byte " << at;
            EXPECT_EQ(r.image->colorBoost, float(flipped.colorBoost));
            EXPECT_EQ(r.image->shadowLift, float(flipped.shadowLift));
        } else {
            expectRejected(r, "non-finite setting");
        }
    }
}

TEST(HDRImageStream, FlippedPlaneBytesAreRejected)
{
    auto image = richImage(40, 40);
    const QByteArray full = writeStream(*image);
    ParsedStream s = ParsedStream::parse(full);
    // The offset arithmetic below walks the planes of a single batch, so a second one would put it
    // out of step.
    ASSERT_EQ(s.batches.size(), 1u);
    int offset = s.headerBytes() + 4; // past the first tile index
    int tried = 0;
    for (const QByteArray& plane : s.batches[0].planes) {
        offset += 4; // the array length
        for (int i = 0; i < plane.size(); i += 3) {
            QByteArray bytes = full;
            // The step of three starts in the size prefix that qCompress puts before its data.
            // Changed bytes that still unpack can be noticed by the checksum at the end of zlib
            // data.
            bytes[offset + i] = char(bytes[offset + i] ^ 0x5A);
            ReadResult r = readStream(bytes);
            ASSERT_EQ(r.image->width(), 0) << "plane byte " << i;
            ASSERT_NE(r.status, QDataStream::Ok);
            ++tried;
        }
        offset += plane.size();
    }
    // Guards against an empty success: with no planes, or tiny ones, the loops above would check
    // next to nothing.
    EXPECT_GT(tried, 100);
}

// ---------------------------------------------------------------------------
// In-memory forms

TEST(HDRImageStream, ArrayFormsReportFailure)
{
    auto image = richImage(50, 40);
    QByteArray bytes("old content that must go away");
    ASSERT_TRUE(image->writeToArray(bytes));
    auto good = HDRImage::fromArray(bytes);
    EXPECT_EQ(good->width(), 50);
    EXPECT_TRUE(good->errorText.isEmpty());

    QuietQtWarnings quiet;
    // Cutting the array in half leaves a readable header, so the failure comes later than for the
    // empty array below.
    QByteArray damaged = bytes.left(bytes.size() / 2);
    auto bad = HDRImage::fromArray(damaged);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->width(), 0);
    EXPECT_EQ(bad->errorText, QString("Error reading image."));

    QByteArray empty;
    EXPECT_EQ(HDRImage::fromArray(empty)->errorText, QString("Error reading image."));

    // The array's old content is replaced, not overwritten in place.
    QByteArray fresh, reused(1 << 20, 'j');
    ASSERT_TRUE(image->writeToArray(fresh));
    ASSERT_TRUE(image->writeToArray(reused));
    // Written over the old megabyte without clearing it, the array would keep its size of 1048576
    // bytes.
    EXPECT_EQ(reused.size(), fresh.size());
}

TEST(HDRImageStream, WriterStopsOnAFailingDevice)
{
    QuietQtWarnings quiet;
    // The picture has 10 x 7 = 70 tiles, or five batches, so the device already fails while much
    // is left to write. The writer has to return and leave the failure in the stream's status.
    auto image = richImage(300, 200);
    QByteArray target;
    QBuffer buffer(&target);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly)); // refuses writes
    QDataStream stream(&buffer);
    stream.setVersion(kStreamVersion);
    image->writeToStream(stream);
    EXPECT_EQ(stream.status(), QDataStream::WriteFailed);
    EXPECT_TRUE(target.isEmpty());
}

} // namespace
