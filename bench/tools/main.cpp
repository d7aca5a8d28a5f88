// ombrix-bench-series: the synthetic series and our side of the comparison with
// enfuse and align_image_stack (see bench/compare.sh).
//
//   generate --out DIR --width W --height H [--shifts dx1,dy1:dx2,dy2] [--keystone PX] [--moving-object]
//   create --out FILE.tif [--align] [--ghosts] IN1 IN2 IN3
//   align --prefix PREFIX IN1 IN2 IN3      (our alignment alone; writes PREFIX0000.tif ... darkest first)
//   measure-shift REF.tif IMG.tif --series DIR/series.txt [--offset ox,oy] [--radius R]
//   thumb IN OUT.png [--width N] [--crop x,y,w,h]   (a PNG copy to look at)
//
// Alignment error. generate draws twelve markers (a dark square with a bright
// round spot) at known scene positions; the scene is frame 0's coordinates and
// frame 0 (the darkest) is the unshifted reference of both aligners. An aligned,
// cropped frame shows scene point (x + ox, y + oy) at (x, y), where (ox, oy) is
// the crop's top-left corner; for ours it follows from the known shifts: the
// crop's left edge is max(0, -dx) and its top edge max(0, -dy) over all frames
// (a frame shifted by (dx, dy) is moved back by (dx, dy); what moved in from
// outside is cut away). measure-shift finds every marker in REF near its scene
// position minus the offset (measured when not given, within the radius), then
// the same marker in IMG near its place in REF, and prints REF's measured crop
// offset and the residual displacement IMG - REF (mean vector, its length, RMS
// and maximum over the markers). Applied to aligned frame 0 and frame k of one
// tool, the residual is that tool's error in undoing the known shift of frame k.

#include "MarkerFinder.h"
#include "SeriesScene.h"

#include "Core/Dispatcher.h"
#include "Core/Parallel.h"
#include "HDR-Engine/Alignment.h"
#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/Parameters.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"
#include "Imaging/TempDirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMap>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double peakMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

int usage()
{
    std::fprintf(stderr,
        "usage: ombrix-bench-series generate --out DIR --width W --height H [--shifts dx1,dy1:dx2,dy2]\n"
        "                                    [--keystone PX] [--moving-object]\n"
        "       ombrix-bench-series create --out FILE.tif [--align] [--ghosts] IN1 IN2 IN3\n"
        "       ombrix-bench-series align --prefix PREFIX IN1 IN2 IN3\n"
        "       ombrix-bench-series measure-shift REF.tif IMG.tif --series FILE [--offset ox,oy]"
        " [--radius R]\n"
        "       ombrix-bench-series thumb IN OUT.png [--width N] [--crop x,y,w,h]\n");
    return 2;
}

// Options: "--name value" pairs and "--flag" switches; the rest are positional.
struct Arguments {
    QStringList positional;
    QMap<QString, QString> options;
    QStringList flags;

    bool parse(QStringList const& args, QStringList const& valued)
    {
        for (int i = 0; i < args.size(); ++i) {
            const QString& a = args[i];
            if (!a.startsWith("--")) {
                positional << a;
            } else if (valued.contains(a)) {
                if (i + 1 >= args.size()) {
                    std::fprintf(stderr, "%s needs a value\n", qPrintable(a));
                    return false;
                }
                options[a] = args[++i];
            } else {
                flags << a;
            }
        }
        return true;
    }
};

void prepareEnvironment(QString const& folder)
{
    tempDirectory = QFileInfo(folder).absoluteFilePath();
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

bool writeFrame(SeriesDescription const& series, int index, QString const& path)
{
    QImage image(series.width, series.height, QImage::Format_RGBX64);
    if (image.isNull())
        return false;
    struct Rows {
        uchar* bits;
        qsizetype stride;
    } rows { image.bits(), image.bytesPerLine() };
    renderFrame(
        series, index,
        [](void* c, int y) {
            auto* r = static_cast<Rows*>(c);
            return reinterpret_cast<unsigned short*>(r->bits + y * r->stride);
        },
        &rows);
    QImageWriter writer(path, "tiff");
    if (!writer.write(image)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

int generate(QStringList const& args)
{
    Arguments a;
    if (!a.parse(args, { "--out", "--width", "--height", "--shifts", "--keystone" }) || !a.options.contains("--out"))
        return usage();
    SeriesDescription series;
    series.width = a.options.value("--width", "6000").toInt();
    series.height = a.options.value("--height", "4000").toInt();
    if (series.width < 200 || series.height < 200 || int64_t(series.width) * series.height > (int64_t(1) << 30)) {
        std::fprintf(stderr, "size out of range\n");
        return 2;
    }
    const float gains[3] = { 0.25f, 1.0f, 4.0f };
    for (int i = 0; i < 3; ++i) {
        SeriesFrame f;
        f.gain = gains[i];
        series.frames.push_back(f);
    }
    if (a.options.contains("--shifts")) {
        const QStringList pairs = a.options["--shifts"].split(':');
        for (int i = 0; i < pairs.size() && i < 2; ++i) {
            const QStringList d = pairs[i].split(',');
            if (d.size() != 2)
                return usage();
            series.frames[size_t(i) + 1].dx = d[0].toFloat();
            series.frames[size_t(i) + 1].dy = d[1].toFloat();
        }
    }
    series.frames[2].keystone = a.options.value("--keystone", "0").toFloat();
    if (a.flags.contains("--moving-object")) {
        for (int i = 0; i < 3; ++i) {
            series.frames[size_t(i)].discX = float(series.width) * (0.30f + 0.2f * float(i));
            series.frames[size_t(i)].discY = float(series.height) * 0.70f;
        }
    }
    series.placeMarkers();
    const QString dir = a.options["--out"];
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
        return 1;
    }
    for (int i = 0; i < 3; ++i)
        if (!writeFrame(series, i, QString("%1/exposure_%2.tif").arg(dir).arg(i)))
            return 1;
    if (!series.write(dir + "/series.txt")) {
        std::fprintf(stderr, "cannot write %s/series.txt\n", qPrintable(dir));
        return 1;
    }
    std::printf("generated %dx%d series in %s\n", series.width, series.height, qPrintable(dir));
    return 0;
}

bool loadSeries(QStringList const& files, std::vector<std::shared_ptr<Image>>& images)
{
    ImageLoader loader(nullptr);
    if (!loader.load(files, IccProfile::sRGB(), 1.0f)) {
        std::fprintf(stderr, "loading failed: %s\n", qPrintable(loader.errorText));
        return false;
    }
    images = loader.images;
    loader.images.clear();
    return true;
}

int create(QStringList const& args)
{
    Arguments a;
    if (!a.parse(args, { "--out" }) || !a.options.contains("--out") || a.positional.size() < 2)
        return usage();
    const QString out = a.options["--out"];
    const bool align = a.flags.contains("--align"), ghosts = a.flags.contains("--ghosts");
    prepareEnvironment(QFileInfo(out).absolutePath());

    const auto t0 = Clock::now();
    std::vector<std::shared_ptr<Image>> images;
    if (!loadSeries(a.positional, images))
        return 1;
    const auto t1 = Clock::now();
    HDREngine engine;
    engine.setSourceImages(images);
    images.clear();
    if (align && !engine.alignSourceImages()) {
        std::fprintf(stderr, "alignment failed: %s\n", qPrintable(engine.errorText));
        return 1;
    }
    const auto t2 = Clock::now();
    if (!engine.createHDRImage(ghosts, false, true)) {
        std::fprintf(stderr, "creation failed: %s\n", qPrintable(engine.errorText));
        return 1;
    }
    const std::shared_ptr<HDRImage> hdr = engine.hdrImage;
    engine.clear();
    const auto t3 = Clock::now();
    const auto neutral = std::make_unique<Parameters>(Parameters::neutral());
    if (!hdr->saveAsTiff(out, false, false, false, false, *neutral, false)) {
        std::fprintf(stderr, "saving failed: %s\n", qPrintable(hdr->errorText));
        return 1;
    }
    const auto t4 = Clock::now();
    std::printf("size %dx%d\n", hdr->width(), hdr->height());
    std::printf("load_s %.3f\n", seconds(t0, t1));
    std::printf("align_s %.3f\n", seconds(t1, t2));
    std::printf("create_s %.3f\n", seconds(t2, t3));
    std::printf("total_s %.3f\n", seconds(t1, t3));
    std::printf("save_s %.3f\n", seconds(t3, t4));
    std::printf("all_s %.3f\n", seconds(t0, t4));
    std::printf("peak_MiB %.0f\n", peakMiB());
    std::printf("threads %u\n", hardwareThreads());
    return 0;
}

int alignOnly(QStringList const& args)
{
    Arguments a;
    if (!a.parse(args, { "--prefix" }) || !a.options.contains("--prefix") || a.positional.size() < 2)
        return usage();
    const QString prefix = a.options["--prefix"];
    prepareEnvironment(QFileInfo(prefix + "x").absolutePath());
    std::vector<std::shared_ptr<Image>> images;
    if (!loadSeries(a.positional, images))
        return 1;
    const auto t0 = Clock::now();
    try {
        // The engine's own alignment step (it leaves the series darkest first).
        alignImages(
            images, false, [] { return true; }, nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "alignment failed: %s\n", e.what());
        return 1;
    }
    const auto t1 = Clock::now();
    for (size_t i = 0; i < images.size(); ++i) {
        const QString path = prefix + QString("%1.tif").arg(i, 4, 10, QChar('0'));
        if (!images[i]->saveAsTiff(path, false, false, false, false, false, false)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(images[i]->errorText));
            return 1;
        }
    }
    std::printf("size %dx%d\n", images.front()->width(), images.front()->height());
    std::printf("align_s %.3f\n", seconds(t0, t1));
    return 0;
}

bool parsePair(QString const& text, float& x, float& y)
{
    const QStringList p = text.split(',');
    bool okx = false, oky = false;
    if (p.size() == 2) {
        x = p[0].toFloat(&okx);
        y = p[1].toFloat(&oky);
    }
    return okx && oky;
}

int measureShift(QStringList const& args)
{
    Arguments a;
    if (!a.parse(args, { "--series", "--offset", "--radius" }) || a.positional.size() != 2
        || !a.options.contains("--series"))
        return usage();
    SeriesDescription series;
    QString error;
    if (!series.read(a.options["--series"], &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    MarkerFinder ref, img;
    if (!ref.load(a.positional[0], &error) || !img.load(a.positional[1], &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    float ox = 0.0f, oy = 0.0f;
    const bool offsetGiven = a.options.contains("--offset");
    if (offsetGiven && !parsePair(a.options["--offset"], ox, oy))
        return usage();
    const int radius = a.options.value("--radius", QString::number(series.maxShift() + 24)).toInt();

    int found = 0;
    double sx = 0, sy = 0, sq = 0, worst = 0, offX = 0, offY = 0;
    for (const SeriesMarker& m : series.markers) {
        float rx, ry, ix, iy;
        if (!ref.find(m.x - ox, m.y - oy, offsetGiven ? 8 : radius, rx, ry)) {
            std::printf("marker %.1f,%.1f: not found in reference\n", m.x, m.y);
            continue;
        }
        if (!img.find(rx, ry, radius, ix, iy)) {
            std::printf("marker %.1f,%.1f: not found in image\n", m.x, m.y);
            continue;
        }
        const double dx = ix - rx, dy = iy - ry, d = std::hypot(dx, dy);
        std::printf(
            "marker %.1f,%.1f: ref %.2f,%.2f img %.2f,%.2f residual %+.2f,%+.2f\n", m.x, m.y, rx, ry, ix, iy, dx, dy);
        ++found;
        sx += dx;
        sy += dy;
        sq += d * d;
        worst = std::max(worst, d);
        offX += m.x - rx;
        offY += m.y - ry;
    }
    if (found == 0) {
        std::printf("markers 0/%zu\n", series.markers.size());
        return 1;
    }
    const double n = double(found);
    std::printf("markers %d/%zu\n", found, series.markers.size());
    std::printf("reference_offset %.2f %.2f\n", offX / n, offY / n);
    std::printf("residual_mean %+.3f %+.3f\n", sx / n, sy / n);
    std::printf("residual_length %.3f\n", std::hypot(sx / n, sy / n));
    std::printf("residual_rms %.3f\n", std::sqrt(sq / n));
    std::printf("residual_max %.3f\n", worst);
    return 0;
}

int thumb(QStringList const& args)
{
    Arguments a;
    if (!a.parse(args, { "--width", "--crop" }) || a.positional.size() != 2)
        return usage();
    QImageReader reader(a.positional[0]);
    QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(a.positional[0]), qPrintable(reader.errorString()));
        return 1;
    }
    if (a.options.contains("--crop")) {
        const QStringList c = a.options["--crop"].split(',');
        if (c.size() != 4)
            return usage();
        image = image.copy(c[0].toInt(), c[1].toInt(), c[2].toInt(), c[3].toInt());
    }
    const int width = std::max(16, a.options.value("--width", "1200").toInt());
    image = image.convertToFormat(QImage::Format_RGB32).scaledToWidth(width, Qt::SmoothTransformation);
    if (!image.save(a.positional[1], "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(a.positional[1]));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    Dispatcher::instance();
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    if (command == "generate")
        return generate(args);
    if (command == "create")
        return create(args);
    if (command == "align")
        return alignOnly(args);
    if (command == "measure-shift")
        return measureShift(args);
    if (command == "thumb")
        return thumb(args);
    return usage();
}
