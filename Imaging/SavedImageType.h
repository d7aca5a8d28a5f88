#pragma once

// The kind of file a save writes; the values are fixed.
enum SavedImageType : int {
    SavedImageNone = 0,
    SavedImageJpeg = 1,
    SavedImageTiff = 2,
    SavedImageProject = 3,
};
