/*
 * Holds the one catalogue of presets, built when instance() is first called. The constructor loads
 * the user's files first and then adds the seven predefined presets, so a stored version is
 * already there when its predefined namesake arrives. Two sets ordered by lowered name take part:
 * presets_ is what lookups see, and factoryPresets_ holds clones made before anything can
 * overwrite the values. Adding and removing also touch the preset files.
 */
#include "Presets/Presets.h"

#include "Presets/XmlPreset.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <initializer_list>
#include <utility>

PresetPtr Presets::current;

namespace {

// A predefined preset: name, then (index, value) pairs.
PresetPtr createPredefined(const char* name, std::initializer_list<std::pair<int, int>> values, bool updateBase = true)
{
    Preset preset { QString(name) };
    // The name is translated once, at creation, so a translator has to be installed before the
    // first use to have an effect here.
    Preset::displayName_[preset.name] = QCoreApplication::translate("Presets", name);
    // A pair { 5, -40 } sets parameters[5] to -40; entries not listed keep what the constructor
    // gave them.
    for (auto const& v : values)
        preset.parameters[v.first] = v.second;
    if (updateBase)
        preset.copyToBaseParameters();
    return std::make_shared<Preset>(preset);
}

} // namespace

Presets::Presets()
{
    const QDir folder = path();
    for (QString const& entry : folder.entryList(QStringList() << "*.prs")) {
        XmlPreset xml(folder.filePath(entry));
        if (xml.isNull()) {
            qWarning("Preset file %s skipped: %s", qUtf8Printable(folder.filePath(entry)), qUtf8Printable(xml.why()));
            continue;
        }
        const Preset preset = xml;
        // An unmodified predefined preset is taken from the code and not from its file. A modified
        // one stays and wins over the code's values in add_.
        if (preset.predefined && !preset.modified)
            continue;
        // The set refuses a second preset whose name differs only in case, so the first file
        // stays.
        presets_.insert(preset.clone());
    }
    // Calls add_ and not add: add goes through instance(), whose static is still being constructed
    // at this point.
    for (PresetPtr* p : { &Default(), &interior(), &landscape(), &ldr(), &natural(), &neutral(), &night() })
        add_(*p);
}

Presets& Presets::instance()
{
    static Presets catalogue;
    return catalogue;
}

Presets::PresetSet const& Presets::all()
{
    return instance().presets_;
}

Presets::PresetSet const& Presets::factorAll()
{
    return instance().factoryPresets_;
}

PresetPtr Presets::preset(QString const& name)
{
    // The set can only be searched with a PresetPtr, so a bare name is compared one by one,
    // lowered as in the set's order.
    const QString lowered = name.toLower();
    for (PresetPtr const& p : all()) {
        if (p->name.toLower() == lowered)
            return p;
    }
    return nullptr;
}

bool Presets::add(std::shared_ptr<Preset>& preset)
{
    return instance().add_(preset);
}

bool Presets::add_(std::shared_ptr<Preset>& preset)
{
    // Cloned first, because *preset may be overwritten just below. An earlier factory copy of the
    // same name is kept.
    factoryPresets_.insert(preset->clone());
    auto it = presets_.find(preset);
    if (it != presets_.end()) {
        *preset = **it;
        return true;
    }
    // The preset joins the catalogue even when saving fails; the result tells the caller about the
    // file.
    const bool saved = preset->save();
    presets_.insert(preset);
    return saved;
}

bool Presets::remove(std::shared_ptr<Preset> const& preset)
{
    auto& set = instance().presets_;
    auto it = set.find(preset);
    // Found by name, so the entry erased may be another object than *preset. The factory copy
    // stays.
    if (it != set.end())
        set.erase(it);
    return preset->remove();
}

QDir Presets::path()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Ombrix/Presets");
}

// Created on the first call and then kept. The reference gives access to the pointer itself, which
// add_ takes by reference; the other six work alike.
PresetPtr& Presets::Default()
{
    static PresetPtr p = createDefault();
    return p;
}

PresetPtr& Presets::interior()
{
    static PresetPtr p = createInterior();
    return p;
}

PresetPtr& Presets::landscape()
{
    static PresetPtr p = createLandscape();
    return p;
}

PresetPtr& Presets::ldr()
{
    static PresetPtr p = createLdr();
    return p;
}

PresetPtr& Presets::natural()
{
    static PresetPtr p = createNatural();
    return p;
}

PresetPtr& Presets::neutral()
{
    static PresetPtr p = createNeutral();
    return p;
}

PresetPtr& Presets::night()
{
    static PresetPtr p = createNight();
    return p;
}

PresetPtr Presets::createDefault()
{
    // QT_TRANSLATE_NOOP only marks the text for the translation tools and yields it unchanged, so
    // the preset's name is the same in each language.
    return createPredefined(QT_TRANSLATE_NOOP("Presets", "Default"),
        { { 2, 20 }, { 5, -40 }, { 6, 20 }, { 9, 30 }, { 13, 20 }, { 14, 50 }, { 15, 25 }, { 16, 50 }, { 18, 30 },
            { 19, 30 }, { 20, 40 }, { 21, 30 } });
}

PresetPtr Presets::createInterior()
{
    return createPredefined(QT_TRANSLATE_NOOP("Presets", "Interior"),
        { { 2, 20 }, { 5, -40 }, { 6, 20 }, { 9, 30 }, { 10, 15 }, { 13, 20 }, { 14, 30 }, { 15, 20 }, { 16, 50 },
            { 20, 40 }, { 21, 50 } });
}

PresetPtr Presets::createLandscape()
{
    return createPredefined(QT_TRANSLATE_NOOP("Presets", "Landscape"),
        { { 2, 20 }, { 5, -25 }, { 6, 10 }, { 9, 30 }, { 13, 20 }, { 14, 30 }, { 16, 20 }, { 17, 20 }, { 18, 20 },
            { 19, 10 }, { 20, 20 }, { 21, 30 } });
}

PresetPtr Presets::createLdr()
{
    return createPredefined(
        QT_TRANSLATE_NOOP("Presets", "LDR"), { { 0, 20 }, { 2, 20 }, { 4, 20 }, { 12, 20 }, { 13, 20 }, { 20, 10 } });
}

PresetPtr Presets::createNatural()
{
    return createPredefined(QT_TRANSLATE_NOOP("Presets", "Natural"),
        { { 2, 20 }, { 5, -25 }, { 6, 10 }, { 9, 25 }, { 13, 20 }, { 14, 30 }, { 15, 15 }, { 16, 50 }, { 18, 20 },
            { 19, 10 }, { 20, 20 }, { 21, 30 } });
}

PresetPtr Presets::createNeutral()
{
    // No values are set, so the base values are left as the constructor made them.
    return createPredefined(QT_TRANSLATE_NOOP("Presets", "Neutral"), {}, false);
}

PresetPtr Presets::createNight()
{
    // Sets the same entries as createDefault; only 2, 15, 16, 20 and 21 have other values.
    return createPredefined(QT_TRANSLATE_NOOP("Presets", "Night"),
        { { 2, 30 }, { 5, -40 }, { 6, 20 }, { 9, 30 }, { 13, 20 }, { 14, 50 }, { 15, 30 }, { 16, 25 }, { 18, 30 },
            { 19, 30 }, { 20, 30 }, { 21, 40 } });
}
