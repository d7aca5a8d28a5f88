// Writes the starting corpora of the image reader fuzz programs: a few tiny, valid
// files of each kind, made here at run time with the writers of the reader tests.
//
//   image_seeds <hdr corpus folder> <exr corpus folder> <raw corpus folder> <qtimage corpus folder>
//
// The raw fuzz program reads its first byte as the highlight switch, so raw seeds
// carry one extra byte in front of the file.

#include "Imaging/support/DngWriter.h"
#include "Imaging/support/ExrWriter.h"
#include "Imaging/support/FileBytes.h"
#include "Imaging/support/RadianceWriter.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace TestSupport;

namespace {

bool save(QString const& folder, QString const& name, QByteArray const& bytes)
{
    if (writeBytes(folder + "/" + name, bytes))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
    return false;
}

QByteArray radiance(int w, int h, bool runLength)
{
    std::vector<std::vector<Rgbe>> rows(size_t(h), std::vector<Rgbe>(size_t(w), Rgbe {}));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rows[size_t(y)][size_t(x)] = toRgbe(0.05f * float(x + 1), 0.3f * float(y + 1), x < w / 2 ? 2.0f : 0.01f);
    return radianceFile(rows, runLength);
}

// R, G, B planes of a w x h ramp, written to a scratch file and read back as bytes.
QByteArray exr(
    QTemporaryDir const& scratch, int w, int h, bool half, bool tiled, int tileSize, Imf::Compression compression)
{
    ExrSpec spec;
    spec.width = w;
    spec.height = h;
    spec.half = half;
    spec.tiled = tiled;
    spec.tileSize = tileSize;
    spec.compression = compression;
    const char* names[] = { "B", "G", "R" };
    for (int c = 0; c < 3; ++c) {
        ExrChannel channel;
        channel.name = names[c];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                channel.values.push_back(0.125f * float(c + 1) * float(x + 1) + 0.5f * float(y));
        spec.channels.push_back(channel);
    }
    const QString path = scratch.filePath("seed.exr");
    if (!writeExr(path, spec))
        return QByteArray();
    return fileBytes(path);
}

QByteArray dng(int w, int h, bool monochrome)
{
    DngSpec spec;
    spec.width = w;
    spec.height = h;
    spec.monochrome = monochrome;
    spec.whiteLevel = 4095;
    spec.blackLevel = 64;
    spec.sample = [](int x, int y, int channel) { return uint16_t(200 + 90 * x + 40 * y + 300 * channel); };
    return dngBytes(spec);
}

QByteArray qtFile(QImage::Format format, const char* kind)
{
    QImage image(9, 7, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(28 * x, 36 * y, x == y ? 250 : 20));
    image = image.convertToFormat(format);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, kind);
    if (!writer.write(image))
        return QByteArray();
    return bytes;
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
    ok &= save(hdr, "plain-6x4.hdr", radiance(6, 4, false));

    const struct {
        const char* name;
        int w, h;
        bool half, tiled;
        int tileSize;
        Imf::Compression compression;
    } exrSeeds[] = {
        { "scan-half-none.exr", 7, 5, true, false, 0, Imf::NO_COMPRESSION },
        { "scan-float-zip.exr", 9, 20, false, false, 0, Imf::ZIP_COMPRESSION },
        { "tiled-half-zips.exr", 13, 9, true, true, 5, Imf::ZIPS_COMPRESSION },
        { "tiled-float-none.exr", 6, 7, false, true, 4, Imf::NO_COMPRESSION },
        { "tiled-half-zip.exr", 11, 6, true, true, 4, Imf::ZIP_COMPRESSION },
        { "tiled-float-piz.exr", 13, 9, false, true, 5, Imf::PIZ_COMPRESSION },
        { "scan-half-piz.exr", 10, 40, true, false, 0, Imf::PIZ_COMPRESSION },
    };
    for (const auto& s : exrSeeds) {
        const QByteArray bytes = exr(scratch, s.w, s.h, s.half, s.tiled, s.tileSize, s.compression);
        ok &= !bytes.isEmpty() && save(exrs, s.name, bytes);
    }

    ok &= save(raw, "cfa-16x12.dng", QByteArray(1, '\0') + dng(16, 12, false));
    ok &= save(raw, "cfa-16x12-highlight.dng", QByteArray(1, '\1') + dng(16, 12, false));
    ok &= save(raw, "mono-8x6.dng", QByteArray(1, '\0') + dng(8, 6, true));

    const struct {
        const char* name;
        QImage::Format format;
        const char* kind;
    } qtSeeds[] = {
        { "rgb.png", QImage::Format_RGB32, "png" },
        { "rgba64.png", QImage::Format_RGBA64, "png" },
        { "indexed.png", QImage::Format_Indexed8, "png" },
        { "rgb.jpg", QImage::Format_RGB32, "jpeg" },
        { "rgb.tif", QImage::Format_RGB32, "tiff" },
        { "rgbx64.tif", QImage::Format_RGBX64, "tiff" },
    };
    for (const auto& s : qtSeeds) {
        const QByteArray bytes = qtFile(s.format, s.kind);
        ok &= !bytes.isEmpty() && save(qt, s.name, bytes);
    }
    return ok ? 0 : 1;
}
