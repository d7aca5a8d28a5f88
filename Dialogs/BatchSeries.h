#pragma once

// The widget-free side of a batch run: which files of a folder a source format lists,
// how they fall into series, and the names of the files each series produces. Names
// never collide within a run: a name already produced, or one of the run's own source
// files, gets a numbered suffix instead of being overwritten.

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace BatchSeries {

// Source formats of the batch dialog.
enum SourceFormat { SourceRaw = 0, SourceTiff = 1, SourceJpeg = 2, SourceHdr = 3, SourceProject = 4 };
constexpr int sourceFormatCount = 5;
// Destination formats.
enum DestinationFormat {
    Jpeg = 0,
    Tiff8 = 1,
    Tiff16 = 2,
    Project = 3,
    ProjectJpeg = 4,
    ProjectTiff8 = 5,
    ProjectTiff16 = 6
};
constexpr int destinationFormatCount = 7;

// The file-name patterns listed for a source format (an index outside the list gives none).
QStringList namePatterns(int sourceFormat);
// names sorted with numbers compared by value (IMG_8, IMG_9, IMG_10), in the user's locale.
void sortNumerically(QStringList& names);
// Full paths of the folder's files matching the format, in numeric name order, so that a
// series of numbered exposures stays together.
QStringList listFiles(QString const& folder, int sourceFormat);
// Number of series of fileCount files with exposures files each; -1 when exposures is not
// positive or does not divide fileCount.
int seriesCount(int fileCount, int exposures);

// The name of a merged series: the complete base name (up to its last dot) of its last
// file in numeric order, plus "-HDR" for one file or "-HDR(n)" for n files.
QString resultName(QStringList const& files);
// The zero-padded series number: width 3, one more for each of count > 999, > 9999, > 99999.
QString numberName(int index, int count);
// name with every character that a file name cannot hold replaced by '_'; never empty,
// never "." or "..", never hidden.
QString safeFileName(QString const& name);

// The preset part of the output names: none for a single preset, else "[current]" for the
// current settings and the safe preset name for others; repeats get "_2", "_3", ...
QStringList presetSuffixes(std::vector<std::pair<QString, bool>> const& presets);

// The files one series writes, in writing order: the project file (formats 3 to 6) and
// one JPEG or TIFF file per preset suffix (all formats but 3).
struct SeriesOutputs {
    QString base; // destination + "/" + name, after any numbering
    QString project; // empty when the format writes none
    QStringList images; // one per preset, empty for format 3
};

// Hands out the output names of one run.
class OutputNames {
public:
    OutputNames(QString const& destination, QStringList const& sources);

    // The outputs of a series named name: when any of them was produced before in this run
    // or is a source file of the run, name + "_2", "_3", ... until none is.
    SeriesOutputs reserve(QString const& name, int format, QStringList const& suffixes);

private:
    SeriesOutputs outputs(QString const& name, int format, QStringList const& suffixes) const;

    QString destination_;
    QSet<QString> taken_;
};

} // namespace BatchSeries
