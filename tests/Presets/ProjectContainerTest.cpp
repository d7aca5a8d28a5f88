// Project containers of older versions, project files cut short at every byte, and
// saves into places that cannot take the file.
#include "PresetTestSupport.h"

#include "HDR-Engine/HDRImage.h"
#include "Presets/PresetHistory.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace PresetTest;

namespace {

constexpr int kStreamVersion = QDataStream::Qt_5_6;

QByteArray fileBytes(QString const& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(QString const& path, QByteArray const& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Tile t is uniform: Y = 6000 + 700 t, neutral colour, layers equal to Y, mask 3 at 90.
unsigned short tileLuminance(int t)
{
    return (unsigned short)(6000 + 700 * t);
}

// The HDR image stream of format version 1 (28 planes in row order) with the mask
// flags given; pixel 0 of a tile carries its values, the others repeat them.
void writeVersion1Stream(QDataStream& out, int w, int h, std::vector<int> const& flaggedSlots)
{
    const int tiles = ((w + 31) / 32) * ((h + 31) / 32);
    constexpr int tilesPerBatch = 4;
    out << qint32(w) << qint32(h) << qint32(1) << qint32(tilesPerBatch);
    for (int first = 0; first < tiles; first += tilesPerBatch) {
        const int n = std::min(tilesPerBatch, tiles - first);
        std::vector<QByteArray> planes(28, QByteArray(n * 1024, '\0'));
        for (int c = 0; c < n; ++c) {
            const unsigned short y = tileLuminance(first + c);
            const int at = c * 1024;
            planes[0][at] = char(y >> 8);
            planes[1][at] = char(y & 255);
            planes[2][at] = char(0x80); // Cr 32768
            planes[4][at] = char(0x80); // Cb 32768
            planes[16 + 2][at] = char(90);
        }
        out << qint32(first);
        for (QByteArray const& plane : planes)
            out << qCompress(plane, 9);
    }
    for (int k = 1; k <= 12; ++k)
        out << bool(std::find(flaggedSlots.begin(), flaggedSlots.end(), k) != flaggedSlots.end());
    out << IccProfile() << QByteArray();
}

template <class T> QByteArray blob(T const& object)
{
    return qCompress(bytesOf(object), 1);
}

// A whole project container as older builds wrote it.
QByteArray oldContainer(qint32 version, int w, int h, std::vector<int> const& streamFlags, Preset const& preset,
    PresetHistory const& history)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    QImage preview(8, 6, QImage::Format_RGB32);
    preview.fill(Qt::darkCyan);
    out << version << preview;
    writeVersion1Stream(out, w, h, streamFlags);
    out << blob(preset) << blob(history);
    return bytes;
}

// A preset with a disabled mask preset in slot 2 and an enabled one in slot 7.
Preset maskedPreset()
{
    Preset p = fullPreset("Old project", 0);
    p.masks.push_back(mask(2, 1));
    p.masks.push_back(mask(7, 2));
    return p;
}

std::shared_ptr<HDRImage> smallImage(int w, int h)
{
    Buffer2D<PointHDR> b(w, h);
    for (int t = 0; t < b.tilesCount(); ++t)
        for (int i = 0; i < 1024; ++i) {
            PointHDR p;
            std::memset(&p, 0, sizeof p);
            p.Y = (unsigned short)(4000 + 37 * i + 900 * t);
            p.layer0 = p.layer1 = p.layer2 = p.detail = p.Y;
            p.Cr = (unsigned short)(32768 + 11 * (i & 31));
            p.Cb = (unsigned short)(32768 - 7 * (i >> 5));
            p.masks[1] = (unsigned char)(i & 255);
            b.tile(t).data[i] = p;
        }
    auto image = std::make_shared<HDRImage>(b, false);
    image->setMaskInit(2, true);
    image->normalizeForCompressing();
    return image;
}

std::shared_ptr<PresetHistory> smallHistory()
{
    auto h = std::make_shared<PresetHistory>();
    h->addPreset(std::make_shared<Preset>(fullPreset("A", 1)));
    h->addMaskPreset(2, mask(2, 1));
    h->setSelectedPreset(0);
    return h;
}

std::vector<bool> flags(HDRImage const& image)
{
    std::vector<bool> on;
    for (int k = 1; k <= 12; ++k)
        on.push_back(image.isMaskInit(k));
    return on;
}

std::vector<bool> flagsOf(std::vector<int> const& numbers)
{
    std::vector<bool> on(12, false);
    for (int k : numbers)
        on[size_t(k - 1)] = true;
    return on;
}

} // namespace

TEST(ProjectContainer, OldVersionsReadTheOldStreamAndVersion1SetsMaskFlags)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Preset preset = maskedPreset();
    const PresetHistory history = *smallHistory();
    // The image stream flags slot 5; only a version-1 container adds the slots of the preset's masks.
    const struct {
        qint32 version;
        std::vector<int> expected;
    } cases[] = {
        { 1, { 2, 5, 7 } },
        { 2, { 5 } },
        { 0, { 5 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.version);
        const QString path = dir.filePath(QString("v%1.obxx").arg(c.version));
        ASSERT_TRUE(writeBytes(path, oldContainer(c.version, 70, 40, { 5 }, preset, history)));
        const QByteArray before = fileBytes(path);
        auto loaded = HDRImage::fromFile(path);
        ASSERT_EQ(loaded->width(), 70) << loaded->errorText.toStdString();
        EXPECT_EQ(loaded->height(), 40);
        EXPECT_TRUE(loaded->errorText.isEmpty());
        EXPECT_EQ(loaded->formatVersion, 1);
        EXPECT_EQ(flags(*loaded), flagsOf(c.expected));
        EXPECT_EQ(loaded->pointAt(5, 5).Y, tileLuminance(0));
        EXPECT_EQ(loaded->pointAt(69, 39).Y, tileLuminance(5));
        EXPECT_EQ(loaded->pointAt(40, 3).masks[2], 90);
        ASSERT_TRUE(loaded->preset);
        EXPECT_EQ(bytesOf(*loaded->preset), bytesOf(preset));
        ASSERT_TRUE(loaded->presetHistory);
        EXPECT_EQ(bytesOf(*loaded->presetHistory), bytesOf(history));
        EXPECT_TRUE(loaded->projectSaved);
        EXPECT_EQ(loaded->projectFileName, path);
        EXPECT_EQ(fileBytes(path), before);
    }
}

namespace {

// A project as small as it gets: one tile, a preset with two mask presets, a history of one.
QByteArray smallProject(QString const& path)
{
    Preset preset("Cut");
    preset.masks = { mask(2, 1), mask(7, 2) };
    auto history = std::make_shared<PresetHistory>();
    history->addPreset(std::make_shared<Preset>("Cut"));
    EXPECT_TRUE(smallImage(32, 24)->saveObx(path, std::make_shared<Preset>(preset), history, nullptr));
    return fileBytes(path);
}

} // namespace

// Every proper prefix of a project, current or old, is refused with the reading error.
TEST(ProjectContainer, CutAtEveryOffsetLoadsAsEmptyImage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Preset old("Cut");
    old.masks = { mask(2, 1), mask(7, 2) };
    PresetHistory oldHistory;
    oldHistory.addPreset(std::make_shared<Preset>("Cut"));
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        { "current", smallProject(dir.filePath("current.obxx")) },
        { "version 1", oldContainer(1, 32, 24, { 3 }, old, oldHistory) },
    };
    const QString cut = dir.filePath("cut.obxx");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.bytes.size(), 100);
        ASSERT_TRUE(writeBytes(cut, c.bytes));
        auto whole = HDRImage::fromFile(cut);
        ASSERT_EQ(whole->width(), 32) << whole->errorText.toStdString();
        // From the longest prefix down, each one cut from the file before.
        int accepted = 0;
        for (int n = c.bytes.size() - 1; n >= 0; --n) {
            ASSERT_TRUE(QFile::resize(cut, n));
            auto loaded = HDRImage::fromFile(cut);
            const bool refused = loaded->width() == 0 && loaded->height() == 0
                && loaded->errorText == "Error reading image." && !loaded->preset && !loaded->presetHistory
                && !loaded->projectSaved;
            EXPECT_TRUE(refused) << "cut at " << n << ": " << loaded->errorText.toStdString();
            accepted += refused ? 0 : 1;
            if (accepted > 5)
                FAIL() << "too many cut files accepted";
        }
        EXPECT_EQ(QFileInfo(cut).size(), 0);
    }
}

// The save fails with the writing error and the document records the new path; what
// was at the place before is left as it was, and no temporary file stays behind.
TEST(ProjectContainer, FailedSaveIntoAnUnwritablePlaceKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto image = smallImage(40, 30);
    auto oldPreset = std::make_shared<Preset>("Old");
    const QString oldProject = dir.filePath("old.obxx");
    ASSERT_TRUE(image->saveObx(oldProject, oldPreset, smallHistory(), nullptr));
    const QByteArray old = fileBytes(oldProject);
    ASSERT_FALSE(old.isEmpty());

    // A folder named like the target, holding a copy of the old project.
    const QString folderTarget = dir.filePath("folder.obxx");
    ASSERT_TRUE(QDir().mkpath(folderTarget));
    ASSERT_TRUE(writeBytes(folderTarget + "/inside.obxx", old));
    // A read-only folder holding the old project (stops only an ordinary user).
    const QString lockedFolder = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(lockedFolder));
    ASSERT_TRUE(writeBytes(lockedFolder + "/p.obxx", old));
    const bool superUser = geteuid() == 0;

    const struct {
        const char* what;
        QString target;
        QString keeper; // the file that must keep the old bytes
        QString folder; // whose entries must not change
    } cases[] = {
        { "below a file", oldProject + "/p.obxx", oldProject, dir.path() },
        { "onto a folder", folderTarget, folderTarget + "/inside.obxx", folderTarget },
        { "into a read-only folder", lockedFolder + "/p.obxx", lockedFolder + "/p.obxx", lockedFolder },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        const bool locked = c.folder == lockedFolder;
        if (locked && superUser)
            continue; // permissions do not stop the super-user
        const QStringList entries = QDir(c.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QStringList outer = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (locked) {
            ASSERT_TRUE(QFile::setPermissions(lockedFolder, QFile::ReadOwner | QFile::ExeOwner));
        }
        auto preset = std::make_shared<Preset>(fullPreset("New", 2));
        image->projectSaved = false;
        const bool ok = image->saveObx(c.target, preset, smallHistory(), nullptr);
        if (locked)
            QFile::setPermissions(lockedFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(image->errorText.startsWith("Error writing file.\n\n")) << image->errorText.toStdString();
        EXPECT_EQ(image->projectFileName, c.target);
        EXPECT_FALSE(image->projectSaved);
        ASSERT_TRUE(image->preset);
        EXPECT_NE(image->preset, preset);
        EXPECT_TRUE(image->preset->equals(*preset));
        EXPECT_EQ(fileBytes(c.keeper), old);
        EXPECT_EQ(QDir(c.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), outer);
        // The old project still opens.
        auto reopened = HDRImage::fromFile(c.keeper);
        EXPECT_EQ(reopened->width(), 40) << reopened->errorText.toStdString();
        ASSERT_TRUE(reopened->preset);
        EXPECT_EQ(reopened->preset->name, "Old");
    }
}
