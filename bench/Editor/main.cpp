// Benchmark entry for the editor: a widget application object, offscreen.
#include "common/BenchMain.h"

#include <QApplication>

void releaseCanvasScene();
void releaseSliderScene();

int main(int argc, char** argv)
{
    return runBenchmarks<QApplication>(argc, argv, nullptr, [] {
        releaseCanvasScene();
        releaseSliderScene();
    });
}
