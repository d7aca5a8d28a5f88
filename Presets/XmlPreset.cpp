/*
 * Turns a Preset into an XML document and back, and saves or deletes its .prs file in the preset
 * folder. One table of elements drives both directions: the constructor that takes a preset walks
 * it to append elements, and readDocument walks it to fill the same parameters and point lists.
 * Reading goes through a size-limited file read, a bounded parse and then checks of root,
 * attributes and name, and the first failure leaves the object null. Preset::save and
 * Preset::remove both get their path from presetFile, which refuses names that would not stay
 * inside the folder.
 */
#include "Presets/XmlPreset.h"

#include "Core/SmallFile.h"
#include "Presets/Presets.h"

#include <QDir>
#include <QDomProcessingInstruction>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace {

// What an element carries: Single has a value, Pair adds an lvalue, and Lch has both plus three
// point lists.
enum class Kind { Single, Pair, Lch };

// parameter is the index of the value in preset.parameters; Pair and Lch entries also use the slot
// after it for the lvalue. list is the first of three consecutive indexes into preset.points, and
// -1 marks an entry that has none and must not be used as an index.
struct Entry {
    const char* name;
    Kind kind;
    int parameter;
    int list;
};

// The elements in file order; LCH elements own lists 3k..3k+2.
const Entry entries[] = {
    { "Brightness", Kind::Lch, MaskPreset::Brightness, Preset::BrightnessPoints },
    { "Contrast", Kind::Lch, MaskPreset::Contrast, Preset::ContrastPoints },
    { "HighlightsProtection", Kind::Single, MaskPreset::HighlightsProtection, -1 },
    { "Lights", Kind::Single, MaskPreset::Lights, -1 },
    { "LightsBlacks", Kind::Single, MaskPreset::LightsBlacks, -1 },
    { "Midtones", Kind::Single, MaskPreset::Midtones, -1 },
    { "MidtonesBlacks", Kind::Single, MaskPreset::MidtonesBlacks, -1 },
    { "Shadows", Kind::Single, MaskPreset::Shadows, -1 },
    { "Blacks", Kind::Single, MaskPreset::Blacks, -1 },
    { "WhitePoint", Kind::Single, MaskPreset::WhitePoint, -1 },
    { "BlackPoint", Kind::Single, MaskPreset::BlackPoint, -1 },
    { "Sharpening", Kind::Single, MaskPreset::Sharpening, -1 },
    { "MidtoneContrast", Kind::Lch, MaskPreset::MidtoneContrast, Preset::MidtoneContrastPoints },
    { "EmphasizingLight", Kind::Lch, MaskPreset::EmphasizingLight, Preset::EmphasizingLightPoints },
    { "Details", Kind::Lch, MaskPreset::Details, Preset::DetailsPoints },
    { "Clarity", Kind::Lch, MaskPreset::Clarity, Preset::ClarityPoints },
    { "Temperature", Kind::Pair, MaskPreset::Temperature, -1 },
    { "Tint", Kind::Pair, MaskPreset::Tint, -1 },
    { "Saturation", Kind::Lch, MaskPreset::Saturation, Preset::SaturationPoints },
    { "Vibrance", Kind::Pair, MaskPreset::Vibrance, -1 },
    { "Hue", Kind::Lch, MaskPreset::Hue, Preset::HuePoints },
    { "Red", Kind::Pair, MaskPreset::Red, -1 },
    { "Green", Kind::Pair, MaskPreset::Green, -1 },
    { "Blue", Kind::Pair, MaskPreset::Blue, -1 },
};

// The order is part of the format: name i belongs to preset.points[list + i], both in writing and
// in reading.
const char* const listNames[3] = { "Points", "LightsPoints", "LuminancePoints" };

// Takes the first direct child of that name, so a later duplicate is ignored. A missing child
// gives a null element, which the readers test for.
QDomElement child(QDomElement const& parent, QString const& name)
{
    return parent.namedItem(name).toElement();
}

// Refuses infinity and NaN, which toFloat accepts as the words inf and nan. Text that does not
// convert gives 0, which counts as finite.
bool finiteNumber(QString const& text, float& value)
{
    value = text.toFloat();
    return std::isfinite(value);
}

// A preset file is a few kilobytes, its elements five deep, a few hundred of them; the
// limits leave room for far more points than the editor makes.
constexpr qint64 maxFileBytes = 1 << 20;
constexpr int maxDepth = 32;
constexpr int maxElements = 65536;

// Builds the document's elements, attributes and processing instructions from bytes with
// a streaming reader, which does not recurse. A file that declares a document type is
// refused, so no entity of its own is declared, let alone expanded; the depth and the
// count of elements are bounded. Text and comments are left out: no reader looks at them.
bool parse(QByteArray const& bytes, QDomDocument& document, QString& why)
{
    QXmlStreamReader xml(bytes);
    // A prefix is then simply part of the name, and an undeclared one is no error.
    xml.setNamespaceProcessing(false);
    // Empty until the document has made its first node, which gives it its own.
    QDomNode parent;
    // Nodes go to the document itself while parent is null. Once the root element has closed,
    // parentNode() yields the document again, so a trailing instruction also finds its place.
    auto const inside = [&]() { return parent.isNull() ? QDomNode(document) : parent; };
    int depth = 0;
    int elements = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            why = QStringLiteral("it declares a document type");
            return false;
        // Predefined entities such as amp and lt arrive already resolved as text; this token
        // stands for one the reader could not resolve.
        case QXmlStreamReader::EntityReference:
            why = QStringLiteral("it refers to the entity %1").arg(xml.name());
            return false;
        case QXmlStreamReader::StartElement: {
            // Tested before the node is made: an element at depth 32 passes, one at depth 33 ends
            // the parse.
            if (++depth > maxDepth) {
                why = QStringLiteral("its elements are nested more than %1 deep").arg(maxDepth);
                return false;
            }
            if (++elements > maxElements) {
                why = QStringLiteral("it has more than %1 elements").arg(maxElements);
                return false;
            }
            QDomElement element = document.createElement(xml.qualifiedName().toString());
            for (QXmlStreamAttribute const& a : xml.attributes())
                element.setAttribute(a.qualifiedName().toString(), a.value().toString());
            // Descends into the new element, so what follows becomes its child until the matching
            // end tag steps back up. An empty tag also reports both a start and an end, which
            // keeps depth and parent in step.
            parent = inside().appendChild(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            parent = parent.parentNode();
            break;
        // The XML declaration does not come here; it is reported as the start of the document and
        // falls to the default branch.
        case QXmlStreamReader::ProcessingInstruction: {
            QDomProcessingInstruction const instruction = document.createProcessingInstruction(
                xml.processingInstructionTarget().toString(), xml.processingInstructionData().toString());
            inside().appendChild(instruction);
            break;
        }
        default:
            break;
        }
    }
    // atEnd() is also true after an error, so leaving the loop does not prove that the document
    // was complete.
    if (xml.hasError()) {
        why = QStringLiteral("not well-formed XML (line %1: %2)").arg(xml.lineNumber()).arg(xml.errorString());
        return false;
    }
    return true;
}

} // namespace

// The leading dot rule also excludes "." and "..", and both slashes are refused whatever the
// platform. It is applied to the name found inside a file as well as to a name about to become a
// file name.
bool XmlPreset::validName(QString const& name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// Works on its own copy of the preset and builds the whole tree here; save() only serializes it,
// so later changes to source do not reach the file.
XmlPreset::XmlPreset(Preset const& source)
    : null(false)
    , preset(source)
{
    // QDom represents the XML declaration as a processing instruction, and it has to be the first
    // node of the document.
    document.appendChild(document.createProcessingInstruction("xml", "version='1.0' encoding='UTF-8'"));
    QDomElement root = document.createElement("Ombrix");
    // readDocument demands exactly this number of the root, so the two must change together.
    root.setAttribute("version", qlonglong(2));
    document.appendChild(root);
    QDomElement element = document.createElement("Preset");
    element.setAttribute("version", qlonglong(2));
    element.setAttribute("name", preset.name);
    element.setAttribute("predefined", qlonglong(preset.predefined ? 1 : 0));
    element.setAttribute("modified", qlonglong(preset.modified ? 1 : 0));
    root.appendChild(element);

    for (Entry const& e : entries) {
        int const* p = preset.parameters + e.parameter;
        switch (e.kind) {
        case Kind::Single:
            append(element, e.name, p[0]);
            break;
        case Kind::Pair:
            append(element, e.name, p[0], p[1]);
            break;
        case Kind::Lch:
            append(element, e.name, p[0], p[1], preset.points[e.list], preset.points[e.list + 1],
                preset.points[e.list + 2]);
            break;
        }
    }
    // All four curves are needed for the file to load again, whether or not they hold points.
    append(element, "CurvePoints", preset.curvePoints);
    append(element, "CurvePointsR", preset.curvePointsR);
    append(element, "CurvePointsG", preset.curvePointsG);
    append(element, "CurvePointsB", preset.curvePointsB);
}

// Sets fields that readDocument does not take from the file, then reads. Test isNull() before
// using the preset, since a failed read may have filled part of it.
XmlPreset::XmlPreset(QString const& path)
{
    preset.enabled = true;
    preset.opacity = 100;
    preset.maskIndex = 0;
    preset.number = 0;
    null = !readDocument(path);
}

// The list readers append to their vectors, so this relies on running once, on a fresh object, as
// the constructor does.
bool XmlPreset::readDocument(QString const& path)
{
    QByteArray bytes;
    if (!SmallFile::read(path, maxFileBytes, bytes, &why_))
        return false;
    // As a file opened in text mode reads.
    bytes.truncate(int(std::remove(bytes.begin(), bytes.end(), '\r') - bytes.begin()));
    if (!parse(bytes, document, why_))
        return false;

    // Set ahead of the checks so that each early return below reports it; cleared only after a
    // complete read.
    why_ = QStringLiteral("not a preset of this program");
    QDomElement root = document.namedItem("Ombrix").toElement();
    // Version text that is not a number converts to 0 and is refused here too.
    if (root.isNull() || !root.hasAttribute("version") || root.attribute("version").toInt() != 2)
        return false;
    QDomElement element = child(root, "Preset");
    if (element.isNull())
        return false;
    // A missing attribute would otherwise read as 0 or an empty string, so presence is checked
    // first.
    for (const char* a : { "name", "predefined", "modified", "version" }) {
        if (!element.hasAttribute(a))
            return false;
    }
    // Unlike the root's version, this one may be lower than 2, which changes how two of the
    // entries are read.
    const int version = element.attribute("version").toInt();
    if (version > 2)
        return false;
    preset.name = element.attribute("name");
    if (!validName(preset.name))
        return false;
    preset.predefined = element.attribute("predefined").toInt() != 0;
    preset.modified = element.attribute("modified").toInt() != 0;

    for (Entry const& e : entries) {
        int* p = preset.parameters + e.parameter;
        bool ok = true;
        switch (e.kind) {
        case Kind::Single:
            // Below version 2 these two stay 0 and their elements are not looked up. The continue
            // moves on to the next table entry, past the check of ok.
            if (e.parameter == MaskPreset::WhitePoint || e.parameter == MaskPreset::BlackPoint) {
                *p = 0;
                if (version < 2)
                    continue;
            }
            ok = read(element, e.name, p[0]);
            break;
        case Kind::Pair:
            ok = read(element, e.name, p[0], p[1]);
            break;
        case Kind::Lch:
            ok = read(element, e.name, p[0], p[1], preset.points[e.list], preset.points[e.list + 1],
                preset.points[e.list + 2]);
            break;
        }
        if (!ok)
            return false;
    }
    if (!read(element, "CurvePoints", preset.curvePoints) || !read(element, "CurvePointsR", preset.curvePointsR)
        || !read(element, "CurvePointsG", preset.curvePointsG) || !read(element, "CurvePointsB", preset.curvePointsB))
        return false;
    preset.copyToBaseParameters();
    why_.clear();
    return true;
}

bool XmlPreset::save(QString const& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    // Indents by one space per level. Text mode writes the platform's line ends, and readDocument
    // drops the carriage returns this adds on Windows.
    const QByteArray bytes = document.toByteArray(1);
    // commit() does not see a failure of its own final flush: flush first.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // After cancelWriting(), commit() discards the temporary file and leaves the target
        // untouched.
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

// With the name Lights and the value 12 this adds a Lights element whose value attribute is 12.
// Each append overload has a read overload that expects the same names, so change them in pairs.
void XmlPreset::append(QDomElement& parent, QString const& name, int value)
{
    QDomElement e = document.createElement(name);
    e.setAttribute("value", qlonglong(value));
    parent.appendChild(e);
}

void XmlPreset::append(QDomElement& parent, QString const& name, int value, int lvalue)
{
    QDomElement e = document.createElement(name);
    e.setAttribute("value", qlonglong(value));
    e.setAttribute("lvalue", qlonglong(lvalue));
    parent.appendChild(e);
}

// The pair goes into attributes and the lists into child elements, at most three of them.
void XmlPreset::append(QDomElement& parent, QString const& name, int value, int lvalue,
    std::vector<PointLCH> const& points, std::vector<PointLCH> const& lightsPoints,
    std::vector<PointLCH> const& luminancePoints)
{
    QDomElement e = document.createElement(name);
    e.setAttribute("value", qlonglong(value));
    e.setAttribute("lvalue", qlonglong(lvalue));
    append(e, listNames[0], points);
    append(e, listNames[1], lightsPoints);
    append(e, listNames[2], luminancePoints);
    parent.appendChild(e);
}

void XmlPreset::append(QDomElement& parent, QString const& name, std::vector<PointLCH> const& points)
{
    // An empty list leaves no element, and the matching read takes a missing element as an empty
    // list.
    if (points.empty())
        return;
    QDomElement e = document.createElement(name);
    for (PointLCH const& p : points) {
        QDomElement point = document.createElement("Point");
        point.setAttribute("x", p.x);
        point.setAttribute("y", p.y);
        point.setAttribute("radius", p.radius);
        e.appendChild(point);
    }
    parent.appendChild(e);
}

// An empty curve still gets its element, because the matching read fails without one.
void XmlPreset::append(QDomElement& parent, QString const& name, std::vector<QPointF> const& curve)
{
    QDomElement e = document.createElement(name);
    for (QPointF const& p : curve) {
        QDomElement point = document.createElement("Point");
        point.setAttribute("x", p.x());
        point.setAttribute("y", p.y());
        e.appendChild(point);
    }
    parent.appendChild(e);
}

// On false, value is left as it was. Text that is not an integer reads as 0.
bool XmlPreset::read(QDomElement& parent, QString const& name, int& value)
{
    QDomElement e = child(parent, name);
    if (e.isNull() || !e.hasAttribute("value"))
        return false;
    value = e.attribute("value").toInt();
    return true;
}

// Both attributes are checked before either is stored, so a failure changes neither value.
bool XmlPreset::read(QDomElement& parent, QString const& name, int& value, int& lvalue)
{
    QDomElement e = child(parent, name);
    if (e.isNull() || !e.hasAttribute("value") || !e.hasAttribute("lvalue"))
        return false;
    value = e.attribute("value").toInt();
    lvalue = e.attribute("lvalue").toInt();
    return true;
}

bool XmlPreset::read(QDomElement& parent, QString const& name, int& value, int& lvalue, std::vector<PointLCH>& points,
    std::vector<PointLCH>& lightsPoints, std::vector<PointLCH>& luminancePoints)
{
    if (!read(parent, name, value, lvalue))
        return false;
    // Cannot be null here: the pair was just read from the same element.
    QDomElement e = child(parent, name);
    return read(e, listNames[0], points) && read(e, listNames[1], lightsPoints)
        && read(e, listNames[2], luminancePoints);
}

// Appends in file order and skips children not named Point. One incomplete or non-finite point
// fails the whole read, while the points before it stay in the vector.
bool XmlPreset::read(QDomElement& parent, QString const& name, std::vector<PointLCH>& points)
{
    QDomElement e = child(parent, name);
    if (e.isNull())
        return true;
    for (QDomElement p = e.firstChildElement("Point"); !p.isNull(); p = p.nextSiblingElement("Point")) {
        if (!p.hasAttribute("x") || !p.hasAttribute("y") || !p.hasAttribute("radius"))
            return false;
        float x, y, radius;
        if (!finiteNumber(p.attribute("x"), x) || !finiteNumber(p.attribute("y"), y)
            || !finiteNumber(p.attribute("radius"), radius))
            return false;
        points.emplace_back(x, y, radius);
    }
    return true;
}

// The element must exist, but one without points is accepted and adds nothing to the curve.
bool XmlPreset::read(QDomElement& parent, QString const& name, std::vector<QPointF>& curve)
{
    QDomElement e = child(parent, name);
    if (e.isNull())
        return false;
    for (QDomElement p = e.firstChildElement("Point"); !p.isNull(); p = p.nextSiblingElement("Point")) {
        if (!p.hasAttribute("x") || !p.hasAttribute("y"))
            return false;
        // Coordinates pass through float although QPointF holds qreal: 0.1 comes back as about
        // 0.1000000015 where qreal is double.
        float x, y;
        if (!finiteNumber(p.attribute("x"), x) || !finiteNumber(p.attribute("y"), y))
            return false;
        curve.emplace_back(x, y);
    }
    return true;
}

// --- The preset's file in the user preset folder

namespace {

// The file of a preset name inside the folder, or empty when the name cannot be one.
QString presetFile(QDir const& folder, QString const& name)
{
    if (!XmlPreset::validName(name))
        return QString();
    const QString fileName = name + ".prs";
    const QString path = folder.absoluteFilePath(fileName);
    const QFileInfo info(path);
    // Compares the resolved path with what was asked for. The name Soft must give Soft.prs
    // directly in the folder; if the platform resolves a name to another directory or file name,
    // the result is empty.
    if (info.absoluteDir().absolutePath() != QDir(folder.absolutePath()).absolutePath() || info.fileName() != fileName)
        return QString();
    return path;
}

} // namespace

bool Preset::save()
{
    // Runs before XmlPreset copies this preset, so the copy includes what it changes.
    copyToBaseParameters();
    QDir folder = Presets::path();
    const QString path = presetFile(folder, name);
    if (path.isEmpty())
        return false;
    // mkpath(".") creates the folder itself along with missing parents.
    if (!folder.exists() && !folder.mkpath("."))
        return false;
    // A link would lead the write out of the folder.
    if (QFileInfo(path).isSymLink())
        return false;
    XmlPreset xml(*this);
    return xml.save(path);
}

// Returns false also when there is no such file. It needs no link check as in save(), since
// removing a link deletes the link and not its target.
bool Preset::remove()
{
    const QString path = presetFile(Presets::path(), name);
    if (path.isEmpty())
        return false;
    return QFile::remove(path);
}
