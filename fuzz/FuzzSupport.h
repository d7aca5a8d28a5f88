#pragma once

// Shared start-up of the fuzz programs and the check that stops a run on a broken rule.

#include "Imaging/IccProfile.h"
#include "Imaging/MemoryCheck.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

// One application object for the whole run, of the program's kind (a QGuiApplication, which
// QtSvg's text needs), on the offscreen platform, and the built-in profiles, as at program start.
inline void startApplication(int* argc, char*** argv)
{
    // Kept to the end: destroying it among the static destructors crashes Qt.
    static QGuiApplication* app = nullptr;
    if (!app) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new QGuiApplication(*argc, *argv);
        // Damaged input makes Qt warn on every run; the warnings only slow the fuzzer down.
        qInstallMessageHandler([](QtMsgType type, QMessageLogContext const&, QString const& text) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                std::fprintf(stderr, "%s\n", qPrintable(text));
        });
        IccProfile::readSystemProfiles();
        // The readers behave as on a machine of 512 MB: a picture they accept asks for
        // no more than that, which the fuzzer's allocation limit (-malloc_limit_mb=512)
        // then holds every input to.
        MemoryCheck::setMachineMemory(qint64(512) << 20);
    }
}

// A reader broke one of its promises: report it as a crash.
[[noreturn]] inline void broken(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what)
{
    if (!ok)
        broken(what);
}

} // namespace FuzzSupport
