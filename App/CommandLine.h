#pragma once

// One argument list (program path first, then options and source files in any order)
// parsed into a plain record. The parse is complete when the constructor returns; the
// first error ends it with valid false and a translated errorMessage.
//
// Relative paths (source files, "-o" and "-ee" values) are resolved against the working
// folder of the process that gave the list: a line handed over by a later launch names
// files relative to where that launch was started, not to where this process runs.

#include "Presets/Preset.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

class CommandLine {
    Q_DECLARE_TR_FUNCTIONS(CommandLine)

public:
    // The record of an empty list: valid, no arguments, the default preset.
    CommandLine();
    // arguments: its first word (the program path) is dropped. deriveOutput asks for a
    // derived outputPath even without "-q". workingFolder: where relative paths start;
    // empty means this process's current folder.
    CommandLine(QStringList arguments, bool deriveOutput, QString const& workingFolder = QString());

    // Every field back to its default, as parsed from an empty list.
    void clear();

    bool valid = true;
    bool noArguments = true;
    // Set by the main window, never by the parser.
    bool imageFromLine = false;
    bool taken = false;
    bool hasOptions = false;
    // A processing option was given: the load options dialog is skipped.
    bool processingOptions = false;
    QString errorMessage;
    PresetPtr preset;
    bool help = false;
    bool alignImages = true;
    bool removeGhosts = true;
    bool autoLuminance = true;
    bool panoramaMode = false;
    bool convertToSrgb = false;
    bool tiffFormat = false;
    bool depth16 = false;
    float scaleFactor = 1.0f;
    bool quiet = false;
    QString externalEditor;
    QString outputPath;
    // Absolute paths of the source files, in numeric order (img2 before img10).
    QStringList files;

private:
    void parse(QStringList arguments, bool deriveOutput, QString const& workingFolder);
    bool fail(QString const& message);
};
