/*
 * Checks that presets survive the trip to an XML document and back, which documents the reader
 * refuses, and what saving or removing a preset does to files on disk. Many cases start from a
 * document the writer itself made from a filled preset, change one thing in its DOM tree, write it
 * to a temporary file and read that with a new XmlPreset, whose isNull() gives the verdict. The
 * PresetFile tests save by name instead, so each makes a TempHome first to set where the preset
 * folder lies. Two tests change state of the whole process, the umask and the file-size limit with
 * its signal, for the length of their saves.
 */
#include "PresetTestSupport.h"

#include "Presets/Presets.h"
#include "Presets/XmlPreset.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace PresetTest;

namespace {

// A file that cannot be opened gives an empty array, so a comparison with expected content fails
// instead of stopping the test.
QByteArray fileBytes(QString const& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE leaves only this function when the open fails; the calling test is marked failed but
// runs on. The bytes reach the disk when f is closed on return.
void writeFile(QString const& path, QByteArray const& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A preset's document with one edit applied by the caller.
QByteArray editedDocument(std::function<void(QDomElement& root, QDomElement& preset)> edit)
{
    // Starting from the writer's own output means that a refusal in a case comes from the edit and
    // not from a slip in hand-written XML.
    XmlPreset xml(fullPreset("Edited", 0));
    QTemporaryDir dir;
    const QString path = dir.filePath("x.prs");
    EXPECT_TRUE(xml.save(path));
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(fileBytes(path)));
    QDomElement root = doc.documentElement();
    QDomElement preset = root.firstChildElement("Preset");
    // QDomElement is a handle to a node in doc, so what the caller changes through these two shows
    // up in doc.toByteArray() below.
    edit(root, preset);
    return doc.toByteArray(1);
}

// The reader is built while the temporary folder still exists and is returned after the folder is
// deleted, so callers can rely only on what the constructor read.
std::unique_ptr<XmlPreset> readDocument(QByteArray const& bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("r.prs");
    writeFile(path, bytes);
    return std::make_unique<XmlPreset>(path);
}

// The allowed error is relative above 1 and absolute below it: a coordinate of 200 may differ by
// 0.0002, one of 0.5 by 0.000001. The size check comes first and returns, so the loop never
// indexes past the end of b.
void expectFloatClose(std::vector<PointLCH> const& a, std::vector<PointLCH> const& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // Attributes carry about six significant digits.
        EXPECT_NEAR(a[i].x, b[i].x, 1e-6 * std::max(1.0, std::fabs(b[i].x)));
        EXPECT_NEAR(a[i].y, b[i].y, 1e-6 * std::max(1.0, std::fabs(b[i].y)));
        EXPECT_NEAR(a[i].radius, b[i].radius, 1e-6f * std::max(1.0f, std::fabs(b[i].radius)));
    }
}

// Curve points get a plain absolute tolerance of 0.000001, with no scaling for large values.
void expectFloatClose(std::vector<QPointF> const& a, std::vector<QPointF> const& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i].x(), b[i].x(), 1e-6);
        EXPECT_NEAR(a[i].y(), b[i].y(), 1e-6);
    }
}

} // namespace

TEST(XmlPreset, WrittenAndReadBack)
{
    Preset p = fullPreset("My look", 2);
    // These coordinates have more digits than the file keeps: -0.123456789 cut to six digits is
    // -0.123457, off by about 0.0000002 and so within the tolerance. An exact comparison would
    // fail here.
    p.points[Preset::HueLightsPoints] = { PointLCH(1.0 / 3.0, -0.123456789, 0.0625f) };
    QTemporaryDir dir;
    const QString path = dir.filePath("p.prs");
    XmlPreset writer(p);
    EXPECT_FALSE(writer.isNull());
    ASSERT_TRUE(writer.save(path));
    const QByteArray bytes = fileBytes(path);
    EXPECT_TRUE(bytes.startsWith("<?xml version='1.0' encoding='UTF-8'?>\n<Ombrix version=\"2\">\n <Preset"));

    XmlPreset reader(path);
    ASSERT_FALSE(reader.isNull());
    const Preset r = reader;
    EXPECT_EQ(r.name, "My look");
    EXPECT_FALSE(r.predefined);
    EXPECT_TRUE(r.modified);
    for (int i = 0; i < MaskPreset::ParameterCount; ++i)
        EXPECT_EQ(r.parameters[i], p.parameters[i]) << i;
    // Parameters had to match exactly; points are compared with a tolerance because their text
    // form is rounded.
    expectFloatClose(r.curvePoints, p.curvePoints);
    expectFloatClose(r.curvePointsR, p.curvePointsR);
    expectFloatClose(r.curvePointsB, p.curvePointsB);
    EXPECT_TRUE(r.curvePointsG.empty());
    for (int j = 0; j < Preset::PointListCount; ++j) {
        expectFloatClose(r.points[j], p.points[j]);
        // Reading also sets the base values, exactly equal to the values just read, so a freshly
        // loaded preset starts out level with its base.
        EXPECT_EQ(r.basePoints[j], r.points[j]);
    }
    EXPECT_TRUE(r.masks.empty());
    EXPECT_TRUE(r.historyText.isNull());
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.opacity, 100);
    EXPECT_EQ(r.baseCurvePoints, r.curvePoints);
    // The two arrays share indexes only up to TintLights. From Saturation on, baseParameters runs
    // six places ahead, so parameters[Saturation] is matched by baseParameters[Saturation + 6].
    for (int i = 0; i <= MaskPreset::TintLights; ++i)
        EXPECT_EQ(r.baseParameters[i], r.parameters[i]);
    for (int i = MaskPreset::Saturation; i < MaskPreset::ParameterCount; ++i)
        EXPECT_EQ(r.baseParameters[i + 6], r.parameters[i]);

    // Written again and read, the same preset.
    const QString again = dir.filePath("q.prs");
    // The second trip is compared with r and not with p: r already holds the rounded numbers, so
    // writing it again must lose nothing more.
    ASSERT_TRUE(XmlPreset(r).save(again));
    XmlPreset second(again);
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(Preset(second).equals(r));
}

// A preset written over a file keeps the file's permission bits; a new one gets the usual mode.
TEST(XmlPreset, ReplacedFileKeepsItsPermissions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.prs");
    // The mask is fixed so that the mode of a new file does not depend on the environment: 0666
    // without the bits of 022 is 0644.
    const mode_t oldMask = ::umask(022);
    const auto modeOf = [&path] {
        struct stat st;
        // The mask 07777 drops the file type bits. A failed stat gives mode_t(-1), which matches
        // none of the expected modes.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
    };
    ASSERT_TRUE(XmlPreset(fullPreset("First", 0)).save(path));
    EXPECT_EQ(modeOf(), mode_t(0644));
    // Both modes differ from the 0644 a new file gets, so a save that swapped in a fresh file
    // without carrying the bits over would be noticed.
    for (mode_t mode : { 0600, 0640 }) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        ASSERT_TRUE(XmlPreset(fullPreset("Again", 1)).save(path));
        EXPECT_EQ(modeOf(), mode);
        // The name shows that the content was really replaced, not just that the mode stayed.
        EXPECT_EQ(Preset(XmlPreset(path)).name, "Again");
    }
    ::umask(oldMask);
}

TEST(XmlPreset, EmptyListsGiveChildlessElements)
{
    Preset p("Plain");
    // Only this list is emptied; curvePointsR keeps the two points a new preset has, which shows
    // below that filled and empty lists are told apart.
    p.curvePoints.clear();
    QTemporaryDir dir;
    const QString path = dir.filePath("p.prs");
    ASSERT_TRUE(XmlPreset(p).save(path));
    const QByteArray bytes = fileBytes(path);
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(bytes));
    QDomElement preset = doc.documentElement().firstChildElement("Preset");
    EXPECT_FALSE(preset.firstChildElement("Brightness").isNull());
    EXPECT_FALSE(preset.firstChildElement("Brightness").hasChildNodes());
    EXPECT_EQ(preset.firstChildElement("Brightness").attribute("lvalue"), "0");
    // The element must be there even without points, because the reader refuses a document in
    // which a curve element is missing (the "missing curve" case below).
    EXPECT_FALSE(preset.firstChildElement("CurvePoints").isNull());
    EXPECT_FALSE(preset.firstChildElement("CurvePoints").hasChildNodes());
    EXPECT_EQ(preset.firstChildElement("CurvePointsR").childNodes().size(), 2);
    XmlPreset reader(path);
    ASSERT_FALSE(reader.isNull());
    const Preset r = reader;
    EXPECT_TRUE(r.curvePoints.empty());
    EXPECT_EQ(r.curvePointsR.size(), 2u);
    for (auto const& list : r.points)
        EXPECT_TRUE(list.empty());
    EXPECT_TRUE(r.predefined);
    EXPECT_FALSE(r.modified);
}

// One change to a good document and its expected outcome. edit gets the root element first and the
// Preset element second; readable says whether the result must still load.
struct XmlCase {
    const char* what;
    std::function<void(QDomElement&, QDomElement&)> edit;
    bool readable;
};

class XmlReading : public ::testing::TestWithParam<XmlCase> { };

TEST_P(XmlReading, AcceptsOrRejects)
{
    auto reader = readDocument(editedDocument(GetParam().edit));
    // The generated tests are told apart by index only, so the message carries the text that says
    // which case failed.
    EXPECT_EQ(!reader->isNull(), GetParam().readable) << GetParam().what;
}

namespace {

// Gives a null element when there is no such child. Removing it or setting an attribute on it then
// changes nothing, so a misspelt name in a case that expects a refusal makes that case fail.
QDomElement element(QDomElement& preset, const char* name)
{
    return preset.firstChildElement(name);
}

// An unknown element nested levels deep below the preset element (itself 2 deep).
void nest(QDomElement& preset, int levels)
{
    // Each new element becomes the parent of the next, which makes a chain and not a row of
    // siblings. With 28 levels the deepest element is at 2 + 28 = 30.
    QDomElement parent = preset;
    for (int i = 0; i < levels; ++i)
        parent = parent.appendChild(parent.ownerDocument().createElement("Extra")).toElement();
}

// The value is passed as text so that words such as "nan" and "inf" reach the file as written. The
// check for a null point keeps a case from passing on a document that was never changed.
void setPointAttribute(QDomElement& preset, const char* list, const char* attribute, const char* value)
{
    QDomElement p = element(preset, "Contrast").firstChildElement(list).firstChildElement("Point");
    ASSERT_FALSE(p.isNull());
    p.setAttribute(attribute, value);
}

// Versions differ in strictness: the root must say exactly "2", while the preset's own version may
// be anything below 3 that is tried here, even -4. Text that is no number is tolerated in a
// parameter but a coordinate must be finite and in range; 1e60 fits a double yet is refused.
const XmlCase xmlCases[] = {
    { "unchanged", [](QDomElement&, QDomElement&) {}, true },
    { "root version 2.0", [](QDomElement& r, QDomElement&) { r.setAttribute("version", "2.0"); }, false },
    { "root version 3", [](QDomElement& r, QDomElement&) { r.setAttribute("version", "3"); }, false },
    { "root without version", [](QDomElement& r, QDomElement&) { r.removeAttribute("version"); }, false },
    { "preset version 3", [](QDomElement&, QDomElement& p) { p.setAttribute("version", 3); }, false },
    { "preset version 0", [](QDomElement&, QDomElement& p) { p.setAttribute("version", 0); }, true },
    { "preset version -4", [](QDomElement&, QDomElement& p) { p.setAttribute("version", -4); }, true },
    { "no modified", [](QDomElement&, QDomElement& p) { p.removeAttribute("modified"); }, false },
    { "version 2 without WhitePoint", [](QDomElement&, QDomElement& p) { p.removeChild(element(p, "WhitePoint")); },
        false },
    { "version 1 without WhitePoint and BlackPoint",
        [](QDomElement&, QDomElement& p) {
            // The lower version is what makes the two missing elements acceptable; in a version 2
            // preset the lack of WhitePoint alone is refused.
            p.setAttribute("version", 1);
            p.removeChild(element(p, "WhitePoint"));
            p.removeChild(element(p, "BlackPoint"));
        },
        true },
    { "missing single", [](QDomElement&, QDomElement& p) { p.removeChild(element(p, "Shadows")); }, false },
    { "pair without lvalue", [](QDomElement&, QDomElement& p) { element(p, "Tint").removeAttribute("lvalue"); },
        false },
    { "missing curve", [](QDomElement&, QDomElement& p) { p.removeChild(element(p, "CurvePointsB")); }, false },
    { "point without radius",
        [](QDomElement&, QDomElement& p) {
            // A point that lacks an attribute spoils the whole document, whereas the next case
            // drops the entire list and still loads.
            QDomElement point = element(p, "Contrast").firstChildElement("LightsPoints").firstChildElement("Point");
            point.removeAttribute("radius");
        },
        false },
    { "missing LightsPoints",
        [](QDomElement&, QDomElement& p) {
            QDomElement c = element(p, "Contrast");
            c.removeChild(c.firstChildElement("LightsPoints"));
        },
        true },
    { "text value", [](QDomElement&, QDomElement& p) { element(p, "Lights").setAttribute("value", "abc"); }, true },
    { "nan coordinate", [](QDomElement&, QDomElement& p) { setPointAttribute(p, "LightsPoints", "y", "nan"); }, false },
    { "infinite radius", [](QDomElement&, QDomElement& p) { setPointAttribute(p, "LightsPoints", "radius", "inf"); },
        false },
    { "overflowing coordinate", [](QDomElement&, QDomElement& p) { setPointAttribute(p, "LightsPoints", "x", "1e60"); },
        false },
    { "infinite curve point",
        [](QDomElement&, QDomElement& p) {
            // Curve points sit directly under the preset and not inside a Contrast element, so
            // setPointAttribute cannot reach them.
            element(p, "CurvePoints").firstChildElement("Point").setAttribute("x", "-inf");
        },
        false },
    { "name with slash", [](QDomElement&, QDomElement& p) { p.setAttribute("name", "../evil"); }, false },
    { "name dot dot", [](QDomElement&, QDomElement& p) { p.setAttribute("name", ".."); }, false },
    { "hidden name", [](QDomElement&, QDomElement& p) { p.setAttribute("name", ".hidden"); }, false },
    { "empty name", [](QDomElement&, QDomElement& p) { p.setAttribute("name", ""); }, false },
    { "backslash name", [](QDomElement&, QDomElement& p) { p.setAttribute("name", "a\\b"); }, false },
    // Unknown elements are ignored, down to 32 levels; deeper nesting is not a preset's.
    { "unknown element 30 deep", [](QDomElement&, QDomElement& p) { nest(p, 28); }, true },
    { "unknown element 33 deep", [](QDomElement&, QDomElement& p) { nest(p, 31); }, false },
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, XmlReading, ::testing::ValuesIn(xmlCases));

// Goes beyond the accept-or-reject cases and checks which values the reader fills in when it lets
// something pass.
TEST(XmlPreset, TolerantValues)
{
    auto reader = readDocument(editedDocument([](QDomElement&, QDomElement& p) {
        // Any "2" here must count as true, so the flag is not limited to 0 and 1.
        p.setAttribute("predefined", "2");
        p.setAttribute("version", 1);
        element(p, "Lights").setAttribute("value", "abc");
        p.removeChild(element(p, "WhitePoint"));
        p.removeChild(element(p, "BlackPoint"));
        QDomElement c = element(p, "Contrast");
        c.removeChild(c.firstChildElement("LightsPoints"));
    }));
    ASSERT_FALSE(reader->isNull());
    const Preset r = *reader;
    EXPECT_TRUE(r.predefined);
    EXPECT_EQ(r.parameters[MaskPreset::Lights], 0);
    EXPECT_EQ(r.parameters[MaskPreset::WhitePoint], 0);
    EXPECT_EQ(r.parameters[MaskPreset::BlackPoint], 0);
    EXPECT_TRUE(r.points[Preset::ContrastLightsPoints].empty());
    // An untouched parameter keeps its value, so the zeros above come from the damaged entries
    // alone.
    EXPECT_EQ(r.parameters[MaskPreset::Shadows], fullPreset("x", 0).parameters[MaskPreset::Shadows]);
}

TEST(XmlPreset, BadFilesGiveNull)
{
    // In turn: XML cut off in the middle of a tag, no content at all, a well-formed document with
    // the wrong root, and a path where no file exists.
    EXPECT_TRUE(readDocument("<Ombrix version=\"2\"><Preset")->isNull());
    EXPECT_TRUE(readDocument("")->isNull());
    EXPECT_TRUE(readDocument("<Other version=\"2\"><Preset/></Other>")->isNull());
    EXPECT_TRUE(XmlPreset(QString("/nonexistent/none.prs")).isNull());
}

// What is not a small regular file is refused before it is read, with the reason: a FIFO
// no one writes to (its open waited for ever), a link to /dev/zero (read up to 2 GB), a
// folder and a preset padded to 2 MiB (read whole). A preset with Windows line ends reads.
TEST(XmlPreset, OnlySmallRegularFilesAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath("good.prs");
    ASSERT_TRUE(XmlPreset(fullPreset("Good", 0)).save(good));
    QByteArray padded = fileBytes(good);
    // A comment after the root element is still valid XML, so size is the only ground for refusal:
    // 2 << 20 is 2097152 spaces, twice the limit of 1048576 bytes.
    padded += "<!--" + QByteArray(2 << 20, ' ') + "-->";
    writeFile(dir.filePath("large.prs"), padded);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.prs")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("zero.prs")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.prs"));
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        { "fifo.prs", "a FIFO, not a file" },
        { "zero.prs", "a device, not a file" },
        { "folder.prs", "a folder, not a file" },
        { "large.prs", "more than the 1048576" },
    };
    for (auto const& c : cases) {
        XmlPreset read(dir.filePath(c.file));
        EXPECT_TRUE(read.isNull()) << c.file;
        // The reason for zero.prs must describe the device the link leads to, not the link.
        EXPECT_TRUE(read.why().contains(c.reason)) << c.file << ": " << read.why().toStdString();
    }

    QByteArray windows = fileBytes(good);
    windows.replace("\n", "\r\n");
    writeFile(dir.filePath("windows.prs"), windows);
    XmlPreset read(dir.filePath("windows.prs"));
    ASSERT_FALSE(read.isNull()) << read.why().toStdString();
    EXPECT_EQ(Preset(read).parameters[MaskPreset::Shadows], fullPreset("Good", 0).parameters[MaskPreset::Shadows]);
}

TEST(XmlPreset, FailedSaveKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.prs");
    writeFile(path, "old content");
    // Writes beyond a file-size limit fail (EFBIG), also for the super-user.
    struct rlimit saved;
    // The order matters: the default action of SIGXFSZ ends the process, so the signal is ignored
    // before the limit is lowered, and the handler comes back only after the limit is lifted. Only
    // the soft limit changes, which lets an ordinary user raise it again.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The old file's 11 bytes are already on disk; the new document is longer than 200 bytes, so
    // its save fails partway through.
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved_ = XmlPreset(fullPreset("Keep", 0)).save(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved_);
    EXPECT_EQ(fileBytes(path), QByteArray("old content"));
    // Hidden files are counted too, so a partly written temporary file left beside the old one
    // would show up as a second entry.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(PresetFile, SaveWritesNamedFileAndUpdatesBase)
{
    TempHome home;
    EXPECT_EQ(Presets::path().absolutePath(), home.presetFolder());
    Preset p("My look");
    p.parameters[MaskPreset::Clarity] = 42;
    p.points[Preset::HuePoints].push_back(PointLCH(0.5, 0.5, 0.2f));
    ASSERT_TRUE(p.save());
    // save() also moves the base up to the current values, so the preset no longer differs from
    // what is on disk.
    EXPECT_EQ(p.baseParameters[MaskPreset::Clarity], 42);
    EXPECT_EQ(p.basePoints[Preset::HuePoints].size(), 1u);
    const QString file = home.presetFolder() + "/My look.prs";
    XmlPreset reader(file);
    ASSERT_FALSE(reader.isNull());
    EXPECT_EQ(Preset(reader).parameters[MaskPreset::Clarity], 42);
    ASSERT_TRUE(p.remove());
    EXPECT_FALSE(QFileInfo::exists(file));
    // The second call finds no file to delete and reports failure.
    EXPECT_FALSE(p.remove());
}

TEST(PresetFile, NamesThatAreNotPlainFileNamesAreRefused)
{
    TempHome home;
    QDir().mkpath(home.presetFolder());
    // Files a bad name could reach.
    const QString outside = home.path() + "/Documents/Ombrix/victim.prs";
    writeFile(outside, "victim");
    writeFile(home.path() + "/Documents/Ombrix/Presets/.hidden.prs", "hidden");
    const char* names[] = { "../victim", "..", ".", ".hidden", "", "a/b", "/tmp/x", "a\\b" };
    for (const char* n : names) {
        // Braces are needed: with parentheses, Preset p(QString(n)) would declare a function named
        // p.
        Preset p { QString(n) };
        EXPECT_FALSE(p.save()) << n;
        EXPECT_FALSE(p.remove()) << n;
    }
    // The null character is added as a QChar because inside a plain C string it would end the name
    // at "bad".
    Preset nul(QString("bad") + QChar(0) + "name");
    EXPECT_FALSE(nul.save());
    EXPECT_FALSE(nul.remove());
    EXPECT_EQ(fileBytes(outside), QByteArray("victim"));
    EXPECT_EQ(fileBytes(home.path() + "/Documents/Ombrix/Presets/.hidden.prs"), QByteArray("hidden"));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/Documents/Ombrix/victim.prs.prs"));
}

// A link with a valid preset name must not let a save reach a file outside the preset folder; the
// save is refused and the link stays until it is removed.
TEST(PresetFile, LinkOutOfTheFolderIsNotWritten)
{
    TempHome home;
    QDir().mkpath(home.presetFolder());
    const QString outside = home.path() + "/outside.txt";
    writeFile(outside, "outside");
    ASSERT_TRUE(QFile::link(outside, home.presetFolder() + "/Link.prs"));
    Preset p("Link");
    EXPECT_FALSE(p.save());
    EXPECT_EQ(fileBytes(outside), QByteArray("outside"));
    // Removing deletes the link, not its target.
    EXPECT_TRUE(p.remove());
    EXPECT_EQ(fileBytes(outside), QByteArray("outside"));
}
