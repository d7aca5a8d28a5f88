// libFuzzer target: preset files (.prs) read with XmlPreset, as the catalogue reads the
// preset folder at start.
//
// The reader takes a path, so each input is written to one file in a private temporary
// folder first. A read that completes must give a preset with a usable name, and the file
// written from it must read again to a preset that writes the same bytes.

#include "FuzzSupport.h"

#include "Presets/Preset.h"
#include "Presets/XmlPreset.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    FuzzSupport::check(dir.isValid(), "no temporary folder");
    return dir;
}

QByteArray fileBytes(QString const& path)
{
    QFile file(path);
    FuzzSupport::check(file.open(QIODevice::ReadOnly), "cannot read a written preset");
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString input = folder().filePath("input.prs");
    static const QString once = folder().filePath("once.prs");
    static const QString twice = folder().filePath("twice.prs");
    {
        QFile file(input);
        FuzzSupport::check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input");
        FuzzSupport::check(
            file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size), "cannot write the input");
    }
    XmlPreset read(input);
    if (read.isNull()) {
        FuzzSupport::check(!read.why().isEmpty(), "a refused preset without a reason");
        return 0;
    }
    const Preset preset = read;
    FuzzSupport::check(XmlPreset::validName(preset.name), "a preset read with a name that is no file name");
    FuzzSupport::check(XmlPreset(preset).save(once), "a read preset cannot be written");
    XmlPreset again(once);
    FuzzSupport::check(!again.isNull(), "a written preset cannot be read");
    FuzzSupport::check(XmlPreset(Preset(again)).save(twice), "a read preset cannot be written");
    FuzzSupport::check(fileBytes(once) == fileBytes(twice), "a preset changed on the way");
    return 0;
}
