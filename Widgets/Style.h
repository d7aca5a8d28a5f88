#pragma once

// Style sheets with colour placeholders ("<window>") and density markers
// ("/$normal$//?high-density?/"). GUI thread only.

#include <QFont>
#include <QString>

// Reads ":/Style.css", installs the application palette and returns the finished sheet.
// A missing resource gives an empty sheet; the palette is installed anyway.
QString defaultStyle();

// The text with every placeholder replaced by its display colour (#aarrggbb) and the
// density markers resolved for the application's device pixel ratio.
QString updateStyle(QString text);
// The same for a given device pixel ratio.
QString updateStyle(QString text, qreal devicePixelRatio);

// The interface font, DejaVu Sans at 11 pixels, named explicitly so that the program looks the
// same on every machine.
QFont interfaceFont();

// Registers the compiled-in style images, icons and sheet (idempotent).
void initWidgetResources();
