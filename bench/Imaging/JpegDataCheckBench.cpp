// Opening a 24 MPix JPEG, and the check of its coded data that runs before Qt decodes it.
#include "common/BenchSize.h"
#include "tests/Imaging/support/JpegFiles.h"

#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/JpegDataCheck.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// dir is declared first, so the folder exists before the constructor body builds the path and is
// removed last.
struct JpegFile {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;

    JpegFile()
    {
        // The coded bytes are kept in memory as well as on disk, so BM_JpegDataCheck measures the
        // check without any file access.
        bytes = TestSupport::qtJpeg(TestSupport::detailedPicture(benchSize(6000, 64), benchSize(4000, 48)));
        path = dir.path() + "/photo.jpg";
        // The local QFile closes at the end of the constructor, which puts all data on disk before
        // BM_OpenJpeg reads the path.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
};

const JpegFile& jpegFile()
{
    // Made on first use and shared by both benchmarks, ahead of their timed loops.
    static const JpegFile file;
    return file;
}

void BM_OpenJpeg(benchmark::State& state)
{
    const JpegFile& f = jpegFile();
    for (auto _ : state)
        if (Image::create(f.path, false, IccProfile())->width() == 0)
            state.SkipWithError("refused");
}
BENCHMARK(BM_OpenJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegDataCheck(benchmark::State& state)
{
    const JpegFile& f = jpegFile();
    for (auto _ : state)
        if (!JpegDataCheck::isComplete(reinterpret_cast<const uchar*>(f.bytes.constData()), f.bytes.size()))
            state.SkipWithError("refused");
}
BENCHMARK(BM_JpegDataCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
