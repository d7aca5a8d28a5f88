// The boxes of saving and projects: the save question, replacing a file, a refused file type,
// a failed save with its reason, unreadable projects.
#include "pictures/PictureSupport.h"

#include "Widgets/MessageBox.h"

namespace {

// Each call builds one message box with fixed texts, a button set and an icon kind, and hands it
// to dialogPicture with the name of its picture. The boxes have no parent and no pointer is kept
// here, so dialogPicture is the last to hold them. Nothing calls this function directly; the
// PictureSet at the end takes it under the group name.
void savingPictures()
{
    dialogPicture(new MessageBox(nullptr, "Closing application", "Would you like to save the current project?",
                      YesNoCancel, Question),
        "Saving-QuestionProject");
    dialogPicture(new MessageBox(nullptr, "Create image", "Would you like to save image?", YesNoCancel, Question),
        "Saving-QuestionImage");
    dialogPicture(new MessageBox(nullptr, "Save image", "IMG_0042-HDR.jpg already exists.\nDo you want to replace it?",
                      YesNo, Question),
        "Saving-ReplaceQuestion");
    dialogPicture(new MessageBox(nullptr, "Saving image",
                      "Only JPEG (.jpg) and TIFF (.tif) files can be saved.\n\"IMG_0042-HDR.png\" was not written.",
                      Close, Error),
        "Saving-RefusedSuffix");
    // The empty line sets the reason apart from the general message, so this box is taller than
    // one with a single sentence.
    dialogPicture(new MessageBox(nullptr, "Saving image", "Error saving image.\n\nPermission denied.", Close, Error),
        "Saving-FailedWithReason");
    dialogPicture(
        new MessageBox(nullptr, "Loading project", "Error reading image.", Close, Error), "Saving-ProjectUnreadable");
    dialogPicture(new MessageBox(nullptr, "Loading project", "File version is not supported.", Close, Error),
        "Saving-ProjectNewerVersion");
}

PictureSet const pictures("Saving", savingPictures);

} // namespace
