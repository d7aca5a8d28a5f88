#pragma once

// The process-wide INI settings store. Every operation is static, runs on the GUI thread
// and builds the single store on first use. The file lives where PlatformPaths says and is
// read and written by SettingsFormat, which takes only plain values from it.

#include <QSettings>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

class Settings : public QSettings {
public:
    using Languages = std::vector<std::pair<QString, QString>>; // (code, display name)

    static Settings& instance();

    // The key's value, or exactly defaultValue when the key is absent.
    static QVariant value(QString const& key, QVariant const& defaultValue = QVariant());
    static void setValue(QString const& key, QVariant const& value);
    // Removes the key and every key below it.
    static void remove(QString const& key);
    static bool contains(QString const& key);
    static void beginGroup(QString const& prefix);
    static void endGroup();

    // Installed interface languages, sorted by code, always with ("en", "English").
    static Languages const& languages();
    // "version" as found in the file before this run wrote 2; 0 when absent.
    static int oldVersion();
    // True when the file held no settings of this release's layout (oldVersion() below 2): the
    // first start, or a file an older release wrote. Stored window layouts are then not used.
    static bool isFirstRun();

    // The language list built from the *.qm files of a folder (what the store does once).
    static Languages readLanguages(QString const& directory);

protected:
    // Opens the INI file at path, records and rewrites its version, lists the languages.
    Settings(QString const& path, QString const& languagesDirectory);

    Languages languages_;
    int oldVersion_ = 0;
};
