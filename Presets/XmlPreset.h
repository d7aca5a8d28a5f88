#pragma once

// The XML preset file (.prs): a preset's name, flags, slider values, tone curves and
// hue/luminance point lists. Built from a preset it makes the document; built from a
// path it reads a file back.

#include "Presets/Preset.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <vector>

class XmlPreset {
public:
    explicit XmlPreset(Preset const& preset);
    explicit XmlPreset(QString const& path);

    // Writes the document through a temporary file; the old file stays when that fails.
    bool save(QString const& path);
    bool isNull() const { return null; }
    // Why a read stopped (the file is not a regular one, too large, not a preset...); empty
    // after a complete read.
    QString const& why() const { return why_; }
    // A name usable as a file name in the preset folder: not empty, no path separator
    // or NUL, not starting with a dot.
    static bool validName(QString const& name);
    operator Preset() const { return preset; }

private:
    void append(QDomElement& parent, QString const& name, int value);
    void append(QDomElement& parent, QString const& name, int value, int lvalue);
    void append(QDomElement& parent, QString const& name, int value, int lvalue, std::vector<PointLCH> const& points,
        std::vector<PointLCH> const& lightsPoints, std::vector<PointLCH> const& luminancePoints);
    void append(QDomElement& parent, QString const& name, std::vector<PointLCH> const& points);
    void append(QDomElement& parent, QString const& name, std::vector<QPointF> const& curve);

    bool read(QDomElement& parent, QString const& name, int& value);
    bool read(QDomElement& parent, QString const& name, int& value, int& lvalue);
    bool read(QDomElement& parent, QString const& name, int& value, int& lvalue, std::vector<PointLCH>& points,
        std::vector<PointLCH>& lightsPoints, std::vector<PointLCH>& luminancePoints);
    bool read(QDomElement& parent, QString const& name, std::vector<PointLCH>& points);
    bool read(QDomElement& parent, QString const& name, std::vector<QPointF>& curve);

    bool readDocument(QString const& path);

    QDomDocument document;
    bool null = true;
    Preset preset;
    QString why_;
};
