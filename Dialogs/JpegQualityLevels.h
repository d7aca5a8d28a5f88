#pragma once

// The named JPEG quality levels shared by the JPEG and batch dialogs: "Best", "High",
// "Medium" and "Low", then "Other" for any value typed into the spin box.

class QComboBox;
class QSpinBox;

namespace JpegQualityLevels {

// Appends the levels to list, each carrying its quality ("Other" carries 0).
void addTo(QComboBox* list);
// Keeps list and spinBox in step: a named level sets its value, a value selects its level
// or "Other". The connections end with either control.
void link(QComboBox* list, QSpinBox* spinBox);

} // namespace JpegQualityLevels
