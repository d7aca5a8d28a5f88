/*
 * Works out at each call what depends on a frame's name or on whether a language is stored.
 */
#include "Widgets/ProgramSettings.h"

namespace ProgramSettings {

QString languageCode()
{
    // Only the system's name is shortened; a stored one is returned whole.
    return language.isStored() ? language.value() : QLocale::system().name().left(2);
}

Setting<QByteArray> frameGeometry(QString const& name)
{
    return { name + "/geometry", QByteArray() };
}

Setting<QByteArray> frameState(QString const& name)
{
    return { name + "/state", QByteArray() };
}

} // namespace ProgramSettings
