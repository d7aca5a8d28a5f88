#pragma once

// Bracketed series written as image files for the main-window tests, a wait for the window
// to show the picture created from them, and whether it shows loading progress.

#include "App/MainWindow.h"
#include "Panels/HistoryPanel.h"
#include "Panels/HistoryWidget.h"
#include "Widgets/ProgressDialog.h"
#include "common/BracketedSeries.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QSize>
#include <QStringList>
#include <QTest>

#include <cmath>

namespace SeriesFiles {

// A smooth colourful scene with some texture, so that alignment finds features.
inline Bracket::Radiance scene(float x, float y)
{
    float const ripple = 0.15f * std::sin(x * 0.45f) * std::cos(y * 0.35f);
    return { 0.08f + 0.5f * x / 96.0f + ripple, 0.1f + 0.45f * y / 64.0f, 0.3f + ripple + 0.1f * ((int(x) / 8) % 2) };
}

// One exposure of the scene with the given gain, as a file of the suffix's format.
inline QString writeExposure(QString const& path, float gain, QSize size = QSize(96, 64))
{
    return Bracket::writeExposure(path, size, gain, scene) ? path : QString();
}

// Three exposures (a quarter, once and four times the light) named <stem>1 to <stem>3.
inline QStringList writeSeries(
    QString const& folder, QString const& stem = "shot", QString const& suffix = "jpg", QSize size = QSize(96, 64))
{
    QDir().mkpath(folder);
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files << writeExposure(
            folder + QString("/%1%2.%3").arg(stem).arg(i + 1).arg(suffix), Bracket::standardGains[i], size);
    return files;
}

inline QStringList historyTexts(MainWindow const& window)
{
    QStringList texts;
    HistoryWidget* list = window.form()->historyPanel->list(0);
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

// Runs the event loop until the window shows a picture with "Create image" as its only
// history row.
inline bool waitForCreatedImage(MainWindow const& window, int timeout = 120000)
{
    return QTest::qWaitFor(
        [&] { return window.document() && historyTexts(window) == QStringList { "Create image" }; }, timeout);
}

// The progress dialog the window shows, if any.
inline ProgressDialog* shownProgress(MainWindow const& window)
{
    for (ProgressDialog* dialog : window.findChildren<ProgressDialog*>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

inline bool progressShown(MainWindow const& window)
{
    return shownProgress(window) != nullptr;
}

} // namespace SeriesFiles
