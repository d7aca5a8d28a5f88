#pragma once

// The file types of the Open images dialog.

#include <QString>

namespace ImageFilters {

// "All images (*.exr *.hdr …)": every suffix the program opens, under a translated name.
QString allImages();
// Every filter of the dialog, "All images" first, joined as QFileDialog reads them.
QString openImages();

} // namespace ImageFilters
