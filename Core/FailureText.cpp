/*
 * Builds failure texts from a message and a tidied reason.
 */
#include "Core/FailureText.h"

#include <QtGlobal>

QString withReason(QString const& message, QString const& reason)
{
    QString text = reason.trimmed();
    // Tested after trimming, so blank reasons count as empty and text[0] exists below.
    if (text.isEmpty())
        return message;
    text[0] = text[0].toUpper();
    if (!text.endsWith('.') && !text.endsWith('!') && !text.endsWith('?'))
        text += '.';
    return message + "\n\n" + text;
}

QString systemReason(int error)
{
    return qt_error_string(error);
}
