// Writes the starting corpora of the fuzz programs: a few small, valid HDR image
// streams, project files and preset files, made here at run time.
//
//   fuzz_seeds <stream corpus folder> <project corpus folder> <preset corpus folder> <preset file folder>

#include "Core/Buffer2D.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/PointHDR.h"
#include "HDR-Engine/TilePlaneCoder.h"
#include "Imaging/IccProfile.h"
#include "Presets/MaskPreset.h"
#include "Presets/OBXFile.h"
#include "Presets/Preset.h"
#include "Presets/PresetHistory.h"
#include "Presets/PresetStream.h"
#include "Presets/XmlPreset.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Computes each value from the position alone, so every run gives the same pixels, with neighbours
// and layers that differ. At (1, 1), Y is 3670, layer0 4670, layer1 2970, layer2 4870, detail
// 3470, Cr 30090 and Cb 35930. The limits keep Y and the values derived from it within 16 bits; Cr
// and Cb have none and rely on small pictures.
PointHDR samplePoint(int x, int y)
{
    PointHDR p;
    // Clears the masks too, which stay zero unless sampleImage fills them.
    std::memset(&p, 0, sizeof p);
    const int Y = std::min(65535, 3000 + 420 * x + 250 * y);
    p.Y = (unsigned short)Y;
    p.layer0 = (unsigned short)std::min(65535, Y + 500 * ((x + y) % 3));
    p.layer1 = (unsigned short)std::max(0, Y - 700 * (x % 2));
    p.layer2 = (unsigned short)std::min(65535, Y + 1200);
    p.detail = (unsigned short)std::max(0, Y - 200 * (y % 2));
    p.Cr = (unsigned short)(30000 + 90 * x);
    p.Cb = (unsigned short)(36000 - 70 * y);
    return p;
}

// A w x h picture; masks 1 and 3 get a gradient and a disc when withMasks is set.
std::shared_ptr<HDRImage> sampleImage(int w, int h, bool withMasks)
{
    Buffer2D<PointHDR> pixels(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            PointHDR p = samplePoint(x, y);
            if (withMasks) {
                // Runs from 0 in the left column to 255 in the right one. The max keeps the 1 x 1
                // picture from dividing by zero.
                p.masks[0] = (unsigned char)(x * 255 / std::max(1, w - 1));
                const int dx = x - w / 2, dy = y - h / 2;
                // At 40 x 30 the disc has its centre at (20, 15) and a radius of 10. At 1 x 1 the
                // radius is 0 and the strict comparison leaves the mask empty.
                p.masks[2] = dx * dx + dy * dy < (h / 3) * (h / 3) ? 255 : 0;
            }
            elementOf(pixels, x, y) = p;
        }
    }
    auto image = std::make_shared<HDRImage>(pixels, false);
    image->normalizeForCompressing();
    if (withMasks) {
        // Mask numbers here start at 1 while the pixel array starts at 0, so masks 1 and 3 are the
        // masks[0] and masks[2] filled above.
        image->setMaskInit(1, true);
        image->setMaskInit(3, true);
    }
    return image;
}

// Ends the program on failure, so callers can use the returned bytes without testing them.
QByteArray streamOf(HDRImage const& image)
{
    QByteArray bytes;
    if (!image.writeToArray(bytes)) {
        std::fprintf(stderr, "cannot write an image stream\n");
        std::exit(1);
    }
    return bytes;
}

// The same stream with format version 1 in its header (no boost, lift, panorama flag).
QByteArray asFormatVersion1(QByteArray const& stream)
{
    // Keeps the first 8 bytes, puts a big-endian 1 in bytes 8 to 11, then skips two 8-byte fields
    // and one 1-byte field. Copying resumes at byte 29, so the result is 17 bytes shorter than its
    // source.
    QByteArray out = stream.left(8);
    const char one[4] = { 0, 0, 0, 1 };
    out.append(one, 4);
    out.append(stream.mid(12 + 8 + 8 + 1));
    return out;
}

// The old 28-plane layout of an image: row order, differences against the previous
// pixel, layers against Y; batches written last to first.
void writeOldLayout(QDataStream& stream, HDRImage const& image, int tilesPerBatch)
{
    // Sizes are rounded up to whole 32 x 32 tiles: 33 x 33 needs four. The loops below visit all
    // 1024 positions of a tile, so elementOf must accept coordinates past the right and bottom
    // edges.
    const int tx = (image.width() + 31) / 32, ty = (image.height() + 31) / 32, tiles = tx * ty;
    stream << qint32(image.width()) << qint32(image.height()) << qint32(1) << qint32(tilesPerBatch);
    auto const& pixels = static_cast<Buffer2D<PointHDR> const&>(image);
    const int batches = (tiles + tilesPerBatch - 1) / tilesPerBatch;
    // Seven tiles in batches of three go out as tile 6, then 3 to 5, then 0 to 2. Each batch is
    // preceded by the number of its first tile, which tells where it belongs.
    for (int b = batches - 1; b >= 0; --b) {
        const int first = b * tilesPerBatch, n = std::min(tilesPerBatch, tiles - first);
        std::vector<QByteArray> planes(TilePlaneCoder::planeCount1, QByteArray(n * 1024, '\0'));
        for (int c = 0; c < n; ++c) {
            const int t = first + c, x0 = (t % tx) * 32, y0 = (t / tx) * 32;
            // The previous values restart at zero for every tile, so no tile's differences depend
            // on another tile.
            unsigned short pY = 0, pCr = 0, pCb = 0;
            unsigned char pM[12] = {};
            for (int k = 0; k < 1024; ++k) {
                const PointHDR& p = elementOf(pixels, x0 + (k & 31), y0 + (k >> 5));
                const int at = c * 1024 + k;
                // Splits a 16-bit value over two neighbouring planes, high byte first, which is
                // why the plane numbers below go up in twos.
                auto put = [&](int plane, unsigned short v) {
                    planes[size_t(plane)][at] = char(v >> 8);
                    planes[size_t(plane) + 1][at] = char(v & 255);
                };
                // Differences wrap modulo 65536: going from 3000 to 2900 stores 65436, and adding
                // that back in 16 bits gives 2900 again.
                put(0, (unsigned short)(p.Y - pY));
                put(2, (unsigned short)(p.Cr - pCr));
                put(4, (unsigned short)(p.Cb - pCb));
                put(6, (unsigned short)(p.layer1 - p.Y));
                put(8, (unsigned short)(p.layer2 - p.Y));
                put(10, (unsigned short)(p.layer0 - p.Y));
                put(12, (unsigned short)(p.layer2 - p.Y));
                put(14, (unsigned short)(p.detail - p.Y));
                // The eight 16-bit values fill planes 0 to 15, so the twelve masks take planes 16
                // to 27, one byte each, as differences modulo 256.
                for (int j = 0; j < 12; ++j) {
                    planes[size_t(16 + j)][at] = char(p.masks[j] - pM[j]);
                    pM[j] = p.masks[j];
                }
                pY = p.Y;
                pCr = p.Cr;
                pCb = p.Cb;
            }
        }
        stream << qint32(first);
        for (QByteArray const& plane : planes)
            stream << qCompress(plane, 9);
    }
    // maskInit is indexed by mask number, so entry 0 is left out.
    for (int k = 1; k <= 12; ++k)
        stream << bool(image.maskInit[size_t(k)]);
    stream << image.iccProfile << image.exifData;
}

std::shared_ptr<Preset> samplePreset(bool withMasks)
{
    auto preset = std::make_shared<Preset>(QStringLiteral("Seed"));
    preset->parameters[0] = 12;
    preset->parameters[2] = -20;
    preset->curvePoints = { { 0, 0 }, { 0.5, 0.6 }, { 1, 1 } };
    preset->points[0].push_back(PointLCH(0.2, 0.3, 0.25f));
    if (withMasks) {
        // The same slots that sampleImage fills, so preset and picture agree on which masks are in
        // use.
        for (int slot : { 1, 3 }) {
            auto mask = std::make_shared<MaskPreset>(QStringLiteral("Mask %1").arg(slot), slot, slot);
            mask->parameters[1] = 30 + slot;
            mask->opacity = 80;
            preset->masks.push_back(mask);
        }
    }
    return preset;
}

// Fills each list before selecting a row in it. The given preset and its masks are shared with the
// history, not copied here.
std::shared_ptr<PresetHistory> sampleHistory(std::shared_ptr<Preset> const& preset)
{
    auto history = std::make_shared<PresetHistory>();
    history->addPreset(std::make_shared<Preset>(QStringLiteral("Start")));
    history->addPreset(preset);
    history->setSelectedPreset(1);
    for (MaskPresetPtr const& mask : preset->masks) {
        history->addMaskPreset(mask->maskIndex, mask);
        history->setSelectedMaskPreset(mask->maskIndex, 0);
    }
    return history;
}

// A project in memory: container version, a preview, the image in the layout the
// version asks for, preset and history.
QByteArray project(int version, HDRImage const& image, QImage const& preview, std::shared_ptr<Preset> const& preset,
    std::shared_ptr<PresetHistory> const& history)
{
    QByteArray bytes;
    OBXFile file(bytes);
    file.open(QIODevice::WriteOnly);
    QDataStream& stream = file;
    stream << preview;
    // Versions 1 and 2 get the same body and differ only in the version bytes set at the end.
    if (version >= 3)
        image.writeToStream(stream);
    else
        writeOldLayout(stream, image, 3);
    file.write(preset);
    file.write(history);
    const char v[4] = { 0, 0, 0, char(version) };
    // Overwrites the first four bytes with the big-endian version once everything is written. The
    // length stays the same, so nothing behind them moves.
    bytes.replace(0, 4, v, 4);
    return bytes;
}

// A preset stream followed by a history stream, as the preset fuzzer reads them.
QByteArray presetAndHistory(Preset const& preset, PresetHistory const& history)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Must match the stream version that the preset fuzzer sets when it reads these bytes.
    out.setVersion(QDataStream::Qt_5_6);
    out << preset << history;
    return bytes;
}

// Reports a failure and returns false instead of exiting, so main can still write the other seeds.
// A short write counts as a failure.
bool save(QString const& folder, QString const& name, QByteArray const& bytes)
{
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(
            stderr, "usage: %s <stream folder> <project folder> <preset folder> <preset file folder>\n", argv[0]);
        return 2;
    }
    const QString streams = QString::fromLocal8Bit(argv[1]), projects = QString::fromLocal8Bit(argv[2]);
    const QString presets = QString::fromLocal8Bit(argv[3]), presetFiles = QString::fromLocal8Bit(argv[4]);
    if (!QDir().mkpath(streams) || !QDir().mkpath(projects) || !QDir().mkpath(presets) || !QDir().mkpath(presetFiles)) {
        std::fprintf(stderr, "cannot create the corpus folders\n");
        return 1;
    }
    IccProfile::readSystemProfiles();

    auto image = sampleImage(40, 30, true);
    image->setIccProfile(IccProfile::adobeRGB());
    // The length is given because the data contains zero bytes; without it the array would end
    // after "Exif".
    image->setExifData(QByteArray("Exif\0\0MM\0*\0\0\0\x08\0\0", 16));
    image->colorBoost = 0.25f;
    image->shadowLift = 0.1f;
    // One pixel more than a tile in each direction, so the picture spans four tiles, three of them
    // nearly empty.
    auto wide = sampleImage(33, 33, false);
    wide->panoramaMode = true;
    Buffer2D<PointHDR> none(0, 0);
    HDRImage empty(none, false);

    bool ok = true;
    const QByteArray main = streamOf(*image);
    // The &= operator does not short-circuit, so each save is attempted even after an earlier one
    // failed, and the exit code still reports the failure.
    ok &= save(streams, "image-40x30-masks-profile.hdrs", main);
    ok &= save(streams, "image-40x30-format1.hdrs", asFormatVersion1(main));
    ok &= save(streams, "image-33x33-panorama.hdrs", streamOf(*wide));
    ok &= save(streams, "image-1x1.hdrs", streamOf(*sampleImage(1, 1, true)));
    ok &= save(streams, "image-empty.hdrs", streamOf(empty));

    auto preset = samplePreset(true);
    auto history = sampleHistory(preset);
    QImage preview(4, 3, QImage::Format_RGB32);
    preview.fill(0x336699);
    // Fits in a single tile, so the old-layout projects below hold one batch.
    auto small = sampleImage(20, 12, true);
    ok &= save(projects, "project-3.obxx", project(3, *image, preview, preset, history));
    ok &= save(projects, "project-3-bare.obxx",
        project(3, *small, QImage(), std::make_shared<Preset>(QStringLiteral("P")), std::make_shared<PresetHistory>()));
    ok &= save(projects, "project-2.obxx", project(2, *small, QImage(), preset, history));
    ok &= save(projects, "project-1.obxx", project(1, *small, QImage(), preset, history));

    ok &= save(presets, "preset-masks-history.pst", presetAndHistory(*preset, *history));
    ok &= save(presets, "preset-empty.pst", presetAndHistory(Preset(), PresetHistory()));

    // Preset files as the program writes them: with points and curves, and a bare one.
    Preset filled = *samplePreset(false);
    filled.predefined = false;
    filled.modified = true;
    ok &= XmlPreset(filled).save(QDir(presetFiles).filePath("seed.prs"));
    ok &= XmlPreset(Preset(QStringLiteral("Bare"))).save(QDir(presetFiles).filePath("bare.prs"));

    // One written by the program's own saver, with the preview it renders.
    QTemporaryDir dir;
    // Saved to a temporary folder first, then read back and stored with the other project seeds.
    // The folder is removed when main returns.
    const QString saved = dir.filePath("saved.obxx");
    if (!dir.isValid() || !small->saveObx(saved, preset, history, nullptr)) {
        std::fprintf(stderr, "cannot save a project: %s\n", qPrintable(small->errorText));
        return 1;
    }
    QFile savedFile(saved);
    // Here && does short-circuit: if the saved project cannot be opened, no seed is written from
    // it.
    ok &= savedFile.open(QIODevice::ReadOnly) && save(projects, "project-saved.obxx", savedFile.readAll());
    return ok ? 0 : 1;
}
