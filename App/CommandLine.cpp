/*
 * Turns an argument list into the fields of a CommandLine in two passes over the same words. The
 * first pass reads options with their values and refuses unknown ones, the second checks and
 * collects the source files, and both use the same word tests, so they agree on which words are
 * options. After the passes the files are sorted, a missing output path may be derived from the
 * last of them, and the output is compared with the sources. An error goes through fail() and ends
 * the parse at once, leaving the fields set so far as they are.
 */
#include "App/CommandLine.h"

#include "Imaging/Image.h"
#include "Presets/Presets.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace {

enum class Expect { Nothing, PresetName, OutputPath, EditorPath };

// "-x2" ... "-x8" give 2 ... 8; anything else 0.
int sizeDivisor(QString const& word)
{
    // "-x4" gives 4, which parse() turns into a scaleFactor of 0.25. "-x1" gives 0 here, so
    // isProcessingOption() names it separately and the scale stays at 1.
    if (word.size() == 3 && word.startsWith("-x") && word[2] >= '2' && word[2] <= '8')
        return word[2].digitValue();
    return 0;
}

bool isNoiseOption(QString const& word)
{
    // The length test keeps "-n12" out, which parse() then refuses as an invalid parameter.
    return word.size() == 3 && word.startsWith("-n") && word[2] >= '0' && word[2] <= '9';
}

bool isHelpOption(QString const& word)
{
    // The two forms with a slash are matched before a word is tried as a path, so "/h" is help and
    // not a file in the root folder.
    return word == "--help" || word == "/help" || word == "/h" || word == "-h";
}

// Options that choose how the series is loaded; any of them skips the load options dialog.
bool isProcessingOption(QString const& word)
{
    return word == "-da" || word == "-dd" || word == "-dal" || word == "-pm" || word == "-x1" || sizeDivisor(word) > 0
        || isNoiseOption(word);
}

bool isOtherOption(QString const& word)
{
    // "-preset", "-o" and "-ee" are absent because valueOption() has to be asked first; a word
    // listed here takes no value.
    static const QStringList words { "-q", "-srgb", "-jpeg", "-tiff8", "-tiff16", "-default", "-dramatic", "-soft",
        "-interior", "-landscape", "-ldr", "-natural", "-neutral", "-night" };
    return isHelpOption(word) || words.contains(word);
}

// Expects a lower-case word. The result says how the word after it is to be read.
Expect valueOption(QString const& word)
{
    if (word == "-preset")
        return Expect::PresetName;
    if (word == "-o")
        return Expect::OutputPath;
    if (word == "-ee")
        return Expect::EditorPath;
    return Expect::Nothing;
}

// An absolute path stays as given; a relative one is taken from folder.
QString resolvedPath(QString const& folder, QString const& word)
{
    if (QDir::isAbsolutePath(word))
        return word;
    return QDir::cleanPath(QDir(folder).absoluteFilePath(word));
}

// Numeric order (img2 before img10). In the C locale the collator ignores numeric mode,
// so a plain English collation stands in for it there.
void sortNumerically(QStringList& files)
{
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    collator.setNumericMode(true);
    std::sort(files.begin(), files.end(),
        [&collator](QString const& a, QString const& b) { return collator.compare(a, b) < 0; });
}

} // namespace

CommandLine::CommandLine()
    : preset(Presets::Default())
{
}

CommandLine::CommandLine(QStringList arguments, bool deriveOutput, QString const& workingFolder)
    : preset(Presets::Default())
{
    parse(std::move(arguments), deriveOutput, workingFolder.isEmpty() ? QDir::currentPath() : workingFolder);
}

void CommandLine::clear()
{
    *this = CommandLine();
}

bool CommandLine::fail(QString const& message)
{
    // The false returned is a convenience; parse() returns void, so each call there needs its own
    // return to stop the parse.
    valid = false;
    errorMessage = message;
    return false;
}

void CommandLine::parse(QStringList arguments, bool deriveOutput, QString const& folder)
{
    // An empty list has no program path to drop and simply counts as having no arguments.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    noArguments = arguments.isEmpty();

    // First pass: options and their values.
    Expect expect = Expect::Nothing;
    // Counts options and their values together. For "-preset Night a.jpg" it reaches 2 of 3 words,
    // which tells that a source file is left for the second pass.
    int optionWords = 0;
    for (QString const& word : arguments) {
        // The word after a value-taking option is its value whatever it looks like: "-o -q" names
        // an output file "-q" and does not set quiet.
        if (expect != Expect::Nothing) {
            ++optionWords;
            const Expect value = expect;
            expect = Expect::Nothing;
            if (value == Expect::PresetName) {
                PresetPtr named = Presets::preset(word);
                if (!named) {
                    fail(tr("Preset \"%1\" does not exist.").arg(word));
                    return;
                }
                preset = named;
            } else if (value == Expect::EditorPath) {
                externalEditor = resolvedPath(folder, word);
                if (!QFile::exists(externalEditor)) {
                    fail(tr("External editor does not exist."));
                    return;
                }
            } else {
                outputPath = resolvedPath(folder, word);
            }
            continue;
        }
        // Options match in any case, while paths and preset names keep the case of the original
        // word.
        const QString lower = word.toLower();
        expect = valueOption(lower);
        if (expect != Expect::Nothing) {
            ++optionWords;
            continue;
        }
        if (!isProcessingOption(lower) && !isOtherOption(lower)) {
            // A leading dash can only be an option, so a misspelt one is reported here and not as
            // a missing file. An empty word gets past this test and is refused in the second pass,
            // where it resolves to the folder itself, which is not a file.
            if (!lower.isEmpty() && lower.startsWith('-')) {
                fail(tr("Invalid \"%1\" command line parameter.").arg(lower));
                return;
            }
            continue; // a source file, examined below
        }
        ++optionWords;
        if (isHelpOption(lower))
            help = true;
        else if (lower == "-q")
            quiet = true;
        else if (lower == "-da")
            alignImages = false;
        else if (lower == "-dd")
            removeGhosts = false;
        else if (lower == "-dal")
            autoLuminance = false;
        else if (lower == "-pm")
            panoramaMode = true;
        else if (lower == "-srgb")
            convertToSrgb = true;
        else if (lower == "-tiff8")
            tiffFormat = true;
        else if (lower == "-tiff16")
            tiffFormat = depth16 = true;
        else if (sizeDivisor(lower) > 0)
            scaleFactor = 1.0f / float(sizeDivisor(lower));
        else if (lower == "-interior")
            preset = Presets::interior();
        else if (lower == "-landscape")
            preset = Presets::landscape();
        else if (lower == "-ldr")
            preset = Presets::ldr();
        else if (lower == "-natural")
            preset = Presets::natural();
        else if (lower == "-neutral")
            preset = Presets::neutral();
        else if (lower == "-night")
            preset = Presets::night();
        // "-x1", "-n0".."-n9", "-jpeg", "-default", "-dramatic" and "-soft" change nothing here.
    }

    // A ".tif" output means 16-bit TIFF unless "-tiff8" was given.
    if (!outputPath.isNull() && !tiffFormat && Image::isTiff(outputPath))
        tiffFormat = depth16 = true;
    // A value counts as well, but it can't occur without its option, so the test is right for
    // options alone.
    hasOptions = optionWords > 0;
    processingOptions = false;
    // With help requested the source words are not looked at, so a missing file does not replace
    // the help with an error.
    if (arguments.size() == optionWords || help)
        return;

    // Second pass: source files and processing options. A value-taking option that ended
    // the line leaves no state behind, so no source word is taken as its value.
    expect = Expect::Nothing;
    for (QString const& word : arguments) {
        if (expect != Expect::Nothing) {
            expect = Expect::Nothing;
            continue;
        }
        // No option can be invalid any more, as the first pass would have ended the parse; what is
        // not an option here is a source file.
        const QString lower = word.toLower();
        expect = valueOption(lower);
        if (expect != Expect::Nothing)
            continue;
        if (isProcessingOption(lower)) {
            processingOptions = true;
            continue;
        }
        if (isOtherOption(lower))
            continue;
        const QString path = resolvedPath(folder, word);
        if (!QFileInfo(path).isFile()) {
            fail(tr("\"%1\" file does not exist.").arg(word));
            return;
        }
        // Asked after the existence test, so that a mistyped name is reported as missing and not
        // as an unsupported format.
        if (!Image::isImage(word)) {
            fail(tr("Unsupported input file format."));
            return;
        }
        files.append(path);
        if (Image::isHdr(word) || Image::isObx(word))
            break;
    }

    // Sorting comes before the output name is derived: files.last() is then the highest number,
    // whatever the order on the line.
    sortNumerically(files);
    // Three files img1.jpg, img2.jpg and img10.jpg give "img10-HDR(3)_", the preset's name and
    // ".jpg", in the folder of img10.jpg. A single file gets "-HDR_" without a count. baseName()
    // stops at the first dot, so "shot.v2.jpg" contributes "shot".
    if (!files.isEmpty() && outputPath.isNull() && (quiet || deriveOutput)) {
        const QFileInfo last(files.last());
        const QString series = files.size() == 1 ? QString("-HDR_") : QString("-HDR(%1)_").arg(files.size());
        outputPath
            = last.absolutePath() + "/" + last.baseName() + series + preset->name + (tiffFormat ? ".tif" : ".jpg");
    }

    // Saving over a source would destroy an exposure of the series.
    const QString output = outputPath.isNull() ? QString() : QFileInfo(outputPath).canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist, and such an output can't be one
    // of the sources. For an existing one it resolves links and "..", so two spellings of the same
    // file still compare equal.
    if (!output.isEmpty()) {
        for (QString const& file : qAsConst(files)) {
            if (QFileInfo(file).canonicalFilePath() == output) {
                fail(tr("The output file \"%1\" is one of the source files.").arg(outputPath));
                return;
            }
        }
    }
}
