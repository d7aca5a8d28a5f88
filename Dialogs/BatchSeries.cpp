/*
 * Works out which files a batch run reads and what its results are called. listFiles gives the
 * sources of one format in numeric order, seriesCount tells how many series they make, and
 * resultName or numberName gives a series its name. OutputNames joins a name with the suffixes
 * from presetSuffixes and keeps a set of taken paths, filled first with the sources, so reserve
 * hands out no source path and no path twice.
 */
#include "Dialogs/BatchSeries.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace BatchSeries {

namespace {

// Gives one spelling for a path, so that dir/./a.jpg and dir/a.jpg count as the same entry in
// taken_.
QString normalized(QString const& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Numbers in names compare by value (IMG_9 before IMG_10); the C locale has no collation
// of its own, so it falls back to English.
QCollator numericCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    return collator;
}

} // namespace

void sortNumerically(QStringList& names)
{
    const QCollator collator = numericCollator();
    std::stable_sort(names.begin(), names.end(),
        [&collator](QString const& a, QString const& b) { return collator.compare(a, b) < 0; });
}

QStringList namePatterns(int sourceFormat)
{
    switch (sourceFormat) {
    case SourceRaw:
        return { "*.3fr", "*.arw", "*.cf2", "*.cr2", "*.cr3", "*.crw", "*.dng", "*.erf", "*.fff", "*.mef", "*.mos",
            "*.mrw", "*.nef", "*.nrw", "*.orf", "*.pef", "*.raf", "*.raw", "*.rw2", "*.sr2", "*.srw", "*.x3f" };
    case SourceTiff:
        return { "*.tif", "*.tiff" };
    case SourceJpeg:
        return { "*.jpg", "*.jpeg", "*.jpe", "*.jfif" };
    case SourceHdr:
        return { "*.exr", "*.hdr" };
    case SourceProject:
        return { "*.obxx" };
    default:
        return {};
    }
}

QStringList listFiles(QString const& folder, int sourceFormat)
{
    // Without patterns entryList would return all files, so an unknown format has to end here.
    const QStringList patterns = namePatterns(sourceFormat);
    if (patterns.isEmpty())
        return {};
    const QDir dir(folder);
    // Names the collator holds equal keep their case-blind name order.
    QStringList files = dir.entryList(patterns, QDir::Files, QDir::Name | QDir::IgnoreCase);
    sortNumerically(files);
    for (QString& file : files)
        file = dir.filePath(file);
    return files;
}

int seriesCount(int fileCount, int exposures)
{
    if (exposures <= 0 || fileCount < 0 || fileCount % exposures != 0)
        return -1;
    return fileCount / exposures;
}

// Names a series after its last file by number, in whatever order the files come: IMG_8, IMG_10
// and IMG_9 give IMG_10-HDR(3).
QString resultName(QStringList const& files)
{
    if (files.isEmpty())
        return QString();
    const QCollator collator = numericCollator();
    const QString last = *std::max_element(files.begin(), files.end(),
        [&collator](QString const& a, QString const& b) { return collator.compare(a, b) < 0; });
    const QString name = QFileInfo(last).completeBaseName();
    return files.size() == 1 ? name + "-HDR" : name + QString("-HDR(%1)").arg(files.size());
}

QString numberName(int index, int count)
{
    // The width follows the count, not the index, so the names of a run sort as text: the first of
    // 12 is 001, the first of 1000 is 0001.
    const int width = 3 + (count > 999 ? 1 : 0) + (count > 9999 ? 1 : 0) + (count > 99999 ? 1 : 0);
    return QString("%1").arg(index + 1, width, 10, QChar('0'));
}

QString safeFileName(QString const& name)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString safe;
    safe.reserve(name.size());
    for (QChar c : name)
        safe += c.category() == QChar::Other_Control || forbidden.contains(c) ? QChar('_') : c;
    // Trimming precedes the dot test, or a leading blank would hide the dot: a blank followed by
    // .a/b ends as _a_b.
    safe = safe.trimmed();
    if (safe.startsWith('.'))
        safe[0] = '_';
    return safe.isEmpty() ? QStringLiteral("_") : safe;
}

QStringList presetSuffixes(std::vector<std::pair<QString, bool>> const& presets)
{
    QStringList suffixes;
    // One preset gives one empty suffix, so its file carries the plain series name; no preset
    // gives no suffix and thus no image.
    if (presets.size() < 2) {
        if (!presets.empty())
            suffixes << QString();
        return suffixes;
    }
    for (auto const& [name, current] : presets) {
        const QString wanted = "_" + (current ? QStringLiteral("[current]") : safeFileName(name));
        QString suffix = wanted;
        // Two presets can end up alike after the cleaning: a:b and a?b both want _a_b, so the
        // second gets _a_b_2.
        for (int n = 2; suffixes.contains(suffix); ++n)
            suffix = wanted + QString("_%1").arg(n);
        suffixes << suffix;
    }
    return suffixes;
}

OutputNames::OutputNames(QString const& destination, QStringList const& sources)
    : destination_(destination)
{
    for (QString const& source : sources)
        taken_.insert(normalized(source));
}

SeriesOutputs OutputNames::outputs(QString const& name, int format, QStringList const& suffixes) const
{
    SeriesOutputs out;
    out.base = destination_ + "/" + name;
    if (format >= Project)
        out.project = out.base + ".obxx";
    if (format != Project) {
        const bool jpeg = format == Jpeg || format == ProjectJpeg;
        for (QString const& suffix : suffixes)
            out.images << out.base + suffix + (jpeg ? ".jpg" : ".tif");
    }
    return out;
}

// Takes the project and the images as one set: if one path is taken, the whole set moves to a new
// base name, so its files still share one. The number goes before the preset suffix, as in
// name_2_[current].jpg.
SeriesOutputs OutputNames::reserve(QString const& name, int format, QStringList const& suffixes)
{
    SeriesOutputs out = outputs(name, format, suffixes);
    const auto free = [this](SeriesOutputs const& o) {
        if (!o.project.isEmpty() && taken_.contains(normalized(o.project)))
            return false;
        return std::none_of(
            o.images.begin(), o.images.end(), [this](QString const& f) { return taken_.contains(normalized(f)); });
    };
    for (int n = 2; !free(out); ++n)
        out = outputs(name + QString("_%1").arg(n), format, suffixes);
    if (!out.project.isEmpty())
        taken_.insert(normalized(out.project));
    for (QString const& image : out.images)
        taken_.insert(normalized(image));
    return out;
}

} // namespace BatchSeries
