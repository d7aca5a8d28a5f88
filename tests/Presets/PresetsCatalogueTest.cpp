// The catalogue is built once per process: one test sets up the preset folder first.
#include "PresetTestSupport.h"
#include "common/HostilePresetFolder.h"

#include "Presets/Presets.h"
#include "Presets/XmlPreset.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>
#include <map>

using namespace PresetTest;

namespace {

const std::map<QString, std::map<int, int>> table = {
    { "Default",
        { { 2, 20 }, { 5, -40 }, { 6, 20 }, { 9, 30 }, { 13, 20 }, { 14, 50 }, { 15, 25 }, { 16, 50 }, { 18, 30 },
            { 19, 30 }, { 20, 40 }, { 21, 30 } } },
    { "Interior",
        { { 2, 20 }, { 5, -40 }, { 6, 20 }, { 9, 30 }, { 10, 15 }, { 13, 20 }, { 14, 30 }, { 15, 20 }, { 16, 50 },
            { 20, 40 }, { 21, 50 } } },
    { "Landscape",
        { { 2, 20 }, { 5, -25 }, { 6, 10 }, { 9, 30 }, { 13, 20 }, { 14, 30 }, { 16, 20 }, { 17, 20 }, { 18, 20 },
            { 19, 10 }, { 20, 20 }, { 21, 30 } } },
    { "LDR", { { 0, 20 }, { 2, 20 }, { 4, 20 }, { 12, 20 }, { 13, 20 }, { 20, 10 } } },
    { "Natural",
        { { 2, 20 }, { 5, -25 }, { 6, 10 }, { 9, 25 }, { 13, 20 }, { 14, 30 }, { 15, 15 }, { 16, 50 }, { 18, 20 },
            { 19, 10 }, { 20, 20 }, { 21, 30 } } },
    { "Neutral", {} },
    { "Night",
        { { 2, 30 }, { 5, -40 }, { 6, 20 }, { 9, 30 }, { 13, 20 }, { 14, 50 }, { 15, 30 }, { 16, 25 }, { 18, 30 },
            { 19, 30 }, { 20, 30 }, { 21, 40 } } },
};

void expectTable(Preset const& p)
{
    auto it = table.find(p.name);
    ASSERT_NE(it, table.end()) << p.name.toStdString();
    for (int i = 0; i < MaskPreset::ParameterCount; ++i) {
        auto v = it->second.find(i);
        EXPECT_EQ(p.parameters[i], v == it->second.end() ? 0 : v->second) << p.name.toStdString() << " " << i;
    }
    EXPECT_TRUE(p.predefined);
    EXPECT_FALSE(p.modified);
    EXPECT_TRUE(p.masks.empty());
    const std::vector<QPointF> identity { { 0, 0 }, { 1, 1 } };
    EXPECT_EQ(p.curvePoints, identity);
    EXPECT_EQ(p.curvePointsB, identity);
    for (auto const& list : p.points)
        EXPECT_TRUE(list.empty());
    for (int i = 0; i <= MaskPreset::TintLights; ++i)
        EXPECT_EQ(p.baseParameters[i], p.parameters[i]);
    for (int i = MaskPreset::Saturation; i < MaskPreset::ParameterCount; ++i)
        EXPECT_EQ(p.baseParameters[i + 6], p.parameters[i]);
}

void writePreset(QString const& folder, QString const& file, Preset const& p)
{
    ASSERT_TRUE(XmlPreset(p).save(folder + "/" + file));
}

} // namespace

TEST(PresetsCatalogue, PredefinedAndUserPresets)
{
    TempHome home;
    const QString folder = home.presetFolder();
    ASSERT_TRUE(QDir().mkpath(folder));

    // A modified Default, an unmodified predefined Interior, two spellings of one name,
    // a preset with a path for a name, a broken file and a file of another suffix.
    Preset myDefault("Default");
    myDefault.parameters[MaskPreset::Clarity] = 99;
    myDefault.modified = true;
    writePreset(folder, "Default.prs", myDefault);
    Preset stale("Interior");
    stale.parameters[MaskPreset::Blacks] = 77;
    writePreset(folder, "Interior.prs", stale);
    Preset sunset1 = fullPreset("Sunset", 0);
    sunset1.parameters[0] = 1;
    writePreset(folder, "a.prs", sunset1);
    Preset sunset2 = fullPreset("SUNSET", 0);
    sunset2.parameters[0] = 2;
    writePreset(folder, "b.prs", sunset2);
    {
        Preset named("Placeholder");
        named.modified = true;
        XmlPreset(named).save(folder + "/c.prs");
    }
    {
        QFile f(folder + "/c.prs");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        bytes.replace("name=\"Placeholder\"", "name=\"../../escaped\"");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    {
        QFile f(folder + "/d.prs");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<Ombrix version=\"2\"><Preset name=\"Broken\"");
    }
    writePreset(folder, "e.xml", fullPreset("Other suffix", 0));

    const auto& all = Presets::all();
    EXPECT_EQ(&Presets::instance(), &Presets::instance());
    EXPECT_EQ(all.size(), 8u);

    // Sunset from a.prs, listed first, stays; b.prs is ignored.
    PresetPtr sunset = Presets::preset("sunset");
    ASSERT_TRUE(sunset);
    EXPECT_EQ(sunset->name, "Sunset");
    EXPECT_EQ(sunset->parameters[0], 1);
    EXPECT_FALSE(Presets::preset("../../escaped"));
    EXPECT_FALSE(Presets::preset("Broken"));
    EXPECT_FALSE(Presets::preset("Other suffix"));

    // The modified Default replaces the built-in one, whose static takes its content.
    PresetPtr def = Presets::preset("DEFAULT");
    ASSERT_TRUE(def);
    EXPECT_NE(def, Presets::Default());
    EXPECT_EQ(def->parameters[MaskPreset::Clarity], 99);
    EXPECT_TRUE(def->modified);
    EXPECT_EQ(Presets::Default()->parameters[MaskPreset::Clarity], 99);
    EXPECT_TRUE(Presets::Default()->modified);

    // The unmodified predefined file is ignored and rewritten from the table.
    EXPECT_EQ(Presets::preset("interior"), Presets::interior());
    expectTable(*Presets::interior());
    {
        XmlPreset rewritten(folder + "/Interior.prs");
        ASSERT_FALSE(rewritten.isNull());
        expectTable(Preset(rewritten));
    }
    EXPECT_EQ(Presets::preset("night"), Presets::night());
    for (auto accessor :
        { &Presets::landscape, &Presets::ldr, &Presets::natural, &Presets::neutral, &Presets::night }) {
        PresetPtr p = accessor();
        expectTable(*p);
        EXPECT_TRUE(QFileInfo::exists(folder + "/" + p->name + ".prs")) << p->name.toStdString();
        EXPECT_EQ(p->displayName(), p->name);
    }
    EXPECT_EQ(Preset::displayName_.size(), 7u);

    // The factory copies are the table's values.
    const auto& factory = Presets::factorAll();
    ASSERT_EQ(factory.size(), 7u);
    for (PresetPtr const& p : factory) {
        expectTable(*p);
        EXPECT_NE(p, Presets::preset(p->name));
    }

    // Adding an existing name takes the catalogue's content.
    auto again = std::make_shared<Preset>("sunset");
    EXPECT_TRUE(Presets::add(again));
    EXPECT_EQ(again->parameters[0], 1);
    EXPECT_EQ(Presets::all().size(), 8u);
    EXPECT_EQ(Presets::factorAll().size(), 8u);

    // A new preset is saved and kept; the factory set keeps a copy.
    auto mine = std::make_shared<Preset>(fullPreset("Mine", 0));
    EXPECT_TRUE(Presets::add(mine));
    EXPECT_EQ(Presets::preset("mine"), mine);
    EXPECT_TRUE(QFileInfo::exists(folder + "/Mine.prs"));
    EXPECT_EQ(Presets::factorAll().size(), 9u);

    // A name that is not a file name is kept but not written.
    auto bad = std::make_shared<Preset>("../Outside");
    EXPECT_FALSE(Presets::add(bad));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/Documents/Ombrix/Outside.prs"));
    EXPECT_TRUE(Presets::remove(mine));
    EXPECT_FALSE(Presets::remove(bad));
    EXPECT_FALSE(Presets::preset("../outside"));

    EXPECT_FALSE(QFileInfo::exists(folder + "/Mine.prs"));

    // Removing deletes the entry and the file named after the preset (Sunset came
    // from a.prs, so there is none to delete).
    EXPECT_FALSE(Presets::remove(sunset));
    EXPECT_FALSE(Presets::preset("sunset"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/a.prs"));
    EXPECT_EQ(Presets::all().size(), 7u);
    auto restored = std::make_shared<Preset>(*sunset);
    EXPECT_TRUE(Presets::add(restored));
    EXPECT_TRUE(QFileInfo::exists(folder + "/Sunset.prs"));
    EXPECT_TRUE(Presets::remove(restored));
    EXPECT_FALSE(QFileInfo::exists(folder + "/Sunset.prs"));

    EXPECT_FALSE(Presets::current);
}

namespace {

QStringList warnings;

void keepWarning(QtMsgType type, QMessageLogContext const&, QString const& text)
{
    if (type == QtWarningMsg && text.startsWith("Preset file"))
        warnings << text;
}

} // namespace

// Runs only as the child of the test below, in a process whose catalogue is not built yet.
TEST(PresetsCatalogueChild, HostileFilesBesideGoodOnes)
{
    if (!std::getenv("OMBRIX_PRESETS_CHILD"))
        GTEST_SKIP() << "runs as a child of PresetsCatalogue.HostileFilesAreSkippedAndGoodOnesListed";
    TempHome home;
    const QString folder = home.presetFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    writePreset(folder, "good.prs", fullPreset("Good", 0));
    writePreset(folder, "mine.prs", fullPreset("Mine", 0));
    QFile good(folder + "/good.prs");
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QStringList bad = HostilePresetFolder::write(folder, good.readAll());
    ASSERT_FALSE(bad.isEmpty());

    QtMessageHandler const previous = qInstallMessageHandler(keepWarning);
    QStringList names;
    for (PresetPtr const& p : Presets::all())
        names << p->name;
    qInstallMessageHandler(previous);
    EXPECT_EQ(names.join(","), "Default,Good,Interior,Landscape,LDR,Mine,Natural,Neutral,Night");
    EXPECT_EQ(Presets::preset("good")->parameters[5], fullPreset("Good", 0).parameters[5]);

    // One line for each skipped file, naming it; the folder's listing leaves the FIFO out.
    EXPECT_EQ(warnings.size(), bad.size() - 1) << warnings.join("\n").toStdString();
    for (QString const& name : bad) {
        QStringList const lines = warnings.filter(folder + "/" + name);
        EXPECT_EQ(lines.size(), name == "y.prs" ? 0 : 1) << name.toStdString() << "\n"
                                                         << warnings.join("\n").toStdString();
    }
    EXPECT_TRUE(warnings.filter("x.prs").value(0).contains("device")) << warnings.join("\n").toStdString();
    EXPECT_TRUE(warnings.filter("w.prs").value(0).contains("FIFO")) << warnings.join("\n").toStdString();
}

// A presets folder holding a 50,000-deep preset, an entity expanding to 1.5 G characters,
// a 2 MiB preset, one with a document type, a link to /dev/zero, a FIFO, a link to it and a
// folder beside good presets: the catalogue lists exactly the good ones and the predefined
// ones, with a log line for each file it skips. (The deep file crashed the program on the
// stack, the entity ended in std::bad_alloc, /dev/zero was read up to 2 GB, the link to the
// FIFO never opened, the large and the document type presets were listed.)
TEST(PresetsCatalogue, HostileFilesAreSkippedAndGoodOnesListed)
{
    if (std::getenv("OMBRIX_PRESETS_CHILD"))
        GTEST_SKIP();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OMBRIX_PRESETS_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(), { "--gtest_filter=PresetsCatalogueChild.HostileFilesBesideGoodOnes" });
    // Only a guard against a hang: the child needs a second or two.
    const bool finished = child.waitForFinished(120000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    const QByteArray output = child.readAll();
    ASSERT_TRUE(finished) << "the catalogue did not finish reading the folder\n" << output.data();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.data();
    EXPECT_EQ(child.exitCode(), 0) << output.data();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.data();
}
