#pragma once

// The catalogue of the seven predefined presets and the user's preset files, with
// factory copies of every preset added and the preset being edited.

#include "Presets/Preset.h"

#include <QDir>
#include <QString>

#include <set>

class Presets {
public:
    using PresetSet = std::set<PresetPtr, PresetNameLess>;

    static Presets& instance();
    static PresetSet const& all();
    static PresetSet const& factorAll();
    // By name, without regard to case; null when there is none.
    static PresetPtr preset(QString const& name);
    static bool add(std::shared_ptr<Preset>& preset);
    static bool remove(std::shared_ptr<Preset> const& preset);
    // The user preset folder.
    static QDir path();

    static PresetPtr& Default();
    static PresetPtr& interior();
    static PresetPtr& landscape();
    static PresetPtr& ldr();
    static PresetPtr& natural();
    static PresetPtr& neutral();
    static PresetPtr& night();

    static PresetPtr createDefault();
    static PresetPtr createInterior();
    static PresetPtr createLandscape();
    static PresetPtr createLdr();
    static PresetPtr createNatural();
    static PresetPtr createNeutral();
    static PresetPtr createNight();

    bool add_(std::shared_ptr<Preset>& preset);

    // The preset being edited in the main window.
    static PresetPtr current;

    Presets(Presets const&) = delete;
    Presets& operator=(Presets const&) = delete;

private:
    Presets();

    PresetSet presets_;
    PresetSet factoryPresets_;
};
