// Benchmark entry for the editor: a widget application object, offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

void releaseCanvasScene();
void releaseSliderScene();

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    releaseCanvasScene();
    releaseSliderScene();
    benchmark::Shutdown();
    return 0;
}
