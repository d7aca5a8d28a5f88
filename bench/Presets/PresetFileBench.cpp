// Preset streams and project files.
#include "Core/Parallel.h"
#include "HDR-Engine/HDRImage.h"
#include "Presets/OBXFile.h"
#include "Presets/PresetHistory.h"
#include "Presets/PresetStream.h"

#include "common/BenchSize.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDataStream>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Preset with sliders, one curve and all point lists filled. The masks keep what their constructor
// gives them, apart from name and slot.
Preset streamPreset(int maskCount)
{
    Preset p("Bench");
    for (int i = 0; i < MaskPreset::ParameterCount; ++i)
        p.parameters[i] = (i * 13) % 201 - 100;
    p.curvePoints = { { 0, 0 }, { 0.25, 0.2 }, { 0.5, 0.55 }, { 0.75, 0.8 }, { 1, 1 } };
    for (int j = 0; j < Preset::PointListCount; ++j) {
        for (int k = 0; k < 4; ++k)
            p.points[j].push_back(PointLCH(0.1 + 0.22 * k, 0.5 - 0.25 * k, 0.2f));
    }
    // Called after the sliders, curve and points are set, so that it works on their final values.
    p.copyToBaseParameters();
    for (int slot = 1; slot <= maskCount; ++slot)
        p.masks.push_back(std::make_shared<MaskPreset>(QString("Mask %1").arg(slot), slot, slot));
    return p;
}

void BM_PresetStreamWriteRead(benchmark::State& state)
{
    const Preset preset = streamPreset(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        // A fresh array on each pass, so its growth while writing is part of the timing.
        QByteArray array;
        {
            // The inner block ends the writing stream before the array is opened for reading.
            QDataStream out(&array, QIODevice::WriteOnly);
            // Reader and writer must use the same version, because Qt's encoding of its types
            // depends on it.
            out.setVersion(QDataStream::Qt_5_6);
            out << preset;
        }
        Preset read;
        QDataStream in(&array, QIODevice::ReadOnly);
        in.setVersion(QDataStream::Qt_5_6);
        in >> read;
        if (in.status() != QDataStream::Ok)
            state.SkipWithError("read failed");
        bytes += array.size();
        benchmark::DoNotOptimize(read.parameters[0]);
    }
    state.counters["presets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // bytes is already the total of all passes, hence the plain rate. Each preset's size is
    // counted once, although it is both written and read.
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PresetStreamWriteRead)->Arg(0)->Arg(12)->Unit(benchmark::kMicrosecond);

std::shared_ptr<HDRImage> benchImage(int w, int h)
{
    Buffer2D<PointHDR> b(w, h);
    // Each call fills one tile and no other, so the tiles need no locking.
    parallel_for_(
        0, b.tilesCount(), 1,
        [&](int t) {
            const int tx = t % b.tilesX_, ty = t / b.tilesX_;
            for (int i = 0; i < 1024; ++i) {
                // A tile is 32 x 32 pixels stored row by row: i = 37 is column 5 of row 1. If w is
                // not a multiple of 32, as with 6000, positions in the last tile column can lie
                // beyond the picture; they still land in that tile's own storage.
                const int x = tx * 32 + (i & 31), y = ty * 32 + (i >> 5);
                PointHDR p;
                // Zeroes the padding and every field not set below.
                std::memset(&p, 0, sizeof p);
                // Peaks at 2000 + 36963 + 18377 = 57340, so the cast to 16 bits loses nothing. The
                // chroma values below run from 29768 to 35748.
                p.Y = (unsigned short)(2000 + 37 * (x % 1000) + 23 * (y % 800));
                p.layer0 = p.layer1 = p.layer2 = p.detail = p.Y;
                p.Cr = (unsigned short)(32768 + 20 * (x % 300) - 3000);
                p.Cb = (unsigned short)(32768 + 20 * (y % 300) - 3000);
                // Two masks: a gradient over the top half and a soft disc.
                const float u = float(x) / float(w), v = float(y) / float(h);
                // Falls from 255 at the top edge through 127 at a quarter of the height to 0 at
                // half. The clamp must come before the cast, or the negative values of the lower
                // half would wrap.
                p.masks[0] = (unsigned char)std::clamp(int(255.0f * (1.0f - 2.0f * v)), 0, 255);
                const float dx = u - 0.6f, dy = v - 0.4f;
                // 255 at the centre and 0 from a distance of 0.25 on. Distances are relative to
                // width and height, so the disc is an ellipse in a picture that is not square.
                p.masks[1]
                    = (unsigned char)std::clamp(int(255.0f * (1.0f - 4.0f * std::sqrt(dx * dx + dy * dy))), 0, 255);
                b.tile(t).data[i] = p;
            }
        },
        hardwareThreads());
    auto image = std::make_shared<HDRImage>(b, false);
    // The flags are indexed by slot, which starts at 1, while the mask bytes start at 0: masks[0]
    // and masks[1] go with slots 1 and 2.
    image->maskInit[1] = image->maskInit[2] = true;
    return image;
}

void BM_ProjectSaveLoad(benchmark::State& state)
{
    const int w = benchSize(6000, 96), h = benchSize(4000, 64);
    auto image = benchImage(w, h);
    // Two masks, to match the two that benchImage() fills.
    auto preset = std::make_shared<Preset>(streamPreset(2));
    auto history = std::make_shared<PresetHistory>();
    history->addPreset(preset);
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.obxx");
    const bool load = state.range(0) != 0;
    // The load run needs a file to read, so it is saved once before timing starts. The save run
    // overwrites the same path on each pass.
    if (load && !image->saveObx(path, preset, history, nullptr))
        state.SkipWithError("save failed");
    for (auto _ : state) {
        if (load) {
            auto loaded = HDRImage::fromFile(path);
            if (loaded->width() != w)
                state.SkipWithError("load failed");
        } else if (!image->saveObx(path, preset, history, nullptr)) {
            state.SkipWithError("save failed");
        }
    }
    state.counters["cores"] = double(hardwareThreads());
    state.counters["MPix/s"]
        = benchmark::Counter(double(w) * h * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    // The file exists in both modes by now, and must be measured before dir goes out of scope and
    // deletes it.
    state.counters["fileMB"] = double(QFileInfo(path).size()) / 1e6;
}
// Argument 0 times saving and 1 loading. The count is fixed at two passes instead of being chosen
// by the library.
BENCHMARK(BM_ProjectSaveLoad)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("load")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

} // namespace
