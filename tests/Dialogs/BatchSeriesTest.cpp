// Series grouping and output names of a batch run, without widgets.
#include "Dialogs/BatchSeries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace BatchSeries;

namespace {

void touch(QString const& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

TEST(BatchSeries, ListsMatchingFilesByNameWithoutRegardToCase)
{
    QTemporaryDir dir;
    for (char const* name : { "b.tif", "A.tif", "c.TIF", "d.tiff", "e.jpg", "f.obxx", "g.NEF" })
        touch(dir.filePath(name));
    QDir(dir.path()).mkdir("h.tif");
    const QString d = dir.path() + "/";
    EXPECT_EQ(listFiles(dir.path(), SourceTiff), QStringList({ d + "A.tif", d + "b.tif", d + "c.TIF", d + "d.tiff" }));
    EXPECT_EQ(listFiles(dir.path(), SourceJpeg), QStringList({ d + "e.jpg" }));
    EXPECT_EQ(listFiles(dir.path(), SourceProject), QStringList({ d + "f.obxx" }));
    EXPECT_EQ(listFiles(dir.path(), SourceRaw), QStringList({ d + "g.NEF" }));
    EXPECT_TRUE(listFiles(dir.path(), SourceHdr).isEmpty());
    EXPECT_TRUE(listFiles(dir.path(), 9).isEmpty());
}

// Numbered exposures in numeric order, so that a run of three per series groups
// IMG_8 to IMG_10 and IMG_11 to IMG_13 (plain name order put IMG_13 before IMG_8).
TEST(BatchSeries, ListsNumberedFilesInNumericOrder)
{
    struct Case {
        QStringList names; // as written
        QStringList expected; // as listed
    };
    for (Case const& c : std::initializer_list<Case> {
             { { "IMG_10.jpg", "IMG_8.jpg", "IMG_13.jpg", "IMG_9.jpg", "IMG_12.jpg", "IMG_11.jpg" },
                 { "IMG_8.jpg", "IMG_9.jpg", "IMG_10.jpg", "IMG_11.jpg", "IMG_12.jpg", "IMG_13.jpg" } },
             { { "shot100.jpg", "shot99.jpg", "Shot2.jpg", "shot1.jpg" },
                 { "shot1.jpg", "Shot2.jpg", "shot99.jpg", "shot100.jpg" } },
             { { "IMG_0010.jpg", "IMG_0009.jpg" }, { "IMG_0009.jpg", "IMG_0010.jpg" } } }) {
        QTemporaryDir dir;
        for (QString const& name : c.names)
            touch(dir.filePath(name));
        QStringList expected;
        for (QString const& name : c.expected)
            expected << dir.filePath(name);
        EXPECT_EQ(listFiles(dir.path(), SourceJpeg), expected) << c.names.join(' ').toStdString();
    }
}

TEST(BatchSeries, SeriesCount)
{
    struct Case {
        int files;
        int exposures;
        int expected;
    };
    // A length that does not divide the count, or none at all, is refused: never a
    // negative or infinite count.
    for (Case c : std::initializer_list<Case> {
             { 6, 3, 2 }, { 7, 7, 1 }, { 7, 3, -1 }, { 10, 1, 10 }, { 6, 0, -1 }, { 6, -3, -1 }, { 3, 6, -1 } })
        EXPECT_EQ(seriesCount(c.files, c.exposures), c.expected) << c.files << " / " << c.exposures;
}

TEST(BatchSeries, ResultNameFromTheLastFileInNumericOrder)
{
    EXPECT_EQ(resultName({ "/s/IMG_0010.NEF", "/s/IMG_0011.NEF", "/s/IMG_0012.NEF" }), "IMG_0012-HDR(3)");
    EXPECT_EQ(resultName({ "/s/IMG_10.jpg", "/s/IMG_9.jpg" }), "IMG_10-HDR(2)");
    EXPECT_EQ(resultName({ "/s/view.exr" }), "view-HDR");
    // The complete base name: names that share the part before their first dot stay apart
    // (the part up to the first dot gave "shot-HDR" for both).
    EXPECT_EQ(resultName({ "/s/shot.1.jpg" }), "shot.1-HDR");
    EXPECT_EQ(resultName({ "/s/shot.2.jpg" }), "shot.2-HDR");
    EXPECT_EQ(resultName({}), "");
}

TEST(BatchSeries, NumberNames)
{
    EXPECT_EQ(numberName(0, 12), "001");
    EXPECT_EQ(numberName(11, 12), "012");
    EXPECT_EQ(numberName(998, 999), "999");
    EXPECT_EQ(numberName(0, 1000), "0001");
    EXPECT_EQ(numberName(999, 1000), "1000");
    EXPECT_EQ(numberName(0, 10000), "00001");
    EXPECT_EQ(numberName(0, 100000), "000001");
}

TEST(BatchSeries, SafeFileNames)
{
    struct Case {
        char const* name;
        char const* safe;
    };
    for (Case c : std::initializer_list<Case> { { "Night", "Night" }, { "Sky/Dusk", "Sky_Dusk" },
             { "a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i" }, { "..", "_." }, { ".hidden", "_hidden" }, { "", "_" },
             { "  ", "_" }, { "tab\there", "tab_here" }, { "Über Ñ", "Über Ñ" } })
        EXPECT_EQ(safeFileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.safe)) << c.name;
}

TEST(BatchSeries, PresetSuffixes)
{
    EXPECT_TRUE(presetSuffixes({}).isEmpty());
    EXPECT_EQ(presetSuffixes({ { "Night", false } }), QStringList({ "" }));
    EXPECT_EQ(presetSuffixes({ { "Mine", true }, { "Night", false }, { "Sky/Dusk", false } }),
        QStringList({ "_[current]", "_Night", "_Sky_Dusk" }));
    // Two names that become the same file name keep apart.
    EXPECT_EQ(presetSuffixes({ { "a/b", false }, { "a_b", false }, { "a:b", false } }),
        QStringList({ "_a_b", "_a_b_2", "_a_b_3" }));
}

TEST(BatchSeries, OutputsPerFormat)
{
    struct Case {
        int format;
        QStringList suffixes;
        QString project;
        QStringList images;
    };
    const QString d = "/out/";
    const std::vector<Case> cases = {
        { Jpeg, { "" }, "", { d + "S.jpg" } },
        { Jpeg, { "_[current]", "_Night" }, "", { d + "S_[current].jpg", d + "S_Night.jpg" } },
        { Tiff8, { "" }, "", { d + "S.tif" } },
        { Tiff16, { "_a", "_b" }, "", { d + "S_a.tif", d + "S_b.tif" } },
        { Project, { "" }, d + "S.obxx", {} },
        { ProjectJpeg, { "" }, d + "S.obxx", { d + "S.jpg" } },
        { ProjectTiff8, { "_a", "_b" }, d + "S.obxx", { d + "S_a.tif", d + "S_b.tif" } },
        { ProjectTiff16, { "" }, d + "S.obxx", { d + "S.tif" } },
    };
    for (Case const& c : cases) {
        OutputNames names("/out", {});
        const SeriesOutputs out = names.reserve("S", c.format, c.suffixes);
        EXPECT_EQ(out.base, d + "S") << c.format;
        EXPECT_EQ(out.project, c.project) << c.format;
        EXPECT_EQ(out.images, c.images) << c.format;
    }
}

// A run's names never meet: a name produced before in the run, or a source file of the
// run, moves the series to a numbered name instead of being overwritten (the results of
// the earlier series, or the sources, were overwritten while the run counted them).
TEST(BatchSeries, NamesNeverCollideWithinARun)
{
    const QString src = "/pictures";
    const QStringList sources = { src + "/a.obxx", src + "/001.jpg", src + "/b.obxx" };
    OutputNames inSource(src, sources);
    // A project source saved as project and JPEG into its own folder.
    EXPECT_EQ(inSource.reserve("a", ProjectJpeg, { "" }).project, src + "/a_2.obxx");
    // Only the JPEG would meet a source: the whole series moves.
    SeriesOutputs numbered = inSource.reserve("001", Jpeg, { "" });
    EXPECT_EQ(numbered.base, src + "/001_2");
    EXPECT_EQ(numbered.images, QStringList({ src + "/001_2.jpg" }));
    // The same name twice in one run, and a third time.
    OutputNames names("/out", {});
    EXPECT_EQ(names.reserve("IMG-HDR(3)", Jpeg, { "_[current]", "_Night" }).images,
        QStringList({ "/out/IMG-HDR(3)_[current].jpg", "/out/IMG-HDR(3)_Night.jpg" }));
    EXPECT_EQ(names.reserve("IMG-HDR(3)", Jpeg, { "_[current]", "_Night" }).base, "/out/IMG-HDR(3)_2");
    EXPECT_EQ(names.reserve("IMG-HDR(3)", Jpeg, { "_[current]", "_Night" }).base, "/out/IMG-HDR(3)_3");
    // Another kind of file of the same name does not collide.
    EXPECT_EQ(names.reserve("IMG-HDR(3)", Tiff8, { "_[current]" }).base, "/out/IMG-HDR(3)");
    // Paths are compared in their clean absolute form.
    OutputNames dotted("/out/./sub/..", { "/out/x.jpg" });
    EXPECT_EQ(dotted.reserve("x", Jpeg, { "" }).base, "/out/./sub/../x_2");
}
