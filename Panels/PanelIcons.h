#pragma once

// Tinted icons of the panels' tool buttons, from the glyphs of Resources/Panels.

#include <QIcon>
#include <QString>

class QToolButton;

// White at alpha 170 (normal), 210 (active) and 50 (disabled).
QIcon panelIcon(QString const& path);
// Red (255, 64, 64) through the monitor transform at alpha 210, 255 and 100.
QIcon removeIcon(QString const& path);
// The button's text emptied, auto-raise on, 16 x 16 icons.
void setUpToolButton(QToolButton* button, QIcon const& icon);
// A tool row's separator: the thin separator glyph, 2 x 16.
void setUpSeparatorButton(QToolButton* button);
