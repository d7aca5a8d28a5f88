/*
 * Turns lists of command line words into CommandLine records and compares the fields, the error
 * text and the resolved file paths with what is expected. Each test gets its own temporary folder,
 * filled before the test body runs, and hands it to the parser as the folder that relative names
 * start from. Most rules sit in one table, where each row gives the words, the expected outcome
 * and an optional closer look at the record. Separate tests cover lists without arguments, an
 * output name derived without -q, and resetting a used record.
 */
#include "App/CommandLine.h"

#include "QtPrinters.h"

#include "Presets/Presets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A folder of empty source files; lines are parsed as if started there, while this process
// runs somewhere else.
class CommandLineTest : public ::testing::Test {
protected:
    // Builds the files that the table's rows rely on. The sub folder has to exist before
    // sub/IMG_1.jpg is touched, because opening a QFile for writing does not create missing
    // folders.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // With equal folders, a parser that resolved names against the process's own folder would
        // pass unnoticed.
        ASSERT_NE(QDir::currentPath(), folder.path());
        QDir(folder.path()).mkpath("sub");
        // A folder with a picture's suffix: it exists and its name looks right, so only a check
        // for a regular file refuses it.
        QDir(folder.path()).mkpath("dir.jpg");
        for (const char* name :
            { "a.jpg", "b.hdr", "c.txt", "img1.jpg", "img2.jpg", "img10.jpg", "p.obxx", "sub/IMG_1.jpg", "editor.sh" })
            touch(name);
        // A second name for a.jpg, used to show that an output path is recognised as a source
        // through a link as well.
        ASSERT_TRUE(QFile::link(path("a.jpg"), path("link.jpg")));
    }

    // A failed open ends only this helper, not SetUp; the failure is still recorded against the
    // test.
    void touch(QString const& name)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QString path(QString const& name) const { return folder.path() + "/" + name; }

    // Puts the program's path in front, as in a real argument list, so words holds only what
    // follows it. With deriveOutput left false, an output name can be derived only because the
    // words ask for it.
    CommandLine parse(QStringList const& words, bool deriveOutput = false) const
    {
        return CommandLine(QStringList { "/usr/bin/ombrix-pro" } + words, deriveOutput, folder.path());
    }

    QTemporaryDir folder;
};

TEST_F(CommandLineTest, EmptyListsHaveNoArguments)
{
    for (QStringList const& list : { QStringList {}, QStringList { "" }, QStringList { "/usr/bin/ombrix-pro" } }) {
        // Built directly rather than through parse(), which would add the program's path and hide
        // the first two lists.
        const CommandLine line(list, false, folder.path());
        EXPECT_TRUE(line.noArguments);
        EXPECT_TRUE(line.valid);
        EXPECT_FALSE(line.hasOptions);
        EXPECT_TRUE(line.files.isEmpty());
        EXPECT_EQ(line.preset, Presets::Default());
        // Null, not merely empty, is what marks that no output was chosen.
        EXPECT_TRUE(line.outputPath.isNull());
    }
}

// One row of the table. The files are listed in the order expected after parsing, which may differ
// from the order of the words, and they are compared for refused lines too: those accepted before
// the error stay in the record. An empty check means that the common comparisons are enough.
struct Case {
    const char* name;
    QStringList words;
    bool valid;
    QString error;
    QStringList files; // relative to the folder
    std::function<void(CommandLine const&, QString const& folder)> check;
};

TEST_F(CommandLineTest, ParseTable)
{
    // Derived output names end in the preset's name, so it is looked up here instead of being
    // spelled out in the rows.
    const QString preset = Presets::Default()->name;
    // Messages about the output file quote its full path: "sub/../a.jpg" is reported as a.jpg in
    // this folder, while the link is reported under its own name.
    const QString f = folder.path();
    const std::vector<Case> cases {
        { "option words ignore case", { "-DA", "-Dd", "-PM", "-SRGB" }, true, {}, {},
            [](CommandLine const& l, QString const&) {
                EXPECT_FALSE(l.alignImages);
                EXPECT_FALSE(l.removeGhosts);
                EXPECT_TRUE(l.panoramaMode);
                EXPECT_TRUE(l.convertToSrgb);
                EXPECT_TRUE(l.hasOptions);
                EXPECT_FALSE(l.processingOptions); // no files: the second pass does not run
            } },
        { "a value is taken unchanged", { "-o", "-Q" }, true, {}, {},
            [](CommandLine const& l, QString const& f) {
                // The word after -o is its value even when it looks like an option, so -Q becomes
                // a file name and does not switch on quiet.
                EXPECT_EQ(l.outputPath, f + "/-Q");
                EXPECT_FALSE(l.quiet);
            } },
        { "options only", { "-night", "-x2" }, true, {}, {},
            [](CommandLine const& l, QString const&) {
                EXPECT_TRUE(l.hasOptions);
                EXPECT_FALSE(l.processingOptions);
                EXPECT_EQ(l.preset, Presets::night());
                // The factor is one over the option's number: -x2 gives 1/2.
                EXPECT_EQ(l.scaleFactor, 0.5f);
            } },
        { "help stops before the files", { "-h", "missing.jpg" }, true, {}, {},
            [](CommandLine const& l, QString const&) { EXPECT_TRUE(l.help); } },
        { "help spellings", { "/HELP", "--help", "/h" }, true, {}, {},
            [](CommandLine const& l, QString const&) { EXPECT_TRUE(l.help); } },
        { "unknown option is quoted lower-cased", { "a.jpg", "-Foo" }, false,
            "Invalid \"-foo\" command line parameter.", {}, {} },
        { "no -x9", { "-x9" }, false, "Invalid \"-x9\" command line parameter.", {}, {} },
        { "numeric file order", { "img10.jpg", "img2.jpg", "img1.jpg" }, true, {},
            { "img1.jpg", "img2.jpg", "img10.jpg" },
            [](CommandLine const& l, QString const&) { EXPECT_FALSE(l.hasOptions); } },
        { "the HDR stop: later words are not examined", { "a.jpg", "b.hdr", "c.jpg" }, true, {}, { "a.jpg", "b.hdr" },
            {} },
        { "a project stops the second pass too", { "p.obxx", "missing.jpg" }, true, {}, { "p.obxx" }, {} },
        { "missing source, quoted unchanged", { "a.jpg", "Missing.JPG" }, false, "\"Missing.JPG\" file does not exist.",
            { "a.jpg" }, {} },
        { "a folder is no source file", { "dir.jpg" }, false, "\"dir.jpg\" file does not exist.", {}, {} },
        { "unsupported kind", { "c.txt" }, false, "Unsupported input file format.", {}, {} },
        { ".tif implies 16-bit", { "-o", "out.tif", "a.jpg" }, true, {}, { "a.jpg" },
            [](CommandLine const& l, QString const& f) {
                EXPECT_EQ(l.outputPath, f + "/out.tif");
                EXPECT_TRUE(l.tiffFormat);
                EXPECT_TRUE(l.depth16);
            } },
        { "-tiff8 keeps a .tif output 8-bit", { "-tiff8", "-o", "out.TIFF", "a.jpg" }, true, {}, { "a.jpg" },
            [](CommandLine const& l, QString const&) {
                EXPECT_TRUE(l.tiffFormat);
                // The .TIFF suffix selects the format, but the explicit -tiff8 wins over the 16
                // bits that such a suffix implies otherwise.
                EXPECT_FALSE(l.depth16);
            } },
        { "-tiff16 and a later -jpeg", { "-tiff16", "-jpeg" }, true, {}, {},
            [](CommandLine const& l, QString const&) {
                // -jpeg does not undo an earlier TIFF choice, although it comes later on the line.
                EXPECT_TRUE(l.tiffFormat);
                EXPECT_TRUE(l.depth16);
            } },
        { "quiet derives the output", { "-q", "sub/IMG_1.jpg" }, true, {}, { "sub/IMG_1.jpg" },
            [preset](CommandLine const& l, QString const& f) {
                EXPECT_TRUE(l.quiet);
                // The result goes beside the source, not into the starting folder, and a single
                // source gets no count in its name.
                EXPECT_EQ(l.outputPath, f + "/sub/IMG_1-HDR_" + preset + ".jpg");
            } },
        { "derived output of a series", { "-q", "-tiff8", "img1.jpg", "img10.jpg", "img2.jpg" }, true, {},
            { "img1.jpg", "img2.jpg", "img10.jpg" },
            [preset](CommandLine const& l, QString const& f) {
                // The name comes from the last file after sorting, with the number of sources in
                // brackets. The words end in img2.jpg, but in numeric order img10.jpg is last of
                // the three, hence img10-HDR(3).
                EXPECT_EQ(l.outputPath, f + "/img10-HDR(3)_" + preset + ".tif");
            } },
        { "no derived output without -q", { "a.jpg" }, true, {}, { "a.jpg" },
            [](CommandLine const& l, QString const&) { EXPECT_TRUE(l.outputPath.isNull()); } },
        { "-n5 is a processing option", { "-n5", "a.jpg", "img1.jpg" }, true, {}, { "a.jpg", "img1.jpg" },
            [](CommandLine const& l, QString const&) {
                EXPECT_TRUE(l.processingOptions);
                EXPECT_TRUE(l.alignImages);
                EXPECT_TRUE(l.removeGhosts);
                EXPECT_TRUE(l.autoLuminance);
                EXPECT_FALSE(l.panoramaMode);
                EXPECT_EQ(l.scaleFactor, 1.0f);
            } },
        { "-dal", { "-dal", "a.jpg" }, true, {}, { "a.jpg" },
            [](CommandLine const& l, QString const&) {
                EXPECT_FALSE(l.autoLuminance);
                EXPECT_TRUE(l.processingOptions);
            } },
        { "-srgb is no processing option", { "-srgb", "a.jpg" }, true, {}, { "a.jpg" },
            [](CommandLine const& l, QString const&) { EXPECT_FALSE(l.processingOptions); } },
        { "-x1, -jpeg and -default leave earlier choices", { "-x4", "-x1", "-ldr", "-default", "-x8" }, true, {}, {},
            [](CommandLine const& l, QString const&) {
                // -x8 replaces the 0.25 of -x4 with 1/8; multiplying the two would give 0.03125.
                EXPECT_EQ(l.scaleFactor, 0.125f);
                EXPECT_EQ(l.preset, Presets::ldr());
            } },
        { "preset names ignore case", { "-preset", "NIGHT", "a.jpg" }, true, {}, { "a.jpg" },
            [](CommandLine const& l, QString const&) { EXPECT_EQ(l.preset, Presets::night()); } },
        { "unknown preset keeps its case", { "-preset", "NoSuch" }, false, "Preset \"NoSuch\" does not exist.", {},
            [](CommandLine const& l, QString const&) { EXPECT_EQ(l.preset, Presets::Default()); } },
        { "editor relative to the folder", { "-ee", "editor.sh", "a.jpg" }, true, {}, { "a.jpg" },
            [](CommandLine const& l, QString const& f) { EXPECT_EQ(l.externalEditor, f + "/editor.sh"); } },
        { "missing editor", { "-ee", "no-editor" }, false, "External editor does not exist.", {}, {} },
        { "a value option at the end swallows no file", { "a.jpg", "-o" }, true, {}, { "a.jpg" },
            [](CommandLine const& l, QString const&) { EXPECT_TRUE(l.outputPath.isNull()); } },
        { "output path equal to a source", { "-o", "a.jpg", "img1.jpg", "a.jpg" }, false,
            "The output file \"" + f + "/a.jpg\" is one of the source files.", { "a.jpg", "img1.jpg" }, {} },
        { "output path naming a source another way", { "-o", "sub/../a.jpg", "a.jpg" }, false,
            "The output file \"" + f + "/a.jpg\" is one of the source files.", { "a.jpg" }, {} },
        { "output path linked to a source", { "a.jpg", "-o", "link.jpg" }, false,
            "The output file \"" + f + "/link.jpg\" is one of the source files.", { "a.jpg" }, {} },
        { "absolute paths stay as given", { "-o", f + "/sub/out.jpg", f + "/sub/IMG_1.jpg" }, true, {},
            { "sub/IMG_1.jpg" },
            [](CommandLine const& l, QString const& f) { EXPECT_EQ(l.outputPath, f + "/sub/out.jpg"); } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = parse(c.words);
        EXPECT_EQ(line.valid, c.valid);
        // Rows without an error hold a null string, which QString treats as equal to an empty one.
        EXPECT_EQ(line.errorMessage, c.error);
        EXPECT_FALSE(line.noArguments);
        QStringList expected;
        // The record holds full paths, so the row's short names are completed before comparing.
        for (QString const& name : c.files)
            expected << path(name);
        EXPECT_EQ(line.files, expected);
        // Calling an empty std::function would throw.
        if (c.check)
            c.check(line, f);
    }
}

TEST_F(CommandLineTest, DeriveOutputWithoutQuiet)
{
    // The constructor's flag alone is enough to derive a name, and it must not make the run quiet
    // as -q does.
    const CommandLine line = parse({ "-landscape", "a.jpg" }, true);
    EXPECT_EQ(line.outputPath, path("a-HDR_" + Presets::landscape()->name + ".jpg"));
    EXPECT_FALSE(line.quiet);
}

TEST_F(CommandLineTest, ClearRestoresTheEmptyRecord)
{
    // The words move quiet, scale, preset, files and the derived output path away from their
    // defaults, so each check below shows that clear() really reset something.
    CommandLine line = parse({ "-q", "-x2", "-night", "a.jpg" });
    // Set by hand, so that both flags are known to be on before clearing.
    line.imageFromLine = line.taken = true;
    line.clear();
    EXPECT_TRUE(line.valid);
    EXPECT_TRUE(line.noArguments);
    EXPECT_FALSE(line.imageFromLine);
    EXPECT_FALSE(line.taken);
    EXPECT_FALSE(line.quiet);
    EXPECT_EQ(line.scaleFactor, 1.0f);
    EXPECT_EQ(line.preset, Presets::Default());
    EXPECT_TRUE(line.files.isEmpty());
    EXPECT_TRUE(line.outputPath.isNull());
}

} // namespace
