// Writes the starting corpora of the image reader fuzz programs: small, valid files
// of every variant each format has, made here at run time with the writers of the
// reader tests.
//
//   image_seeds <hdr corpus folder> <exr corpus folder> <raw corpus folder> <qtimage corpus folder>
//
// The raw fuzz program reads its first byte as the highlight switch, so raw seeds
// carry one extra byte in front of the file.

#include "RefusedFileSeeds.h"

#include "Imaging/support/DeceivingFiles.h"
#include "Imaging/support/DngWriter.h"
#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/FileBytes.h"
#include "Imaging/support/JpegFiles.h"
#include "Imaging/support/RadianceWriter.h"
#include "Imaging/support/TiffFiles.h"
#include "Imaging/support/TiffLayout.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageIOHandler>
#include <QImageWriter>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

bool save(QString const& folder, QString const& name, QByteArray const& bytes)
{
    if (!bytes.isEmpty() && writeBytes(folder + "/" + name, bytes))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
    return false;
}

// Radiance: run-length scanlines (8 to 32767 pixels wide) or plain pixels; plain
// files may repeat the previous pixel with 1, 1, 1, n markers.
QByteArray radiance(int w, int h, bool runLength)
{
    std::vector<std::vector<Rgbe>> rows(size_t(h), std::vector<Rgbe>(size_t(w), Rgbe {}));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rows[size_t(y)][size_t(x)] = toRgbe(0.05f * float(x + 1), 0.3f * float(y + 1), x < w / 2 ? 2.0f : 0.01f);
    return radianceFile(rows, runLength);
}

QByteArray radianceWithRepeats()
{
    QByteArray bytes = radianceHeader(6, 2);
    const char row[] = { 10, 20, 30, char(130), 1, 1, 1, 3, 40, 50, 60, char(128), 1, 1, 1, 1 };
    for (int y = 0; y < 2; ++y)
        bytes.append(row, sizeof row);
    return bytes;
}

// OpenEXR: R, G, B (and A) of a small ramp in any layout the library writes.
ExrSpec exrSpec(int w, int h, bool half, Imf::Compression compression, const char* names = "BGR")
{
    ExrSpec spec;
    spec.width = w;
    spec.height = h;
    spec.half = half;
    spec.compression = compression;
    for (const char* n = names; *n; ++n) {
        ExrChannel channel;
        channel.name = std::string(1, *n);
        const int c = int(n - names);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                channel.values.push_back(0.125f * float(c + 1) * float(x + 1) + 0.5f * float(y));
        spec.channels.push_back(channel);
    }
    return spec;
}

ExrSpec tiled(ExrSpec spec, int tileSize, Imf::LevelMode levels = Imf::ONE_LEVEL)
{
    spec.tiled = true;
    spec.tileSize = tileSize;
    spec.levels = levels;
    return spec;
}

QByteArray exr(QTemporaryDir const& scratch, std::vector<ExrSpec> const& parts)
{
    const QString path = scratch.filePath("seed.exr");
    if (!(parts.size() == 1 ? writeExr(path, parts[0]) : writeExrParts(path, parts)))
        return QByteArray();
    return fileBytes(path);
}

QByteArray dng(int w, int h, bool monochrome, bool linearRgb = false)
{
    DngSpec spec;
    spec.width = w;
    spec.height = h;
    spec.monochrome = monochrome;
    spec.linearRgb = linearRgb;
    spec.whiteLevel = 4095;
    spec.blackLevel = 64;
    spec.sample = [](int x, int y, int channel) { return uint16_t(200 + 90 * x + 40 * y + 300 * channel); };
    return dngBytes(spec);
}

// A 24 x 22 mosaic whose width, height and rows per strip say width x height.
QByteArray dngDeclaring(quint32 width, quint32 height)
{
    QByteArray file = dng(24, 22, false);
    const struct {
        quint16 tag;
        quint32 value;
    } sizes[] = { { 256, width }, { 257, height }, { 278, height } };
    for (const auto& s : sizes) {
        // The entry: tag, type LONG, count 1, then the value in place.
        const QByteArray entry = littleEndian16(s.tag) + littleEndian16(4) + littleEndian32(1);
        const int at = file.indexOf(entry);
        if (at < 0)
            return QByteArray();
        file.replace(at + entry.size(), 4, littleEndian32(s.value));
    }
    return file;
}

QImage qtPicture(int w = 9, int h = 7)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(28 * x % 256, 36 * y % 256, x == y ? 250 : 20));
    return image;
}

QByteArray qtFile(QImage const& image, const char* kind,
    QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, kind);
    writer.setTransformation(transformation);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

// An 8-bit RGB TIFF in 16 x 16 tiles, which Qt's writer does not make.
QByteArray tiledTiff(int w, int h)
{
    constexpr int tile = 16;
    const int across = (w + tile - 1) / tile, down = (h + tile - 1) / tile;
    QByteArray pixels;
    std::vector<uint32_t> offsets, counts;
    for (int ty = 0; ty < down; ++ty)
        for (int tx = 0; tx < across; ++tx) {
            offsets.push_back(8 + uint32_t(pixels.size()));
            for (int y = ty * tile; y < (ty + 1) * tile; ++y)
                for (int x = tx * tile; x < (tx + 1) * tile; ++x)
                    for (int c = 0; c < 3; ++c)
                        pixels.append(char(x < w && y < h ? (30 * x + 50 * y + 80 * c) % 256 : 0));
            counts.push_back(8 + uint32_t(pixels.size()) - offsets.back());
        }
    Detail::TiffBuilder t;
    t.longs(256, { uint32_t(w) });
    t.longs(257, { uint32_t(h) });
    t.shorts(258, { 8, 8, 8 });
    t.shorts(259, { 1 });
    t.shorts(262, { 2 });
    t.shorts(277, { 3 });
    t.shorts(284, { 1 });
    t.longs(322, { tile });
    t.longs(323, { tile });
    t.longs(324, offsets);
    t.longs(325, counts);
    return t.build(pixels);
}

// An 8 x 8 RGB TIFF whose first directory points to an EXIF directory (with an
// interoperability directory), a GPS directory and a sub-directory, and chains to a second
// one; a profile and a private tag share one block. The paths of the directory walk.
QByteArray directoriesTiff(bool bigEndian, bool bigTiff)
{
    TiffLayout t(bigEndian, bigTiff);
    t.setFirst(0x200);
    QByteArray strip;
    for (int i = 0; i < 64; ++i)
        strip += QByteArray("\x40\x80\xC0", 3);
    t.put(0x100, strip);
    t.put(0x800, QByteArray(64, 'x'));
    t.put(0x900, QByteArray(128, 'c'));
    t.put(0xA00, t.number(1, 4) + t.number(100, 4));
    t.directory(0x200,
        { tiffValue(256, tiffTypeLong, 8), tiffValue(257, tiffTypeLong, 8), tiffValue(258, tiffTypeShort, 8),
            tiffValue(259, tiffTypeShort, 1), tiffValue(262, tiffTypeShort, 2), tiffValue(273, tiffTypeLong, 0x100),
            tiffValue(277, tiffTypeShort, 3), tiffValue(278, tiffTypeLong, 8), tiffValue(279, tiffTypeLong, 192),
            tiffValue(284, tiffTypeShort, 1), tiffValue(330, tiffTypeIfd, 0x600),
            tiffBlock(700, tiffTypeByte, 64, 0x800), tiffValue(34665, tiffTypeLong, 0x400),
            tiffBlock(34675, tiffTypeUndefined, 128, 0x900), tiffValue(34853, tiffTypeLong, 0x500),
            tiffBlock(60000, tiffTypeUndefined, 128, 0x900) },
        0x700);
    t.directory(0x400, { tiffBlock(33434, tiffTypeRational, 1, 0xA00), tiffValue(40965, tiffTypeLong, 0x480) });
    t.directory(0x480, { TiffEntry { 1, tiffTypeAscii, 4, { 'R', '9', '8', 0 }, 0 } });
    t.directory(0x500, { TiffEntry { 0, tiffTypeByte, 4, { 2, 3, 0, 0 }, 0 } });
    t.directory(0x600, { tiffValue(254, tiffTypeLong, 1) });
    t.directory(0x700, { tiffValue(60001, tiffTypeShort, 1) });
    return t.bytes();
}

// A progressive JPEG by spectral selection only: the DC of every component, then each
// component's AC band; arithmetic or Huffman coded.
QByteArray spectralSelectionJpeg(QImage const& picture, bool arithmetic)
{
    JpegCoding coding;
    coding.arithmetic = arithmetic;
    coding.script = { jpegScanInfo({ 0, 1, 2 }, 0, 0, 0, 0), jpegScanInfo({ 0 }, 1, 63, 0, 0),
        jpegScanInfo({ 1 }, 1, 63, 0, 0), jpegScanInfo({ 2 }, 1, 63, 0, 0) };
    return libjpegFile(picture, coding);
}

// A TIFF of one JPEG strip (YCbCr, as libtiff writes it), its tags typed as given.
QByteArray jpegTiff(QImage const& picture, std::map<quint16, quint16> const& types)
{
    TiffSpec spec;
    spec.width = picture.width();
    spec.height = spec.rowsPerStrip = picture.height();
    spec.compression = tiffJpeg;
    spec.photometric = 6;
    spec.types = types;
    JpegCoding coding;
    coding.jfif = false;
    spec.strips.push_back(libjpegFile(picture, coding));
    return tiffFile(spec);
}

// Files that declare far more than they hold, or a size other than the one their decoder
// allocates for; the readers refuse each before allocating its picture.
bool saveDeceivingSeeds(QString const& hdr, QString const& qt)
{
    const struct {
        const QString& folder;
        const char* name;
        QByteArray bytes;
    } seeds[] = {
        { qt, "top-down-bmp-16384", bmpDeclaring(16384, -16384) },
        { qt, "gif-screen-16383x16384", gifScreen(16383, 16384) },
        { qt, "png-text-past-the-end", pngWithChunkPastTheEnd(2000000000, false) },
        { qt, "png-ztxt-past-the-end", pngWithChunkPastTheEnd(1 << 30, true) },
        { qt, "ico-png-60000", icoHolding(pngDeclaring(60000, 60000)) },
        { qt, "jpeg-short-scan-20000", jpegWithShortScan(20000, 20000, false) },
        { qt, "jpeg-progressive-short-scan-20000", jpegWithShortScan(20000, 20000, true) },
        { qt, "jpeg-hierarchical-frame-after-the-scan", jpegWithLaterFrame(16, 16, char(0xCD)) },
        { qt, "svg-text", RefusedFileSeeds::svgWithText() },
        { qt, "svg-image-of-itself", RefusedFileSeeds::svgNamingFile("input") },
        { qt, "svg-three-data-uri-gifs-16383x16384", RefusedFileSeeds::svgDataGifs() },
        { qt, "webp-animated-canvas-16384", RefusedFileSeeds::webpAnimatedCanvas(16384, 16384) },
        { qt, "jpeg-cut-at-half-with-end", RefusedFileSeeds::jpegCutAtHalf() },
        { qt, "jpeg-progressive-first-scan-only", RefusedFileSeeds::jpegProgressiveFirstScanOnly() },
        { qt, "jpeg-arithmetic-4000x3000-short-scan", RefusedFileSeeds::jpegArithmeticShortScan(4000, 3000) },
        { qt, "gif-empty-stream-16000", RefusedFileSeeds::gifEmptyStream(16000, 16000) },
        { qt, "tga-fifth-of-its-pixels", RefusedFileSeeds::tgaShort() },
        { qt, "xbm-cut", RefusedFileSeeds::xbmCut() },
        { qt, "icns-it32-short-runs", RefusedFileSeeds::icnsShortIt32() },
        { qt, "ico-half-bitmap", RefusedFileSeeds::icoHalfBitmap() },
        { hdr, "no-pixel-data-256x256.hdr", radianceHeader(256, 256) },
        { hdr, "junk-2000x2000.hdr", radianceWithJunk(2000, 2000, 1 << 16) },
    };
    bool ok = true;
    for (const auto& s : seeds)
        ok &= save(s.folder, s.name, s.bytes);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <hdr folder> <exr folder> <raw folder> <qtimage folder>\n", argv[0]);
        return 2;
    }
    const QString hdr = QString::fromLocal8Bit(argv[1]), exrs = QString::fromLocal8Bit(argv[2]);
    const QString raw = QString::fromLocal8Bit(argv[3]), qt = QString::fromLocal8Bit(argv[4]);
    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir().mkpath(hdr) || !QDir().mkpath(exrs) || !QDir().mkpath(raw)
        || !QDir().mkpath(qt)) {
        std::fprintf(stderr, "cannot create the corpus folders\n");
        return 1;
    }

    bool ok = true;
    ok &= save(hdr, "rle-12x5.hdr", radiance(12, 5, true));
    ok &= save(hdr, "rle-40x3.hdr", radiance(40, 3, true));
    ok &= save(hdr, "plain-6x4.hdr", radiance(6, 4, false));
    ok &= save(hdr, "plain-12x2.hdr", radiance(12, 2, false));
    ok &= save(hdr, "plain-repeats-6x2.hdr", radianceWithRepeats());

    // Every compression in scanlines of halves; the lossless and the lossy ones also
    // in floats and in tiles; levels, a moved data window, parts and deep data.
    const struct {
        const char* name;
        Imf::Compression compression;
    } compressions[] = {
        { "none", Imf::NO_COMPRESSION },
        { "rle", Imf::RLE_COMPRESSION },
        { "zips", Imf::ZIPS_COMPRESSION },
        { "zip", Imf::ZIP_COMPRESSION },
        { "piz", Imf::PIZ_COMPRESSION },
        { "pxr24", Imf::PXR24_COMPRESSION },
        { "b44", Imf::B44_COMPRESSION },
        { "b44a", Imf::B44A_COMPRESSION },
        { "dwaa", Imf::DWAA_COMPRESSION },
        { "dwab", Imf::DWAB_COMPRESSION },
    };
    for (const auto& c : compressions) {
        const QString name(c.name);
        ok &= save(exrs, "scan-half-" + name + ".exr", exr(scratch, { exrSpec(10, 40, true, c.compression) }));
        ok &= save(exrs, "scan-float-" + name + ".exr", exr(scratch, { exrSpec(9, 20, false, c.compression) }));
        ok &= save(
            exrs, "tiled-half-" + name + ".exr", exr(scratch, { tiled(exrSpec(13, 9, true, c.compression), 5) }));
    }
    ok &= save(exrs, "tiled-float-piz.exr", exr(scratch, { tiled(exrSpec(13, 9, false, Imf::PIZ_COMPRESSION), 5) }));
    ok &= save(exrs, "tiled-mipmap.exr",
        exr(scratch, { tiled(exrSpec(11, 7, true, Imf::ZIP_COMPRESSION), 4, Imf::MIPMAP_LEVELS) }));
    ok &= save(exrs, "tiled-ripmap.exr",
        exr(scratch, { tiled(exrSpec(11, 7, true, Imf::NO_COMPRESSION), 4, Imf::RIPMAP_LEVELS) }));
    ok &= save(exrs, "scan-alpha.exr", exr(scratch, { exrSpec(8, 6, true, Imf::ZIPS_COMPRESSION, "ABGR") }));
    ExrSpec moved = exrSpec(7, 5, true, Imf::RLE_COMPRESSION);
    moved.minX = -3;
    moved.minY = 11;
    ok &= save(exrs, "scan-moved-window.exr", exr(scratch, { moved }));
    ok &= save(exrs, "parts-grey-then-colour.exr",
        exr(scratch,
            { exrSpec(6, 4, true, Imf::ZIP_COMPRESSION, "Y"), tiled(exrSpec(9, 5, true, Imf::PIZ_COMPRESSION), 4) }));
    ExrSpec deep = exrSpec(6, 4, false, Imf::ZIPS_COMPRESSION);
    deep.deep = true;
    ok &= save(exrs, "deep.exr", exr(scratch, { deep }));

    // RAW kinds LibRaw opens that code can write: DNG mosaics, monochrome and linear
    // RGB. LibRaw takes no picture below 22 x 22 pixels.
    ok &= save(raw, "cfa-24x22.dng", QByteArray(1, '\0') + dng(24, 22, false));
    ok &= save(raw, "cfa-24x22-highlight.dng", QByteArray(1, '\1') + dng(24, 22, false));
    ok &= save(raw, "cfa-16x12-too-small.dng", QByteArray(1, '\0') + dng(16, 12, false));
    ok &= save(raw, "mono-24x22.dng", QByteArray(1, '\0') + dng(24, 22, true));
    ok &= save(raw, "linear-rgb-22x22.dng", QByteArray(1, '\0') + dng(22, 22, false, true));
    ok &= save(raw, "linear-rgb-24x22-highlight.dng", QByteArray(1, '\1') + dng(24, 22, false, true));
    // A file that ends LibRaw's process (a model name longer than its buffer): the decoder dies.
    ok &= save(raw, "hasselblad-long-model.dng", QByteArray(1, '\0') + hasselbladLongModelBytes());
    // Mosaics that declare more than they hold: beyond the memory, and within it.
    ok &= save(raw, "cfa-declaring-20000x20000.dng", QByteArray(1, '\0') + dngDeclaring(20000, 20000));
    ok &= save(raw, "cfa-declaring-1000x800.dng", QByteArray(1, '\1') + dngDeclaring(1000, 800));

    const QImage picture = qtPicture();
    QImage withProfile = picture.convertToFormat(QImage::Format_RGBA64);
    withProfile.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    const struct {
        const char* name;
        QByteArray bytes;
    } qtSeeds[] = {
        { "rgb.png", qtFile(picture, "png") },
        { "rgba64.png", qtFile(picture.convertToFormat(QImage::Format_RGBA64), "png") },
        { "rgba64-icc.png", qtFile(withProfile, "png") },
        { "indexed.png", qtFile(picture.convertToFormat(QImage::Format_Indexed8), "png") },
        { "grey16.png", qtFile(picture.convertToFormat(QImage::Format_Grayscale16), "png") },
        { "rgb.jpg", qtFile(picture, "jpeg") },
        { "progressive.jpg", qtFile(picture, "jpeg", QImageIOHandler::TransformationNone, true) },
        { "rotated-exif.jpg", qtFile(picture, "jpeg", QImageIOHandler::TransformationRotate90) },
        { "mirrored-exif.jpg", qtFile(picture, "jpeg", QImageIOHandler::TransformationMirror) },
        { "grey.jpg", qtFile(picture.convertToFormat(QImage::Format_Grayscale8), "jpeg") },
        { "rgb-strips.tif", qtFile(qtPicture(20, 70), "tiff") },
        { "rgbx64.tif", qtFile(picture.convertToFormat(QImage::Format_RGBX64), "tiff") },
        { "rgb-tiles.tif", tiledTiff(20, 18) },
        { "rgb.bmp", qtFile(picture, "bmp") },
        // Scan scripts: one an encoder writes, and the same with an AC scan sent 40 more times.
        { "progressive-spectral-selection.jpg", spectralSelectionJpeg(qtPicture(40, 30), false) },
        { "progressive-ac-scan-sent-again.jpg",
            jpegWithScanRepeated(spectralSelectionJpeg(qtPicture(40, 30), false), 1, 40) },
        { "arithmetic-progressive-ac-scan-sent-again.jpg",
            jpegWithScanRepeated(spectralSelectionJpeg(qtPicture(40, 30), true), 1, 40) },
        // A JPEG strip with its compression and width in signed types, as libtiff reads them.
        { "jpeg-strip-signed-tags.tif", jpegTiff(qtPicture(24, 16), { { 259, 9 }, { 256, 8 } }) },
        // Directories the walk follows before any reader opens the file.
        { "exif-gps-subifd-chain.tif", directoriesTiff(false, false) },
        { "exif-gps-subifd-chain-bigtiff.tif", directoriesTiff(true, true) },
    };
    for (const auto& s : qtSeeds)
        ok &= save(qt, s.name, s.bytes);
    ok &= saveDeceivingSeeds(hdr, qt);
    return ok ? 0 : 1;
}
