/*
 * Builds the filter texts of the file dialog from lists of suffixes, so a suffix added to a list
 * appears both under its own type and under "All images".
 */
#include "App/ImageFilters.h"

#include <QCoreApplication>
#include <QStringList>

namespace ImageFilters {

namespace {

// A file-dialog filter: its name and patterns separated by spaces, as QFileDialog reads them.
QString filter(QString const& name, QStringList const& suffixes)
{
    // "TIFF" with tif and tiff gives "TIFF (*.tif *.tiff)"; the lists therefore hold suffixes
    // without a dot.
    return name + " (*." + suffixes.join(" *.") + ")";
}

QStringList const tiffSuffixes { "tif", "tiff" };
QStringList const jpegSuffixes { "jpg", "jpeg", "jpe", "jfif" };
QStringList const hdrSuffixes { "exr", "hdr" };
QStringList const rawSuffixes { "3fr", "arw", "cf2", "cr2", "cr3", "crw", "dng", "erf", "fff", "mef", "mos", "mrw",
    "nef", "nrw", "orf", "pef", "raf", "raw", "rw2", "sr2", "srw", "x3f" };

} // namespace

QString allImages()
{
    // Translated at each call, so the name follows the translator installed by then.
    return filter(QCoreApplication::translate("MainWindow", "All images"),
        hdrSuffixes + jpegSuffixes + QStringList { "png" } + tiffSuffixes + rawSuffixes);
}

QString openImages()
{
    return QStringList { allImages(), filter("TIFF", tiffSuffixes), filter("JPEG", jpegSuffixes),
        filter("PNG", { "png" }), filter("HDR", hdrSuffixes), filter("RAW", rawSuffixes) }
        .join(";;");
}

} // namespace ImageFilters
