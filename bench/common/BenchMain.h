#pragma once

// The body of a benchmark program's main: an application object of type App, offscreen unless
// QT_QPA_PLATFORM says otherwise, then the benchmarks the command line names. ready runs once
// the application exists, before them; done runs after them.

#include <benchmark/benchmark.h>

#include <cstdlib>

template <class App> int runBenchmarks(int argc, char** argv, void (*ready)() = nullptr, void (*done)() = nullptr)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    App app(argc, argv);
    if (ready)
        ready();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (done)
        done();
    benchmark::Shutdown();
    return 0;
}
